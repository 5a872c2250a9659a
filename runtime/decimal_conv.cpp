// Conversions of the managed decimal, Guid and version values.
#include "decimal_conv.h"
#include "../host/errors.h"

#include <algorithm>
#include <cstring>

#include "host/identifiers.h"
#include "host/siblings.h"

namespace {

constexpr uint32_t kNineDigits = 1000000000u;  // 10^9: one group of nine digits
constexpr int32_t kMaxScale = 28;
constexpr int32_t kMaxDigits = 29;

// Owns one reference for the length of a scope.
struct Ref {
    PyObject* p;
    explicit Ref(PyObject* object) : p(object) {}
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() { Py_XDECREF(p); }
    explicit operator bool() const { return p != nullptr; }
};

// words = words * mult + add on the 96-bit mantissa; false on a carry out of the top word.
bool mul_add(uint32_t words[3], uint32_t mult, uint32_t add) {
    uint64_t carry = add;
    for (int i = 0; i < 3; ++i) {
        uint64_t t = static_cast<uint64_t>(words[i]) * mult + carry;
        words[i] = static_cast<uint32_t>(t);
        carry = t >> 32;
    }
    return carry == 0;
}

// words /= divisor; returns the remainder.
uint32_t div_mod(uint32_t words[3], uint32_t divisor) {
    uint64_t rem = 0;
    for (int i = 2; i >= 0; --i) {
        uint64_t t = (rem << 32) | words[i];
        words[i] = static_cast<uint32_t>(t / divisor);
        rem = t % divisor;
    }
    return static_cast<uint32_t>(rem);
}

// 10^n for a multiplier of the mantissa, n at most 9.
uint32_t ten_pow32(int64_t n) { return static_cast<uint32_t>(TenPow::pow(static_cast<uint64_t>(n))); }

bool is_zero(const uint32_t words[3]) { return (words[0] | words[1] | words[2]) == 0; }

// group / 10^dropped, rounded half to even; a tie is broken upwards when non-zero digits follow.
// When every digit of the group is dropped, the digit that decides a tie is the last digit of the
// mantissa built so far (`mantissa_odd`), not of the empty quotient.
uint64_t round_half_even(uint64_t group, int32_t count, int32_t dropped, bool rest_nonzero, bool mantissa_odd) {
    if (dropped == 0) return group;
    uint64_t divisor = TenPow::pow(static_cast<uint64_t>(dropped));
    uint64_t quotient = group / divisor;
    uint64_t rem = group % divisor;
    uint64_t half = divisor / 2;
    bool odd = dropped < count ? (quotient & 1) != 0 : mantissa_odd;
    if (rem > half || (rem == half && (rest_nonzero || odd))) ++quotient;
    return quotient;
}

PyObject* overflow_too_large() {
    PyErr_SetString(PyExc_OverflowError, "value too large for .Net decimal");
    return nullptr;
}

}  // namespace

uint64_t TenPow::pow(uint64_t n) {
    uint64_t result = 1;
    uint64_t base = 10;
    while (n != 0) {
        if (n & 1) result *= base;
        base *= base;
        n >>= 1;
    }
    return result;
}

DecimalArgInBuilder::DecimalArgInBuilder(const uint32_t* source)
    : source_(source), digits_{}, length_(0), exponent_(static_cast<int32_t>((source[3] >> 16) & 0xFF)),
      sign_(static_cast<int32_t>(source[3] >> 31)) {
    uint32_t words[3] = {source_[0], source_[1], source_[2]};
    // Nine digits per division, least significant first. The top group stops at its last non-zero
    // digit, so at most 29 digits are produced (2^96 < 10^29).
    char reversed[sizeof digits_];
    int32_t count = 0;
    bool more;
    do {
        uint32_t group = div_mod(words, kNineDigits);
        more = !is_zero(words);
        if (more) {
            for (int i = 0; i < 9; ++i, group /= 10) reversed[count++] = static_cast<char>(group % 10);
        } else {
            do {
                reversed[count++] = static_cast<char>(group % 10);
                group /= 10;
            } while (group != 0);
        }
    } while (more);
    for (int32_t i = 0; i < count; ++i) digits_[i] = reversed[count - 1 - i];
    length_ = count;
}

DecimalArgOutBuilder::DecimalArgOutBuilder(uint32_t* output) : output_(output) {
    std::memset(output_, 0, 4 * sizeof(uint32_t));
}

void DecimalArgOutBuilder::begin_accept_decimal(int32_t sign, int64_t exponent, int32_t round_at, bool rest_nonzero) {
    sign_ = sign != 0 ? 1 : 0;
    exponent_ = exponent;
    round_at_ = round_at;
    rest_nonzero_ = rest_nonzero;
    accepted_ = 0;
    overflow_ = false;
}

void DecimalArgOutBuilder::accept_decimal_mantissa(uint64_t group, int32_t count) {
    // The group that reaches round_at ends in the rounding digit, which is dropped.
    bool rounding_group = round_at_ >= 0 && accepted_ + count == round_at_;
    int32_t dropped = rounding_group ? 1 : 0;
    bool rest = rounding_group && rest_nonzero_;
    int32_t kept = count - dropped;
    // Parity of a number is the same in binary and in decimal.
    const bool mantissa_odd = (output_[0] & 1) != 0;
    uint64_t value = round_half_even(group, count, dropped, rest, mantissa_odd);
    accepted_ += kept;
    // A 29th digit may not fit in 96 bits (only the last group can get there: 28 digits always fit).
    // With decimal places left, give one up, rounding once more from the group's original digits so
    // that the result is rounded only once.
    uint32_t trial[3] = {output_[0], output_[1], output_[2]};
    if (exponent_ < 0 && kept > 0 && !mul_add(trial, ten_pow32(kept), static_cast<uint32_t>(value))) {
        ++exponent_;
        ++dropped;
        --kept;
        value = round_half_even(group, count, dropped, rest, mantissa_odd);
    }
    if (!mul_add(output_, ten_pow32(kept), static_cast<uint32_t>(value))) overflow_ = true;
}

bool DecimalArgOutBuilder::end_accept_decimal() {
    if (overflow_) return false;
    if (is_zero(output_)) {
        // No negative zero and no scale on a zero reach the managed side.
        exponent_ = 0;
        sign_ = 0;
    }
    if (exponent_ > 0) {
        // A non-zero mantissa times 10^29 exceeds 96 bits: no loop over a huge exponent.
        if (exponent_ > kMaxDigits - 1) return false;
        for (; exponent_ >= 9; exponent_ -= 9)
            if (!mul_add(output_, kNineDigits, 0)) return false;
        if (exponent_ > 0 && !mul_add(output_, ten_pow32(exponent_), 0)) return false;
        exponent_ = 0;
    }
    if (exponent_ < -kMaxScale) return false;
    output_[3] = (static_cast<uint32_t>(-exponent_) << 16) | (static_cast<uint32_t>(sign_) << 31);
    return true;
}

namespace {

// A coefficient digit 0..9, or -1.
int digit_value(PyObject* item) {
    if (!PyLong_Check(item)) return -1;
    int overflow = 0;
    long value = PyLong_AsLongAndOverflow(item, &overflow);
    if (overflow != 0 || value < 0 || value > 9) {
        PyErr_Clear();
        return -1;
    }
    return static_cast<int>(value);
}

// Exponents beyond int64 are clamped to a value far outside every limit below, which keeps the
// arithmetic on the digit counts within int64.
constexpr int64_t kHugeExponent = INT64_C(1) << 62;

// The exponent of a DecimalTuple; 1 with *out set, 0 with the error set.
int read_exponent(PyObject* exponent, int64_t* out) {
    if (PyLong_Check(exponent)) {
        int overflow = 0;
        long long value = PyLong_AsLongLongAndOverflow(exponent, &overflow);
        if (value == -1 && PyErr_Occurred()) return 0;
        if (overflow != 0) value = overflow > 0 ? kHugeExponent : -kHugeExponent;
        *out = std::clamp<int64_t>(value, -kHugeExponent, kHugeExponent);
        return 1;
    }
    if (PyUnicode_Check(exponent)) {
        if (PyUnicode_CompareWithASCIIString(exponent, "F") == 0)
            PyErr_Format(PyExc_OverflowError, "value too large for .Net '%s'", "Decimal");
        else if (PyUnicode_CompareWithASCIIString(exponent, "n") == 0 ||
                 PyUnicode_CompareWithASCIIString(exponent, "N") == 0)
            PyErr_SetString(PyExc_OverflowError, "value is not a number");
        else
            PyErr_Format(PyExc_TypeError, "can't build '%s' from exponent value '%U'", "Decimal", exponent);
        return 0;
    }
    PyErr_Format(PyExc_TypeError, "unknown exponent type '%s'", Py_TYPE(exponent)->tp_name);
    return 0;
}

int convert_decimal_parts(PyObject* sign_obj, PyObject* digits, PyObject* exponent_obj, uint32_t out[4]) {
    int64_t e = 0;
    if (!read_exponent(exponent_obj, &e)) return 0;

    int overflow = 0;
    long sign = PyLong_Check(sign_obj) ? PyLong_AsLongAndOverflow(sign_obj, &overflow) : -1;
    if (overflow != 0 || (sign != 0 && sign != 1)) {
        PyErr_Clear();
        PyErr_SetString(PyExc_ValueError, "sign must be an integer with the value 0 or 1");
        return 0;
    }
    if (!PyTuple_Check(digits)) {
        PyErr_SetString(PyExc_ValueError, "coefficient must be a tuple of digits");
        return 0;
    }
    // Every digit is checked; leading zeros do not count as digits.
    const Py_ssize_t total = PyTuple_GET_SIZE(digits);
    Py_ssize_t first = total;
    for (Py_ssize_t i = 0; i < total; ++i) {
        int d = digit_value(PyTuple_GET_ITEM(digits, i));
        if (d < 0) {
            PyErr_SetString(PyExc_ValueError, "coefficient must be a tuple of digits");
            return 0;
        }
        if (d != 0 && first == total) first = i;
    }
    uint32_t record[4] = {0, 0, 0, 0};
    if (first == total) {
        // Zero, whatever the exponent.
        std::memcpy(out, record, sizeof record);
        return 1;
    }
    const int64_t n = total - first;
    if (n >= 2 && n + e > kMaxDigits) {
        overflow_too_large();
        return 0;
    }
    // Scale limit: the digits below the 28th decimal place go, the first of them is the rounding digit.
    int64_t remain = n;
    int64_t round_at = -1;
    if (e < -kMaxScale) {
        int64_t keep = n - (-kMaxScale - e);
        e = -kMaxScale;
        if (keep >= 0) {
            remain = keep;
            round_at = keep + 1;
        } else {
            remain = 0;  // below half of the last place: the value is zero
        }
    }
    // Precision limit: 29 digits at most, the 30th is the rounding digit.
    if (remain > kMaxDigits) {
        e += remain - kMaxDigits;
        remain = kMaxDigits;
        round_at = kMaxDigits + 1;
    }
    const int64_t read = std::max(remain, round_at);
    bool rest_nonzero = false;
    for (Py_ssize_t i = first + read; i < total && !rest_nonzero; ++i)
        rest_nonzero = digit_value(PyTuple_GET_ITEM(digits, i)) != 0;

    DecimalArgOutBuilder builder(record);
    builder.begin_accept_decimal(static_cast<int32_t>(sign), e, static_cast<int32_t>(round_at), rest_nonzero);
    Py_ssize_t pos = first;
    for (int64_t left = read; left > 0;) {
        int32_t count = static_cast<int32_t>(std::min<int64_t>(left, 9));
        uint64_t group = 0;
        for (int32_t j = 0; j < count; ++j) group = group * 10 + digit_value(PyTuple_GET_ITEM(digits, pos++));
        builder.accept_decimal_mantissa(group, count);
        left -= count;
    }
    if (!builder.end_accept_decimal()) {
        overflow_too_large();
        return 0;
    }
    std::memcpy(out, record, sizeof record);
    return 1;
}

}  // namespace

int fn_conv_py_decimal_tuple_to_clr_decimal(PyObject* obj, uint32_t out[4]) noexcept {
    Ref sign(PyObject_GetAttr(obj, PyWrpIdDecimal_Sign));
    if (!sign) return 0;
    Ref digits(PyObject_GetAttr(obj, PyWrpIdDecimal_Digits));
    if (!digits) return 0;
    Ref exponent(PyObject_GetAttr(obj, PyWrpIdDecimal_Exponent));
    if (!exponent) return 0;
    return convert_decimal_parts(sign.p, digits.p, exponent.p, out);
}

int fn_conv_py_decimal_obj_to_clr_decimal(PyObject* obj, uint32_t out[4]) noexcept {
    Ref tuple(PyObject_CallMethodNoArgs(obj, PyWrpIdDecimal_AsTuple));
    if (!tuple) return 0;
    return fn_conv_py_decimal_tuple_to_clr_decimal(tuple.p, out);
}

int fn_conv_py_decimal_to_clr_decimal(PyObject* obj, uint32_t out[4]) noexcept {
    Ref tuple_type(PyShImport_ImportType("decimal", PyWrpIdTypeName_DecimalTuple));
    if (!tuple_type) return 0;
    Ref decimal_type(PyShImport_ImportType("decimal", PyWrpIdTypeName_Decimal));
    if (!decimal_type) return 0;
    int is_tuple = PyObject_IsInstance(obj, tuple_type.p);
    if (is_tuple < 0) return 0;
    if (is_tuple) return fn_conv_py_decimal_tuple_to_clr_decimal(obj, out);
    int is_decimal = PyObject_IsInstance(obj, decimal_type.p);
    if (is_decimal < 0) return 0;
    if (is_decimal) return fn_conv_py_decimal_obj_to_clr_decimal(obj, out);
    PyErr_Format(PyExc_TypeError, "can't build Decimal from '%s'", Py_TYPE(obj)->tp_name);
    return 0;
}

PyObject* fn_conv_clr_decimal_to_py_decimal(const uint32_t value[4]) {
    DecimalArgInBuilder source(value);
    Ref decimal_type(PyShImport_ImportType("decimal", PyWrpIdTypeName_Decimal));
    if (!decimal_type) return nullptr;
    Ref digits(PyTuple_New(source.mantissa_length()));
    if (!digits) return nullptr;
    const char* digit = source.mantissa_cbegin();
    for (int32_t i = 0; i < source.mantissa_length(); ++i) {
        PyObject* item = PyLong_FromLong(digit[i]);
        if (item == nullptr) return nullptr;
        PyTuple_SET_ITEM(digits.p, i, item);
    }
    Ref sign(PyLong_FromLong(source.sign()));
    if (!sign) return nullptr;
    Ref exponent(PyLong_FromLong(-source.exponent()));
    if (!exponent) return nullptr;
    Ref parts(PyTuple_Pack(3, sign.p, digits.p, exponent.p));
    if (!parts) return nullptr;
    return PyObject_CallOneArg(decimal_type.p, parts.p);
}

int fn_conv_py_uuid_to_clr_guid_value(PyObject* obj, uint8_t out[16]) noexcept {
    Ref bytes(PyObject_GetAttr(obj, PyWrpIdUuid_BytesLe));
    if (!bytes) return 0;
    // A subclass may override bytes_le: never copy from anything but 16 bytes.
    if (!PyBytes_Check(bytes.p)) {
        PyErr_Format(PyExc_TypeError, "bytes_le must be bytes, not '%s'", Py_TYPE(bytes.p)->tp_name);
        return 0;
    }
    if (PyBytes_GET_SIZE(bytes.p) != 16) {
        PyErr_Format(PyExc_ValueError, "bytes_le must be 16 bytes long, not %zd", PyBytes_GET_SIZE(bytes.p));
        return 0;
    }
    std::memcpy(out, PyBytes_AS_STRING(bytes.p), 16);
    return 1;
}

int fn_conv_py_uuid_to_clr_guid(PyObject* obj, uint8_t out[16]) noexcept {
    Ref uuid_type(PyShImport_ImportType("uuid", PyWrpIdTypeName_Uuid));
    if (!uuid_type) return 0;
    int is_uuid = PyObject_IsInstance(obj, uuid_type.p);
    if (is_uuid < 0) return 0;
    if (!is_uuid) {
        PyErr_Format(PyExc_TypeError, "can't build Guid from '%s'", Py_TYPE(obj)->tp_name);
        return 0;
    }
    return fn_conv_py_uuid_to_clr_guid_value(obj, out);
}

void fn_read_py_guid(PyObject* obj, uint8_t out[16]) noexcept {
    std::memset(out, 0, 16);
    fn_conv_py_uuid_to_clr_guid_value(obj, out);
}

PyObject* fn_conv_clr_guid_to_py_uuid(const uint8_t value[16]) {
    Ref uuid_type(PyShImport_ImportType("uuid", PyWrpIdTypeName_Uuid));
    if (!uuid_type) return nullptr;
    Ref bytes(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(value), 16));
    if (!bytes) return nullptr;
    Ref kwargs(PyDict_New());
    if (!kwargs || PyDict_SetItem(kwargs.p, PyWrpIdUuid_BytesLe, bytes.p) < 0) return nullptr;
    Ref args(PyTuple_New(0));
    if (!args) return nullptr;
    return PyObject_Call(uuid_type.p, args.p, kwargs.p);
}

namespace {
constexpr Py_ssize_t kVersionMaxParts = 4;
}

int fn_conv_py_tuple_to_clr_version(PyObject* obj, PySysVersionArg* out) noexcept {
    if (obj == Py_None) {
        out->count = -1;
        return 1;
    }
    if (!PyTuple_Check(obj)) {
        PyErr_Format(PyExc_TypeError, "a tuple or None is required, not '%.200s'", Py_TYPE(obj)->tp_name);
        return 0;
    }
    Py_ssize_t length = PyTuple_GET_SIZE(obj);
    if (length < 2 || length > kVersionMaxParts) {
        PyErr_Format(PyExc_ValueError,
                     "a version number tuple must contains at least 2 and at most %zd elements (%zd given)",
                     kVersionMaxParts, length);
        return 0;
    }
    out->count = static_cast<int32_t>(length);
    for (Py_ssize_t i = 0; i < length; ++i) {
        PyObject* item = PyTuple_GET_ITEM(obj, i);
        if (!PyLong_Check(item)) {
            PyErr_Format(PyExc_ValueError, "an element of a version number tuple must be integer, not %.200s",
                         Py_TYPE(item)->tp_name);
            return 0;
        }
        long value = PyLong_AsLong(item);
        if (value == -1 && PyErr_Occurred()) return 0;
        if (value < 0) {
            PyErr_Format(PyExc_ValueError,
                         "an element of a version number tuple must be greater or equal zero, not %zd",
                         static_cast<Py_ssize_t>(value));
            return 0;
        }
        // A managed version part is an int32: a larger value would come out as another number.
        if (value > INT32_MAX) {
            PyErr_Format(PyExc_OverflowError, "an element of a version number tuple must be at most %d, not %zd",
                         INT32_MAX, static_cast<Py_ssize_t>(value));
            return 0;
        }
        out->parts[i] = static_cast<int32_t>(value);
    }
    return 1;
}

PyObject* fn_conv_clr_version_to_py_tuple(const PySysVersionArg& value) {
    if (value.count == -1) Py_RETURN_NONE;
    if (value.count < 2 || value.count > kVersionMaxParts) {
        PyShlErr_BrokenInvariant("version result", "version record with %d parts", static_cast<int>(value.count));
        return nullptr;
    }
    PyObject* tuple = PyTuple_New(value.count);
    if (tuple == nullptr) return nullptr;
    for (int32_t i = 0; i < value.count; ++i) {
        PyObject* part = PyLong_FromLong(value.parts[i]);
        if (part == nullptr) {
            Py_DECREF(tuple);
            return nullptr;
        }
        PyTuple_SET_ITEM(tuple, i, part);
    }
    return tuple;
}
