"""An indexed document holds no layers, as its format keeps it: a layer added to one fails the save with
ImageSaveException naming PsdImage.convert, and the file saved over is left as it was; the document as it
was read saves and exports as before."""

import io
import os

import pytest

from psd_corpus import CORPUS, REFERENCE

pytestmark = pytest.mark.skipif(not REFERENCE, reason="the document corpus is not on this machine")

INDEXED = "colormodes/4x4_8bit_index_color.psd"


def png_layer():
    from PIL import Image
    from brimle.psd.fileformats.psd.layers import Layer
    out = io.BytesIO()
    Image.new("RGB", (4, 4), (200, 10, 10)).save(out, "PNG")
    return Layer(io.BytesIO(out.getvalue()))


@pytest.mark.parametrize("how", ["add_layer", "add_regular_layer"])
def test_a_layer_added_to_an_indexed_document_fails_the_save(psd, fmt, tmp_path, how):
    doc = fmt.PsdImage(os.path.join(CORPUS, INDEXED))
    assert doc.color_mode.name == "INDEXED"
    if how == "add_layer":
        doc.add_layer(png_layer())
    else:
        doc.add_regular_layer()
    target = tmp_path / "indexed.psd"
    target.write_bytes(b"kept")
    for save in (lambda: doc.save(str(target)), lambda: doc.save(str(target), psd.imageoptions.PngOptions())):
        with pytest.raises(RuntimeError, match="ImageSaveException.*indexed document holds no layers.*"
                                               "PsdImage.convert"):
            save()
        assert target.read_bytes() == b"kept"


def test_an_indexed_document_as_read_still_saves(psd, fmt, tmp_path):
    psd_tools = pytest.importorskip("psd_tools")
    doc = fmt.PsdImage(os.path.join(CORPUS, INDEXED))
    doc.save(str(tmp_path / "same.psd"))
    assert (tmp_path / "same.psd").read_bytes() == open(os.path.join(CORPUS, INDEXED), "rb").read()
    doc.save(str(tmp_path / "same.png"), psd.imageoptions.PngOptions())
    assert psd_tools.PSDImage.open(str(tmp_path / "same.psd")).size == (4, 4)


def test_flattening_an_indexed_document_leaves_it_as_read(psd, fmt, tmp_path):
    # It is flat already: flattening adds no layer, and it saves and exports as read.
    doc = fmt.PsdImage(os.path.join(CORPUS, INDEXED))
    before = doc.load_argb_32_pixels(doc.bounds)
    doc.flatten_image()
    assert doc.is_flatten and len(doc.layers) == 0
    assert list(doc.load_argb_32_pixels(doc.bounds)) == list(before)
    doc.save(str(tmp_path / "flat.psd"))
    assert (tmp_path / "flat.psd").read_bytes() == open(os.path.join(CORPUS, INDEXED), "rb").read()
    doc.save(str(tmp_path / "flat.png"), psd.imageoptions.PngOptions())
