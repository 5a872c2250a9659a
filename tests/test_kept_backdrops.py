"""A document saved again and again keeps the canvas beneath the layers it changes between saves, and
recomposites only the rows and columns a change reaches: each save and export of one document edited in a
series must write the merged image and the picture a document opened and given the same edits writes (whose first
composite is made whole, row by row), in RGB at 8, 16 and 32 bits, in 8-bit gray and in CMYK at 8 and 16, and on
corpus documents. The merged images are read back by psd-tools, the pictures by Pillow."""

import io

import numpy as np
import pytest

import adjustment_writer as aw
import deep_documents_merged as dd
import psd_writer as w

psd_tools = pytest.importorskip("psd_tools")
pytest.importorskip("PIL")
from PIL import Image  # noqa: E402

from deep_documents import merged_samples  # noqa: E402
from test_composite_after_edits import added_layer, named, set_pixels  # noqa: E402
from test_composite_depth import EFFECTS, effects_block  # noqa: E402

W, H = 72, 64


def layers(planes):
    def ramp(seed, h, w):
        y, x = np.mgrid[0:h, 0:w]
        four = [(x + seed) % 7 / 6, (y + 2 * seed) % 5 / 4, (x + y + seed) % 3 / 2, (x * y + seed) % 4 / 3]
        return np.stack(four[:planes])

    return [
        dd.Layer("base", (0, 0, H, W), ramp(0, H, W)),
        dd.Layer("a", (2, 3, 14, 20), ramp(1, 12, 17), alpha=np.linspace(0.3, 1, 12 * 17).reshape(12, 17)),
        dd.Layer("under", (30, 4, 46, 36), ramp(9, 16, 32), alpha=np.full((16, 32), 0.8)),
        dd.Layer("b", (20, 8, 34, 30), ramp(2, 14, 22), opacity=200, blend=b"mul "),
        dd.Layer("clipped", (24, 10, 40, 20), ramp(3, 16, 10), clipping=1),
        dd.Layer("group", children=[dd.Layer("inner", (40, 2, 50, 12), ramp(5, 10, 10)),
                                    dd.Layer("inner 2", (44, 6, 56, 18), ramp(6, 12, 12))], opacity=160),
        dd.Layer("c", (50, 20, 62, 38), ramp(7, 12, 18), alpha=np.full((12, 18), 0.6)),
        # Small layers on the right, beside the others' rows: a shadow beyond its rectangle, a clipping group and
        # a mask.
        dd.Layer("shadowed", (10, 44, 18, 52), ramp(10, 8, 8), blocks=effects_block(EFFECTS["drop shadow"])),
        dd.Layer("small base", (50, 50, 60, 62), ramp(11, 10, 12), alpha=np.full((10, 12), 0.9)),
        dd.Layer("small clipped", (48, 54, 58, 70), ramp(12, 10, 16), clipping=1),
        dd.Layer("masked", (34, 46, 46, 60), ramp(13, 12, 14), mask=np.linspace(0, 1, 8 * 10).reshape(8, 10),
                 mask_rect=(36, 48, 44, 58), mask_default=255),
        dd.Layer("hue", blocks=w.tagged(b"hue2", aw.hue_saturation(40, 20, 0))),
        dd.Layer("top", (0, 30, 8, 40), ramp(8, 8, 10)),
    ]


def mode(psd, name):
    return getattr(psd.fileformats.core.blending.BlendMode, name)


def overlay(psd, doc):
    named(doc, "c").blending_options.add_color_overlay().color = psd.Color.from_argb(255, 0, 200, 40)


# One document edited in turn: pixels, opacity, visibility, blend modes, moves, layers added, removed and
# reordered, a clipping base removed from under its clipped layer (which then clips to the layer beneath, over
# rows the first did not reach), clipping, a group's layers and the group, the adjustment over them, an effect
# last (the layers' blocks then composite from the records written).
SERIES = [
    ("opacity", lambda p, d: setattr(named(d, "a"), "opacity", 90)),
    # Changes that reach part of the columns of their rows: a small layer moved sideways (its old and new
    # columns), one whose shadow reaches beyond it, a layer clipped to a small base, a mask, a small layer's
    # pixels under the adjustment above them.
    ("moved sideways", lambda p, d: setattr(named(d, "a"), "left", 22)),
    ("a shadowed layer moved", lambda p, d: setattr(named(d, "shadowed"), "left", 58)),
    ("a clipped layer's opacity", lambda p, d: setattr(named(d, "small clipped"), "opacity", 90)),
    ("a small clipping base's pixels", lambda p, d: set_pixels(p, named(d, "small base"), 0xA040C080)),
    ("a mask's default colour", lambda p, d: setattr(named(d, "masked").layer_mask_data, "default_color", 0)),
    ("the shadowed layer's pixels", lambda p, d: set_pixels(p, named(d, "shadowed"), 0xFFF0A000)),
    ("moved back", lambda p, d: setattr(named(d, "a"), "left", 3)),
    ("a clipping base removed", lambda p, d: setattr(d, "layers", [x for x in d.layers if x.name != "b"])),
    ("the same opacity again", lambda p, d: setattr(named(d, "a"), "opacity", 40)),
    ("the top layer's pixels", lambda p, d: set_pixels(p, named(d, "top"), 0xFF3060F0)),
    ("the top layer's pixels again", lambda p, d: set_pixels(p, named(d, "top"), 0x80F03020)),
    ("hidden", lambda p, d: setattr(named(d, "c"), "is_visible", False)),
    ("blend mode", lambda p, d: setattr(named(d, "under"), "blend_mode_key", mode(p, "SCREEN"))),
    ("moved down", lambda p, d: setattr(named(d, "a"), "top", 30)),
    ("a group's layer's pixels", lambda p, d: set_pixels(p, named(d, "inner"), 0xC010C0F0)),
    ("group opacity", lambda p, d: setattr(named(d, "group"), "opacity", 60)),
    ("shown again", lambda p, d: setattr(named(d, "c"), "is_visible", True)),
    ("the base's pixels", lambda p, d: set_pixels(p, named(d, "base"), 0xFF808080)),
    ("added", added_layer),
    ("unclipped", lambda p, d: setattr(named(d, "clipped"), "clipping", 0)),
    ("removed", lambda p, d: setattr(d, "layers", [x for x in d.layers if x.name != "under"])),
    ("reordered", lambda p, d: setattr(d, "layers", [x for x in d.layers if x.name != "a"] + [named(d, "a")])),
    ("moved up", lambda p, d: setattr(named(d, "a"), "top", 1)),
    ("adjustment hidden", lambda p, d: setattr(named(d, "hue"), "is_visible", False)),
    ("effect added", overlay),
]


def merged(psd, doc):
    """The merged image a save writes, and the picture a BMP export writes (each keeps a canvas of its own)."""
    out, picture = io.BytesIO(), io.BytesIO()
    doc.save(out)
    doc.save(picture, psd.imageoptions.BmpOptions())
    return merged_samples(psd_tools.PSDImage.open(io.BytesIO(out.getvalue()))) + [
        np.asarray(Image.open(io.BytesIO(picture.getvalue())).convert("RGB"))]


def each_step(psd, path, series):
    """Each step of `series` applied to one document opened from `path`, and to a fresh one with the steps so
    far: (step's name, the edited document's merged images, the fresh one's)."""
    warm = psd.fileformats.psd.PsdImage(path)
    yield None, merged(psd, warm), None
    for k, (name, step) in enumerate(series):
        step(psd, warm)
        fresh = psd.fileformats.psd.PsdImage(path)
        for _, s in series[:k + 1]:
            s(psd, fresh)
        yield name, merged(psd, warm), merged(psd, fresh)


def same(a, b):
    return all(np.array_equal(g, e) for g, e in zip(a, b))


@pytest.mark.parametrize("kind,depth", [("rgb", 8), ("rgb", 16), ("rgb", 32), ("gray", 8), ("cmyk", 8), ("cmyk", 16)])
def test_each_save_of_a_series_of_edits_is_the_merged_image_made_anew(psd, tmp_path, kind, depth):
    path = str(tmp_path / "series.psd")
    with open(path, "wb") as f:
        f.write(dd.document(W, H, kind, depth, layers(dd.MODES[kind][1])))
    last = None
    for name, got, want in each_step(psd, path, SERIES):
        if name is not None:
            assert same(got, want), f"after {name!r}"
            if not (kind == "gray" and name == "adjustment hidden"):  # hue and saturation leave gray as it is
                assert not same(got, last), f"{name!r} shows"
        last = got


CORPUS = "/work/shared/data/psd-corpus"
# Corpus documents with small layers: shapes over a background, vector-masked shapes, a clipping group.
CORPUS_CASES = {"note.psd": "Shape 2", "vector-mask2.psd": "Ellipse 1", "group-clipping/group-clipping.psd": "base"}


def corpus_series(name):
    return [
        ("opacity", lambda p, d: setattr(named(d, name), "opacity", 120)),
        ("moved sideways", lambda p, d: setattr(named(d, name), "left", named(d, name).left + 5)),
        ("hidden", lambda p, d: setattr(named(d, name), "is_visible", False)),
        ("shown again at another opacity", lambda p, d: (setattr(named(d, name), "is_visible", True),
                                                         setattr(named(d, name), "opacity", 200))),
        ("moved back", lambda p, d: setattr(named(d, name), "left", named(d, name).left - 5)),
    ]


@pytest.mark.parametrize("path,name", sorted(CORPUS_CASES.items()))
def test_each_save_of_a_corpus_document_edited_in_a_series_is_made_anew(psd, path, name):
    for step, got, want in each_step(psd, f"{CORPUS}/{path}", corpus_series(name)):
        assert step is None or same(got, want), f"{path} after {step!r}"
