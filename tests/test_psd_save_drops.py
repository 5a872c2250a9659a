"""No change a user makes is dropped by a PSD save: a value is written where the file has a place for it
(read back by psd-tools, or from the bytes where it reads nothing), and a value the save cannot write fails
it with ImageSaveException naming the value and the layer, leaving no file behind."""

import datetime
import io
import struct

import numpy as np
import pytest

import icc_reference
import psd_writer as w
from psd_corpus import crafted, their_runs

psd_tools = pytest.importorskip("psd_tools")

pytestmark = pytest.mark.filterwarnings("ignore")  # the independent reader's warnings about blocks it skips

LOCKED_ALL = struct.pack(">I", 0x80000000)  # a protection block whose top bit alone locks everything


def filler_byte(data):
    """The byte after the flags of the one layer record of a crafted document."""
    return data[data.index(b"8BIMnorm") + 11]


def lock_block(path):
    (layer,) = psd_tools.PSDImage.open(str(path))
    value = layer.tagged_blocks.get_data(psd_tools.constants.Tag.PROTECTED_SETTING)
    return None if value is None else int(value)


def lock(fmt, name):
    return getattr(fmt.layers.layerresources.LayerLockType, name)


# (what, the record's blocks, a change, what the saved file then holds as the module reads it, and as the
# independent reader (or the file's bytes) does).
RECORD_VALUES = [
    ("display name", [], lambda fmt, l: setattr(l, "display_name", "Shown"),
     lambda l: (l.name, l.display_name), ("Shown", "Shown"),
     lambda path: ((l := psd_tools.PSDImage.open(str(path))[0]).name, l._record.name), ("Shown", "a")),
    ("name and display name", [], lambda fmt, l: (setattr(l, "name", "b"), setattr(l, "display_name", "Shown")),
     lambda l: l.name, "Shown",
     lambda path: ((l := psd_tools.PSDImage.open(str(path))[0]).name, l._record.name), ("Shown", "b")),
    ("name alone", [], lambda fmt, l: setattr(l, "name", "b"), lambda l: (l.name, l.display_name), ("b", "b"),
     lambda path: ((l := psd_tools.PSDImage.open(str(path))[0]).name, l._record.name), ("b", "b")),
    ("filler", [], lambda fmt, l: setattr(l, "filler", 7), lambda l: l.filler, 7,
     lambda path: filler_byte(path.read_bytes()), 7),
    ("lock all read", [(b"lspf", LOCKED_ALL)], lambda fmt, l: None, lambda l: l.layer_lock.name, "LOCK_ALL",
     lock_block, 0x80000000),
    ("lock all cleared", [(b"lspf", LOCKED_ALL)], lambda fmt, l: setattr(l, "layer_lock", lock(fmt, "NONE")),
     lambda l: l.layer_lock.name, "NONE", lock_block, 0),
    ("lock all narrowed", [(b"lspf", LOCKED_ALL)],
     lambda fmt, l: setattr(l, "layer_lock", lock(fmt, "LOCK_POSITION")),
     lambda l: l.layer_lock.name, "LOCK_POSITION", lock_block, 4),
]


@pytest.mark.parametrize("blocks, change, ours, expected, theirs, recorded",
                         [r[1:] for r in RECORD_VALUES], ids=[r[0] for r in RECORD_VALUES])
def test_a_record_value_is_saved(fmt, tmp_path, blocks, change, ours, expected, theirs, recorded):
    source = tmp_path / "source.psd"
    source.write_bytes(crafted(blocks=blocks))
    doc = fmt.PsdImage(str(source))
    change(fmt, doc.layers[0])
    out = tmp_path / "saved.psd"
    doc.save(str(out))
    assert ours(fmt.PsdImage(str(out)).layers[0]) == expected
    assert theirs(out) == recorded


def new_layer(psd, fmt, kind):
    doc = fmt.PsdImage(8, 8)
    if kind == "text":
        return doc, doc.add_text_layer("Hi", psd.Rectangle(0, 0, 6, 4))
    if kind == "shape":
        return doc, doc.add_shape_layer()
    return doc, doc.add_regular_layer()


def loaded_layer(psd, fmt, kind, tmp_path):
    path = tmp_path / "source.psd"
    path.write_bytes(crafted())
    doc = fmt.PsdImage(str(path))
    return doc, doc.layers[0]


# (the layer, the value a save has no place for, what the value is made of, the error's text).
UNWRITTEN = [
    ("new", "pixel", "layer_blending_ranges_data", lambda psd, fmt: fmt.layers.LayerBlendingRangesData(),
     "the LayerBlendingRangesData of new layer 'Layer 1' cannot be written: its record has no block for it"),
    ("new", "pixel", "layer_creation_date_time", lambda psd, fmt: datetime.datetime(2020, 5, 1),
     "the LayerCreationDateTime of new layer 'Layer 1' cannot be written"),
    ("new", "shape", "fill", lambda psd, fmt: fmt.layers.fillsettings.ColorFillSettings(),
     "the Fill of new layer 'Shape 1' cannot be written"),
    ("new", "text", "warp_settings", lambda psd, fmt: fmt.layers.warp.WarpSettings(None),
     "the WarpSettings of new layer 'Hi' cannot be written"),
    ("loaded", "pixel", "layer_blending_ranges_data", lambda psd, fmt: fmt.layers.LayerBlendingRangesData(),
     "the changed LayerBlendingRangesData of the record's blending ranges of layer 'a' cannot be written"),
]


@pytest.mark.parametrize("origin, kind, prop, value, message", UNWRITTEN,
                         ids=[f"{u[0]} {u[1]} {u[2]}" for u in UNWRITTEN])
def test_a_value_the_save_has_no_place_for_fails_it(psd, fmt, tmp_path, origin, kind, prop, value, message):
    doc, layer = new_layer(psd, fmt, kind) if origin == "new" else loaded_layer(psd, fmt, kind, tmp_path)
    doc.save(str(tmp_path / "before.psd"))  # the layer as made or read saves
    setattr(layer, prop, value(psd, fmt))
    with pytest.raises(RuntimeError, match="ImageSaveException.*" + message):
        doc.save(str(tmp_path / "out.psd"))
    assert not (tmp_path / "out.psd").exists()


def test_a_smart_object_made_of_layers_saves_the_document_it_embeds(psd, fmt, tmp_path):
    doc = fmt.PsdImage(8, 8)
    doc.add_regular_layer()
    group = doc.add_layer_group("g", 1, True)
    group.add_layer(fmt.layers.Layer())
    doc.save(str(tmp_path / "before.psd"))
    made = doc.smart_object_provider.convert_to_smart_object([len(doc.layers) - 1])
    doc.save(str(tmp_path / "out.psd"))
    their = psd_tools.PSDImage.open(str(tmp_path / "out.psd"))[-1]
    assert their.kind == "smartobject" and their.name == "g" and their.smart_object.data == made.contents
    inner = psd_tools.PSDImage.open(io.BytesIO(their.smart_object.data))
    assert [(l.name, l.kind) for l in inner] == [("g", "group")]


RED = {-1: w.solid(2, 2, 255), 0: w.solid(2, 2, 255), 1: w.solid(2, 2, 0), 2: w.solid(2, 2, 0)}
CYAN = {-1: w.solid(2, 2, 255), 0: w.solid(2, 2, 0), 1: w.solid(2, 2, 255), 2: w.solid(2, 2, 255),
        3: w.solid(2, 2, 255)}  # CMYK samples are stored inverted: no magenta, yellow or black


@pytest.mark.parametrize("mode, channels, planes, edit, colour", [
    (3, 3, RED, False, (255, 0, 0)),   # composited from the layers and saved as the merged image
    (3, 3, RED, True, (255, 0, 0)),
    (4, 4, CYAN, False, (0, 255, 255)),  # composited in CMYK, on its ink samples
    (4, 4, CYAN, True, (0, 255, 255)),
], ids=["rgb", "rgb edited", "cmyk", "cmyk edited"])
def test_a_document_without_a_merged_image_saves_one(psd, fmt, tmp_path, mode, channels, planes, edit, colour):
    path = tmp_path / "no-merged.psd"
    path.write_bytes(w.document(4, 4, channels, b"", mode=mode, layers=[w.Layer("a", 1, 1, 3, 3, planes)]))
    doc = fmt.PsdImage(str(path))
    pixel = doc.get_argb_32_pixel(1, 1) & 0xFFFFFFFF
    if edit:
        doc.layers[0].name = "b"
    out = tmp_path / "saved.psd"
    doc.save(str(out))
    theirs = psd_tools.PSDImage.open(str(out))
    assert theirs.has_preview()
    # The pixel is the layer's colour as the module shows it (ink through the press profile); the saved merged
    # image holds the samples, which the independent reader shows as they are (ink inverted).
    shown = np.array([[planes[k][0] for k in range(channels)]], np.uint8)
    shown = icc_reference.to_srgb(shown, "press", "CMYK")[0] if mode == 4 else shown[0]
    assert max(abs(int(pixel >> s & 255) - int(v)) for s, v in zip((16, 8, 0), shown)) <= 1 and pixel >> 24 == 255
    assert theirs.topil().convert("RGBA").getpixel((1, 1)) == (*colour, 255)
    assert theirs.topil().convert("RGBA").getpixel((0, 0)) == (255, 255, 255, 255)  # over white
    assert fmt.PsdImage(str(out)).get_argb_32_pixel(1, 1) & 0xFFFFFFFF == pixel


def their_text_layer(path):
    (layer,) = psd_tools.PSDImage.open(str(path))
    assert layer.kind == "type"
    return layer


def our_text_layer(fmt, doc):
    return fmt.layers.TextLayer._cast_to(doc.layers[0]).value


def add_portion(layer, text, font, size):
    data = layer.text_data
    portion = data.produce_portion()
    portion.text = text
    portion.style.font_name, portion.style.font_size = font, size
    data.add_portion(portion)
    data.update_layer_data()


# (a change of a new text layer, its text, its runs, its transform, the block's rectangle).
NEW_TEXT = [
    ("as made", lambda psd, l: None, "Hello", [("Hello", "", 12.0)], (1, 0, 0, 1, 2, 3), (0, 0, 11, 4)),
    ("portion added", lambda psd, l: add_portion(l, " there", "Courier", 30.0), "Hello there",
     [("Hello", "", 12.0), (" there", "Courier", 30.0)], (1, 0, 0, 1, 2, 3), (0, 0, 11, 4)),
    ("text and size", lambda psd, l: l.update_text("Big", 40.0), "Big", [("Big", "", 40.0)], (1, 0, 0, 1, 2, 3),
     (0, 0, 11, 4)),
    ("text and place", lambda psd, l: l.update_text("Here", psd.Point(5, 6)), "Here", [("Here", "", 12.0)],
     (1, 0, 0, 1, 5, 6), (0, 0, 11, 4)),
    ("transform and bounds", lambda psd, l: (setattr(l, "transform_matrix", [2.0, 0.0, 0.0, 2.0, 1.0, 1.0]),
                                             setattr(l, "text_bound_box", psd.RectangleF(1, 2, 30, 40))),
     "Hello", [("Hello", "", 12.0)], (2, 0, 0, 2, 1, 1), (1, 2, 31, 42)),
]


@pytest.mark.parametrize("change, text, runs, transform, rect", [n[1:] for n in NEW_TEXT], ids=[n[0] for n in NEW_TEXT])
def test_a_new_text_layer_is_saved_with_its_text(psd, fmt, tmp_path, change, text, runs, transform, rect):
    doc = fmt.PsdImage(20, 10)
    layer = doc.add_text_layer("Hello", psd.Rectangle(2, 3, 11, 4))
    change(psd, layer)
    out = tmp_path / "text.psd"
    doc.save(str(out))
    theirs = their_text_layer(out)
    assert theirs.text == text and their_runs(theirs) == runs and theirs.transform[:5] == transform[:5]
    # The origin stands on the first baseline, the first line's ascent below the place (through the matrix).
    ascent = (theirs.transform[5] - transform[5]) / transform[3]
    assert 0.6 * runs[0][2] <= ascent <= max(r[2] for r in runs)
    block = theirs.tagged_blocks.get_data(psd_tools.constants.Tag.TYPE_TOOL_OBJECT_SETTING)
    # The block's closing bounds are 32-bit floats, which psd-tools reads as integers.
    as_float = lambda v: struct.unpack(">f", struct.pack(">i", v))[0]  # noqa: E731
    assert tuple(as_float(v) for v in (block.left, block.top, block.right, block.bottom)) == rect
    loaded = fmt.PsdImage(str(out))
    again = our_text_layer(fmt, loaded)
    assert again.text == text
    assert [(p.text, p.style.font_name or "", p.style.font_size) for p in again.text_data.items] == runs
    again.update_text(text + "!")  # the block made is one a loaded layer's text change is saved into
    loaded.save(str(tmp_path / "changed.psd"))
    assert their_text_layer(tmp_path / "changed.psd").text == text + "!"


def first_portion(layer):
    return layer.text_data.items[0]


def their_style(layer, run=0):
    return layer.engine_dict["StyleRun"]["RunArray"][run]["StyleSheet"]["StyleSheetData"]


def their_paragraph(layer, run=0):
    return layer.engine_dict["ParagraphRun"]["RunArray"][run]["ParagraphSheet"]["Properties"]


# (where the text layer comes from, a change its type tool block takes, what psd-tools reads back).
TEXT_WRITTEN = [
    ("new faux bold", lambda psd, l: setattr(first_portion(l).style, "faux_bold", True),
     lambda t: bool(their_style(t)["FauxBold"])),
    ("new first line indent", lambda psd, l: setattr(first_portion(l).paragraph, "first_line_indent", 4.0),
     lambda t: float(their_paragraph(t)["FirstLineIndent"]) == 4.0),
    ("new colour given to update_text", lambda psd, l: l.update_text("Red", psd.Color.from_argb(255, 255, 0, 0)),
     lambda t: t.text == "Red" and [float(v) for v in their_style(t)["FillColor"]["Values"]] == [1.0, 1.0, 0.0, 0.0]),
    ("loaded portion added", lambda psd, l: add_portion(l, " there", "Courier", 30.0),
     lambda t: t.text == "Hello there" and float(their_style(t, 1)["FontSize"]) == 30.0),
    ("loaded first line indent", lambda psd, l: setattr(first_portion(l).paragraph, "first_line_indent", 4.0),
     lambda t: float(their_paragraph(t)["FirstLineIndent"]) == 4.0),
    ("loaded font size given to update_text", lambda psd, l: l.update_text("Big", 40.0),
     lambda t: t.text == "Big" and float(their_style(t)["FontSize"]) == 40.0),
]


@pytest.mark.parametrize("case, change, written", TEXT_WRITTEN, ids=[t[0] for t in TEXT_WRITTEN])
def test_a_text_change_is_written_into_the_type_tool_block(psd, fmt, tmp_path, case, change, written):
    doc = fmt.PsdImage(20, 10)
    layer = doc.add_text_layer("Hello", psd.Rectangle(2, 3, 11, 4))
    if case.startswith("loaded"):
        doc.save(str(tmp_path / "made.psd"))
        doc = fmt.PsdImage(str(tmp_path / "made.psd"))
        layer = our_text_layer(fmt, doc)
    first_portion(layer)  # read alone, the text data changes nothing
    doc.save(str(tmp_path / "before.psd"))
    if case.startswith("loaded"):
        assert (tmp_path / "before.psd").read_bytes() == (tmp_path / "made.psd").read_bytes()
    change(psd, layer)
    doc.save(str(tmp_path / "out.psd"))
    assert written(their_text_layer(tmp_path / "out.psd"))
