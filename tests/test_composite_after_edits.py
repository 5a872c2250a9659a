"""A document composited, then edited, composites as the same document opened and edited without the first
composite: nothing the first composite made of a layer (its state, its kind, its rows, the layer list) outlives
an edit of it. Each case is a list of steps; the composited document exports its picture after every step."""

import io

import numpy as np
import pytest

import deep_documents_merged as dd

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
