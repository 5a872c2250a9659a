"""A layer saved on its own: every overload of Layer.save writes the layer's pixels (exported with raster
options, as a document of its one layer with PSD options or without options), within the bounds rectangle
where one is given, or fails with the managed exception and writes nothing; a group writes its composite."""

import io
import os

import pytest

from psd_corpus import CORPUS, REFERENCE, rgba_of

Image = pytest.importorskip("PIL.Image")
psd_tools = pytest.importorskip("psd_tools")

pytestmark = [pytest.mark.skipif(not REFERENCE, reason="the document corpus is not on this machine"),
              pytest.mark.filterwarnings("ignore")]

DOCUMENT = "mask-vector-density.psd"  # an RGB document of five pixel layers, some partly transparent


def layer_rgba(psd, layer, box=None):
    x, y, w, h = box or (0, 0, layer.width, layer.height)
    return rgba_of(layer.load_argb_32_pixels(psd.Rectangle(x, y, w, h)))


def document_rgba(data):
    """The size and the one layer's pixels of a saved document, read by psd-tools."""
    theirs = psd_tools.PSDImage.open(io.BytesIO(data))
    assert data[:4] == b"8BPS" and len(theirs) == 1
    return theirs.size, theirs[0].topil().convert("RGBA").tobytes()


def written(target, tmp_path):
    return target.getvalue() if isinstance(target, io.BytesIO) else (tmp_path / "out").read_bytes()


# (the call, the member it reaches, what it writes: png or a document, the bounds it keeps)
OVERLOADS = [
    (lambda l, t, o, r: l.save(t), ("Layer", "call_000_Save"), "document", None, "stream"),
    (lambda l, t, o, r: l.save(t, o), ("Layer", "call_001_Save"), "png", None, "path"),
    (lambda l, t, o, r: l.save(t, True), ("Layer", "call_002_Save"), "document", None, "path"),
    (lambda l, t, o, r: l.save(t, o, r), ("Layer", "call_003_Save"), "png", (2, 3, 9, 4), "stream"),
    (lambda l, t, o, r: l.save(file_path=t, options=o, bounds_rectangle=r), ("Layer", "call_004_Save"), "png",
     (2, 3, 9, 4), "path"),
    (lambda l, t, o, r: l.save(t, o), ("Image", "call_003_Save"), "png", None, "stream"),
    (lambda l, t, o, r: l.save(t), ("DataStreamSupporter", "call_002_Save"), "document", None, "path"),
]


@pytest.mark.parametrize("call, member, kind, box, target", OVERLOADS,
                         ids=["stream", "path options", "path over_write", "stream options rectangle",
                              "path options rectangle", "stream options", "path"])
def test_every_overload_writes_the_layers_pixels(psd, fmt, calls, tmp_path, call, member, kind, box, target):
    doc = fmt.PsdImage(os.path.join(CORPUS, DOCUMENT))
    for index in (1, 3):
        layer = doc.layers[index]
        out = io.BytesIO() if target == "stream" else str(tmp_path / "out")
        calls.clear()
        call(layer, out, psd.imageoptions.PngOptions(), psd.Rectangle(*box) if box else None)
        assert member in [(c[0], c[1]) for c in calls()]
        data = written(out, tmp_path)
        if kind == "png":
            image = Image.open(io.BytesIO(data))
            size, rgba = image.size, image.convert("RGBA").tobytes()
        else:
            size, rgba = document_rgba(data)
        assert size == (box[2], box[3]) if box else (layer.width, layer.height)
        assert rgba == layer_rgba(psd, layer, box)


def test_a_layer_saved_with_psd_options_is_a_document_of_it(psd, fmt, tmp_path):
    layer = fmt.PsdImage(os.path.join(CORPUS, DOCUMENT)).layers[2]
    out = tmp_path / "layer.psd"
    layer.save(str(out), psd.imageoptions.PsdOptions(), psd.Rectangle(1, 1, 20, 5))
    theirs = psd_tools.PSDImage.open(str(out))
    assert theirs.size == (20, 5) and len(theirs) == 1
    assert theirs[0].topil().convert("RGBA").tobytes() == layer_rgba(psd, layer, (1, 1, 20, 5))
    again = fmt.PsdImage(str(out))
    assert layer_rgba(psd, again.layers[0]) == layer_rgba(psd, layer, (1, 1, 20, 5))


@pytest.mark.parametrize("box", [(40, 40, 5, 5), (0, 0, 0, 3), (-9, 0, 5, 5)], ids=["outside", "empty", "left of it"])
def test_a_rectangle_that_holds_none_of_the_layer_fails_and_writes_nothing(psd, fmt, tmp_path, box):
    layer = fmt.PsdImage(os.path.join(CORPUS, DOCUMENT)).layers[1]
    out = tmp_path / "out.png"
    with pytest.raises(RuntimeError, match=r"Proxy error\(System.ArgumentException\).*bounds rectangle holds none"):
        layer.save(str(out), psd.imageoptions.PngOptions(), psd.Rectangle(*box))
    assert not out.exists()
    stream = io.BytesIO()
    with pytest.raises(RuntimeError, match="ArgumentException"):
        layer.save(stream, psd.imageoptions.PngOptions(), psd.Rectangle(*box))
    assert stream.getvalue() == b""


def test_a_document_saved_within_a_rectangle_exports_that_part(psd, fmt, tmp_path):
    doc = fmt.PsdImage(os.path.join(CORPUS, DOCUMENT))
    whole, part = io.BytesIO(), io.BytesIO()
    doc.save(whole, psd.imageoptions.PngOptions())
    doc.save(part, psd.imageoptions.PngOptions(), psd.Rectangle(4, 6, 10, 7))
    assert Image.open(part).convert("RGBA").tobytes() == Image.open(whole).convert("RGBA").crop((4, 6, 14, 13)).tobytes()


@pytest.mark.parametrize("name", [DOCUMENT, "layers-minimal/pixel-layer.psd"])
def test_a_psd_saved_within_a_rectangle_is_the_document_cropped_to_it(psd, fmt, tmp_path, name):
    """A PSD save of a rectangle writes the canvas cropped to it, as `crop` does, and leaves the document as it
    is; psd-tools reads the part, and a rectangle reaching past the canvas keeps the part within it."""
    import numpy
    from psd_tools import PSDImage
    doc = fmt.PsdImage(os.path.join(CORPUS, name))
    size, layers = (doc.width, doc.height), [(l.name, l.left, l.top) for l in doc.layers]
    whole = io.BytesIO()
    doc.save(whole, psd.imageoptions.PngOptions())
    for box, kept in (((4, 6, 10, 7), (4, 6, 14, 13)), ((-3, 2, doc.width + 9, 5), (0, 2, doc.width, 7))):
        out = tmp_path / "part.psd"
        doc.save(str(out), psd.imageoptions.PsdOptions(), psd.Rectangle(*box))
        assert (doc.width, doc.height) == size and [(l.name, l.left, l.top) for l in doc.layers] == layers
        reference = PSDImage.open(str(out))
        assert reference.size == (kept[2] - kept[0], kept[3] - kept[1])
        want = numpy.asarray(Image.open(whole).convert("RGBA").crop(kept), dtype=int)
        part = io.BytesIO()
        fmt.PsdImage(str(out)).save(part, psd.imageoptions.PngOptions())
        shown = numpy.asarray(Image.open(part).convert("RGBA"), dtype=int)
        assert (shown == want)[want[..., 3] == 255].all()
        got = numpy.asarray(reference.composite(force=True).convert("RGBA"), dtype=int)
        cropped = fmt.PsdImage(os.path.join(CORPUS, name))
        cropped.crop(psd.Rectangle(kept[0], kept[1], kept[2] - kept[0], kept[3] - kept[1]))
        stream = io.BytesIO()
        cropped.save(stream, psd.imageoptions.PsdOptions())
        same = PSDImage.open(io.BytesIO(stream.getvalue()))
        assert [(l.name, l.bbox) for l in reference.descendants()] == [(l.name, l.bbox) for l in same.descendants()]
        assert (numpy.asarray(same.composite(force=True).convert("RGBA"), dtype=int) == got).all()
        again = io.BytesIO()
        fmt.PsdImage(io.BytesIO(stream.getvalue())).save(again, psd.imageoptions.PngOptions())
        assert again.getvalue() == part.getvalue()


def test_a_save_without_a_target_writes_the_file_the_image_was_loaded_from(psd, fmt, calls, tmp_path):
    source = tmp_path / "doc.psd"
    source.write_bytes(open(os.path.join(CORPUS, DOCUMENT), "rb").read())
    doc = fmt.PsdImage(str(source))
    layer = doc.layers[2]
    calls.clear()
    with pytest.raises(RuntimeError, match=r"InvalidOperationException.*not loaded from a file"):
        layer.save()  # a layer on its own has no file
    assert ("Image", "call_000_Save") in [(c[0], c[1]) for c in calls()]
    layer.name = "renamed"
    doc.save()
    assert [l.name for l in psd_tools.PSDImage.open(str(source))][2] == "renamed"
    with pytest.raises(RuntimeError, match="InvalidOperationException"):
        fmt.PsdImage(io.BytesIO(source.read_bytes())).save()  # read from a stream: no file to save to

