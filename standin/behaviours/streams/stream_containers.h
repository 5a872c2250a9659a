// What the stream container behaviours share (streams.cpp, split_streams.cpp, stream_sources.cpp): the
// container object over its managed stream, the stream arguments, and the argument failures the managed
// Stream members raise.
#pragma once

#include <standin/generated.h>

#include <cstdint>
#include <vector>

#include "si_streams.h"

namespace standin::stream_containers {

using streams::Stream;

inline constexpr char kSplitStream[] = "Brimle.PSD.Standin.SplitStream";

void null_argument(const char* name);
// A new stream source over a managed memory stream of the bytes (its position at the start).
void* new_bytes_source(std::vector<uint8_t> bytes);
void out_of_range(const char* name, const char* text = "Non-negative number required.");

// A reference to a managed object, released with the holder.
template <class T>
class Ref {
public:
    Ref() = default;
    explicit Ref(T* obj) : obj_(obj) {
        if (obj_ != nullptr) obj_->add_ref();
    }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() {
        if (obj_ != nullptr) obj_->release();
    }
    T* get() const { return obj_; }
    T* operator->() const { return obj_; }
    explicit operator bool() const { return obj_ != nullptr; }

private:
    T* obj_ = nullptr;
};

// The managed stream of a stream argument: the stream behind a handle, or a new managed stream over the
// Python file object (which then holds its own reference to it). Null with a managed exception.
Stream* stream_argument(const VariantArg* arg, const char* name);

class Container : public gen::Instance {
public:
    Container(const Type* type, Stream* stream, bool dispose_stream)
        : gen::Instance(type), dispose_stream(dispose_stream), stream_(stream) {}
    Stream* stream() const { return stream_.get(); }
    const bool dispose_stream;
    void dispose() override {
        bool first = !disposed();
        gen::Instance::dispose();
        if (!first) return;
        write_file_if_created();
        if (dispose_stream) stream_->close();
    }

private:
    // A created, non-temporary file stream container writes its bytes to its file when disposed.
    void write_file_if_created();
    Ref<Stream> stream_;
};

// The container behind a handle; null with a managed exception (invalid handle, another object, or a
// disposed container).
Container* container_of(void* handle);
Stream* stream_of_container(void* handle);
void* new_container(const char* type, Stream* stream, bool dispose_stream);
// Every byte of a stream from its start, its position kept; false with a managed exception or a Python
// error pending.
bool contents_of(Stream* s, int64_t from, int64_t count, std::vector<uint8_t>& out);
void save_to_stream(void* self, const VariantArg* destination, int32_t buffer_size, int64_t length);
void fill_stream(void* self, PyCollectionArg* out);

}  // namespace standin::stream_containers
