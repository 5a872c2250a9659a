"""Shared C++ emission helpers: the writer, string literals, binding singleton structs, type references."""

from __future__ import annotations

from .model import INTEROP


def cxx_str(s):
    return '"' + s.replace("\\", "\\\\").replace('"', '\\"') + '"'


class Writer:
    def __init__(self):
        self.lines = []

    def __call__(self, text=""):
        self.lines.extend(text.split("\n") if text else [""])

    def text(self):
        return "\n".join(self.lines) + "\n"


# ---- module code ----------------------------------------------------------------------------------

def emit_binding_struct(w, host, wrapper, members):
    """The binding singleton: one function pointer per managed member, bound in order on first use."""
    w(f"struct {host} : PyHostBinding {{")
    w(f"    __attribute__((always_inline)) static {host}& get_instance() {{")
    w(f"        static {host} host;")
    w("        return host;")
    w("    }")
    for name, decl in members:
        w(f"    {decl.format(f=name)} = nullptr;")
    w()
    w(" private:")
    # Binding runs once: kept out of get_instance, which inlines into every call.
    w(f"    __attribute__((noinline, cold)) {host}() : PyHostBinding({cxx_str(wrapper)}) {{")
    w("        bind({")
    for name, _ in members:
        w(f"            {{{cxx_str(name)}, slot({name})}},")
    w("        });")
    w("    }")
    w("};")
    w()



def type_ref(model, name):
    """The address of the Python type of a described interface or of an interop interface."""
    return f"&{INTEROP[name][0]}" if name in INTEROP else f"&wrpPy_tyds_{model.types[name].full}"
