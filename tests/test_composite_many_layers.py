"""A composite of many small layers, where each row visits only the layers that reach it, is the composite of
the same layers placed one at a time: small layers in several blend modes, at opacities and with alpha,
hidden ones, groups passing through and isolated, a clipped layer; and a layer's drop shadow drawn in the
rows beyond the layer's own, as it is drawn in a document of that layer alone."""

import numpy as np
import pytest

import deep_documents_merged as dd
from test_composite_depth import effects_block, saved_after_hiding
from test_psd_effect_models import shadow

pytest.importorskip("psd_tools")

W, H = 40, 160
LEFT = 28  # the small layers lie left of this column, the shadowed layer and its shadow right of it
MODES = [b"norm", b"mul ", b"scrn", b"dark", b"lite", b"diff"]


def small_layers(rng, count, name):
    out = []
    for k in range(count):
        top, left = int(rng.integers(0, H - 6)), int(rng.integers(0, LEFT - 6))
        alpha = rng.uniform(0.3, 1.0, (6, 6)) if k % 3 == 0 else None
        layer = dd.Layer(f"{name} {k}", (top, left, top + 6, left + 6), rng.uniform(0, 1, (3, 6, 6)), alpha,
                         opacity=int(rng.choice([255, 200, 120])), blend=MODES[k % len(MODES)])
        layer.visible = k % 11 != 5
        out.append(layer)
    return out


def shadowed():
    return dd.Layer("shadowed", (60, 30, 66, 36), np.full((3, 6, 6), 0.2),
                    blocks=effects_block(shadow(angle=90.0, distance=20.0, size=2.0)))


def base():
    y, x = np.mgrid[0:H, 0:W] / max(W, H)
    return dd.Layer("base", (0, 0, H, W), np.stack([x, y, (x + y) / 2]))


def veil():
    return dd.Layer("veil", (0, 0, 2, 2), np.zeros((3, 2, 2)))


@pytest.mark.parametrize("depth", [8, 16])
def test_many_small_layers_composite_as_one_at_a_time(psd, tmp_path, depth):
    rng = np.random.default_rng(7)
    clip_base = small_layers(rng, 1, "clip base")[0]
    clip_base.visible, clip_base.alpha, clip_base.opacity, clip_base.blend = True, None, 255, b"norm"
    clipped = dd.Layer("clipped", (clip_base.rect[0] + 2, clip_base.rect[1] - 3, clip_base.rect[0] + 9,
                                   clip_base.rect[1] + 4), rng.uniform(0, 1, (3, 7, 7)), clipping=1)
    passing = dd.Layer("passing", children=small_layers(rng, 20, "passing"), blend=b"pass")
    isolated = dd.Layer("isolated", children=small_layers(rng, 10, "isolated"), opacity=180)
    layers = [base(), *small_layers(rng, 40, "layer"), clip_base, clipped, passing, isolated, shadowed(), veil()]
    got = saved_after_hiding(psd, tmp_path, dd.document(W, H, "rgb", depth, layers))

    # Left: the float composite of the layers one at a time (the clipped layer over its opaque base is that
    # layer cut to the base's rectangle).
    t, l, b, r = clip_base.rect
    ct, cl, cb, cr = clipped.rect
    cut = dd.Layer("cut", (max(t, ct), max(l, cl), min(b, cb), min(r, cr)),
                   clipped.colours[:, max(t, ct) - ct:min(b, cb) - ct, max(l, cl) - cl:min(r, cr) - cl])
    plain = [layer for layer in layers if layer is not clipped]
    plain.insert(plain.index(clip_base) + 1, cut)
    plain[-1].visible = False
    canvas, alpha = dd.composite(plain[:-2], W, H, 3, depth)
    want = dd.flattened(canvas, alpha, (1, 1, 1))
    level = 1 / 255 if depth == 8 else 1 / 65535
    off = np.abs(got - want)[:, :, :LEFT]
    assert off.max() <= (3 if depth == 8 else 1.01) * level, off.max() / level

    # Right: the shadow as a document of that layer alone draws it, in rows beyond the layer's own.
    (tmp_path / "alone").mkdir()
    alone = saved_after_hiding(psd, tmp_path / "alone", dd.document(W, H, "rgb", depth, [base(), shadowed(), veil()]))
    assert np.array_equal(got[:, :, LEFT:], alone[:, :, LEFT:])
    assert np.abs(alone - want)[:, 80:90, LEFT:].max() > 0.05
