"""Large documents: any size the format allows opens while its records fit in memory (pixels decoded when
read), exports and saves; pixels too many for memory fail their own read with OutOfMemoryException saying
the bytes they need; a new document is refused by the format's limit or by memory, saying which."""

import io
import struct
import textwrap

import pytest

import psd_writer as w
from conftest import SANITIZED, run_child

psd_tools = pytest.importorskip("psd_tools")
Image = pytest.importorskip("PIL.Image")

SIDE = 10000
GRAY = (200, 200, 200)


@pytest.fixture(scope="module")
def sparse(tmp_path_factory):
    """A 10,000 x 10,000 document: a uniform merged image and one small red layer."""
    red = w.Layer("dot", 5000, 5000, 5002, 5002, {0: w.solid(2, 2, 255), 1: w.solid(2, 2, 0), 2: w.solid(2, 2, 0)})
    path = tmp_path_factory.mktemp("large") / "sparse.psd"
    path.write_bytes(w.document(SIDE, SIDE, 3, w.constant_rle(GRAY, SIDE, SIDE), layers=[red]))
    return path


def test_a_sparse_large_document_opens_exports_and_saves(psd, fmt, sparse, tmp_path):
    theirs = psd_tools.PSDImage.open(str(sparse))
    doc = fmt.PsdImage(str(sparse))
    assert (doc.width, doc.height) == (theirs.width, theirs.height) == (SIDE, SIDE)
    (layer,) = doc.layers
    assert (layer.name, layer.left, layer.top, layer.right, layer.bottom) == ("dot", *theirs[0].bbox)
    assert list(layer.load_argb_32_pixels(psd.Rectangle(0, 0, 2, 2))) == [-65536] * 4
    out = io.BytesIO()
    doc.save(out, psd.imageoptions.PngOptions())
    Image.MAX_IMAGE_PIXELS = None
    image = Image.open(io.BytesIO(out.getvalue()))
    assert image.size == (SIDE, SIDE)
    assert {image.getpixel(p) for p in [(0, 0), (9999, 9999), (5000, 5000), (1234, 8765)]} == {GRAY + (255,)}
    saved = tmp_path / "saved.psd"
    doc.save(str(saved))
    again = psd_tools.PSDImage.open(str(saved))
    assert (again.width, again.height, again[0].name, again[0].bbox) == (SIDE, SIDE, "dot", theirs[0].bbox)
    assert again[0].topil().convert("RGB").tobytes() == bytes((255, 0, 0)) * 4
    assert [l.name for l in fmt.PsdImage(str(saved)).layers] == ["dot"]


@pytest.mark.skipif(SANITIZED, reason="an address-space limit starves the sanitizer's own reservations")
def test_pixels_too_many_for_memory_fail_their_read_with_the_bytes_they_need(sparse):
    # The process's address space is held to what it uses now and a little more: the document's 400,000,000
    # bytes of pixels cannot be had, nor a new document's.
    child = run_child(textwrap.dedent(f"""
        import resource
        import brimle.psd as psd
        fmt = psd.fileformats.psd
        doc = fmt.PsdImage({str(sparse)!r})
        layer = doc.layers[0]
        limit_address_space(96 << 20)
        out = []
        for read in (lambda: doc.load_argb_32_pixels(psd.Rectangle(0, 0, doc.width, doc.height)),
                     lambda: fmt.PsdImage(20000, 20000)):
            try:
                read()
                out.append(None)
            except RuntimeError as e:
                out.append(str(e))
        out.append(list(layer.load_argb_32_pixels(psd.Rectangle(0, 0, 2, 2))))  # a small read still works
        emit(out)
    """))
    assert child.value is not None, child.stderr
    document, new, small = child.value
    assert "OutOfMemoryException" in document and "10000 x 10000 pixels need 400000000 bytes" in document
    assert "OutOfMemoryException" in new and "20000 x 20000 pixels need 1600000000 bytes" in new
    assert small == [-65536] * 4
    assert "stand-in" not in document + new


@pytest.mark.parametrize("size, error, text", [
    ((300001, 1), "ArgumentOutOfRangeException", "width of 300001 pixels is more than the format allows (300000"),
    ((1, 300001), "ArgumentOutOfRangeException", "height of 300001 pixels is more than the format allows (300000"),
    ((300000, 300000), "OutOfMemoryException", "300000 x 300000 pixels need 360000000000 bytes"),
])
def test_a_new_document_is_refused_by_the_format_or_by_memory(fmt, size, error, text):
    with pytest.raises(RuntimeError) as info:
        fmt.PsdImage(*size)
    assert error in str(info.value) and text in str(info.value)


def test_a_new_document_larger_than_the_old_limit_is_made(psd, fmt):
    doc = fmt.PsdImage(9000, 8000)  # more pixels than 8192 x 8192
    assert (doc.width, doc.height) == (9000, 8000)
    assert list(doc.load_argb_32_pixels(psd.Rectangle(8999, 7999, 1, 1))) == [0]


def test_a_document_file_of_many_megabytes_reads_whole_from_a_path_and_from_a_stream(psd, fmt, tmp_path):
    # Noise (no run lengths shorten it), raw: a file of some 9 MB, a layer's channels at its start and the
    # merged image at its end.
    import random
    noise = random.Random(7)
    width, height = 1700, 1700
    planes = [noise.randbytes(width * height) for _ in range(3)]
    layer = w.Layer("noise", 10, 20, 74, 84, {c: noise.randbytes(64 * 64) for c in range(3)})
    path = tmp_path / "large-noise.psd"
    path.write_bytes(w.document(width, height, 3, w.merged_raw(planes), layers=[layer]))
    assert path.stat().st_size > 8 << 20
    theirs = psd_tools.PSDImage.open(str(path))
    merged = theirs.topil().convert("RGBA").tobytes()
    (their_layer,) = theirs
    layer_rgba = their_layer.topil().convert("RGBA").tobytes()
    for doc in (fmt.PsdImage(str(path)), fmt.PsdImage(io.BytesIO(path.read_bytes()))):
        out = io.BytesIO()
        doc.save(out, psd.imageoptions.PngOptions())
        assert Image.open(io.BytesIO(out.getvalue())).convert("RGBA").tobytes() == merged
        argb = doc.layers[0].load_argb_32_pixels(psd.Rectangle(0, 0, 64, 64))
        assert b"".join(struct.pack("BBBB", v >> 16 & 255, v >> 8 & 255, v & 255, v >> 24 & 255) for v in argb) == layer_rgba
