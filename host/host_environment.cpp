// Process-wide host of the managed runtime: folder search, wrap library, default app domain, shutdown.
#include "host_environment.h"

#include <cstdio>

#include "trace.h"

// Starts the managed runtime through a native wrap library and keeps it for later callers in the
// process. HostEnvironment::instance picks the runtime and assembly folders, loads the wrap
// library, binds its exports, then creates the default app domain or, when the library was already
// in the process, asks it whether a domain exists. DynamicLibrary records which of these two cases
// applied, and the same flag decides whether shutting the runtime down is this host's job.
// Delegates are made through the bound exports, so instance has to succeed before
// try_create_delegate is called.
const char* const BrimleDomainName = "BrimleCLRHostDomain";

namespace {

const char kWrapLibrary[] = "libbrimle.embed.coreclrwrap" BRIMLE_LIB_SUFFIX;
const char kWrapLibraryDebug[] = "libbrimle.embed.coreclrwrap.debug" BRIMLE_LIB_SUFFIX;
const char kCoreClrLibrary[] = "libcoreclr" BRIMLE_LIB_SUFFIX;

}  // namespace

// ---- DynamicLibrary ---------------------------------------------------------------------------

DynamicLibrary::DynamicLibrary(DynamicLibrary&& other) noexcept
    : can_free_(other.can_free_), handle_(other.handle_), first_load_(other.first_load_) {
    // The source must forget the handle, or its destructor would release the library that the new
    // owner now holds.
    other.handle_ = nullptr;
}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
    if (this != &other) {
        // The handle held so far is given up before it is overwritten; the self-assignment check
        // above keeps this from discarding the very handle being moved.
        free();
        handle_ = other.handle_;
        first_load_ = other.first_load_;
        other.handle_ = nullptr;
    }
    return *this;
}

DynamicLibrary::~DynamicLibrary() { free(); }

bool DynamicLibrary::free() {
    if (handle_ == nullptr) return false;
    // With freeing switched off the handle is kept and the result is still true; false means only
    // that no handle was held.
    if (can_free_) {
        pal::free_library(handle_);
        handle_ = nullptr;
    }
    return true;
}

bool DynamicLibrary::try_load(const std::string& path, const std::string& /*name*/, DynamicLibrary& out) {
    if (out.handle_ != nullptr && out.can_free_) out.free();
    trace::info("Try get module...");
    void* handle = nullptr;
    // The lookup among loaded modules comes before loading because it decides first_load_: a
    // library found here was brought in by someone else, and the flag is left as it was.
    if (pal::get_module(path.c_str(), handle)) {
        trace::info("Using existed module...");
        out.handle_ = handle;
        return true;
    }
    trace::info("No existed module...");
    handle = pal::load_library(path.c_str());
    if (handle != nullptr) {
        out.handle_ = handle;
        out.first_load_ = true;
        return true;
    }
    trace::info("No module...");
    trace::verbose("No: '%s'", path.c_str());
    return false;
}

DynamicLibrary DynamicLibrary::load(const std::string& path, const std::string& name) {
    DynamicLibrary library;
    if (!try_load(path, name, library)) throw std::runtime_error("DynamicLibrary::load");
    return library;
}

// ---- CoreClrInitException ---------------------------------------------------------------------

CoreClrInitException::CoreClrInitException(int rc, const std::string& exe_path, const char* domain_name, int count,
                                           const char* const* keys, const char* const* values) {
    // Eight hex digits and the terminator fit easily. The cast prints a negative code as its
    // 32-bit pattern: -2147024894 becomes 80070002.
    char code[16];
    std::snprintf(code, sizeof(code), "%x", static_cast<unsigned>(rc));
    message_ = std::string("coreclr_initialize failed (0x") + code + ")" + " [<APP_DOMAIN_NAME>='" + domain_name +
               "',<HOST_EXE_PATH>='" + exe_path + "'";
    for (int i = 0; i < count; ++i) message_ += std::string(",<") + keys[i] + ">='" + values[i] + "'";
    message_ += "]";
}

// ---- HostEnvironment --------------------------------------------------------------------------

HostEnvironment* HostEnvironment::instance(const char*, bool debug, const char* product, const char*,
                                           const char* runtime_folder, const char* assembly_folder) {
    // Thread-safe once-only construction; the destructor runs at process exit.
    static HostEnvironment the_host;
    HostEnvironment* host = &the_host;
    // An open library means an earlier call already got this far, so the arguments are ignored:
    // either that start-up's failure is thrown again or the running host is returned.
    if (host->library_.has_handle()) {
        if (!host->start_failure_.empty()) throw std::runtime_error(host->start_failure_);
        return host;
    }
    // A caller that passes no product only wants a running host, and must not start one with
    // missing settings.
    if (product == nullptr) throw std::logic_error("the runtime host is not started");
    trace::initialize();
    try {
        host->initialize(debug, product, runtime_folder, assembly_folder);
        if (host->library_.is_first_load())
            host->create_default_app_domain();
        else
            host->domain_initialized_ = host->wrap_is_domain_initialized_() != 0;
    } catch (const std::exception& e) {
        // Only failures after the library was opened are remembered. If loading itself failed
        // there is no handle, and a later call with a product runs the whole start-up again.
        if (host->library_.has_handle()) host->start_failure_ = e.what();
        throw;
    }
    return host;
}

void HostEnvironment::initialize(bool debug, const char* product, const char* runtime_folder,
                                 const char* assembly_folder) {
    trace::info("Initializing .NET Core host...");
    exe_path_ = pal::get_entry_point_exe();
    // Must be set before the wrap name is asked for, since get_libcoreclr_wrap_name chooses
    // between the two file names by this flag.
    debug_ = debug;
    const std::string wrap_name = get_libcoreclr_wrap_name();
    const std::string exe_folder = pal::path_get_directory(exe_path_);

    if (runtime_folder != nullptr) {
        runtime_folder_ = runtime_folder;
    } else {
        std::string value;
        std::string found;
        // The product name completes the variable name, so "abc" reads
        // NETCORE_WRAPPER_NETCORE_DIR_abc. If the variable is absent, or no folder is found under
        // its value, the folder of the executable is used.
        if (pal::getenv((std::string("NETCORE_WRAPPER_NETCORE_DIR_") + product).c_str(), value) &&
            pal::get_major_netcore_path(value, kWrapLibrary, found))
            runtime_folder_ = found;
        else
            runtime_folder_ = exe_folder;
    }
    trace::info("NETCORE_DIR: '%s'", runtime_folder_.c_str());

    std::vector<std::string> folders;
    if (assembly_folder != nullptr) {
        folders.push_back(assembly_folder);
    } else {
        std::string value;
        if (pal::getenv((std::string("NETCORE_WRAPPER_ASSEMBLY_DIR_") + product).c_str(), value))
            pal::get_app_folders(value, debug_, folders);
        else
            folders.push_back(exe_folder);
    }
    complete_app_folders(folders, runtime_folder_);
    assembly_paths_ = pal::join(folders, ':', false);
    trace::info("PRODUCT_ASSEMBLY_DIR: '%s'", assembly_paths_.c_str());

    const std::string path = pal::build_path(runtime_folder_, wrap_name);
    trace::verbose("Loading: '%s'", path.c_str());
    // From this assignment on, has_handle() is true, so an export missing below is recorded by
    // instance as a lasting start-up failure.
    library_ = DynamicLibrary::load(path, wrap_name);
    trace::info("wrap dll loaded");
    // The function pointers bound below point into this library; with freeing off, the destructor
    // of library_ leaves it loaded.
    library_.set_can_free(false);

    wrap_initialize_ = library_.get_symbol<coreclr_wrap_initialize_fn>("coreclr_wrap_initialize");
    wrap_create_delegate_ = library_.get_symbol<coreclr_wrap_create_delegate_fn>("coreclr_wrap_create_delegate");
    wrap_shutdown_ = library_.get_symbol<coreclr_wrap_noarg_fn>("coreclr_wrap_shutdown");
    wrap_is_domain_initialized_ = library_.get_symbol<coreclr_wrap_noarg_fn>("coreclr_wrap_is_domain_initialized");

    // Whoever loaded the wrap library first also hands it the path of coreclr; a later host in the
    // same process finds that done and skips it. A zero result is the failure here, unlike
    // wrap_initialize_, where zero is success.
    if (library_.is_first_load()) {
        auto wrap_load = library_.get_symbol<coreclr_wrap_load_fn>("coreclr_wrap_load");
        const std::string coreclr_path = pal::build_path(runtime_folder_, kCoreClrLibrary);
        trace::verbose("Loading2: '%s'", coreclr_path.c_str());
        if (wrap_load(coreclr_path.c_str()) == 0) throw std::runtime_error("init coreclr wap");
    }
    trace::info(".NET Core host ready.");
}

bool HostEnvironment::create_default_app_domain() {
    if (domain_initialized_) return false;
    trace::info("Creating default AppDomain...");
    trace::verbose("APP_PATH: '%s'", assembly_paths_.c_str());
    trace::verbose("APP_NI_PATHS: '%s'", assembly_paths_.c_str());
    trace::verbose("NATIVE_DLL_SEARCH_DIRECTORIES: '%s'", assembly_paths_.c_str());
    trace::verbose("HOST_EXE_PATH: '%s'", exe_path_.c_str());
    const char* keys[5] = {"TRUSTED_PLATFORM_ASSEMBLIES", "APP_PATHS", "APP_NI_PATHS",
                           "NATIVE_DLL_SEARCH_DIRECTORIES", "AppDomainCompatSwitch"};
    // Values pair with keys by index, and the count 5 is passed separately, so a new property
    // needs all three changed. The pointers borrow from member strings, which stay unchanged
    // during the call.
    const char* values[5] = {"", assembly_paths_.c_str(), assembly_paths_.c_str(), assembly_paths_.c_str(),
                             "UseLatestBehaviorWhenTFMNotSpecified"};
    int rc = wrap_initialize_(exe_path_.c_str(), BrimleDomainName, 5, keys, values);
    if (rc != 0) throw CoreClrInitException(rc, exe_path_, BrimleDomainName, 5, keys, values);
    domain_initialized_ = true;
    trace::info("Default AppDomain ready.");
    return true;
}

int HostEnvironment::try_create_delegate(const char* assembly, const char* type_name, const char* member,
                                         void** out) const {
    return wrap_create_delegate_(assembly, type_name, member, out);
}

std::string HostEnvironment::get_libcoreclr_wrap_name() const { return debug_ ? kWrapLibraryDebug : kWrapLibrary; }

int HostEnvironment::try_shutdown_default_app_domain() {
    if (wrap_shutdown_ == nullptr || !domain_initialized_) return -1;
    // Only the host that loaded the wrap library stops the runtime; one that joined it merely
    // clears its own flag and returns -1. The runtime's own code is traced, not returned: 0 says
    // that the shutdown call was made.
    if (library_.has_handle() && library_.is_first_load()) {
        trace::info("Shutdowning .NET Core host...");
        int rc = wrap_shutdown_();
        trace::info(".NET Core host is down: %d", rc);
        domain_initialized_ = false;
        return 0;
    }
    domain_initialized_ = false;
    return -1;
}

// Appends the runtime folder unless it is listed already: {"/a"} with "/rt" gives {"/a", "/rt"},
// while {"/rt", "/a"} stays as it is. The comparison is on exact text, so "/rt/" and "/rt" count
// as different folders.
void HostEnvironment::complete_app_folders(std::vector<std::string>& folders, const std::string& runtime_folder) {
    for (const std::string& folder : folders)
        if (folder == runtime_folder) return;
    folders.push_back(runtime_folder);
}

// Runs before the members are destroyed, so the library and its exports are still usable; for a
// host that never started it does nothing.
HostEnvironment::~HostEnvironment() { try_shutdown_default_app_domain(); }
