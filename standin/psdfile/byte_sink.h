// Where an encoder puts the file it makes: the bytes in order, gathered into chunks of a few MiB that go on
// to the destination as each fills (a file, a stream), or kept whole in memory (MemorySink).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

namespace psdfile {

// The destination refused bytes; the reason is the destination's own, pending where it reports failures
// (the behaviour that made the sink raised it before this was thrown).
struct WriteFailed : std::runtime_error {
    WriteFailed() : std::runtime_error("the destination refused the file's bytes") {}
};

class ByteSink {
public:
    virtual ~ByteSink() = default;
    ByteSink(const ByteSink&) = delete;
    ByteSink& operator=(const ByteSink&) = delete;

    // Appends `n` bytes to the file.
    void put(const uint8_t* data, size_t n) {
        if (n <= room_) {  // the common case: a few bytes into the chunk
            if (n != 0) std::memcpy(chunk_.get() + used_, data, n);
            used_ += n, room_ -= n;
            return;
        }
        put_slow(data, n);
    }
    void put(const std::vector<uint8_t>& bytes) { put(bytes.data(), bytes.size()); }
    // Appends `n` bytes that stay as they are until the sink is flushed: a run of kSinkDirect bytes or more
    // goes to the destination from where it lies (after what the chunk holds), not copied through the chunk.
    void put_lasting(const uint8_t* data, size_t n);
    // Bytes put so far.
    uint64_t size() const { return sent_ + used_; }
    // Whether bytes already put can be written over (put_at).
    virtual bool seekable() const { return false; }
    // Writes `n` bytes over those at `at` (at + n no more than size()): in the chunk where they still are,
    // else at their place in the destination; ExportError where it cannot seek.
    void put_at(uint64_t at, const uint8_t* data, size_t n);
    // Writes `n` bytes at `at`, which may lie beyond the end (what lies between is the destination's zeros
    // until it is written), in a sink that seeks (ExportError in another); the file then ends at the
    // furthest byte written.
    void place(uint64_t at, const uint8_t* data, size_t n);
    // Sends on what the chunk holds; the destination then has every byte put.
    void flush();
    // Says the file will be `total` bytes (claimed against the raster budget already): a sink that holds it
    // makes room for all of it at once.
    virtual void expect(uint64_t total) { (void)total; }
    // What the file is called in a refusal of the memory budget ("the PNG file"), for a sink that holds it.
    const char* what = "the file";

protected:
    // A sink whose chunk holds `chunk` bytes (none: every put goes straight to send).
    explicit ByteSink(size_t chunk);
    // The next `n` bytes of the file, in order, to the destination; WriteFailed when it refuses them.
    virtual void send(const uint8_t* data, size_t n) = 0;
    // `n` bytes at `at`, over bytes already sent or (from place()) beyond them; WriteFailed when the
    // destination refuses them.
    virtual void send_at(uint64_t at, const uint8_t* data, size_t n);
    // The bytes sent before those a send is given.
    uint64_t sent() const { return sent_; }

private:
    void put_slow(const uint8_t* data, size_t n);

    std::unique_ptr<uint8_t[]> chunk_;
    size_t capacity_ = 0, used_ = 0, room_ = 0;
    uint64_t sent_ = 0;  // bytes sent before the chunk's first
};

// The size of the chunks a sink over a file or a stream gathers.
constexpr size_t kSinkChunk = size_t(4) << 20;
// The shortest run put_lasting() sends as it lies.
constexpr size_t kSinkDirect = size_t(64) << 10;

// The file whole in memory, grown by doubling, each growth claimed against the raster budget first.
class MemorySink final : public ByteSink {
public:
    MemorySink() : ByteSink(0) {}
    std::vector<uint8_t>& bytes() { return bytes_; }
    bool seekable() const override { return true; }
    void expect(uint64_t total) override {
        if (total > bytes_.capacity() && total <= SIZE_MAX) bytes_.reserve(size_t(total));
    }

protected:
    void send(const uint8_t* data, size_t n) override;
    void send_at(uint64_t at, const uint8_t* data, size_t n) override;

private:
    std::vector<uint8_t> bytes_;
};

}  // namespace psdfile
