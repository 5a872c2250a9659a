"""Shared helpers: where the staged tree is, running Python snippets in a fresh interpreter, the journal
fixtures, the managed wrapper names (from the generator's binding table), the stand-in's image container and
the sibling capsules."""

import contextlib
import ctypes
import functools
import io
import json
import os
import re
import struct
import subprocess
import sys
import textwrap

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.environ.get("BRIMLE_BUILD", os.path.join(ROOT, "build"))
# The sanitizer build (./run-tests --sanitize): tests that hold the address space or exhaust memory skip there.
SANITIZED = "sanitize" in os.path.basename(os.path.normpath(BUILD))
STAGE = os.path.join(BUILD, "stage")
PROBE_DIR = os.path.join(BUILD, "tests")
RUNTIME_DIR = os.path.join(STAGE, "brimle", "runtime", "netcore8.0")
ASSEMBLY_DIR = os.path.join(STAGE, "brimle", "assemblies", "psd")
VARIANTS = os.path.join(BUILD, "standin-variants")
WRAP_NAME = "libbrimle.embed.coreclrwrap.so"
CORECLR_NAME = "libcoreclr.so"

sys.path[:0] = [STAGE, PROBE_DIR]

# The interpreter of an installed package (a venv's python, set by the wheel's CI stage): the packaging, hook
# and stub tests run against that package when it is given, against the staged tree otherwise.
INSTALLED_PYTHON = os.environ.get("BRIMLE_INSTALLED_PYTHON")


def package_run(args, cwd, path=(), env=None, timeout=120):
    """Runs the package's interpreter (installed, with no PYTHONPATH but `path`; or this one over the staged
    tree)."""
    child_env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH" and not k.startswith("BRIMLE_STANDIN")}
    child_env.update(env or {})
    path = [*map(str, path)] + ([] if INSTALLED_PYTHON else [STAGE])
    if path:
        child_env["PYTHONPATH"] = os.pathsep.join(path)
    return subprocess.run([INSTALLED_PYTHON or sys.executable, *args], cwd=cwd, env=child_env, capture_output=True,
                          text=True, timeout=timeout)


def readme_usage(tmp_path):
    """The README's "Using it from Python" code, its blocks one after the other as written, and a folder
    with the files it opens: the sample as poster.psd and a file that is no document."""
    import shutil
    readme = open(os.path.join(ROOT, "README.md"), encoding="utf-8").read()
    section = readme.split("## Using it from Python", 1)[1].split("\n## ", 1)[0]
    blocks = [b for b in section.split("\n\n") if b.startswith("    ")]
    shutil.copy(os.path.join(ROOT, "examples", "sample.psd"), tmp_path / "poster.psd")
    (tmp_path / "not-a-document.psd").write_bytes(b"not a document")
    return "\n\n".join("\n".join(line[4:] for line in b.splitlines()) for b in blocks)


# The document corpus lies beside the project (../shared/data), or where BRIMLE_PSD_CORPUS says; the tests
# that read it skip without it, and the end of the run says why.
CORPUS = os.environ.get("BRIMLE_PSD_CORPUS", os.path.normpath(os.path.join(ROOT, "..", "shared", "data", "psd-corpus")))
CORPUS_MISSING = "the document corpus is not on this machine"


def pytest_terminal_summary(terminalreporter):
    skipped = [r for r in terminalreporter.stats.get("skipped", [])
               if isinstance(r.longrepr, tuple) and CORPUS_MISSING in str(r.longrepr[2])]
    if skipped:
        terminalreporter.write_line(
            f"{len(skipped)} corpus tests skipped: {CORPUS_MISSING} (no {CORPUS}-reference.json; a clone without "
            f"../shared lacks it, BRIMLE_PSD_CORPUS names another folder)", yellow=True)

# The stand-in's call journal is off unless asked for: the suite observes calls through it, here and in
# the interpreters it starts (run_child passes it on unless the test unsets it).
JOURNAL_VARIABLE = "BRIMLE_STANDIN_JOURNAL"
os.environ[JOURNAL_VARIABLE] = "1"

# Runs in the child before the snippet: imports the package and reports the exception chain.
_PRELUDE = r'''
import json, sys
def _chain(e):
    out = []
    while e is not None:
        out.append([type(e).__name__, str(e)])
        e = e.__cause__
    return out
def try_import():
    try:
        import brimle.psd
        return None
    except BaseException as e:
        return _chain(e)
def emit(value):
    print("@@RESULT@@" + json.dumps(value), file=sys.stderr, flush=True)
def limit_address_space(extra):
    """Lowers the soft address-space limit to what the process maps now and `extra` bytes more (no higher
    than the hard limit, which is kept: a caller's `ulimit -v` stays in force); the soft limit it had."""
    import resource
    with open("/proc/self/statm") as f:
        mapped = int(f.read().split()[0]) * resource.getpagesize()
    soft, hard = resource.getrlimit(resource.RLIMIT_AS)
    want = mapped + extra if hard == resource.RLIM_INFINITY else min(mapped + extra, hard)
    resource.setrlimit(resource.RLIMIT_AS, (want, hard))
    return soft
def restore_address_space(soft):
    import resource
    resource.setrlimit(resource.RLIMIT_AS, (soft, resource.getrlimit(resource.RLIMIT_AS)[1]))
'''


class ChildResult:
    def __init__(self, proc):
        self.returncode = proc.returncode
        # Bytes decoded by hand: trace lines end in "\r\n", which text mode would fold.
        self.stdout = proc.stdout.decode("utf-8", "replace")
        self.stderr = proc.stderr.decode("utf-8", "replace")
        self.value = None
        # The result travels on stderr so that stdout carries only what the module printed.
        kept = []
        for line in self.stderr.splitlines(keepends=True):
            if line.startswith("@@RESULT@@"):
                self.value = json.loads(line[len("@@RESULT@@"):])
            else:
                kept.append(line)
        self.stderr = "".join(kept)


def run_child(code, env=None, unset=()):
    """Runs `code` in a new interpreter with the staged tree on the path; returns a ChildResult.
    The snippet may call try_import() and emit(value)."""
    child_env = {k: v for k, v in os.environ.items() if not k.startswith(("BRIMLE_STANDIN", "COREHOST_TRACE"))}
    child_env[JOURNAL_VARIABLE] = "1"
    child_env["PYTHONPATH"] = os.pathsep.join([STAGE, PROBE_DIR])
    for name in unset:
        child_env.pop(name, None)
    child_env.update(env or {})
    proc = subprocess.run([sys.executable, "-c", _PRELUDE + textwrap.dedent(code)], env=child_env,
                          capture_output=True, timeout=60)
    return ChildResult(proc)


# The stand-in runtime's code for a member it cannot find, and the binding text of a missing member.
MEMBER_NOT_FOUND = -2146233069


def missing_member(wrapper, member, code=MEMBER_NOT_FOUND):
    return (f"While initializing the host for the '{wrapper} (Assembly=WrpInterop.Brimle.PSD)' type, "
            f"an error occurred - Method '{member}' not found (error={code})")


def startup_error(code):
    return f"One or more errors occurred while loading the module 'brimle.psd' ({code})"


def make_runtime_folder(parent, name, wrap_source=os.path.join(RUNTIME_DIR, WRAP_NAME)):
    """A runtime folder `parent/name` whose files link to the built runtime and wrap library."""
    folder = os.path.join(parent, name)
    os.makedirs(folder, exist_ok=True)
    os.symlink(wrap_source, os.path.join(folder, WRAP_NAME))
    os.symlink(os.path.join(RUNTIME_DIR, CORECLR_NAME), os.path.join(folder, CORECLR_NAME))
    return folder


class EndlessStream(io.RawIOBase):
    """`data`, then zeros without end; counts what it hands out."""

    def __init__(self, data=b""):
        self.data, self.given = data, 0

    def readable(self):
        return True

    def readinto(self, buffer):
        n = len(buffer)
        head = self.data[self.given:self.given + n]
        buffer[:len(head)] = head
        buffer[len(head):n] = bytes(n - len(head))
        self.given += n
        return n


@pytest.fixture(scope="session")
def psd():
    import brimle.psd
    return brimle.psd


@pytest.fixture
def calls(probe):
    """calls() -> [(class name, member, args)] of the managed calls to described types so far, handles
    written as '#'."""
    probe.clear_journal()
    probe.clear_injections()

    def read():
        return [(python_name(t).rsplit(".", 1)[-1], m, re.sub(r"#\d+", "#", a)) for t, m, a in probe.journal()
                if python_name(t)]
    read.clear = probe.clear_journal
    yield read
    probe.clear_journal()


@pytest.fixture(scope="session")
def fmt(psd):
    """The PSD format package."""
    return psd.fileformats.psd


@pytest.fixture(scope="session")
def probe(psd):
    import brimle_standin_probe
    return brimle_standin_probe


@pytest.fixture(scope="session")
def generic(psd):
    return psd._kovrin._generic


@pytest.fixture
def managed_calls(probe):
    """managed_calls(*types) -> [(type, member, args)] of the managed calls made since the fixture was
    set up, of the given managed types (all when none are given); injections are cleared around it."""
    probe.clear_injections()
    probe.clear_journal()
    yield lambda *types: [(t, m, a) for (t, m, a) in probe.journal() if not types or t in types]
    probe.clear_injections()


@contextlib.contextmanager
def injected_status(probe, managed_type, member, status):
    """The stand-in member answers `status` (without doing anything) inside the block."""
    probe.inject_status(managed_type, member, status)
    try:
        yield
    finally:
        probe.clear_injections()


@pytest.fixture
def generic_array(probe, generic):
    """generic_array(values, tag) -> an _ArrayWrapper_<tag> over a new managed array of the values."""
    def make(values, tag="A4A29720"):
        handle = probe.marshal("GenericArray", values, tag)
        holder, err = probe.entry("olist.write_ilist", handle)
        assert err is None
        return getattr(generic, "_ArrayWrapper_" + tag)._cast_to(holder).value
    return make


def memory_growth(burst):
    """Bytes still allocated after a second run of `burst` (the first one warms caches up)."""
    import tracemalloc

    burst()
    tracemalloc.start()
    try:
        before = tracemalloc.get_traced_memory()[0]
        burst()
        return tracemalloc.get_traced_memory()[0] - before
    finally:
        tracemalloc.stop()


def handles_left(probe, burst, runs=3):
    """How many more managed handles are live after `runs` runs of `burst` than before them."""
    import gc

    gc.collect()
    base = probe.live_handles()
    for _ in range(runs):
        burst()
    gc.collect()
    return probe.live_handles() - base


def type_key(full_name):
    """The stand-in's runtime type key of a managed type: FNV-1a (64 bits) of its name, halved."""
    h = 1469598103934665603
    for c in full_name.encode():
        h = ((h ^ c) * 1099511628211) % 2 ** 64
    return h >> 1


def wrapped(probe, full_name):
    """A new wrapper, of the type registered for the runtime type, over a new stand-in object of it."""
    obj, err = probe.entry("tpo.write", probe.make_object(full_name), type_key(full_name))
    assert err is None
    return obj


def short_journal(probe, short):
    """Body of a journal fixture: yields read() -> [(short name, member, args)] of the managed calls of the
    types in `short` (managed type -> short name), handle numbers written as '#'; read.clear() empties the
    journal. The journal and the injections are cleared around the test."""
    probe.clear_journal()
    probe.clear_injections()

    def read():
        return [(short[t], m, re.sub(r"#\d+", "#", a)) for t, m, a in probe.journal() if t in short]
    read.clear = probe.clear_journal
    yield read
    probe.clear_injections()
    probe.clear_journal()


def refusals(fn, *args, **kwargs):
    """The list of parse errors of an overloaded call that no overload takes."""
    with pytest.raises(TypeError) as info:
        fn(*args, **kwargs)
    (reasons,) = info.value.args
    assert isinstance(reasons, list)
    return reasons


def raises(exc_type, message, fn, *args):
    """Calls fn(*args), expecting exc_type with exactly `message` (any text when None)."""
    with pytest.raises(exc_type) as info:
        fn(*args)
    if message is not None:
        assert str(info.value) == message
    return info.value


NOT_IMPLEMENTED = re.compile(r"Proxy error\(System\.NotImplementedException\): (\w+\.\w+) is not implemented by this "
                             r"library\.")


def not_implemented(name, fn, *args, **kwargs):
    """Calls fn, expecting the managed NotImplementedException of a method no behaviour implements, naming
    `name` ("PsdImage.Crop")."""
    with pytest.raises(RuntimeError) as info:
        fn(*args, **kwargs)
    found = NOT_IMPLEMENTED.fullmatch(str(info.value))
    assert found is not None and found.group(1) == name, str(info.value)


class Unimplemented(str):
    """The name a NotImplementedException gave ("PsdImage.Crop"), in place of a method's result."""


def result_or_refusal(fn, *args, **kwargs):
    """fn's result, or for a method no behaviour implements yet the Unimplemented name its
    NotImplementedException gives (any other error propagates). For tests of what reaches a member (its
    journal), whichever way the member ends."""
    try:
        return fn(*args, **kwargs)
    except RuntimeError as e:
        found = NOT_IMPLEMENTED.fullmatch(str(e))
        if found is None:
            raise
        return Unimplemented(found.group(1))


def member_name(short_class, native_member):
    """The name a method's NotImplementedException gives: "PsdImage.Crop" of ("PsdImage", "call_000_Crop")."""
    return f"{short_class}.{native_member.split('_', 2)[2]}"


# ---- Managed wrapper names ---------------------------------------------------------------------------
# The generated managed wrapper type names come from the generator's binding table in the build tree, found
# by the Python names of the described types; no test writes one out.

@functools.lru_cache(maxsize=None)
def _wrappers():
    """{Python name below brimle.psd: managed wrapper type} of every described type of the binding table."""
    with open(os.path.join(BUILD, "bindings.json"), encoding="utf-8") as f:
        table = json.load(f)
    return {entry["python"][len("brimle.psd."):]: name for name, entry in table.items() if "python" in entry}


def wrapper(name):
    """The managed wrapper type of the described type `name`, its Python name below brimle.psd ("Image",
    "fileformats.psd.layers.Layer")."""
    try:
        return _wrappers()[name]
    except KeyError:
        raise LookupError(f"brimle.psd.{name} is no described type of the binding table") from None


def python_name(managed):
    """The Python name below brimle.psd of the described type whose managed wrapper type is `managed`; None
    for a managed type no description makes."""
    return _python_names().get(managed)


@functools.lru_cache(maxsize=None)
def _python_names():
    return {managed: name for name, managed in _wrappers().items()}


def short_names(names, module=""):
    """{managed wrapper type: short name} of described types. `names` maps short names to Python names below
    `module` (itself below brimle.psd; "" for the package); a list of names gives each type its own name."""
    pairs = names.items() if isinstance(names, dict) else ((n, n) for n in names)
    prefix = module + "." if module else ""
    return {wrapper(prefix + name): short for short, name in pairs}


def journal_fixture(short):
    """A module's `journal` fixture: short_journal over its table `short` (managed wrapper type -> short name)."""
    @pytest.fixture
    def journal(probe):
        yield from short_journal(probe, short)
    return journal


# ---- Stand-in image files ----------------------------------------------------------------------------

def container(width, height, pixels):
    """The stand-in's image container: magic, size, then little-endian ARGB pixels row by row."""
    return b"BRSI" + struct.pack(f"<II{len(pixels)}I", width, height, *pixels)


# ---- Sibling capsules --------------------------------------------------------------------------------

_get_pointer = ctypes.pythonapi.PyCapsule_GetPointer
_get_pointer.restype = ctypes.c_void_p
_get_pointer.argtypes = [ctypes.py_object, ctypes.c_char_p]

TO_PY = ctypes.PYFUNCTYPE(ctypes.py_object, ctypes.c_void_p)


def slot(owner, full_name, index, prototype):
    """Entry `index` of the function table in the capsule `full_name` of the module `owner`, as `prototype`."""
    capsule = getattr(owner, full_name.rsplit(".", 1)[1])
    table = ctypes.cast(_get_pointer(capsule, full_name.encode()), ctypes.POINTER(ctypes.c_void_p))
    return prototype(table[index])


def sibling_to_object():
    """The trondelmique sibling's capsule function that makes a reflection Object over a raw handle (the
    Object takes the handle over)."""
    import brimle.trondelmique
    return slot(brimle.trondelmique, "brimle.trondelmique._C_APIT_Object", 1, TO_PY)


def sibling_object(probe, full_name):
    """A reflection Object of the trondelmique sibling over a new stand-in object of the runtime type
    `full_name` (the Object owns the handle)."""
    return sibling_to_object()(probe.handle_address(probe.make_object(full_name)))
