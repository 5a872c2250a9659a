// Files on disk for the behaviours that read or save one: a path is read only when it names a regular
// file, and a save over a path never leaves half a file where a good one stood.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace standin::files {

// Memory of `bytes` for a file's bytes (null when there is none): a large block starts on a 2 MiB boundary
// with the kernel asked for huge pages, so that reading into it maps it in a few faults rather than one for
// every 4 KiB page. Freed with std::free.
void* file_memory(size_t bytes);

// The allocator of Bytes: its elements are left uninitialised when made (a read fills them).
template <class T>
struct FileMemory {
    using value_type = T;
    FileMemory() = default;
    template <class U>
    FileMemory(const FileMemory<U>&) {}
    T* allocate(size_t n) {
        if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
        void* p = file_memory(n * sizeof(T));
        if (p == nullptr) throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, size_t) { std::free(p); }
    template <class U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... A>
    void construct(U* p, A&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<A>(args)...);
    }
    template <class U>
    bool operator==(const FileMemory<U>&) const { return true; }
    template <class U>
    bool operator!=(const FileMemory<U>&) const { return false; }
};
// A file's bytes as read, without zeros written first.
using Bytes = std::vector<uint8_t, FileMemory<uint8_t>>;

// Whether `path` holds no U+0000 (which the operating system would take as its end); else false with the
// managed ArgumentException "Illegal characters in path '<path>'." showing each NUL as \0. Every read and
// save here asks it before anything is opened.
bool legal_path(const std::string& path);

// The bytes of the regular file at `path`; false with a managed exception: FileNotFoundException when
// nothing is there, IOException when it is a directory, a FIFO or a device (refused before anything is
// read) or when reading fails, with the operating system's reason.
bool read_file(const std::string& path, std::vector<uint8_t>& out);
bool read_file(const std::string& path, Bytes& out);
// The first `limit` bytes of that file (all of a shorter one), with the same checks and failures.
bool read_prefix(const std::string& path, size_t limit, std::vector<uint8_t>& out);

// Saves `size` bytes as the file at `path`: written to a new file in the target's folder that has no name
// while it is written (O_TMPFILE; where the file system makes none, one of a fresh hidden name, created by
// mkstemp: exclusively, no link followed), given what the target carries besides its bytes (its owner and
// group where the process may, its extended attributes and ACL, its mode bits with set-group-id), flushed
// to disk, and only then named (linkat) and renamed over the target; the directory is flushed too. A
// process killed at any moment leaves the old file or the new one. A target that is a symbolic link is
// written through to the file it names (the link stays). A target with other hard links is replaced the
// same way: the path names the new file, and the other names keep the old one, whole. A metadata copy
// that is refused (an attribute the process may not set) fails the save with the old file as it was; an
// owner the process may not give is no failure. `over_write` false refuses an existing target. False with
// an IOException "Could not write file '<path>': <reason>" (nothing left behind in the directory), or the
// ArgumentException of a path holding U+0000 (refused before anything is opened).
bool write_file(const std::string& path, const uint8_t* data, size_t size, bool over_write = true);

// A run of the bytes a file is written from.
struct Span {
    const uint8_t* data;
    size_t size;
};
// The same for a file whose bytes are the runs `spans` one after another: written as they are, never
// gathered into one buffer first.
bool write_file(const std::string& path, const std::vector<Span>& spans, bool over_write = true);
// The same for a file of the runs `head`, then of those `tail` gives: `tail(rest)` runs on the calling
// thread while the head is written on another; when it answers false (with its own failure pending) or
// throws, nothing is left behind and the target stays as it was.
bool write_file(const std::string& path, const std::vector<Span>& head,
                const std::function<bool(std::vector<Span>&)>& tail, bool over_write = true);

// The same for a file that `make(fd, size)` writes itself into the new file open (for reading and writing)
// as `fd`, from its start, `size` set to its bytes in all; when it answers false (with its own failure
// pending) or throws, nothing is left behind and the target stays as it was.
bool write_file(const std::string& path, const std::function<bool(int fd, size_t& size)>& make, bool over_write = true);

// Writes all of `size` bytes to the descriptor, through short writes and interrupted calls; the errno of
// the failure otherwise (0 on success). Writes stop early as the stand-in's write-failure control says,
// `already` bytes of the file written before them.
int write_all(int fd, const uint8_t* data, size_t size, size_t already = 0);
// The same for `size` bytes at offset `at` of the file (beyond its end too), its position unchanged.
int write_all_at(int fd, uint64_t at, const uint8_t* data, size_t size);
// The same for the runs `spans`, one after another (gathered into few system calls), `already` bytes of
// the file written before them (as the write-failure control counts).
int write_all(int fd, const std::vector<Span>& spans, size_t already = 0);

}  // namespace standin::files
