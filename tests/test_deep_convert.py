"""PsdImage.convert at depth: a document of full-depth samples (deep_documents.py) converted to another mode
or depth, saved and read back raw with psd-tools, holds in every layer channel, transparency and merged
plane the samples a float64 reference gives: the depths' rules (8 to 16 bits v * 257, 16 to 8 rounded, to
floats v / full scale, from floats rounded and clamped), BT.601 luma for gray, CIE Lab under D65 with the
formulas of the common image libraries' rgb2lab/lab2rgb (written out here in numpy: scikit-image is not
installed), and the separation with full gray component replacement (total ink at most 300%)."""

import zlib

import numpy
import psd_tools
import pytest

from deep_documents import COLOURS, FULL, MODES, DeepLayer, document, layer_samples, merged_samples

W, H = 13, 7

# ---- the reference ----

XYZ_OF_RGB = numpy.array([[0.412453, 0.357580, 0.180423], [0.212671, 0.715160, 0.072169],
                          [0.019334, 0.119193, 0.950227]])
D65 = numpy.array([0.95047, 1.0, 1.08883])
CENTRE = {8: 128.0, 16: 32768.0, 32: 0.5}
PER_UNIT = {8: 1.0, 16: 256.0, 32: 1.0 / 256}


def rgb_to_lab(rgb):
    lin = numpy.where(rgb > 0.04045, ((rgb + 0.055) / 1.055) ** 2.4, rgb / 12.92)
    t = lin @ XYZ_OF_RGB.T / D65
    f = numpy.where(t > 0.008856, numpy.cbrt(t), 7.787 * t + 16 / 116)
    return numpy.stack([116 * f[..., 1] - 16, 500 * (f[..., 0] - f[..., 1]), 200 * (f[..., 1] - f[..., 2])], -1)


def lab_to_rgb(lab):
    y = (lab[..., 0] + 16) / 116
    f = numpy.stack([lab[..., 1] / 500 + y, y, numpy.maximum(0, y - lab[..., 2] / 200)], -1)
    xyz = numpy.where(f > 0.2068966, f ** 3, (f - 16 / 116) / 7.787) * D65
    lin = xyz @ numpy.linalg.inv(XYZ_OF_RGB).T
    with numpy.errstate(invalid="ignore"):
        rgb = numpy.where(lin > 0.0031308, 1.055 * numpy.abs(lin) ** (1 / 2.4) - 0.055, 12.92 * lin)
    return numpy.clip(rgb, 0, 1)


def to_rgb(mode, depth, planes):
    """RGB 0..1 of a mode's planes (samples of the depth)."""
    u = [p.astype(numpy.float64) / FULL[depth] for p in planes]
    if mode == "RGB":
        return numpy.stack(u, -1)
    if mode == "GRAYSCALE":
        return numpy.stack([u[0]] * 3, -1)
    if mode == "CMYK":
        return numpy.stack([numpy.clip(u[k], 0, 1) * numpy.clip(u[3], 0, 1) for k in range(3)], -1)
    ab = [(p.astype(numpy.float64) - CENTRE[depth]) / PER_UNIT[depth] for p in planes[1:]]
    return lab_to_rgb(numpy.stack([u[0] * 100] + ab, -1))


def from_rgb(mode, depth, rgb):
    """A mode's planes of RGB, in the sample scale of the depth, unrounded."""
    one = FULL[depth]
    if mode == "RGB":
        return [rgb[..., k] * one for k in range(3)]
    if mode == "GRAYSCALE":
        return [(0.299 * rgb[..., 0] + 0.587 * rgb[..., 1] + 0.114 * rgb[..., 2]) * one]
    if mode == "CMYK":
        c = numpy.clip(rgb, 0, 1)
        hi = c.max(-1)
        safe = numpy.where(hi > 0, hi, 1)
        return [numpy.where(hi > 0, c[..., k] / safe, 1) * one for k in range(3)] + [hi * one]
    lab = rgb_to_lab(rgb)
    return [lab[..., 0] / 100 * one] + [lab[..., k] * PER_UNIT[depth] + CENTRE[depth] for k in (1, 2)]


def converted(mode, depth, planes, to_mode, to_depth):
    """The reference of colour planes converted: by depth alone within a mode, else through RGB."""
    if mode == to_mode:
        out = []
        for k, p in enumerate(planes):
            p = p.astype(numpy.float64)
            if mode == "LAB" and k > 0:
                out.append((p - CENTRE[depth]) / PER_UNIT[depth] * PER_UNIT[to_depth] + CENTRE[to_depth])
            else:
                out.append(p / FULL[depth] * FULL[to_depth])
        return out
    return from_rgb(to_mode, to_depth, to_rgb(mode, depth, planes))


def by_depth(plane, depth, to_depth):
    return plane.astype(numpy.float64) / FULL[depth] * FULL[to_depth]


def assert_samples(got, want, depth, what):
    """Integer samples: the reference rounded and clamped, within half a level; floats within 1e-5."""
    got = got.astype(numpy.float64)
    if depth == 32:
        assert numpy.abs(got - want).max() <= 1e-5, what
    else:
        want = numpy.clip(want, 0, FULL[depth])
        worst = numpy.abs(got - want).max()
        assert worst <= 0.5 + 1e-6, f"{what}: {worst} levels off"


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
    # 8-bit colour to deeper gray: the luma of the colour taken at the new depth, not the 8-bit gray widened
    ("RGB", 8, "GRAYSCALE", 16), ("CMYK", 8, "GRAYSCALE", 32), ("LAB", 8, "GRAYSCALE", 16),
]


@pytest.mark.parametrize("mode, depth, to_mode, to_depth", PAIRS, ids=[f"{a}{b}-{c}{d}" for a, b, c, d in PAIRS])
def test_convert_at_depth_gives_the_references_samples(psd, tmp_path, mode, depth, to_mode, to_depth):
    path, layer, merged = deep_document(tmp_path, mode, depth, zlib.crc32(f"{mode}{depth}{to_mode}{to_depth}".encode()))
    read = convert_and_read(psd, path, to_mode, to_depth, tmp_path)
    colours, to_colours = COLOURS[MODES[mode]], COLOURS[MODES[to_mode]]
    got = layer_samples(read, list(read.descendants())[0])
    assert sorted(got) == list(range(-1, to_colours))
    want = converted(mode, depth, layer[:colours], to_mode, to_depth)
    for k in range(to_colours):
        assert_samples(got[k], want[k], to_depth, f"layer channel {k}")
    assert_samples(got[-1], by_depth(layer[colours], depth, to_depth), to_depth, "layer transparency")

    planes = merged_samples(read)
    assert len(planes) == to_colours + 1
    want = converted(mode, depth, merged[:colours], to_mode, to_depth)
    for k in range(to_colours):
        assert_samples(planes[k], want[k], to_depth, f"merged channel {k}")
    assert_samples(planes[to_colours], by_depth(merged[colours], depth, to_depth), to_depth, "merged transparency")


def test_sixteen_bit_samples_keep_every_value_in_floats_and_gray(psd, tmp_path):
    """What went through 8-bit pixels kept 256 values of 65536 (multiples of 257): no longer."""
    path, layer, _ = deep_document(tmp_path, "RGB", 16, 3)
    floats = layer_samples(r := convert_and_read(psd, path, "RGB", 32, tmp_path), list(r.descendants())[0])
    assert len(numpy.unique(floats[0])) == len(numpy.unique(layer[0]))
    assert (numpy.rint(floats[0].astype(numpy.float64) * 65535) == layer[0]).all()
    gray = layer_samples(r := convert_and_read(psd, path, "GRAYSCALE", 16, tmp_path), list(r.descendants())[0])[0]
    assert (gray % 257 != 0).mean() > 0.9


def test_separation_keeps_ink_within_300_percent_and_shows_the_colour(psd, tmp_path):
    path, layer, _ = deep_document(tmp_path, "RGB", 16, 4)
    read = convert_and_read(psd, path, "CMYK", 16, tmp_path)
    ink = layer_samples(read, list(read.descendants())[0])
    total = sum(1 - ink[k].astype(numpy.float64) / 65535 for k in range(4))
    assert total.max() <= 3 + 1e-9
    shown = to_rgb("CMYK", 16, [ink[k] for k in range(4)]) * 65535
    for k in range(3):
        assert numpy.abs(shown[..., k] - layer[k]).max() <= 1.5  # the ink's rounding, half a level each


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
    the merged image made anew from it hold the luma of those pixels at 16 bits."""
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
    want = from_rgb("GRAYSCALE", 16, new.astype(numpy.float64) / 255)[0]
    assert_samples(layer_samples(read, list(read.descendants())[0])[0], want, 16, "the layer")
    assert_samples(merged_samples(read)[0], want, 16, "the merged image")
