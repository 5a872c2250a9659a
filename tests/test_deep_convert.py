"""PsdImage.convert at depth: a document of full-depth samples (deep_documents.py) converted to another mode
or depth, saved and read back raw with psd-tools, holds in every layer channel, transparency and merged
plane the samples LittleCMS gives in doubles (icc_reference.py) between the modes' default profiles: the
depths' rules within one profile (8 to 16 bits v * 257, 16 to 8 rounded, to floats v / full scale, from
floats rounded and clamped), and between profiles relative colorimetric with black-point compensation (sRGB
and its linear form for floats, gray of the sRGB tone curve or linear, the press profile for CMYK, D50 Lab)."""

import zlib

import numpy
import psd_tools
import pytest

import icc_reference as icc
from deep_documents import COLOURS, FULL, MODES, DeepLayer, document, layer_samples, merged_samples

W, H = 13, 7

# ---- the reference ----

CENTRE = {8: 128.0, 16: 32768.0, 32: 0.5}
PER_UNIT = {8: 1.0, 16: 256.0, 32: 1.0 / 256}
NATIVE = {8: numpy.uint8, 16: numpy.uint16, 32: numpy.float32}
SPACE = {"RGB": "RGB", "GRAYSCALE": "GRAY", "CMYK": "CMYK", "LAB": "Lab"}


def profile_of(mode, depth):
    """The profile of a mode's samples at a depth where the document names none."""
    if mode in ("RGB", "GRAYSCALE"):
        return ("linear-" if depth == 32 else "") + ("srgb" if mode == "RGB" else "gray")
    return "press" if mode == "CMYK" else "lab"


def by_profile(mode, depth, planes, to_mode, to_depth):
    """Colour planes through LittleCMS from the mode's profile to the other's, as samples of the new depth."""
    samples = numpy.stack([numpy.asarray(p, NATIVE[depth]) for p in planes], -1)
    out = icc.convert(samples, profile_of(mode, depth), SPACE[mode], profile_of(to_mode, to_depth), SPACE[to_mode],
                      NATIVE[to_depth])
    return [out[..., k].astype(numpy.float64) for k in range(out.shape[-1])]


def converted(mode, depth, planes, to_mode, to_depth):
    """The reference of colour planes converted: by depth alone within a profile, else through the profiles."""
    if profile_of(mode, depth) == profile_of(to_mode, to_depth):
        out = []
        for k, p in enumerate(planes):
            p = p.astype(numpy.float64)
            if mode == "LAB" and k > 0:
                out.append((p - CENTRE[depth]) / PER_UNIT[depth] * PER_UNIT[to_depth] + CENTRE[to_depth])
            else:
                out.append(p / FULL[depth] * FULL[to_depth])
        return out
    return by_profile(mode, depth, planes, to_mode, to_depth)


def by_depth(plane, depth, to_depth):
    return plane.astype(numpy.float64) / FULL[depth] * FULL[to_depth]


def assert_samples(got, want, depth, what, tolerance=None):
    """Integer samples: the reference rounded and clamped, within half a level; floats within 1e-5. Where the
    conversion runs through LittleCMS's integer pipelines, `tolerance` gives (most, mean) levels instead."""
    got = got.astype(numpy.float64)
    if depth == 32:
        assert numpy.abs(got - want).max() <= 1e-5, what
        return
    off = numpy.abs(got - numpy.clip(want, 0, FULL[depth]))
    most, mean = tolerance or (0.5 + 1e-6, None)
    assert off.max() <= most, f"{what}: {off.max()} levels off"
    assert mean is None or off.mean() <= mean, f"{what}: {off.mean()} levels off on average"


# ---- the documents ----

def random_planes(rng, mode, depth, count, shape):
    """Samples over the whole range of each channel: integers of every value, floats 0..1."""
    if depth == 32:
        return [rng.random(shape).astype(numpy.float32) for _ in range(count)]
    return [rng.integers(0, int(FULL[depth]) + 1, shape).astype(numpy.uint16 if depth == 16 else numpy.uint8)
            for _ in range(count)]


def deep_document(tmp_path, mode, depth, seed):
    """A document of one layer (offset in the canvas, with transparency) and a merged image with transparency,
    random samples; its bytes written to a file, and the planes it holds."""
    rng = numpy.random.default_rng(seed)
    colours = COLOURS[MODES[mode]]
    layer = random_planes(rng, mode, depth, colours + 1, (H - 2, W - 3))
    merged = random_planes(rng, mode, depth, colours + 1, (H, W))
    channels = {k: p for k, p in enumerate(layer[:colours])}
    channels[-1] = layer[colours]
    path = tmp_path / f"{mode}{depth}.psd"
    path.write_bytes(document(W, H, mode, depth, [DeepLayer("deep", 1, 2, channels)], merged))
    return path, layer, merged


def convert_and_read(psd, path, mode, depth, tmp_path):
    from brimle.psd.fileformats.psd import ColorModes, PsdImage
    from brimle.psd.imageoptions import PsdOptions

    doc = PsdImage(str(path))
    options = PsdOptions()
    options.color_mode, options.channel_bits_count = ColorModes[mode], depth
    doc.convert(options)
    out = tmp_path / "converted.psd"
    doc.save(str(out))
    read = psd_tools.PSDImage.open(out)
    assert (read.color_mode, read.depth) == (psd_tools.constants.ColorMode[mode], depth)
    return read


PAIRS = [
    ("RGB", 16, "RGB", 32), ("RGB", 32, "RGB", 16), ("RGB", 16, "RGB", 8), ("RGB", 8, "RGB", 16),
    ("RGB", 16, "GRAYSCALE", 16), ("GRAYSCALE", 16, "RGB", 32), ("RGB", 32, "GRAYSCALE", 32),
    ("RGB", 16, "CMYK", 16), ("CMYK", 16, "RGB", 16), ("CMYK", 8, "CMYK", 16), ("CMYK", 16, "LAB", 16),
    ("RGB", 16, "LAB", 16), ("LAB", 16, "RGB", 16), ("LAB", 16, "LAB", 8), ("LAB", 8, "LAB", 32),
    ("LAB", 32, "LAB", 16), ("GRAYSCALE", 8, "LAB", 16), ("LAB", 16, "GRAYSCALE", 8),
    # 8-bit colour to deeper gray: the gray of the colour taken at the new depth, not the 8-bit gray widened
    ("RGB", 8, "GRAYSCALE", 16), ("CMYK", 8, "GRAYSCALE", 32), ("LAB", 8, "GRAYSCALE", 16),
]
# (most, mean) levels off the doubles' reference where the samples go through LittleCMS's integer pipelines,
# which interpolate a grid of the joined profiles (measured on these documents): worst for 16-bit ink, where
# colours at the press gamut's edge are clipped between grid points; the mean bound catches a shifted
# conversion (another profile, no black-point compensation) that the most alone would let through.
TOLERANCE = {
    "RGB32-RGB16": (4, 0.4), "LAB16-RGB16": (6, 0.4),
    "RGB16-GRAYSCALE16": (21, 4), "RGB8-GRAYSCALE16": (20, 4.5), "LAB8-GRAYSCALE16": (97, 5),
    "RGB16-CMYK16": (929, 55), "CMYK16-RGB16": (1594, 96),
}


@pytest.mark.parametrize("mode, depth, to_mode, to_depth", PAIRS, ids=[f"{a}{b}-{c}{d}" for a, b, c, d in PAIRS])
def test_convert_at_depth_gives_the_references_samples(psd, tmp_path, mode, depth, to_mode, to_depth):
    path, layer, merged = deep_document(tmp_path, mode, depth, zlib.crc32(f"{mode}{depth}{to_mode}{to_depth}".encode()))
    read = convert_and_read(psd, path, to_mode, to_depth, tmp_path)
    colours, to_colours = COLOURS[MODES[mode]], COLOURS[MODES[to_mode]]
    tolerance = TOLERANCE.get(f"{mode}{depth}-{to_mode}{to_depth}")
    got = layer_samples(read, list(read.descendants())[0])
    assert sorted(got) == list(range(-1, to_colours))
    want = converted(mode, depth, layer[:colours], to_mode, to_depth)
    for k in range(to_colours):
        assert_samples(got[k], want[k], to_depth, f"layer channel {k}", tolerance)
    assert_samples(got[-1], by_depth(layer[colours], depth, to_depth), to_depth, "layer transparency")

    planes = merged_samples(read)
    assert len(planes) == to_colours + 1
    want = converted(mode, depth, merged[:colours], to_mode, to_depth)
    for k in range(to_colours):
        assert_samples(planes[k], want[k], to_depth, f"merged channel {k}", tolerance)
    assert_samples(planes[to_colours], by_depth(merged[colours], depth, to_depth), to_depth, "merged transparency")


def test_sixteen_bit_samples_keep_every_value_in_floats_and_gray(psd, tmp_path):
    """What went through 8-bit pixels kept 256 values of 65536 (multiples of 257): no longer. The floats are
    linear light, and encoded back to sRGB they give every 16-bit sample exactly."""
    path, layer, _ = deep_document(tmp_path, "RGB", 16, 3)
    floats = layer_samples(r := convert_and_read(psd, path, "RGB", 32, tmp_path), list(r.descendants())[0])
    assert len(numpy.unique(floats[0])) == len(numpy.unique(layer[0]))
    back = icc.convert(numpy.stack([floats[k] for k in range(3)], -1), "linear-srgb", "RGB", "srgb", "RGB", numpy.uint16)
    assert (back == numpy.stack(layer[:3], -1)).all()
    gray = layer_samples(r := convert_and_read(psd, path, "GRAYSCALE", 16, tmp_path), list(r.descendants())[0])[0]
    assert (gray % 257 != 0).mean() > 0.9


def test_separation_keeps_the_press_profiles_ink_limit_and_shows_the_colour(psd, tmp_path):
    """A grid of sRGB colours (black and white among them) separated at 16 bits: the total ink never exceeds
    what the press profile itself gives any sRGB colour (its own limit, about 321 % at black; no 300 % rule),
    and the ink shown through the profile is the colour the reference's ink shows, the colour itself where it
    lies in the press's gamut."""
    g = numpy.linspace(0, 65535, 8).round()
    rgb = numpy.stack(numpy.meshgrid(g, g, g, indexing="ij"), -1).reshape(16, 32, 3).astype(numpy.uint16)
    channels = {k: rgb[..., k] for k in range(3)}
    channels[-1] = numpy.full((16, 32), 65535, numpy.uint16)
    path = tmp_path / "grid.psd"
    path.write_bytes(document(32, 16, "RGB", 16, [DeepLayer("grid", 0, 0, channels)], [rgb[..., k] for k in range(3)]))
    read = convert_and_read(psd, path, "CMYK", 16, tmp_path)
    got = layer_samples(read, list(read.descendants())[0])
    ink = numpy.stack([got[k] for k in range(4)], -1)
    step = numpy.arange(0, 256, 5)
    srgb = numpy.stack(numpy.meshgrid(step, step, step, indexing="ij"), -1).reshape(-1, 3)
    limit = (4 - icc.from_srgb(srgb, "press", "CMYK", numpy.float64).sum(-1)).max()
    assert 3.2 < limit < 3.3
    assert ((4 * 65535 - ink.astype(numpy.float64).sum(-1)) / 65535).max() <= limit + 1e-6
    shown = icc.convert(ink, "press", "CMYK", "srgb", "RGB", numpy.uint16, exact=True).astype(numpy.float64)
    theirs = icc.convert(icc.convert(rgb, "srgb", "RGB", "press", "CMYK", numpy.uint16, exact=True), "press", "CMYK",
                         "srgb", "RGB", numpy.uint16, exact=True).astype(numpy.float64)
    # LittleCMS's 16-bit pipeline against the doubles (measured): at most 430 levels, 24 on average.
    off = numpy.abs(shown - theirs)
    assert off.max() <= 430 and off.mean() <= 24
    inside = numpy.abs(theirs - rgb).max(-1) <= 257  # colours the press shows within an 8-bit level
    assert inside.sum() >= 40
    assert numpy.abs(shown - rgb)[inside].max() <= 339


def test_lab_colours_outside_srgb_survive_a_change_of_depth(psd, tmp_path):
    """a and b at the ends of their range: no trip through RGB clips them."""
    a = numpy.full((H - 2, W - 3), 65535, numpy.uint16)
    b = numpy.zeros((H - 2, W - 3), numpy.uint16)
    light = numpy.full((H - 2, W - 3), 32768, numpy.uint16)
    channels = {0: light, 1: a, 2: b, -1: numpy.full_like(a, 65535)}
    path = tmp_path / "wide.psd"
    path.write_bytes(document(W, H, "LAB", 16, [DeepLayer("wide", 1, 2, channels)],
                              [numpy.full((H, W), v, numpy.uint16) for v in (32768, 65535, 0, 65535)]))
    read = convert_and_read(psd, path, "LAB", 8, tmp_path)
    got = layer_samples(read, list(read.descendants())[0])
    assert (got[1] == 255).all() and (got[2] == 0).all() and (got[0] == 128).all()
    merged = merged_samples(read)
    assert (merged[1] == 255).all() and (merged[2] == 0).all()


def icc_profile(space):
    """A profile's bytes as far as a reader looks: its size and colour space in a 128-byte header."""
    header = bytearray(132)
    header[0:4] = (132).to_bytes(4, "big")
    header[16:20] = space
    return bytes(header)


@pytest.mark.parametrize("mode, space, to_mode, kept", [
    ("CMYK", b"CMYK", "RGB", False), ("RGB", b"RGB ", "GRAYSCALE", False), ("RGB", b"RGB ", "RGB", True),
])
def test_a_profile_of_another_colour_space_than_the_new_modes_is_dropped(psd, tmp_path, mode, space, to_mode, kept):
    import psd_writer as w
    from psd_tools.constants import Resource

    colours = COLOURS[MODES[mode]]
    planes = [numpy.full((H, W), 20000 + 1000 * k, numpy.uint16) for k in range(colours)]
    path = tmp_path / "profiled.psd"
    path.write_bytes(document(W, H, mode, 16, [DeepLayer("l", 0, 0, dict(enumerate(planes)))], planes,
                              resources=w.resource(1039, icc_profile(space))))
    read = convert_and_read(psd, path, to_mode, 16 if to_mode == mode else 8, tmp_path)
    held = read.image_resources.get_data(Resource.ICC_PROFILE)
    assert (held is not None) == kept


def test_a_layer_edited_before_a_conversion_to_deeper_gray_takes_its_gray_at_that_depth(psd, tmp_path):
    """Pixels written into a loaded 8-bit layer, then the document converted to 16-bit gray: the layer and
    the merged image made anew from it hold the gray of those pixels taken at 16 bits."""
    from brimle.psd.fileformats.psd import ColorModes, PsdImage
    from brimle.psd.imageoptions import PsdOptions
    rng = numpy.random.default_rng(8)
    rgb = rng.integers(0, 256, (H, W, 3)).astype(numpy.uint8)
    path = tmp_path / "rgb8.psd"
    path.write_bytes(document(W, H, "RGB", 8, [DeepLayer("p", 0, 0, {k: rgb[..., k] for k in range(3)})],
                              [rgb[..., k] for k in range(3)]))
    doc = PsdImage(str(path))
    new = rng.integers(0, 256, (H, W, 3)).astype(numpy.uint8)
    doc.layers[0].save_argb_32_pixels(psd.Rectangle(0, 0, W, H), [
        int.from_bytes(bytes([255, *new[y, x]]), "big", signed=True) for y in range(H) for x in range(W)])
    options = PsdOptions()
    options.color_mode, options.channel_bits_count = ColorModes.GRAYSCALE, 16
    doc.convert(options)
    doc.save(str(tmp_path / "gray.psd"))
    read = psd_tools.PSDImage.open(tmp_path / "gray.psd")
    want = by_profile("RGB", 8, [new[..., k] for k in range(3)], "GRAYSCALE", 16)[0]
    tolerance = TOLERANCE["RGB8-GRAYSCALE16"]
    assert_samples(layer_samples(read, list(read.descendants())[0])[0], want, 16, "the layer", tolerance)
    assert_samples(merged_samples(read)[0], want, 16, "the merged image", tolerance)
