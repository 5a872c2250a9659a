// The libraries that load at their first use: the shared resolver their entry stubs (make_stubs.py) enter.
//
// The codec and drawing libraries (libpng, libjpeg, libtiff, giflib, cairo and what they pull in) are not
// linked: each exported function has a stub in this library that jumps through its slot. A slot starts at a
// resolver that loads the library, fills every slot of it, and goes on into the function, so that the first
// call costs one load and every later one the same indirect jump a linked call takes.
#include <dlfcn.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>

namespace {

struct LazyLibrary {
    const char* soname;
    const char* package;  // the Debian package that holds it, "" where the build knew none
    std::size_t first;
    std::size_t end;
};

}  // namespace

// The tables of the generated stubs: a slot per function, its name, its library's index, and per library its
// SONAME, its Debian package and its range of slots.
extern "C" {
extern void* brimle_lazy_slots[];
extern const char* const brimle_lazy_names[];
extern const std::size_t brimle_lazy_slot_libraries[];
extern const LazyLibrary brimle_lazy_libraries[];
extern const std::size_t brimle_lazy_library_count;
void* brimle_lazy_resolve(std::size_t index);
void* __tls_get_addr(void* index);  // the dynamic loader's
}

namespace {

std::mutex loading;
// The handles of the libraries loaded so far, by index (a library is never unloaded).
void* handles[16];

[[noreturn]] void fail(const std::string& text) { throw std::runtime_error(text); }

// A library with thread-local data has it made in each thread at its first use, and the C library ends the
// process when no memory is left for it: the loading thread's is made now, once memory for it was had,
// else the call fails (the library stays loaded, and the next first use asks again).
void ready_thread_data(void* handle, const char* soname) {
    std::size_t module = 0;
    if (dlinfo(handle, RTLD_DI_TLS_MODID, &module) != 0 || module == 0) return;
    void* room = std::malloc(std::size_t(256) << 10);
    if (room == nullptr) fail(std::string("no memory is left for the thread-local data of ") + soname);
    std::free(room);
    struct {
        unsigned long module, offset;
    } at{module, 0};
    (void)__tls_get_addr(&at);
}

}  // namespace

// The function of slot `index`: loads its library on the first call of any of its functions and fills its
// slots; throws std::runtime_error (which the member's guard turns into its managed exception) when the
// library cannot be loaded or lacks the function.
extern "C" void* brimle_lazy_resolve(std::size_t index) {
    std::lock_guard<std::mutex> hold(loading);
    const std::size_t library = brimle_lazy_slot_libraries[index];
    const LazyLibrary& entry = brimle_lazy_libraries[library];
    if (library >= sizeof handles / sizeof handles[0]) fail("too many libraries loaded at first use");
    if (handles[library] == nullptr) {
        void* handle = dlopen(entry.soname, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            const char* why = dlerror();
            // A library whose segments find no room in the address space is memory that ran out, not a
            // missing package.
            if (why != nullptr && (std::strstr(why, "failed to map segment") != nullptr ||
                                   std::strstr(why, "Cannot allocate memory") != nullptr))
                throw std::bad_alloc();
            std::string remedy = *entry.package != 0 ? std::string("install the Debian package ") + entry.package
                                                     : std::string("install the system package that holds it");
            fail(std::string(entry.soname) + " could not be loaded (" + (why ? why : "no reason given") + "): " + remedy);
        }
        ready_thread_data(handle, entry.soname);
        for (std::size_t slot = entry.first; slot < entry.end; ++slot) {
            if (void* function = dlsym(handle, brimle_lazy_names[slot]))
                std::atomic_ref<void*>(brimle_lazy_slots[slot]).store(function, std::memory_order_release);
        }
        handles[library] = handle;
    }
    void* function = dlsym(handles[library], brimle_lazy_names[index]);
    if (function == nullptr) fail(std::string(entry.soname) + " has no function " + brimle_lazy_names[index]);
    return function;
}

// The entry every stub's resolver jumps to, with the symbol's index pushed above the caller's return address:
// keeps the argument registers (the integer ones, %al of a variadic call, and the vector ones), asks the
// resolver for the function, and jumps into it as the caller's call would have. An exception the resolver
// throws unwinds through it into the caller (its frame is described).
asm(R"(
    .text
    .globl brimle_lazy_enter
    .hidden brimle_lazy_enter
    .type brimle_lazy_enter, @function
brimle_lazy_enter:
    .cfi_startproc
    .cfi_adjust_cfa_offset 8
    pushq %rdi
    .cfi_adjust_cfa_offset 8
    pushq %rsi
    .cfi_adjust_cfa_offset 8
    pushq %rdx
    .cfi_adjust_cfa_offset 8
    pushq %rcx
    .cfi_adjust_cfa_offset 8
    pushq %r8
    .cfi_adjust_cfa_offset 8
    pushq %r9
    .cfi_adjust_cfa_offset 8
    pushq %rax
    .cfi_adjust_cfa_offset 8
    subq $136, %rsp
    .cfi_adjust_cfa_offset 136
    movdqu %xmm0, 0(%rsp)
    movdqu %xmm1, 16(%rsp)
    movdqu %xmm2, 32(%rsp)
    movdqu %xmm3, 48(%rsp)
    movdqu %xmm4, 64(%rsp)
    movdqu %xmm5, 80(%rsp)
    movdqu %xmm6, 96(%rsp)
    movdqu %xmm7, 112(%rsp)
    movq 192(%rsp), %rdi
    call brimle_lazy_resolve
    movq %rax, %r11
    movdqu 0(%rsp), %xmm0
    movdqu 16(%rsp), %xmm1
    movdqu 32(%rsp), %xmm2
    movdqu 48(%rsp), %xmm3
    movdqu 64(%rsp), %xmm4
    movdqu 80(%rsp), %xmm5
    movdqu 96(%rsp), %xmm6
    movdqu 112(%rsp), %xmm7
    addq $136, %rsp
    .cfi_adjust_cfa_offset -136
    popq %rax
    .cfi_adjust_cfa_offset -8
    popq %r9
    .cfi_adjust_cfa_offset -8
    popq %r8
    .cfi_adjust_cfa_offset -8
    popq %rcx
    .cfi_adjust_cfa_offset -8
    popq %rdx
    .cfi_adjust_cfa_offset -8
    popq %rsi
    .cfi_adjust_cfa_offset -8
    popq %rdi
    .cfi_adjust_cfa_offset -8
    addq $8, %rsp
    .cfi_adjust_cfa_offset -8
    jmp *%r11
    .cfi_endproc
    .size brimle_lazy_enter, .-brimle_lazy_enter
)");
