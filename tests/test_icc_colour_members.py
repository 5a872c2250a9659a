"""The ICC colour members (CmykColor.to_color_icc, Color.to_cmyk_icc, CmykColorHelper.to_argb_icc,
to_cmyk_icc and to_cmyk_icc_bytes) convert through the profiles their streams hold, each stream in the place
its parameter names, and without streams through sRGB and the press profile; a stream that holds no profile of
the space its parameter takes is refused naming it. The references are LittleCMS called directly in doubles
(icc_reference) and Pillow's ImageCms at 8 bits."""

import io
import os

import pytest

import icc_reference as ref
from conftest import raises

np = pytest.importorskip("numpy")
pytest.importorskip("PIL.ImageCms")

SHARED_PRESS = os.path.join(os.path.dirname(__file__), "..", "..", "shared", "data", "icc", "FOGRA39L.icc")
PRESS = open(SHARED_PRESS if os.path.exists(SHARED_PRESS) else ref.PRESS_PROFILE, "rb").read()
# Ink as components (0 for none, as CmykColor holds them) and sRGB colours, the corners and colours between.
INKS = np.array([[0, 0, 0, 0], [255, 0, 0, 0], [0, 255, 0, 0], [0, 0, 255, 0], [0, 0, 0, 255], [255, 255, 255, 255],
                 [10, 200, 30, 40], [128, 64, 0, 51], [40, 40, 40, 40], [200, 10, 120, 0]], np.uint8)
RGBS = np.array([[255, 0, 0], [0, 255, 0], [0, 0, 255], [255, 255, 255], [0, 0, 0], [128, 128, 128],
                 [200, 30, 90], [51, 102, 153], [250, 240, 10], [12, 200, 190]], np.uint8)
# The two paths of LittleCMS differ: the module (as ImageCms) converts 8-bit samples through the tables
# LittleCMS makes for them, the reference in doubles through the whole pipeline. Measured over these colours:
# ImageCms within 1 level, the double reference within 4 (CMYK to RGB over the press's tables) where it lies
# inside the gamut: beside its edge the tables interpolate between clipped values (up to 13 levels apart
# here), so colours the reference clips are compared with ImageCms alone.
PILLOW_TOLERANCE, REFERENCE_TOLERANCE = 1, 4


def stream(data):
    return io.BytesIO(data)


def streams(profiles):
    """New streams of the profiles' bytes, for one call (a call reads its streams to the profile's end)."""
    return [io.BytesIO(p) for p in profiles]


def pillow_convert(pixels, source, target, mode_in, mode_out):
    return ref.imagecms_convert(pixels, source, target, mode_in, mode_out)


def cmyk_to_rgb_references(cmyk, rgb):
    """(ImageCms, doubles) of INKS in `cmyk`'s colours (bytes) to `rgb`'s (bytes, None for sRGB)."""
    return (pillow_convert(INKS, cmyk, rgb, "CMYK", "RGB"),
            ref.convert(255 - INKS, cmyk, "CMYK", rgb if rgb is not None else "srgb", "RGB"))


def rgb_to_cmyk_references(rgb, cmyk):
    """The same of RGBS to ink components."""
    return (pillow_convert(RGBS, rgb, cmyk, "RGB", "CMYK"),
            255 - ref.convert(RGBS, rgb if rgb is not None else "srgb", "RGB", cmyk, "CMYK").astype(int))


def close(got, references):
    got = np.asarray(got, dtype=int)
    pillow, doubles = references
    assert np.abs(got - pillow).max() <= PILLOW_TOLERANCE, (got, pillow)
    inside = ((doubles > 0) & (doubles < 255)).all(axis=-1) if doubles.shape[-1] == 3 else np.ones(len(doubles), bool)
    assert inside.sum() >= 2
    assert np.abs(got - doubles)[inside].max() <= REFERENCE_TOLERANCE, (got, doubles)


def alike(a, b):
    """Results of the default profiles and of streams of the same profiles: sRGB as ICC bytes holds its
    colorants to 16 fractional bits, a level apart at most from the one LittleCMS makes in memory."""
    assert np.abs(np.asarray(a, dtype=int) - np.asarray(b, dtype=int)).max() <= 1


def signed(v):
    return v - (1 << 32) if v >= 1 << 31 else v


def packed(c):
    return signed(int(c[0]) << 24 | int(c[1]) << 16 | int(c[2]) << 8 | int(c[3]))


def rgb_of(color):
    return [color.r, color.g, color.b]


# ---- ink to RGB --------------------------------------------------------------------------------------------

# (name, call(psd, inks, cmyk stream, rgb stream) -> rows of R, G, B); streams None: the overload without.
TO_RGB = [
    ("CmykColor.to_color_icc", lambda p, inks, s: [rgb_of(p.CmykColor.to_color_icc(
        p.CmykColor.from_params(*map(int, c)), *streams(s))) for c in inks]),
    ("CmykColor.to_color_icc[]", lambda p, inks, s: [rgb_of(c) for c in p.CmykColor.to_color_icc(
        [p.CmykColor.from_params(*map(int, c)) for c in inks], *streams(s))]),
    ("CmykColorHelper.to_argb_icc", lambda p, inks, s: [rgb_of(p.CmykColorHelper.to_argb_icc(packed(c), *streams(s)))
                                                        for c in inks]),
    ("CmykColorHelper.to_argb_icc[]", lambda p, inks, s: [rgb_of(c) for c in p.CmykColorHelper.to_argb_icc(
        [packed(c) for c in inks], *streams(s))]),
]


@pytest.mark.parametrize("name, call", TO_RGB, ids=[c[0] for c in TO_RGB])
def test_ink_converts_through_the_profiles_of_its_streams(psd, name, call):
    # Without streams: the press profile to sRGB; with them, the CMYK stream first, then the RGB one.
    plain = call(psd, INKS, ())
    close(plain, cmyk_to_rgb_references(PRESS, None))
    alike(call(psd, INKS, (PRESS, ref.profile_bytes("srgb"))), plain)
    other = call(psd, INKS, (ref.plain_cmyk_bytes(), ref.wide_rgb_bytes()))
    close(other, cmyk_to_rgb_references(ref.plain_cmyk_bytes(), ref.wide_rgb_bytes()))
    assert np.abs(np.asarray(other) - np.asarray(plain)).max() > 40  # the streams' profiles, not the defaults
    assert np.abs(np.asarray(call(psd, INKS, (ref.plain_cmyk_bytes(), ref.profile_bytes("srgb"))))
                  - other).max() > 20  # the RGB stream is the RGB profile


def test_results_of_ink_are_opaque_and_the_formula_members_keep_the_formula(psd):
    c = psd.CmykColor.from_params(10, 200, 30, 40)
    assert psd.CmykColor.to_color_icc(c).a == 255
    assert psd.CmykColor.to_color(c).to_argb() & 0xFFFFFFFF == 0xFFCF2EBE  # (255 - ink) * (255 - k) / 255


# ---- RGB to ink --------------------------------------------------------------------------------------------

def components(c):
    return [c.c, c.m, c.y, c.k]


def helper_components(v):
    v &= 0xFFFFFFFF
    return [v >> 24, v >> 16 & 255, v >> 8 & 255, v & 255]


# (name, call(psd, rgbs, (rgb stream, cmyk stream)) -> rows of c, m, y, k components)
TO_INK = [
    ("Color.to_cmyk_icc", lambda p, rgbs, s: [components(p.Color.to_cmyk_icc(
        p.Color.from_argb(*map(int, c)), *streams(s))) for c in rgbs]),
    ("Color.to_cmyk_icc[]", lambda p, rgbs, s: [components(c) for c in p.Color.to_cmyk_icc(
        [p.Color.from_argb(*map(int, c)) for c in rgbs], *streams(s))]),
    ("CmykColorHelper.to_cmyk_icc", lambda p, rgbs, s: [helper_components(p.CmykColorHelper.to_cmyk_icc(
        p.Color.from_argb(*map(int, c)), *streams(s))) for c in rgbs]),
    ("CmykColorHelper.to_cmyk_icc[]", lambda p, rgbs, s: [helper_components(v) for v in p.CmykColorHelper.to_cmyk_icc(
        [p.Color.from_argb(*map(int, c)) for c in rgbs], *streams(s))]),
    ("CmykColorHelper.to_cmyk_icc_bytes", lambda p, rgbs, s: np.frombuffer(bytes(p.CmykColorHelper.to_cmyk_icc_bytes(
        [signed(0xFF000000 | int(r) << 16 | int(g) << 8 | int(b)) for r, g, b in rgbs], 0, len(rgbs),
        *streams(s or (ref.profile_bytes("srgb"), PRESS)))), np.uint8).reshape(-1, 4).tolist()),
]


@pytest.mark.parametrize("name, call", TO_INK, ids=[c[0] for c in TO_INK])
def test_rgb_separates_through_the_profiles_of_its_streams(psd, name, call):
    # The RGB stream first, then the CMYK one.
    plain = call(psd, RGBS, ())
    close(plain, rgb_to_cmyk_references(None, PRESS))
    alike(call(psd, RGBS, (ref.profile_bytes("srgb"), PRESS)), plain)
    other = call(psd, RGBS, (ref.wide_rgb_bytes(), ref.plain_cmyk_bytes()))
    close(other, rgb_to_cmyk_references(ref.wide_rgb_bytes(), ref.plain_cmyk_bytes()))
    assert np.abs(np.asarray(other) - np.asarray(plain)).max() > 40


def test_a_profile_stream_is_read_from_its_position_as_far_as_the_profile_goes(psd):
    s = io.BytesIO(b"head" + PRESS + b"tail")
    s.seek(4)
    red = psd.Color.from_argb(255, 200, 30, 90)
    got = psd.Color.to_cmyk_icc(red, stream(ref.profile_bytes("srgb")), s)
    assert got == psd.Color.to_cmyk_icc(red) and s.read() == b"tail"


# ---- streams refused ---------------------------------------------------------------------------------------

def lying(data, size):
    return size.to_bytes(4, "big") + data[4:]


REFUSED = [
    ("not a profile", lambda: b"icc", "it is shorter than an ICC profile's header"),
    ("cut short", lambda: PRESS[:1000], f"its header declares {len(PRESS)} bytes where 1000 are held"),
    ("a size beyond its bytes", lambda: lying(PRESS, len(PRESS) + 8),
     f"its header declares {len(PRESS) + 8} bytes where {len(PRESS)} are held"),
    ("a size short of its tags", lambda: lying(PRESS, 4096), "a tag lies outside it"),
    ("another space", None, None),
]


@pytest.mark.parametrize("case, data, why", REFUSED, ids=[c[0] for c in REFUSED])
@pytest.mark.parametrize("which", ["cmyk", "rgb"])
def test_a_stream_without_a_profile_of_its_space_is_refused_naming_its_parameter(psd, case, data, why, which):
    space = "CMYK" if which == "cmyk" else "RGB"
    if data is None:  # the other stream's profile in its place
        data = (lambda: ref.profile_bytes("srgb")) if which == "cmyk" else (lambda: PRESS)
        why = f"it is a profile of {'RGB' if which == 'cmyk' else 'CMYK'} colours, not {space}"
    param = "cmykIccStream" if which == "cmyk" else "rgbIccStream"
    want = (f"Proxy error(System.ArgumentException): The stream holds no ICC profile of {space} colours: {why}. "
            f"(Parameter '{param}')")
    good_rgb, good_cmyk = (lambda: stream(ref.profile_bytes("srgb"))), (lambda: stream(PRESS))
    rgb = (lambda: stream(data())) if which == "rgb" else good_rgb
    cmyk = (lambda: stream(data())) if which == "cmyk" else good_cmyk
    c, red = psd.CmykColor.from_params(1, 2, 3, 4), psd.Color.red
    for call in (lambda: psd.CmykColor.to_color_icc(c, cmyk(), rgb()),
                 lambda: psd.CmykColor.to_color_icc([c], cmyk(), rgb()),
                 lambda: psd.CmykColorHelper.to_argb_icc(5, cmyk(), rgb()),
                 lambda: psd.CmykColorHelper.to_argb_icc([5], cmyk(), rgb()),
                 lambda: psd.Color.to_cmyk_icc(red, rgb(), cmyk()),
                 lambda: psd.Color.to_cmyk_icc([red], rgb(), cmyk()),
                 lambda: psd.CmykColorHelper.to_cmyk_icc(red, rgb(), cmyk()),
                 lambda: psd.CmykColorHelper.to_cmyk_icc([red], rgb(), cmyk()),
                 lambda: psd.CmykColorHelper.to_cmyk_icc_bytes([-1], 0, 1, rgb(), cmyk())):
        raises(RuntimeError, want, call)


def test_a_null_stream_is_refused_naming_its_parameter(psd):
    c = psd.CmykColor.from_params(1, 2, 3, 4)
    raises(RuntimeError, "Proxy error(System.ArgumentNullException): Value cannot be null. (Parameter 'cmykIccStream')",
           psd.CmykColor.to_color_icc, c, None, stream(ref.profile_bytes("srgb")))
    raises(RuntimeError, "Proxy error(System.ArgumentNullException): Value cannot be null. (Parameter 'rgbIccStream')",
           psd.Color.to_cmyk_icc, psd.Color.red, None, stream(PRESS))
