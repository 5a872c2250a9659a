"""Colours converted between ICC profiles by LittleCMS called directly (ctypes on liblcms2), relative
colorimetric with black-point compensation: the references the colour-managed tests compare with. Samples are
numpy arrays of pixels (..., channels) in the documents' own encodings: 8- and 16-bit integers or floats; CMYK
as the format stores ink (full scale for none); Lab as L at full scale for 100 and a, b about the centre
(128, 32768, 0.5 with 1/256 a unit)."""

import ctypes
import functools
import os

import numpy as np

lcms = ctypes.CDLL("liblcms2.so.2")
lcms.cmsOpenProfileFromMem.restype = ctypes.c_void_p
lcms.cmsOpenProfileFromMem.argtypes = [ctypes.c_char_p, ctypes.c_uint32]
lcms.cmsCreate_sRGBProfile.restype = ctypes.c_void_p
lcms.cmsCreateLab4Profile.restype = ctypes.c_void_p
lcms.cmsCreateLab4Profile.argtypes = [ctypes.c_void_p]
lcms.cmsCreateTransform.restype = ctypes.c_void_p
lcms.cmsCreateTransform.argtypes = [ctypes.c_void_p, ctypes.c_uint32, ctypes.c_void_p, ctypes.c_uint32,
                                    ctypes.c_uint32, ctypes.c_uint32]
lcms.cmsDoTransform.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_uint32]
lcms.cmsCreateGrayProfile.restype = ctypes.c_void_p
lcms.cmsCreateGrayProfile.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
lcms.cmsBuildGamma.restype = ctypes.c_void_p
lcms.cmsBuildGamma.argtypes = [ctypes.c_void_p, ctypes.c_double]
lcms.cmsBuildParametricToneCurve.restype = ctypes.c_void_p
lcms.cmsBuildParametricToneCurve.argtypes = [ctypes.c_void_p, ctypes.c_int32, ctypes.POINTER(ctypes.c_double)]
lcms.cmsD50_xyY.restype = ctypes.c_void_p
lcms.cmsCreateRGBProfile.restype = ctypes.c_void_p
lcms.cmsCreateRGBProfile.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p]

# The double formats (lcms2.h's TYPE_*_DBL): colour space, channels and bytes 0 (doubles), float flag.
_PT = {"RGB": 4, "GRAY": 3, "CMYK": 6, "Lab": 10}
_CHANNELS = {"RGB": 3, "GRAY": 1, "CMYK": 4, "Lab": 3}
INTENT_RELATIVE_COLORIMETRIC = 1
FLAGS = 0x2000 | 0x0040  # black-point compensation, no cache


def _double_format(space):
    return (1 << 22) | (_PT[space] << 16) | (_CHANNELS[space] << 3)


PRESS_PROFILE = os.path.join(os.path.dirname(__file__), "..", "standin", "imaging", "profiles", "FOGRA39L.icc")


@functools.lru_cache(maxsize=None)
def _profile(key):
    kind, data = key
    if kind == "bytes":
        p = lcms.cmsOpenProfileFromMem(data, len(data))
    elif kind == "srgb":
        p = lcms.cmsCreate_sRGBProfile()
    elif kind == "lab":
        p = lcms.cmsCreateLab4Profile(None)
    elif kind in ("gray", "linear-gray"):
        curve = (lcms.cmsBuildParametricToneCurve(None, 4, (ctypes.c_double * 5)(2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045))
                 if kind == "gray" else lcms.cmsBuildGamma(None, 1.0))
        p = lcms.cmsCreateGrayProfile(lcms.cmsD50_xyY(), curve)
    elif kind == "linear-srgb":
        white = (ctypes.c_double * 3)(0.3127, 0.3290, 1.0)
        primaries = (ctypes.c_double * 9)(0.64, 0.33, 1.0, 0.30, 0.60, 1.0, 0.15, 0.06, 1.0)
        linear = lcms.cmsBuildGamma(None, 1.0)
        p = lcms.cmsCreateRGBProfile(white, primaries, (ctypes.c_void_p * 3)(linear, linear, linear))
    else:
        raise ValueError(kind)
    assert p, key
    return p


def profile(spec):
    """A profile: ICC bytes, or "srgb", "linear-srgb", "gray" (the sRGB tone curve), "linear-gray", "lab",
    "press" (the library's default CMYK profile)."""
    if isinstance(spec, (bytes, bytearray)):
        return _profile(("bytes", bytes(spec)))
    if spec == "press":
        with open(PRESS_PROFILE, "rb") as f:
            return _profile(("bytes", f.read()))
    return _profile((spec, None))


def _units(samples, space):
    """Samples (an integer or float array) as LittleCMS's double units."""
    s = np.asarray(samples)
    one = 1.0 if s.dtype.kind == "f" else float(np.iinfo(s.dtype).max)
    v = s.astype(np.float64)
    if space == "CMYK":
        return (1.0 - v / one) * 100.0
    if space == "Lab":
        centre, per = (0.5, 1 / 256) if s.dtype.kind == "f" else ((one + 1) / 2, (one + 1) / 256)
        return np.stack([v[..., 0] / one * 100.0, (v[..., 1] - centre) / per, (v[..., 2] - centre) / per], axis=-1)
    return v / one


def _samples(units, space, dtype):
    dtype = np.dtype(dtype)
    one = 1.0 if dtype.kind == "f" else float(np.iinfo(dtype).max)
    u = np.asarray(units, dtype=np.float64)
    if space == "CMYK":
        v = (1.0 - u / 100.0) * one
    elif space == "Lab":
        centre, per = (0.5, 1 / 256) if dtype.kind == "f" else ((one + 1) / 2, (one + 1) / 256)
        v = np.stack([u[..., 0] / 100.0 * one, u[..., 1] * per + centre, u[..., 2] * per + centre], axis=-1)
    else:
        v = u * one
    if dtype.kind == "f":
        return v.astype(dtype)
    return np.clip(np.floor(v + 0.5), 0, one).astype(dtype)


def _integer_format(space, dtype):
    """LittleCMS's packed integer format of samples of `dtype` in the space (the sample encodings above:
    ink reversed by the format's flavour), None where it has none that is ours (Lab at 16 bits)."""
    dtype = np.dtype(dtype)
    if dtype.kind != "u" or (space == "Lab" and dtype.itemsize != 1):
        return None
    flavour = 1 << 13 if space == "CMYK" else 0
    return flavour | (_PT[space] << 16) | (_CHANNELS[space] << 3) | dtype.itemsize


def convert(samples, source, source_space, target, target_space, dtype=np.uint8, exact=False):
    """`samples` (..., channels) in `source`'s colours into `target`'s, as samples of `dtype`: through
    LittleCMS's own pipeline for integer samples of both sides (the one its users, Pillow's ImageCms among
    them, get: tables precalculated for the pair), else, or with `exact`, in doubles."""
    samples = np.asarray(samples)
    fin, fout = _integer_format(source_space, samples.dtype), _integer_format(target_space, dtype)
    if not exact and fin is not None and fout is not None:
        flat = np.ascontiguousarray(samples.reshape(-1, _CHANNELS[source_space]))
        out = np.zeros((flat.shape[0], _CHANNELS[target_space]), dtype=np.dtype(dtype))
        t = lcms.cmsCreateTransform(profile(source), fin, profile(target), fout, INTENT_RELATIVE_COLORIMETRIC, FLAGS)
        assert t
        lcms.cmsDoTransform(t, flat.ctypes.data, out.ctypes.data, flat.shape[0])
        return out.reshape(samples.shape[:-1] + (_CHANNELS[target_space],))
    units = np.ascontiguousarray(_units(samples, source_space), dtype=np.float64)
    shape = units.shape[:-1]
    flat = units.reshape(-1, _CHANNELS[source_space])
    out = np.zeros((flat.shape[0], _CHANNELS[target_space]), dtype=np.float64)
    t = lcms.cmsCreateTransform(profile(source), _double_format(source_space), profile(target),
                                _double_format(target_space), INTENT_RELATIVE_COLORIMETRIC, FLAGS)
    assert t
    lcms.cmsDoTransform(t, flat.ctypes.data, out.ctypes.data, flat.shape[0])
    return _samples(out.reshape(shape + (_CHANNELS[target_space],)), target_space, dtype)


def to_srgb(samples, source, source_space):
    """The 8-bit sRGB colours of samples."""
    return convert(samples, source, source_space, "srgb", "RGB", np.uint8)


def from_srgb(rgb8, target, target_space, dtype=np.uint8):
    """The samples of 8-bit sRGB colours in a profile's space."""
    return convert(np.asarray(rgb8, dtype=np.uint8), "srgb", "RGB", target, target_space, dtype)
