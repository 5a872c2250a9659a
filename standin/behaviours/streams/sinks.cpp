// Sinks over a save's new file and over streams.
#include "streams/sinks.h"

#include <standin/python_side.h>
#include <standin/runtime.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "streams/files.h"

namespace standin::sinks {

void FileSink::failed(int err) {
    raise("System.IO.IOException", ("Could not write file '" + path_ + "': " + std::strerror(err)).c_str());
    throw psdfile::WriteFailed();
}

void FileSink::send(const uint8_t* data, size_t n) {
    const uint64_t at = sent();
    if (int err = files::write_all(fd_, data, n, size_t(at)); err != 0) failed(err);
#if defined(SYNC_FILE_RANGE_WRITE)
    // Sent on to the disk now rather than all at the save's final flush.
    ::sync_file_range(fd_, off_t(at), off_t(n), SYNC_FILE_RANGE_WRITE);
#endif
}

void FileSink::send_at(uint64_t at, const uint8_t* data, size_t n) {
    if (int err = files::write_all_at(fd_, at, data, n); err != 0) failed(err);
}

StreamSink::StreamSink(streams::Stream& stream, bool seeks) : ByteSink(psdfile::kSinkChunk), stream_(stream) {
    seekable_ = seeks && stream.can_seek() != 0 && !py::py_error_pending();
    if (seekable_) start_ = stream.position();
}

void StreamSink::send(const uint8_t* data, size_t n) {
    if (!streams::write_all(stream_, data, n)) throw psdfile::WriteFailed();
}

void StreamSink::send_at(uint64_t at, const uint8_t* data, size_t n) {
    // To the bytes' place, and back to the end of the file once they are written: positions a stream's
    // 64-bit offsets hold, else the write fails before the stream is moved.
    const uint64_t last = std::max(sent(), at + n);
    int64_t place = 0, end = 0;
    if (start_ < 0 || last > uint64_t(INT64_MAX) || __builtin_add_overflow(start_, int64_t(at), &place) ||
        __builtin_add_overflow(start_, int64_t(last), &end)) {
        raise("System.IO.IOException",
              ("The file cannot be written at the stream's position " + std::to_string(start_) + ": its " +
               std::to_string(last) + " bytes would reach past the largest position a stream has.").c_str());
        throw psdfile::WriteFailed();
    }
    stream_.seek(place, 0);
    if (py::py_error_pending() || !streams::write_all(stream_, data, n)) throw psdfile::WriteFailed();
    stream_.seek(end, 0);
    if (py::py_error_pending()) throw psdfile::WriteFailed();
}

}  // namespace standin::sinks
