"""The command line: reads the descriptions and the instantiation table, writes what changed."""

from __future__ import annotations

import argparse
import os
import sys

from .generic import emit_generic, emit_generic_standin
from .instantiations import load_instantiations
from .interop_bindings import emit_interop_bindings_header, load_interop_bindings
from .behaviour_check import behaviour_refusals
from .dump import binding_dump
from .model import DescriptionError
from .modules import (declaration_header, emit_declarations, emit_empty_root, emit_first_level,
                      emit_generic_declarations, emit_module, emit_module_declarations, emit_module_initialiser,
                      emit_module_part, module_file, module_parts, part_name)
from .parser import namespace_of, parse_file
from .stubs import stub_outputs
from .standin import (behaviour_header, emit_behaviour_header, emit_runtime_names_header,
                      emit_standin, emit_standin_registry, standin_units)
from .validate import Model


def load(api_dir, package="brimle.psd", registry="register_generated_types", generic_rows=(), readback_order=()):
    """Every description below api_dir, checked, as one model."""
    found = []
    for root, dirs, files in os.walk(api_dir):
        dirs.sort()
        found += [os.path.join(root, name) for name in files if name.endswith(".api")]
    described = sorted((namespace_of(package, os.path.relpath(path, api_dir)), os.path.basename(path), path)
                       for path in found)
    modules = []
    for namespace, _, path in described:
        modules += parse_file(path, os.path.relpath(path, os.path.dirname(os.path.abspath(api_dir))), namespace)
    return Model(modules, package, registry, generic_rows, readback_order)


def outputs(model, out):
    files = {}
    children = {m.name: [c for c in model.modules if c.parent == m.name and c.name != model.package] for m in model.modules}
    for m in model.modules:
        # One unit per description file: a module described in several files has one unit per file and
        # one for its initialiser, so that a changed description rebuilds only the units of its file.
        unit = os.path.join(out, "api", module_file(model, m))
        parts = module_parts(m)
        if len(parts) <= 1:
            files[unit + ".cpp"] = lambda m=m: emit_module(model, m, children[m.name])
            continue
        files[unit + ".cpp"] = lambda m=m: emit_module_initialiser(model, m, children[m.name])
        for source, types in parts:
            files[f"{unit}.{part_name(m, source)}.cpp"] = (
                lambda m=m, source=source, types=types: emit_module_part(model, m, source, types))
    if model.root is None:
        files[os.path.join(out, "api", "root.cpp")] = lambda: emit_empty_root(model)
    for m in model.modules:
        files[os.path.join(out, *declaration_header(model, m).split("/"))] = (
            lambda m=m: emit_module_declarations(model, m))
    files[os.path.join(out, *declaration_header(model, None).split("/"))] = lambda: emit_generic_declarations(model)
    files[os.path.join(out, "api", "declarations.h")] = lambda: emit_declarations(model)
    files[os.path.join(out, "api", "modules.inc")] = lambda: emit_first_level(model)
    return files


def standin_outputs(model, out):
    files = {}
    for m in model.modules:
        for name, source, types in standin_units(model, m):
            files[os.path.join(out, "standin", name + ".cpp")] = (
                lambda m=m, source=source, types=types: emit_standin(model, m, source, types))
        files[os.path.join(out, "standin", *behaviour_header(model, m).split("/"))] = (
            lambda m=m: emit_behaviour_header(model, m))
    files[os.path.join(out, "standin", "registry.cpp")] = lambda: emit_standin_registry(model)
    return files


def build_order(files):
    """The files for the build system: the units longest first (by generated lines, then by path), then the
    rest by path. A build starts its units in the order it is given them, so the longest ones do not start
    last and hold up the end of a parallel build."""
    units = sorted((-files[p]().count("\n"), p) for p in files if p.endswith(".cpp"))
    return [p for _, p in units] + sorted(p for p in files if not p.endswith(".cpp"))


def write_if_changed(path, text):
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == text:
                return
    except OSError:
        pass
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def main(argv=None):
    ap = argparse.ArgumentParser(prog="brimlegen", description="Generates the wrappers of the interface descriptions.")
    ap.add_argument("--api", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--behaviours", help="the hand-written behaviours, checked against the hooks")
    ap.add_argument("--hooks", default="behaviour", help="the namespace of the behaviour hooks")
    ap.add_argument("--dump")
    ap.add_argument("--list", action="store_true")
    ap.add_argument("--generic", help="the generic instantiation table")
    ap.add_argument("--interop", help="the hand-written bindings' member tables")
    ap.add_argument("--stubs", help="the folder the package's type stubs (.pyi, py.typed) go below")
    ap.add_argument("--root", default="brimle.psd", help="the package the described modules belong to")
    ap.add_argument("--registry", default="register_generated_types",
                    help="the stand-in's registration function")
    args = ap.parse_args(argv)
    try:
        rows, readback = load_instantiations(args.generic) if args.generic else ([], [])
        interop = load_interop_bindings(args.interop) if args.interop else []
        model = load(args.api, args.root, args.registry, rows, readback)
        model.hook_namespace = args.hooks
        files = {**outputs(model, args.out), **standin_outputs(model, args.out)}
        if args.generic:
            files[os.path.join(args.out, "standin", "behaviour", "generic.h")] = (
                lambda: emit_runtime_names_header(model, rows))
            files[os.path.join(args.out, "api", "generic.cpp")] = lambda: emit_generic(model, rows)
            files[os.path.join(args.out, "standin", "generic.cpp")] = lambda: emit_generic_standin(model, rows)
        if args.stubs:
            files.update(stub_outputs(model, args.stubs))
        if args.interop:
            files[os.path.join(args.out, "runtime", "interop_bindings.h")] = lambda: emit_interop_bindings_header(interop)
        if args.list:
            print(";".join(build_order(files)))
            return 0
        behaviour_refusals(model, args.behaviours)
        texts = {path: make() for path, make in files.items()}
        for path, text in texts.items():
            write_if_changed(path, text)
        if args.dump:
            module_texts = [t for p, t in texts.items() if os.sep + "api" + os.sep in p]
            described = [t for m in model.modules for t in m.types]
            write_if_changed(args.dump, binding_dump(module_texts, interop, described))
    except DescriptionError as e:
        print(f"brimlegen: {e}", file=sys.stderr)
        return 1
    return 0

