// What the stand-in does with AI images and their sections: nothing can be, since it reads and writes no AI
// files, so their operations refuse with the managed NotSupportedException saying why.
#include <standin/generated.h>
#include <behaviour/fileformats_ai.h>

using namespace standin;

namespace {

void unsupported(void* self) {
    if (object_of(self) == nullptr) return;
    raise("System.NotSupportedException", "AI images are not supported by this library: it reads and writes no AI files.");
}

}  // namespace

void behaviour::AiImage__Resize(void* self, int32_t, int32_t, int32_t) { unsupported(self); }
void behaviour::AiImage__Resize(void* self, int32_t, int32_t, void*) { unsupported(self); }
void behaviour::AiImage__CacheData(void* self) { unsupported(self); }
void behaviour::AiImage__RotateFlip(void* self, int32_t) { unsupported(self); }
void behaviour::AiImage__SetPalette(void* self, const VariantArg*, uint8_t) { unsupported(self); }
void behaviour::AiImage__AddLayer(void* self, void*) { unsupported(self); }
void* behaviour::AiSection__GetData(void* self) { return unsupported(self), nullptr; }
void* behaviour::AiDataSection__GetData(void* self) { return unsupported(self), nullptr; }
void behaviour::AiLayerSection__AddRasterImage(void* self, void*) { unsupported(self); }
