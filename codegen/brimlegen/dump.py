"""The binding table of every managed type the module binds, as JSON for the binding check: read from the
binding tables of the generated code itself and from the hand-written bindings' member tables. A described
type's entry also names its Python type, so that the tests find a wrapper by the name they use."""

from __future__ import annotations

import json
import re

# A generated binding singleton: its managed type, then its bind({...}) list of {"<member>", slot(<field>)}.
BINDING = re.compile(r'PyHostBinding\("([^"]+)"\) \{\n        bind\(\{\n((?:            \{"\w+", slot\(\w+\)\},\n)*)')
MEMBER = re.compile(r'\{"(\w+)", slot\(')


def binding_dump(texts, interop_types, described=()):
    """{managed type name: {"members": [names in binding order]}} of every binding in the generated texts
    and of the hand-written bindings; the entry of each of the `described` types also holds "python", its
    Python name ("brimle.psd.fileformats.psd.layers.Layer")."""
    dump = {}
    for text in texts:
        for m in BINDING.finditer(text):
            dump[m.group(1)] = {"members": MEMBER.findall(m.group(2))}
    for managed, _, members in interop_types:
        dump[managed] = {"members": [member for member, _ in members]}
    for t in described:
        if t.wrapper in dump:
            dump[t.wrapper]["python"] = t.py_full_name
    return json.dumps(dump, indent=1, sort_keys=True) + "\n"
