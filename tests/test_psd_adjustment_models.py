"""Adjustment layers as a composite applies them, each against the formula its drawing code states (a numpy
model here): levels mapping, curve interpolation, exposure, posterize, invert, brightness/contrast, threshold,
hue rotation, channel mixer, gradient map; through the layer's mask and opacity, within its clipping group and
its group; an artboard's background beneath its layers, which it cuts to its rectangle; blocks a file gives
wrong apply nothing."""

import colorsys
import io
import struct

import pytest

import psd_writer as w
from adjustment_writer import curves, exposure, gradient_map, hue_saturation

np = pytest.importorskip("numpy")
Image = pytest.importorskip("PIL.Image")
interpolate = pytest.importorskip("scipy.interpolate")

WIDTH, HEIGHT = 256, 4
X = np.arange(256, dtype=float)
# The backdrop: every red value across, green falling, blue stepping through the values.
BACKDROP = np.stack([X, 255 - X, (X * 7) % 256], axis=-1)[None].repeat(HEIGHT, axis=0)


def pixel_layer(rect, planes, extra=b"", name="pixels", clipping=0, mask=b""):
    return w.Layer(name, *rect, planes, blocks=extra, clipping=clipping, mask=mask)


def backdrop_layer():
    planes = {-1: bytes([255]) * WIDTH * HEIGHT}
    for c in range(3):
        planes[c] = BACKDROP[..., c].astype(np.uint8).tobytes()
    return pixel_layer((0, 0, HEIGHT, WIDTH), planes, name="backdrop")


def adjustment(key, data, opacity=255, clipping=0, mask=None):
    """An adjustment layer of no pixels holding the block; `mask`: its user mask's values over the canvas."""
    planes = {c: b"" for c in (-1, 0, 1, 2)}
    user = b""
    if mask is not None:
        planes[-2] = mask.astype(np.uint8).tobytes()
        user = w.user_mask(0, 0, HEIGHT, WIDTH)
    return w.Layer("adjustment", 0, 0, 0, 0, planes, opacity=opacity, blocks=w.tagged(key, data), clipping=clipping,
                   mask=user)


def exported(psd, *layers, size=(WIDTH, HEIGHT)):
    data = w.document(size[0], size[1], 3, w.merged_raw([w.solid(size[0], size[1], 255)] * 3),
                      resources=w.version_info(False), layers=list(layers))
    out = io.BytesIO()
    psd.fileformats.psd.PsdImage(io.BytesIO(data)).save(out, psd.imageoptions.PngOptions())
    return np.asarray(Image.open(io.BytesIO(out.getvalue())).convert("RGB")).astype(float)


# ---- blocks -----------------------------------------------------------------------------------------------

def levels(master=(0, 255, 0, 255, 1.0), red=None):
    record = lambda r: struct.pack(">5H", r[0], r[1], r[2], r[3], int(round(r[4] * 100)))  # noqa: E731
    identity = (0, 255, 0, 255, 1.0)
    return struct.pack(">H", 2) + record(master) + record(red or identity) + record(identity) * 27


def mixer(rows):
    out = struct.pack(">HH", 1, 0)
    return out + b"".join(struct.pack(">5h", *row, 0) for row in rows) + struct.pack(">5h", 0, 0, 0, 100, 0)


def luminosity(rgb):
    return np.floor((299 * rgb[..., 0] + 587 * rgb[..., 1] + 114 * rgb[..., 2] + 500) / 1000)


def spline(points):
    xs, ys = zip(*points)
    return np.clip(np.round(interpolate.CubicSpline(xs, ys, bc_type="natural")(np.clip(X, xs[0], xs[-1]))), 0, 255)


def table(values):
    return lambda rgb: np.asarray(values)[rgb.astype(int)]


def legacy(brightness, contrast):
    c = (100 + contrast) / 100 if contrast < 0 else 100 / (100 - contrast)
    return np.clip(np.round((X - 127) * c + 127 + brightness), 0, 255)


TABLES = {
    "levels": (b"levl", levels((20, 230, 10, 240, 1.6)),
               table(np.round(10 + np.clip((X - 20) / 210, 0, 1) ** (1 / 1.6) * 230))),
    "curves": (b"curv", curves((0, [(0, 0), (64, 100), (192, 170), (255, 255)])),
               table(spline([(0, 0), (64, 100), (192, 170), (255, 255)]))),
    "exposure": (b"expA", exposure(1.0), table(np.round(np.clip((X / 255) ** 2.2 * 2, 0, 1) ** (1 / 2.2) * 255))),
    "posterize": (b"post", struct.pack(">HH", 4, 0), table(np.round(np.floor(X * 4 / 256) * 255 / 3))),
    "invert": (b"nvrt", b"", lambda rgb: 255 - rgb),
    "brightness/contrast": (b"brit", struct.pack(">hhHB", 20, -30, 127, 0) + bytes(1), table(legacy(20, -30))),
    "threshold": (b"thrs", struct.pack(">HH", 128, 0),
                  lambda rgb: np.repeat((luminosity(rgb) >= 128)[..., None] * 255.0, 3, axis=-1)),
}


@pytest.mark.parametrize("name", sorted(TABLES))
def test_an_adjustment_maps_what_lies_beneath_it_by_its_formula(psd, name):
    key, data, model = TABLES[name]
    ours = exported(psd, backdrop_layer(), adjustment(key, data))
    assert np.abs(ours - model(BACKDROP)).max() <= 1, name


def test_a_channel_s_curve_then_the_composite_curve(psd):
    red = [(0, 0), (128, 200), (255, 255)]
    data = curves((0, [(0, 255), (255, 0)]), (1, red))  # the composite inverts
    ours = exported(psd, backdrop_layer(), adjustment(b"curv", data))
    want = BACKDROP.copy()
    want[..., 0] = spline(red)[BACKDROP[..., 0].astype(int)]
    assert np.abs(ours - (255 - want)).max() <= 1


@pytest.mark.parametrize("hue", [120, -60, 180])
def test_hue_saturation_turns_the_hue(psd, hue):
    ours = exported(psd, backdrop_layer(), adjustment(b"hue2", hue_saturation(hue=hue)))
    want = np.empty_like(BACKDROP)
    for x in range(WIDTH):
        h, l, s = colorsys.rgb_to_hls(*(BACKDROP[0, x] / 255))
        want[:, x] = np.asarray(colorsys.hls_to_rgb((h + hue / 360) % 1, l, s)) * 255
    assert np.abs(ours - want).max() <= 1.5


def test_hue_saturation_s_saturation_and_lightness(psd):
    gray = exported(psd, backdrop_layer(), adjustment(b"hue2", hue_saturation(saturation=-100)))
    assert np.ptp(gray, axis=-1).max() <= 1  # no saturation left: gray
    white = exported(psd, backdrop_layer(), adjustment(b"hue2", hue_saturation(lightness=100)))
    assert (white == 255).all()


def test_a_channel_mixer_takes_each_output_from_the_inputs(psd):
    ours = exported(psd, backdrop_layer(), adjustment(b"mixr", mixer([(0, 0, 100, 0), (0, 100, 0, 0), (50, 0, 50, 0)])))
    want = np.stack([BACKDROP[..., 2], BACKDROP[..., 1], np.round((BACKDROP[..., 0] + BACKDROP[..., 2]) / 2)], axis=-1)
    assert np.abs(ours - want).max() <= 1


def test_a_gradient_map_gives_the_ramp_at_the_luminosity(psd):
    ours = exported(psd, backdrop_layer(), adjustment(b"grdm", gradient_map([(0, (0, 0, 0)), (4096, (255, 255, 255))])))
    assert np.abs(ours - np.repeat(luminosity(BACKDROP)[..., None], 3, axis=-1)).max() <= 1.5


def test_an_adjustment_applies_through_its_mask_at_its_opacity(psd):
    mask = np.zeros((HEIGHT, WIDTH))
    mask[:, 128:] = 255
    ours = exported(psd, backdrop_layer(), adjustment(b"nvrt", b"", opacity=128, mask=mask))
    half = 128 / 255
    want = BACKDROP.copy()
    want[:, 128:] = BACKDROP[:, 128:] * (1 - half) + (255 - BACKDROP[:, 128:]) * half
    assert np.abs(ours - want).max() <= 1


def test_a_clipped_adjustment_applies_within_its_base_and_one_in_a_group_within_it(psd):
    planes = {c: bytes([255 if c < 0 else 200]) * (HEIGHT * 40) for c in (-1, 0, 1, 2)}
    square = pixel_layer((0, 100, HEIGHT, 140), planes, name="base")
    ours = exported(psd, backdrop_layer(), square, adjustment(b"nvrt", b"", clipping=1))
    want = BACKDROP.copy()
    want[:, 100:140] = 255 - 200
    assert np.abs(ours - want).max() <= 1, "clipped"
    section = lambda kind, key=b"": w.tagged(b"lsct", struct.pack(">I", kind) + (b"8BIM" + key if key else b""))  # noqa: E731
    empty = {c: b"" for c in (-1, 0, 1, 2)}
    group = [w.Layer("</Layer group>", 0, 0, 0, 0, empty, blocks=section(3)), square, adjustment(b"nvrt", b""),
             w.Layer("group", 0, 0, 0, 0, empty, blocks=section(1, b"norm"))]
    assert np.abs(exported(psd, backdrop_layer(), *group) - want).max() <= 1, "isolated"  # its layers only
    group[-1] = w.Layer("group", 0, 0, 0, 0, empty, blocks=section(1, b"pass"))
    through = 255 - BACKDROP
    through[:, 100:140] = 255 - 200
    assert np.abs(exported(psd, backdrop_layer(), *group) - through).max() <= 1, "passing through"  # all beneath


@pytest.mark.parametrize("key, data", [
    (b"curv", struct.pack(">BHI", 0, 1, 1) + struct.pack(">H", 60000)),   # a count of points beyond the bytes
    (b"levl", struct.pack(">H", 2) + bytes(20)),                          # records cut short
    (b"expA", b"\x00"), (b"hue2", bytes(5)), (b"grdm", struct.pack(">HBBI", 1, 0, 0, 10 ** 9)),
])
def test_an_adjustment_block_that_does_not_read_applies_nothing(psd, key, data):
    ours = exported(psd, backdrop_layer(), adjustment(key, data))
    assert (ours == BACKDROP).all()


# ---- artboards ----------------------------------------------------------------------------------------------

def artboard(rect, background, colour=(0, 0, 0)):
    """An artboard of a red layer: its end marker, the layer, its record with its artboard data."""
    top, left, bottom, right = rect
    box = ("Objc", b"classFloatRect", [(b"Top ", ("doub", float(top))), (b"Left", ("doub", float(left))),
                                       (b"Btom", ("doub", float(bottom))), (b"Rght", ("doub", float(right)))])
    data = w.descriptor_block(b"artboard", [(b"artboardRect", box), (b"artboardBackgroundType", ("long", background)),
                                            (b"Clr ", w.rgb_color(*colour))])
    empty = {c: b"" for c in (-1, 0, 1, 2)}
    red = {c: bytes([255 if c in (-1, 0) else 0]) * 4 for c in (-1, 0, 1, 2)}
    return [w.Layer("</Layer group>", 0, 0, 0, 0, empty, blocks=w.tagged(b"lsct", struct.pack(">I", 3))),
            w.Layer("red", 1, 10, 3, 12, red), w.Layer("beyond", 1, 50, 3, 52, red),
            w.Layer("artboard", 0, 0, 0, 0, empty,
                    blocks=w.tagged(b"lsct", struct.pack(">I", 1) + b"8BIMpass") + w.tagged(b"artb", data))]


@pytest.mark.parametrize("background, colour, want", [
    (1, (0, 0, 0), (255, 255, 255)), (2, (0, 0, 0), (0, 0, 0)), (4, (20, 140, 220), (20, 140, 220)),
    (3, (0, 0, 0), None),  # transparent: the backdrop shows
])
def test_an_artboard_draws_its_background_beneath_its_layers(psd, background, colour, want):
    ours = exported(psd, backdrop_layer(), *artboard((0, 4, HEIGHT, 40), background, colour))
    assert tuple(ours[2, 11]) == (255, 0, 0)                         # its layer over it
    assert (ours[:, :4] == BACKDROP[:, :4]).all() and (ours[:, 40:] == BACKDROP[:, 40:]).all()  # cut beyond it
    inside = ours[:, 4:10]
    assert (inside == (BACKDROP[:, 4:10] if want is None else np.asarray(want, float))).all()


@pytest.mark.parametrize("rect", [(HEIGHT, 40, 0, 4), (0, 4, 0, 40), (-10 ** 9, -10 ** 9, 10 ** 9, 10 ** 9)],
                         ids=["inverted", "empty", "vast"])
def test_an_artboard_whose_rectangle_lies_draws_in_bounded_time(psd, rect):
    # An empty or inverted rectangle has no background and cuts nothing: its layers show as a group's.
    ours = exported(psd, backdrop_layer(), *artboard(rect, 2))
    assert tuple(ours[2, 11]) == tuple(ours[2, 51]) == (255, 0, 0)
    vast = rect[0] < 0
    assert (ours[:, :4] == (0 if vast else BACKDROP[:, :4])).all()
