// The sinks an export is encoded into when it is saved: the new file a save over a path writes, or a stream
// (managed, or a Python file object), each given the file a chunk at a time.
#pragma once

#include <cstdint>
#include <string>

#include "si_streams.h"
#include "standin/psdfile/byte_sink.h"

namespace standin::sinks {

// The new file of a save (files::write_file's descriptor), written in order from its start; a failure raises
// the managed IOException "Could not write file '<path>': <reason>" and throws WriteFailed.
class FileSink final : public psdfile::ByteSink {
public:
    FileSink(int fd, std::string path) : ByteSink(psdfile::kSinkChunk), fd_(fd), path_(std::move(path)) {}
    bool seekable() const override { return true; }

protected:
    void send(const uint8_t* data, size_t n) override;
    void send_at(uint64_t at, const uint8_t* data, size_t n) override;

private:
    [[noreturn]] void failed(int err);
    int fd_;
    std::string path_;
};

// A stream from its position when the sink is made (a failure to ask it is left pending); bytes already
// sent are written over only where the stream can seek. A failure leaves the stream's managed exception or Python error pending and throws
// WriteFailed.
class StreamSink final : public psdfile::ByteSink {
public:
    // `seeks` false: a sink that only appends, which never asks the stream whether it seeks or where it is.
    explicit StreamSink(streams::Stream& stream, bool seeks = true);
    bool seekable() const override { return seekable_; }

protected:
    void send(const uint8_t* data, size_t n) override;
    void send_at(uint64_t at, const uint8_t* data, size_t n) override;

private:
    streams::Stream& stream_;
    bool seekable_ = false;
    int64_t start_ = 0;  // the stream's position of the file's first byte
};

}  // namespace standin::sinks
