// Platform layer: environment, paths, dynamic loading and the runtime and assembly folder search.
#include "pal.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

std::string substr_copy(const std::string& text, size_t pos, size_t len) {
    if (pos >= text.size()) return std::string();
    return text.substr(pos, len);  // std::string clips a length past the end
}

bool is_digit_string(const std::string& text) {
    if (text.empty()) return false;
    for (unsigned char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

bool split(const std::string& text, std::pair<std::string, std::string>& out) {
    size_t dot = text.find('.');
    if (dot == std::string::npos || text.find('.', dot + 1) != std::string::npos) return false;
    out.first = text.substr(0, dot);
    out.second = text.substr(dot + 1);
    return true;
}

bool try_parse_int(const std::string& text, int& out) {
    if (!is_digit_string(text)) return false;
    long long value = 0;
    for (unsigned char c : text) {
        value = value * 10 + (c - '0');
        if (value > INT_MAX) return false;  // does not fit a 32-bit signed integer
    }
    out = static_cast<int>(value);
    return true;
}

bool try_parse(const std::string& name, NetcoreVersion& out) {
    static const char prefix[] = "netcore";
    if (name.size() < 7 || name.compare(0, 7, prefix) != 0) return false;
    std::pair<std::string, std::string> parts;
    if (!split(substr_copy(name, 7, std::string::npos), parts)) return false;
    int major = 0, minor = 0;
    if (!try_parse_int(parts.first, major) || !try_parse_int(parts.second, minor)) return false;
    out = NetcoreVersion(major, minor);
    return true;
}

namespace pal {

bool getenv(const char* name, std::string& out) {
    const char* value = ::getenv(name);
    if (value == nullptr || *value == '\0') {
        out.clear();
        return false;
    }
    out = value;
    return true;
}

int to_int(const std::string& value) { return ::atoi(value.c_str()); }

bool is_file_exists(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

void path_append(std::string& path, const std::string& part) {
    if (path.empty()) {
        path = part;
        return;
    }
    path += '/';
    path += part;
}

std::string build_path(const std::string& base, const std::string& part) {
    std::string result = base;
    path_append(result, part);
    return result;
}

std::string build_path(const std::string& base, const char* part) { return build_path(base, std::string(part)); }

std::string path_get_directory(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) return std::string();
    return path.substr(0, slash);
}

bool path_is_relative(const std::string& path) { return path.empty() || path[0] != '/'; }

std::string get_entry_point_exe() {
    char buffer[1024];
#if defined(__APPLE__)
    uint32_t size = sizeof(buffer);
    if (_NSGetExecutablePath(buffer, &size) != 0) return std::string();
#else
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (n < 0) return std::string();
    buffer[n] = '\0';
#endif
    char resolved[PATH_MAX];
    if (::realpath(buffer, resolved) != nullptr) {
        std::strncpy(buffer, resolved, sizeof(buffer) - 1);
        buffer[sizeof(buffer) - 1] = '\0';
    }
    return std::string(buffer);
}

void* load_library(const char* path) { return ::dlopen(path, RTLD_GLOBAL | RTLD_NOW); }

void free_library(void* handle) { ::dlclose(handle); }

void* get_symbol(void* handle, const char* name) { return ::dlsym(handle, name); }

bool get_module(const char* path, void*& out) {
    out = ::dlopen(path, RTLD_NOLOAD | RTLD_NOW);
    return out != nullptr;
}

namespace {

// Calls `fn(name)` for every subfolder or symbolic link of `folder` except "." and "..".
template <class Fn>
bool for_each_subfolder(const std::string& folder, Fn fn) {
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return false;
    while (struct dirent* entry = ::readdir(dir)) {
        if (entry->d_type != DT_DIR && entry->d_type != DT_LNK) continue;
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        fn(std::string(entry->d_name));
    }
    ::closedir(dir);
    return true;
}

std::string child_path(const std::string& folder, const std::string& name) {
    std::string path = folder;
    if (path.empty() || path.back() != '/') path += '/';
    path += name;
    return path;
}

}  // namespace

bool get_major_netcore_path(const std::string& folder, const std::string& library_file, std::string& out) {
    std::vector<NetcoreFolder> found;
    bool opened = for_each_subfolder(folder, [&](const std::string& name) {
        NetcoreVersion version;
        if (try_parse(name, version)) found.push_back(NetcoreFolder{version, name});
    });
    if (!opened) return false;
    std::sort(found.begin(), found.end(),
              [](const NetcoreFolder& a, const NetcoreFolder& b) { return a.version < b.version; });
    for (auto it = found.rbegin(); it != found.rend(); ++it) {
        std::string candidate = child_path(folder, it->name);
        if (is_file_exists(candidate + "/" + library_file)) {
            out = candidate;
            return true;
        }
    }
    return false;
}

void get_app_folders(const std::string& folder, bool debug, std::vector<std::string>& list) {
    for_each_subfolder(folder, [&](const std::string& name) {
        std::string path = child_path(folder, name);
        if (debug) {
            path += "/debug";
            if (!is_file_exists(path)) return;
        }
        if (name == "sendarlow")
            list.push_back(path);
        else
            list.insert(list.begin(), path);
    });
}

std::string join(const std::vector<std::string>& list, char separator, bool unique) {
    std::string result;
    for (size_t i = 0; i < list.size(); ++i) {
        if (unique && std::find(list.begin(), list.begin() + i, list[i]) != list.begin() + i) continue;
        if (i > 0) result += separator;
        result += list[i];
    }
    return result;
}

std::string join_unique(const std::vector<std::string>& list, char separator) { return join(list, separator, true); }

std::string join_to_full_path(const std::string& base, const std::vector<std::string>& list, char separator) {
    std::string result;
    for (const std::string& element : list) {
        result += path_is_relative(element) ? build_path(base, element) : element;
        result += separator;
    }
    size_t end = result.find_last_not_of(separator);
    if (end == std::string::npos) return result;  // only separators (or empty): unchanged
    result.erase(end + 1);
    return result;
}

void out_vprintf(const char* format, va_list args) {
    std::vfprintf(stdout, format, args);
    std::fputs("\r\n", stdout);
}

void err_vprintf(const char* format, va_list args) {
    std::vfprintf(stderr, format, args);
    std::fputs("\r\n", stderr);
}

}  // namespace pal
