"""The raster budget: what one load or replacement may decode is bounded by `Configuration.buffer_size_hint`
(MiB; 0 or less gives the default budget), and a picture beyond it is refused with OutOfMemoryException naming
the bytes it needs, before its pixels are made: `Image.load`, `Layer(stream)` and a smart object's
`replace_contents` from a file or an image. Large pictures are small PNG files of one-bit gray rows."""

import io
import os
import shutil
import struct
import zlib

import pytest

from conftest import run_child
from psd_corpus import CORPUS, REFERENCE

EMBEDDED = "layers/smartobject-layer.psd"


def gray_png(width, height, padding=0):
    """A PNG of width x height one-bit gray pixels, all black (a few bytes a row once deflated), with an
    ancillary chunk of `padding` bytes that makes the file as large as one whose size justifies the pixels."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = bytes(1 + (width + 7) // 8) * 256
    packer = zlib.compressobj(1)
    body = b"".join(packer.compress(rows) for _ in range(height // 256))
    body += packer.compress(rows[:len(rows) // 256 * (height % 256)]) + packer.flush()
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 1, 0, 0, 0, 0)) +
            (chunk(b"prVt", bytes(padding)) if padding else b"") + chunk(b"IDAT", body) + chunk(b"IEND", b""))


@pytest.fixture
def budget(psd):
    """Sets the budget in MiB for a test, and the default again after it."""
    configuration = psd.memorymanagement.Configuration
    yield configuration.set_buffer_size_hint
    configuration.set_buffer_size_hint(0)


def smart_object(fmt, tmp_path):
    path = tmp_path / "so.psd"
    shutil.copy(os.path.join(CORPUS, EMBEDDED), path)
    doc = fmt.PsdImage(str(path))
    so = fmt.layers.smartobjects.SmartObjectLayer
    return [so._cast_to(l).value for l in doc.layers if so._is_assignable(l)][0]


def image_load(psd, fmt, tmp_path, data):
    return psd.Image.load(io.BytesIO(data))


def layer_of_stream(psd, fmt, tmp_path, data):
    return fmt.layers.Layer(io.BytesIO(data))


def replace_from_file(psd, fmt, tmp_path, data):
    if not REFERENCE:
        pytest.skip("the document corpus is not on this machine")
    (tmp_path / "big.png").write_bytes(data)
    smart_object(fmt, tmp_path).replace_contents(str(tmp_path / "big.png"))


LOADS = [image_load, layer_of_stream, replace_from_file]


@pytest.mark.parametrize("load", LOADS, ids=lambda f: f.__name__)
def test_a_picture_beyond_the_budget_a_user_sets_is_refused_naming_its_size(psd, fmt, tmp_path, budget, load):
    data = gray_png(1000, 1000)
    budget(3)
    with pytest.raises(RuntimeError, match=r"OutOfMemoryException.*1000 x 1000 pixels needs 4000000 bytes, "
                                           r"more than the raster budget of 3145728 bytes"):
        load(psd, fmt, tmp_path, data)
    budget(4)
    load(psd, fmt, tmp_path, data)
    assert psd.memorymanagement.Configuration.buffer_size_hint == 4


def test_contents_replaced_from_an_image_are_held_to_the_budget(psd, fmt, tmp_path, budget):
    if not REFERENCE:
        pytest.skip("the document corpus is not on this machine")
    image = psd.Image.load(io.BytesIO(gray_png(1000, 1000)))
    layer = smart_object(fmt, tmp_path)
    before = bytes(layer.contents)
    budget(2)
    with pytest.raises(RuntimeError, match="OutOfMemoryException.*needs 4000000 bytes"):
        layer.replace_contents(image)
    assert bytes(layer.contents) == before
    budget(-3)  # no budget of its own: the default
    layer.replace_contents(image)
    assert bytes(layer.contents)[:4] == b"\x89PNG" and bytes(layer.contents) != before


# The default budget refuses what a small file can make large, in a process that could not hold it.
@pytest.mark.parametrize("side, call", [
    (16000, "psd.fileformats.psd.layers.Layer(io.BytesIO(data))"),
    (16000, "psd.Image.load(io.BytesIO(data))"),
    (30000, "smart.replace_contents(path)"),
])
def test_the_default_budget_refuses_a_huge_picture_before_allocating(tmp_path, side, call):
    if "smart" in call and not REFERENCE:
        pytest.skip("the document corpus is not on this machine")
    # As large as the files that stand for them: 281 KB, 875 KB.
    (tmp_path / "big.png").write_bytes(gray_png(side, side, padding=300_000 if side < 30000 else 875_000))
    r = run_child(f"""
        import io, resource
        import brimle.psd as psd
        import brimle.psd.fileformats.psd.layers
        path = {str(tmp_path / "big.png")!r}
        data = open(path, "rb").read()
        if "smart" in {call!r}:
            so = psd.fileformats.psd.layers.smartobjects.SmartObjectLayer
            doc = psd.fileformats.psd.PsdImage({os.path.join(CORPUS, EMBEDDED)!r})
            smart = [so._cast_to(l).value for l in doc.layers if so._is_assignable(l)][0]
        limit_address_space(256 << 20)  # far below the {side * side * 4} bytes the pixels would take
        try:
            {call}
            emit("loaded")
        except RuntimeError as e:
            emit(str(e))
    """)
    assert r.returncode == 0, r.stderr[-2000:]
    assert "OutOfMemoryException" in r.value and f"needs {side * side * 4} bytes" in r.value, r.value


def zip_bomb_document(side):
    """A side x side RGB document without layers whose merged image is a ZIP of zeros (about a thousandth of
    the pixels' size): deflate blocks of 1 MiB of zeros, each flushed whole so that they repeat, and the
    stream's checksum, which for n zeros is (n mod 65521) << 16 | 1."""
    size = side * side * 3
    chunk = 1 << 20
    packer = zlib.compressobj(9)
    first = packer.compress(bytes(chunk)) + packer.flush(zlib.Z_FULL_FLUSH)
    block = packer.compress(bytes(chunk)) + packer.flush(zlib.Z_FULL_FLUSH)
    last = packer.compress(bytes(size - chunk * (size // chunk))) + packer.flush(zlib.Z_FULL_FLUSH)
    body = first + block * (size // chunk - 1) + last + b"\x03\x00" + struct.pack(">I", (size % 65521) << 16 | 1)
    header = b"8BPS" + struct.pack(">H6xHIIHH", 1, 3, side, side, 8, 3)
    return header + struct.pack(">III", 0, 0, 0) + struct.pack(">H", 2) + body


@pytest.mark.parametrize("call", ["SmartObjectLayer(stream)", "Layer(stream)", "smart object replace_contents(path)"])
def test_a_document_declaring_a_huge_picture_is_refused_at_once_naming_its_size(psd, fmt, tmp_path, call):
    import time
    data = zip_bomb_document(20000)
    assert len(data) < 1_300_000
    assert zlib.decompressobj().decompress(data[40:], 1 << 16) == bytes(1 << 16)  # a sound deflate stream
    (tmp_path / "bomb.psd").write_bytes(data)
    make = {
        "SmartObjectLayer(stream)": lambda: fmt.layers.smartobjects.SmartObjectLayer(io.BytesIO(data)),
        "Layer(stream)": lambda: fmt.layers.Layer(io.BytesIO(data)),
        "smart object replace_contents(path)": lambda: smart_object(fmt, tmp_path).replace_contents(str(tmp_path / "bomb.psd")),
    }[call]
    if "replace" in call and not REFERENCE:
        pytest.skip("the document corpus is not on this machine")
    start = time.monotonic()
    with pytest.raises(RuntimeError, match=r"OutOfMemoryException.*20000 x 20000 pixels.*\b1600000000 bytes"):
        make()
    assert time.monotonic() - start < 1.0  # nothing decoded
