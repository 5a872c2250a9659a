"""The 8-bit view of an object's planes is kept across changes and remade where they changed: after every kind
of change (filters over the whole and over a band of rows, adjustments, geometry, ARGB writes, drawing, a layer
moved), reads of a pixel, a scan line, a band of rows and the whole, in that order, show what the same object
changed without any read before shows; then a second change over a few rows, read the same way. At 8 bits (a
raster image and an 8-bit document's layer) and at 16 bits (a layer of a 16-bit document)."""

import io

import numpy
import pytest

import deep_documents as dd

W, H = 40, 70  # rows of several bands, some of them cut


def noise(seed):
    rng = numpy.random.default_rng(seed)
    rgba = rng.integers(0, 256, (H, W, 4), numpy.uint8)
    rgba[..., 3] = numpy.where(rgba[..., 3] > 60, 255, rgba[..., 3])
    return rgba


def raster(psd):
    from PIL import Image
    png = io.BytesIO()
    Image.fromarray(noise(1), "RGBA").save(png, "PNG")
    image = psd.RasterImage._cast_to(psd.Image.load(io.BytesIO(png.getvalue()))).value
    return image, image


def layered(depth):
    def make(psd):
        from brimle.psd.fileformats.psd import PsdImage
        rgba = noise(2).astype(numpy.uint16)
        scale = 257 if depth == 16 else 1
        layer = dd.planes_layer("picture", 0, 0, rgba[..., :3] * scale, rgba[..., 3] * scale)
        doc = PsdImage(io.BytesIO(dd.document(W, H, "RGB", depth, [layer])))
        return doc, doc.layers[0]
    return make


OBJECTS = {"raster 8": raster, "layer 8": layered(8), "layer 16": layered(16)}


def whole(psd, obj):
    return numpy.array(list(obj.load_argb_32_pixels(psd.Rectangle(0, 0, obj.width, obj.height))),
                       numpy.int64).reshape(obj.height, obj.width) & 0xFFFFFFFF


def gaussian(psd, rect):
    from brimle.psd.imagefilters.filteroptions import GaussianBlurFilterOptions
    return lambda doc, t: t.filter(rect(psd), GaussianBlurFilterOptions(3, 1.5))


def row_of(value):
    return [value - (1 << 32)] * W


# Each change (psd, document or image, the object read) -> None; the object read is what changes.
CHANGES = {
    "Gaussian": lambda psd: gaussian(psd, lambda p: p.Rectangle(0, 0, W, H)),
    "Gaussian on rows": lambda psd: gaussian(psd, lambda p: p.Rectangle(5, 20, 20, 15)),
    "brightness": lambda psd: lambda doc, t: t.adjust_brightness(40),
    "grayscale": lambda psd: lambda doc, t: t.grayscale(),
    "contrast": lambda psd: lambda doc, t: t.adjust_contrast(30.0),
    "rotate": lambda psd: lambda doc, t: t.rotate(15.0, False, psd.Color.transparent),
    "resize": lambda psd: lambda doc, t: t.resize(W // 2, H - 9, psd.ResizeType.BILINEAR_RESAMPLE),
    "quarter turn": lambda psd: lambda doc, t: t.rotate_flip(psd.RotateFlipType.ROTATE_90_FLIP_NONE),
    "flip": lambda psd: lambda doc, t: t.rotate_flip(psd.RotateFlipType.ROTATE_NONE_FLIP_Y),
    "pixel written": lambda psd: lambda doc, t: t.set_argb_32_pixel(3, 30, 0xFF102030 - (1 << 32)),
    "rectangle written": lambda psd: lambda doc, t: t.save_argb_32_pixels(psd.Rectangle(0, 33, W, 3),
                                                                           row_of(0xFF405060) * 3),
    "scan line written": lambda psd: lambda doc, t: t.write_argb_32_scan_line(50, row_of(0x80A0B0C0)),
    "drawing": lambda psd: lambda doc, t: psd.Graphics(doc).fill_rectangle(psd.brushes.SolidBrush(psd.Color.red),
                                                                           psd.Rectangle(2, 25, 10, 6)),
}


def reads(psd, obj):
    """A pixel, a scan line, a band of rows, then the whole, each as rows of ARGB values where it lies."""
    w, h = obj.width, obj.height
    got = {"pixel": (obj.get_argb_32_pixel(w - 1, h - 1) & 0xFFFFFFFF, (h - 1, w - 1)),
           "line": (numpy.array(list(obj.read_argb_32_scan_line(h // 2)), numpy.int64) & 0xFFFFFFFF, h // 2)}
    band = psd.Rectangle(0, min(17, h - 1), w, min(20, h - min(17, h - 1)))
    got["band"] = (numpy.array(list(obj.load_argb_32_pixels(band)), numpy.int64).reshape(band.height, w) & 0xFFFFFFFF,
                   band.y)
    got["whole"] = whole(psd, obj)
    return got


def same(got, expected, what):
    assert got["whole"].shape == expected.shape, what
    pixel, (y, x) = got["pixel"]
    assert pixel == expected[y, x], (what, "pixel")
    line, y = got["line"]
    assert (line == expected[y]).all(), (what, "line")
    band, y = got["band"]
    assert (band == expected[y:y + band.shape[0]]).all(), (what, "band")
    assert (got["whole"] == expected).all(), (what, "whole")


@pytest.mark.parametrize("kind", list(OBJECTS))
@pytest.mark.parametrize("change", list(CHANGES))
def test_reads_after_a_change_show_it(psd, kind, change):
    doc, obj = OBJECTS[kind](psd)
    ref_doc, ref = OBJECTS[kind](psd)
    before = whole(psd, obj)
    obj.get_argb_32_pixel(0, 0)
    CHANGES[change](psd)(doc, obj)
    CHANGES[change](psd)(ref_doc, ref)
    expected = whole(psd, ref)
    assert expected.shape != before.shape or (expected != before).any(), "the change changes pixels"
    same(reads(psd, obj), expected, change)
    # A second change over a few rows, after the view was remade in part and in whole; against an object given
    # both changes and read only after them.
    again = gaussian(psd, lambda p: p.Rectangle(0, 2, min(W, obj.width), 6))
    again(doc, obj)
    fresh_doc, fresh = OBJECTS[kind](psd)
    CHANGES[change](psd)(fresh_doc, fresh)
    again(fresh_doc, fresh)
    same(reads(psd, obj), whole(psd, fresh), change + ", then rows blurred")


@pytest.mark.parametrize("kind", ["layer 8", "layer 16"])
def test_the_document_shows_a_layer_moved_after_it_was_read(psd, kind):
    doc, layer = OBJECTS[kind](psd)
    ref_doc, ref = OBJECTS[kind](psd)
    before = whole(psd, doc)
    whole(psd, layer)
    for d, l in ((doc, layer), (ref_doc, ref)):
        l.left, l.top = 6, 9
    expected = whole(psd, ref_doc)
    same(reads(psd, doc), expected, "moved")
    same(reads(psd, layer), whole(psd, ref), "moved layer")
    assert (expected != before).any()


@pytest.mark.parametrize("kind", list(OBJECTS))
def test_pixels_read_one_by_one_after_a_change(psd, kind):
    # Past the reads answered from the planes, the rest come from the view remade in its bands.
    doc, obj = OBJECTS[kind](psd)
    ref_doc, ref = OBJECTS[kind](psd)
    whole(psd, obj)
    obj.adjust_brightness(-30)
    ref.adjust_brightness(-30)
    expected = whole(psd, ref)
    got = numpy.array([[obj.get_argb_32_pixel(x, y) & 0xFFFFFFFF for x in range(0, W, 3)] for y in range(H)])
    assert (got == expected[:, ::3]).all()
    blur = gaussian(psd, lambda p: p.Rectangle(0, 40, W, 8))
    blur(doc, obj)
    fresh_doc, fresh = OBJECTS[kind](psd)
    fresh.adjust_brightness(-30)
    blur(fresh_doc, fresh)
    expected = whole(psd, fresh)
    got = numpy.array([[obj.get_argb_32_pixel(x, y) & 0xFFFFFFFF for x in range(W)] for y in range(36, 52)])
    assert (got == expected[36:52]).all()
