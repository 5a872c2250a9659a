"""What a save and an export of an edited document show: an edit that moves no pixel keeps the file's merged
image byte for byte, one that can change the picture composites it anew; a document without layers is the
backdrop of the layers added to it, and the pixels written into a made document without layers are its
picture; the document's own pixels show what its export shows."""

import io
import os
import struct

import pytest

import psd_writer as w
from psd_corpus import CORPUS, REFERENCE

psd_tools = pytest.importorskip("psd_tools")
Image = pytest.importorskip("PIL.Image")

W = H = 8
GRAY = 77  # the fixture's merged image: a picture its layers do not make, so that a composite anew shows


def plane(value, width=W, height=H):
    return w.solid(width, height, value)


def fixture(path):
    """Red under a green square at (2, 2), a group holding a blue square at (4, 4); the merged image gray."""
    lsct = lambda kind: w.tagged(b"lsct", struct.pack(">I", kind))  # noqa: E731
    layers = [
        w.Layer("base", 0, 0, H, W, {-1: plane(255), 0: plane(200), 1: plane(0), 2: plane(0)}),
        w.Layer("top", 2, 2, 6, 6, {-1: plane(255, 4, 4), 0: plane(0, 4, 4), 1: plane(200, 4, 4), 2: plane(0, 4, 4)}),
        w.Layer("</Layer group>", 0, 0, 0, 0, dict.fromkeys((-1, 0, 1, 2), b""), blocks=lsct(3)),
        w.Layer("inner", 4, 4, 8, 8, {-1: plane(255, 4, 4), 0: plane(0, 4, 4), 1: plane(0, 4, 4), 2: plane(200, 4, 4)}),
        w.Layer("group", 0, 0, 0, 0, dict.fromkeys((-1, 0, 1, 2), b""), blocks=lsct(1)),
    ]
    path.write_bytes(w.document(W, H, 3, w.merged_rle([plane(GRAY)] * 3, W, H), layers=layers))
    return str(path)


def merged_section(data):
    """The merged image's bytes of a PSD file: everything after its layer and mask section."""
    at = 26
    for _ in range(3):
        at += 4 + struct.unpack(">I", data[at:at + 4])[0]
    return data[at:]


def by_name(doc, name):
    return next(layer for layer in doc.layers if layer.name == name)


def png_of(psd, doc, path):
    doc.save(str(path), psd.imageoptions.PngOptions())
    return Image.open(str(path)).convert("RGB")


def readers(path):
    """The saved file's merged image as the independent reader and Pillow read it."""
    return psd_tools.PSDImage.open(str(path)).topil().convert("RGB"), Image.open(str(path)).convert("RGB")


def argb(psd, doc, rect=(0, 0, W, H)):
    """The document's own pixels as unsigned ARGB values."""
    return [p & 0xFFFFFFFF for p in doc.load_argb_32_pixels(psd.Rectangle(*rect))]


def rgb_values(image):
    return [0xFF000000 | r << 16 | g << 8 | b for r, g, b in image.getdata()]


def res(psd):
    return psd.fileformats.psd.layers.layerresources


KEEPING = {
    "rename": lambda psd, doc: setattr(by_name(doc, "top"), "name", "renamed"),
    "display name": lambda psd, doc: setattr(by_name(doc, "top"), "display_name", "Shown"),
    "lock": lambda psd, doc: setattr(by_name(doc, "top"), "layer_lock", res(psd).LayerLockType(3)),
    "sheet colour": lambda psd, doc: setattr(by_name(doc, "top"), "sheet_color_highlight",
                                             res(psd).SheetColorHighlightEnum.GRAY),
    "resolution": lambda psd, doc: doc.set_resolution(300.0, 300.0),
    "xmp": lambda psd, doc: setattr(doc, "xmp_data", psd.xmp.XmpPacketWrapper()),
    "group closed": lambda psd, doc: setattr(psd.fileformats.psd.layers.LayerGroup._cast_to(by_name(doc, "group")).value,
                                             "is_open", False),
    "all at once": lambda psd, doc: [KEEPING[k](psd, doc) for k in sorted(KEEPING, key=lambda k: k == "rename")
                                     if k != "all at once"],
}


@pytest.mark.parametrize("edit", sorted(KEEPING))
def test_an_edit_that_moves_no_pixel_keeps_the_merged_image(psd, tmp_path, edit):
    source = fixture(tmp_path / "source.psd")
    doc = psd.fileformats.psd.PsdImage(source)
    KEEPING[edit](psd, doc)
    out = tmp_path / "saved.psd"
    doc.save(str(out))
    assert merged_section(out.read_bytes()) == merged_section(open(source, "rb").read())
    gray = Image.new("RGB", (W, H), (GRAY,) * 3)
    assert png_of(psd, doc, tmp_path / "out.png").tobytes() == gray.tobytes()
    assert all(image.tobytes() == gray.tobytes() for image in readers(out))
    assert argb(psd, doc) == [0xFF000000 | GRAY * 0x010101] * (W * H)


@pytest.mark.skipif(not REFERENCE, reason="the document corpus is not on this machine")
def test_a_text_change_is_drawn_into_the_merged_image(psd, tmp_path):
    source = os.path.join(CORPUS, "text.psd")
    doc = psd.fileformats.psd.PsdImage(source)
    layer = psd.fileformats.psd.layers.TextLayer._cast_to(doc.layers[1]).value  # as the independent reader has it
    right = layer.right
    layer.update_text(layer.text + "!")
    assert layer.right > right  # the "!" widens the last line
    doc.save(str(tmp_path / "saved.psd"))
    assert merged_section((tmp_path / "saved.psd").read_bytes()) != merged_section(open(source, "rb").read())


def blend(psd, name):
    return getattr(psd.fileformats.core.blending.BlendMode, name)


# Edits that can change the picture, with the merged image's colour they give at (3, 3), where the green
# square lies over red.
DRAWING = {
    "hidden": (lambda psd, doc: setattr(by_name(doc, "top"), "is_visible", False), (200, 0, 0)),
    "opacity": (lambda psd, doc: setattr(by_name(doc, "top"), "opacity", 0), (200, 0, 0)),
    "fill opacity": (lambda psd, doc: setattr(by_name(doc, "top"), "fill_opacity", 0), (200, 0, 0)),
    "blend mode": (lambda psd, doc: setattr(by_name(doc, "top"), "blend_mode_key", blend(psd, "SCREEN")), (200, 200, 0)),
    "clipping": (lambda psd, doc: setattr(by_name(doc, "inner"), "clipping", 1), (0, 200, 0)),
    "layer added": (lambda psd, doc: doc.add_regular_layer(), (0, 200, 0)),
}


@pytest.mark.parametrize("edit", sorted(DRAWING))
def test_an_edit_that_can_change_the_picture_composites_it_anew(psd, tmp_path, edit):
    change, expected = DRAWING[edit]
    doc = psd.fileformats.psd.PsdImage(fixture(tmp_path / "source.psd"))
    change(psd, doc)
    out = tmp_path / "saved.psd"
    doc.save(str(out))
    exported = png_of(psd, doc, tmp_path / "out.png")
    assert exported.getpixel((3, 3)) == expected
    assert exported.getpixel((0, 0)) == (200, 0, 0)
    # The saved file's merged image is the export, for both readers and for the document's own pixels.
    assert all(image.tobytes() == exported.tobytes() for image in readers(out))
    assert argb(psd, doc) == rgb_values(exported)


def test_the_documents_pixels_follow_its_edits(psd, tmp_path):
    doc = psd.fileformats.psd.PsdImage(fixture(tmp_path / "source.psd"))
    point = (3, 3, 1, 1)
    assert argb(psd, doc, point) == [0xFF000000 | GRAY * 0x010101]
    top = by_name(doc, "top")
    top.is_visible = False
    assert argb(psd, doc, point) == [0xFFC80000]
    top.is_visible = True
    top.opacity = 0
    assert argb(psd, doc, point) == [0xFFC80000]
    top.opacity = 255  # as the file has it: its merged image again
    assert argb(psd, doc, point) == [0xFF000000 | GRAY * 0x010101]


# ---- a document without layers ----------------------------------------------------------------------------

def pattern(width, height):
    """A picture of the merged image's own: every pixel another colour."""
    return [bytes((x * 29 + y * 7 + k * 50) & 0xFF for y in range(height) for x in range(width)) for k in range(3)]


def test_layers_added_to_a_flattened_document_composite_over_its_picture(psd, tmp_path):
    picture = pattern(W, H)
    source = tmp_path / "flat.psd"
    source.write_bytes(w.document(W, H, 3, w.merged_rle(picture, W, H)))
    expected = Image.frombytes("RGB", (W, H), bytes(b for px in zip(*picture) for b in px))
    doc = psd.fileformats.psd.PsdImage(str(source))
    layer = doc.add_regular_layer()
    layer.save_argb_32_pixels(psd.Rectangle(0, 0, 2, 1), [0xFF0000FF - (1 << 32), 0x800000FF - (1 << 32)])
    expected.putpixel((0, 0), (0, 0, 255))
    r, g, b = expected.getpixel((1, 0))
    expected.putpixel((1, 0), ((r * 127 + 127) // 255, (g * 127 + 127) // 255, (b * 127 + 255 * 128 + 127) // 255))
    out = tmp_path / "saved.psd"
    doc.save(str(out))
    exported = png_of(psd, doc, tmp_path / "out.png")
    near = lambda a, b: max(abs(x - y) for p, q in zip(a.getdata(), b.getdata()) for x, y in zip(p, q)) <= 1  # noqa: E731
    assert near(exported, expected)
    theirs = psd_tools.PSDImage.open(str(out))
    # The picture is kept in the saved file's merged image and as its bottom layer, which readers of the
    # layers composite the added one over.
    assert [layer.name for layer in theirs] == ["Background", "Layer 1"]
    assert theirs[0].topil().convert("RGB").tobytes() == Image.frombytes(
        "RGB", (W, H), bytes(b for px in zip(*picture) for b in px)).tobytes()
    assert near(theirs.composite(force=True).convert("RGB"), expected)
    assert all(near(image, exported) for image in readers(out))
    assert argb(psd, doc) == rgb_values(exported)


FLATTENED = [n for n, ref in sorted(REFERENCE.items())
             if "error" not in ref and not ref.get("layers") and "error" not in ref.get("merged", {"error": 1})]


@pytest.mark.skipif(not REFERENCE, reason="the document corpus is not on this machine")
@pytest.mark.parametrize("name", FLATTENED)
def test_a_flattened_corpus_document_keeps_its_picture_under_a_new_layer(psd, tmp_path, name):
    doc = psd.fileformats.psd.PsdImage(os.path.join(CORPUS, name))
    before = png_of(psd, doc, tmp_path / "before.png")
    doc.add_regular_layer()
    if REFERENCE[name]["color_mode"] == "BITMAP":  # its layers hold no transparency: refused, never dropped
        with pytest.raises(RuntimeError, match="ImageSaveException.*bitmap"):
            png_of(psd, doc, tmp_path / "after.png")
        return
    if REFERENCE[name]["color_mode"] == "INDEXED":  # it holds no layers: refused, never dropped
        with pytest.raises(RuntimeError, match="ImageSaveException.*indexed document holds no layers"):
            png_of(psd, doc, tmp_path / "after.png")
        return
    assert png_of(psd, doc, tmp_path / "after.png").tobytes() == before.tobytes()
    if REFERENCE[name]["color_mode"] == "RGB":
        doc.save(str(tmp_path / "saved.psd"))
        theirs = psd_tools.PSDImage.open(str(tmp_path / "saved.psd"))
        assert theirs.topil().convert("RGB").tobytes() == before.tobytes()
        assert theirs.composite(force=True).convert("RGB").tobytes() == before.tobytes()


def test_pixels_written_into_a_made_document_are_its_picture(psd, tmp_path):
    doc = psd.fileformats.psd.PsdImage(W, H)
    doc.save_argb_32_pixels(psd.Rectangle(0, 0, W, H), [0xFF0000FF - (1 << 32)] * (W * H))
    expected = Image.new("RGB", (W, H), (0, 0, 255))
    out = tmp_path / "made.psd"
    doc.save(str(out))
    assert png_of(psd, doc, tmp_path / "made.png").tobytes() == expected.tobytes()
    assert all(image.tobytes() == expected.tobytes() for image in readers(out))
    assert len(psd_tools.PSDImage.open(str(out))) == 0
    assert argb(psd, psd.fileformats.psd.PsdImage(str(out))) == rgb_values(expected)


@pytest.mark.parametrize("with_layer", [False, True], ids=["pixels-written", "layer-added"])
def test_a_document_made_in_grayscale_is_saved_in_grayscale(psd, tmp_path, with_layer):
    # The colour mode a document is made in is the mode its file holds: the gray the default gray profile
    # gives each colour (LittleCMS's 8-bit pipeline, a neutral colour its own level), not the luma Pillow's
    # convert() takes; its picture the same through psd-tools' merged image and its composite.
    import numpy
    import icc_reference
    p = psd.fileformats.psd
    rgba = [((17 * k) % 256, (91 * k) % 256, (53 * k) % 256, 255 if k % 5 else 128) for k in range(W * H)]
    pixels = [(a << 24 | r << 16 | g << 8 | b) - ((1 << 32) if a >= 128 else 0) for r, g, b, a in rgba]
    doc = p.PsdImage(W, H, None, p.ColorModes.GRAYSCALE, 8, 2, 1, p.CompressionMethod.RLE)
    target = doc.add_regular_layer() if with_layer else doc
    target.save_argb_32_pixels(psd.Rectangle(0, 0, W, H), pixels)
    out = tmp_path / "gray.psd"
    doc.save(str(out))
    theirs = psd_tools.PSDImage.open(str(out))
    assert (theirs.color_mode, theirs.channels, len(theirs)) == (1, 2, int(with_layer))
    rgb = numpy.array([c[:3] for c in rgba], numpy.uint8)[None]
    gray = icc_reference.convert(rgb, "srgb", "RGB", "gray", "GRAY", numpy.uint8)[0, :, 0].astype(int)
    neutral = (rgb[0, :, 0] == rgb[0, :, 1]) & (rgb[0, :, 1] == rgb[0, :, 2])
    gray[neutral] = rgb[0, neutral, 0]
    want = [(int(g), a) for g, (_, _, _, a) in zip(gray, rgba)]

    def near(got, indexes):
        return all(abs(got[k][0] - want[k][0]) <= 1 for k in indexes)

    if with_layer:
        got = list(theirs[0].topil().convert("LA").getdata())
        assert near(got, range(len(want))) and [a for _, a in got] == [a for _, a in want]
    opaque = [k for k, (_, _, _, a) in enumerate(rgba) if a == 255]
    for picture in (theirs.topil(), theirs.composite()):
        got = list(picture.convert("LA").getdata())
        assert near(got, opaque)
        assert [a for _, a in got] == [a for _, a in want]
    assert psd.fileformats.psd.PsdImage(str(out)).color_mode == p.ColorModes.GRAYSCALE


def test_a_made_document_whose_pixels_show_nothing_gains_no_background(psd, tmp_path):
    doc = psd.fileformats.psd.PsdImage(W, H)
    doc.add_regular_layer().save_argb_32_pixels(psd.Rectangle(0, 0, 1, 1), [0xFFFF0000 - (1 << 32)])
    doc.save(str(tmp_path / "made.psd"))
    assert [layer.name for layer in psd_tools.PSDImage.open(str(tmp_path / "made.psd"))] == ["Layer 1"]


@pytest.mark.parametrize("edit, real", [("rename", False), ("opacity", True)])
def test_a_merged_image_made_anew_is_marked_real(psd, tmp_path, edit, real):
    # The file says its merged image is not the picture (a reader composites the layers instead); one made
    # anew is, and says so, while one kept as read keeps the file's word.
    source = tmp_path / "placeholder.psd"
    layer = w.Layer("base", 0, 0, H, W, {-1: plane(255), 0: plane(200), 1: plane(0), 2: plane(0)})
    source.write_bytes(w.document(W, H, 3, w.merged_rle([plane(255)] * 3, W, H), resources=w.version_info(False),
                                  layers=[layer]))
    doc = psd.fileformats.psd.PsdImage(str(source))
    if edit == "rename":
        doc.layers[0].name = "renamed"
    else:
        doc.layers[0].opacity = 128
    out = tmp_path / "saved.psd"
    doc.save(str(out))
    theirs = psd_tools.PSDImage.open(str(out))
    assert theirs.has_preview() is real
    if real:  # half the red layer, over the white a document without transparency is flattened onto
        assert all(abs(a - b) <= 1 for a, b in zip(theirs.topil().convert("RGB").getpixel((0, 0)), (227, 127, 127)))
