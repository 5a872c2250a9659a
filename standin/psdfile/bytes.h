// A bounds-checked big-endian reader over a byte range: every read past the end is a LoadError.
#pragma once

#include <cfloat>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace psdfile {

// A document that cannot be read: malformed, truncated or beyond what the format allows.
struct LoadError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A big-endian IEEE double at `p`, and one written there.
inline double be_double(const uint8_t* p) {
    uint64_t bits = 0;
    for (int k = 0; k < 8; ++k) bits = bits << 8 | p[k];
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
}
inline void put_be_double(uint8_t* p, double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    for (int k = 7; k >= 0; --k, bits >>= 8) p[k] = uint8_t(bits);
}

// A big-endian sample of 1, 2 or 4 bytes at `p` (`T` uint8_t, uint16_t or float), and one written there.
template <class T>
inline T be_sample(const uint8_t* p) {
    if constexpr (sizeof(T) == 1) {
        return p[0];
    } else if constexpr (sizeof(T) == 2) {
        return T(p[0] << 8 | p[1]);
    } else {
        const uint32_t bits = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
        T f;
        std::memcpy(&f, &bits, 4);
        return f;
    }
}
template <class T>
inline void put_be_sample(T v, uint8_t* p) {
    if constexpr (sizeof(T) == 1) {
        p[0] = v;
    } else if constexpr (sizeof(T) == 2) {
        p[0] = uint8_t(v >> 8), p[1] = uint8_t(v);
    } else {
        // No sample a file holds is non-finite (another reader would take it as it is): NaN is written as 0,
        // the infinities as the largest finite magnitudes, as every reading here takes them.
        v = v != v ? T(0) : v > FLT_MAX ? T(FLT_MAX) : v < -FLT_MAX ? T(-FLT_MAX) : v;
        uint32_t bits;
        std::memcpy(&bits, &v, 4);
        p[0] = uint8_t(bits >> 24), p[1] = uint8_t(bits >> 16), p[2] = uint8_t(bits >> 8), p[3] = uint8_t(bits);
    }
}

class Reader {
public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    size_t position() const { return pos_; }
    size_t remaining() const { return size_ - pos_; }
    bool at_end() const { return pos_ >= size_; }
    const uint8_t* here() const { return data_ + pos_; }

    void need(uint64_t count, const char* what) const {
        if (count > remaining()) throw LoadError(std::string("unexpected end of data in ") + what);
    }
    void skip(uint64_t count, const char* what) {
        need(count, what);
        pos_ += static_cast<size_t>(count);
    }
    uint8_t u8(const char* what) {
        need(1, what);
        return data_[pos_++];
    }
    uint16_t u16(const char* what) {
        need(2, what);
        uint16_t v = static_cast<uint16_t>((data_[pos_] << 8) | data_[pos_ + 1]);
        pos_ += 2;
        return v;
    }
    int16_t i16(const char* what) { return static_cast<int16_t>(u16(what)); }
    uint32_t u32(const char* what) {
        need(4, what);
        uint32_t v = (uint32_t(data_[pos_]) << 24) | (uint32_t(data_[pos_ + 1]) << 16) |
                     (uint32_t(data_[pos_ + 2]) << 8) | uint32_t(data_[pos_ + 3]);
        pos_ += 4;
        return v;
    }
    int32_t i32(const char* what) { return static_cast<int32_t>(u32(what)); }
    uint64_t u64(const char* what) {
        uint64_t hi = u32(what);
        return (hi << 32) | u32(what);
    }
    // A length field of 4 bytes, or of 8 in the large document format.
    uint64_t length(bool large, const char* what) { return large ? u64(what) : u32(what); }
    std::string tag(const char* what) {
        need(4, what);
        std::string t(reinterpret_cast<const char*>(data_ + pos_), 4);
        pos_ += 4;
        return t;
    }
    std::vector<uint8_t> bytes(uint64_t count, const char* what) {
        need(count, what);
        std::vector<uint8_t> out(data_ + pos_, data_ + pos_ + count);
        pos_ += static_cast<size_t>(count);
        return out;
    }
    // The next `count` bytes as a reader of their own (this one moves past them).
    Reader sub(uint64_t count, const char* what) {
        need(count, what);
        Reader r(data_ + pos_, static_cast<size_t>(count));
        pos_ += static_cast<size_t>(count);
        return r;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// A run of bytes the writer's output takes as they are.
struct Span {
    const uint8_t* data;
    size_t size;
};

// A big-endian writer into a growing buffer. Besides its own bytes, its output may take runs of bytes it
// does not copy: by reference (append_ref: they must outlive the output) or kept (append_kept: moved in),
// so that a document is written out without being assembled in memory first. Positions (size(), reserve(),
// patch()) count every byte of the output.
class Writer {
public:
    // The writer's own bytes (the whole output while nothing was appended by reference).
    std::vector<uint8_t>& bytes() { return out_; }
    size_t size() const { return out_.size() + ref_bytes_; }
    void u8(uint8_t v) { out_.push_back(v); }
    void u16(uint16_t v) {
        out_.push_back(static_cast<uint8_t>(v >> 8));
        out_.push_back(static_cast<uint8_t>(v));
    }
    void u32(uint32_t v) {
        u16(static_cast<uint16_t>(v >> 16));
        u16(static_cast<uint16_t>(v));
    }
    void u64(uint64_t v) {
        u32(static_cast<uint32_t>(v >> 32));
        u32(static_cast<uint32_t>(v));
    }
    // A length field: 4 bytes, or 8 in the large format; a length the field cannot hold is an error, never
    // a wrapped number.
    void length(bool large, uint64_t v) {
        if (!large && v > UINT32_MAX) throw LoadError("a block too large for the format (save as PSB)");
        large ? u64(v) : u32(static_cast<uint32_t>(v));
    }
    void zeros(size_t n) { out_.insert(out_.end(), n, 0); }
    void tag(const std::string& t) { out_.insert(out_.end(), t.begin(), t.begin() + 4); }
    void append(const std::vector<uint8_t>& b) { out_.insert(out_.end(), b.begin(), b.end()); }
    void append(const uint8_t* p, size_t n) { out_.insert(out_.end(), p, p + n); }
    // `n` bytes at `p` into the output without copying them: they must stay as they are while it is used.
    // Bytes that follow the last run by reference where they lie extend it, so that a stretch of the file
    // read written as it was goes on as one run.
    void append_ref(const uint8_t* p, size_t n) {
        if (n == 0) return;
        if (!refs_.empty() && refs_.back().own_at == out_.size() && refs_.back().data + refs_.back().size == p)
            refs_.back().size += n;
        else
            refs_.push_back({out_.size(), size(), p, n});
        ref_bytes_ += n;
    }
    // A buffer into the output, kept by the writer (moved, not copied).
    void append_kept(std::vector<uint8_t>&& b) {
        kept_.push_back(std::move(b));  // a moved vector keeps its storage: the reference stays good
        append_ref(kept_.back().data(), kept_.back().size());
    }
    // Another writer's output after this one's (its runs by reference stay references, its kept buffers
    // are kept here).
    void append_writer(Writer&& other) {
        size_t own = 0;
        for (const Ref& r : other.refs_) {
            append(other.out_.data() + own, r.own_at - own);
            append_ref(r.data, r.size);
            own = r.own_at;
        }
        append(other.out_.data() + own, other.out_.size() - own);
        for (std::vector<uint8_t>& k : other.kept_) kept_.push_back(std::move(k));  // their storage stays put
    }
    // Reserves a length field at the current position; patch() fills it with the bytes written since.
    size_t reserve(bool large) {
        size_t at = size();
        length(large, 0);
        return at;
    }
    void patch(size_t at, bool large) {
        uint64_t n = size() - at - (large ? 8 : 4);
        if (!large && n > UINT32_MAX) throw LoadError("a section too large for the format (save as PSB)");
        size_t own = own_index(at);
        for (int k = large ? 7 : 3, j = 0; k >= 0; --k, ++j) out_[own + j] = static_cast<uint8_t>(n >> (8 * k));
    }
    // The output in order: runs of the writer's own bytes between the runs appended by reference.
    std::vector<Span> spans() const {
        std::vector<Span> out;
        out.reserve(refs_.size() * 2 + 1);
        size_t own = 0;
        for (const Ref& r : refs_) {
            if (r.own_at > own) out.push_back({out_.data() + own, r.own_at - own});
            out.push_back({r.data, r.size});
            own = r.own_at;
        }
        if (out_.size() > own) out.push_back({out_.data() + own, out_.size() - own});
        return out;
    }
    // The whole output as one buffer.
    std::vector<uint8_t> flat() && {
        if (refs_.empty()) return std::move(out_);
        std::vector<uint8_t> all;
        all.reserve(size());
        for (const Span& s : spans()) all.insert(all.end(), s.data, s.data + s.size);
        return all;
    }

private:
    // Where `at` (a position of the output, outside every run by reference) lies in the own bytes.
    size_t own_index(size_t at) const {
        size_t before = 0;  // the bytes by reference before `at`
        for (auto r = refs_.rbegin(); r != refs_.rend(); ++r)
            if (r->at < at) {
                before = r->at - r->own_at + r->size;
                break;
            }
        return at - before;
    }
    struct Ref {
        size_t own_at;  // the own bytes before it
        size_t at;      // its position in the output
        const uint8_t* data;
        size_t size;
    };
    std::vector<uint8_t> out_;
    std::vector<Ref> refs_;
    std::vector<std::vector<uint8_t>> kept_;
    size_t ref_bytes_ = 0;
};

}  // namespace psdfile
