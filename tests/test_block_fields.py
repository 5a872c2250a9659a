"""The fields of effect, adjustment and fill blocks as files hold them and as saves write them, each checked
against the independent reader: effect blend modes under the newer long names, placeholder effects, effects
kept in 'lmfx' and 'lfxs', a photo filter's Lab colour, the defaults and names of new adjustment layers, 16-bit
gradient stop colours and a new pattern fill's fields."""

import os
import struct
import warnings

import pytest

from psd_corpus import CORPUS, REFERENCE, crafted
import psd_writer as pw
from psd_writer import descriptor_block, rgb_color

psd_tools = pytest.importorskip("psd_tools")
needs_corpus = pytest.mark.skipif(not REFERENCE, reason="the document corpus is not on this machine")


@pytest.fixture(scope="module")
def PngOptions(psd):
    from brimle.psd.imageoptions import PngOptions
    return PngOptions


@pytest.fixture(scope="module")
def ly(psd):
    import brimle.psd.fileformats.psd.layers as layers
    return layers


def theirs(path):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return psd_tools.PSDImage.open(str(path))


def padded(data):
    return data + b"\0" * (-len(data) % 4)


def overlay(mode, present=True):
    """A colour overlay effect descriptor in blend mode `mode` (a 'BlnM' value)."""
    return ("Objc", b"SoFi", [(b"enab", ("bool", True)), (b"present", ("bool", present)),
                              (b"Md  ", ("enum", b"BlnM", mode)), (b"Clr ", rgb_color(31.0, 43.0, 37.0)),
                              (b"Opct", ("UntF", b"#Prc", 100.0))])


def effects_document(tmp_path, items, key=b"lfx2"):
    block = descriptor_block(b"null", [(b"Scl ", ("UntF", b"#Prc", 100.0)), (b"masterFXSwitch", ("bool", True))] + items,
                             versions=(0,))
    path = tmp_path / "effects.psd"
    path.write_bytes(crafted(blocks=[(key, padded(block))]))
    return path


# A colour overlay's mode as files hold it: (the 'BlnM' value, the mode it reads as).
MODES = [(b"multiply", "MULTIPLY"), (b"screen", "SCREEN"), (b"colorBurn", "COLOR_BURN"), (b"colorDodge", "COLOR_DODGE"),
         (b"overlay", "OVERLAY"), (b"softLight", "SOFT_LIGHT"), (b"hardLight", "HARD_LIGHT"),
         (b"difference", "DIFFERENCE"), (b"exclusion", "EXCLUSION"), (b"hue", "HUE"), (b"saturation", "SATURATION"),
         (b"color", "COLOR"), (b"luminosity", "LUMINOSITY"), (b"darken", "DARKEN"), (b"lighten", "LIGHTEN"),
         (b"dissolve", "DISSOLVE"), (b"linearBurn", "LINEAR_BURN"), (b"Mltp", "MULTIPLY"), (b"Scrn", "SCREEN")]


@pytest.mark.parametrize("mode, name", MODES, ids=[m.decode() for m, _ in MODES])
def test_an_effect_blend_mode_reads_under_its_long_and_short_names(psd, fmt, tmp_path, mode, name):
    path = effects_document(tmp_path, [(b"SoFi", overlay(mode))])
    doc = fmt.PsdImage(str(path))
    (effect,) = doc.layers[0].blending_options.effects
    assert effect.blend_mode == getattr(psd.fileformats.core.blending.BlendMode, name)
    doc.save(str(tmp_path / "same.psd"))
    assert (tmp_path / "same.psd").read_bytes() == path.read_bytes()


def overlaid(tmp_path, mode):
    """A 4x4 document of one opaque layer (80, 160, 240) under a colour overlay of (31, 43, 37) in `mode`."""
    block = descriptor_block(b"null", [(b"Scl ", ("UntF", b"#Prc", 100.0)), (b"masterFXSwitch", ("bool", True)),
                                       (b"SoFi", overlay(mode))], versions=(0,))
    planes = {-1: bytes([255]) * 16, 0: bytes([80]) * 16, 1: bytes([160]) * 16, 2: bytes([240]) * 16}
    layer = pw.Layer("square", 0, 0, 4, 4, planes, blocks=pw.tagged(b"lfx2", block))
    path = tmp_path / (mode.decode() + ".psd")
    path.write_bytes(pw.document(4, 4, 3, pw.merged_raw([bytes(16)] * 3), layers=[layer]))
    return path


@pytest.mark.parametrize("long, short", [(b"multiply", b"Mltp"), (b"screen", b"Scrn"), (b"difference", b"Dfrn")])
def test_an_effect_in_a_long_named_mode_composites_as_in_its_short_named_one(fmt, PngOptions, tmp_path, long, short):
    from PIL import Image
    pictures = []
    for mode in (long, short, b"Nrml"):
        doc = fmt.PsdImage(str(overlaid(tmp_path, mode)))
        doc.layers[0].opacity = 254  # the layers composited anew
        out = tmp_path / (mode.decode() + ".png")
        doc.save(str(out), PngOptions())
        pictures.append(Image.open(out).convert("RGB").getpixel((1, 1)))
    assert pictures[0] == pictures[1] != pictures[2]


def test_a_changed_mode_is_written_in_the_form_the_file_holds(psd, fmt, tmp_path):
    path = effects_document(tmp_path, [(b"SoFi", overlay(b"multiply"))])
    doc = fmt.PsdImage(str(path))
    doc.layers[0].blending_options.effects[0].blend_mode = psd.fileformats.core.blending.BlendMode.SCREEN
    doc.save(str(tmp_path / "changed.psd"))
    block = theirs(tmp_path / "changed.psd")[0]._record.tagged_blocks.get_data(b"lfx2")
    assert block[b"SoFi"][b"Md  "].enum == b"screen"


def test_placeholder_effects_are_no_effects_and_stay_in_the_block(psd, fmt, tmp_path):
    shadow = ("Objc", b"DrSh", [(b"enab", ("bool", False)), (b"present", ("bool", False)),
                                (b"Md  ", ("enum", b"BlnM", b"Mltp"))])
    path = effects_document(tmp_path, [(b"dropShadowMulti", ("VlLs", [shadow])), (b"SoFi", overlay(b"Nrml"))])
    doc = fmt.PsdImage(str(path))
    options = doc.layers[0].blending_options
    assert [type(e).__name__ for e in options.effects] == ["ColorOverlayEffect"]
    options.effects[0].opacity = 128
    doc.save(str(tmp_path / "changed.psd"))
    block = theirs(tmp_path / "changed.psd")[0]._record.tagged_blocks.get_data(b"lfx2")
    assert [bool(d[b"present"]) for d in block[b"dropShadowMulti"]] == [False]
    assert round(float(block[b"SoFi"][b"Opct"])) == 50


EFFECT_KEYS = {b"DrSh", b"IrSh", b"OrGl", b"SoFi", b"GrFl", b"patternFill", b"FrFX", b"dropShadowMulti",
               b"innerShadowMulti", b"solidFillMulti", b"gradientFillMulti", b"frameFXMulti"}


def present_effects(block):
    """The effects of a block's descriptor that are present (shown or hidden), a list's in place of its one."""
    listed = {b"DrSh": b"dropShadowMulti", b"IrSh": b"innerShadowMulti", b"SoFi": b"solidFillMulti",
              b"GrFl": b"gradientFillMulti", b"FrFX": b"frameFXMulti"}
    count = 0
    for key in EFFECT_KEYS & set(block.keys()):
        if listed.get(key) in block:
            continue
        items = block[key] if key.endswith(b"Multi") else [block[key]]
        count += sum(1 for d in items if bool(d.get(b"present", True)))
    return count


@needs_corpus
@pytest.mark.parametrize("name, records", [("effects/double-stroke-effects.psd", 1), ("effects/shape-fx.psd", 1)])
def test_effects_kept_in_lmfx_and_lfxs_are_read(fmt, tmp_path, name, records):
    source = os.path.join(CORPUS, name)
    doc = fmt.PsdImage(source)
    found = 0
    for k, record in enumerate(theirs(source)._record.layer_and_mask_information.layer_info.layer_records):
        key = next((key for key in (b"lmfx", b"lfxs") if key in record.tagged_blocks), None)
        if key is None:
            continue
        assert len(doc.layers[k].blending_options.effects) == present_effects(record.tagged_blocks.get_data(key)) > 0
        found += 1
    assert found == records
    doc.save(str(tmp_path / "same.psd"))
    assert (tmp_path / "same.psd").read_bytes() == open(source, "rb").read()


def their_records(path):
    """The layer records as the independent reader reads them (a 16- or 32-bit document's from its layer block)."""
    section = theirs(path)._record.layer_and_mask_information
    info = section.layer_info
    for key in (psd_tools.constants.Tag.LAYER_16, psd_tools.constants.Tag.LAYER_32):
        if section.tagged_blocks is not None and key in section.tagged_blocks:
            info = section.tagged_blocks.get_data(key)
    return (info.layer_records if info is not None else None) or []


@needs_corpus
def test_every_corpus_layer_holds_the_effects_its_block_has_present(fmt):
    from psd_corpus import READABLE
    checked = placeholders = 0
    for name in READABLE:
        if not REFERENCE[name].get("layers"):
            continue
        path = os.path.join(CORPUS, name)
        doc = None
        for k, record in enumerate(their_records(path)):
            key = next((key for key in (b"lfx2", b"lmfx", b"lfxs") if key in record.tagged_blocks), None)
            if key is None:
                continue
            block = record.tagged_blocks.get_data(key)
            doc = doc or fmt.PsdImage(path)
            assert len(doc.layers[k].blending_options.effects) == present_effects(block), (name, k)
            checked += 1
            placeholders += any(not bool(d.get(b"present", True)) for key in EFFECT_KEYS & set(block.keys())
                                for d in (block[key] if key.endswith(b"Multi") else [block[key]]))
    assert checked >= 8 and placeholders >= 6


def photo_filter(version, space, components):
    """A photo filter block of version 2 with the colour in `space` (7: Lab) and `components`."""
    return struct.pack(">HH4H", version, space, *components) + struct.pack(">IB", 25, 1) + b"\0" * 3


def lab_transform(source, target):
    from PIL import ImageCms
    profiles = {"LAB": ImageCms.createProfile("LAB", 5000), "RGB": ImageCms.createProfile("sRGB")}
    return ImageCms.buildTransformFromOpenProfiles(profiles[source], profiles[target], source, target)


def lab_to_rgb(l, a, b):
    """An 8-bit sRGB colour of a D50 Lab colour, by the colour engine Pillow drives (the independent reference)."""
    from PIL import Image, ImageCms
    pixel = Image.new("LAB", (1, 1), (round(l * 255 / 100), round(a) + 128, round(b) + 128))
    return ImageCms.applyTransform(pixel, lab_transform("LAB", "RGB")).getpixel((0, 0))


def rgb_to_lab(rgb):
    from PIL import Image, ImageCms
    l, a, b = ImageCms.applyTransform(Image.new("RGB", (1, 1), rgb), lab_transform("RGB", "LAB")).getpixel((0, 0))
    return l * 100 / 255, a - 128, b - 128


# Photo filter colours as files hold them, Lab in hundredths: (name, L, a, b).
LAB_COLOURS = [("warm orange", 6700, 3200, 6500), ("violet", 3230, 7920, -10780), ("white", 10000, 0, 0),
               ("gray", 5000, 0, 0)]


@pytest.mark.parametrize("lab", [c[1:] for c in LAB_COLOURS], ids=[c[0] for c in LAB_COLOURS])
def test_a_photo_filter_colour_held_as_lab_reads_and_is_kept(fmt, ly, tmp_path, lab):
    path = tmp_path / "lab.psd"
    path.write_bytes(crafted(blocks=[(b"phfl", photo_filter(2, 7, [v & 0xFFFF for v in lab] + [0]))]))
    doc = fmt.PsdImage(str(path))
    color = ly.adjustmentlayers.PhotoFilterLayer._cast_to(doc.layers[0]).value.color
    want = lab_to_rgb(*(v / 100 for v in lab))
    assert max(abs(a - b) for a, b in zip((color.r, color.g, color.b), want)) <= 3
    doc.save(str(tmp_path / "same.psd"))
    assert (tmp_path / "same.psd").read_bytes() == path.read_bytes()


def test_a_changed_lab_colour_is_written_as_lab(psd, fmt, ly, tmp_path):
    path = tmp_path / "lab.psd"
    path.write_bytes(crafted(blocks=[(b"phfl", photo_filter(2, 7, (6700, 3200, 6500, 0)))]))
    doc = fmt.PsdImage(str(path))
    ly.adjustmentlayers.PhotoFilterLayer._cast_to(doc.layers[0]).value.color = psd.Color.from_argb(255, 30, 120, 200)
    doc.save(str(tmp_path / "changed.psd"))
    block = theirs(tmp_path / "changed.psd")[0]._record.tagged_blocks.get_data(b"phfl")
    signed = [c - 65536 if c >= 32768 else c for c in block.color_components[:3]]  # a and b are signed
    l, a, b = (c / 100 for c in signed)
    assert block.color_space == 7 and max(abs(x - y) for x, y in zip((l, a, b), rgb_to_lab((30, 120, 200)))) <= 1


def test_a_photo_filter_colour_held_as_xyz_reads_and_a_changed_one_is_written_as_xyz(psd, fmt, ly, tmp_path):
    white = [round(v * 65536) for v in (95.047, 100.0, 108.883)]  # CIE XYZ of D65 white, 16.16 fixed point
    path = tmp_path / "xyz.psd"
    path.write_bytes(crafted(blocks=[(b"phfl", struct.pack(">H3i", 3, *white) + struct.pack(">IB", 25, 1) + b"\0" * 3)]))
    doc = fmt.PsdImage(str(path))
    layer = ly.adjustmentlayers.PhotoFilterLayer._cast_to(doc.layers[0]).value
    assert min(layer.color.r, layer.color.g, layer.color.b) >= 253
    doc.save(str(tmp_path / "same.psd"))
    assert (tmp_path / "same.psd").read_bytes() == path.read_bytes()
    layer.color = psd.Color.from_argb(255, 30, 120, 200)
    doc.save(str(tmp_path / "changed.psd"))
    assert theirs(tmp_path / "changed.psd")[0]._record.tagged_blocks.get_data(b"phfl").version == 3
    again = ly.adjustmentlayers.PhotoFilterLayer._cast_to(fmt.PsdImage(str(tmp_path / "changed.psd")).layers[0]).value
    assert max(abs(a - b) for a, b in zip((again.color.r, again.color.g, again.color.b), (30, 120, 200))) <= 1


# New adjustment layers: (add method, its arguments, their name, and the independent reader's check).
NEW_LAYERS = [
    ("add_threshold_adjustment_layer", (), "Threshold 1", lambda t: t.value == 128),
    ("add_posterize_adjustment_layer", (), "Posterize 1", lambda t: t.value == 4),
    ("add_levels_adjustment_layer", (), "Levels 1", None),
    ("add_curves_adjustment_layer", (), "Curves 1", None),
    ("add_brightness_contrast_adjustment_layer", (10, 20), "Brightness/Contrast 1", None),
    ("add_hue_saturation_adjustment_layer", (), "Hue/Saturation 1", None),
    ("add_channel_mixer_adjustment_layer", (), "Channel Mixer 1", None),
    ("add_black_white_adjustment_layer", (), "Black & White 1", None),
    ("add_gradient_map_adjustment_layer", (), "Gradient Map 1", None),
    ("add_photo_filter_layer", ("colour",), "Photo Filter 1",
     lambda t: [round(c * 255 / 65535) for c in t.color_components[:3]] == [236, 100, 7]),
]


@pytest.mark.parametrize("method, args, name, check", NEW_LAYERS, ids=[n[0] for n in NEW_LAYERS])
def test_new_adjustment_layers_have_the_writing_programs_names_and_defaults(psd, fmt, tmp_path, method, args, name,
                                                                            check):
    doc = fmt.PsdImage(8, 8)
    args = tuple(psd.Color.from_argb(255, 236, 100, 7) if a == "colour" else a for a in args)
    layer = getattr(doc, method)(*args)
    again = getattr(doc, method)(*args)
    assert (layer.name, again.name) == (name, name[:-1] + "2")
    doc.save(str(tmp_path / "new.psd"))
    layers = list(theirs(tmp_path / "new.psd").descendants())
    assert [l.name for l in layers][-2:] == [name, name[:-1] + "2"]
    if check is not None:
        assert check(next(b.data for k, b in layers[-2]._record.tagged_blocks.items()
                          if k.value in (b"thrs", b"post", b"phfl")))


def gradient_map(color):
    """A gradient map block whose first stop holds the 16-bit RGB colour `color`."""
    stop = lambda location, rgb: struct.pack(">IIH4H", location, 50, 0, *rgb, 0) + b"\0\0"  # noqa: E731
    name = "x".encode("utf-16-be")
    data = struct.pack(">HBB", 1, 0, 0) + struct.pack(">I", 1) + name
    data += struct.pack(">H", 2) + stop(0, color) + stop(4096, (65535, 65535, 65535))
    data += struct.pack(">H", 2) + struct.pack(">IIH", 0, 50, 255) + struct.pack(">IIH", 4096, 50, 255)
    data += struct.pack(">HHHH", 2, 4096, 32, 0) + struct.pack(">I", 0) + struct.pack(">HH", 0, 0)
    data += struct.pack(">I", 0) + struct.pack(">H", 0) + struct.pack(">4H", 0, 0, 0, 0) + struct.pack(">4H", 32768, 32768, 32768, 32768)
    return data + b"\0\0"


@pytest.mark.parametrize("sample, expected", [(40472, 157), (40474, 157), (40600, 158), (65535, 255), (128, 0)])
def test_16_bit_gradient_stop_colours_read_as_their_nearest_8_bits(fmt, ly, tmp_path, sample, expected):
    path = tmp_path / "map.psd"
    path.write_bytes(crafted(blocks=[(b"grdm", padded(gradient_map((sample, sample, sample))))]))
    doc = fmt.PsdImage(str(path))
    settings = ly.adjustmentlayers.GradientMapLayer._cast_to(doc.layers[0]).value.gradient_settings
    gradient = ly.gradient.SolidGradient._cast_to(settings.gradient).value
    assert gradient.color_points[0].color.r == expected
    doc.save(str(tmp_path / "same.psd"))
    assert (tmp_path / "same.psd").read_bytes() == path.read_bytes()


def test_a_new_pattern_fill_writes_every_field_its_readers_look_for(fmt, ly, tmp_path):
    doc = fmt.PsdImage(8, 8)
    doc.add_layer(ly.filllayers.FillLayer.create_instance(ly.fillsettings.FillType.PATTERN))
    doc.save(str(tmp_path / "pattern.psd"))
    (layer,) = list(theirs(tmp_path / "pattern.psd").descendants())
    block = layer._record.tagged_blocks.get_data(b"PtFl")
    assert (bool(block[b"Lnkd"]), float(block[b"Scl "]), float(block[b"Angl"]), bool(block[b"Algn"])) == \
        (True, 100.0, 0.0, True)
    assert (float(block[b"phase"][b"Hrzn"]), float(block[b"phase"][b"Vrtc"])) == (0.0, 0.0)
    assert set(block[b"Ptrn"].keys()) == {b"Nm  ", b"Idnt"}
    settings = ly.fillsettings.PatternFillSettings._cast_to(
        ly.filllayers.FillLayer._cast_to(fmt.PsdImage(str(tmp_path / "pattern.psd")).layers[0]).value.fill_settings).value
    assert (settings.linked, settings.scale, settings.angle, settings.align_with_layer) == (True, 100.0, 0.0, True)
