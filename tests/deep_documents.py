"""Documents of every depth and colour mode for test fixtures, and their samples as psd-tools reads them raw.

document() writes a PSD of 8-, 16- or 32-bit samples in RGB, grayscale, CMYK or Lab: layers given as numpy
arrays per channel (the colour channels 0.., the transparency -1), raw, kept in the layer information of an
8-bit document and in the Lr16 or Lr32 block of a deeper one, as the format has them; and a raw merged image
(its colour planes, then its transparency where given). layer_samples() and merged_samples() read a file's
channels back as the samples the file holds (psd-tools' numpy() scales them to 0..1 and drops what it
cannot show), as numpy arrays of the depth's type.
"""

import numpy

import psd_writer as w

# The header's mode numbers and the colour channels of each mode.
MODES = {"GRAYSCALE": 1, "RGB": 3, "CMYK": 4, "MULTICHANNEL": 7, "LAB": 9}
COLOURS = {1: 1, 3: 3, 4: 4, 9: 3}
# The samples of each depth as the file keeps them (big-endian), and their full scale.
TYPES = {8: ">u1", 16: ">u2", 32: ">f4"}
FULL = {8: 255.0, 16: 65535.0, 32: 1.0}


def raw(array, depth):
    """An array's samples as the file's bytes at the depth."""
    return numpy.ascontiguousarray(numpy.asarray(array).astype(TYPES[depth])).tobytes()


class DeepLayer:
    """A layer at (top, left) of its channels' size: `channels` maps a channel id to a 2-D array of samples
    (integers 0..255 or 0..65535, floats 0..1); `options` go to psd_writer.Layer (opacity, blend, flags, ...)."""

    def __init__(self, name, top, left, channels, **options):
        self.name, self.top, self.left, self.channels, self.options = name, top, left, channels, options
        self.height, self.width = next(iter(channels.values())).shape


def document(width, height, mode, depth, layers=(), merged=None, version=1, resources=b""):
    """A whole document's bytes. `mode` is a name of MODES or the header's number; `merged` a list of 2-D
    arrays (the colour planes, then the transparency where it has one; a multichannel document's channels, all
    of them), zeros in the mode's colour planes when None."""
    mode = MODES.get(mode, mode)
    if merged is None:
        merged = [numpy.zeros((height, width))] * COLOURS[mode]
    records = [w.Layer(l.name, l.top, l.left, l.top + l.height, l.left + l.width,
                       {cid: raw(a, depth) for cid, a in l.channels.items()}, **l.options) for l in layers]
    merged_alpha = len(merged) > COLOURS.get(mode, len(merged)) and bool(records)  # multichannel: as many as given
    image = w.merged_raw([raw(p, depth) for p in merged])
    if depth == 8 or not records:
        return w.document(width, height, len(merged), image, mode=mode, version=version, resources=resources,
                          layers=records, merged_alpha=merged_alpha, depth=depth)
    info = w.layer_info(records, version, merged_alpha)
    block = w.tagged(b"Lr16" if depth == 16 else b"Lr32", info, version)
    return w.document(width, height, len(merged), image, mode=mode, version=version, resources=resources,
                      blocks=block, depth=depth)


def _samples(data, depth, height, width):
    return numpy.frombuffer(data, TYPES[depth])[:height * width].reshape(height, width)


def layer_samples(psd, layer):
    """A psd-tools layer's channels as the file holds them: {channel id: 2-D array} (masks over their own
    rectangles)."""
    out = {}
    for info, data in zip(layer._record.channel_info, layer._channels):
        cid = int(info.id)
        width, height = (layer.mask.width, layer.mask.height) if cid < -1 else (layer.width, layer.height)
        out[cid] = _samples(data.get_data(width, height, psd.depth, psd.version), psd.depth, height, width)
    return out


def merged_samples(psd):
    """A psd-tools document's merged image as the file holds it: one 2-D array a channel."""
    planes = psd._record.image_data.get_data(psd._record.header, True)
    return [_samples(p, psd.depth, psd.height, psd.width) for p in planes]


# ---- layers of whole colour planes, and content no lower depth holds ----

NAMES = {"gray": 1, "rgb": 3, "cmyk": 4, "lab": 9}  # the short names the store's tests use
NATIVE = {8: numpy.uint8, 16: numpy.uint16, 32: numpy.float32}


def colours_of(mode):
    """The colour channels of a mode given by its short name, its name or its number."""
    return COLOURS[NAMES.get(mode, MODES.get(mode, mode))]


def planes_layer(name, top, left, colour, alpha=None, **options):
    """A layer of colour planes (height x width x colours) and a transparency (height x width, None for none)."""
    channels = {k: colour[:, :, k] for k in range(colour.shape[2])}
    if alpha is not None:
        channels[-1] = alpha
    return DeepLayer(name, top, left, channels, **options)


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
    """A smooth full-depth pattern with a little noise, so that filters and resampling meet real gradients."""
    h, w = shape
    rng = numpy.random.default_rng(seed)
    y, x = numpy.mgrid[0:h, 0:w]
    base = numpy.clip(0.5 + 0.35 * numpy.sin(x / (3.0 + seed)) * numpy.cos(y / (4.0 + seed)) +
                      rng.normal(0, 0.03, shape), 0, 1)
    if depth == 32:
        return (base * top).astype(numpy.float32)
    v = numpy.round(base * FULL[depth]).astype(numpy.int64)
    if depth == 16:
        v += (v % 257 == 0) * numpy.where(v == 65535, -1, 1)
    return v.astype(NATIVE[depth])


def raw_layer(psd, layer, colours):
    """A psd-tools layer's colour planes (height x width x colours, as the file holds them) and transparency
    (None for none)."""
    channels = layer_samples(psd, layer)
    return numpy.stack([channels[k] for k in range(colours)], axis=2).astype(NATIVE[psd.depth]), channels.get(-1)


def png_export(psd, doc):
    """The document's PNG export as OpenCV reads it, at its depth (blue, green, red, alpha)."""
    import io

    import cv2

    data = io.BytesIO()
    doc.save(data, psd.imageoptions.PngOptions())
    return cv2.imdecode(numpy.frombuffer(data.getvalue(), numpy.uint8), cv2.IMREAD_UNCHANGED)


def reported_and_written(psd, doc):
    """A document's 8-bit pixels as load_argb_32_pixels reports them, and its PNG export (OpenCV's read, at its
    depth) rounded to 8 bits: two (height, width, 4) arrays of red, green, blue and alpha."""
    w, h = doc.width, doc.height
    px = numpy.array(list(doc.load_argb_32_pixels(psd.Rectangle(0, 0, w, h))), numpy.int64) & 0xFFFFFFFF
    reported = numpy.stack([px >> 16 & 255, px >> 8 & 255, px & 255, px >> 24], -1).reshape(h, w, 4)
    image = png_export(psd, doc)
    written = (numpy.round(image / 257) if image.dtype == numpy.uint16 else image).astype(numpy.int64)[..., [2, 1, 0, 3]]
    return reported, written
