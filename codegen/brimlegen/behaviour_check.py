"""The check of the hand-written behaviours against the hooks the generator declares: a behaviour source
that names no hook, defines one outside the hook namespace or defines one twice is refused, with file and
line."""

from __future__ import annotations

import os
import re

from .model import DescriptionError
from .standin import hook_plan


def behaviour_refusals(model, folder):
    """The generator refuses a behaviour source that names a hook no member has, defines one outside the
    hook namespace, or opens that namespace (where a drifted signature would be a new function)."""
    if not folder or not os.path.isdir(folder):
        return
    plan = hook_plan(model)
    ns = plan.namespace
    name_re = re.compile(r"(\b" + ns + r"::)?\b([A-Za-z0-9]+__\w+)\s*\(")
    defined = {}  # (hook, parameter types) -> where: a shared hook is weak, so the link would keep either
    for path in behaviour_sources(folder):
        with open(path, encoding="utf-8") as f:
            lines = f.readlines()
        rel = os.path.relpath(path)
        for number, line in enumerate(lines, 1):
            code = line.split("//", 1)[0]
            if re.search(r"\bnamespace\s+" + ns + r"\b", code):
                raise DescriptionError(f"{rel}:{number}", f"behaviours are defined qualified ({ns}::Type__member), "
                                                          f"not inside namespace {ns}")
            for q, name in name_re.findall(code):
                if name not in plan.names:
                    owner = name.split("__shape_", 1)[0] if "__shape_" in name else ""
                    if owner in model.types and not model.types[owner].shared:
                        raise DescriptionError(f"{rel}:{number}", f"behaviour {name}: {owner} shares no behaviours "
                                                                  f"(flag it 'shared' in its description)")
                    raise DescriptionError(f"{rel}:{number}", f"behaviour {name} names no member of a described type")
                if not q:
                    raise DescriptionError(f"{rel}:{number}", f"behaviour {name} is named without {ns}::")
            # A definition starts a line: its return type, the qualified hook and its parameters.
            head = re.match(r"[A-Za-z_][\w:<>\*& ]*?\b" + ns + r"::(\w+)\(", code)
            if head and not code.startswith("return"):
                signature = "".join(lines[number - 1:number + 4]).split("{", 1)[0]
                key = (head.group(1), parameter_types(signature[signature.index("(", head.start(1)) + 1:]))
                if key in defined:
                    raise DescriptionError(f"{rel}:{number}", f"behaviour {key[0]} is defined twice "
                                                              f"(also at {defined[key]})")
                defined[key] = f"{rel}:{number}"


def behaviour_sources(folder):
    """Every behaviour source and header under the folder, in its subfolders too, in a stable order."""
    found = []
    for root, dirs, files in os.walk(folder):
        dirs.sort()
        found.extend(os.path.join(root, f) for f in sorted(files) if f.endswith((".cpp", ".h")))
    return found


def parameter_types(text):
    """The parameter types of a signature's parameter list (up to its closing parenthesis), without names."""
    depth, parts, part = 0, [], ""
    for ch in text:
        if ch == "(" or ch == "<":
            depth += 1
        elif ch == ">" or (ch == ")" and depth > 0):
            depth -= 1
        elif ch == ")" or (ch == "," and depth == 0):
            parts.append(part)
            part = ""
            if ch == ")":
                break
            continue
        part += ch
    types = []
    for p in parts:
        p = " ".join(p.split("=", 1)[0].split())
        named = re.match(r"^(.*[\w\*&>])\s*\b[A-Za-z_]\w*$", p)
        types.append(named.group(1).replace(" *", "*") if named and named.group(1).strip() not in ("", "const") else p)
    return tuple(t for t in types if t)
