"""Resizing and rotating an 8-bit RGB or gray document, whose layers keep their pixels as byte planes, gives the
layer the very pixels a raster image of the same ARGB pixels gets: every resampler shrinking and growing, and
rotations onto a grown and the same canvas, for opaque pixels and for soft alpha with clear pixels among
them."""

import io
import os
import sys

import pytest

np = pytest.importorskip("numpy")
PIL = pytest.importorskip("PIL.Image")

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import deep_documents as dd  # noqa: E402
import icc_reference  # noqa: E402

W, H = 37, 29
RESIZE_TYPES = ["LANCZOS_RESAMPLE", "NEAREST_NEIGHBOUR_RESAMPLE", "ADAPTIVE_RESAMPLE", "BILINEAR_RESAMPLE",
                "HIGH_QUALITY_RESAMPLE", "CATMULL_ROM", "CUBIC_CONVOLUTION", "CUBIC_B_SPLINE", "MITCHELL", "SIN_C",
                "BELL"]
OPS = ([(f"{kind}-{to}", "resize", (kind, to)) for kind in RESIZE_TYPES for to in [(16, 11), (75, 31)]] +
       [("rotate-15-expand", "rotate", (15.0, True)), ("rotate--33", "rotate", (-33.0, False))])


def picture(mode, soft):
    """Noise (hard edges everywhere) with, for `soft`, an alpha of every level, a run of clear pixels among it."""
    rng = np.random.default_rng(7)
    rgba = rng.integers(0, 256, (H, W, 4), dtype=np.uint8)
    if mode == "GRAYSCALE":
        rgba[..., 1] = rgba[..., 2] = rgba[..., 0]
    if soft:
        rgba[5:9, :, 3] = 0
    else:
        rgba[..., 3] = 255
    return rgba


def argb_array(psd, raster):
    w, h = raster.width, raster.height
    px = np.fromiter(raster.load_argb_32_pixels(psd.Rectangle(0, 0, w, h)), np.int64, w * h).astype(np.uint32)
    return px.reshape(h, w)


@pytest.mark.parametrize("mode", ["RGB", "GRAYSCALE"])
@pytest.mark.parametrize("soft", [False, True], ids=["opaque", "soft"])
@pytest.mark.parametrize("name,op,args", OPS, ids=[o[0] for o in OPS])
def test_planes_of_a_layer_move_as_argb_pixels_do(mode, soft, name, op, args, psd, fmt, tmp_path):
    rgba = picture(mode, soft)
    colours = 1 if mode == "GRAYSCALE" else 3
    source = tmp_path / "planes.psd"
    source.write_bytes(dd.document(W, H, mode, 8, [dd.planes_layer(
        "p", 0, 0, np.ascontiguousarray(rgba[..., :colours]), rgba[..., 3] if soft else None)]))
    png = io.BytesIO()
    PIL.fromarray(rgba, "RGBA").save(png, "PNG")
    doc = fmt.PsdImage(str(source))
    raster = psd.RasterImage._cast_to(psd.Image.load(io.BytesIO(png.getvalue()))).value
    for target in (doc, raster):
        if op == "resize":
            target.resize(*args[1], getattr(psd.ResizeType, args[0]))
        else:
            target.rotate(args[0], args[1], psd.Color.transparent)
    want = argb_array(psd, raster)
    (layer,) = list(doc.layers)
    got = np.zeros_like(want)
    part = argb_array(psd, layer)
    # A rotated layer is cut to its pixels that are not clear; the rest of the canvas is clear.
    top, left = layer.top, layer.left
    got[top:top + part.shape[0], left:left + part.shape[1]] = part
    assert (doc.width, doc.height) == (raster.width, raster.height)
    differ = np.argwhere(got != want)
    assert differ.size == 0, f"{len(differ)} pixels differ, first at {differ[0].tolist()}"


@pytest.mark.parametrize("depth", [8, 16, 32])
def test_a_rotation_s_added_background_is_turned_at_the_document_s_depth(depth, psd, fmt, tmp_path):
    """A rotation onto a colour under a layer that leaves the canvas uncovered adds a bottom layer "Background":
    at 8 bits the pixels a raster image of clear pixels gets turned onto that colour, deeper the colour itself
    at the depth wherever it covers (its edges too), not an 8-bit level widened."""
    psd_tools = pytest.importorskip("psd_tools")
    full = dd.FULL[depth]
    rng = np.random.default_rng(3)
    channels = {k: rng.integers(0, 256, (8, 10)) / 255 * full for k in range(3)}
    channels[-1] = np.full((8, 10), full)
    source = tmp_path / "small.psd"
    source.write_bytes(dd.document(W, H, "RGB", depth, [dd.DeepLayer("small", 3, 4, channels)]))
    colour = (200, 10, 200, 30)
    doc = fmt.PsdImage(str(source))
    doc.rotate(-33.0, False, psd.Color.from_argb(*colour))
    doc.save(str(tmp_path / "out.psd"))
    image = psd_tools.PSDImage.open(str(tmp_path / "out.psd"))
    bottom = list(image)[0]
    assert [layer.name for layer in image] == ["Background", "small"] and bottom.bbox == (0, 0, W, H)
    got = {k: np.asarray(v, float) for k, v in dd.layer_samples(image, bottom).items()}
    if depth == 8:
        clear = io.BytesIO()
        PIL.fromarray(np.zeros((H, W, 4), np.uint8), "RGBA").save(clear, "PNG")
        raster = psd.RasterImage._cast_to(psd.Image.load(io.BytesIO(clear.getvalue()))).value
        raster.rotate(-33.0, False, psd.Color.from_argb(*colour))
        want = argb_array(psd, raster)
        for k, shift in [(-1, 24), (0, 16), (1, 8), (2, 0)]:
            np.testing.assert_array_equal(got[k], want >> shift & 255, err_msg=f"channel {k}")
        return
    alpha = got[-1] / full
    covered, edge = np.isclose(alpha, 200 / 255, atol=1e-6), (alpha > 0) & (alpha < 200 / 255 - 1e-6)
    assert covered.sum() > 50 and edge.sum() > 20 and (alpha == 0).sum() > W * H // 2
    # The colour at the depth: 16 bits its levels widened, floats its linear light (LittleCMS's reference,
    # which the covered pixels match exactly).
    want = (np.array(colour[1:]) / 255 * full if depth == 16 else
            icc_reference.from_srgb([colour[1:]], "linear-srgb", "RGB", np.float32)[0].astype(float))
    for k, c in enumerate(want):
        np.testing.assert_allclose(got[k][covered], c, atol=full * 1e-6, err_msg=f"colour {k}")
        assert np.abs(got[k][edge] - c).max() <= full / 255, f"colour {k} at the edges"
