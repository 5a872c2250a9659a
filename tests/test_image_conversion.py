"""The deep pixel members: 64-bit ARGB and CMYK pixels of the four kinds of image (image_kinds.py) as their
8-bit ARGB widened or converted, of a loaded 16-bit document's layer its 16-bit samples and of a loaded CMYK
document's layer its ink, as psd-tools reads them; CMYK pixels saved as their colours."""

import struct

import numpy
import psd_tools
import pytest

import psd_writer as w
from image_kinds import KINDS, make_kind, picture


def unsigned(values, bits):
    return numpy.array([v & ((1 << bits) - 1) for v in values], numpy.uint64)


def cmyk_of(rgba):
    """Ink of RGB as CmykColorHelper packs it: k = 255 - max, each ink (max - c) / max, rounded."""
    rgb = rgba[..., :3].astype(numpy.int64)
    mx = rgb.max(-1)
    safe = numpy.maximum(mx, 1)
    inks = [numpy.where(mx == 0, 0, ((mx - rgb[..., c]) * 255 + safe // 2) // safe) for c in range(3)]
    return (inks[0] << 24) | (inks[1] << 16) | (inks[2] << 8) | (255 - mx)


BASE = picture(12, 8)


@pytest.mark.parametrize("kind", KINDS)
def test_64_bit_and_cmyk_pixels_of_8_bit_images(psd, tmp_path, kind):
    k = make_kind(psd, tmp_path, kind, BASE)
    image = k.target if kind != "made" else k.image.layers[0]
    rect = psd.Rectangle(2, 1, 8, 6)
    wide = unsigned(image.load_argb_64_pixels(rect), 64).reshape(6, 8)
    part = BASE[1:7, 2:10].astype(numpy.uint64) * 257
    assert (wide == (part[..., 3] << 48) | (part[..., 0] << 32) | (part[..., 1] << 16) | part[..., 2]).all()
    packed = unsigned(image.load_cmyk_32_pixels(rect), 32).reshape(6, 8)
    assert (packed == cmyk_of(BASE[1:7, 2:10])).all()
    colours = image.load_cmyk_pixels(psd.Rectangle(2, 1, 2, 1))
    assert [(c.c, c.m, c.y, c.k) for c in colours] == [
        tuple(int(v) >> s & 255 for s in (24, 16, 8, 0)) for v in packed[0, :2]]


@pytest.mark.parametrize("kind", KINDS)
def test_saved_cmyk_pixels_are_their_colours_in_every_save(psd, tmp_path, kind):
    k = make_kind(psd, tmp_path, kind, BASE)
    image = k.target if kind != "made" and kind != "loaded" else k.image.layers[0]  # a document's pixels: its layer's
    inks = [(0, 255, 255, 0), (255, 0, 0, 128), (0, 0, 0, 255), (10, 20, 30, 0)]
    packed = [(c << 24 | m << 16 | y << 8 | kk) - (1 << 32) * (c >= 128) for c, m, y, kk in inks]
    image.save_cmyk_32_pixels(psd.Rectangle(0, 0, 2, 1), packed[:2])
    image.save_cmyk_pixels(psd.Rectangle(0, 1, 2, 1),
                              [psd.CmykColor.from_params(*inks[2]), psd.CmykColor.from_params(*inks[3])])
    want = BASE.copy()
    for (x, y), (c, m, yy, kk) in zip([(0, 0), (1, 0), (0, 1), (1, 1)], inks):
        want[y, x] = [round((255 - v) * (255 - kk) / 255) for v in (c, m, yy)] + [255]
    k.check(want, 1)


def test_bad_rectangles_and_counts_are_refused(psd, tmp_path):
    k = make_kind(psd, tmp_path, "raster", BASE)
    for call in (lambda: k.target.load_argb_64_pixels(psd.Rectangle(0, 0, 13, 8)),
                 lambda: k.target.load_cmyk_32_pixels(psd.Rectangle(-1, 0, 2, 2)),
                 lambda: k.target.save_cmyk_32_pixels(psd.Rectangle(0, 0, 2, 2), [0, 0, 0])):
        with pytest.raises(RuntimeError, match="Argument"):
            call()
    k.check(BASE)


def test_a_16_bit_layer_gives_its_16_bit_samples(psd, tmp_path):
    from brimle.psd.fileformats.psd import PsdImage
    rng = numpy.random.default_rng(5)
    samples = {c: rng.integers(0, 65536, 20, dtype=numpy.uint16) for c in (-1, 0, 1, 2)}
    planes = {c: struct.pack(">20H", *(int(v) for v in s)) for c, s in samples.items()}
    path = tmp_path / "deep.psd"
    path.write_bytes(w.document(6, 5, 3, w.merged_raw([bytes(60)] * 3), depth=16,
                                layers=[w.Layer("deep", 1, 1, 5, 6, planes)]))
    layer = PsdImage(str(path)).layers[0]
    got = unsigned(layer.load_argb_64_pixels(psd.Rectangle(0, 0, 5, 4)), 64)
    theirs = numpy.rint(list(psd_tools.PSDImage.open(path).descendants())[0].numpy() * 65535).astype(numpy.uint64)
    theirs = theirs.reshape(-1, 4)
    assert (got == (theirs[:, 3] << 48) | (theirs[:, 0] << 32) | (theirs[:, 1] << 16) | theirs[:, 2]).all()
    # Once the layer's pixels change, they are its 8-bit pixels widened.
    layer.grayscale()
    after = unsigned(layer.load_argb_64_pixels(psd.Rectangle(0, 0, 1, 1)), 64)[0]
    assert all((int(after) >> s & 0xFFFF) % 257 == 0 for s in (0, 16, 32, 48))


def test_a_cmyk_layer_gives_its_ink(psd, tmp_path):
    from brimle.psd.fileformats.psd import PsdImage
    rng = numpy.random.default_rng(6)
    stored = {c: rng.integers(0, 256, 16, dtype=numpy.uint8) for c in range(4)}
    planes = {c: bytes(s) for c, s in stored.items()}
    planes[-1] = bytes([255] * 16)
    path = tmp_path / "cmyk.psd"
    path.write_bytes(w.document(4, 4, 4, w.merged_raw([bytes(16)] * 4), mode=4, layers=[w.Layer("ink", 0, 0, 4, 4, planes)]))
    layer = PsdImage(str(path)).layers[0]
    theirs = numpy.rint(list(psd_tools.PSDImage.open(path).descendants())[0].numpy() * 255).astype(int).reshape(-1, 5)
    ink = 255 - theirs[:, :4]  # the file keeps 255 for no ink
    got = unsigned(layer.load_cmyk_32_pixels(psd.Rectangle(0, 0, 4, 4)), 32).astype(int)
    assert [[v >> s & 255 for s in (24, 16, 8, 0)] for v in got] == ink.tolist()
    colours = layer.load_cmyk_pixels(psd.Rectangle(0, 0, 4, 1))
    assert [[c.c, c.m, c.y, c.k] for c in colours] == ink[:4].tolist()
