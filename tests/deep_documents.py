"""Documents of 8, 16 and 32 bits in RGB, grayscale, CMYK and Lab with full-depth content, written sample for
sample, and their layers' channels read back raw with psd-tools."""

import struct

import numpy

import psd_writer

MODES = {"gray": 1, "rgb": 3, "cmyk": 4, "lab": 9}
COLOURS = {"gray": 1, "rgb": 3, "cmyk": 4, "lab": 3}
DTYPES = {8: ">u1", 16: ">u2", 32: ">f4"}
NATIVE = {8: numpy.uint8, 16: numpy.uint16, 32: numpy.float32}
FULL = {8: 255, 16: 65535, 32: 1.0}


def full_depth(shape, depth, seed=0, top=1.25):
    """Samples that no lower depth holds: 16-bit values never multiples of 257, floats from 0 up to `top`."""
    rng = numpy.random.default_rng(seed)
    if depth == 8:
        return rng.integers(0, 256, shape, dtype=numpy.uint8)
    if depth == 16:
        v = rng.integers(0, 65536, shape, dtype=numpy.int64)
        v += (v % 257 == 0) * numpy.where(v == 65535, -1, 1)
        return v.astype(numpy.uint16)
    return rng.uniform(0.0, top, shape).astype(numpy.float32)


def smooth(shape, depth, seed=0, top=1.25):
    """A smooth full-depth ramp with a little noise: filters and resampling meet real edges and gradients."""
    h, w = shape
    rng = numpy.random.default_rng(seed)
    y, x = numpy.mgrid[0:h, 0:w]
    base = 0.5 + 0.35 * numpy.sin(x / (3.0 + seed)) * numpy.cos(y / (4.0 + seed)) + rng.normal(0, 0.03, shape)
    base = numpy.clip(base, 0, 1)
    if depth == 32:
        return (base * top).astype(numpy.float32)
    v = numpy.round(base * FULL[depth]).astype(numpy.int64)
    if depth == 16:
        v += (v % 257 == 0) * numpy.where(v == 65535, -1, 1)
    return v.astype(NATIVE[depth])


class DeepLayer:
    """A layer: name, place, its colour planes (height x width x colours), its transparency (height x width,
    None for none), opacity and blend key."""

    def __init__(self, name, top, left, colour, alpha=None, opacity=255, blend=b"norm"):
        self.name, self.top, self.left, self.colour, self.alpha = name, top, left, colour, alpha
        self.opacity, self.blend = opacity, blend

    @property
    def height(self):
        return self.colour.shape[0]

    @property
    def width(self):
        return self.colour.shape[1]


def _plane(values, depth):
    return numpy.ascontiguousarray(values, dtype=DTYPES[depth]).tobytes()


def document(width, height, mode, depth, layers, merged=None):
    """The bytes of a document: its layers (in an Lr16/Lr32 block at 16 and 32 bits, as the format keeps them
    there) and a raw merged image (`merged`: height x width x colours, or flat zeros)."""
    colours = COLOURS[mode]
    records = []
    for layer in layers:
        planes = {}
        if layer.alpha is not None:
            planes[-1] = _plane(layer.alpha, depth)
        for k in range(colours):
            planes[k] = _plane(layer.colour[:, :, k], depth)
        records.append(psd_writer.Layer(layer.name, layer.top, layer.left, layer.top + layer.height,
                                        layer.left + layer.width, planes, opacity=layer.opacity, blend=layer.blend))
    if merged is None:
        merged = numpy.zeros((height, width, colours), NATIVE[depth])
    image = psd_writer.merged_raw([_plane(merged[:, :, k], depth) for k in range(colours)])
    info = psd_writer.layer_info(records)
    if depth == 8:
        return psd_writer.document(width, height, colours, image, mode=MODES[mode], layers=records, depth=8)
    key = b"Lr16" if depth == 16 else b"Lr32"
    return psd_writer.document(width, height, colours, image, mode=MODES[mode], depth=depth,
                               blocks=psd_writer.tagged(key, info))


def raw_channels(layer):
    """A psd-tools layer's channels as the file holds them: id -> height x width array of its native type."""
    psd = layer._psd
    out = {}
    for info, data in zip(layer._record.channel_info, layer._channels):
        if info.id < -1 or not data.data:
            continue
        raw = data.get_data(layer.width, layer.height, psd.depth, psd.version)
        out[info.id] = numpy.frombuffer(raw, DTYPES[psd.depth]).astype(NATIVE[psd.depth]).reshape(layer.height,
                                                                                                  layer.width)
    return out


def raw_layer(layer, colours):
    """A psd-tools layer's colour planes (height x width x colours) and transparency (None for none)."""
    channels = raw_channels(layer)
    colour = numpy.stack([channels[k] for k in range(colours)], axis=2)
    return colour, channels.get(-1)


def merged_raw(psd):
    """The merged image's channels as the file holds them: height x width x channels."""
    data = psd._record.image_data.get_data(psd._record.header)
    planes = [numpy.frombuffer(c, DTYPES[psd.depth]).astype(NATIVE[psd.depth]).reshape(psd.height, psd.width)
              for c in data] if isinstance(data, list) else None
    if planes is None:
        flat = numpy.frombuffer(data, DTYPES[psd.depth]).astype(NATIVE[psd.depth])
        return flat.reshape(psd.channels, psd.height, psd.width).transpose(1, 2, 0)
    return numpy.stack(planes, axis=2)
