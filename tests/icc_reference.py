"""Colours converted between ICC profiles by LittleCMS called directly (ctypes on liblcms2), relative
colorimetric with black-point compensation: the references the colour-managed tests compare with. Samples are
numpy arrays of pixels (..., channels) in the documents' own encodings: 8- and 16-bit integers or floats; CMYK
as the format stores ink (full scale for none); Lab as L at full scale for 100 and a, b about the centre
(128, 32768, 0.5 with 1/256 a unit)."""

import ctypes
import functools
import io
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


# ---- profiles made for the tests, as ICC bytes ----

lcms.cmsSaveProfileToMem.restype = ctypes.c_int
lcms.cmsSaveProfileToMem.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.POINTER(ctypes.c_uint32)]
lcms.cmsCreateProfilePlaceholder.restype = ctypes.c_void_p
lcms.cmsCreateProfilePlaceholder.argtypes = [ctypes.c_void_p]
lcms.cmsSetProfileVersion.argtypes = [ctypes.c_void_p, ctypes.c_double]
lcms.cmsSetDeviceClass.argtypes = [ctypes.c_void_p, ctypes.c_uint32]
lcms.cmsSetColorSpace.argtypes = [ctypes.c_void_p, ctypes.c_uint32]
lcms.cmsSetPCS.argtypes = [ctypes.c_void_p, ctypes.c_uint32]
lcms.cmsPipelineAlloc.restype = ctypes.c_void_p
lcms.cmsPipelineAlloc.argtypes = [ctypes.c_void_p, ctypes.c_uint32, ctypes.c_uint32]
lcms.cmsStageAllocCLut16bit.restype = ctypes.c_void_p
lcms.cmsStageAllocCLut16bit.argtypes = [ctypes.c_void_p, ctypes.c_uint32, ctypes.c_uint32, ctypes.c_uint32, ctypes.c_void_p]
_SAMPLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.POINTER(ctypes.c_uint16), ctypes.POINTER(ctypes.c_uint16), ctypes.c_void_p)
lcms.cmsStageSampleCLut16bit.argtypes = [ctypes.c_void_p, _SAMPLER, ctypes.c_void_p, ctypes.c_uint32]
lcms.cmsPipelineInsertStage.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_void_p]
lcms.cmsWriteTag.argtypes = [ctypes.c_void_p, ctypes.c_uint32, ctypes.c_void_p]
lcms.cmsCloseProfile.argtypes = [ctypes.c_void_p]
lcms.cmsPipelineFree.argtypes = [ctypes.c_void_p]
lcms.cmsStageAllocToneCurves.restype = ctypes.c_void_p
lcms.cmsStageAllocToneCurves.argtypes = [ctypes.c_void_p, ctypes.c_uint32, ctypes.c_void_p]


def _sig(text):
    return int.from_bytes(text.encode("ascii"), "big")


def _saved(p):
    size = ctypes.c_uint32(0)
    assert lcms.cmsSaveProfileToMem(p, None, ctypes.byref(size))
    buf = ctypes.create_string_buffer(size.value)
    assert lcms.cmsSaveProfileToMem(p, buf, ctypes.byref(size))
    return buf.raw[:size.value]


@functools.lru_cache(maxsize=None)
def profile_bytes(spec):
    """A profile of profile() ("srgb", "gray", ...) as ICC bytes."""
    return _saved(profile(spec))


@functools.lru_cache(maxsize=None)
def wide_rgb_bytes():
    """An RGB profile of wide-gamut primaries (0.7347/0.2653, 0.1152/0.8264, 0.1566/0.0177, D50 white, gamma
    2.2), as ICC bytes: its colours are not sRGB's."""
    white = (ctypes.c_double * 3)(0.3457, 0.3585, 1.0)
    primaries = (ctypes.c_double * 9)(0.7347, 0.2653, 1.0, 0.1152, 0.8264, 1.0, 0.1566, 0.0177, 1.0)
    curve = lcms.cmsBuildGamma(None, 2.2)
    return _saved(lcms.cmsCreateRGBProfile(white, primaries, (ctypes.c_void_p * 3)(curve, curve, curve)))


@functools.lru_cache(maxsize=None)
def plain_cmyk_bytes():
    """A CMYK output profile of the naive separation (each ink the complement of its sRGB channel under the
    black, k = 1 - max(r, g, b)), its tables sampled through sRGB to Lab, as ICC bytes: a press unlike the
    library's default."""
    rgb_lab = lcms.cmsCreateTransform(profile("srgb"), _double_format("RGB"), profile("lab"), _double_format("Lab"),
                                      INTENT_RELATIVE_COLORIMETRIC, FLAGS)
    lab_rgb = lcms.cmsCreateTransform(profile("lab"), _double_format("Lab"), profile("srgb"), _double_format("RGB"),
                                      INTENT_RELATIVE_COLORIMETRIC, FLAGS)
    lab_in, lab_out = (ctypes.c_double * 3)(), (ctypes.c_double * 3)()

    def to_lab(ins, outs, _):  # ink amounts (0 for none) to Lab v4 encoding
        c, m, y, k = (ins[i] / 65535.0 for i in range(4))
        rgb = (ctypes.c_double * 3)(*((1 - v) * (1 - k) for v in (c, m, y)))
        lcms.cmsDoTransform(rgb_lab, rgb, lab_out, 1)
        L, a, b = lab_out
        outs[0] = int(min(max(L / 100.0, 0), 1) * 65535 + 0.5)
        outs[1] = int(min(max((a + 128) / 255.0, 0), 1) * 65535 + 0.5)
        outs[2] = int(min(max((b + 128) / 255.0, 0), 1) * 65535 + 0.5)
        return 1

    def to_ink(ins, outs, _):
        lab_in[0], lab_in[1], lab_in[2] = ins[0] / 65535.0 * 100, ins[1] / 65535.0 * 255 - 128, ins[2] / 65535.0 * 255 - 128
        rgb = (ctypes.c_double * 3)()
        lcms.cmsDoTransform(lab_rgb, lab_in, rgb, 1)
        r, g, b = (min(max(v, 0.0), 1.0) for v in rgb)
        k = 1 - max(r, g, b)
        inks = [0.0 if k >= 1 else (1 - v - k) / (1 - k) for v in (r, g, b)] + [k]
        for i, v in enumerate(inks):
            outs[i] = int(min(max(v, 0), 1) * 65535 + 0.5)
        return 1

    p = lcms.cmsCreateProfilePlaceholder(None)
    lcms.cmsSetProfileVersion(p, 4.3)
    lcms.cmsSetDeviceClass(p, _sig("prtr"))
    lcms.cmsSetColorSpace(p, _sig("CMYK"))
    lcms.cmsSetPCS(p, _sig("Lab "))
    for tag, (inputs, outputs, grid, fn) in {"A2B0": (4, 3, 9, to_lab), "B2A0": (3, 4, 17, to_ink)}.items():
        pipe = lcms.cmsPipelineAlloc(None, inputs, outputs)
        stage = lcms.cmsStageAllocCLut16bit(None, grid, inputs, outputs, None)
        sampler = _SAMPLER(fn)
        assert lcms.cmsStageSampleCLut16bit(stage, sampler, None, 0)
        # Identity curves about the table: the form an ICC lookup table is written in.
        for piece in (lcms.cmsStageAllocToneCurves(None, inputs, None), stage,
                      lcms.cmsStageAllocToneCurves(None, outputs, None)):
            lcms.cmsPipelineInsertStage(pipe, 1, piece)  # at the end
        for intent in "01":  # perceptual and the relative colorimetric the conversions take
            assert lcms.cmsWriteTag(p, _sig(tag[:3] + intent), pipe)
        lcms.cmsPipelineFree(pipe)
    return _saved(p)


# ---- the second path: Pillow's ImageCms, 8 bits ----

def imagecms_convert(pixels, source, target, mode_in, mode_out):
    """8-bit pixels (..., channels) of Pillow's mode `mode_in` ("CMYK" as ink amounts, 0 for none) from
    `source`'s colours to `target`'s (ICC bytes, or None for sRGB) through ImageCms, relative colorimetric with
    black-point compensation."""
    from PIL import Image, ImageCms
    intent = ImageCms.Intent.RELATIVE_COLORIMETRIC if hasattr(ImageCms, "Intent") else ImageCms.INTENT_RELATIVE_COLORIMETRIC
    flags = (ImageCms.Flags.BLACKPOINTCOMPENSATION if hasattr(ImageCms, "Flags")
             else ImageCms.FLAGS["BLACKPOINTCOMPENSATION"])

    def opened(data):
        return ImageCms.ImageCmsProfile(io.BytesIO(data)) if data is not None else ImageCms.createProfile("sRGB")

    t = ImageCms.buildTransform(opened(source), opened(target), mode_in, mode_out, renderingIntent=intent, flags=flags)
    a = np.ascontiguousarray(pixels, dtype=np.uint8)
    flat = a.reshape(1, -1, a.shape[-1]) if a.shape[-1] > 1 else a.reshape(1, -1)
    out = np.asarray(ImageCms.applyTransform(Image.fromarray(flat, mode_in), t))
    return out.reshape(a.shape[:-1] + out.shape[-1:] if out.ndim == 3 else a.shape[:-1])
