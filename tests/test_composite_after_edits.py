"""A document composited, then edited, composites as the same document opened and edited without the first
composite: nothing the first composite made of a layer (its state, its kind, its rows, the layer list) outlives
an edit of it. Each case is a list of steps; the composited document exports its picture after every step. A
series of edits of every kind, each composited in turn on one document at 8 and 16 bits, checks that no layer's
state gathered for one composite stands in for it in a later one once anything it was made from changed."""

import io

import numpy as np
import pytest

import deep_documents_merged as dd
import psd_writer as w

pytest.importorskip("PIL")
from PIL import Image  # noqa: E402

W, H = 24, 20


def ramp(seed, h, w):
    y, x = np.mgrid[0:h, 0:w]
    return np.stack([(x + seed) % 7 / 6, (y + 2 * seed) % 5 / 4, (x + y + seed) % 3 / 2])


def layers():
    base = dd.Layer("base", (0, 0, H, W), ramp(0, H, W))
    a = dd.Layer("a", (2, 3, 10, 13), ramp(1, 8, 10), alpha=np.linspace(0.3, 1, 80).reshape(8, 10))
    b = dd.Layer("b", (6, 8, 16, 20), ramp(2, 10, 12), opacity=200, blend=b"mul ")
    clipped = dd.Layer("clipped", (4, 6, 18, 14), ramp(3, 14, 8), clipping=1)
    masked = dd.Layer("masked", (1, 14, 9, 22), ramp(4, 8, 8), mask=np.linspace(0, 1, 24).reshape(4, 6),
                      mask_rect=(2, 15, 6, 21), mask_default=255)
    inner = dd.Layer("inner", (10, 2, 18, 9), ramp(5, 8, 7))
    group = dd.Layer("group", children=[inner, dd.Layer("inner 2", (12, 5, 19, 12), ramp(6, 7, 7))], opacity=160)
    veil = dd.Layer("veil", (0, 0, 2, 2), ramp(7, 2, 2))
    return [base, a, b, clipped, masked, group, veil]


def named(doc, name):
    return next(layer for layer in doc.layers if layer.name == name)


def set_pixels(psd, layer, value):
    r = psd.Rectangle(0, 0, layer.width, layer.height)
    layer.save_argb_32_pixels(r, [value - (1 << 32)] * (layer.width * layer.height))


def add_overlay(psd, doc):
    named(doc, "a").blending_options.add_color_overlay().color = psd.Color.from_argb(255, 0, 200, 40)


def recolour_overlay(psd, doc):
    named(doc, "a").blending_options.effects[0].color = psd.Color.from_argb(255, 220, 10, 90)


def add_mask(psd, doc):
    mask = psd.fileformats.psd.layers.LayerMaskDataShort()
    mask.left, mask.top, mask.right, mask.bottom = 3, 2, 9, 6
    mask.image_data = bytes(range(0, 240, 10))
    named(doc, "a").add_layer_mask(mask)


def regroup(psd, doc):
    group = doc.add_layer_group("new group", 2, True)
    a = named(doc, "a")
    group.add_layer(a)
    group.opacity = 120


def added_layer(psd, doc):
    layer = doc.add_regular_layer()
    set_pixels(psd, layer, 0xC0208040)


def blend(psd, name):
    return getattr(psd.fileformats.core.blending.BlendMode, name)


# Each step takes (psd, doc).
CASES = {
    "opacity": [lambda p, d: setattr(named(d, "a"), "opacity", 90)],
    "opacity twice": [lambda p, d: setattr(named(d, "b"), "opacity", 40),
                      lambda p, d: setattr(named(d, "b"), "opacity", 250)],
    "fill opacity": [lambda p, d: setattr(named(d, "a"), "fill_opacity", 70)],
    "hidden": [lambda p, d: setattr(named(d, "b"), "is_visible", False)],
    "hidden then shown": [lambda p, d: setattr(named(d, "b"), "is_visible", False),
                          lambda p, d: setattr(named(d, "b"), "is_visible", True)],
    "group hidden": [lambda p, d: setattr(named(d, "group"), "is_visible", False)],
    "group opacity": [lambda p, d: setattr(named(d, "group"), "opacity", 60)],
    "blend mode": [lambda p, d: setattr(named(d, "b"), "blend_mode_key", blend(p, "SCREEN"))],
    "unclipped": [lambda p, d: setattr(named(d, "clipped"), "clipping", 0)],
    "clipped": [lambda p, d: setattr(named(d, "b"), "clipping", 1)],
    "moved": [lambda p, d: setattr(named(d, "a"), "left", 7), lambda p, d: setattr(named(d, "a"), "top", 9)],
    "pixels written": [lambda p, d: set_pixels(p, named(d, "b"), 0xFF3060F0)],
    "pixels written twice": [lambda p, d: set_pixels(p, named(d, "inner"), 0x80F03020),
                             lambda p, d: set_pixels(p, named(d, "inner"), 0xFF10F0F0)],
    "removed": [lambda p, d: setattr(d, "layers", [x for x in d.layers if x.name != "b"])],
    "reordered": [lambda p, d: setattr(d, "layers", [x for x in d.layers if x.name != "a"] + [named(d, "a")])],
    "added": [added_layer],
    "grouped": [regroup],
    "mask added": [add_mask],
    "mask edited": [lambda p, d: setattr(named(d, "masked").layer_mask_data, "default_color", 0)],
    "mask removed": [lambda p, d: setattr(named(d, "masked"), "layer_mask_data", None)],
    "effect added then changed": [add_overlay, recolour_overlay],
}


@pytest.fixture(scope="module")
def source(tmp_path_factory):
    path = tmp_path_factory.mktemp("edits") / "layers.psd"
    path.write_bytes(dd.document(W, H, "rgb", 8, layers()))
    return str(path)


def picture(psd, doc):
    out = io.BytesIO()
    doc.save(out, psd.imageoptions.BmpOptions())
    return np.asarray(Image.open(io.BytesIO(out.getvalue())).convert("RGB"))


def edited(psd, source, steps):
    doc = psd.fileformats.psd.PsdImage(source)
    named(doc, "veil").is_visible = False  # the file's merged image no longer stands: composited
    for step in steps:
        step(psd, doc)
    return doc


@pytest.mark.parametrize("case", sorted(CASES))
def test_a_composite_after_an_edit_is_that_of_the_document_edited_fresh(psd, source, case):
    steps = CASES[case]
    warm = edited(psd, source, [])
    last = picture(psd, warm)
    for k, step in enumerate(steps):
        step(psd, warm)
        got = picture(psd, warm)
        assert not np.array_equal(got, last), f"step {k} shows in the picture"
        assert np.array_equal(got, picture(psd, edited(psd, source, steps[:k + 1]))), f"after step {k}"
        last = got


# Objects a step of the series reads and a later one edits in place, without asking the layer for them again:
# by the document's id and a name.
HELD = {}


def hold(doc, name, obj):
    HELD[id(doc), name] = obj


def held(doc, name):
    return HELD[id(doc), name]


def shift(mask):
    mask.left, mask.right = mask.left + 1, mask.right + 1


def fill_settings(psd, doc):
    fill = psd.fileformats.psd.layers.filllayers.FillLayer._cast_to(named(doc, "fill")).value
    return psd.fileformats.psd.layers.fillsettings.ColorFillSettings._cast_to(fill.fill_settings).value


def series_layers():
    colour = w.descriptor_block(b"null", [(b"Clr ", w.rgb_color(200, 40, 90))])
    return layers() + [dd.Layer("fill", (11, 1, 19, 11), opacity=150, blocks=w.tagged(b"SoCo", colour))]


# One document edited in turn, (name, step taking (psd, doc, depth)); a step that reads alone (the mask object,
# the layers) leaves the picture as it was, and the states gathered after it must still follow later edits.
SERIES = [
    ("opacity", lambda p, d, k: setattr(named(d, "a"), "opacity", 90)),
    ("the mask object read", lambda p, d, k: hold(d, "mask", named(d, "masked").layer_mask_data)),
    ("the held mask's default colour", lambda p, d, k: setattr(held(d, "mask"), "default_color", 0)),
    ("the held mask's samples", lambda p, d, k: setattr(held(d, "mask"), "image_data", bytes(range(0, 240, 10)) * (k // 8))),
    ("the held mask's bounds", lambda p, d, k: shift(held(d, "mask"))),
    ("blend mode", lambda p, d, k: setattr(named(d, "b"), "blend_mode_key", blend(p, "SCREEN"))),
    ("hidden", lambda p, d, k: setattr(named(d, "b"), "is_visible", False)),
    ("pixels written", lambda p, d, k: set_pixels(p, named(d, "inner"), 0x80F03020)),
    ("the pixels read", lambda p, d, k: named(d, "a").load_argb_32_pixels(p.Rectangle(0, 0, 2, 2))),
    ("pixels read written", lambda p, d, k: set_pixels(p, named(d, "a"), 0xC010C0F0)),
    ("fill opacity", lambda p, d, k: setattr(named(d, "masked"), "fill_opacity", 70)),
    ("moved", lambda p, d, k: setattr(named(d, "a"), "left", 7)),
    ("effect added", lambda p, d, k: add_overlay(p, d)),
    ("the effect read", lambda p, d, k: hold(d, "effect", named(d, "a").blending_options.effects[0])),
    ("the held effect's colour", lambda p, d, k: setattr(held(d, "effect"), "color", p.Color.from_argb(255, 220, 10, 90))),
    ("shown again", lambda p, d, k: setattr(named(d, "b"), "is_visible", True)),
    ("clipped", lambda p, d, k: setattr(named(d, "b"), "clipping", 1)),
    ("reordered", lambda p, d, k: setattr(d, "layers", [x for x in d.layers if x.name != "b"] + [named(d, "b")])),
    ("group opacity", lambda p, d, k: setattr(named(d, "group"), "opacity", 60)),
    ("a group's layer hidden", lambda p, d, k: setattr(named(d, "inner 2"), "is_visible", False)),
    ("the fill settings read", lambda p, d, k: hold(d, "fill", fill_settings(p, d))),
    ("the held fill colour", lambda p, d, k: setattr(held(d, "fill"), "color", p.Color.from_argb(255, 10, 220, 30))),
    ("renamed", lambda p, d, k: setattr(named(d, "clipped"), "name", "renamed")),
    ("grouped", lambda p, d, k: regroup(p, d)),
    ("removed", lambda p, d, k: setattr(d, "layers", [x for x in d.layers if x.name != "renamed"])),
    ("added", lambda p, d, k: added_layer(p, d)),
    ("mask removed", lambda p, d, k: setattr(named(d, "masked"), "layer_mask_data", None)),
    ("group hidden", lambda p, d, k: setattr(named(d, "group"), "is_visible", False)),
]


@pytest.mark.parametrize("depth", [8, 16, 32])
def test_a_series_of_edits_composites_each_as_the_document_edited_fresh(psd, tmp_path, depth):
    path = tmp_path / "series.psd"
    path.write_bytes(dd.document(W, H, "rgb", depth, series_layers()))
    warm = edited(psd, str(path), [])
    pictures = [picture(psd, warm)]
    for k, (name, step) in enumerate(SERIES):
        step(psd, warm, depth)
        pictures.append(picture(psd, warm))
        fresh = edited(psd, str(path), [lambda p, d, s=s: s(p, d, depth) for _, s in SERIES[:k + 1]])
        assert np.array_equal(pictures[-1], picture(psd, fresh)), f"after {name!r}"
    # The edits show: all but the reads and the rename changed the picture.
    unchanged = [name for (name, _), a, b in zip(SERIES, pictures, pictures[1:]) if np.array_equal(a, b)]
    assert set(unchanged) <= {name for name, _ in SERIES if name.endswith(" read") or name == "renamed"}, unchanged
