// The stand-in wrap library: loads the runtime and forwards the five wrap exports to it.
// Test switches: BRIMLE_STANDIN_WRAP_LOAD_FAILS=1 makes coreclr_wrap_load fail,
// BRIMLE_STANDIN_WRAP_INIT_RC=<code> makes coreclr_wrap_initialize answer <code>.
// Building with BRIMLE_WRAP_OMIT_<EXPORT> leaves that export out.
#include <dlfcn.h>

#include <cstdlib>

// Forwards calls to a runtime library through the function pointers in g_runtime, which
// coreclr_wrap_load fills. A load therefore has to come before initialize or create_delegate can
// reach the runtime. An initialize that returns 0 sets the domain flag, which
// is_domain_initialized reports and shutdown both requires and clears. Success reads differently
// by export: load answers 1, initialize answers 0.
#define WRAP_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct Runtime {
    int (*initialize)(const char*, const char*, int, const char**, const char**) = nullptr;
    int (*create_delegate)(const char*, const char*, const char*, void**) = nullptr;
    int (*shutdown)() = nullptr;
    int (*is_initialized)() = nullptr;
    bool domain = false;
};

Runtime g_runtime;

template <class F>
bool bind(void* lib, const char* name, F& slot) {
    slot = reinterpret_cast<F>(::dlsym(lib, name));
    return slot != nullptr;
}

}  // namespace

#ifndef BRIMLE_WRAP_OMIT_LOAD
WRAP_EXPORT int coreclr_wrap_load(const char* coreclr_path) {
    const char* fail = ::getenv("BRIMLE_STANDIN_WRAP_LOAD_FAILS");
    if (fail != nullptr && std::atoi(fail) != 0) return 0;
    // RTLD_GLOBAL opens the library's symbols to dlsym(RTLD_DEFAULT, ...), the kind of lookup
    // sibling_module.h uses.
    void* lib = ::dlopen(coreclr_path, RTLD_NOW | RTLD_GLOBAL);
    if (lib == nullptr) return 0;
    if (!bind(lib, "standin_runtime_initialize", g_runtime.initialize) ||
        !bind(lib, "standin_runtime_create_delegate", g_runtime.create_delegate) ||
        !bind(lib, "standin_runtime_shutdown", g_runtime.shutdown) ||
        !bind(lib, "standin_runtime_is_initialized", g_runtime.is_initialized))
        return 0;
    return 1;
}
#endif

#ifndef BRIMLE_WRAP_OMIT_INITIALIZE
WRAP_EXPORT int coreclr_wrap_initialize(const char* exe_path, const char* domain_name, int count, const char** keys,
                                        const char** values) {
    // Base 0 accepts decimal, 0x hex and leading-zero octal, so "0x10" answers 16. The runtime is
    // not called and the domain flag stays as it was, even for a code of 0.
    if (const char* rc = ::getenv("BRIMLE_STANDIN_WRAP_INIT_RC")) return static_cast<int>(std::strtol(rc, nullptr, 0));
    // As an int this is -2147467259, so a call made before a load gets a negative code.
    if (g_runtime.initialize == nullptr) return static_cast<int>(0x80004005u);
    int rc = g_runtime.initialize(exe_path, domain_name, count, keys, values);
    if (rc == 0) g_runtime.domain = true;
    return rc;
}
#endif

#ifndef BRIMLE_WRAP_OMIT_CREATE_DELEGATE
WRAP_EXPORT int coreclr_wrap_create_delegate(const char* assembly, const char* type, const char* member,
                                             void** delegate) {
    if (g_runtime.create_delegate == nullptr) return static_cast<int>(0x80004005u);
    return g_runtime.create_delegate(assembly, type, member, delegate);
}
#endif

#ifndef BRIMLE_WRAP_OMIT_IS_DOMAIN_INITIALIZED
WRAP_EXPORT int coreclr_wrap_is_domain_initialized() { return g_runtime.domain ? 1 : 0; }
#endif

#ifndef BRIMLE_WRAP_OMIT_SHUTDOWN
WRAP_EXPORT int coreclr_wrap_shutdown() {
    if (!g_runtime.domain || g_runtime.shutdown == nullptr) return -1;
    // Cleared before the call, so whatever the runtime answers, a second shutdown gets -1.
    g_runtime.domain = false;
    return g_runtime.shutdown();
}
#endif
