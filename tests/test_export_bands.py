"""Exports of a huge canvas are made a band of rows at a time and written to their destination as they are
encoded: a 30,000 x 30,000 document of compressed zeros (run-length or deflated merged image, 8 or 16 bits)
exports as PNG, TIFF (uncompressed too), JPEG and BMP in a child whose address space is held to the opened
document and 256 MiB more, and reads back with Pillow; a raster budget a user set refuses an export's buffer
beyond it before any row is made. A file, a stream that can seek and one that cannot take the same bytes, a
chunk at a time; a destination that fails midway fails the save and leaves the old file whole."""

import io
import os
import struct
import textwrap
import time
import zlib

import pytest

import psd_writer as w
from conftest import SANITIZED, run_child, sibling_to_object

Image = pytest.importorskip("PIL.Image")

SIDE = 30000


def deflated_zeros(total, chunk=18_000_000):
    """A zlib stream of `total` zero bytes, made from one fully flushed block of `chunk` zeros repeated (each
    such block stands alone), its checksum that of the zeros."""
    assert total % chunk == 0
    packer = zlib.compressobj(6)
    packer.compress(bytes(chunk))
    packer.flush(zlib.Z_FULL_FLUSH)
    block = packer.compress(bytes(chunk)) + packer.flush(zlib.Z_FULL_FLUSH)
    header = zlib.compress(b"")[:2]
    adler = (total % 65521) << 16 | 1
    return header + block * (total // chunk) + b"\x03\x00" + struct.pack(">I", adler)


@pytest.fixture(scope="module")
def huge(tmp_path_factory):
    folder = tmp_path_factory.mktemp("bands")
    docs = {
        "rle8": w.document(SIDE, SIDE, 3, w.constant_rle((0, 0, 0), SIDE, SIDE)),
        "zip8": w.document(SIDE, SIDE, 3, struct.pack(">H", 2) + deflated_zeros(SIDE * SIDE * 3)),
        "zip16gray": w.document(SIDE, SIDE, 1, struct.pack(">H", 2) + deflated_zeros(SIDE * SIDE * 2), mode=1, depth=16),
    }
    paths = {}
    for name, data in docs.items():
        paths[name] = folder / f"{name}.psd"
        paths[name].write_bytes(data)
    assert paths["zip8"].stat().st_size < 3 << 20
    return paths


EXPORT = r'''
import time
import brimle.psd as psd
io_ = psd.imageoptions
tiff = psd.fileformats.tiff.enums
doc = psd.fileformats.psd.PsdImage(SOURCE)
def options(kind):
    if kind == "png":
        o = io_.PngOptions()
        o.compression_level = 1
    elif kind == "png16":
        o = io_.PngOptions()
        o.compression_level = 1
        o.color_type = psd.fileformats.png.PngColorType.GRAYSCALE
    elif kind == "tiff":
        o = io_.TiffOptions(tiff.TiffExpectedFormat.TIFF_LZW_RGBA)
    elif kind == "tiff16":
        o = io_.TiffOptions(tiff.TiffExpectedFormat.TIFF_LZW_BW)
        o.bits_per_sample = [16]
    elif kind == "tiffraw":
        o = io_.TiffOptions(tiff.TiffExpectedFormat.DEFAULT)
    elif kind == "bmp":
        o = io_.BmpOptions()
    else:
        o = io_.JpegOptions()
    return o
o = options(KIND)
limit_address_space(256 << 20)
start = time.monotonic()
try:
    doc.save(TARGET, o)
    emit(["ok", time.monotonic() - start])
except RuntimeError as e:
    emit([str(e), time.monotonic() - start])
'''


def export_in_child(source, kind, target):
    code = EXPORT.replace("SOURCE", repr(str(source))).replace("KIND", repr(kind)).replace("TARGET", repr(str(target)))
    child = run_child(code)
    assert child.value is not None, child.stderr[-3000:]
    return child.value


def png_rows_are(path, pixel):
    """A non-interlaced 8-bit PNG inflated a piece at a time: rows of SIDE pixels, the first `pixel` repeated
    (unfiltered, or filtered to zeros against its left neighbour) and every later one, against the row
    above, all zeros."""
    data = path.read_bytes()
    at, inflater = 8, zlib.decompressobj()
    stride = 1 + SIDE * len(pixel)
    total, first, rest_zero = 0, None, True
    while at < len(data):
        n, kind = struct.unpack(">I4s", data[at:at + 8])
        piece = data[at + 8:at + 8 + n] if kind == b"IDAT" else b""
        at += 12 + n
        while piece:
            out = inflater.decompress(piece, 1 << 22)
            piece = inflater.unconsumed_tail
            if first is None:
                first = out[:stride]
            later = out[max(0, stride - total):]
            # Filter type 2 (up) makes zeros of a row that repeats the one above: its type byte then zeros.
            rest_zero = rest_zero and later.replace(b"\x02", b"").strip(b"\0") == b""
            total += len(out)
    unfiltered = first == b"\0" + bytes(pixel) * SIDE
    left = first[0] == 1 and first[1:1 + len(pixel)] == bytes(pixel) and first[1 + len(pixel):].strip(b"\0") == b""
    return total == SIDE * stride and (unfiltered or left) and rest_zero


@pytest.mark.skipif(SANITIZED, reason="an address-space limit starves the sanitizer's own reservations")
@pytest.mark.parametrize("name, kind", [
    ("rle8", "png"), ("zip8", "png"), ("rle8", "tiff"), ("zip8", "jpeg"), ("zip16gray", "png16"), ("zip16gray", "tiff16"),
    ("rle8", "tiffraw"), ("rle8", "bmp"), ("zip8", "bmp"),
])
def test_a_huge_canvas_exports_within_256_mib_beyond_its_document(huge, tmp_path, name, kind):
    target = tmp_path / f"out.{kind}"
    try:
        check_huge_export(huge[name], kind, target)
    finally:
        target.unlink(missing_ok=True)  # gigabytes of the disk others share


def check_huge_export(source, kind, target):
    result, seconds = export_in_child(source, kind, target)
    assert result == "ok", result
    assert seconds < 40, seconds
    Image.MAX_IMAGE_PIXELS = None
    with Image.open(target) as image:
        assert image.size == (SIDE, SIDE)
        modes = {"png": {"RGBA"}, "tiff": {"RGBA"}, "jpeg": {"RGB"}, "png16": {"I", "I;16", "I;16B"},
                 "tiff16": {"I;16", "I;16B", "I"}, "tiffraw": {"RGBA"}, "bmp": {"RGB"}}[kind]
        assert image.mode in modes, image.mode
        if kind == "jpeg":  # decoded at an eighth of its size
            image.draft("RGB", (SIDE // 8, SIDE // 8))
            small = image.convert("RGB")
            assert small.size == (SIDE // 8, SIDE // 8)
            assert max(max(band) for band in small.getextrema()) <= 2
    if kind == "png":
        assert png_rows_are(target, (0, 0, 0, 255))
    if kind in ("tiffraw", "bmp"):
        # Some 2.7 and 3.6 GB of samples: mapped, not read whole, and looked at on a sparse grid of rows and
        # columns, the first and the last row whole.
        numpy = pytest.importorskip("numpy")
        if kind == "bmp":
            assert target.stat().st_size == 54 + SIDE * SIDE * 3
            samples = numpy.memmap(target, numpy.uint8, "r", 54, (SIDE, SIDE, 3))
            black = (0, 0, 0)
        else:
            tifffile = pytest.importorskip("tifffile")
            with tifffile.TiffFile(target) as t:
                page = t.pages[0]
                assert page.shape == (SIDE, SIDE, 4) and page.compression == 1 and page.is_contiguous
            samples = tifffile.memmap(target, mode="r")
            black = (0, 0, 0, 255)
        for rows in (samples[::997, ::991], samples[:1], samples[-1:]):
            assert {tuple(v) for v in numpy.unique(rows.reshape(-1, rows.shape[-1]), axis=0)} == {black}
        del samples
    if kind in ("tiff", "tiff16", "png16"):
        # Read whole where the picture is small enough to hold: a band of its rows (Pillow crops on load).
        with Image.open(target) as image:
            corner = image.crop((SIDE - 4, 0, SIDE, 4)) if kind != "png16" else None
            if corner is not None:
                assert set(corner.getdata()) == ({(0, 0, 0, 255)} if kind == "tiff" else {0})


NOISE_SIDE = 10000


@pytest.fixture(scope="module")
def big_noise(tmp_path_factory):
    """A flat RGB document of 10,000 x 10,000 pixels of noise (its merged image raw, 300 MB) and its planes."""
    numpy = pytest.importorskip("numpy")
    planes = numpy.random.default_rng(3).integers(0, 256, (3, NOISE_SIDE, NOISE_SIDE), numpy.uint8)
    path = tmp_path_factory.mktemp("big_noise") / "noise.psd"
    path.write_bytes(w.document(NOISE_SIDE, NOISE_SIDE, 3, w.merged_raw([p.tobytes() for p in planes])))
    yield path, planes
    path.unlink()


@pytest.mark.skipif(SANITIZED, reason="an address-space limit starves the sanitizer's own reservations")
@pytest.mark.parametrize("kind", ["png0", "tiffraw", "bmp"])
def test_an_export_of_incompressible_pixels_is_written_within_256_mib_beyond_its_document(big_noise, tmp_path, kind):
    """Files as large as the document (300 and 400 MB) that would not fit beside it held whole."""
    numpy = pytest.importorskip("numpy")
    (path, planes), target = big_noise, tmp_path / f"out.{kind}"
    try:
        code = EXPORT.replace("o = options(KIND)", "o = options(KIND)\nif KIND == 'png0': o.compression_level = 0")
        code = code.replace("if kind == \"png\":", "if kind in (\"png\", \"png0\"):")
        child = run_child(code.replace("SOURCE", repr(str(path))).replace("KIND", repr(kind)).replace("TARGET", repr(str(target))))
        assert child.value is not None, child.stderr[-3000:]
        assert child.value[0] == "ok", child.value
        Image.MAX_IMAGE_PIXELS = None
        with Image.open(target) as image:
            assert image.size == (NOISE_SIDE, NOISE_SIDE)
            if kind == "png0":
                image.verify()  # every chunk's checksum, without decoding the pixels
        if kind == "png0":
            return
        # Rows on a sparse grid, against the document's planes.
        if kind == "bmp":
            samples = numpy.memmap(target, numpy.uint8, "r", 54, (NOISE_SIDE, NOISE_SIDE, 3))[::-1, :, ::-1]
        else:
            samples = pytest.importorskip("tifffile").memmap(target, mode="r")
        for y in (0, 1, 4999, NOISE_SIDE - 1):
            assert (samples[y, :, :3] == planes[:, y, :].T).all(), y
        del samples
    finally:
        target.unlink(missing_ok=True)


def test_a_budget_a_user_set_refuses_an_export_buffer_beyond_it_at_once(psd, fmt, tmp_path):
    configuration = psd.memorymanagement.Configuration
    path = tmp_path / "wide.psd"
    path.write_bytes(w.document(4000, 3000, 3, w.constant_rle((10, 20, 30), 4000, 3000)))
    doc = fmt.PsdImage(str(path))
    cases = [
        (psd.imageoptions.GifOptions(), "the GIF's image needs 48000000 bytes"),
        (psd.imageoptions.BmpOptions(), "the BMP file needs 36000054 bytes"),
        (psd.imageoptions.TiffOptions(psd.fileformats.tiff.enums.TiffExpectedFormat.DEFAULT),
         "the TIFF file needs 48000000 bytes"),
    ]
    interlaced = psd.imageoptions.PngOptions()
    interlaced.progressive = True
    cases.append((interlaced, "the interlaced PNG's image needs 48000000 bytes"))
    configuration.set_buffer_size_hint(16)
    try:
        for options, text in cases:
            start = time.monotonic()
            out = io.BytesIO()
            with pytest.raises(RuntimeError) as info:
                doc.save(out, options)
            assert "OutOfMemoryException" in str(info.value) and text in str(info.value), str(info.value)
            assert "more than the raster budget of 16777216 bytes" in str(info.value)
            assert time.monotonic() - start < 0.5  # refused before the rows are made
            assert out.getvalue() == b""
        # What streams a band at a time stays within it and exports.
        out = io.BytesIO()
        doc.save(out, psd.imageoptions.PngOptions())
    finally:
        configuration.set_buffer_size_hint(0)
    image = Image.open(io.BytesIO(out.getvalue()))
    assert image.size == (4000, 3000)
    assert {image.getpixel(p) for p in [(0, 0), (3999, 2999), (2000, 1500)]} == {(10, 20, 30, 255)}
    # With the budget back at its default, the same exports are made.
    for options, _ in cases:
        out = io.BytesIO()
        doc.save(out, options)
        assert Image.open(io.BytesIO(out.getvalue())).size == (4000, 3000)


# ---- the destinations an export is written to as it is encoded -----------------------------------------

# The formats, and the options that ask for them; of this noise, PNG, TIFF and BMP files take more than two
# chunks (4 MiB each).
NOISE_SIZE = (2000, 1500)
STREAMED = {
    "png": lambda io_, tiff: io_.PngOptions(),
    "tiff": lambda io_, tiff: io_.TiffOptions(tiff.TiffExpectedFormat.DEFAULT),
    "tiff lzw": lambda io_, tiff: io_.TiffOptions(tiff.TiffExpectedFormat.TIFF_LZW_RGBA),
    "jpeg": lambda io_, tiff: io_.JpegOptions(),
    "bmp": lambda io_, tiff: io_.BmpOptions(),
    "gif": lambda io_, tiff: io_.GifOptions(),
}


@pytest.fixture(scope="module")
def noise(tmp_path_factory):
    """A flat RGB document of noise (its merged image raw) and its pixels."""
    numpy = pytest.importorskip("numpy")
    width, height = NOISE_SIZE
    pixels = numpy.random.default_rng(7).integers(0, 256, (height, width, 3), numpy.uint8)
    path = tmp_path_factory.mktemp("noise") / "noise.psd"
    path.write_bytes(w.document(width, height, 3, w.merged_raw([pixels[..., k].tobytes() for k in range(3)])))
    return path, pixels


class Recorder(io.RawIOBase):
    """A writable stream that keeps what it is given and the place and size of every write; it can seek only
    when told, and its write() raises once it would take more than `fail_after` bytes in all."""

    def __init__(self, seekable, fail_after=None, prefix=b""):
        self.data, self.at, self.writes, self.can_seek, self.fail_after = bytearray(prefix), len(prefix), [], seekable, fail_after
        self.after_failure, self.places = 0, []

    def writable(self):
        return True

    def seekable(self):
        return self.can_seek

    def seek(self, offset, whence=0):
        if not self.can_seek:
            raise io.UnsupportedOperation("seek")
        self.at = [offset, self.at + offset, len(self.data) + offset][whence]
        return self.at

    def tell(self):
        return self.at

    def write(self, b):
        b = bytes(b)
        if self.fail_after is not None and sum(self.writes) + len(b) > self.fail_after:
            self.after_failure += 1
            raise OSError(28, "the stream's disk is full")
        self.writes.append(len(b))
        self.places.append((self.at, len(b)))
        self.data.extend(bytes(max(0, self.at - len(self.data))))  # past the end: zeros between, as a file
        self.data[self.at:self.at + len(b)] = b
        self.at += len(b)
        return len(b)


def managed_memory_stream(psd, probe):
    """An empty managed memory stream of the stand-in, as the wrapper a save takes, and the object it is."""
    managed = sibling_to_object()(probe.handle_address(probe.call("Brimle.Kovrin.Testing.Streams", "Memory", b"", None, 0)))
    return psd._kovrin._interop._StreamWrapper._reinterpret_obj(managed), managed


@pytest.mark.parametrize("kind", sorted(STREAMED))
def test_an_export_is_the_same_file_on_a_path_and_through_any_stream_written_a_chunk_at_a_time(psd, probe, noise, tmp_path, kind):
    path, pixels = noise
    doc = psd.fileformats.psd.PsdImage(str(path))
    options = lambda: STREAMED[kind](psd.imageoptions, psd.fileformats.tiff.enums)
    target = tmp_path / "out"
    doc.save(str(target), options())
    expected = target.read_bytes()
    assert len(expected) > 8 << 20 or kind in ("jpeg", "gif", "tiff lzw"), len(expected)
    memory = io.BytesIO()
    doc.save(memory, options())
    assert memory.getvalue() == expected
    managed, _kept = managed_memory_stream(psd, probe)
    doc.save(managed, options())
    assert bytes(psd.StreamContainer(managed).to_bytes()) == expected
    # A stream that cannot seek, one that can, and one whose file starts after bytes of its own.
    for stream, prefix in ((Recorder(False), b""), (Recorder(True), b""), (Recorder(True, prefix=b"head"), b"head")):
        doc.save(stream, options())
        assert bytes(stream.data) == prefix + expected, (stream.can_seek, prefix)
        # Chunks of at most 4 MiB as they are encoded; a TIFF a stream cannot seek in is written whole.
        if not (kind.startswith("tiff") and not stream.can_seek) and kind != "gif":
            assert max(stream.writes) <= 4 << 20 and len(stream.writes) >= len(expected) >> 22, stream.writes[:8]
    with Image.open(io.BytesIO(expected)) as image:
        assert image.size == NOISE_SIZE
        got = pytest.importorskip("numpy").asarray(image.convert("RGB"))
    if kind in ("png", "tiff", "tiff lzw", "bmp"):
        assert (got == pixels).all()
    if kind == "tiff":  # (tifffile reads LZW only with a codec package this machine may lack)
        tifffile = pytest.importorskip("tifffile")
        assert (tifffile.imread(io.BytesIO(expected))[..., :3] == pixels).all()


@pytest.mark.parametrize("kind", ["png", "tiff", "jpeg", "bmp"])
@pytest.mark.parametrize("seekable", [False, True], ids=["unseekable", "seekable"])
def test_a_stream_whose_write_fails_midway_fails_the_export_and_is_written_no_more(psd, noise, kind, seekable):
    path, _ = noise
    doc = psd.fileformats.psd.PsdImage(str(path))
    whole = io.BytesIO()
    doc.save(whole, STREAMED[kind](psd.imageoptions, psd.fileformats.tiff.enums))
    stream = Recorder(seekable, fail_after=len(whole.getvalue()) // 2)
    with pytest.raises((OSError, RuntimeError), match="the stream's disk is full"):
        doc.save(stream, STREAMED[kind](psd.imageoptions, psd.fileformats.tiff.enums))
    assert stream.after_failure == 1  # nothing more is tried once a write failed
    # Each write it took holds the file's bytes at their place (in order from the start, but for a seekable
    # BMP's bands of rows, placed from its end).
    expected = whole.getvalue()
    taken = sum(n for _, n in stream.places)
    assert taken < len(expected)
    data = stream.data
    if kind == "tiff":  # the offset of its directory, bytes 4 to 8, is written last
        data, expected = data[:4] + bytes(4) + data[8:], expected[:4] + bytes(4) + expected[8:]
    assert all(data[at:at + n] == expected[at:at + n] for at, n in stream.places)
    # A file of more than two chunks fails after its first (a TIFF for a stream that cannot seek goes whole).
    if len(expected) > 8 << 20 and (seekable or kind != "tiff"):
        assert taken >= 3 << 20, taken


# Exports over an existing target (a second hard link to it where asked) under a file-size limit of half the
# file; what each raised and what every name then holds.
FILE_SIZE_LIMIT = r'''
import os, resource, signal
import brimle.psd as psd
signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
doc = psd.fileformats.psd.PsdImage(SOURCE)
io_, tiff = psd.imageoptions, psd.fileformats.tiff.enums
kinds = {"png": io_.PngOptions, "tiff": lambda: io_.TiffOptions(tiff.TiffExpectedFormat.DEFAULT),
         "jpeg": io_.JpegOptions, "bmp": io_.BmpOptions}
out = []
for kind, make in kinds.items():
    limit = LIMITS[kind]
    for linked in (False, True):
        directory = os.path.join(DIR, kind + ("-linked" if linked else ""))
        os.mkdir(directory)
        target = os.path.join(directory, "target")
        with open(target, "wb") as f:
            f.write(b"old")
        if linked:
            os.link(target, os.path.join(directory, "other"))
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit, resource.RLIM_INFINITY))
        try:
            doc.save(target, make())
            result = "saved"
        except RuntimeError as e:
            result = str(e)
        resource.setrlimit(resource.RLIMIT_FSIZE, (resource.RLIM_INFINITY, resource.RLIM_INFINITY))
        names = sorted(os.listdir(directory))
        out.append([kind, linked, result, {n: open(os.path.join(directory, n), "rb").read().decode("latin-1")[:8] for n in names}])
emit(out)
'''


def test_a_full_disk_midway_through_an_export_fails_it_and_keeps_the_old_file_under_every_name(psd, noise, tmp_path):
    path, _ = noise
    doc = psd.fileformats.psd.PsdImage(str(path))
    limits = {}
    for kind in ("png", "tiff", "jpeg", "bmp"):
        whole = io.BytesIO()
        doc.save(whole, STREAMED[kind](psd.imageoptions, psd.fileformats.tiff.enums))
        limits[kind] = len(whole.getvalue()) // 2  # past the first chunk of the larger files
    code = (FILE_SIZE_LIMIT.replace("SOURCE", repr(str(path))).replace("DIR", repr(str(tmp_path)))
            .replace("LIMITS", repr(limits)))
    child = run_child(code)
    assert child.returncode == 0 and child.value is not None, child.stderr[-3000:]
    assert len(child.value) == 8
    for kind, linked, result, names in child.value:
        target = tmp_path / (kind + ("-linked" if linked else "")) / "target"
        assert result == f"Proxy error(System.IO.IOException): Could not write file '{target}': File too large", (kind, linked)
        assert names == ({"other": "old", "target": "old"} if linked else {"target": "old"}), (kind, linked)


def test_the_chunks_an_export_is_written_in_are_no_larger_than_a_budget_a_user_set(psd, noise):
    path, _ = noise
    doc = psd.fileformats.psd.PsdImage(str(path))
    expected = io.BytesIO()
    doc.save(expected, psd.imageoptions.PngOptions())
    configuration = psd.memorymanagement.Configuration
    configuration.set_buffer_size_hint(1)
    try:
        stream = Recorder(False)
        doc.save(stream, psd.imageoptions.PngOptions())
    finally:
        configuration.set_buffer_size_hint(0)
    assert bytes(stream.data) == expected.getvalue()
    assert max(stream.writes) <= 1 << 20 and len(stream.writes) > len(expected.getvalue()) >> 20, stream.writes[:4]


# ---- streams at the edges: a position near the largest, a stream that cannot seek -----------------------

class FarAway(io.RawIOBase):
    """A seekable stream whose position starts near the largest a stream has; keeps the places it is sought
    to and counts what it is given (keeping none of it)."""

    def __init__(self):
        self.at, self.places, self.written = 2 ** 63 - 100, [], 0

    def writable(self):
        return True

    def seekable(self):
        return True

    def seek(self, offset, whence=0):
        self.at = [offset, self.at + offset, self.at][whence]
        self.places.append(self.at)
        return self.at

    def tell(self):
        return self.at

    def write(self, b):
        self.at += len(b)
        self.written += len(b)
        return len(b)


@pytest.mark.parametrize("kind", ["bmp", "tiff"])  # each writes bytes over at their places
def test_a_stream_whose_position_is_near_the_largest_fails_the_save_before_it_is_moved(psd, noise, kind):
    path, _ = noise
    doc = psd.fileformats.psd.PsdImage(str(path))
    stream = FarAway()
    with pytest.raises(RuntimeError, match=rf"IOException\): The file cannot be written at the stream's position "
                                           rf"{2 ** 63 - 100}: its \d+ bytes would reach past the largest"):
        doc.save(stream, STREAMED[kind](psd.imageoptions, psd.fileformats.tiff.enums))
    assert all(0 <= at < 2 ** 63 for at in stream.places), stream.places


def test_a_bmp_export_into_a_stream_that_cannot_seek_takes_time_linear_in_its_height(psd, tmp_path):
    # A tall document of zeros whose merged image is deflated: rows come forwards only.
    width, height = 400, 4000
    path = tmp_path / "tall.psd"
    path.write_bytes(w.document(width, height, 3, w.merged_zip([bytes(width * height)] * 3, width)))
    doc = psd.fileformats.psd.PsdImage(str(path))
    times, files = [], []
    for stream in (Recorder(True), Recorder(False)):
        start = time.process_time()
        doc.save(stream, psd.imageoptions.BmpOptions())
        times.append(time.process_time() - start)
        files.append(bytes(stream.data))
    assert files[0] == files[1] and len(files[0]) > width * height * 3
    assert times[1] < 4 * times[0] + 0.5, times
