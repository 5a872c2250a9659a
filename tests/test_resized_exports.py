"""A document without layers, once resized, shows its resized picture wherever it goes: exported to PNG and
JPEG, saved as PSD, and under a layer added to it. Its merged image in the file lies over the canvas it had, a
run-length one with rows of the old width; the exports are read back with Pillow and compared with Pillow's
resize of the file's own composite (psd-tools reads the PSB ones and the bitmaps), the PSD saves read back
with psd-tools and Pillow."""

import io
import os

import pytest

import psd_writer as pw
from psd_corpus import CORPUS, REFERENCE

np = pytest.importorskip("numpy")
PIL = pytest.importorskip("PIL.Image")
psd_tools = pytest.importorskip("psd_tools")


# ---- the documents: corpus files without layers, and small ones made here --------------------------------

def gradient_planes(w, h, channels):
    y, x = np.mgrid[0:h, 0:w]
    planes = [(x * 255 // max(1, w - 1)), (y * 255 // max(1, h - 1)), 128 + 100 * np.sin(x / 5) * np.cos(y / 4)]
    return [p.astype(np.uint8).tobytes() for p in planes[:channels]]


def made_flat(mode):
    """A document without layers whose merged image is run-length compressed as a writer packs it."""
    w, h = 45, 29
    channels, mode_id = (3, 3) if mode == "rgb" else (1, 1)
    planes = gradient_planes(w, h, channels)
    return pw.document(w, h, channels, pw.merged_rle(planes, w, h, runs=True), mode=mode_id)


def bits(rows, w):
    """A bitmap plane of 0/1 rows (1 black), packed eight pixels a byte."""
    row_bytes = (w + 7) // 8
    out = bytearray()
    for row in rows:
        packed = bytearray(row_bytes)
        for x, v in enumerate(row):
            packed[x // 8] |= (0x80 >> (x % 8)) if v else 0
        out += packed
    return bytes(out), row_bytes


def made_bitmap():
    """A 1-bit bitmap document of 24 x 13 without layers: a checker of 3-pixel squares and a black bar, its
    merged image run-length compressed."""
    w, h = 24, 13
    rows = [[1 if y >= 10 else ((x // 3 + y // 3) % 2) for x in range(w)] for y in range(h)]
    plane, row_bytes = bits(rows, w)
    return pw.document(w, h, 1, pw.merged_rle([plane], row_bytes, h, runs=True), mode=0, depth=1)


CORPUS_FLAT = sorted(n for n, r in REFERENCE.items() if "error" not in r and not r.get("layers")
                     and r.get("color_mode") == "RGB")
MADE = {"made rgb": lambda: made_flat("rgb"), "made gray": lambda: made_flat("gray"), "made bitmap": made_bitmap}


def source(name, tmp_path):
    """The file's path and its own composite as RGB (psd-tools' reading of its merged image)."""
    if name in MADE:
        path = tmp_path / (name.replace(" ", "-") + ".psd")
        path.write_bytes(MADE[name]())
    else:
        path = os.path.join(CORPUS, name)
    return str(path), psd_tools.PSDImage.open(str(path)).topil().convert("RGB")


def shown(psd, doc):
    """The RGB pixels the document reports."""
    w, h = doc.width, doc.height
    raster = psd.RasterImage._cast_to(doc).value
    a = np.fromiter(raster.load_argb_32_pixels(psd.Rectangle(0, 0, w, h)), np.int32, w * h).view(np.uint32)
    a = a.reshape(h, w)
    return np.stack([(a >> 16) & 255, (a >> 8) & 255, a & 255], -1).astype(np.uint8)


def exported(psd, doc, options):
    out = io.BytesIO()
    doc.save(out, options)
    return PIL.open(io.BytesIO(out.getvalue()))


def mean_diff(a, b):
    a, b = np.asarray(a, float), np.asarray(b, float)
    assert a.shape == b.shape, f"{a.shape} != {b.shape}"
    return float(np.abs(a - b).mean())


def test_the_corpus_holds_documents_without_layers():
    if not REFERENCE:
        pytest.skip("the document corpus is not on this machine")
    assert {"history.psd", "history.psb", "slices.psd", "slices.psb"} <= set(CORPUS_FLAT)


# (resampler, Pillow's, the size as a fraction of the canvas)
RESIZES = [("NEAREST_NEIGHBOUR_RESAMPLE", PIL.NEAREST, (1, 2)), ("BILINEAR_RESAMPLE", PIL.BILINEAR, (3, 2))]


@pytest.mark.parametrize("resize", RESIZES, ids=[r[0] for r in RESIZES])
@pytest.mark.parametrize("name", CORPUS_FLAT + ["made rgb", "made gray"])
def test_a_resized_flat_document_exports_and_saves_its_resized_picture(psd, name, resize, tmp_path):
    if name not in MADE and not REFERENCE:
        pytest.skip("the document corpus is not on this machine")
    kind, pil_kind, (num, den) = resize
    path, picture = source(name, tmp_path)
    doc = psd.Image.load(path)
    w, h = doc.width * num // den, doc.height * num // den
    doc.resize(w, h, getattr(psd.ResizeType, kind))
    want = np.asarray(picture.resize((w, h), pil_kind))
    now = shown(psd, doc)
    assert mean_diff(now, want) <= 1.5
    png = exported(psd, doc, psd.imageoptions.PngOptions())
    assert png.size == (w, h) and (np.asarray(png.convert("RGB")) == now).all()
    jpeg = exported(psd, doc, psd.imageoptions.JpegOptions())
    assert jpeg.format == "JPEG" and jpeg.size == (w, h) and mean_diff(jpeg.convert("RGB"), now) <= 8
    out = tmp_path / "resized.psd"
    doc.save(str(out))
    read = psd_tools.PSDImage.open(str(out))
    assert read.size == (w, h) and len(read) == 0
    assert (np.asarray(read.topil().convert("RGB")) == now).all()
    if read.version == 1:  # Pillow reads no PSB
        assert (np.asarray(PIL.open(str(out)).convert("RGB")) == now).all()


def test_a_layer_added_to_a_resized_flat_document_lies_over_the_resized_picture(psd, tmp_path):
    """The picture is the backdrop of layers added after the resize: the composite made anew shows it."""
    path, picture = source("made rgb", tmp_path)
    doc = psd.fileformats.psd.PsdImage._cast_to(psd.Image.load(path)).value
    w, h = 30, 40
    doc.resize(w, h, psd.ResizeType.BILINEAR_RESAMPLE)
    before = shown(psd, doc)
    doc.add_regular_layer()
    assert mean_diff(exported(psd, doc, psd.imageoptions.PngOptions()).convert("RGB"), before) <= 0.5
    assert mean_diff(before, picture.resize((w, h), PIL.BILINEAR)) <= 1.5
    out = tmp_path / "layered.psd"
    doc.save(str(out))
    read = psd_tools.PSDImage.open(str(out))
    assert read.size == (w, h)
    assert mean_diff(read.composite(force=True).convert("RGB"), before) <= 0.5


# (document, resampler, Pillow's, the new size): widths below 8 or of whole bytes, the rows psd-tools reads
BITMAPS = [("made bitmap", "NEAREST_NEIGHBOUR_RESAMPLE", PIL.NEAREST, (16, 7)),
           ("made bitmap", "BILINEAR_RESAMPLE", PIL.BILINEAR, (32, 20)),
           ("colormodes/4x4_1bit_bitmap.psd", "NEAREST_NEIGHBOUR_RESAMPLE", PIL.NEAREST, (2, 2)),
           ("colormodes/4x4_1bit_bitmap.psd", "BILINEAR_RESAMPLE", PIL.BILINEAR, (6, 7))]


@pytest.mark.parametrize("name, kind, pil_kind, size", BITMAPS, ids=[f"{b[0]}-{b[1]}" for b in BITMAPS])
def test_a_resized_bitmap_document_exports_its_picture_and_saves_it_in_black_and_white(psd, name, kind, pil_kind,
                                                                                      size, tmp_path):
    """A bitmap holds black and white alone: the export shows the resized picture as the document reports it
    (greys where the resampler made them), the PSD save holds it in black and white (black where it is darker
    than half), read back by psd-tools; Pillow reads the saved file's size and mode."""
    if name not in MADE and not REFERENCE:
        pytest.skip("the document corpus is not on this machine")
    path, picture = source(name, tmp_path)
    doc = psd.Image.load(path)
    w, h = size
    doc.resize(w, h, getattr(psd.ResizeType, kind))
    now = shown(psd, doc)
    want = np.asarray(picture.resize((w, h), pil_kind))
    assert mean_diff(now, want) <= (1.5 if pil_kind == PIL.BILINEAR else 0.5)
    png = exported(psd, doc, psd.imageoptions.PngOptions())
    assert png.size == (w, h) and (np.asarray(png.convert("RGB")) == now).all()
    jpeg = exported(psd, doc, psd.imageoptions.JpegOptions())
    assert jpeg.size == (w, h) and mean_diff(jpeg.convert("RGB"), now) <= 20  # black and white edges ring
    out = tmp_path / "resized.psd"
    doc.save(str(out))
    read = psd_tools.PSDImage.open(str(out))
    assert read.size == (w, h) and read.color_mode == psd_tools.constants.ColorMode.BITMAP
    black_and_white = np.where(now[..., :1] < 128, 0, 255).repeat(3, -1)
    assert (np.asarray(read.topil().convert("RGB")) == black_and_white).all()
    with PIL.open(str(out)) as pil_read:
        assert pil_read.size == (w, h) and pil_read.mode == "1"
    again = psd.Image.load(str(out))
    assert (shown(psd, again) == black_and_white).all()


def test_a_bitmap_fixture_is_what_it_says(tmp_path):
    """The made bitmap reads as drawn: 1 bits black, the bar along the bottom three rows."""
    _, picture = source("made bitmap", tmp_path)
    a = np.asarray(picture)[..., 0]
    assert a.shape == (13, 24) and (a[10:] == 0).all() and a[0, 0] == 255 and a[0, 3] == 0 and a[3, 0] == 0


def test_a_resized_deep_flat_document_exports_and_saves_its_resized_picture_at_its_depth(psd, tmp_path):
    """A 16-bit grayscale document without layers: the resized picture keeps its 16-bit samples, which the
    PNG export writes (not the file's merged image over the canvas it had) and a PSD save keeps."""
    w, h = 40, 24
    y, x = np.mgrid[0:h, 0:w]
    plane = (x * 65535 // (w - 1)).astype(">u2")
    path = tmp_path / "deep.psd"
    path.write_bytes(pw.document(w, h, 1, pw.merged_rle([plane.tobytes()], w * 2, h, runs=True), mode=1, depth=16))
    doc = psd.Image.load(str(path))
    doc.resize(20, 12, psd.ResizeType.NEAREST_NEIGHBOUR_RESAMPLE)
    want = np.asarray(PIL.fromarray(plane.astype(np.uint16)).resize((20, 12), PIL.NEAREST))
    cv2 = pytest.importorskip("cv2")
    data = io.BytesIO()
    doc.save(data, psd.imageoptions.PngOptions())
    png = cv2.imdecode(np.frombuffer(data.getvalue(), np.uint8), cv2.IMREAD_UNCHANGED)
    assert png.dtype == np.uint16 and png.shape[:2] == (12, 20)
    assert (png[..., 0] == want).all() if png.ndim == 3 else (png == want).all()
    out = tmp_path / "out.psd"
    doc.save(str(out))
    saved = psd_tools.PSDImage.open(str(out))
    merged = np.frombuffer(saved._record.image_data.get_data(saved._record.header, True)[0], ">u2").reshape(12, 20)
    assert saved.depth == 16 and (merged == want).all()
