// Process-wide host of the managed runtime: folder search, wrap library, default app domain, shutdown.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "pal.h"

// Owner of one handle of the dynamic loader. Move-only.
class DynamicLibrary {
public:
    DynamicLibrary() = default;
    // Two copies would both release the same handle, so ownership can only be moved.
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;
    DynamicLibrary(DynamicLibrary&& other) noexcept;
    DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;
    ~DynamicLibrary();

    static DynamicLibrary load(const std::string& path, const std::string& name);
    // Reports a missing library by returning false, where load throws std::runtime_error; name
    // does not influence the search.
    static bool try_load(const std::string& path, const std::string& name, DynamicLibrary& out);

    // Casts the export's address to T without any check, so T must match the real signature. An
    // unopened library throws std::logic_error, a missing export std::runtime_error.
    template <class T>
    T get_symbol(const char* name) const {
        if (handle_ == nullptr) throw std::logic_error("Library was not opened!");
        void* symbol = pal::get_symbol(handle_, name);
        if (symbol == nullptr) throw std::runtime_error(std::string("No such symbol: ") + name);
        return reinterpret_cast<T>(symbol);
    }

    bool free();
    void set_can_free(bool value) { can_free_ = value; }
    bool is_first_load() const { return first_load_; }
    bool has_handle() const { return handle_ != nullptr; }

private:
    // While false, neither free() nor the destructor unloads the library.
    bool can_free_ = true;
    void* handle_ = nullptr;
    // True only if this object's try_load brought the library into the process, not if it was
    // found there.
    bool first_load_ = false;
};

// Carries the whole initialisation call in its text: the code in hex, the domain, the executable
// and each property as key and value.
class CoreClrInitException : public std::exception {
public:
    CoreClrInitException(int rc, const std::string& exe_path, const char* domain_name, int count,
                         const char* const* keys, const char* const* values);
    ~CoreClrInitException() override = default;
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

extern const char* const BrimleDomainName;

// These signatures are a binary contract with the wrap library: get_symbol casts to them
// unchecked. This one returns 0 on failure.
typedef int (*coreclr_wrap_load_fn)(const char* coreclr_path);
typedef int (*coreclr_wrap_initialize_fn)(const char* exe_path, const char* domain_name, int property_count,
                                          const char** keys, const char** values);
typedef int (*coreclr_wrap_create_delegate_fn)(const char* assembly, const char* type_name, const char* member,
                                               void** delegate);
// Shared by the shutdown export and the query whether a domain exists, as both take nothing and
// return an int.
typedef int (*coreclr_wrap_noarg_fn)();

class HostEnvironment {
public:
    // Starts the host on its first successful call; later callers pass nothing. Throws the host's failures.
    static HostEnvironment* instance(const char* ignored1 = nullptr, bool debug = false,
                                     const char* product = nullptr, const char* ignored2 = nullptr,
                                     const char* runtime_folder = nullptr, const char* assembly_folder = nullptr);

    // Passes the wrap library's result code on unchanged. The export pointer is not tested, so the
    // host must have started.
    int try_create_delegate(const char* assembly, const char* type_name, const char* member, void** out) const;
    std::string get_libcoreclr_wrap_name() const;
    // Returns 0 once the shutdown call was made, and -1 if there was no domain or another host
    // owns the runtime. A second call gives -1, because the first clears domain_initialized_.
    int try_shutdown_default_app_domain();
    static void complete_app_folders(std::vector<std::string>& folders, const std::string& runtime_folder);

    const std::string& runtime_folder() const { return runtime_folder_; }
    const std::string& assembly_paths() const { return assembly_paths_; }

    ~HostEnvironment();

private:
    // Private, so that the static object inside instance() is the only host.
    HostEnvironment() = default;
    void initialize(bool debug, const char* product, const char* runtime_folder, const char* assembly_folder);
    bool create_default_app_domain();

    std::string exe_path_;
    std::string runtime_folder_;
    std::string assembly_paths_;
    DynamicLibrary library_;
    // The export pointers are null until initialize binds them, which happens only after library_
    // is open.
    coreclr_wrap_initialize_fn wrap_initialize_ = nullptr;
    coreclr_wrap_create_delegate_fn wrap_create_delegate_ = nullptr;
    coreclr_wrap_noarg_fn wrap_shutdown_ = nullptr;
    coreclr_wrap_noarg_fn wrap_is_domain_initialized_ = nullptr;
    // Set after this host creates the domain, or from the wrap library's answer if that was
    // already loaded; it guards against a second creation and a second shutdown.
    bool domain_initialized_ = false;
    bool debug_ = false;
    // Text of a start-up that failed after the library was opened; reported again instead of
    // calling through exports that were never bound.
    std::string start_failure_;
};
