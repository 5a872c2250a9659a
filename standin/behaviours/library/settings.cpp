// What the stand-in's settings classes do beyond keeping their properties: the cache settings (with their
// defaults, restored by SetDefaults, and range checks on the limits and the cache type) and the build
// version fields.
#include <standin/generated.h>
#include <behaviour/root.h>

#include <string>

#include "interop.h"

using namespace standin;

namespace {

struct CacheSettings {
    bool exact_reallocate_only = false;
    bool has_folder = true;
    std::u16string folder = u"/tmp/brimle-cache";
    int32_t max_memory = 0;  // 0: no limit
    int32_t max_disk = 0;
    int32_t type = 0;  // CacheType.AUTO
};

CacheSettings& cache() {
    static CacheSettings settings;
    return settings;
}

void* str_of(const std::u16string& text) { return make_py_str(text); }

bool non_negative(int32_t value) {
    if (value >= 0) return true;
    raise("System.ArgumentOutOfRangeException", "Non-negative number required. (Parameter 'value')");
    return false;
}

}  // namespace

// ---- Cache -------------------------------------------------------------------------------------------------

void behaviour::Cache__SetDefaults() { cache() = CacheSettings(); }
uint8_t behaviour::Cache__getsa_ExactReallocateOnly() { return cache().exact_reallocate_only; }
void behaviour::Cache__setsa_ExactReallocateOnly(uint8_t value) { cache().exact_reallocate_only = value != 0; }
void* behaviour::Cache__getsa_CacheFolder() { return cache().has_folder ? str_of(cache().folder) : nullptr; }

void behaviour::Cache__setsa_CacheFolder(const PyStringArg* value) {
    cache().has_folder = value != nullptr && value->length >= 0;
    cache().folder = cache().has_folder ? py::text_of(*value) : std::u16string();
}

// Counts beyond 32 bits, as a library that has cached large images reports them.
int64_t behaviour::Cache__getsa_AllocatedMemoryBytesCount() { return 6442450944LL; }
int64_t behaviour::Cache__getsa_AllocatedDiskBytesCount() { return 5000000000LL; }
int32_t behaviour::Cache__getsa_MaxMemoryForCache() { return cache().max_memory; }

void behaviour::Cache__setsa_MaxMemoryForCache(int32_t value) {
    if (non_negative(value)) cache().max_memory = value;
}

int32_t behaviour::Cache__getsa_MaxDiskSpaceForCache() { return cache().max_disk; }

void behaviour::Cache__setsa_MaxDiskSpaceForCache(int32_t value) {
    if (non_negative(value)) cache().max_disk = value;
}

int32_t behaviour::Cache__getsa_CacheType() { return cache().type; }

void behaviour::Cache__setsa_CacheType(int32_t value) {
    if (value < 0 || value > 2) {
        raise("System.ArgumentOutOfRangeException", "The value is no cache type. (Parameter 'value')");
        return;
    }
    cache().type = value;
}

// ---- BuildVersionInfo -------------------------------------------------------------------------------------

void* behaviour::BuildVersionInfo__getsa_AssemblyVersion() { return make_py_str("25.10.0.0"); }
void* behaviour::BuildVersionInfo__getsa_FileVersion() { return make_py_str("25.10.0.0"); }
void* behaviour::BuildVersionInfo__getsa_Product() { return make_py_str("Brimle.PSD for Python via .NET"); }
int32_t behaviour::BuildVersionInfo__getsa_ProductMajor() { return 25; }
int32_t behaviour::BuildVersionInfo__getsa_ProductMinor() { return 10; }

// 2025-10-06 00:00:00 UTC: ticks with the UTC kind (1) in the top two bits; no offset.
void behaviour::BuildVersionInfo__getsa_ReleaseDate(int64_t* out) {
    out[0] = static_cast<int64_t>(638953056000000000ULL | (1ULL << 62));
    out[1] = 0;
}
