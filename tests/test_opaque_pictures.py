"""A document's picture keeps the transparency its file's merged image holds. A merged image without a
transparency channel is opaque (its writer flattened the layers over white where they leave the canvas bare):
composited anew after an edit that moves no pixel (an empty layer added on top), the document exports, saves
and reads the same opaque pixels. A merged image with a transparency channel keeps it. Saved files are read
back with psd-tools and Pillow."""

import io

import numpy as np
import pytest
from PIL import Image

import psd_writer as pw

psd_tools = pytest.importorskip("psd_tools")

W, H = 10, 8
TOP, LEFT, BOTTOM, RIGHT = 2, 1, 7, 6  # the layer leaves the canvas bare around it


def layer_rgba():
    """The layer's pixels: colours that vary, opaque but for a half-covered column and one clear pixel."""
    h, w = BOTTOM - TOP, RIGHT - LEFT
    y, x = np.mgrid[0:h, 0:w]
    alpha = np.full((h, w), 255)
    alpha[:, 0], alpha[1, 2] = 128, 0
    return np.stack([x * 50, y * 40 + 20, np.full((h, w), 200), alpha], -1).astype(np.uint8)


def over_white(rgba):
    rgba = rgba.astype(np.int64)
    a = rgba[..., 3:]
    return ((rgba[..., :3] * a + 255 * (255 - a) + 127) // 255).astype(np.uint8)


def premultiplied(rgba):
    rgba = rgba.astype(np.float64)
    return np.concatenate([rgba[..., :3] * rgba[..., 3:] / 255, rgba[..., 3:]], -1)


def picture():
    """The layer over the bare canvas as RGBA: what its writer's merged image holds."""
    canvas = np.zeros((H, W, 4), np.uint8)
    canvas[TOP:BOTTOM, LEFT:RIGHT] = layer_rgba()
    return canvas


def document(channels):
    """The document with its merged image: the picture over white, with its alpha as a fourth channel."""
    px = layer_rgba()
    planes = {-1: px[..., 3].tobytes(), 0: px[..., 0].tobytes(), 1: px[..., 1].tobytes(), 2: px[..., 2].tobytes()}
    layer = pw.Layer("paint", TOP, LEFT, BOTTOM, RIGHT, planes)
    whole = picture()
    merged = [over_white(whole)[..., c].tobytes() for c in range(3)] + [whole[..., 3].tobytes()][:channels - 3]
    return pw.document(W, H, channels, pw.merged_raw(merged), layers=[layer])


def exported(psd, doc, options):
    out = io.BytesIO()
    doc.save(out, options)
    return np.asarray(Image.open(io.BytesIO(out.getvalue())).convert("RGBA"))


def own_pixels(psd, doc):
    a = np.fromiter(doc.load_argb_32_pixels(psd.Rectangle(0, 0, W, H)), np.int32, W * H).view(np.uint32).reshape(H, W)
    return np.stack([(a >> 16) & 255, (a >> 8) & 255, a & 255, a >> 24], -1).astype(np.uint8)


def bmp_32(psd):
    options = psd.imageoptions.BmpOptions()
    options.bits_per_pixel = 32
    return options


EXPORTS = {
    "PNG": lambda psd: psd.imageoptions.PngOptions(),
    "TIFF": lambda psd: psd.imageoptions.TiffOptions(psd.fileformats.tiff.enums.TiffExpectedFormat.DEFAULT),
    "BMP 32": bmp_32,
}


@pytest.mark.parametrize("channels", [3, 4])
@pytest.mark.parametrize("form", list(EXPORTS))
def test_an_empty_layer_added_changes_no_pixel_of_the_export(psd, tmp_path, form, channels):
    doc = psd.fileformats.psd.PsdImage(io.BytesIO(document(channels)))
    options = EXPORTS[form](psd)
    before, pixels_before = exported(psd, doc, options), own_pixels(psd, doc)
    doc.add_regular_layer()
    after = exported(psd, doc, options)
    if channels == 3:
        assert (after == before).all() and (own_pixels(psd, doc) == pixels_before).all()
    else:  # the colour a clear pixel holds is no part of the picture
        assert np.abs(premultiplied(after) - premultiplied(before)).max() <= 1
        assert np.abs(premultiplied(own_pixels(psd, doc)) - premultiplied(pixels_before)).max() <= 1
    whole = picture()
    if channels == 3:  # opaque: the layer over white, as the merged image holds it
        want = np.concatenate([over_white(whole), np.full((H, W, 1), 255, np.uint8)], -1)
    else:  # transparent where the layer leaves the canvas bare
        want = whole
        assert (after[..., 3] == 0).sum() == W * H - (BOTTOM - TOP) * (RIGHT - LEFT) + 1
    opaque = want[..., 3] > 0
    assert (np.abs(after.astype(int) - want)[opaque] <= 1).all() and (after[..., 3] == want[..., 3]).all()


@pytest.mark.parametrize("channels", [3, 4])
def test_the_saved_merged_image_is_the_picture_it_had(psd, tmp_path, channels):
    # The merged image made anew after the edit holds what the file's did: both readers read them alike.
    source, saved = tmp_path / "source.psd", tmp_path / "saved.psd"
    source.write_bytes(document(channels))
    doc = psd.fileformats.psd.PsdImage(str(source))
    doc.add_regular_layer()
    doc.save(str(saved))
    theirs = psd_tools.PSDImage.open(str(saved))
    assert theirs.channels == channels
    for read in (lambda p: psd_tools.PSDImage.open(str(p)).topil(), lambda p: Image.open(str(p))):
        was, now = (np.asarray(read(p).convert("RGBA"), int) for p in (source, saved))
        assert np.abs(was - now).max() <= 1
