// The stand-in managed runtime: types, reference-counted objects, handles, managed exceptions,
// the call journal and the test controls. Assemblies register their types through this API.
#pragma once

#include <stdint.h>

#include <atomic>
#include <deque>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "../../../runtime/abi_records.h"

#define STANDIN_API extern "C" __attribute__((visibility("default")))

namespace standin {

enum class Kind { Class, Struct, Interface, Enum };

// HRESULT-style codes that create_delegate answers.
constexpr int kErrRuntimeNotReady = static_cast<int>(0x80004005u);
constexpr int kErrAssemblyNotFound = static_cast<int>(0x80070002u);
constexpr int kErrTypeNotFound = static_cast<int>(0x80131522u);
constexpr int kErrMemberNotFound = static_cast<int>(0x80131513u);

struct Type {
    std::string assembly;
    std::string full_name;
    int64_t key = 0;
    Kind kind = Kind::Class;
    const Type* base = nullptr;
    std::vector<const Type*> interfaces;
    // Static entry points by member name, and the further overloads of a member, bound in turn: the managed
    // side tells overloads apart by signature, the stand-in by the order in which a member is bound again.
    // A type registered with an installer (the generated ones) gets its members when they are first asked
    // for or added to, as a runtime loads a type's methods on demand: the start-up registers types only.
    const std::map<std::string, void*>& members() const {
        install();
        return members_;
    }
    const std::map<std::string, std::vector<void*>>& overloads() const {
        install();
        return overloads_;
    }
    void (*installer)(Type*) = nullptr;
    std::map<std::string, void*> members_;
    std::map<std::string, std::vector<void*>> overloads_;

    bool is_assignable_to(const Type* other) const;
    void install() const {
        if (installer != nullptr) run_installer();
    }

private:
    void run_installer() const;
};

// A managed object. Handles hold references; the object dies with its last reference.
class Object {
public:
    explicit Object(const Type* type) : type_(type) {}
    virtual ~Object() = default;
    const Type* type() const { return type_; }

    // false: the object has no text (the caller falls back to its default).
    virtual bool to_string(std::u16string& out) const;
    virtual int32_t hash() const;
    virtual bool equals(const Object* other) const { return other == this; }
    virtual void dispose() { disposed_ = true; }
    bool disposed() const { return disposed_; }

    void add_ref() { refs_.fetch_add(1); }
    void release() {
        if (refs_.fetch_sub(1) == 1) destroy(this);
    }

private:
    // Deletes the object, and the objects its deletion lets go one after another rather than inside one
    // another: the objects of a deep tree (groups in groups) take no stack of its depth to die.
    static void destroy(Object* dead);

    const Type* type_;
    std::atomic<int> refs_{0};
    bool disposed_ = false;
    Object* next_dead_ = nullptr;  // the next object of this thread's left to delete
};

// A managed System.Type value that names a runtime type.
class TypeObject : public Object {
public:
    explicit TypeObject(const Type* named);
    const Type* named() const { return named_; }
    bool to_string(std::u16string& out) const override;
    int32_t hash() const override;
    bool equals(const Object* other) const override;

private:
    const Type* named_;
};

// ---- registry ----
// The entry point of a managed member as the registry takes it: only guarded<F>() and, for an entry that
// cannot throw, guarded_with_fast_path() (below) make one, so no member is registered without the handler
// that keeps C++ exceptions inside the stand-in.
class GuardedEntry {
public:
    void* address() const { return address_; }

private:
    explicit GuardedEntry(void* address) : address_(address) {}
    template <auto F>
    friend GuardedEntry guarded(const char* type, const char* member);
    template <auto Fast, auto F>
    friend GuardedEntry guarded_with_fast_path(const char* type, const char* member);
    void* address_;
};
Type* register_type(const char* assembly, const char* full_name, Kind kind, const char* base = nullptr);
void add_member(Type* type, const char* member, GuardedEntry entry);
void add_overload(Type* type, const char* member, GuardedEntry entry);  // the next overload of a member added before
// The function that adds a type's members, run once when they are first asked for or added to.
void set_member_installer(Type* type, void (*installer)(Type*));
// Records that `type` implements `interface` (both registered by full name).
void add_interface(const char* type, const char* interface);
const Type* find_type(const std::string& full_name);
const Type* find_type_by_key(int64_t key);
int64_t type_key_of(const std::string& full_name);

// ---- handles ----
void* new_handle(Object* obj);           // the handle takes a reference
Object* object_of(void* handle);         // null and a managed exception raised when invalid
// The handle found live last with its object (free_handle forgets it): object_of answers it first, and
// live_object without a call, for the members a loop over one collection calls item by item. `collection`
// is that object as the collections found it (coll::items_of), `enumerator` as an enumerator's step found
// it, each null until they have.
struct LiveHandle {
    void* handle;
    Object* obj;
    void* collection = nullptr;
    void* enumerator = nullptr;
};
STANDIN_API LiveHandle standin_last_live;
inline Object* live_object(void* handle) {
    return handle != nullptr && handle == standin_last_live.handle ? standin_last_live.obj : object_of(handle);
}
bool is_live_handle(void* handle);
bool free_handle(void* handle);          // false (exception raised) for an unknown handle
uint64_t handle_id(void* handle);        // stable number of a live handle, 0 for none
void* handle_by_id(uint64_t id);
size_t live_handle_count();

// ---- callbacks handed over by the module ----
struct Callbacks {
    clr_exception_callback on_exception = nullptr;
    clr_catch_and_clear_callback catch_and_clear = nullptr;
    clr_u16_buffer_builder u16_builder = nullptr;
    clr_str_builder str_builder = nullptr;
    clr_str_builder unraisable_str_builder = nullptr;
    clr_bytes_builder bytes_builder = nullptr;
    void* obj_api[3] = {nullptr, nullptr, nullptr};
    bool services_started = false;
};
Callbacks& callbacks();
// The module's static callback tables as it handed them over (null before): read by every number or
// object the managed side writes, so kept where an inline accessor reaches it without a call.
STANDIN_API void*** standin_static_tables;
// The same of the generic read-back tables (one a generic element type, read at every item read back).
STANDIN_API void*** standin_generic_tables;

// Raises a managed exception in the caller's interpreter through the exception callback.
void raise(const char* exception_type, const char* message);
// What an entry point does with a C++ exception that reached it (called from its catch block, so that no
// exception leaves the stand-in): std::bad_alloc raises System.OutOfMemoryException, any other exception
// the member's own managed exception (ImageSaveException for a save, ImageLoadException for a load, an
// open or a constructor, else System.InvalidOperationException) with the exception's text.
void escaped(const char* type, const char* member) noexcept;
// Notes an entry point made by guarded() (the test controls list the members registered without one).
void note_guarded(void* address);
// Notes a method of `type` registered on its default body, which raises System.NotImplementedException
// naming it (`name`: "PsdImage.Crop"); the test controls list them.
void note_default_method(const Type* type, const char* member, const char* name);
// The one way a member's entry point is registered, generated or hand-written: an entry point that runs
// `F` and turns any C++ exception it throws into a managed one (escaped()), returning R() with the managed
// exception pending: add_member(t, "Read", guarded<&Read>("SiApiStream", "Read")). The try block costs
// nothing until something throws.
template <auto F>
struct Guard;
template <class R, class... A, R (*F)(A...)>
struct Guard<F> {
    static inline const char* type = "";
    static inline const char* member = "";
    static R call(A... args) noexcept {
        try {
            return F(args...);
        } catch (...) {
            escaped(type, member);
            return R();
        }
    }
};
template <auto F>
GuardedEntry guarded(const char* type, const char* member) {
    Guard<F>::type = type, Guard<F>::member = member;
    void* address = reinterpret_cast<void*>(&Guard<F>::call);
    note_guarded(address);
    return GuardedEntry(address);
}
// The section of the entry points a loop calls item by item. The link keeps them whole, at a fixed place in
// a page of their own (item_path.ld.in): where such code lies within its page decides how the processor's
// branch and instruction caches hold it, and an unrelated change elsewhere in the assembly, moving an
// enumerator's step by a few bytes, cost it up to half its time. GCC leaves a template's function in a
// section of its own whatever the attribute says: the assembly is built with a section per function and
// the script names FastEntry's.
#define STANDIN_ITEM_PATH __attribute__((section(".text.item_path")))
// The entry point of a member with a fast path: `Fast` itself, which cannot throw, in that section.
template <auto Fast>
struct FastEntry;
template <class R, class... A, R (*Fast)(A...)>
struct FastEntry<Fast> {
    STANDIN_ITEM_PATH static R call(A... args) noexcept { return Fast(args...); }
};
template <class T>
inline constexpr bool kNoexceptFunction = false;
template <class R, class... A>
inline constexpr bool kNoexceptFunction<R (*)(A...) noexcept> = true;
// A member whose common case a loop calls item by item: the entry point runs `Fast`, which answers that case
// itself with nothing that can throw (no frame, no call) and hands every other call to full_path<F>(...),
// which runs the member's whole body `F` (journal, handle lookup, exceptions) as guarded() runs it.
template <auto Fast, auto F>
GuardedEntry guarded_with_fast_path(const char* type, const char* member) {
    // (the type as given: a partial specialization's parameter drops noexcept under clang)
    static_assert(kNoexceptFunction<decltype(Fast)>, "a fast path answers without throwing");
    Guard<F>::type = type, Guard<F>::member = member;
    void* address = reinterpret_cast<void*>(&FastEntry<Fast>::call);
    note_guarded(address);
    return GuardedEntry(address);
}
template <auto F, class... A>
__attribute__((noinline)) auto full_path(A... args) noexcept {
    return Guard<F>::call(args...);
}
// New Python str (as void*) from UTF-16 through the str builder; null when no builder is set. Text handed
// out is well-formed: a lone surrogate (a document's name or text can hold one) becomes U+FFFD, as the
// platform's UTF-16 decoder makes it, so reading such text never fails.
void* make_py_str(const char16_t* text, size_t length);
inline void* make_py_str(const std::u16string& text) { return make_py_str(text.data(), text.size()); }
// The same from UTF-8.
void* make_py_str(const std::string& utf8);
std::u16string to_u16(const std::string& utf8);
std::string to_utf8(const std::u16string& text);

// ---- journal and injection ----
// Records the call while the journal is on; answers true when the call is intercepted by an injected
// status or exception, in which case `status` holds what the member must return.
bool enter(const char* type, const char* member, const std::string& args, int& status);
// True while there is nothing to record or intercept: the journal is off (its default) and no injection
// is set, or a benchmark switched both off. Generated members then skip enter() and the text of their
// arguments, so a call allocates nothing for the test controls.
STANDIN_API bool standin_quiet;
inline bool quiet() { return standin_quiet; }
std::string describe_handle(void* handle);

}  // namespace standin

// ---- C entry points of the runtime (the wrap library and the test controls use them) ----
STANDIN_API int standin_runtime_initialize(const char* exe_path, const char* domain, int count, const char** keys,
                                           const char** values);
STANDIN_API int standin_runtime_create_delegate(const char* assembly, const char* type, const char* member,
                                                void** out);
STANDIN_API int standin_runtime_shutdown();
STANDIN_API int standin_runtime_is_initialized();

// ---- test controls (never used by the module) ----
namespace standin::control {

struct JournalEntry {
    std::string type, member, args;
};
struct BindRecord {
    std::string assembly, type, member;
    int rc;
};

// The journal is off unless a test turns it on, here or through the environment variable
// BRIMLE_STANDIN_JOURNAL=1 read at load. While on it keeps the latest kJournalLimit calls.
constexpr size_t kJournalLimit = 100000;
const std::deque<JournalEntry>& journal();
void clear_journal();
void set_journal(bool on);
bool journal_on();
const std::vector<BindRecord>& bindings();
// The members ("Type::Member") of every registered type whose entry point guarded() did not make, and in
// `checked` how many entry points (members and further overloads) were looked at.
std::vector<std::string> unguarded_members(size_t& checked);
// The methods every registered type still has on their default body (no behaviour, no shared hook), sorted
// by namespace, class and member: the managed wrapper type, the native member and the name its exception
// gives ("PsdImage.Crop").
struct DefaultMethod {
    std::string type, member, name;
};
std::vector<DefaultMethod> unimplemented_members();
// Properties the default domain was created with, in order.
const std::vector<std::pair<std::string, std::string>>& domain_properties();
const std::string& domain_exe_path();

// Hidden members fail create_delegate with `code`; also read at load from BRIMLE_STANDIN_HIDE
// ("Type::Member=code;...").
void hide(const std::string& type, const std::string& member, int code);
void inject_status(const std::string& type, const std::string& member, int status);
void inject_exception(const std::string& type, const std::string& member, const std::string& exception_type,
                      const std::string& message, int status);
void clear_injections();
void set_quiet(bool quiet);
Object* make_object(const std::string& type_name);  // null when the type is unknown
// How make_object builds objects (the interop assembly installs one that keeps properties); a factory
// set for one type name takes precedence (for example the managed collections).
void set_object_factory(Object* (*factory)(const Type* type));
void set_type_factory(const std::string& type_name, Object* (*factory)(const Type* type));

}  // namespace standin::control

// Releases a handle from outside the managed world (sibling objects that own one); 0 on success.
STANDIN_API int standin_free_handle(void* handle);
// The text (ToString) of the object behind a live handle as UTF-8, read from outside the managed world (the
// sibling objects that show the values converted into them); null for an unknown handle or an object with no
// text. Valid until the calling thread's next call.
STANDIN_API const char* standin_handle_text(void* handle);
