"""Small documents of full depth for the merged-image tests: 8-, 16- and 32-bit RGB, grayscale, CMYK and Lab
layers with raw channels (big-endian samples at the document's depth), user masks and groups, their layer
information in the Lr16/Lr32 block where the depth asks for it; and a float64 composite of the same layers
to check a merged image against."""

import struct

import numpy as np

import psd_writer as w

MODES = {"rgb": (3, 3), "gray": (1, 1), "cmyk": (4, 4), "lab": (9, 3)}  # name: (header mode, colour planes)


def samples(values, depth):
    """Values from 0 to 1 (a numpy array) as big-endian samples of the depth (integers rounded)."""
    v = np.asarray(values, dtype=np.float64)
    if depth == 32:
        return v.astype(">f4").tobytes()
    scale = 255 if depth == 8 else 65535
    return np.rint(np.clip(v, 0, 1) * scale).astype(">u1" if depth == 8 else ">u2").tobytes()


def values_of(raw, depth, shape):
    """Big-endian samples of the depth as values from 0 to 1."""
    if depth == 32:
        return np.frombuffer(raw, ">f4").astype(np.float64).reshape(shape)
    kind, scale = (">u1", 255.0) if depth == 8 else (">u2", 65535.0)
    return np.frombuffer(raw, kind).astype(np.float64).reshape(shape) / scale


class Layer:
    """A layer: `colours` (planes x h x w, 0..1 as the channels hold them) and `alpha` (h x w or None) over
    (top, left, bottom, right); `mask` (values over its own rectangle, default colour) or None; a group is
    `children` (bottom first) with its divider's blend key; one without colours holds no pixels (an adjustment
    layer's record, its block in `blocks`, with its mask, clipping and visibility as a pixel layer's)."""

    def __init__(self, name, rect=(0, 0, 0, 0), colours=None, alpha=None, opacity=255, blend=b"norm", mask=None,
                 mask_rect=None, mask_default=0, children=None, clipping=0, fill=255, blocks=b""):
        self.blocks = blocks
        self.name, self.rect, self.colours, self.alpha = name, rect, colours, alpha
        self.opacity, self.blend, self.mask, self.mask_rect, self.mask_default = opacity, blend, mask, mask_rect, mask_default
        self.children, self.clipping, self.fill, self.visible = children, clipping, fill, True


def _records(layers, depth, planes):
    out = []
    for layer in layers:
        if layer.children is not None:
            section = lambda kind, key=b"": w.tagged(b"lsct", struct.pack(">I", kind) + (b"8BIM" + key if key else b""))  # noqa: E731
            empty = {k: b"" for k in range(-1, planes)}
            out.append(w.Layer("</Layer group>", 0, 0, 0, 0, empty, blocks=section(3)))
            out += _records(layer.children, depth, planes)
            chans, mask = dict(empty), b""
            if layer.mask is not None:
                chans[-2] = samples(layer.mask, depth)
                mask = w.user_mask(*layer.mask_rect, default=layer.mask_default)
            out.append(w.Layer(layer.name, 0, 0, 0, 0, chans, opacity=layer.opacity, blocks=section(1, layer.blend) + layer.blocks,
                               blend=b"norm" if layer.blend == b"pass" else layer.blend, mask=mask))
            continue
        top, left, bottom, right = layer.rect
        chans = {k: b"" for k in range(-1, planes)} if layer.colours is None else {}
        if layer.alpha is not None:
            chans[-1] = samples(layer.alpha, depth)
        for k in range(planes if layer.colours is not None else 0):
            chans[k] = samples(layer.colours[k], depth)
        mask = b""
        if layer.mask is not None:
            chans[-2] = samples(layer.mask, depth)
            mask = w.user_mask(*layer.mask_rect, default=layer.mask_default)
        blocks = layer.blocks + (w.tagged(b"iOpa", bytes([layer.fill, 0, 0, 0])) if layer.fill != 255 else b"")
        out.append(w.Layer(layer.name, top, left, bottom, right, chans, opacity=layer.opacity, blend=layer.blend,
                           mask=mask, clipping=layer.clipping, blocks=blocks, flags=0 if layer.visible else 2))
    return out


def document(width, height, mode, depth, layers, merged_value=0.5, transparency=False, resources=b"", blocks=b""):
    """The bytes of a document of the mode ("rgb", "gray", "cmyk", "lab") and depth holding `layers`, its
    merged image raw and of one value (a picture its layers do not make), said to be real; `resources` and the
    document's tagged `blocks` (patterns) after its own."""
    header_mode, planes = MODES[mode]
    channels = planes + (1 if transparency else 0)
    records = _records(layers, depth, planes)
    info = w.layer_info(records, merged_alpha=transparency)
    if depth == 8:
        section = struct.pack(">I", len(info)) + info + struct.pack(">I", 0) + blocks
    else:
        key = b"Lr16" if depth == 16 else b"Lr32"
        section = struct.pack(">I", 0) + struct.pack(">I", 0) + w.tagged(key, info) + blocks
    merged = struct.pack(">H", 0) + b"".join(samples(np.full((height, width), merged_value), depth) for _ in range(channels))
    out = b"8BPS" + struct.pack(">H6xHIIHH", 1, channels, height, width, depth, header_mode)
    resources = w.version_info(True) + resources
    out += struct.pack(">I", 0) + struct.pack(">I", len(resources)) + resources
    return out + struct.pack(">I", len(section)) + section + merged


# ---- the reference composite ----

def _blend(mode, cb, cs):
    if mode in (b"norm", b"pass"):
        return cs
    if mode == b"mul ":
        return cb * cs
    if mode == b"scrn":
        return cb + cs - cb * cs
    if mode == b"dark":
        return np.minimum(cb, cs)
    if mode == b"lite":
        return np.maximum(cb, cs)
    if mode == b"diff":
        return np.abs(cb - cs)
    raise ValueError(mode)


def _over(canvas, alpha, colours, coverage, mode):
    """Source colours of coverage `coverage` blended onto (canvas, alpha) in `mode`, straight colours."""
    a, ab = coverage, alpha
    ao = a + ab * (1 - a)
    mixed = (1 - ab) * colours + ab * _blend(mode, canvas, colours)
    with np.errstate(invalid="ignore", divide="ignore"):
        out = np.where(ao > 0, (a * mixed + (1 - a) * ab * canvas) / np.where(ao > 0, ao, 1), canvas)
    return out, ao


def stored(values, depth):
    """Values as the channels of the depth hold them (rounded to its samples)."""
    v = np.asarray(values, dtype=np.float64)
    return values_of(samples(v, depth), depth, v.shape) if depth else v


def _mask(layer, width, height, depth):
    """A layer's user mask over the canvas (ones for none)."""
    m = np.ones((height, width))
    if layer.mask is not None:
        m[:] = layer.mask_default / 255.0
        mt, ml, mb, mr = layer.mask_rect
        m[mt:mb, ml:mr] = stored(layer.mask, depth)
    return m


def _placed(layer, width, height, planes, depth):
    """A layer's colours and coverage (alpha, mask, opacity and fill) over the canvas."""
    colours = np.zeros((planes, height, width))
    cover = np.zeros((height, width))
    top, left, bottom, right = layer.rect
    colours[:, top:bottom, left:right] = stored(layer.colours, depth)
    cover[top:bottom, left:right] = stored(layer.alpha, depth) if layer.alpha is not None else 1.0
    cover = cover * _mask(layer, width, height, depth)
    return colours, cover * (layer.opacity / 255.0) * (layer.fill / 255.0)


def composite(layers, width, height, planes, depth=None, canvas=None, alpha=None):
    """The float64 composite of the visible layers (normal, multiply and the like; groups isolated or passing
    through, under a mask and at an opacity), colours and alpha over the canvas; their samples as the channels of `depth`
    hold them where it is given."""
    canvas = np.zeros((planes, height, width)) if canvas is None else canvas
    alpha = np.zeros((height, width)) if alpha is None else alpha
    for layer in layers:
        if not layer.visible:
            continue
        if layer.children is not None:
            if layer.blend == b"pass":  # its layers over the canvas, which its mask and opacity take it toward
                inner, inner_alpha = composite(layer.children, width, height, planes, depth, canvas.copy(), alpha.copy())
                weight = _mask(layer, width, height, depth) * (layer.opacity / 255.0)
                kb, kt = alpha * (1 - weight), inner_alpha * weight
                with np.errstate(invalid="ignore", divide="ignore"):
                    canvas = np.where(kb + kt > 0, (canvas * kb + inner * kt) / np.where(kb + kt > 0, kb + kt, 1), 0)
                alpha = kb + kt
                continue
            colours, cover = composite(layer.children, width, height, planes, depth)
            cover = cover * (layer.opacity / 255.0)
        else:
            colours, cover = _placed(layer, width, height, planes, depth)
        canvas, alpha = _over(canvas, alpha, colours, cover, layer.blend)
    return canvas, alpha


def flattened(canvas, alpha, white):
    """The colours over the mode's white, as the merged image stores them."""
    return canvas * alpha + np.asarray(white, dtype=np.float64)[:, None, None] * (1 - alpha)
