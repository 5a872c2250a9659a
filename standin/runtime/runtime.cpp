// The stand-in managed runtime: types, reference-counted objects, handles, managed exceptions,
// the call journal and the test controls.
#include <standin/runtime.h>
#include <standin/kept_handles.h>

#include "../imaging/thread_scratch.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

namespace standin {
namespace {

// Keeps the whole runtime in one State, built on the first state() call and shared by the types,
// handles, journal and test controls. A host calls standin_runtime_initialize first;
// standin_runtime_create_delegate then loads an assembly's library on demand, and its entry
// function registers the types and members that later bindings look up. Objects cross the boundary
// as handles: new_handle takes a reference, object_of turns a handle back into its object,
// free_handle drops the reference. Errors reach the caller through raise(), which calls the
// registered callback and returns, so code after it must still return a failure value.
struct Injection {
    bool has_exception = false;
    std::string exception_type, message;
    int status = 0;
};

// The address of this struct is the opaque handle given to callers. It owns one reference to obj
// and one to also when that is set; free_handle releases both.
struct Handle {
    Object* obj;
    uint64_t id;
    Object* also = nullptr;  // held besides obj while the handle lives (new_handle_holding)
};

struct State {
    std::map<std::string, Type*> types;
    std::unordered_map<int64_t, Type*> types_by_key;
    std::set<std::string> loaded_assemblies;
    std::vector<std::string> app_paths;
    std::vector<std::pair<std::string, std::string>> properties;
    std::string exe_path;
    bool initialized = false;
    // Keyed by the handle's own address, so an arbitrary pointer can be looked up without being
    // dereferenced.
    std::unordered_map<void*, Handle*> handles;
    std::unordered_map<uint64_t, Handle*> handles_by_id;
    // Starts at 1 and only grows: id 0 stays free to mean "not live" in handle_id, and an id isn't
    // given out twice.
    uint64_t next_handle_id = 1;
    // Read by standin_runtime_create_delegate before it loads the assembly; the code stored here
    // becomes the result of the binding.
    std::map<std::string, int> hidden;                 // "Type::Member" -> code
    std::map<std::string, Injection> injections;       // "Type::Member" -> injection
    std::deque<control::JournalEntry> journal;
    bool journal_on = false;
    bool forced_quiet = false;  // a benchmark's set_quiet(true)
    std::vector<control::BindRecord> bindings;
    std::unordered_set<void*> guarded;  // the entry points guarded() made
    // The methods on their default body: (namespace of the wrapper type, "Class.Member", member, wrapper type).
    std::set<std::tuple<std::string, std::string, std::string, std::string>> defaults;
    Callbacks callbacks;
    State();
};

std::string key_of(const std::string& type, const std::string& member) { return type + "::" + member; }

// Runs once, on the first state() call, so the two environment variables must be set before then.
// "A::B=0x10;C::D" hides A::B with code 16 and C::D with kErrMemberNotFound.
State::State() {
    const char* on = ::getenv("BRIMLE_STANDIN_JOURNAL");
    journal_on = on != nullptr && *on != '\0' && std::strcmp(on, "0") != 0;
    // BRIMLE_STANDIN_HIDE="Type::Member=code;Type::Member=code"
    if (const char* spec = ::getenv("BRIMLE_STANDIN_HIDE")) {
        std::string all(spec);
        size_t pos = 0;
        // The <= lets the last item through without a closing ';'. After a trailing ';' one more
        // round sees an empty item, which is skipped.
        while (pos <= all.size()) {
            size_t end = all.find(';', pos);
            if (end == std::string::npos) end = all.size();
            std::string item = all.substr(pos, end - pos);
            // The last '=' splits the item, so the part before it may contain '=' itself.
            size_t eq = item.rfind('=');
            if (!item.empty()) {
                int code = kErrMemberNotFound;
                if (eq != std::string::npos) {
                    // Base 0 takes decimal, 0x hexadecimal and 0 octal codes. The value is read as
                    // a long and then narrowed, which lets 0x80131022 become the negative int that
                    // callers compare with.
                    code = static_cast<int>(std::strtol(item.c_str() + eq + 1, nullptr, 0));
                    item.resize(eq);
                }
                hidden[item] = code;
            }
            pos = end + 1;
        }
    }
}

// A function-local static, so the state exists as soon as somebody asks for it, even from another
// static initializer such as that of standin_quiet.
State& state() {
    static State s;
    return s;
}

// Each byte is XORed in and the product wraps modulo 2^64. The loop reads unsigned char: a signed
// char of 0x80 or more would spread its sign over the upper bits and change the hash.
uint64_t fnv1a64(const std::string& text) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

// Tries the APP_PATHS folders in order; a file that is unreadable, doesn't load or lacks the entry
// function passes the turn to the next folder. A name loaded once returns true at once, so its
// entry isn't run again.
bool load_assembly(const std::string& name) {
    State& s = state();
    if (s.loaded_assemblies.count(name)) return true;
    for (const std::string& folder : s.app_paths) {
        std::string path = folder + "/" + name + ".so";
        if (::access(path.c_str(), R_OK) != 0) continue;
        // RTLD_NOW makes unresolved functions fail here, where the next folder can still be tried,
        // and not in the middle of a later call. RTLD_LOCAL keeps the library's symbols out of the
        // symbol search of others.
        void* lib = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr) continue;
        auto entry = reinterpret_cast<void (*)()>(::dlsym(lib, "standin_register_assembly"));
        if (entry == nullptr) continue;
        s.loaded_assemblies.insert(name);  // before registering: the entry may look itself up
        entry();
        return true;
    }
    return false;
}

}  // namespace

// Walks from this type up its bases and, at each level, recursively through the interfaces, so
// inherited interfaces and interfaces of interfaces count too. A type is assignable to itself; a
// null target gives false.
bool Type::is_assignable_to(const Type* other) const {
    if (other == nullptr) return false;
    for (const Type* t = this; t != nullptr; t = t->base) {
        if (t == other) return true;
        for (const Type* i : t->interfaces)
            if (i == other || i->is_assignable_to(other)) return true;
    }
    return false;
}

namespace {
// The objects a deletion on this thread let go, deleted once it ends. In the static thread-local block, made
// with the thread: reading them never allocates (a thread of any library may let an object go).
__attribute__((tls_model("initial-exec"))) thread_local Object* dead_objects = nullptr;
// True while the outermost destroy() on this thread is at work; nested calls see it and queue
// their object instead.
__attribute__((tls_model("initial-exec"))) thread_local bool deleting = false;
}  // namespace

// Turns nested deletion into a loop. If A holds B and B holds C, deleting A queues B, deleting B
// queues C, and each goes only after the previous destructor has returned, so a long chain doesn't
// deepen the stack.
void Object::destroy(Object* dead) {
    if (deleting) {  // inside another object's deletion: after it
        // The queue is linked through the dead objects themselves, which makes it last in, first
        // out and free of allocation.
        dead->next_dead_ = dead_objects;
        dead_objects = dead;
        return;
    }
    deleting = true;
    delete dead;
    // The head is read again each round because the delete below may queue more objects.
    while (Object* next = dead_objects) {
        // The link must be read before the delete, since it lives in the object.
        dead_objects = next->next_dead_;
        delete next;
    }
    deleting = false;
}

bool Object::to_string(std::u16string& out) const {
    out = to_u16(type_->full_name);
    return true;
}

// Identity hash: the upper half of a 64-bit address is folded into the lower, so both halves count
// after the cut to 32 bits.
int32_t Object::hash() const {
    uintptr_t p = reinterpret_cast<uintptr_t>(this);
    return static_cast<int32_t>(p ^ (p >> 32));
}

// The object's own type is System.RuntimeType, whatever type it names. find_type gives null until
// that type is registered, which standin_runtime_initialize does.
TypeObject::TypeObject(const Type* named) : Object(find_type("System.RuntimeType")), named_(named) {}

bool TypeObject::to_string(std::u16string& out) const {
    out = to_u16(named_->full_name);
    return true;
}

// Agrees with equals(): the same named type has the same key and thus the same hash.
int32_t TypeObject::hash() const { return static_cast<int32_t>(named_->key); }

// Two separate TypeObjects are equal when they name the same Type; comparing pointers is enough
// because register_type keeps one Type per full name. Null or another class fails the cast and
// gives false.
bool TypeObject::equals(const Object* other) const {
    auto* t = dynamic_cast<const TypeObject*>(other);
    return t != nullptr && t->named_ == named_;
}

// The first registration of a name wins: a later call returns the existing Type and ignores its
// assembly, kind and base. A base must be registered before the types derived from it, since it is
// looked up right here and an unknown one leaves the base null.
Type* register_type(const char* assembly, const char* full_name, Kind kind, const char* base) {
    State& s = state();
    auto [it, added] = s.types.try_emplace(full_name, nullptr);  // one look-up, the name made once
    if (!added) return it->second;
    Type* t = new Type();
    t->assembly = assembly;
    t->full_name = it->first;
    t->key = type_key_of(t->full_name);
    t->kind = kind;
    if (base != nullptr) t->base = find_type(base);
    it->second = t;
    s.types_by_key[t->key] = t;
    return t;
}

void add_member(Type* type, const char* member, GuardedEntry entry) {
    type->install();  // a member added to an installed type replaces the installer's
    // Adding the same name again replaces the earlier address.
    type->members_[member] = entry.address();
}
void add_overload(Type* type, const char* member, GuardedEntry entry) {
    type->install();
    // Appended, not replaced: the position decides which binding receives the overload in
    // standin_runtime_create_delegate.
    type->overloads_[member].push_back(entry.address());
}
// An installer still waiting from an earlier call runs first, so a second one adds to its members
// and doesn't discard them. Otherwise the new one is only stored, and the members are filled in
// when they are first needed.
void set_member_installer(Type* type, void (*installer)(Type*)) {
    type->install();
    // Members added before it keep their order with the installer's: it runs at once, as it would have run.
    if (!type->members_.empty() || !type->overloads_.empty()) return installer(type);
    type->installer = installer;
}
void Type::run_installer() const {
    auto* self = const_cast<Type*>(this);  // every Type is made by register_type, none is const
    void (*run)(Type*) = installer;
    // Cleared before the run: the installer adds members, and add_member asks for installation
    // again, which would start the same installer over.
    self->installer = nullptr;
    run(self);
}
void note_guarded(void* address) { state().guarded.insert(address); }
void note_default_method(const Type* type, const char* member, const char* name) {
    const std::string& type_name = type->full_name;
    // The namespace is the part before the last dot, "A.B" for "A.B.C"; a name without a dot is
    // taken whole. The set keeps one entry if the same method is noted twice.
    state().defaults.emplace(type_name.substr(0, type_name.rfind('.')), name, member, type_name);
}

// Both types must already be registered; if either name is unknown the call does nothing.
void add_interface(const char* type, const char* interface) {
    auto* t = const_cast<Type*>(find_type(type));
    const Type* i = find_type(interface);
    if (t != nullptr && i != nullptr) t->interfaces.push_back(i);
}

const Type* find_type(const std::string& full_name) {
    auto it = state().types.find(full_name);
    return it == state().types.end() ? nullptr : it->second;
}

const Type* find_type_by_key(int64_t key) {
    auto it = state().types_by_key.find(key);
    return it == state().types_by_key.end() ? nullptr : it->second;
}

// The shift drops the lowest bit of the hash and clears the top one, so a key is never negative: a
// hash of all ones gives 0x7FFFFFFFFFFFFFFF.
int64_t type_key_of(const std::string& full_name) { return static_cast<int64_t>(fnv1a64(full_name) >> 1); }

// Each call makes a separate handle with its own id and reference, even for an object that has
// handles already, so each must be freed by itself. The object must not be null.
void* new_handle(Object* obj) {
    State& s = state();
    obj->add_ref();
    Handle* h = new Handle{obj, s.next_handle_id++};
    s.handles[h] = h;
    s.handles_by_id[h->id] = h;
    return h;
}

// For an object that depends on another: also can't go away before this handle does. It may be
// null, and then this equals new_handle.
void* new_handle_holding(Object* obj, Object* also) {
    if (also != nullptr) also->add_ref();
    Handle* h = static_cast<Handle*>(new_handle(obj));
    h->also = also;
    return h;
}

// Only free_handle ends a handle's life, and it forgets the one found live last first.
LiveHandle standin_last_live = {nullptr, nullptr};
void*** standin_static_tables = nullptr;
void*** standin_generic_tables = nullptr;

// A hit is remembered in standin_last_live, so repeated use of one handle skips the table. The
// null test beside the comparison matters because the remembered handle is null at first and after
// a free. Raises nothing, unlike object_of.
bool is_live_handle(void* handle) {
    if (handle == standin_last_live.handle && handle != nullptr) return true;
    if (handle == nullptr || state().handles.count(handle) == 0) return false;
    // The cast is allowed only now that the table has shown the pointer to be one of our handles.
    standin_last_live = {handle, static_cast<Handle*>(handle)->obj};
    return true;
}

// The object is lent: no reference is added, so it is sure to live only as long as something else
// holds it. Null comes back after a managed exception was raised, and callers must stop on it.
Object* object_of(void* handle) {
    if (handle == standin_last_live.handle && handle != nullptr) return standin_last_live.obj;
    if (handle == nullptr) {
        raise("System.NullReferenceException", "Object reference not set to an instance of an object.");
        return nullptr;
    }
    if (!is_live_handle(handle)) {
        raise("System.InvalidOperationException", "Handle is not initialized.");
        return nullptr;
    }
    return static_cast<Handle*>(handle)->obj;
}

bool free_handle(void* handle) {
    if (!is_live_handle(handle)) {
        raise("System.InvalidOperationException", "Handle is not initialized.");
        return false;
    }
    State& s = state();
    Handle* h = static_cast<Handle*>(handle);
    // The allocator may reuse this address for the next handle, and a stale entry would then
    // answer with the old object.
    if (standin_last_live.handle == handle) standin_last_live = {nullptr, nullptr};
    // The handle leaves both tables before its references go, so whatever a release sets off can
    // no longer find it live.
    s.handles.erase(handle);
    s.handles_by_id.erase(h->id);
    h->obj->release();
    if (h->also != nullptr) h->also->release();
    delete h;
    return true;
}

uint64_t handle_id(void* handle) { return is_live_handle(handle) ? static_cast<Handle*>(handle)->id : 0; }

// The way back from handle_id; an id whose handle was freed gives null.
void* handle_by_id(uint64_t id) {
    auto it = state().handles_by_id.find(id);
    return it == state().handles_by_id.end() ? nullptr : it->second;
}

size_t live_handle_count() { return state().handles.size(); }

Callbacks& callbacks() { return state().callbacks; }

// Expects well-formed UTF-8. The first byte gives the sequence length and the top bits, each
// further byte adds six: E2 82 AC goes 0x2, 0x82, 0x20AC. If the text ends inside a sequence, the
// bits read so far are emitted.
std::u16string to_u16(const std::string& utf8) {
    std::u16string out;
    for (size_t i = 0; i < utf8.size();) {
        unsigned char c = utf8[i];
        uint32_t cp;
        int extra;
        if (c < 0x80) cp = c, extra = 0;
        else if ((c >> 5) == 6) cp = c & 0x1F, extra = 1;
        else if ((c >> 4) == 14) cp = c & 0x0F, extra = 2;
        else cp = c & 0x07, extra = 3;
        ++i;
        for (int k = 0; k < extra && i < utf8.size(); ++k, ++i) cp = (cp << 6) | (utf8[i] & 0x3F);
        if (cp >= 0x10000) {
            // Beyond 16 bits the code point becomes a surrogate pair: 0x1F600 leaves 0xF600, whose
            // upper ten bits give D83D and lower ten DE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

// A surrogate pair is joined into one code point and takes four bytes. A lone surrogate isn't
// replaced but written as three bytes, D800 as ED A0 80; make_py_str is where lone ones are
// replaced.
std::string to_utf8(const std::u16string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t cp = text[i];
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000)
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[++i] - 0xDC00);
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            // Two bytes hold up to 11 bits: 0xE9 becomes C3 A9.
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

// Returns null when no string builder is registered. Length counts UTF-16 units, not characters.
void* make_py_str(const char16_t* text, size_t length) {
    clr_str_builder build = callbacks().str_builder;
    if (build == nullptr) return nullptr;
    auto high = [](char16_t c) { return c >= 0xD800 && c <= 0xDBFF; };
    auto low = [](char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; };
    size_t k = 0;
    // Steps over whole pairs and stops with k on the first lone surrogate, if there is one.
    for (; k < length; ++k) {
        if (high(text[k]) && k + 1 < length && low(text[k + 1])) ++k;
        else if (high(text[k]) || low(text[k])) break;
    }
    // Well-formed text goes to the builder straight from the caller's buffer, without a copy.
    if (k == length) return build(text, static_cast<int32_t>(length));
    std::u16string fixed(text, length);
    // Goes on from the unit where the scan stopped, as everything before it is well formed. 'a',
    // D83D, 'b' stops at 1 and becomes 'a', FFFD, 'b', with the length unchanged.
    for (; k < length; ++k) {
        if (high(fixed[k]) && k + 1 < length && low(fixed[k + 1])) ++k;
        else if (high(fixed[k]) || low(fixed[k])) fixed[k] = u'\uFFFD';
    }
    return build(fixed.data(), static_cast<int32_t>(fixed.size()));
}

void* make_py_str(const std::string& utf8) { return make_py_str(to_u16(utf8)); }

void raise(const char* exception_type, const char* message) {
    clr_exception_callback cb = callbacks().on_exception;
    if (cb == nullptr) return;  // no module listening: nothing can be raised
    cb(make_py_str(exception_type), message != nullptr ? make_py_str(message) : nullptr);
}

// Turns the C++ exception now being handled into a managed one. Call it only from inside a catch
// block: the bare throw below ends the process when no exception is active.
void escaped(const char* type, const char* member) noexcept {
    // Building the texts or calling back may throw too, and an exception leaving a noexcept
    // function would end the process.
    try {
        try {
            throw;
        } catch (const std::bad_alloc&) {
            raise("System.OutOfMemoryException", "Insufficient memory to continue the execution of the program.");
        } catch (...) {
            std::string text = "An unexpected error occurred";
            // Throws the same exception once more, just to read its text; one not derived from
            // std::exception keeps the general wording.
            try {
                throw;
            } catch (const std::exception& e) {
                text = e.what();
            } catch (...) {
            }
            std::string name = member;
            size_t at = name.rfind('_');  // call_000_Save, ctor_000_PsdImage
            // "call_000_Flip" gives "Flip"; on type "A.B" with the text "x" the message ends up as
            // "x (A.B.Flip)". Constructors are recognised by the full name, because what is left
            // of theirs is only the class name.
            std::string managed = at != std::string::npos ? name.substr(at + 1) : name;
            if (managed.rfind("Save", 0) == 0)
                raise("Brimle.PSD.CoreExceptions.ImageSaveException", ("Image saving failed: " + text + ".").c_str());
            else if (managed.rfind("Load", 0) == 0 || managed.rfind("Open", 0) == 0 || name.rfind("ctor_", 0) == 0)
                raise("Brimle.PSD.CoreExceptions.ImageLoadException", ("Image loading failed: " + text + ".").c_str());
            else
                raise("System.InvalidOperationException", (text + " (" + type + "." + managed + ")").c_str());
        }
    } catch (...) {
        // Nothing more can be said: the member's failure stands without a managed exception of its own.
    }
}

// Returns true when an injection answers the call, with status set; on false, status is untouched.
// The journal entry comes first, so an injected call is recorded as well.
bool enter(const char* type, const char* member, const std::string& args, int& status) {
    State& s = state();
    if (s.journal_on) {
        // At the limit the oldest entry makes room, so the journal holds the latest calls.
        if (s.journal.size() >= control::kJournalLimit) s.journal.pop_front();
        s.journal.push_back(control::JournalEntry{type, member, args});
    }
    // Spares building the key string when nothing is injected.
    if (s.injections.empty()) return false;
    auto it = s.injections.find(key_of(type, member));
    if (it == s.injections.end()) return false;
    const Injection& inj = it->second;
    // An injection may carry both: the exception is raised and the status still goes back to the
    // caller. It isn't used up, but applies until clear_injections.
    if (inj.has_exception) raise(inj.exception_type.c_str(), inj.message.c_str());
    status = inj.status;
    return true;
}

// Quiet unless the journal is on or an injection waits (and never while a benchmark forces it).
void update_quiet() {
    const State& s = state();
    standin_quiet = s.forced_quiet || (!s.journal_on && s.injections.empty());
}

// Calling state() here reads the environment during static initialization. State's constructor
// adds no injections, so the journal flag alone decides.
bool standin_quiet = !state().journal_on;

// Uses the id, such as "#3", and not the address, so the text depends only on the order in which
// handles were made. A dead handle reads "invalid" and raises nothing.
std::string describe_handle(void* handle) {
    if (handle == nullptr) return "null";
    uint64_t id = handle_id(handle);
    return id != 0 ? "#" + std::to_string(id) : "invalid";
}

namespace control {

const std::deque<JournalEntry>& journal() { return state().journal; }
void set_quiet(bool quiet) {
    state().forced_quiet = quiet;
    update_quiet();
}
void clear_journal() { state().journal.clear(); }
// Switching off also discards what was recorded, so read the journal first.
void set_journal(bool on) {
    state().journal_on = on;
    if (!on) state().journal.clear();
    update_quiet();
}
bool journal_on() { return state().journal_on; }
const std::vector<BindRecord>& bindings() { return state().bindings; }

// Lists the entry points that note_guarded never saw, as "Type::Member". Overloads count one by
// one: a member with two of them adds three to checked, and its name may appear more than once.
std::vector<std::string> unguarded_members(size_t& checked) {
    State& s = state();
    std::vector<std::string> out;
    checked = 0;
    auto check = [&](const Type* t, const std::string& member, void* entry) {
        ++checked;
        if (s.guarded.count(entry) == 0) out.push_back(key_of(t->full_name, member));
    };
    for (const auto& [name, t] : s.types) {
        for (const auto& [member, entry] : t->members()) check(t, member, entry);
        for (const auto& [member, entries] : t->overloads())
            for (void* entry : entries) check(t, member, entry);
    }
    return out;
}
std::vector<control::DefaultMethod> unimplemented_members() {
    for (const auto& [name, t] : state().types) t->install();  // the installers note the default bodies
    std::vector<DefaultMethod> out;
    // The namespace serves only to sort the result, as it is the first field of the tuples in the
    // ordered set; it is left out of the record.
    for (const auto& [space, name, member, type] : state().defaults) out.push_back({type, member, name});
    return out;
}
const std::vector<std::pair<std::string, std::string>>& domain_properties() { return state().properties; }
const std::string& domain_exe_path() { return state().exe_path; }

// Works on bindings made from now on; a pointer already handed out stays usable.
void hide(const std::string& type, const std::string& member, int code) { state().hidden[key_of(type, member)] = code; }

// Replaces any earlier injection for the same member, one with an exception included.
void inject_status(const std::string& type, const std::string& member, int status) {
    Injection inj;
    inj.status = status;
    state().injections[key_of(type, member)] = inj;
    update_quiet();
}

void inject_exception(const std::string& type, const std::string& member, const std::string& exception_type,
                      const std::string& message, int status) {
    Injection inj;
    inj.has_exception = true;
    inj.exception_type = exception_type;
    inj.message = message;
    inj.status = status;
    state().injections[key_of(type, member)] = inj;
    update_quiet();
}

void clear_injections() {
    state().injections.clear();
    update_quiet();
}

namespace {
Object* (*g_object_factory)(const Type*) = nullptr;
}

std::map<std::string, Object* (*)(const Type*)>& type_factories() {
    static std::map<std::string, Object* (*)(const Type*)> factories;
    return factories;
}

void set_object_factory(Object* (*factory)(const Type* type)) { g_object_factory = factory; }

void set_type_factory(const std::string& type_name, Object* (*factory)(const Type* type)) {
    type_factories()[type_name] = factory;
}

// A factory set for exactly this name comes first, then the general one, then a plain Object. Base
// types' factories aren't consulted, and an unregistered name gives null.
Object* make_object(const std::string& type_name) {
    const Type* t = find_type(type_name);
    if (t == nullptr) return nullptr;
    auto it = type_factories().find(type_name);
    if (it != type_factories().end()) return it->second(t);
    return g_object_factory != nullptr ? g_object_factory(t) : new Object(t);
}

}  // namespace control
}  // namespace standin

using namespace standin;

STANDIN_API int standin_runtime_initialize(const char* exe_path, const char*, int count, const char** keys,
                                           const char** values) {
    State& s = state();
    if (s.initialized) return static_cast<int>(0x80131022u);  // a default domain exists already
    s.exe_path = exe_path != nullptr ? exe_path : "";
    // Needed for a second start after standin_runtime_shutdown, which leaves the old properties
    // and paths in place.
    s.properties.clear();
    s.app_paths.clear();
    for (int i = 0; i < count; ++i) {
        s.properties.emplace_back(keys[i], values[i]);
        if (std::strcmp(keys[i], "APP_PATHS") == 0) {
            std::string paths = values[i];
            size_t pos = 0;
            // Splits at ':' and skips empty pieces: "/a::/b" gives "/a" and "/b".
            while (pos <= paths.size()) {
                size_t end = paths.find(':', pos);
                if (end == std::string::npos) end = paths.size();
                if (end > pos) s.app_paths.push_back(paths.substr(pos, end - pos));
                pos = end + 1;
            }
        }
    }
    // Bases come before derived types because register_type resolves the base at once. After a
    // restart these calls just find the existing types.
    register_type("System.Private.CoreLib", "System.Object", Kind::Class);
    register_type("System.Private.CoreLib", "System.ValueType", Kind::Class, "System.Object");
    register_type("System.Private.CoreLib", "System.Type", Kind::Class, "System.Object");
    register_type("System.Private.CoreLib", "System.RuntimeType", Kind::Class, "System.Type");
    s.initialized = true;
    return 0;
}

STANDIN_API int standin_runtime_create_delegate(const char* assembly, const char* type, const char* member,
                                                void** out) {
    State& s = state();
    // Every outcome passes through here, failures included, so bindings() shows each attempt with
    // its code.
    auto record = [&](int rc) {
        s.bindings.push_back(control::BindRecord{assembly, type, member, rc});
        return rc;
    };
    *out = nullptr;
    if (!s.initialized) return record(kErrRuntimeNotReady);
    auto hidden = s.hidden.find(key_of(type, member));
    // Checked before loading, so a hidden member fails with its own code even if its assembly
    // doesn't exist.
    if (hidden != s.hidden.end()) return record(hidden->second);
    if (!load_assembly(assembly)) return record(kErrAssemblyNotFound);
    const Type* t = find_type(type);
    // A type that exists but was registered by another assembly counts as not found.
    if (t == nullptr || t->assembly != assembly) return record(kErrTypeNotFound);
    auto m = t->members().find(member);
    if (m == t->members().end()) return record(kErrMemberNotFound);
    *out = m->second;
    auto more = t->overloads().find(member);
    if (more != t->overloads().end()) {
        // The k-th binding of the member takes its k-th overload, in turn.
        size_t bound = 0;
        // Only successful bindings count, so a failed attempt doesn't use up an overload. The
        // present one is recorded after this loop and isn't in the sum.
        for (const control::BindRecord& b : s.bindings)
            bound += b.rc == 0 && b.type == type && b.member == member && b.assembly == assembly;
        // The main entry takes part as number 0. With two overloads the bindings get main, first,
        // second, and then main again.
        size_t k = bound % (more->second.size() + 1);
        if (k > 0) *out = more->second[k - 1];
    }
    return record(0);
}

// Only marks the runtime as stopped: types, loaded assemblies, handles and recorded bindings stay
// for a later start.
STANDIN_API int standin_runtime_shutdown() {
    State& s = state();
    if (!s.initialized) return -1;
    s.initialized = false;
    return 0;
}

STANDIN_API int standin_runtime_is_initialized() { return state().initialized ? 1 : 0; }

STANDIN_API int standin_free_handle(void* handle) { return standin::free_handle(handle) ? 0 : -1; }

// The text belongs to the runtime and must not be freed by the caller. A dead handle gives null
// without a managed exception, since it is tested before object_of would raise.
STANDIN_API const char* standin_handle_text(void* handle) {
    // One text per thread, kept until that thread's next call (under a key: see thread_scratch.h).
    static imaging::ThreadScratch<std::string> texts;
    if (!standin::is_live_handle(handle)) return nullptr;
    std::u16string own;
    if (!standin::object_of(handle)->to_string(own)) return nullptr;
    try {
        std::string& text = texts.get();
        text = standin::to_utf8(own);
        return text.c_str();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
