"""The binding table of every managed type the module binds, as JSON for the binding check: read from the
binding tables of the generated code itself and from the hand-written bindings' member tables. A generated
binding's entry also holds the native signature of each member as the generated code declares it, and a
described type's entry names its Python type, so that the tests find a wrapper by the name they use."""

from __future__ import annotations

import json
import re

from .standin import runtime_name

# A generated binding singleton: its function pointers "    <result> (*<member>)(<parameters>) = nullptr;",
# its managed type, then its bind({...}) list of {"<member>", slot(<member>)}.
BINDING = re.compile(r'^struct \w+ : PyHostBinding \{\n(.*?)^ private:\n.*?PyHostBinding\("([^"]+)"\) \{\n'
                     r'        bind\(\{\n((?:            \{"\w+", slot\(\w+\)\},\n)*)', re.M | re.S)
MEMBER = re.compile(r'\{"(\w+)", slot\(')
POINTER = re.compile(r'^    (.+?) \(\*(\w+)\)\((.*)\) = nullptr;$', re.M)


def binding_dump(texts, interop_types, described=()):
    """{managed type name: {"members": [names in binding order]}} of every binding in the generated texts
    and of the hand-written bindings. A generated binding's entry also holds "signatures", {member: its
    native signature, "void (void*, int32_t, int32_t*)"}; that of each of the `described` types "python",
    its Python name ("brimle.psd.fileformats.psd.layers.Layer"), "runtime", the runtime type of its objects, "ref", the name
    descriptions use for it where that is not its Python name, and
    "methods", {native method: {"python": its Python name, "static": bool, "params": [[name, described type]]}}."""
    dump = {}
    for text in texts:
        for m in BINDING.finditer(text):
            members = MEMBER.findall(m.group(3))
            signatures = {name: f"{result} ({params})" for result, name, params in POINTER.findall(m.group(1))}
            dump[m.group(2)] = {"members": members, "signatures": {n: signatures[n] for n in members}}
    for managed, _, members in interop_types:
        dump[managed] = {"members": [member for member, _ in members]}
    for t in described:
        if t.wrapper in dump:
            dump[t.wrapper]["python"] = t.py_full_name
            dump[t.wrapper]["runtime"] = runtime_name(t)
            if t.ref:
                dump[t.wrapper]["ref"] = t.ref
            if t.kind != "enum" and t.methods:
                dump[t.wrapper]["methods"] = {
                    f"call_{o.num}_{o.managed}": {"python": m.py_name, "static": o.static,
                                                  "params": [[p.name, p.type] for p in o.params]}
                    for m in t.methods for o in m.overloads}
    return json.dumps(dump, indent=1, sort_keys=True) + "\n"
