"""Colour replacement and dithering at depth against references in numpy and plain Python, read back raw with
psd-tools (deep_documents.py):

- replacement picks exactly the pixels whose every channel's 8-bit level (sample / full scale * 255 in double
  precision, unrounded; floats with NaN as 0 and infinities as the largest finite floats) lies within the
  tolerance of the colour's, tolerance 0 included, on RGB and gray planes of 16 and 32 bits;
- replacing the colour of what is not transparent picks by alpha as float samples read it;
- the colour written is the one given at the depth (floats: its linear light, LittleCMS's reference);
- dithering takes the nearest entry by squared RGB distance (the first of equals), and Floyd-Steinberg sums
  each error in the order the rows one by one would, on several row threads too (deep planes and 8-bit
  pixels alike)."""

import base64
import io
import json

import numpy
import pytest

import deep_documents as dd
import icc_reference
from conftest import run_child

psd_tools = pytest.importorskip("psd_tools")

FLT_MAX = float(numpy.finfo(numpy.float32).max)


def signed(argb):
    return argb - (1 << 32) if argb >= 1 << 31 else argb


def read_back(data, colours):
    read = psd_tools.PSDImage.open(io.BytesIO(data))
    return dd.raw_layer(read, read[0], colours)


def saved_after(data, call):
    from brimle.psd.fileformats.psd import PsdImage
    doc = PsdImage(io.BytesIO(data))
    call(doc.layers[0])
    out = io.BytesIO()
    doc.save(out)
    return out.getvalue()


def values(samples, depth):
    """Samples as the operations read them: doubles in 0..1 of full scale, floats made finite."""
    if depth == 32:
        return numpy.nan_to_num(samples.astype(numpy.float64), nan=0.0, posinf=FLT_MAX, neginf=-FLT_MAX)
    return samples.astype(numpy.float64) / dd.FULL[depth]


def at_depth(rgb, depth):
    """An sRGB colour's samples in an RGB document of the depth: 16-bit levels widened, floats its linear light
    (LittleCMS's reference)."""
    if depth == 16:
        return numpy.array(rgb, numpy.float64) * 257
    return icc_reference.from_srgb([rgb], "linear-srgb", "RGB", numpy.float32)[0]


# ---- colour replacement ----

COLOURFUL = (200, 100, 50, 128)  # red, green, blue, alpha levels; 51400 = 200 * 257 is level 200 exactly
GRAY = (200, 200, 200, 255)
MAGENTA = (255, 0, 255, 255)  # levels floats hold exactly, so that tolerance 0 picks some
NAMES = {COLOURFUL: "colour", GRAY: "gray", MAGENTA: "magenta"}


def linear(level):
    """The linear light an 8-bit sRGB level shows (a float colour sample's)."""
    v = level / 255
    return v / 12.92 if v <= 0.04045 else ((v + 0.055) / 1.055) ** 2.4


def encoded(x):
    """The sRGB encoding of linear light, as the 8-bit view shows it (held to 0..1)."""
    x = numpy.clip(x, 0.0, 1.0)
    return numpy.where(x >= 1.0, 1.0, numpy.where(x <= 0.0031308, x * 12.92, 1.055 * x ** (1 / 2.4) - 0.055))


def near_samples(depth, level, colour=True):
    """Samples about an 8-bit level and across the whole range: at 16 bits every value, for floats the level's
    neighbours ulp by ulp (a colour's light, an alpha's value), the ends, NaN, infinities, huge, tiny and
    negative values."""
    if depth == 16:
        return numpy.arange(65536, dtype=numpy.uint16)
    exact = numpy.float32(linear(level) if colour else level / 255)
    around = [exact]
    for direction in (numpy.float32(2), numpy.float32(-1)):
        v = exact
        for _ in range(40):
            v = numpy.nextafter(v, direction)
            around.append(v)
    steps = numpy.arange(-3000, 3000, dtype=numpy.float64) / 255 / 100 + float(exact)
    special = [numpy.nan, numpy.inf, -numpy.inf, 1e30, -1e30, 0.0, -0.0, 1e-40, 1.0, -1.0, 2.0]
    return numpy.concatenate([numpy.array(around, numpy.float32), steps.astype(numpy.float32),
                              numpy.array(special, numpy.float32)])


def blocks(mode, depth, levels):
    """Colour planes and alpha in one block a channel: that channel through near_samples(), the others at the
    colour's levels exactly (a gray's one plane at red's)."""
    colours = dd.colours_of(mode)
    channels = list(range(colours)) + [3]
    full = dd.FULL[depth]
    base = [numpy.float32(linear(levels[c]) if c < 3 else levels[c] / 255) if depth == 32 else numpy.uint16(levels[c] * 257)
            for c in range(4)]
    rows = []
    for c in channels:
        run = near_samples(depth, levels[c], c < 3)
        block = numpy.empty((len(run), colours + 1), dd.NATIVE[depth])
        for k, ch in enumerate(channels):
            block[:, k] = run if ch == c else base[ch]
        rows.append(block)
    flat = numpy.concatenate(rows)
    width = 263  # no multiple of a vector's lanes
    pad = (-len(flat)) % width
    flat = numpy.concatenate([flat, numpy.repeat(flat[:1], pad, axis=0)])
    picture = flat.reshape(-1, width, colours + 1)
    assert full > 0
    return picture[..., :colours], picture[..., colours]


# A gray's one plane must lie within all three colours' tolerances: of the colourful one, level 125 alone
# at 75.
REPLACE = [("rgb", 16, COLOURFUL, 0), ("rgb", 16, COLOURFUL, 1), ("rgb", 16, COLOURFUL, 37), ("gray", 16, GRAY, 0),
           ("gray", 16, COLOURFUL, 75), ("rgb", 32, MAGENTA, 0), ("rgb", 32, COLOURFUL, 2),
           ("gray", 32, GRAY, 3)]


@pytest.mark.parametrize("mode,depth,levels,tolerance", REPLACE,
                         ids=[f"{m}{d}-{NAMES[l]}-t{t}" for m, d, l, t in REPLACE])
def test_replacement_picks_the_pixels_whose_levels_lie_within_the_tolerance(psd, mode, depth, levels, tolerance):
    colour, alpha = blocks(mode, depth, levels)
    h, w = alpha.shape
    data = dd.document(w, h, dd.NAMES[mode], depth, [dd.planes_layer("p", 0, 0, colour, alpha)])
    to = 0xFF102030
    src = (levels[3] << 24) | (levels[0] << 16) | (levels[1] << 8) | levels[2]
    got, got_alpha = read_back(saved_after(data, lambda l: l.replace_color(signed(src), tolerance, signed(to))),
                               dd.colours_of(mode))
    # The reference: every channel within the tolerance, a gray's one plane as red, green and blue; float
    # colour as its 8-bit view shows it (linear light through the sRGB tone curve), alpha as it is.
    planes = [colour[..., 0]] * 3 if mode == "gray" else [colour[..., k] for k in range(3)]
    picked = numpy.ones((h, w), bool)
    for c, plane in enumerate(planes + [alpha]):
        shown = encoded(values(plane, depth)) if depth == 32 and c < 3 else values(plane, depth)
        picked &= numpy.abs(shown * 255.0 - levels[c]) <= tolerance
    assert picked.any() and not picked.all()
    kept = ~picked
    # Kept as they are, written finite (NaN as 0, the infinities as the largest finite magnitudes).
    same = got == (values(colour, depth) if depth == 32 else colour)
    same_alpha = got_alpha == (values(alpha, depth) if depth == 32 else alpha)
    assert same[kept].all() and same_alpha[kept].all()
    # Every picked pixel holds the new colour and its alpha: red, green and blue of 0x102030 at the depth.
    new = numpy.unique(numpy.concatenate([got[picked], got_alpha[picked][:, None]], axis=1), axis=0)
    assert len(new) == 1
    if mode == "rgb":
        want = numpy.append(at_depth((0x10, 0x20, 0x30), depth), dd.FULL[depth])
        assert (new[0] == want).all()


@pytest.mark.parametrize("depth", [16, 32])
def test_replacing_what_is_not_transparent_picks_by_alpha_as_read(psd, depth):
    if depth == 32:
        alpha = numpy.array([numpy.nan, 0.0, -0.0, 1e-40, -0.25, numpy.inf, -numpy.inf, 0.5, 1.0, 3.0], numpy.float32)
    else:
        alpha = numpy.array([0, 1, 2, 257, 32768, 65534, 65535], numpy.uint16)
    alpha = numpy.tile(alpha, 37)[None, :]
    colour = numpy.stack([dd.full_depth(alpha.shape, depth, k, top=1.0) for k in range(3)], axis=2)
    data = dd.document(alpha.shape[1], 1, "RGB", depth, [dd.planes_layer("p", 0, 0, colour, alpha)])
    got, got_alpha = read_back(saved_after(data, lambda l: l.replace_non_transparent_colors(signed(0xFF405060))), 3)
    picked = values(alpha, depth) != 0.0
    want = at_depth((0x40, 0x50, 0x60), depth)
    assert (got[picked] == want).all() and (got[~picked] == colour[~picked]).all()
    assert (got_alpha == (values(alpha, depth) if depth == 32 else alpha)).all()  # written finite


# ---- dithering ----

def nearest_index(rgb, entries):
    """The first entry of least ((dr^2 + dg^2) + db^2), in double precision as the stand-in sums it."""
    d = entries - numpy.asarray(rgb)[None, :]
    return int(numpy.argmin((d[:, 0] * d[:, 0] + d[:, 1] * d[:, 1]) + d[:, 2] * d[:, 2]))


def dithered_reference(rgb, entries, diffuse):
    """The indexes of the entries each pixel of `rgb` (h x w x 3 doubles) takes, Floyd-Steinberg's error
    carried in the stand-in's order: what the row above left, then the pixel on the left's share."""
    h, w, _ = rgb.shape
    out = numpy.empty((h, w), numpy.int64)
    here = [[0.0] * 3 for _ in range(w + 2)]
    for y in range(h):
        below = [[0.0] * 3 for _ in range(w + 2)]
        for x in range(w):
            want = [float(v) for v in rgb[y, x]]
            if diffuse:
                for c in range(3):
                    v = want[c] + here[x + 1][c]
                    want[c] = v if 0.0 <= v <= 1.0 else (1.0 if v > 1.0 else 0.0)
            k = out[y, x] = nearest_index(want, entries)
            if diffuse:
                for c in range(3):
                    err = want[c] - float(entries[k, c])
                    here[x + 2][c] += err * (7.0 / 16.0)
                    below[x][c] += err * (3.0 / 16.0)
                    below[x + 1][c] += err * (5.0 / 16.0)
                    below[x + 2][c] += err * (1.0 / 16.0)
        here = below
    return out


# Entries on the grid's cell boundaries (multiples of 16 levels) and between them, some of them at equal
# distances from the colours the pictures hold, some twice.
PALETTE = [0xFF000000 | (r << 16) | (g << 8) | b for r in (0, 32, 96, 160, 255) for g in (16, 48, 200)
           for b in (0, 128, 255)][:40] + [0xFF202020, 0xFF202020, 0xFF404040, 0xFF000000]

CHILD = r"""
import base64, io, json
from brimle.psd.fileformats.psd import PsdImage
import brimle.psd as psd
out = []
with open(CASES) as f:
    cases = json.load(f)
for data, method, bits, custom in cases:
    doc = PsdImage(io.BytesIO(base64.b64decode(data)))
    palette = psd.ColorPalette([c - (1 << 32) for c in custom]) if custom else None
    doc.layers[0].dither(getattr(psd.DitheringMethod, method), bits, palette)
    saved = io.BytesIO()
    doc.save(saved)
    out.append(base64.b64encode(saved.getvalue()).decode())
emit(out)
"""


def default_entries(bits):
    gb, rb, bb = (bits + 2) // 3, (bits + 1) // 3, bits // 3
    lv = lambda k, n: (k * 255 + (n - 1) // 2) // (n - 1)  # noqa: E731
    return [(lv(r, 1 << rb), lv(g, 1 << gb), lv(b, 1 << bb))
            for r in range(1 << rb) for g in range(1 << gb) for b in range(1 << bb)]


def dither_picture(depth, w, h, seed):
    """Smooth colour with noise, and a band of colours on cell boundaries and between the palette's entries."""
    rng = numpy.random.default_rng(seed)
    y, x = numpy.mgrid[0:h, 0:w]
    base = numpy.stack([0.5 + 0.45 * numpy.sin(x / (7.0 + c) + y / 5.0) for c in range(3)], axis=2)
    base = numpy.clip(base + rng.normal(0, 0.05, base.shape), 0, 1)
    base[: h // 4] = rng.choice([0, 16, 24, 32, 48, 64, 128, 160, 255], base[: h // 4].shape) / 255
    if depth == 32:
        return base.astype(numpy.float32)
    return numpy.round(base * dd.FULL[depth]).astype(dd.NATIVE[depth])


DITHER = [(16, "FLOYD_STEINBERG_DITHERING", 8, False), (16, "FLOYD_STEINBERG_DITHERING", 6, True),
          (32, "FLOYD_STEINBERG_DITHERING", 1, False), (32, "THRESHOLD_DITHERING", 8, True),
          (16, "THRESHOLD_DITHERING", 8, False)]


@pytest.mark.parametrize("threads", ["1", "4"])
def test_dithering_takes_the_entries_the_rows_one_by_one_give(psd, tmp_path, threads):
    w, h = 150, 9  # rows wider than the lead the row above keeps
    cases, expected = [], []
    for depth, method, bits, custom in DITHER:
        rgb = dither_picture(depth, w, h, depth + bits)
        data = dd.document(w, h, "RGB", depth, [dd.planes_layer("p", 0, 0, rgb)])
        colours = [((c >> 16) & 255, (c >> 8) & 255, c & 255) for c in PALETTE[: 1 << bits]] if custom \
            else (default_entries(bits) if bits > 2 else [(0, 0, 0), (255, 255, 255)])
        entries = numpy.array(colours, numpy.float64) / 255
        index = dithered_reference(values(rgb, depth), entries, method.startswith("FLOYD"))
        levels = numpy.array(colours, numpy.float64)[index]
        expected.append(levels * 257 if depth == 16 else (levels / 255).astype(numpy.float32))
        cases.append((base64.b64encode(data).decode(), method, bits, PALETTE if custom else None))
    (tmp_path / "cases.json").write_text(json.dumps(cases))
    child = run_child(f"CASES = {str(tmp_path / 'cases.json')!r}\n" + CHILD, env={"BRIMLE_STANDIN_COMPOSITE_THREADS": threads})
    assert child.value is not None, child.stderr[-2000:]
    for (depth, method, bits, custom), data, want in zip(DITHER, child.value, expected):
        got, _ = read_back(base64.b64decode(data), 3)
        assert (got == want).all(), (depth, method, bits, custom, int((got != want).any(axis=2).sum()))


RASTER_CHILD = r"""
import io
import numpy as np
import PIL.Image
import brimle.psd as psd
rng = np.random.default_rng(3)
rgba = rng.integers(0, 256, (H, W, 4), dtype=np.uint8)
rgba[: H // 3, :, :3] = rng.choice([0, 15, 16, 31, 32, 127, 128, 255], (H // 3, W, 3))
buf = io.BytesIO()
PIL.Image.fromarray(rgba, "RGBA").save(buf, "PNG")
out = {"source": rgba.tolist()}
for name, bits in [("fs", 8), ("fs", 2)]:
    img = psd.RasterImage._cast_to(psd.Image.load(io.BytesIO(buf.getvalue()))).value
    img.dither(psd.DitheringMethod.FLOYD_STEINBERG_DITHERING, bits)
    px = img.load_argb_32_pixels(psd.Rectangle(0, 0, W, H))
    out[f"{name}{bits}"] = [p & 0xFFFFFFFF for p in px]
emit(out)
"""


def dithered_8bit(rgba, palette):
    """The 8-bit pixels' Floyd-Steinberg: errors in sixteenths, each rounded half away from zero when taken."""
    h, w, _ = rgba.shape
    pal = numpy.array(palette, numpy.int64)
    out = numpy.empty((h, w), numpy.int64)
    here = [[0] * 3 for _ in range(w + 2)]
    sixteenths = lambda e: (e + 8) // 16 if e >= 0 else -((-e + 8) // 16)  # noqa: E731
    for y in range(h):
        below = [[0] * 3 for _ in range(w + 2)]
        for x in range(w):
            want = [min(255, max(0, int(rgba[y, x, c]) + sixteenths(here[x + 1][c]))) for c in range(3)]
            d = ((pal - numpy.array(want)) ** 2).sum(axis=1)
            k = out[y, x] = int(numpy.argmin(d))
            for c in range(3):
                err = want[c] - int(pal[k, c])
                here[x + 2][c] += err * 7
                below[x][c] += err * 3
                below[x + 1][c] += err * 5
                below[x + 2][c] += err
        here = below
    return pal[out]


def test_8_bit_floyd_steinberg_on_several_threads_is_the_rows_one_by_one(psd):
    w, h = 140, 8
    child = run_child(f"W, H = {w}, {h}\n" + RASTER_CHILD, env={"BRIMLE_STANDIN_COMPOSITE_THREADS": "4"})
    assert child.value is not None, child.stderr[-2000:]
    rgba = numpy.array(child.value["source"], numpy.int64)
    for bits, palette in [(8, default_entries(8)), (2, [(0, 0, 0), (85, 85, 85), (170, 170, 170), (255, 255, 255)])]:
        px = numpy.array(child.value[f"fs{bits}"], numpy.int64).reshape(h, w)
        got = numpy.stack([(px >> 16) & 255, (px >> 8) & 255, px & 255], axis=2)
        assert (got == dithered_8bit(rgba, palette)).all(), bits
        assert ((px >> 24) & 255 == rgba[..., 3]).all()


GRAY_PALETTE = [0xFF000000, 0xFFFFFFFF, 0xFFC86432, 0xFF0000FF, 0xFF808080, 0xFF32C864, 0xFF00FF00, 0xFF6432C8]


@pytest.mark.parametrize("bits,custom", [(8, False), (3, True)], ids=["default 8", "custom 3"])
def test_8_bit_gray_layers_dither_as_their_pixels_and_save_the_gray_of_the_entries(psd, bits, custom):
    """A gray layer dithers as its pixels (red, green and blue its level) would, and keeps the gray of each
    entry's colour in the default gray profile (a neutral colour its own level; LittleCMS in doubles)."""
    w, h = 70, 6
    rng = numpy.random.default_rng(7)
    gray = rng.integers(0, 256, (h, w))
    gray[:2] = rng.choice([0, 15, 16, 127, 128, 255], (2, w))
    alpha = rng.integers(0, 256, (h, w))
    data = dd.document(w, h, "GRAYSCALE", 8, [dd.planes_layer("p", 0, 0, gray[..., None], alpha)])
    palette = [((c >> 16) & 255, (c >> 8) & 255, c & 255) for c in GRAY_PALETTE] if custom else default_entries(bits)
    args = (psd.ColorPalette([signed(c) for c in GRAY_PALETTE]),) if custom else ()
    saved = saved_after(data, lambda l: l.dither(psd.DitheringMethod.FLOYD_STEINBERG_DITHERING, bits, *args))
    got, got_alpha = read_back(saved, 1)
    rgb = dithered_8bit(numpy.stack([gray, gray, gray, alpha], axis=2), palette)
    want = icc_reference.convert(rgb[..., :3].astype(numpy.uint8), "srgb", "RGB", "gray", "GRAY", numpy.uint8,
                                 exact=True)[..., 0].astype(int)
    neutral = (rgb[..., 0] == rgb[..., 1]) & (rgb[..., 1] == rgb[..., 2])
    want[neutral] = rgb[..., 0][neutral]
    assert (got[..., 0] == want).all(), int((got[..., 0] != want).sum())
    assert (got_alpha == alpha).all()
