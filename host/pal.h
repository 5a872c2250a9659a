// Platform layer: environment, paths, dynamic loading and the runtime and assembly folder search.
#pragma once

#include <cstddef>
#include <cstdarg>
#include <string>
#include <utility>
#include <vector>

#if defined(__APPLE__)
#define BRIMLE_LIB_SUFFIX ".dylib"
#else
#define BRIMLE_LIB_SUFFIX ".so"
#endif

// Folder name of one installed runtime: "netcore<major>.<minor>".
struct NetcoreVersion {
    int major;
    int minor;
    NetcoreVersion() {}  // both left unset on purpose
    NetcoreVersion(int maj, int min) : major(maj), minor(min) {}
    bool operator<(const NetcoreVersion& o) const {
        return major < o.major || (major == o.major && minor < o.minor);
    }
};

struct NetcoreFolder {
    NetcoreVersion version;
    std::string name;
};

std::string substr_copy(const std::string& text, size_t pos, size_t len);
bool is_digit_string(const std::string& text);
bool split(const std::string& text, std::pair<std::string, std::string>& out);
bool try_parse_int(const std::string& text, int& out);
bool try_parse(const std::string& name, NetcoreVersion& out);

namespace pal {

bool getenv(const char* name, std::string& out);
int to_int(const std::string& value);
bool is_file_exists(const std::string& path);
void path_append(std::string& path, const std::string& part);
std::string build_path(const std::string& base, const std::string& part);
std::string build_path(const std::string& base, const char* part);
std::string path_get_directory(const std::string& path);
bool path_is_relative(const std::string& path);
std::string get_entry_point_exe();

void* load_library(const char* path);
void free_library(void* handle);
void* get_symbol(void* handle, const char* name);
bool get_module(const char* path, void*& out);

bool get_major_netcore_path(const std::string& folder, const std::string& library_file, std::string& out);
void get_app_folders(const std::string& folder, bool debug, std::vector<std::string>& list);

std::string join(const std::vector<std::string>& list, char separator, bool unique);
std::string join_unique(const std::vector<std::string>& list, char separator);
std::string join_to_full_path(const std::string& base, const std::vector<std::string>& list, char separator);

void out_vprintf(const char* format, va_list args);
void err_vprintf(const char* format, va_list args);

}  // namespace pal
