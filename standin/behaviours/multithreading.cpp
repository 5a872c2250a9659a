// What the stand-in's InterruptMonitor does beyond keeping its properties.
#include <standin/generated.h>

using namespace standin;

void InterruptMonitor__call_000_Interrupt(void* self) {
    if (py::Value* flag = gen::property(self, "IsInterrupted")) *flag = gen::of_int(1);
}
