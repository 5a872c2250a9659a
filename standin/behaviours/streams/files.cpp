// Reading and saving whole files with the operating system's own calls, so that every failure is seen
// and reported with its reason.
#include "streams/files.h"

#include <standin/runtime.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <memory>
#include <new>
#include <system_error>
#include <thread>

namespace standin::files {

namespace {

void io_error(const std::string& text) { raise("System.IO.IOException", text.c_str()); }

std::string reason(int err) { return std::strerror(err); }

// The test control of the stand-in: BRIMLE_STANDIN_FILE_WRITE_LIMIT=N makes every file the stand-in
// writes take at most N bytes, the next write failing as a full disk does.
int64_t write_limit() {
    static const int64_t limit = [] {
        const char* text = std::getenv("BRIMLE_STANDIN_FILE_WRITE_LIMIT");
        return text != nullptr && *text != 0 ? static_cast<int64_t>(std::strtoll(text, nullptr, 10)) : int64_t(-1);
    }();
    return limit;
}

// Closes a descriptor when the holder goes.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    // Closes it now; the errno of a failed close (0 on success).
    int close() {
        int rc = ::close(fd);
        fd = -1;
        return rc == 0 ? 0 : errno;
    }
};

std::string dir_of(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file a path names once every symbolic link on its last component is followed (a link to a file not
// there yet names where that file will be); false with errno set (ELOOP after 40 links).
bool followed(const std::string& path, std::string& out) {
    out = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (::lstat(out.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
        std::vector<char> buffer(size_t(st.st_size > 0 ? st.st_size : PATH_MAX) + 1);
        ssize_t n = ::readlink(out.c_str(), buffer.data(), buffer.size());
        if (n < 0) return false;
        std::string link(buffer.data(), size_t(n));
        out = link[0] == '/' ? link : dir_of(out) + "/" + link;
    }
    errno = ELOOP;
    return false;
}

// The permission bits a new file gets (0666 less the process's umask).
mode_t new_file_mode() {
    mode_t mask = ::umask(022);
    ::umask(mask);
    return 0666 & ~mask;
}

void fsync_dir(const std::string& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;  // a directory that cannot be opened cannot be flushed either: the rename stands
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

int write_all(int fd, const std::vector<Span>& spans, size_t already) {
    int64_t limit = write_limit();
    size_t done = already;  // bytes written in all
    size_t sent = already;  // and those sent on to the disk
    size_t next = 0, at = 0;  // the span and the byte in it the next write starts at
    iovec batch[256];
    for (;;) {
        while (next < spans.size() && at == spans[next].size) ++next, at = 0;
        if (next == spans.size()) return 0;
        // A mebibyte a call: a write of many more holds the file while the kernel finds pages for all of them
        // (large runs of them, whose making can stall many times as long as the copy), one of a mebibyte
        // gets them steadily.
        size_t room = size_t(1) << 20;
        if (limit >= 0) {
            if (int64_t(done) >= limit) return ENOSPC;
            room = std::min<size_t>(room, size_t(limit - int64_t(done)));
        }
        int count = 0;
        size_t asked = 0;
        for (size_t k = next, from = at; k < spans.size() && count < int(std::size(batch)) && asked < room; ++k, from = 0) {
            size_t n = std::min(spans[k].size - from, room - asked);
            if (n == 0) continue;
            batch[count].iov_base = const_cast<uint8_t*>(spans[k].data + from);
            batch[count].iov_len = n;
            ++count, asked += n;
        }
        ssize_t n = ::writev(fd, batch, count);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return EIO;  // a write that takes nothing and names no reason would never end
        done += size_t(n);
#if defined(SYNC_FILE_RANGE_WRITE)
        // Every few mebibytes written are sent on to the disk while the rest is written, so that the flush
        // at the end waits for little (a descriptor that is no file refuses it, and loses nothing).
        if (done - sent >= (size_t(8) << 20)) {
            ::sync_file_range(fd, off_t(sent), off_t(done - sent), SYNC_FILE_RANGE_WRITE);
            sent = done;
        }
#endif
        for (size_t left = size_t(n); left > 0;) {  // on past what was taken
            size_t step = std::min(left, spans[next].size - at);
            at += step, left -= step;
            if (at == spans[next].size) ++next, at = 0;
        }
    }
}

int write_all_at(int fd, uint64_t at, const uint8_t* data, size_t size) {
    const int64_t limit = write_limit();
    for (size_t done = 0; done < size;) {
        size_t n = std::min(size - done, size_t(1) << 30);
        if (limit >= 0) {
            if (int64_t(at + done) >= limit) return ENOSPC;
            n = std::min<size_t>(n, size_t(limit - int64_t(at + done)));
        }
        ssize_t m = ::pwrite(fd, data + done, n, off_t(at + done));
        if (m < 0 && errno == EINTR) continue;
        if (m < 0) return errno;
        if (m == 0) return EIO;  // as write_all: nothing taken and no reason named
        done += size_t(m);
    }
    return 0;
}

int write_all(int fd, const uint8_t* data, size_t size, size_t already) {
    return write_all(fd, {Span{data, size}}, already);
}

void* file_memory(size_t bytes) {
    constexpr size_t kHuge = size_t(2) << 20;
    if (bytes < 2 * kHuge) return std::malloc(bytes == 0 ? 1 : bytes);
    void* p = std::aligned_alloc(kHuge, (bytes + kHuge - 1) / kHuge * kHuge);
#if defined(MADV_HUGEPAGE)
    // The huge pages the bytes fill whole (the end's part page stays small); a hint: refused, all stay small.
    if (p != nullptr) ::madvise(p, bytes / kHuge * kHuge, MADV_HUGEPAGE);
#endif
    return p;
}

namespace {

template <class Buffer>
bool read_into(const std::string& path, Buffer& out, size_t limit = SIZE_MAX) {
    if (!legal_path(path)) return false;
    // Opened without blocking, so a FIFO without a writer is refused rather than waited for.
    Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
    if (f.fd < 0) {
        int err = errno;
        if (err == ENOENT || err == ENOTDIR)
            raise("System.IO.FileNotFoundException", ("Could not find file '" + path + "'.").c_str());
        else if (err == EACCES || err == EPERM)
            raise("System.UnauthorizedAccessException", ("Access to the path '" + path + "' is denied.").c_str());
        else
            io_error("Could not read file '" + path + "': " + reason(err));
        return false;
    }
    struct stat st;
    if (::fstat(f.fd, &st) != 0) {
        io_error("Could not read file '" + path + "': " + reason(errno));
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        io_error("'" + path + "' is a directory.");
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        io_error("'" + path + "' is not a regular file.");
        return false;
    }
    int flags = ::fcntl(f.fd, F_GETFL);
    if (flags >= 0) ::fcntl(f.fd, F_SETFL, flags & ~O_NONBLOCK);
    // Read in place at the size the file has, then on to its end (or the limit) should it have grown
    // meanwhile (in chunks appended, so the buffer is never grown to twice the file for the last few bytes).
    out.clear();
    out.resize(std::min<size_t>(size_t(st.st_size), limit));
    size_t have = 0;
    std::vector<uint8_t> chunk;  // made only for a file that grew (no buffer on a host thread's stack)
    while (have < limit) {
        bool in_place = have < out.size();
        if (!in_place && chunk.empty()) chunk.resize(65536);
        ssize_t n = in_place ? ::read(f.fd, out.data() + have, out.size() - have)
                             : ::read(f.fd, chunk.data(), std::min(chunk.size(), limit - have));
        if (n < 0) {
            if (errno == EINTR) continue;
            io_error("Could not read file '" + path + "': " + reason(errno));
            return false;
        }
        if (n == 0) break;
        if (!in_place) out.insert(out.end(), chunk.data(), chunk.data() + n);
        have += size_t(n);
    }
    out.resize(have);
    return true;
}

}  // namespace

bool read_file(const std::string& path, std::vector<uint8_t>& out) { return read_into(path, out); }
bool read_file(const std::string& path, Bytes& out) { return read_into(path, out); }
bool read_prefix(const std::string& path, size_t limit, std::vector<uint8_t>& out) { return read_into(path, out, limit); }

namespace {

// The file a save writes before it takes the target's name: an unnamed file in the target's folder
// (O_TMPFILE), so that a process killed while writing leaves nothing behind; on a file system that makes
// no unnamed file, one of a fresh hidden name beside the target (mkstemp). The holder removes it unless it
// was given the target's name.
class NewFile {
public:
    int fd = -1;

    NewFile(std::string dir, std::string base) : dir_(std::move(dir)), base_(std::move(base)) {}
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;
    ~NewFile() {
        if (fd >= 0) ::close(fd);
        if (!named_.empty()) ::unlink(named_.c_str());
    }

    // Makes the file (mode 0600 until it is complete); the errno of a failure (0 on success).
    int open() {
#if defined(O_TMPFILE)
        fd = ::open(dir_.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd >= 0) return 0;
        // Refused by the file system (or a kernel without unnamed files): a named one instead. Any other
        // reason (no room, no permission, a read-only file system) holds for a named file too.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return errno;
#endif
        named_ = dir_ + "/." + base_ + ".XXXXXX";
        fd = ::mkostemp(named_.data(), O_CLOEXEC);
        if (fd >= 0) return 0;
        named_.clear();
        return errno;
    }

    // Puts the complete, flushed file in place of `target` (which `exists` says was there): an unnamed file
    // gets a name only now, the target's own where nothing was there, else a fresh one renamed over it.
    // Closes the descriptor; the errno of a failure (0 on success, and the file is no longer the holder's).
    int publish(const std::string& target, bool exists) {
        if (named_.empty()) {
            if (!exists) {
                int err = link_as(target);
                if (err == 0) return close_fd(), 0;  // in place: closed as below
                if (err != EEXIST) return err;  // made meanwhile: replaced as an existing one is
            }
            for (int tries = 0;; ++tries) {
                int err = link_and_rename(dir_ + "/." + base_ + "." + random_suffix(), target);
                if (err == 0) break;
                if (err != EEXIST || tries == 100) return err;
            }
            close_fd();  // after: its bytes are on disk, the flush said so
            return 0;
        }
        if (int err = close_fd(); err != 0) return err;
        if (::rename(named_.c_str(), target.c_str()) != 0) return errno;
        named_.clear();
        return 0;
    }

private:
    std::string dir_, base_;
    std::string named_;  // the file's name while it has one that is not the target's

    int close_fd() {
        int rc = ::close(fd);
        fd = -1;
        return rc == 0 ? 0 : errno;
    }

    // Gives the unnamed file the name `path` (never replacing a file there); the errno of a failure.
    int link_as(const std::string& path) {
        std::string self = "/proc/self/fd/" + std::to_string(fd);
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
        int err = errno;
        if (err != ENOENT) return err;
        // No /proc: the descriptor itself, where the process may link one.
        return ::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0 ? 0 : errno;
    }

    // Names the unnamed file `fresh` and renames that over `target`: both in a child that shares this
    // process's memory and descriptors (vfork), so that a kill of this process between the two calls cannot
    // leave the fresh name behind (the child finishes both); in this process where no child can be made.
    // The errno of a failure (EEXIST: `fresh` is taken).
    int link_and_rename(const std::string& fresh, const std::string& target) {
        std::string self = "/proc/self/fd/" + std::to_string(fd);
        volatile int answer = -1;
        auto both = [&]() -> int {
            int err = 0;
            if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, fresh.c_str(), AT_SYMLINK_FOLLOW) != 0) return errno;
            if (::rename(fresh.c_str(), target.c_str()) != 0) err = errno, ::unlink(fresh.c_str());
            return err;
        };
        pid_t child = ::vfork();
        if (child == 0) {
            answer = both();
            ::_exit(0);
        }
        if (child > 0) {
            int status = 0;
            while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
            if (answer >= 0 && answer != ENOENT) return answer;  // ENOENT: no /proc to link from
        }
        // No child (or one that could not answer): here, through the named descriptor where /proc is absent.
        int err = link_as(fresh);
        if (err != 0) return err;
        if (::rename(fresh.c_str(), target.c_str()) == 0) return 0;
        err = errno;
        ::unlink(fresh.c_str());
        return err;
    }

    static std::string random_suffix() {
        static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
        uint8_t bytes[6];
        if (::getrandom(bytes, sizeof bytes, 0) != ssize_t(sizeof bytes)) {
            uint64_t mix = uint64_t(::getpid()) * 0x9E3779B97F4A7C15ull ^ uint64_t(std::time(nullptr)) ^
                           uint64_t(reinterpret_cast<uintptr_t>(bytes));
            for (uint8_t& b : bytes) b = uint8_t(mix >>= 8);
        }
        std::string out;
        for (uint8_t b : bytes) out += letters[b % (sizeof letters - 1)];
        return out;
    }
};

}  // namespace

bool legal_path(const std::string& path) {
    if (path.find('\0') == std::string::npos) return true;
    std::string shown;
    for (char c : path) shown += c == '\0' ? std::string("\\0") : std::string(1, c);
    raise("System.ArgumentException", ("Illegal characters in path '" + shown + "'.").c_str());
    return false;
}

namespace {

// Gives the new file open as `fd` what the file at `target` (described by `st`) carries besides its bytes:
// its owner and group where the process may (a file the process cannot give away stays its own, the group
// alone where that may be given), its extended attributes, the access ACL among them (copied as its bytes,
// so its mask stays the mask), and last its mode bits, set-user-id and set-group-id too (which a change of
// owner clears). The errno of a refused copy (0 on success).
int copy_metadata(int fd, const std::string& target, const struct stat& st) {
    if (st.st_uid != ::geteuid() || st.st_gid != ::getegid()) {
        if (::fchown(fd, st.st_uid, st.st_gid) != 0) (void)!::fchown(fd, uid_t(-1), st.st_gid);
    }
    ssize_t listed = ::listxattr(target.c_str(), nullptr, 0);
    if (listed < 0 && errno != ENOTSUP) return errno;
    if (listed > 0) {
        std::vector<char> names;
        std::vector<uint8_t> value, held;
        for (;;) {
            names.resize(size_t(listed));
            listed = ::listxattr(target.c_str(), names.data(), names.size());
            if (listed >= 0) break;
            if (errno != ERANGE) return errno;
            if ((listed = ::listxattr(target.c_str(), nullptr, 0)) < 0) return errno;
        }
        names.resize(size_t(listed));
        for (size_t at = 0; at < names.size(); at += std::strlen(names.data() + at) + 1) {
            const char* name = names.data() + at;
            if (*name == 0) continue;
            ssize_t n;
            for (;;) {
                n = ::getxattr(target.c_str(), name, nullptr, 0);
                if (n < 0) break;
                value.resize(size_t(n));
                n = ::getxattr(target.c_str(), name, value.data(), value.size());
                if (n >= 0 || errno != ERANGE) break;
            }
            if (n < 0) {
                if (errno == ENODATA) continue;  // removed meanwhile
                return errno;
            }
            value.resize(size_t(n));
            // One the new file holds already (a label the folder gives every file) needs no writing.
            held.resize(value.size());
            if (ssize_t h = ::fgetxattr(fd, name, held.data(), held.size());
                h == n && std::equal(value.begin(), value.end(), held.begin()))
                continue;
            if (::fsetxattr(fd, name, value.data(), value.size(), 0) != 0) return errno;
        }
    }
    return ::fchmod(fd, st.st_mode & 07777) == 0 ? 0 : errno;
}

// Saves the file `fill(fd, size)` writes into a new file open as `fd` (from its start, `size` its bytes in
// all), as write_file says. `fill` answers the errno of a failure of its writes, 0 on success, or -1 with
// its own failure pending.
bool save_file(const std::string& path, bool over_write, const std::function<int(int, size_t&)>& fill) {
    if (!legal_path(path)) return false;
    auto failed = [&](int err) {
        io_error("Could not write file '" + path + "': " + reason(err));
        return false;
    };
    std::string target;
    if (!followed(path, target)) return failed(errno);
    struct stat st;
    bool exists = ::stat(target.c_str(), &st) == 0;
    if (!exists && errno != ENOENT) return failed(errno);
    if (exists && !over_write) {
        io_error("The file '" + path + "' already exists.");
        return false;
    }
    if (exists && S_ISDIR(st.st_mode)) return failed(EISDIR);
    if (exists && !S_ISREG(st.st_mode)) {
        io_error("Could not write file '" + path + "': it is not a regular file.");
        return false;
    }
    std::string dir = dir_of(target);
    NewFile f(dir, base_of(target));
    if (int err = f.open(); err != 0) return failed(err);
    size_t size = 0;
    int err = fill(f.fd, size);
    if (err < 0) return false;  // its failure is pending
    if (err != 0) return failed(err);
    if (exists) {
        if ((err = copy_metadata(f.fd, target, st)) != 0) return failed(err);
    } else if (::fchmod(f.fd, new_file_mode()) != 0) {
        return failed(errno);
    }
    if (::fsync(f.fd) != 0) return failed(errno);
    // The file replaced is held open while the new one takes its name, so that freeing its blocks and pages
    // (its last name gone) happens when a thread of its own closes it, not in the rename the save waits on.
    Fd replaced{exists ? ::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK) : -1};
    if ((err = f.publish(target, exists)) != 0) return failed(err);
    fsync_dir(dir);
    if (replaced.fd >= 0) {
        try {
            std::thread([fd = replaced.fd] { ::close(fd); }).detach();
            replaced.fd = -1;
        } catch (const std::system_error&) {
            // no thread to be had: closed here
        }
    }
    return true;
}

}  // namespace

bool write_file(const std::string& path, const std::vector<Span>& head,
                const std::function<bool(std::vector<Span>&)>& tail, bool over_write) {
    std::vector<Span> rest;
    return save_file(path, over_write, [&](int fd, size_t& size) -> int {
        size_t head_size = 0;
        for (const Span& s : head) head_size += s.size;
        int err = 0;
        if (tail) {
            // The head goes to the file on a thread of its own (its pages sent on to the disk once written)
            // while `tail` makes the rest here.
            auto write_head = [&] {
                err = write_all(fd, head);
#if defined(SYNC_FILE_RANGE_WRITE)
                if (err == 0) ::sync_file_range(fd, 0, off_t(head_size), SYNC_FILE_RANGE_WRITE);
#endif
            };
            std::thread writer;
            try {
                writer = std::thread(write_head);
            } catch (const std::system_error&) {
                write_head();  // no thread to be had: the head first
            }
            bool made = false;
            try {
                made = tail(rest);
            } catch (...) {
                if (writer.joinable()) writer.join();
                throw;
            }
            if (writer.joinable()) writer.join();
            if (!made) return -1;  // its failure is pending
            if (err == 0) err = write_all(fd, rest, head_size);
        } else {
            err = write_all(fd, head);
        }
        size = head_size;
        for (const Span& s : rest) size += s.size;
        return err;
    });
}

bool write_file(const std::string& path, const std::function<bool(int fd, size_t& size)>& make, bool over_write) {
    return save_file(path, over_write, [&](int fd, size_t& size) { return make(fd, size) ? 0 : -1; });
}

bool write_file(const std::string& path, const std::vector<Span>& spans, bool over_write) {
    return write_file(path, spans, nullptr, over_write);
}

bool write_file(const std::string& path, const uint8_t* data, size_t size, bool over_write) {
    return write_file(path, {Span{data, size}}, nullptr, over_write);
}

}  // namespace standin::files
