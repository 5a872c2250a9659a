"""Files the stand-in reads and saves. A document whose records ask for far more memory than its bytes
can stand for is refused at once, in bounded memory and time; a directory, a FIFO or a device is refused
before it is read; no C++ exception ends the process. Saves check every write, replace a good file only
with a whole one (through a fresh temporary file beside it, never a fixed name), keep the target's
permission bits, owner, ACL and extended attributes, replace a hard-linked target under its one name
only, and say why they failed; a Python stream's write() count is honoured."""

import io
import json
import os
import shutil
import stat
import struct
import subprocess
import sys
import zlib

import pytest

from conftest import CORPUS, CORPUS_MISSING, PROBE_DIR, SANITIZED, STAGE, EndlessStream, run_child



# ---- a small document writer ---------------------------------------------------------------------------

def header(width, height, channels=3, mode=3, depth=8):
    return b"8BPS" + struct.pack(">H6xHIIHH", 1, channels, height, width, depth, mode)


def layer_record(top, left, bottom, right, channels, blend=b"norm", mask=b""):
    """A layer record; `channels` is a list of (id, length of its data) pairs."""
    record = struct.pack(">iiiiH", top, left, bottom, right, len(channels))
    record += b"".join(struct.pack(">hI", cid, length) for cid, length in channels)
    record += b"8BIM" + blend + bytes([255, 0, 0, 0])
    extra = struct.pack(">I", len(mask)) + mask + struct.pack(">I", 0) + b"\x01a\x00\x00"
    return record + struct.pack(">I", len(extra)) + extra


def document(width, height, records, channel_data=b"", merged=b"", channels=3):
    info = struct.pack(">h", len(records)) + b"".join(records) + channel_data
    section = struct.pack(">I", len(info)) + info + struct.pack(">I", 0)
    return header(width, height, channels) + struct.pack(">II", 0, 0) + struct.pack(">I", len(section)) + section + merged


def raw_merged(width, height, channels=3, value=0):
    return struct.pack(">H", 0) + bytes([value]) * (width * height * channels)


EMPTY_RGBA = [(-1, 0), (0, 0), (1, 0), (2, 0)]


def many_empty_layers(count, size):
    return document(64, 64, [layer_record(0, 0, size, size, EMPTY_RGBA) for _ in range(count)])


def mask_block(top, left, bottom, right, default=0):
    return struct.pack(">iiiiBB", top, left, bottom, right, default, 0) + b"\x00\x00"


HOSTILE = {
    "60 layers of empty channels over 30000 x 30000": many_empty_layers(60, 30000),
    "600 layers of empty channels over 3000 x 3000": many_empty_layers(600, 3000),
    "a layer without channels over 30000 x 30000": document(64, 64, [layer_record(0, 0, 30000, 30000, [])]),
    "an empty mask channel over the whole int32 plane": document(
        8, 8, [layer_record(0, 0, 8, 8, EMPTY_RGBA + [(-2, 0)], mask=mask_block(-(1 << 31), -(1 << 31), (1 << 31) - 1, (1 << 31) - 1))]),
    "layers far off the canvas": document(4, 4, [layer_record(-(1 << 31), -(1 << 31), -(1 << 31) + 20000, -(1 << 31) + 20000,
                                                               EMPTY_RGBA) for _ in range(40)]),
}

# Reads everything a user would from the document at `path`; reports the peak memory above what the
# interpreter held before the open, the CPU time of the open, and what failed.
MEASURE = r'''
import io, resource, time
import brimle.psd as psd
path = PATH
def peak():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024
before = peak()
cpu = time.process_time()
result = {}
try:
    doc = psd.fileformats.psd.PsdImage(path)
    result["open"] = "ok"
except RuntimeError as e:
    result["open"] = str(e)
result["open_cpu"] = time.process_time() - cpu
result["open_peak"] = peak() - before
if result["open"] == "ok":
    steps = []
    for layer in doc.layers:
        steps.append(lambda l=layer: (l.name, l.left, l.top, l.right, l.bottom, l.blend_mode_key, l.opacity))
        steps.append(lambda l=layer: len(list(l.load_argb_32_pixels(psd.Rectangle(0, 0, max(1, min(l.width, 64)), 1)))))
    steps.append(lambda: doc.save(io.BytesIO(), psd.imageoptions.PngOptions()))
    steps.append(lambda: doc.save(io.BytesIO()))
    failures = set()
    for step in steps:
        try:
            step()
        except RuntimeError as e:
            failures.add(str(e).split(":")[0])
    result["failures"] = sorted(failures)
result["peak"] = peak() - before
emit(result)
'''


def measured(path):
    child = run_child(MEASURE.replace("PATH", repr(str(path))))
    assert child.returncode == 0, child.stderr[-2000:]
    return child.value


@pytest.mark.parametrize("case", sorted(HOSTILE))
def test_a_document_that_asks_more_than_its_bytes_justify_is_refused_at_once(case, tmp_path):
    path = tmp_path / "hostile.psd"
    path.write_bytes(HOSTILE[case])
    got = measured(path)
    assert "ImageLoadException" in got["open"] and "more memory than its file can justify" in got["open"], got
    size = len(HOSTILE[case])
    assert got["peak"] <= 64 * 2**20 + 64 * size and got["open_cpu"] <= 2.0, got


def test_empty_channels_are_made_when_their_pixels_are_first_read(tmp_path):
    # Fifty layers of empty channels over a canvas the budget holds: the open allocates nothing for them,
    # and each layer's pixels read as transparent black.
    path = tmp_path / "lazy.psd"
    path.write_bytes(document(1000, 1000, [layer_record(0, 0, 1000, 1000, EMPTY_RGBA) for _ in range(50)],
                              merged=raw_merged(1000, 1000)))
    got = measured(path)
    assert got["open"] == "ok" and got["failures"] == [], got
    assert got["open_peak"] < 8 * 2**20, got


def test_pixels_of_an_empty_channel_layer_are_transparent(psd, tmp_path):
    path = tmp_path / "empty.psd"
    path.write_bytes(document(4, 4, [layer_record(0, 0, 4, 4, EMPTY_RGBA)], merged=raw_merged(4, 4)))
    (layer,) = psd.fileformats.psd.PsdImage(str(path)).layers
    assert list(layer.load_argb_32_pixels(psd.Rectangle(0, 0, 4, 4))) == [0] * 16


@pytest.mark.skipif(SANITIZED, reason="an address-space limit starves the sanitizer's own reservations")
def test_memory_running_out_is_the_managed_out_of_memory_exception(tmp_path):
    # A deflated layer of 8000 x 8000 that its bytes justify, decoded under an address-space limit.
    size = 8000
    plane = zlib.compress(bytes(size * size), 9)
    record = layer_record(0, 0, size, size, [(c, 2 + len(plane)) for c in (0, 1, 2)])
    path = tmp_path / "large.psd"
    path.write_bytes(document(size, size, [record], b"".join(struct.pack(">H", 2) + plane for _ in range(3))))
    child = run_child(f'''
        import resource
        import brimle.psd as psd
        doc = psd.fileformats.psd.PsdImage({str(path)!r})
        (layer,) = doc.layers
        limit_address_space(256 << 20)
        try:
            # The pixels are decoded as they are read, each read into an array of its own: two whole ones
            # are more than the limit leaves.
            kept = [layer.load_argb_32_pixels(psd.Rectangle(0, 0, {size}, {size})) for _ in range(2)]
            emit("read")
        except RuntimeError as e:
            emit(str(e))
    ''')
    assert child.returncode == 0, child.stderr[-2000:]
    assert "System.OutOfMemoryException" in child.value


# ---- what is not a file --------------------------------------------------------------------------------

@pytest.fixture
def not_files(tmp_path):
    fifo = tmp_path / "fifo"
    os.mkfifo(fifo)
    return {"directory": (str(tmp_path), "is a directory"), "FIFO": (str(fifo), "is not a regular file"),
            "device": ("/dev/zero", "is not a regular file")}


@pytest.mark.parametrize("kind", ["directory", "FIFO", "device"])
def test_what_is_not_a_regular_file_is_refused_before_reading(kind, not_files):
    # In a child: a FIFO without a writer would block a reader, /dev/zero never ends.
    path, text = not_files[kind]
    child = run_child(f'''
        import brimle.psd as psd
        out = []
        for open_ in (psd.fileformats.psd.PsdImage, psd.Image.load, psd.FileStreamContainer.open_file_stream):
            try:
                open_({path!r})
                out.append("opened")
            except RuntimeError as e:
                out.append(str(e))
        emit(out)
    ''')
    assert child.returncode == 0, child.stderr[-2000:]
    assert child.value == [f"Proxy error(System.IO.IOException): '{path}' {text}."] * 3


# ---- documents read from streams ----------------------------------------------------------------------

@pytest.mark.parametrize("load", ["PsdImage", "Image.load"])
def test_an_endless_stream_without_a_signature_is_refused_from_its_first_bytes(psd, load):
    stream = EndlessStream()
    opener = psd.fileformats.psd.PsdImage if load == "PsdImage" else psd.Image.load
    with pytest.raises(RuntimeError, match=r"ImageLoadException\): Cannot open an image"):
        opener(stream)
    assert stream.given <= 4096


@pytest.mark.parametrize("name", ["1layer.psb", "1layer2.psd", "32bit5x5.psd", "2layer_8ele_tblocks.psd"])
def test_a_document_stream_is_read_no_further_than_its_lengths_reach(psd, name):
    path = os.path.join(CORPUS, name)
    if not os.path.exists(path):
        pytest.skip(CORPUS_MISSING)
    with open(path, "rb") as f:
        data = f.read()
    stream = EndlessStream(data)
    doc = psd.fileformats.psd.PsdImage(stream)
    assert stream.given <= max(len(data), 4096)
    out = io.BytesIO()
    doc.save(out)
    assert out.getvalue() == data  # the whole document was read: its unchanged save is the file


# ---- saves over a path ---------------------------------------------------------------------------------

def saved_document(psd, tmp_path):
    source = tmp_path / "source.psd"
    source.write_bytes(document(4, 4, [layer_record(0, 0, 4, 4, EMPTY_RGBA)], merged=raw_merged(4, 4, value=7)))
    return psd.fileformats.psd.PsdImage(str(source))


SAVES = {
    "document": lambda psd, doc, path: doc.save(path),
    "PNG export": lambda psd, doc, path: doc.save(path, psd.imageoptions.PngOptions()),
    "TIFF export": lambda psd, doc, path: doc.save(
        path, psd.imageoptions.TiffOptions(psd.fileformats.tiff.enums.TiffExpectedFormat.DEFAULT)),
    "stream container": lambda psd, doc, path: psd.StreamContainer(io.BytesIO(b"x" * 5000)).save(path),
}


@pytest.mark.parametrize("save", sorted(SAVES))
def test_a_save_keeps_permissions_links_and_leaves_nothing_behind(psd, tmp_path, save):
    out = tmp_path / "out"
    out.mkdir()
    target = out / "target.psd"
    target.write_bytes(b"old")
    os.chmod(target, 0o600)
    # A planted link and a file at the fixed temporary name of old are left as they are.
    victim = tmp_path / "victim"
    victim.write_bytes(b"victim")
    os.symlink(victim, out / "target.psd.saving")
    link = out / "link.psd"
    os.symlink(target, link)
    hard = out / "hard.psd"
    os.link(target, hard)
    before = sorted(os.listdir(out))
    doc = saved_document(psd, tmp_path)
    for path in (target, link):
        SAVES[save](psd, doc, str(path))
        assert stat.S_IMODE(os.stat(target).st_mode) == 0o600
    assert sorted(os.listdir(out)) == before
    assert os.path.islink(link) and os.path.samefile(link, target)
    assert victim.read_bytes() == b"victim" and os.path.islink(out / "target.psd.saving")
    # The target's other hard link keeps the old file, whole; the path names the new one.
    assert not os.path.samefile(hard, target) and hard.read_bytes() == b"old"
    assert os.stat(target).st_nlink == 1 and os.stat(hard).st_nlink == 1
    data = target.read_bytes()
    assert data != b"old"
    SAVES[save](psd, doc, str(hard))
    assert hard.read_bytes() == data and sorted(os.listdir(out)) == before
    if save == "document":
        assert psd_tools_size(target) == (4, 4)
    if save.endswith("export"):
        from PIL import Image
        with Image.open(target) as image:
            assert image.size == (4, 4) and image.getpixel((0, 0))[:3] == (7, 7, 7)


# ---- what a replaced file carries besides its bytes ----------------------------------------------------

ACL = "system.posix_acl_access"


def decorated_target(directory, owner=None):
    """A file with a user and a security attribute, an access ACL whose mask narrows the owning group's
    rights, set-group-id, and (given one) another owner: skipped where the file system keeps none of it."""
    if shutil.which("setfacl") is None:
        pytest.skip("no setfacl (Debian's acl)")
    target = directory / "target.psd"
    target.write_bytes(b"old")
    os.chmod(target, 0o2670)
    try:
        os.setxattr(target, "user.kept", b"\x00value")
        os.setxattr(target, "security.kept", b"label")
    except OSError as e:
        pytest.skip(f"no extended attributes here: {e}")
    # The group's own entry is rwx, the mask r--: the group may only read.
    subprocess.run(["setfacl", "-m", "u:65534:rw-,g::rwx,m::r--", str(target)], check=True)
    if owner is not None:
        os.chown(target, *owner)
        os.chmod(target, 0o2670 & ~0o070 | 0o040)  # chown cleared set-group-id; the group bits are the mask
    return target


def metadata(path):
    st = os.stat(path)
    return {"mode": oct(st.st_mode & 0o7777), "owner": (st.st_uid, st.st_gid),
            "xattrs": {name: os.getxattr(path, name) for name in sorted(os.listxattr(path))}}


@pytest.mark.skipif(os.geteuid() != 0, reason="giving a file another owner takes root")
@pytest.mark.parametrize("save", ["document", "PNG export"])
def test_a_save_gives_the_new_file_the_old_ones_owner_mode_acl_and_attributes(psd, tmp_path, save):
    out = tmp_path / "out"
    out.mkdir()
    target = decorated_target(out, owner=(65534, 65534))
    before = metadata(target)
    assert ACL in before["xattrs"] and before["mode"] == "0o2640"
    SAVES[save](psd, saved_document(psd, tmp_path), str(target))
    assert target.read_bytes() != b"old"
    assert metadata(target) == before
    assert sorted(os.listdir(out)) == ["target.psd"]


REFUSED = r'''
import os, sys
import brimle.psd as psd
source, target = sys.argv[1:3]
doc = psd.fileformats.psd.PsdImage(source)
try:
    doc.save(target)
    print("saved")
except RuntimeError as e:
    print(e)
'''


@pytest.mark.skipif(os.geteuid() != 0 or shutil.which("setpriv") is None,
                    reason="takes root and setpriv to drop one capability")
@pytest.mark.parametrize("dropped, owner, outcome", [
    # Without CAP_SYS_ADMIN no security attribute can be set: the save fails and the old file stays.
    ("sys_admin", None, "Proxy error(System.IO.IOException): Could not write file '{}': Operation not permitted"),
    # Without CAP_CHOWN the file cannot be given away: it stays the process's own, the rest is copied.
    ("chown", (65534, 65534), "saved"),
])
def test_a_refused_metadata_copy_fails_the_save_but_a_refused_owner_does_not(psd, tmp_path, dropped, owner, outcome):
    out = tmp_path / "out"
    out.mkdir()
    target = decorated_target(out, owner=owner)
    source = tmp_path / "source.psd"
    saved_document(psd, tmp_path)
    before = metadata(target)
    env = {k: v for k, v in os.environ.items() if not k.startswith("BRIMLE_STANDIN")}
    env["PYTHONPATH"] = os.pathsep.join([STAGE, PROBE_DIR])
    proc = subprocess.run(["setpriv", "--bounding-set", "-" + dropped, sys.executable, "-c", REFUSED,
                           str(source), str(target)], env=env, capture_output=True, timeout=60)
    assert proc.returncode == 0, proc.stderr.decode()[-2000:]
    assert proc.stdout.decode().strip() == outcome.format(target)
    assert sorted(os.listdir(out)) == ["target.psd"]
    after = metadata(target)
    if outcome == "saved":
        assert target.read_bytes() != b"old"
        assert after == dict(before, owner=(0, 0))
    else:
        assert target.read_bytes() == b"old" and after == before


def psd_tools_size(path):
    psd_tools = pytest.importorskip("psd_tools")
    return psd_tools.PSDImage.open(str(path)).size


def test_a_new_file_gets_the_permissions_the_umask_leaves(psd, tmp_path):
    mask = os.umask(0o027)
    os.umask(mask)
    path = tmp_path / "new.psd"
    saved_document(psd, tmp_path).save(str(path))
    assert stat.S_IMODE(os.stat(path).st_mode) == 0o666 & ~mask


def test_a_save_refused_for_an_existing_file_or_a_directory_says_why(psd, tmp_path):
    doc = saved_document(psd, tmp_path)
    existing = tmp_path / "there.psd"
    existing.write_bytes(b"there")
    with pytest.raises(RuntimeError, match=r"IOException\): The file '.*there.psd' already exists"):
        doc.save(str(existing), False)
    with pytest.raises(RuntimeError, match=rf"IOException\): Could not write file '{tmp_path}': Is a directory"):
        doc.save(str(tmp_path))
    with pytest.raises(RuntimeError, match=r"Could not write file '.*/missing/x.psd': No such file or directory"):
        doc.save(str(tmp_path / "missing" / "x.psd"))
    assert existing.read_bytes() == b"there"


# The same saves in a child: every file the stand-in writes stops at LIMIT bytes as a full disk does
# (the stand-in's write-failure control), or the directory is a small tmpfs.
FULL_DISK = r'''
import io, os
import brimle.psd as psd
out = []
source = SOURCE
doc = psd.fileformats.psd.PsdImage(source)
saves = {
    "document": lambda path: doc.save(path),
    "PNG export": lambda path: doc.save(path, psd.imageoptions.PngOptions()),
    "stream container": lambda path: psd.StreamContainer(io.BytesIO(bytes(range(256)) * 400)).save(path),
}
def created(path):
    with psd.FileStreamContainer.create_file_stream(path, False) as f:
        f.write(bytes(range(256)) * 400)
saves["created file container"] = created
for name, save in saves.items():
    path = os.path.join(DIR, "target")
    with open(path, "wb") as f:
        f.write(b"good")
    try:
        save(path)
        out.append([name, "saved", os.path.getsize(path)])
    except RuntimeError as e:
        with open(path, "rb") as f:
            out.append([name, str(e), f.read().decode("latin-1"), sorted(os.listdir(DIR))])
emit(out)
'''


def large_source(tmp_path):
    # A document whose saved forms pass 64 KiB: noise does not compress.
    source = tmp_path / "noise.psd"
    noise = os.urandom(192 * 192 * 3)
    source.write_bytes(document(192, 192, [], merged=struct.pack(">H", 0) + noise))
    return str(source)


def full_disk_results(results, directory):
    expected = f"Proxy error(System.IO.IOException): Could not write file '{directory}/target': No space left on device"
    for name, text, *rest in results:
        content, listing = rest if len(rest) == 2 else (rest, None)  # a save that succeeded: its size
        assert (text, content, listing) == (expected, "good", ["target"]), name
    assert sorted(r[0] for r in results) == ["PNG export", "created file container", "document", "stream container"]


def test_a_full_disk_fails_the_save_and_keeps_the_good_file(tmp_path):
    directory = tmp_path / "disk"
    directory.mkdir()
    code = FULL_DISK.replace("SOURCE", repr(large_source(tmp_path))).replace("DIR", repr(str(directory)))
    child = run_child(code, env={"BRIMLE_STANDIN_FILE_WRITE_LIMIT": "4096"})
    assert child.returncode == 0, child.stderr[-2000:]
    full_disk_results(child.value, directory)


def test_a_full_tmpfs_fails_the_save_and_keeps_the_good_file(tmp_path):
    if shutil.which("unshare") is None:
        pytest.skip("no unshare to mount a tmpfs")
    directory = tmp_path / "disk"
    directory.mkdir()
    probe = subprocess.run(["unshare", "-rm", "mount", "-t", "tmpfs", "-o", "size=64k", "none", str(directory)],
                           capture_output=True)
    if probe.returncode != 0:
        pytest.skip("this process may not mount a tmpfs: " + probe.stderr.decode()[-200:])
    code = FULL_DISK.replace("SOURCE", repr(large_source(tmp_path))).replace("DIR", repr(str(directory)))
    script = tmp_path / "child.py"
    env = {k: v for k, v in os.environ.items() if not k.startswith("BRIMLE_STANDIN")}
    env["PYTHONPATH"] = os.pathsep.join([STAGE, PROBE_DIR])
    prelude = "import json, sys\ndef emit(v):\n    print('@@RESULT@@' + json.dumps(v), file=sys.stderr, flush=True)\n"
    script.write_text(prelude + code)
    proc = subprocess.run(["unshare", "-rm", "sh", "-c",
                           f'mount -t tmpfs -o size=64k none "$1" && exec "$2" "$3"', "sh",
                           str(directory), sys.executable, str(script)], env=env, capture_output=True, timeout=120)
    assert proc.returncode == 0, proc.stderr.decode()[-2000:]
    (line,) = [l for l in proc.stderr.decode().splitlines() if l.startswith("@@RESULT@@")]
    full_disk_results(json.loads(line[len("@@RESULT@@"):]), directory)


# ---- Python streams ------------------------------------------------------------------------------------

class Trickle(io.RawIOBase):
    """A writable stream whose write() takes at most `most` bytes; while `answers` last, each call answers
    the next of them instead when it is 0 or None (taking nothing), else writes as usual."""

    def __init__(self, most, answers=None):
        self.data, self.most, self.answers, self.calls = bytearray(), most, list(answers or []), 0

    def writable(self):
        return True

    def seekable(self):
        return False

    def write(self, b):
        self.calls += 1
        if self.answers:
            answer = self.answers.pop(0)
            if answer in (0, None):
                return answer
        taken = bytes(memoryview(b)[:self.most])
        self.data += taken
        return len(taken)


def stream_saves(psd, tmp_path):
    doc = saved_document(psd, tmp_path)
    expected = io.BytesIO()
    doc.save(expected)
    return {
        "document": (lambda s: doc.save(s), expected.getvalue()),
        "stream container": (lambda s: psd.StreamContainer(io.BytesIO(b"abcdefgh" * 1000)).save(s), b"abcdefgh" * 1000),
    }


@pytest.mark.parametrize("save", ["document", "stream container"])
@pytest.mark.parametrize("answers", [[], [0], [None], ["write", 0, "write", None]],
                         ids=["short", "0 once", "None once", "0 and None between writes"])
def test_short_writes_continue_with_the_rest(psd, tmp_path, save, answers):
    call, expected = stream_saves(psd, tmp_path)[save]
    stream = Trickle(7, answers)
    call(stream)
    assert bytes(stream.data) == expected and stream.calls > len(expected) // 7


@pytest.mark.parametrize("answer", [0, None])
@pytest.mark.parametrize("save", ["document", "stream container"])
def test_a_write_that_takes_nothing_twice_in_a_row_fails_the_save(psd, tmp_path, save, answer):
    call, expected = stream_saves(psd, tmp_path)[save]
    stream = Trickle(7, ["write", answer, answer])
    with pytest.raises(RuntimeError, match=r"IOException\): The Python file object's write\(\) wrote nothing "
                                           r"\(it returned 0 or None\) twice in a row: 7 of \d+ bytes written"):
        call(stream)
    assert bytes(stream.data) == expected[:7]


def long_runs_source(tmp_path, name):
    """A document whose save holds runs of the file read longer than a sink gathers (three 256x256 layers of
    noise kept as read, one stretch of the file) and short runs between them; "made large": nine of 512x512,
    whose runs before the merged image are long enough for it to be made while they are written; or a corpus
    file."""
    if not name.startswith("made"):
        path = os.path.join(CORPUS, name)
        if not os.path.exists(path):
            pytest.skip(CORPUS_MISSING)
        return path
    import numpy
    from psd_writer import Layer, document as layered_document, merged_raw

    side, count = (512, 9) if name == "made large" else (256, 3)
    noise = numpy.random.default_rng(7).integers(0, 256, (count, 4, side * side), numpy.uint8)
    layers = [Layer(f"L{k}", 0, 0, side, side, {c - 1: noise[k, c].tobytes() for c in range(4)}) for k in range(count)]
    path = tmp_path / "long-runs.psd"
    path.write_bytes(layered_document(side, side, 3, merged_raw([bytes(side * side)] * 3), layers=layers))
    return str(path)


@pytest.mark.parametrize("name", ["made", "made large", "clipping-mask.psd"])
def test_an_edited_document_saves_the_same_bytes_into_any_stream_as_to_a_path(psd, tmp_path, name):
    # The stream takes the save's runs as they lie and short ones gathered: into a stream that cannot seek
    # and takes a few bytes a call, or none now and then, the bytes are a save to a path's; so they are where
    # the merged image is made while the runs before it are written, after each of a series of edits.
    psd_tools = pytest.importorskip("psd_tools")
    doc = psd.fileformats.psd.PsdImage(long_runs_source(tmp_path, name))
    edits = [lambda: setattr(doc.layers[0], "opacity", 100)]  # the merged image made anew, the records rewritten
    if name.startswith("made"):  # a layer's channels packed anew by the save, the others kept as read
        edits.append(lambda: doc.layers[1].write_argb_32_scan_line(3, [-1] * doc.layers[1].width))
        edits.append(lambda: setattr(doc.layers[-1], "opacity", 7))
    for edit in edits:
        edit()
        doc.save(str(tmp_path / "saved.psd"))
        expected = (tmp_path / "saved.psd").read_bytes()
        for stream in (io.BytesIO(), Trickle(4099), Trickle(65537, ["write", 0, "write", None])):
            doc.save(stream)
            got = stream.getvalue() if isinstance(stream, io.BytesIO) else bytes(stream.data)
            assert got == expected
    read = psd_tools.PSDImage.open(io.BytesIO(expected))
    assert read[0].opacity == 100
    if name.startswith("made"):  # the merged image as psd-tools composites the layers, over white
        import numpy
        merged = numpy.asarray(read.topil().convert("RGB"), numpy.float64)
        drawn = numpy.asarray(read.composite(force=True).convert("RGBA"), numpy.float64)
        alpha = drawn[..., 3:] / 255
        assert numpy.abs(merged - (drawn[..., :3] * alpha + 255 * (1 - alpha))).max() <= 4  # its float rounding


def test_a_stream_that_fails_while_the_merged_image_is_made_fails_the_save_and_the_next_saves_whole(psd, tmp_path):
    # The runs before the merged image fail to be written while it is made on a thread of its own: the save
    # fails with the stream's reason, and the next save (the canvas it kept) is the file a path takes.
    doc = psd.fileformats.psd.PsdImage(long_runs_source(tmp_path, "made large"))
    doc.layers[2].opacity = 90
    doc.save(str(tmp_path / "saved.psd"))
    expected = (tmp_path / "saved.psd").read_bytes()
    doc.layers[2].opacity = 91
    stream = Trickle(1 << 20, ["write", "write", 0, 0])
    with pytest.raises(RuntimeError, match=r"IOException\): The Python file object's write\(\) wrote nothing"):
        doc.save(stream)
    assert 1 << 20 < len(stream.data) < len(expected) // 2
    doc.layers[2].opacity = 90
    again = io.BytesIO()
    doc.save(again)
    assert again.getvalue() == expected


def test_a_write_that_claims_more_than_it_was_given_fails(psd, tmp_path):
    class Liar(Trickle):
        def write(self, b):
            return len(b) + 1

    with pytest.raises(RuntimeError, match=r"write\(\) reported \d+ bytes written of \d+ given"):
        psd.StreamContainer(io.BytesIO(b"abc")).save(Liar(1))


def test_a_closed_python_stream_fails_the_save(psd, tmp_path):
    stream = io.BytesIO()
    stream.close()
    with pytest.raises((RuntimeError, ValueError)):
        saved_document(psd, tmp_path).save(stream)


# ---- values a file may hold -----------------------------------------------------------------------------

def red_layer(blend=b"norm", mask=b"", mask_rows=None):
    """A 4 x 4 document with one opaque red layer (raw channels), and its mask channel when given."""
    planes = [(0, b"\xff" * 16), (1, bytes(16)), (2, bytes(16)), (-1, b"\xff" * 16)]
    if mask_rows is not None:
        planes.append((-2, mask_rows))
    record = layer_record(0, 0, 4, 4, [(c, 2 + len(d)) for c, d in planes], blend=blend, mask=mask)
    data = b"".join(struct.pack(">H", 0) + d for _, d in planes)
    return document(4, 4, [record], data, raw_merged(4, 4))


def exported_rgba(psd, doc):
    Image = pytest.importorskip("PIL.Image")
    out = io.BytesIO()
    doc.save(out, psd.imageoptions.PngOptions())
    return Image.open(io.BytesIO(out.getvalue())).convert("RGBA").tobytes()


# The document's merged image has no transparency: the bare canvas exports white and opaque, as it holds it.
@pytest.mark.parametrize("default, expected", [(255, b"\xff\x00\x00\xff"), (0, b"\xff\xff\xff\xff")])
@pytest.mark.parametrize("left", [-(1 << 31), (1 << 31) - 3])
def test_a_mask_at_the_far_edge_of_the_int32_range_composites_without_overflow(psd, tmp_path, left, default, expected):
    # The mask lies far off the canvas: the canvas takes its default colour. An edited document's export
    # composites it; the sanitizer build sees any overflow of the column arithmetic.
    path = tmp_path / "far-mask.psd"
    path.write_bytes(red_layer(mask=mask_block(0, left, 4, left + 2, default=default), mask_rows=bytes(8)))
    doc = psd.fileformats.psd.PsdImage(str(path))
    doc.add_regular_layer()  # an empty layer on top: the document composited anew
    assert exported_rgba(psd, doc) == expected * 16


def test_an_unknown_blend_key_reads_as_normal_and_is_saved_back_unless_set(psd, tmp_path):
    path = tmp_path / "unknown-blend.psd"
    path.write_bytes(red_layer(blend=b"zzzz"))
    doc = psd.fileformats.psd.PsdImage(str(path))
    (layer,) = doc.layers
    assert layer.blend_mode_key is psd.fileformats.core.blending.BlendMode.NORMAL
    layer.name = "edited"
    doc.add_regular_layer()  # an empty layer on top: the document composited anew
    assert exported_rgba(psd, doc) == b"\xff\x00\x00\xff" * 16
    kept = tmp_path / "kept.psd"
    doc.save(str(kept))
    assert b"8BIMzzzz" in kept.read_bytes()
    again = psd.fileformats.psd.PsdImage(str(kept))
    assert again.layers[0].blend_mode_key is psd.fileformats.core.blending.BlendMode.NORMAL
    again.layers[0].blend_mode_key = psd.fileformats.core.blending.BlendMode.MULTIPLY
    changed = tmp_path / "changed.psd"
    again.save(str(changed))
    assert b"8BIMzzzz" not in changed.read_bytes() and b"8BIMmul " in changed.read_bytes()
    psd_tools = pytest.importorskip("psd_tools")
    assert psd_tools.PSDImage.open(str(changed))[0].blend_mode.name == "MULTIPLY"


def test_every_blend_mode_member_reads_back_as_itself(psd):
    BlendMode = psd.fileformats.core.blending.BlendMode
    layer = psd.fileformats.psd.layers.Layer()
    for member in BlendMode:
        layer.blend_mode_key = member
        assert layer.blend_mode_key is member


def test_rows_too_long_for_a_two_byte_run_length_count_are_saved_raw(psd, tmp_path):
    # A 32-bit document 17,000 pixels wide: a row of noise packs to more than 65,535 bytes.
    width, height = 17000, 2
    noise = os.urandom(width * height * 3 * 4)
    path = tmp_path / "wide.psd"
    path.write_bytes(header(width, height, channels=3, depth=32) + struct.pack(">III", 0, 0, 0) +
                     struct.pack(">H", 0) + noise)
    saved = tmp_path / "saved.psd"
    psd.fileformats.psd.PsdImage(str(path)).save(str(saved))
    psd_tools = pytest.importorskip("psd_tools")
    theirs = psd_tools.PSDImage.open(str(saved))
    assert b"".join(theirs._record.image_data.get_data(theirs._record.header)) == noise


@pytest.mark.skipif(SANITIZED, reason="the sanitizer's allocator reports running out of memory itself")
def test_a_capacity_no_memory_holds_is_the_out_of_memory_exception_not_an_abort():
    # The array list reserves room for the items a sequence says it has before they are added.
    child = run_child('''
        import brimle.psd, brimle_standin_probe as probe
        hid = probe.call("Brimle.Kovrin.Testing.Arrays", "MakeArrayList", [1])
        wrapper, err = probe.entry("olist.write_arrlist", hid)
        try:
            wrapper.extend(range(2**31 - 1))
            emit("extended")
        except RuntimeError as e:
            emit([str(e), len(wrapper)])
    ''')
    assert child.returncode == 0, child.stderr[-2000:]
    assert child.value[0].startswith("Proxy error(System.OutOfMemoryException)") and child.value[1] == 1, child.value
