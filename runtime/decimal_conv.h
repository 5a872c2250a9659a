// Conversions of the managed decimal, Guid and version values to and from decimal.Decimal (and its
// DecimalTuple), uuid.UUID and tuples of ints.
//
// A managed decimal is four uint32: lo, mid, hi (the 96-bit unsigned mantissa hi:mid:lo) and flags
// (scale 0..28 in bits 16..23, sign in bit 31, every other bit zero). A Guid is 16 bytes in the
// order of UUID.bytes_le.
#pragma once

#include <Python.h>

#include <stdint.h>

// Managed version record: count -1 for a null version, else 2, 3 or 4 meaningful parts
// (major, minor, build, revision).
struct PySysVersionArg {
    int32_t count;
    int32_t parts[4];
};

struct TenPow {
    // 10^n by squaring; exact for n <= 19.
    static uint64_t pow(uint64_t n);
};

// Managed decimal to decimal digits. The source record is not modified.
class DecimalArgInBuilder {
public:
    explicit DecimalArgInBuilder(const uint32_t* source);

    // Digit values 0..9, most significant first; a zero mantissa is the single digit 0.
    const char* mantissa_cbegin() const { return digits_; }
    int32_t mantissa_length() const { return length_; }
    // The scale: number of decimal places.
    int32_t exponent() const { return exponent_; }
    int32_t sign() const { return sign_; }

private:
    const uint32_t* source_;
    char digits_[32];
    int32_t length_;
    int32_t exponent_;
    int32_t sign_;
};

// Decimal digits to a managed decimal, fed in groups of up to nine digits, most significant first.
// The mantissa is built in the first three words of the output record, which the constructor zeroes.
class DecimalArgOutBuilder {
public:
    explicit DecimalArgOutBuilder(uint32_t* output);

    // `exponent`: power of ten still to apply (negative: decimal places, at least -28).
    // `round_at`: the running digit count at which the last digit read is a rounding digit, -1 for none.
    // `rest_nonzero`: a non-zero digit follows the rounding digit, so a rounding digit of 5 is not a tie.
    void begin_accept_decimal(int32_t sign, int64_t exponent, int32_t round_at, bool rest_nonzero = false);
    // `count` digits (1..9) given as one number.
    void accept_decimal_mantissa(uint64_t group, int32_t count);
    // Applies a positive exponent and writes the flags; false when the value does not fit.
    bool end_accept_decimal();

private:
    uint32_t* output_;
    bool overflow_ = false;
    int32_t round_at_ = -1;
    int64_t exponent_ = 0;
    int32_t sign_ = 0;
    int32_t accepted_ = 0;
    bool rest_nonzero_ = false;
};

// O&: a DecimalTuple, or a Decimal through its as_tuple(); else TypeError. Both types are imported
// from `decimal` on every call.
int fn_conv_py_decimal_to_clr_decimal(PyObject* obj, uint32_t out[4]) noexcept;
// as_tuple() and the tuple conversion, without a type test.
int fn_conv_py_decimal_obj_to_clr_decimal(PyObject* obj, uint32_t out[4]) noexcept;
// Reads `sign`, `digits` and `exponent`; rounds half to even below the 28th decimal place and
// beyond 29 significant digits; OverflowError when the value does not fit.
int fn_conv_py_decimal_tuple_to_clr_decimal(PyObject* obj, uint32_t out[4]) noexcept;
// A new decimal.Decimal that keeps the scale and the sign (also of a zero).
PyObject* fn_conv_clr_decimal_to_py_decimal(const uint32_t value[4]);

inline int fn_read_py_decimal(PyObject* obj, uint32_t out[4]) noexcept { return fn_conv_py_decimal_to_clr_decimal(obj, out); }
inline int fn_read_py_decimal_tuple(PyObject* obj, uint32_t out[4]) noexcept {
    return fn_conv_py_decimal_tuple_to_clr_decimal(obj, out);
}
inline PyObject* fn_write_py_decimal(const uint32_t value[4]) noexcept { return fn_conv_clr_decimal_to_py_decimal(value); }

// O&: a uuid.UUID (or subclass) instance, imported on every call, gives its bytes_le; else TypeError.
int fn_conv_py_uuid_to_clr_guid(PyObject* obj, uint8_t out[16]) noexcept;
// bytes_le without the type test.
int fn_conv_py_uuid_to_clr_guid_value(PyObject* obj, uint8_t out[16]) noexcept;
// Read table: on failure the Python error stays set and the 16 bytes are zero.
void fn_read_py_guid(PyObject* obj, uint8_t out[16]) noexcept;
// uuid.UUID(bytes_le=...).
PyObject* fn_conv_clr_guid_to_py_uuid(const uint8_t value[16]);
inline PyObject* fn_write_py_guid(const uint8_t value[16]) noexcept { return fn_conv_clr_guid_to_py_uuid(value); }

// O&: None (count -1) or a tuple of 2 to 4 non-negative ints that fit in int32.
int fn_conv_py_tuple_to_clr_version(PyObject* obj, PySysVersionArg* out) noexcept;
// None for count -1, else a tuple of `count` ints.
PyObject* fn_conv_clr_version_to_py_tuple(const PySysVersionArg& value);
