// The chunk a sink gathers and the memory sink's growth.
#include "byte_sink.h"

#include <algorithm>
#include <cstdint>
#include <new>

#include "export.h"

namespace psdfile {

ByteSink::ByteSink(size_t chunk) : capacity_(chunk), room_(0) {}

void ByteSink::put_slow(const uint8_t* data, size_t n) {
    if (capacity_ != 0 && chunk_ == nullptr) {  // made at the first put, no larger than a budget set admits
        capacity_ = within_budget(capacity_, size_t(64) << 10);
    }
    if (capacity_ != 0 && chunk_ == nullptr && n < capacity_) {
        chunk_.reset(new uint8_t[capacity_]);
        room_ = capacity_;
        put(data, n);
        return;
    }
    // What fits tops the chunk up; a full chunk goes on, and what is left starts the next (or, as large as a
    // chunk itself, goes on as it is).
    if (used_ != 0) {
        const size_t fits = std::min(n, room_);
        if (fits != 0) std::memcpy(chunk_.get() + used_, data, fits);
        used_ += fits, room_ -= fits, data += fits, n -= fits;
        flush();
    }
    if (n >= capacity_) {
        send(data, n);
        sent_ += n;
        return;
    }
    std::memcpy(chunk_.get(), data, n);
    used_ = n, room_ = capacity_ - n;
}

void ByteSink::put_lasting(const uint8_t* data, size_t n) {
    if (n < kSinkDirect || capacity_ == 0) {
        put(data, n);
        return;
    }
    flush();
    send(data, n);
    sent_ += n;
}

void ByteSink::flush() {
    if (used_ == 0) return;
    const size_t n = used_;
    used_ = 0, room_ = capacity_;  // a chunk the destination refused is not sent again
    send(chunk_.get(), n);
    sent_ += n;
}

void ByteSink::put_at(uint64_t at, const uint8_t* data, size_t n) {
    if (at > size() || n > size() - at) throw ExportError("a write beyond the end of the file");
    // The part still in the chunk is written there, the part before it in the destination.
    if (at + n > sent_) {
        const size_t skip = at >= sent_ ? 0 : size_t(sent_ - at);
        std::memcpy(chunk_.get() + (at + skip - sent_), data + skip, n - skip);
        n = skip;
    }
    if (n != 0) send_at(at, data, n);
}

void ByteSink::place(uint64_t at, const uint8_t* data, size_t n) {
    if (!seekable()) throw ExportError("the file's bytes cannot be placed in a destination that cannot seek");
    flush();
    send_at(at, data, n);
    sent_ = std::max(sent_, at + n);
}

void ByteSink::send_at(uint64_t, const uint8_t*, size_t) {
    throw ExportError("the file's bytes cannot be written over in a destination that cannot seek");
}

void MemorySink::send(const uint8_t* data, size_t n) {
    grow_to(bytes_, bytes_.size() + n, what);
    bytes_.insert(bytes_.end(), data, data + n);
}

void MemorySink::send_at(uint64_t at, const uint8_t* data, size_t n) {
    if (at + n > bytes_.size()) {
        if (at + n > SIZE_MAX) throw std::bad_alloc();
        grow_to(bytes_, size_t(at + n), what);
        bytes_.resize(size_t(at + n));
    }
    std::memcpy(bytes_.data() + at, data, n);
}

}  // namespace psdfile
