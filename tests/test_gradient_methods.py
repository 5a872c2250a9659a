"""One ramp for every gradient: a gradient map (at 8 and 16 bits), a gradient fill layer, a gradient overlay and a
stroke filled with a gradient each mix the colours of their stops by the gradient's interpolation method
(classic: the sRGB values; linear: linear light; perceptual: Oklab), between the stops by each segment's
midpoint, eased by the smoothness, the opacity stops mixed as they are. Each is checked against a numpy model
of the ramp written from the definitions (Oklab by its published forward matrices, inverted here), and the
saved documents read back with psd-tools."""

import io
import struct

import pytest

import deep_documents_merged as dd
import psd_writer as w
from test_psd_fill_drawing import (colour_stop, document, effect, effects_block, exported, fill_layer, opacity_stop,
                                   over_white, pixel_layer, stroke)

np = pytest.importorskip("numpy")
psd_tools = pytest.importorskip("psd_tools")

# ---- the model ----------------------------------------------------------------------------------------------

M1 = np.array([[0.4122214708, 0.5363325363, 0.0514459929], [0.2119034982, 0.6806995451, 0.1073969566],
               [0.0883024619, 0.2817188376, 0.6299787005]])
M2 = np.array([[0.2104542553, 0.7936177850, -0.0040720468], [1.9779984951, -2.4285922050, 0.4505937099],
               [0.0259040371, 0.7827717662, -0.8086757660]])


def to_linear(c):
    return np.where(c <= 0.04045, c / 12.92, ((c + 0.055) / 1.055) ** 2.4)


def to_srgb(c):
    c = np.clip(c, 0, 1)
    return np.where(c <= 0.0031308, c * 12.92, 1.055 * c ** (1 / 2.4) - 0.055)


SPACES = {  # method: (sRGB to its space, back to sRGB), on rows of colours
    "classic": (lambda c: c, lambda v: v),
    "linear": (to_linear, to_srgb),
    "perceptual": (lambda c: np.cbrt(to_linear(c) @ M1.T) @ M2.T,
                   lambda v: to_srgb((v @ np.linalg.inv(M2).T) ** 3 @ np.linalg.inv(M1).T)),
}
METHOD_KEYS = {"classic": b"Gcls", "linear": b"Lnr ", "perceptual": b"Perc"}


def mix(stops, t, smoothness, values):
    """The stops' `values` (one row each) at the places `t`: between the two around each place, the fraction
    bent by the midpoint of the stop ending the segment (its half lies there), then eased toward the S-curve
    3f^2 - 2f^3 by half the smoothness; held to the end stops beyond them."""
    at = np.array([s[0] for s in stops]) / 4096
    t = np.clip(t, at[0], at[-1])
    k = np.clip(np.searchsorted(at, t, side="left"), 1, len(at) - 1)
    a, b = at[k - 1], at[k]
    f = np.where(b > a, (t - a) / np.where(b > a, b - a, 1), 1.0)
    m = np.clip(np.array([s[1] for s in stops])[k] / 100, 0.005, 0.995)
    f = np.where(f < m, 0.5 * f / m, 0.5 + 0.5 * (f - m) / (1 - m))
    f = f + smoothness / 2 * (f * f * (3 - 2 * f) - f)
    return values[k - 1] + (values[k] - values[k - 1]) * f[:, None]


def model(gradient, method, t):
    """The ramp's colours (0..255 sRGB) and opacities (0..1) at the places `t`."""
    into, back = SPACES[method]
    colours = gradient["colours"]
    values = into(np.array([c for _, _, c in colours], float) / 255)
    rgb = 255 * np.clip(back(mix(colours, t, gradient["smooth"], values)), 0, 1)
    opacities = gradient.get("opacities", [(0, 50, 100.0)])
    alpha = mix(opacities, t, gradient["smooth"], np.array([[p / 100] for _, _, p in opacities]))[:, 0]
    return rgb, alpha


# (place 0..4096, midpoint percent, colour or opacity percent); smoothness 0..1. Stops in hues that the three
# methods mix apart (red to blue darkens in sRGB, not in Oklab), midpoints away from the middle.
GRADIENTS = {
    "two stops": dict(colours=[(0, 50, (255, 0, 0)), (4096, 50, (0, 40, 255))], smooth=1.0),
    "three stops": dict(colours=[(300, 50, (20, 200, 40)), (1800, 30, (250, 240, 10)), (3900, 70, (90, 0, 160))],
                        opacities=[(0, 50, 100.0), (2400, 35, 40.0), (4096, 50, 90.0)], smooth=0.5),
}
CASES = [(g, m) for g in GRADIENTS for m in SPACES]


# ---- gradient maps --------------------------------------------------------------------------------------------

def gradient_map(gradient, method):
    """A version 3 gradient map block of the gradient's colour stops, by `method`."""
    name = "map\0"
    out = struct.pack(">HBB", 3, 0, 0) + METHOD_KEYS[method] + struct.pack(">I", len(name)) + name.encode("utf-16-be")
    out += struct.pack(">H", len(gradient["colours"]))
    for at, mid, rgb in gradient["colours"]:
        out += struct.pack(">II", at, mid) + struct.pack(">H4H", 0, *(v * 257 for v in rgb), 0) + bytes(2)
    out += struct.pack(">H", 2) + struct.pack(">IIH", 0, 50, 255) + struct.pack(">IIH", 4096, 50, 255)
    return out + struct.pack(">HHHH", 2, round(gradient["smooth"] * 4096), 32, 0) + bytes(30)


@pytest.mark.parametrize("gradient, method", CASES)
def test_a_gradient_map_mixes_by_its_method(psd, gradient, method):
    levels = np.arange(256, dtype=np.uint8)
    gray = w.Layer("gray", 0, 0, 1, 256, {-1: bytes([255]) * 256, 0: levels.tobytes(), 1: levels.tobytes(),
                                          2: levels.tobytes()})
    mapped = w.Layer("map", 0, 0, 0, 0, {c: b"" for c in (-1, 0, 1, 2)},
                     blocks=w.tagged(b"grdm", gradient_map(GRADIENTS[gradient], method)))
    data = w.document(256, 1, 3, w.merged_raw([w.solid(256, 1, 255)] * 3), resources=w.version_info(False),
                      layers=[gray, mapped])
    ours = exported(psd, data)[0][:, :3]
    want, _ = model(GRADIENTS[gradient], method, levels / 255)
    assert np.abs(ours - np.round(want)).max() <= 1, np.abs(ours - want).max()
    # The methods part: the same stops mixed otherwise lie far from these.
    others = [np.abs(ours - model(GRADIENTS[gradient], m, levels / 255)[0]).max() for m in SPACES if m != method]
    assert min(others) > 8


@pytest.mark.parametrize("method", sorted(SPACES))
def test_a_deep_gradient_map_mixes_by_its_method_at_the_exact_luminosity(psd, tmp_path, method):
    gradient = GRADIENTS["three stops"]
    height, width = 4, 64
    gray = np.broadcast_to(np.linspace(0.002, 0.997, height * width).reshape(height, width), (3, height, width))
    base = dd.Layer("base", (0, 0, height, width), np.array(gray))
    veil = dd.Layer("veil", (0, 0, 1, 1), np.full((3, 1, 1), 0.5))
    source = tmp_path / "source.psd"
    source.write_bytes(dd.document(width, height, "rgb", 16, [
        base, dd.Layer("map", blocks=w.tagged(b"grdm", gradient_map(gradient, method))), veil]))
    doc = psd.fileformats.psd.PsdImage(str(source))
    next(layer for layer in doc.layers if layer.name == "veil").is_visible = False  # composited anew
    doc.save(str(tmp_path / "saved.psd"))
    image = psd_tools.PSDImage.open(str(tmp_path / "saved.psd"))
    header = image._record.header
    assert header.depth == 16
    got = np.stack([dd.values_of(p, 16, (height, width)) for p in image._record.image_data.get_data(header)])
    lum = dd.stored(gray, 16)[0].ravel()
    want, _ = model(gradient, method, lum)
    # 16-bit samples: the ramp at each sample's own luminosity, not at the nearest of 256 levels.
    assert np.abs(got.reshape(3, -1).T - want / 255).max() <= 2 / 65535


# ---- gradient fills, overlays and strokes ----------------------------------------------------------------------

def ramp_descriptor(gradient):
    colours = [colour_stop(rgb, at, mid) for at, mid, rgb in gradient["colours"]]
    opacities = [opacity_stop(p, at, mid) for at, mid, p in gradient.get("opacities", [(0, 50, 100.0)])]
    return ("Objc", b"Grdn", [
        (b"Nm  ", ("TEXT", "ramp")), (b"GrdF", ("enum", b"GrdF", b"CstS")), (b"Intr", ("doub", gradient["smooth"] * 4096)),
        (b"Clrs", ("VlLs", colours)), (b"Trns", ("VlLs", opacities))])


def gradient_settings(gradient, method):
    """A linear gradient at 0 degrees over the box, by `method`."""
    return [(b"gradientsInterpolationMethod", ("enum", b"gradientInterpolationMethodType", METHOD_KEYS[method])),
            (b"Angl", ("UntF", b"#Ang", 0.0)), (b"Type", ("enum", b"GrdT", b"Lnr ")), (b"Rvrs", ("bool", False)),
            (b"Grad", ramp_descriptor(gradient))]


WIDTH = 256
# How each user draws the gradient across a 256-wide canvas, and the row drawn: a fill layer over the canvas;
# an overlay on an opaque white layer over it; an inside stroke 3 pixels wide on that layer, its row 1.
USERS = {
    "fill": lambda g, m: (fill_layer(b"GdFl", gradient_settings(g, m)), 2),
    "overlay": lambda g, m: (pixel_layer((0, 0, 5, WIDTH), (255, 255, 255, 255),
                                         extra=effects_block(effect(b"GrFl", gradient_settings(g, m)))), 2),
    "stroke": lambda g, m: (pixel_layer((0, 0, 5, WIDTH), (255, 255, 255, 255),
                                        extra=effects_block(stroke(b"InsF", 3.0, b"GrFl", gradient_settings(g, m)))), 1),
}


@pytest.mark.parametrize("user", sorted(USERS))
@pytest.mark.parametrize("gradient, method", CASES)
def test_a_gradient_fill_overlay_and_stroke_mix_by_the_method(psd, tmp_path, user, gradient, method):
    layer, row = USERS[user](GRADIENTS[gradient], method)
    data = document(layer, size=(WIDTH, 5))
    ours = exported(psd, data)[row]
    # The ramp's table of 1024 steps is read at the centre of the step a pixel's place x / 256 falls in.
    rgb, alpha = model(GRADIENTS[gradient], method, (np.arange(WIDTH) + 0.125) / WIDTH)
    if user == "fill":  # over nothing: the ramp's own opacity
        assert np.abs(ours[:, 3] - 255 * alpha).max() <= 1
    # Over white (the fill's canvas, the others' layer).
    want = rgb * alpha[:, None] + 255 * (1 - alpha[:, None])
    assert np.abs(over_white(ours) - want).max() <= 1.5, np.abs(over_white(ours) - want).max()
    # Saved with a layer added (the merged image made anew) and read back, the merged image is that row.
    doc = psd.fileformats.psd.PsdImage(io.BytesIO(data))
    doc.add_regular_layer()
    doc.save(str(tmp_path / "saved.psd"))
    theirs = np.asarray(psd_tools.PSDImage.open(str(tmp_path / "saved.psd")).topil().convert("RGBA")).astype(float)
    assert np.abs(over_white(theirs[row]) - over_white(ours)).max() <= 1
