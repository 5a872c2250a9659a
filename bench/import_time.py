"""`import brimle.psd` in fresh interpreters against the floor of building the same enumerations with the
functional IntEnum API from the same member tables, both less a bare interpreter (`python3 -c pass`);
with --profile, the same ratio in instructions (callgrind; steadier than wall time on a loaded machine) and
where the import's own instructions go (inclusive counts), with the interpreter's exit beside them.

    PYTHONPATH=build/stage python3 bench/import_time.py [--runs N] [--profile]
"""

import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "codegen"))
from brimlegen.driver import load  # noqa: E402
from brimlegen.instantiations import load_instantiations  # noqa: E402


def floor_script(model):
    """A program that builds every described enumeration as the package does, with nothing else."""
    lines = ["import enum"]
    for t in model.types.values():
        if t.kind == "enum":
            lines.append(f"enum.IntEnum({t.name!r}, {[(n, v) for n, v in t.members]!r})")
    return "\n".join(lines) + "\n"


def run_once(argv, env):
    start = time.perf_counter()
    subprocess.run(argv, env=env, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def medians(commands, runs, env):
    """Median wall time of each command, the commands interleaved run by run."""
    times = {name: [] for name in commands}
    for _ in range(runs):
        for name, argv in commands.items():
            times[name].append(run_once(argv, env))
    return {name: statistics.median(v) for name, v in times.items()}


# Where the import's instructions go: (label, functions whose inclusive counts make it up). Names are
# matched at the start of the function's name (C++ names carry their arguments after it).
PROFILE_PARTS = [
    ("runtime start-up (host, app domain, hosts, callback tables)", [r"initialize_clr_host"]),
    ("  of which the stand-in's assembly registering its types", [r"standin_register_assembly"]),
    ("sibling imports", [r"wrpPyl_ciap_AFE8B5DB_psd", r"PyShImport_ImportCastSibling"]),
    ("package tree (module initialisers, all below)", [r"wrpPy_mlit_AFE8B5DB_psd\b"]),
    ("  enumeration builders", [r"fn_build_enum"]),
    ("    of which importing enum", [r"PyShImport_ImportType"]),
    ("    of which making the classes and their members", [r"fn_make_enum_class"]),
    ("  static type readying", [r"fn_init_ready_type", r"fn_init_wrapper_type"]),
    ("  registration, marks and attaching (classes)", [r"fn_init_add_class"]),
    ("  module objects, package attributes, attaching submodules",
     [r"PyShModule_Create", r"PyShModule_AddChild", r"fn_init_set_package"]),
    ("common interop wrappers", [r"wrpPye_mlit_FFFFFFFF_common_wrappers"]),
]


def callgrind(argv, env):
    """(program total, {function: inclusive count}) of one run under callgrind."""
    out = tempfile.mktemp(prefix="import-", suffix=".callgrind")
    subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}", *argv], env=env, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    text = subprocess.run(["callgrind_annotate", "--inclusive=yes", "--threshold=100", out], capture_output=True,
                          text=True, check=True).stdout
    os.unlink(out)
    counts = {}
    total = None
    for line in text.splitlines():
        m = re.match(r"\s*([\d,]+) \(\s*[\d.]+%\)\s+(.*)", line)
        if m:
            n, where = int(m.group(1).replace(",", "")), m.group(2)
            name = where.split(":", 1)[-1].split(" [", 1)[0]
            counts.setdefault(name, n)
        m = re.match(r"\s*([\d,]+) \(100\.0%\)\s+PROGRAM TOTALS", line)
        if m:
            total = int(m.group(1).replace(",", ""))
    return total, counts


def part(counts, patterns):
    return sum(max((c for name, c in counts.items() if re.match(p, name)), default=0) for p in patterns)


def profile(commands, env):
    runs = {name: callgrind(argv, env) for name, argv in commands.items()}
    (bare, bare_counts), (imp, counts), (floor, _) = runs["bare"], runs["import"], runs["floor"]
    init = next((n for name, n in counts.items() if name.startswith("PyInit_psd")), None)
    print(f"\nimport brimle.psd, instructions (callgrind): program {imp:,}; bare {bare:,}; floor {floor:,}; "
          f"import less bare / floor less bare {(imp - bare) / (floor - bare):.2f}")
    print(f"PyInit_psd {init:,}")
    for label, patterns in PROFILE_PARTS:
        n = part(counts, patterns)
        print(f"  {label:<62} {n:>14,} {100.0 * n / init:6.1f}% of PyInit_psd")
    # Outside PyInit_psd: the interpreter's exit walks and releases what the import keeps.
    for label, patterns in [("interpreter finalisation", [r"Py_FinalizeEx"]),
                            ("cyclic collections (start-up, import, exit)", [r"gc_collect_main"])]:
        print(f"  {label:<62} {part(counts, patterns):>14,} (bare interpreter {part(bare_counts, patterns):,})")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=15)
    ap.add_argument("--profile", action="store_true")
    args = ap.parse_args()
    env = dict(os.environ)
    rows, readback = load_instantiations(os.path.join(ROOT, "generic", "instantiations.txt"))
    model = load(os.path.join(ROOT, "api"), generic_rows=rows, readback_order=readback)
    enums = sum(t.kind == "enum" for t in model.types.values())
    with tempfile.NamedTemporaryFile("w", suffix=".py", delete=False) as f:
        f.write(floor_script(model))
    commands = {"bare": [sys.executable, "-c", "pass"], "import": [sys.executable, "-c", "import brimle.psd"],
                "floor": [sys.executable, f.name]}
    try:
        load_before = os.getloadavg()[0]
        m = medians(commands, args.runs, env)
        print(f"median of {args.runs} runs each, wall time; load average {load_before:.1f} before, "
              f"{os.getloadavg()[0]:.1f} after, {os.cpu_count()} cores")
        imp, floor = m["import"] - m["bare"], m["floor"] - m["bare"]
        print(f"{'case':<44} {'import ms':>10} {'floor ms':>9} {'ratio':>6}")
        print(f"{f'import less bare vs {enums} IntEnum builds':<44} {imp * 1e3:>10.1f} {floor * 1e3:>9.1f} "
              f"{imp / floor:>6.2f}")
        if args.profile:
            profile(commands, env)
    finally:
        os.unlink(f.name)
    return 0


if __name__ == "__main__":
    sys.exit(main())
