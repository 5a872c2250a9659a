"""Saves and loads under faults. A process killed at any moment of a save leaves the old file or the new
one and nothing else; a save over a hard-linked file replaces it under that name only, the other names
keeping the old file whole, and where the disk has no room for the new one keeps the old one under every
name; a path holding U+0000 is refused before anything is opened; an
address-space limit near a save's need ends the save in a managed exception, never an abort; a system
library that cannot be loaded fails the call that needs it, naming the library and its package."""

import io
import json
import os
import random
import re
import shutil
import signal
import struct
import subprocess
import sys
import time
import zlib

import pytest

from conftest import PROBE_DIR, SANITIZED, STAGE, run_child
from psd_writer import Layer, document, merged_raw


def child_env(**extra):
    env = {k: v for k, v in os.environ.items() if not k.startswith(("BRIMLE_STANDIN", "COREHOST_TRACE"))}
    env["PYTHONPATH"] = os.pathsep.join([STAGE, PROBE_DIR])
    env.update(extra)
    return env


def noise_document(path, width, height):
    """A flat RGB document of noise, its merged image stored raw: its saved forms are as large as it is."""
    header = b"8BPS" + struct.pack(">H6xHIIHH", 1, 3, height, width, 8, 3)
    empty = struct.pack(">I", 0)
    path.write_bytes(header + empty * 3 + struct.pack(">H", 0) + os.urandom(width * height * 3))
    return str(path)


# ---- a save killed at any moment -----------------------------------------------------------------------

# Saves the document over `target` again and again once it has saved it once elsewhere (the bytes every
# later save writes) and said how long that took.
SAVER = r'''
import sys, time
import brimle.psd as psd
source, target, reference, kind = sys.argv[1:5]
doc = psd.fileformats.psd.PsdImage(source)
if kind == "document":
    save = lambda path: doc.save(path)
elif kind == "PNG export":
    save = lambda path: doc.save(path, psd.imageoptions.PngOptions())
else:
    data = open(source, "rb").read()
    save = lambda path: psd.StreamContainer(__import__("io").BytesIO(data)).save(path)
start = time.monotonic()
save(reference)
print(time.monotonic() - start, flush=True)
while True:
    save(target)
'''


@pytest.mark.parametrize("kind", ["document", "PNG export", "stream container"])
def test_a_save_killed_at_any_moment_leaves_the_old_file_or_the_new_one_and_nothing_else(tmp_path, kind):
    source = noise_document(tmp_path / "noise.psd", 1024, 1024)
    reference = tmp_path / "reference"
    old = b"the old file " * 1000
    seed = random.randrange(1 << 30)
    rng = random.Random(seed)
    for round_ in range(8):
        directory = tmp_path / f"round{round_}"
        directory.mkdir()
        target = directory / "target"
        target.write_bytes(old)
        # Every other round the target has a second name, which must keep the old file whole.
        linked = round_ % 2 == 1
        if linked:
            os.link(target, directory / "other")
        names = ["other", "target"] if linked else ["target"]
        proc = subprocess.Popen([sys.executable, "-c", SAVER, source, str(target), str(reference), kind],
                                env=child_env(), stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        line = proc.stdout.readline()
        if not line:
            proc.wait()
            pytest.fail(proc.stderr.read().decode()[-2000:])
        # Anywhere in the next few saves: in the writing, the flush, the naming or between two saves.
        time.sleep(rng.uniform(0, 3 * float(line)))
        proc.send_signal(signal.SIGKILL)
        proc.wait()
        proc.stdout.close(), proc.stderr.close()
        assert proc.returncode == -signal.SIGKILL
        # A name given just before the kill is renamed over the target by the process that gave it (which
        # the kill does not reach): a moment for it to finish.
        for _ in range(100):
            if sorted(os.listdir(directory)) == names:
                break
            time.sleep(0.02)
        assert sorted(os.listdir(directory)) == names, (seed, round_)
        assert target.read_bytes() in (old, reference.read_bytes()), (seed, round_)
        if linked:
            assert (directory / "other").read_bytes() == old, (seed, round_)


# ---- saves from several processes over one hard-linked target -----------------------------------------

RACER = r'''
import sys
import brimle.psd as psd
source, target, reference = sys.argv[1:4]
doc = psd.fileformats.psd.PsdImage(source)
doc.save(reference)
print(flush=True)
sys.stdin.readline()
for _ in range(4):
    doc.save(target)
'''


def test_saves_racing_over_a_hard_linked_target_leave_one_whole_document_and_the_old_file(tmp_path):
    target, other = tmp_path / "target", tmp_path / "other"
    old = b"the old file " * 1000
    target.write_bytes(old)
    os.link(target, other)
    sources = [noise_document(tmp_path / f"source{k}.psd", 256 + 16 * k, 256) for k in range(4)]
    procs = [subprocess.Popen([sys.executable, "-c", RACER, source, str(target), f"{source}.saved"],
                              env=child_env(), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE) for source in sources]
    for proc in procs:  # all ready, then all at once
        assert proc.stdout.readline(), proc.stderr.read().decode()[-2000:]
    for proc in procs:
        proc.stdin.write(b"go\n"), proc.stdin.flush()
    for proc in procs:
        _, err = proc.communicate(timeout=60)
        assert proc.returncode == 0, err.decode()[-2000:]
    assert sorted(os.listdir(tmp_path)) == sorted(["target", "other"] + [os.path.basename(s) for s in sources] +
                                                  [os.path.basename(s) + ".saved" for s in sources])
    assert target.read_bytes() in [open(f"{s}.saved", "rb").read() for s in sources]
    assert other.read_bytes() == old and not os.path.samefile(target, other)


# ---- a save over a hard-linked file on a full disk -----------------------------------------------------

HARD_LINKED = r'''
import os, sys
import brimle.psd as psd
source, small, large = sys.argv[1:4]
doc = psd.fileformats.psd.PsdImage(source)
saves = {
    "document": lambda path: doc.save(path),
    "PNG export": lambda path: doc.save(path, psd.imageoptions.PngOptions()),
}
old = bytes(range(256)) * 4096  # 1 MiB
out = {}
for name, save in saves.items():
    for disk in (small, large):
        for entry in os.listdir(disk):
            os.unlink(os.path.join(disk, entry))
        target, other = os.path.join(disk, "target"), os.path.join(disk, "other")
        with open(target, "wb") as f:
            f.write(old)
        os.link(target, other)
        try:
            save(target)
            result = "saved"
        except RuntimeError as e:
            result = str(e)
        names = {n: open(os.path.join(disk, n), "rb").read() for n in sorted(os.listdir(disk))}
        out[name + " " + ("small" if disk == small else "large")] = {
            "result": result, "listing": sorted(names), "links": os.stat(target).st_nlink,
            "same": os.path.samefile(target, other),
            "contents": ["old" if v == old else v[:8].hex() + ":" + str(len(v)) for v in names.values()],
            "size": len(names["target"])}
print(__import__("json").dumps(out))
'''


def test_a_save_over_a_hard_linked_file_replaces_that_name_only_and_without_room_keeps_it_all(tmp_path):
    if shutil.which("unshare") is None:
        pytest.skip("no unshare to mount a tmpfs")
    small, large = tmp_path / "small", tmp_path / "large"
    small.mkdir(), large.mkdir()
    probe = subprocess.run(["unshare", "-rm", "mount", "-t", "tmpfs", "-o", "size=64k", "none", str(small)],
                           capture_output=True)
    if probe.returncode != 0:
        pytest.skip("this process may not mount a tmpfs: " + probe.stderr.decode()[-200:])
    # 3 MiB saved over a 1 MiB file on a 3 MiB disk: there is no room for the new file beside the old one.
    # On a 16 MiB disk there is.
    source = noise_document(tmp_path / "noise.psd", 1024, 1024)
    proc = subprocess.run(["unshare", "-rm", "sh", "-c",
                           'mount -t tmpfs -o size=3m none "$1" && mount -t tmpfs -o size=16m none "$2" && '
                           'exec "$3" -c "$4" "$5" "$1" "$2"', "sh",
                           str(small), str(large), sys.executable, HARD_LINKED, source],
                          env=child_env(), capture_output=True, timeout=120)
    assert proc.returncode == 0, proc.stderr.decode()[-2000:]
    got = json.loads(proc.stdout.decode().splitlines()[-1])
    for name in ("document", "PNG export"):
        full = got[name + " small"]
        expected = f"Proxy error(System.IO.IOException): Could not write file '{small}/target': No space left on device"
        assert full["result"] == expected, name
        assert (full["listing"], full["contents"], full["links"], full["same"]) == (
            ["other", "target"], ["old", "old"], 2, True), (name, full)
        roomy = got[name + " large"]
        assert roomy["result"] == "saved" and roomy["listing"] == ["other", "target"], (name, roomy)
        # The path names the new document; the other name keeps the old one, whole.
        assert not roomy["same"] and roomy["links"] == 1, roomy
        assert roomy["contents"][0] == "old" and roomy["contents"][1] != "old", roomy
        assert roomy["size"] > 3 << 20, roomy


# ---- paths holding U+0000 ------------------------------------------------------------------------------

def nul_calls(psd, doc):
    fileformats = psd.fileformats.psd
    return {
        "PsdImage": lambda path: fileformats.PsdImage(path),
        "Image.load": lambda path: psd.Image.load(path),
        "Image.can_load": lambda path: psd.Image.can_load(path),
        "Image.get_file_format": lambda path: psd.Image.get_file_format(path),
        "FileStreamContainer.open_file_stream": lambda path: psd.FileStreamContainer.open_file_stream(path),
        "document save": lambda path: doc.save(path),
        "PNG export": lambda path: doc.save(path, psd.imageoptions.PngOptions()),
        "StreamContainer.save": lambda path: psd.StreamContainer(io.BytesIO(b"bytes")).save(path),
        "FileStreamContainer.create_file_stream": lambda path: psd.FileStreamContainer.create_file_stream(path, False),
    }


@pytest.mark.parametrize("tail", ["\0.png", "\0", "\0\0.txt"])
def test_a_path_holding_nul_is_refused_whole_before_anything_is_opened(psd, tmp_path, tail):
    source = tmp_path / "a.psd"
    noise_document(source, 8, 8)
    before = source.read_bytes()
    doc = psd.fileformats.psd.PsdImage(str(source))
    for name, call in nul_calls(psd, doc).items():
        for path in (str(source) + tail, str(tmp_path / "new.psd") + tail, tail + str(source)):
            with pytest.raises(RuntimeError) as caught:
                call(path)
            shown = path.replace("\0", "\\0")
            assert str(caught.value) == f"Proxy error(System.ArgumentException): Illegal characters in path '{shown}'.", name
            # The prefix was neither read nor written: no new file, the document as it was.
            assert sorted(os.listdir(tmp_path)) == ["a.psd"] and source.read_bytes() == before, name


# ---- an address-space limit near a save's need ---------------------------------------------------------

# Saves under a limit set before the first save (so that the helper threads, the libraries loaded at first
# use and the thread-local data of each are all made under it).
LIMITED = r'''
import os
import brimle.psd as psd
doc = psd.fileformats.psd.PsdImage(SOURCE)
directory = DIR
target = os.path.join(directory, "target")
with open(target, "wb") as f:
    f.write(b"old")
limit_address_space(EXTRA)
out = []
for options in (None, psd.imageoptions.PngOptions(), psd.imageoptions.JpegOptions(), psd.imageoptions.TiffOptions(psd.fileformats.tiff.enums.TiffExpectedFormat.DEFAULT)):
    try:
        doc.save(target) if options is None else doc.save(target, options)
        out.append("saved")
    except RuntimeError as e:
        out.append(str(e))
    out.append(sorted(os.listdir(directory)))
emit(out)
'''


@pytest.mark.skipif(SANITIZED, reason="an address-space limit starves the sanitizer's own reservations")
def test_an_address_space_limit_near_a_save_ends_in_an_exception_and_leaves_nothing_behind(tmp_path):
    source = noise_document(tmp_path / "noise.psd", 2048, 1536)  # 9 MiB of pixels
    seen = set()
    for extra in range(4, 132, 8):
        directory = tmp_path / f"limit{extra}"
        directory.mkdir()
        code = (LIMITED.replace("SOURCE", repr(source)).replace("DIR", repr(str(directory)))
                .replace("EXTRA", str(extra << 20)))
        child = run_child(code, env={"BRIMLE_STANDIN_COMPOSITE_THREADS": "8"})
        assert child.returncode == 0 and child.value is not None, (extra, child.returncode, child.stderr[-2000:])
        for result, listing in zip(child.value[::2], child.value[1::2]):
            assert listing == ["target"], (extra, result, listing)
            assert result == "saved" or "System.OutOfMemoryException" in result, (extra, result)
            seen.add(result == "saved")
    assert seen == {True, False}  # the limits reach from too little to enough


# Opens a document and saves it after an edit that makes the save composite it anew (under a hard limit set
# before the interpreter started); prints "saved" or the error.
SWEPT = r'''
import sys
import brimle.psd as psd
try:
    doc = psd.fileformats.psd.PsdImage(sys.argv[1])
    doc.layers[1].opacity = 128
    doc.save(sys.argv[2])
    print("saved")
except RuntimeError as e:
    print(e)
'''


def four_layers(path, side=2048):
    """A side x side RGB document of four layers of noise (stored raw), the third hidden."""
    noise = os.urandom(side * side)
    layers = [Layer(f"layer {k}", 0, 0, side, side, {cid: noise[k + cid:] + noise[:k + cid] for cid in (-1, 0, 1, 2)},
                    flags=2 if k == 2 else 0) for k in range(4)]
    path.write_bytes(document(side, side, 3, merged_raw([bytes(side * side)] * 3), layers=layers))
    return str(path)


@pytest.mark.skipif(SANITIZED or shutil.which("prlimit") is None,
                    reason="an address-space limit starves the sanitizer's own reservations")
def test_saves_under_address_space_limits_from_300_to_720_mb_end_saved_or_out_of_memory(tmp_path):
    source = four_layers(tmp_path / "four.psd")
    results = {}
    for megabytes in (300, 380, 450, 520, 600, 720):
        target = tmp_path / f"saved-{megabytes}.psd"
        proc = subprocess.run(["prlimit", f"--as={megabytes << 20}", sys.executable, "-c", SWEPT, source, str(target)],
                              env=child_env(BRIMLE_STANDIN_COMPOSITE_THREADS="8"), capture_output=True, text=True,
                              timeout=120)
        said = proc.stdout.strip()
        assert proc.returncode == 0 and (said == "saved" or "System.OutOfMemoryException" in said), \
            (megabytes, proc.returncode, said, proc.stderr[-2000:])
        results[megabytes] = said == "saved"
    assert results[720], results  # enough for the save


# A C library's calloc that refuses the allocation the C library makes to register a thread-local object's
# destructor (as an exhausted address space does): such a registration cannot fail softly, and ends the process.
REFUSING_CALLOC = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <link.h>
#include <stddef.h>
#include <stdint.h>
extern void* __libc_calloc(size_t, size_t);
static uintptr_t first, last;
__attribute__((constructor)) static void find_registration(void) {
    void* at = dlsym(RTLD_DEFAULT, "__cxa_thread_atexit_impl");
    Dl_info info;
    const ElfW(Sym)* symbol = NULL;
    if (at != NULL && dladdr1(at, &info, (void**)&symbol, RTLD_DL_SYMENT) && symbol != NULL)
        first = (uintptr_t)at, last = first + symbol->st_size;
}
void* calloc(size_t count, size_t size) {
    const uintptr_t caller = (uintptr_t)__builtin_return_address(0);
    if (caller >= first && caller < last) return NULL;
    return __libc_calloc(count, size);
}
"""


@pytest.mark.skipif(SANITIZED or shutil.which("prlimit") is None or shutil.which("cc") is None,
                    reason="an address-space limit starves the sanitizer's own reservations; needs prlimit and cc")
def test_saves_under_address_space_limits_never_abort_when_thread_local_registration_fails(tmp_path):
    shim = tmp_path / "refusing_calloc.so"
    (tmp_path / "refusing_calloc.c").write_text(REFUSING_CALLOC)
    subprocess.run(["cc", "-O1", "-shared", "-fPIC", "-o", str(shim), str(tmp_path / "refusing_calloc.c"), "-ldl"],
                   check=True, capture_output=True)
    source = four_layers(tmp_path / "four.psd")
    env = child_env(BRIMLE_STANDIN_COMPOSITE_THREADS="8", GLIBC_TUNABLES="glibc.malloc.arena_max=8",
                    LD_PRELOAD=str(shim))
    results = {}
    for megabytes in (300, 380, 450, 520, 600, 720, 0):  # 0: no limit
        target = tmp_path / f"saved-{megabytes}.psd"
        limit = [f"--as={megabytes << 20}"] if megabytes else []
        proc = subprocess.run(["prlimit", *limit, sys.executable, "-c", SWEPT, source, str(target)], env=env,
                              capture_output=True, text=True, timeout=120)
        said = proc.stdout.strip()
        assert proc.returncode == 0 and (said == "saved" or "System.OutOfMemoryException" in said), \
            (megabytes, proc.returncode, said, proc.stderr[-2000:])
        results[megabytes] = said == "saved"
    assert results[0] and results[720], results  # every helper thread composited without registering one


# A thread-local object of the stand-in holds a value with no destructor (a number, a flag, a pointer, an
# array of numbers, a generator of random numbers): scratch with a destructor lives under a thread key
# (standin/imaging/thread_scratch.h), whose registration can fail softly.
PLAIN_THREAD_LOCAL = re.compile(r"thread_local\s+(?:const\s+)?(?:(?:bool|int|size_t|u?int\d+_t|std::mt19937_64)\b|[^;=]*\*\s*\w+\s*[=;])")


def test_no_thread_local_object_of_the_stand_in_has_a_destructor():
    root = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "standin")
    found = []
    for folder, _, files in os.walk(root):
        for name in files:
            if not name.endswith((".cpp", ".h")):
                continue
            with open(os.path.join(folder, name), encoding="utf-8") as f:
                for number, line in enumerate(f, 1):
                    code = line.split("//")[0]
                    if re.search(r"\bthread_local\b", code) and not PLAIN_THREAD_LOCAL.search(code):
                        found.append(f"{os.path.relpath(os.path.join(folder, name), root)}:{number}: {code.strip()}")
    assert found == []


@pytest.mark.skipif(shutil.which("nm") is None, reason="needs binutils")
def test_each_helper_thread_makes_the_runtimes_exception_data_before_it_works():
    # The call that makes it is declared without side effects: a build that dropped it would import nothing.
    library = os.path.join(STAGE, "brimle", "assemblies", "psd", "WrpInterop.Brimle.PSD.so")
    imported = subprocess.run(["nm", "-D", "--undefined-only", library], capture_output=True, text=True,
                              check=True).stdout.split()
    assert "__cxa_get_globals" in {name.split("@")[0] for name in imported}


# ---- a system library that cannot be loaded ------------------------------------------------------------

# Every call that loads one of the libraries loaded at first use, each reported as "ok" or its error.
LIBRARY_CALLS = r'''
import io, os
import brimle.psd as psd
directory = DIR
options = psd.imageoptions
calls = {}
for name in ("rgba.png", "rgb.png", "gray16.png", "palette.png", "photo.jpg", "photo.tif", "picture.gif", "picture.bmp"):
    calls["load " + name] = lambda name=name: psd.Image.load(os.path.join(directory, name))
    calls["load stream " + name] = lambda name=name: psd.Image.load(io.BytesIO(open(os.path.join(directory, name), "rb").read()))
calls["open PsdImage"] = lambda: psd.fileformats.psd.PsdImage(os.path.join(directory, "flat.psd"))
def export(make):
    return lambda: psd.fileformats.psd.PsdImage(os.path.join(directory, "flat.psd")).save(io.BytesIO(), make())
calls["export PNG"] = export(options.PngOptions)
calls["export JPEG"] = export(options.JpegOptions)
calls["export TIFF"] = export(lambda: options.TiffOptions(psd.fileformats.tiff.enums.TiffExpectedFormat.DEFAULT))
calls["export GIF"] = export(options.GifOptions)
calls["export BMP"] = export(options.BmpOptions)
def draw(step):
    def run():
        doc = psd.fileformats.psd.PsdImage(64, 32)
        step(psd.Graphics(doc))
        doc.save(io.BytesIO(), options.PngOptions())
    return run
calls["draw string"] = draw(lambda g: g.draw_string("Ab", psd.Font("DejaVu Sans", 12), psd.brushes.SolidBrush(psd.Color.black), 0, 0))
calls["draw wrapped string"] = draw(lambda g: g.draw_string("words that wrap", psd.Font("DejaVu Sans", 12), psd.brushes.SolidBrush(psd.Color.black), psd.RectangleF(0, 0, 30, 32)))
calls["draw right-to-left string"] = draw(lambda g: g.draw_string("\u05d0\u05d1 Ab", psd.Font("DejaVu Sans", 12), psd.brushes.SolidBrush(psd.Color.black), 0, 0))
def box_text():
    doc = psd.fileformats.psd.PsdImage(os.path.join(directory, "box.psd"))
    layers = psd.fileformats.psd.layers
    (layer,) = [layers.TextLayer._cast_to(l).value for l in doc.layers if layers.TextLayer._is_assignable(l)]
    layer.update_text("words that wrap in a narrow box")
calls["draw box text"] = box_text
calls["draw line"] = draw(lambda g: g.draw_line(psd.Pen(psd.Color.black, 3), 0, 0, 60, 30))
out = {}
for name, call in calls.items():
    try:
        call()
        out[name] = "ok"
    except RuntimeError as e:
        out[name] = str(e)
emit(out)
'''

# The libraries, their Debian packages, and calls that must fail without them (each at least).
LAZY_LIBRARIES = {
    "libpng16.so.16": ("libpng16-16", {"load rgb.png", "load stream rgb.png", "load gray16.png", "load palette.png"}),
    "libdeflate.so.0": ("libdeflate0", {"load rgba.png", "load stream rgba.png"}),
    "libjpeg.so.62": ("libjpeg62-turbo", {"load photo.jpg", "load stream photo.jpg", "export JPEG"}),
    "libtiff.so.6": ("libtiff6", {"load photo.tif", "load stream photo.tif", "export TIFF"}),
    "libgif.so.7": ("libgif7", set()),
    "libcairo.so.2": ("libcairo2", {"draw string"}),
    "liblcms2.so.2": ("liblcms2-2", set()),
    "libfribidi.so.0": ("libfribidi0", {"draw right-to-left string"}),
    "libfontconfig.so.1": ("libfontconfig1", {"draw string"}),
    "libharfbuzz.so.0": ("libharfbuzz0b", {"draw string"}),
    "libicuuc.so.72": ("libicu72", {"draw box text", "draw wrapped string"}),
}


@pytest.fixture(scope="module")
def library_files(tmp_path_factory):
    from PIL import Image
    import numpy
    directory = tmp_path_factory.mktemp("library_files")
    rng = numpy.random.default_rng(5)
    rgb = rng.integers(0, 256, (24, 32, 3), numpy.uint8)
    Image.fromarray(numpy.dstack([rgb, rgb[..., :1]])).save(directory / "rgba.png")
    Image.fromarray(rgb).save(directory / "rgb.png")
    Image.fromarray(rgb[..., 0].astype(numpy.uint16) * 257).save(directory / "gray16.png")
    Image.fromarray(rgb).convert("P").save(directory / "palette.png")
    Image.fromarray(rgb).save(directory / "photo.jpg")
    Image.fromarray(rgb).save(directory / "photo.tif")
    Image.fromarray(rgb).convert("P").save(directory / "picture.gif")
    Image.fromarray(rgb).save(directory / "picture.bmp")
    noise_document(directory / "flat.psd", 32, 24)
    import text_documents
    alpha = numpy.zeros((40, 60), numpy.uint8)
    alpha[0, 0] = 255
    (directory / "box.psd").write_bytes(text_documents.document("x", alpha, box=(0.0, 0.0, 50.0, 200.0)))
    return directory


def library_calls(directory, hidden=None):
    env = {}
    if hidden is not None:
        # An empty file of the library's name, first on the library path: the loader takes it and fails.
        shadow = directory / ("hide-" + hidden)
        shadow.mkdir(exist_ok=True)
        (shadow / hidden).write_bytes(b"")
        env["LD_LIBRARY_PATH"] = os.pathsep.join(filter(None, [str(shadow), os.environ.get("LD_LIBRARY_PATH")]))
    child = run_child(LIBRARY_CALLS.replace("DIR", repr(str(directory))), env=env)
    assert child.returncode == 0 and child.value is not None, (hidden, child.returncode, child.stderr[-2000:])
    return child.value


def test_every_call_that_loads_a_library_at_first_use_works_when_it_is_there(library_files):
    got = library_calls(library_files)
    assert got == {name: "ok" for name in got}, got


@pytest.mark.parametrize("soname", sorted(LAZY_LIBRARIES))
def test_a_library_that_cannot_be_loaded_fails_each_call_that_needs_it_naming_its_package(library_files, soname):
    package, needing = LAZY_LIBRARIES[soname]
    got = library_calls(library_files, soname)
    failed = {name for name, result in got.items() if result != "ok"}
    assert needing <= failed, got
    for name in failed:
        # The library named is the one the call loads; where that one needs the hidden one (cairo needs libpng
        # and fontconfig), the hidden one is the reason it gives.
        (loaded,) = [other for other in LAZY_LIBRARIES if f"{other} could not be loaded (" in got[name]]
        assert soname in got[name].split(" could not be loaded (", 1)[1], (name, got[name])
        assert re.search(rf"\): install the Debian package {re.escape(LAZY_LIBRARIES[loaded][0])}(\.| \()", got[name]), (name, got[name])
