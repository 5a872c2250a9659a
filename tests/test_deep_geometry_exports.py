"""Geometry on a loaded document of 16 or 32 bits, or of CMYK or Lab, changes what its exports write: the PNG,
JPEG and TIFF after a resize, crop, quarter turn or rotation are of the canvas the document now reports, the
document keeps that canvas, and the PNG is the picture of the same edit saved and read again."""

import io

import numpy
import pytest
from PIL import Image

from psd_corpus import corpus_path

tifffile = pytest.importorskip("tifffile")


@pytest.fixture(scope="module")
def documents(tmp_path_factory):
    """{kind: path}: the corpus' RGB16, RGB32 and Lab16 documents, and CMYK8/16 made from an RGB one."""
    import brimle.psd as psd
    out = {"RGB16": corpus_path("colormodes/4x4_16bit_rgb.psd"), "RGB32": corpus_path("32bit5x5.psd"),
           "Lab16": corpus_path("colormodes/4x4_16bit_lab.psd")}
    folder = tmp_path_factory.mktemp("deep-geometry")
    for depth in (8, 16):
        doc = psd.fileformats.psd.PsdImage(corpus_path("layers-minimal/pixel-layer.psd"))
        options = psd.imageoptions.PsdOptions()
        options.color_mode, options.channel_bits_count = psd.fileformats.psd.ColorModes.CMYK, depth
        doc.convert(options)
        out["CMYK%d" % depth] = str(folder / ("cmyk%d.psd" % depth))
        doc.save(out["CMYK%d" % depth])
    return out


def edit(psd, doc, op):
    w, h = doc.width, doc.height
    if op == "resize":
        doc.resize(w * 2, h + 3)
    elif op == "crop":
        doc.crop(psd.Rectangle(1, 0, w - 2, h - 1))
    elif op == "turn":
        doc.rotate_flip(psd.RotateFlipType.ROTATE_90_FLIP_X)
    else:
        doc.rotate(30.0, True, psd.Color.white)


def exported(psd, doc, options):
    out = io.BytesIO()
    doc.save(out, options)
    return out.getvalue()


@pytest.mark.parametrize("op", ["resize", "crop", "turn", "rotate"])
@pytest.mark.parametrize("kind", ["RGB16", "RGB32", "CMYK8", "CMYK16", "Lab16"])
def test_an_edited_canvas_is_what_every_export_writes(psd, documents, tmp_path, kind, op):
    doc = psd.fileformats.psd.PsdImage(documents[kind])
    before = (doc.width, doc.height)
    edit(psd, doc, op)
    size = (doc.width, doc.height)
    if op != "turn" or before[0] != before[1]:
        assert size != before
    png = exported(psd, doc, psd.imageoptions.PngOptions())
    jpeg = exported(psd, doc, psd.imageoptions.JpegOptions())
    tiff = exported(psd, doc, psd.imageoptions.TiffOptions(psd.fileformats.tiff.enums.TiffExpectedFormat.DEFAULT))
    assert (doc.width, doc.height) == size
    assert Image.open(io.BytesIO(png)).size == size and Image.open(io.BytesIO(jpeg)).size == size
    with tifffile.TiffFile(io.BytesIO(tiff)) as f:
        assert (f.pages[0].imagewidth, f.pages[0].imagelength) == size
    # The same edit saved and read again exports the same picture.
    doc.save(str(tmp_path / "edited.psd"))
    again = psd.fileformats.psd.PsdImage(str(tmp_path / "edited.psd"))
    assert (again.width, again.height) == size
    want = numpy.asarray(Image.open(io.BytesIO(exported(psd, again, psd.imageoptions.PngOptions()))).convert("RGBA"), dtype=int)
    got = numpy.asarray(Image.open(io.BytesIO(png)).convert("RGBA"), dtype=int)
    assert abs(got - want).max() <= 1
