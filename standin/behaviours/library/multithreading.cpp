// What the stand-in's InterruptMonitor does beyond keeping its properties.
#include <standin/generated.h>
#include <behaviour/multithreading.h>

using namespace standin;

void behaviour::InterruptMonitor__Interrupt(void* self) {
    if (py::Value* flag = gen::property(self, "IsInterrupted")) *flag = gen::of_int(1);
}
