"""A save after an edit recomposites the merged image from the canvas the last save kept beneath the lowest
changed layer: after every edit of a series (opacity, visibility, pixels written, a layer moved, added or
removed, a group's opacity, inside it and beneath a clipped layer), at every depth and in RGB and CMYK, the
merged image a document saved again and again writes is the one the same document loaded afresh, edited the
same way and saved once writes. Both are read back raw with psd-tools."""

import struct

import pytest

np = pytest.importorskip("numpy")
psd_tools = pytest.importorskip("psd_tools")

import psd_writer as w
from deep_documents import FULL, DeepLayer, document, merged_samples

W, H = 40, 32


def noise_layer(rng, name, depth, top, left, h, wd, alpha=None, **options):
    full = FULL[depth]
    planes = {}
    for c in range(4 if options.pop("cmyk", False) else 3):
        v = rng.random((h, wd))
        planes[c] = v if depth == 32 else np.round(v * full)
    a = rng.random((h, wd)) if alpha is None else np.full((h, wd), alpha)
    planes[-1] = a if depth == 32 else np.round(a * full)
    return DeepLayer(name, top, left, planes, **options)


def section(kind):
    return w.tagged(b"lsct", struct.pack(">I", kind) + (b"8BIMnorm" if kind == 1 else b""))


def fixture(depth, mode):
    rng = np.random.default_rng(depth * 7 + len(mode))
    cmyk = mode == "CMYK"
    L = lambda *a, **k: noise_layer(rng, *a, cmyk=cmyk, **k)  # noqa: E731
    empty = {c: np.zeros((0, 0)) for c in ([0, 1, 2, 3] if cmyk else [0, 1, 2])}
    empty[-1] = np.zeros((0, 0))
    layers = [
        L("base", depth, 0, 0, H, W, alpha=1.0),
        L("mult", depth, 4, 3, 20, 30, blend=b"mul "),
        L("clip", depth, 2, 6, 24, 24, clipping=1, blend=b"scrn"),
        DeepLayer("</Layer group>", 0, 0, empty, blocks=section(3)),
        L("in1", depth, 8, 8, 16, 20),
        L("in2", depth, 10, 2, 18, 30, blend=b"over"),
        DeepLayer("group", 0, 0, empty, blocks=section(1)),
        L("top", depth, 0, 10, 20, 20),
        L("top2", depth, 12, 0, 20, 40, blend=b"lddg", opacity=200),
    ]
    return document(W, H, mode, depth, layers)


def by_name(doc, name):
    return next(layer for layer in doc.layers if layer.name == name)


def write_pixels(psd, layer, seed):
    rng = np.random.default_rng(seed)
    n = layer.width * layer.height
    argb = (rng.integers(0, 1 << 32, n, dtype=np.uint64) | 0x80000000).astype(np.int64) - (1 << 32)
    layer.save_argb_32_pixels(psd.Rectangle(0, 0, layer.width, layer.height), [int(v) for v in argb])


def group_of(doc):
    from brimle.psd.fileformats.psd.layers import LayerGroup
    return next(LayerGroup._cast_to(l).value for l in doc.layers if LayerGroup._is_assignable(l))


EDITS = [
    lambda psd, d: setattr(by_name(d, "top2"), "opacity", 90),
    lambda psd, d: write_pixels(psd, by_name(d, "top2"), 1),
    lambda psd, d: setattr(by_name(d, "top"), "is_visible", False),
    lambda psd, d: write_pixels(psd, by_name(d, "top2"), 2),
    lambda psd, d: setattr(group_of(d), "opacity", 120),
    lambda psd, d: write_pixels(psd, by_name(d, "in1"), 3),
    lambda psd, d: setattr(by_name(d, "top2"), "left", 3),
    lambda psd, d: write_pixels(psd, d.add_regular_layer(), 4),
    lambda psd, d: setattr(by_name(d, "clip"), "opacity", 60),
    lambda psd, d: setattr(d, "layers", [l for l in d.layers if l.name != "top"]),
    lambda psd, d: write_pixels(psd, by_name(d, "top2"), 5),
    lambda psd, d: setattr(by_name(d, "mult"), "is_visible", False),
    lambda psd, d: write_pixels(psd, by_name(d, "top2"), 6),
]


@pytest.mark.parametrize("mode,depth", [("RGB", 8), ("RGB", 16), ("RGB", 32), ("CMYK", 8), ("CMYK", 16)])
def test_each_save_of_a_series_of_edits_merges_as_a_fresh_save(mode, depth, psd, tmp_path):
    from brimle.psd.fileformats.psd import PsdImage
    source = tmp_path / "in.psd"
    source.write_bytes(fixture(depth, mode))
    edited = PsdImage(str(source))
    for k, edit in enumerate(EDITS):
        edit(psd, edited)
        again = tmp_path / f"again{k}.psd"
        edited.save(str(again))
        fresh = PsdImage(str(source))
        for step in EDITS[:k + 1]:
            step(psd, fresh)
        once = tmp_path / f"once{k}.psd"
        fresh.save(str(once))
        got = merged_samples(psd_tools.PSDImage.open(again))
        want = merged_samples(psd_tools.PSDImage.open(once))
        assert len(got) == len(want)
        for c, (g, e) in enumerate(zip(got, want)):
            assert np.array_equal(g, e), f"edit {k}, channel {c}"
