// Diagnostic lines of the runtime host, switched on by COREHOST_TRACE.
#include "trace.h"

#include <cstdarg>
#include <string>

#include "pal.h"

namespace trace {

bool g_enabled = false;

void enable() { g_enabled = true; }
void disable() { g_enabled = false; }
bool is_enabled() { return g_enabled; }

void initialize() {
    std::string value;
    if (g_enabled || !pal::getenv("COREHOST_TRACE", value)) return;
    g_enabled = pal::to_int(value) > 0;
    if (g_enabled) info("%s", "CLR host tracing enabled");
}

#define TRACE_FORWARD(SINK)      \
    va_list args;                \
    va_start(args, format);      \
    SINK(format, args);          \
    va_end(args)

void info(const char* format, ...) {
    if (!g_enabled) return;
    TRACE_FORWARD(pal::out_vprintf);
}

void warning(const char* format, ...) {
    if (!g_enabled) return;
    TRACE_FORWARD(pal::out_vprintf);
}

void verbose(const char* format, ...) {
    if (!g_enabled) return;
    TRACE_FORWARD(pal::out_vprintf);
}

void error(const char* format, ...) { TRACE_FORWARD(pal::err_vprintf); }

}  // namespace trace
