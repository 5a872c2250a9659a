"""What a raster export shows, read back by Pillow: the resolution of the document (or of the options'
resolution settings) in every format that names one; a format without alpha flattened on white whether the
merged image or a composite made anew gives the pixels; the JPEG quality's range; and a GIF of more than 255
colours with a palette made for the image, about as close to it as Pillow's own median cut, and the palette
settings honoured or refused."""

import io
import os

import numpy as np
import pytest
from PIL import Image

from psd_corpus import CORPUS, REFERENCE, facts

SAMPLE = "blend-modes/color-burn.psd"  # 64 x 64, a partly transparent merged image


def saved(image, options):
    out = io.BytesIO()
    image.save(out, options)
    return out.getvalue()


# ---- resolution --------------------------------------------------------------------------------------

def options_of(psd, kind):
    o = psd.imageoptions
    made = {"PNG": o.PngOptions, "PNG RGB": o.PngOptions, "BMP": o.BmpOptions, "BMP 32": o.BmpOptions,
            "JPEG": o.JpegOptions}
    if kind.startswith("TIFF"):
        expected = psd.fileformats.tiff.enums.TiffExpectedFormat
        return o.TiffOptions(expected.DEFAULT if kind == "TIFF" else expected.TIFF_LZW_RGB)
    options = made[kind]()
    if kind == "PNG RGB":
        options.color_type = psd.fileformats.png.PngColorType.TRUECOLOR
    if kind == "BMP 32":
        options.bits_per_pixel = 32
    return options


KINDS = ["PNG", "PNG RGB", "BMP", "BMP 32", "JPEG", "TIFF", "TIFF RGB"]


@pytest.mark.parametrize("kind", KINDS)
def test_an_export_names_the_documents_resolution(psd, kind):
    doc = psd.fileformats.psd.PsdImage(20, 10)
    doc.horizontal_resolution, doc.vertical_resolution = 300, 150
    dpi = Image.open(io.BytesIO(saved(doc, options_of(psd, kind)))).info["dpi"]
    assert dpi == pytest.approx((300, 150), abs=0.05)


@pytest.mark.parametrize("kind", ["PNG", "BMP", "JPEG", "TIFF"])
def test_the_options_resolution_settings_come_first(psd, kind):
    doc = psd.fileformats.psd.PsdImage(20, 10)
    options = options_of(psd, kind)
    options.resolution_settings = psd.ResolutionSetting(96.0, 200.0)
    dpi = Image.open(io.BytesIO(saved(doc, options))).info["dpi"]
    assert dpi == pytest.approx((96, 200), abs=0.05)


def test_a_loaded_raster_keeps_its_resolution_in_another_format(psd):
    png = io.BytesIO()
    Image.new("RGB", (8, 8), (10, 20, 30)).save(png, "PNG", dpi=(240, 120))
    image = psd.Image.load(io.BytesIO(png.getvalue()))
    dpi = Image.open(io.BytesIO(saved(image, psd.imageoptions.JpegOptions()))).info["dpi"]
    assert dpi == (240, 120)


# ---- flattening on white -----------------------------------------------------------------------------

@pytest.mark.skipif(not REFERENCE, reason="the document corpus is not on this machine")
@pytest.mark.parametrize("kind", ["JPEG", "BMP", "PNG RGB", "TIFF RGB"])
def test_a_format_without_alpha_is_flattened_on_white_before_and_after_an_edit(psd, kind, tmp_path):
    _, merged = facts(os.path.join(CORPUS, SAMPLE), tmp_path)
    alpha = np.frombuffer(merged, np.uint8).reshape(64, 64, 4)[..., 3]
    clear = alpha == 0
    assert clear.sum() > 100
    doc = psd.fileformats.psd.PsdImage(os.path.join(CORPUS, SAMPLE))
    unchanged = np.asarray(Image.open(io.BytesIO(saved(doc, options_of(psd, kind)))).convert("RGB"), int)
    doc.layers[-1].opacity = 254  # the layers are composited anew
    edited = np.asarray(Image.open(io.BytesIO(saved(doc, options_of(psd, kind)))).convert("RGB"), int)
    for picture in (unchanged, edited):
        if kind == "JPEG":  # its colours bleed a little into the white
            assert picture[clear].mean() > 245
        else:
            assert (picture[clear] == 255).all(), kind


def test_a_made_document_is_flattened_on_white(psd):
    from brimle.psd.fileformats.psd.layers import Layer

    half = Image.new("RGBA", (16, 16), (0, 0, 0, 0))
    half.paste((200, 0, 0, 255), (0, 0, 8, 16))
    png = io.BytesIO()
    half.save(png, "PNG")
    doc = psd.fileformats.psd.PsdImage(16, 16)
    doc.add_layer(Layer(io.BytesIO(png.getvalue())))
    jpeg = psd.imageoptions.JpegOptions()
    jpeg.quality = 95
    picture = np.asarray(Image.open(io.BytesIO(saved(doc, jpeg))).convert("RGB"), int)
    assert (picture[:, 10:] > 245).all() and (np.abs(picture[:, :6] - (200, 0, 0)) < 12).all()


# ---- the JPEG quality ---------------------------------------------------------------------------------

@pytest.mark.parametrize("quality", [0, -1, 101, 1000])
def test_a_jpeg_quality_outside_1_to_100_is_refused_at_the_setter(psd, quality):
    options = psd.imageoptions.JpegOptions()
    with pytest.raises(RuntimeError, match="ArgumentOutOfRangeException.*1 to 100"):
        options.quality = quality


def test_each_end_of_the_jpeg_quality_is_written(psd):
    noise = Image.fromarray(np.random.default_rng(3).integers(0, 256, (32, 32, 3), dtype=np.uint8))
    png = io.BytesIO()
    noise.save(png, "PNG")
    image = psd.Image.load(io.BytesIO(png.getvalue()))
    sizes = {}
    for quality in (1, 100):
        options = psd.imageoptions.JpegOptions()
        options.quality = quality
        assert options.quality == quality
        sizes[quality] = len(saved(image, options))
    assert sizes[1] * 3 < sizes[100]


# ---- the GIF palette ---------------------------------------------------------------------------------

def photo(size=96):
    """Smooth colour gradients with some noise: far more than 256 colours."""
    y, x = np.mgrid[0:size, 0:size].astype(float) / size
    rgb = np.dstack([255 * x, 255 * y, 255 * (1 - x) * y + 60 * np.sin(9 * x)])
    rgb += np.random.default_rng(4).normal(0, 6, rgb.shape)
    return np.clip(rgb, 0, 255).astype(np.uint8)


def gif_of(psd, pixels, **settings):
    png = io.BytesIO()
    Image.fromarray(pixels).save(png, "PNG")
    options = psd.imageoptions.GifOptions()
    for name, value in settings.items():
        setattr(options, name, value)
    return saved(psd.Image.load(io.BytesIO(png.getvalue())), options)


def error(gif, pixels):
    return np.abs(np.asarray(Image.open(io.BytesIO(gif)).convert("RGB"), int) - pixels).mean()


def test_a_gif_of_many_colours_is_about_as_close_as_pillows_median_cut(psd):
    pixels = photo()
    pillow = np.abs(np.asarray(Image.fromarray(pixels).quantize(256).convert("RGB"), int) - pixels).mean()
    adaptive = error(gif_of(psd, pixels), pixels)
    assert adaptive <= 1.25 * pillow, (adaptive, pillow)
    # Without palette correction the palette is a fixed cube, much further from the image.
    assert error(gif_of(psd, pixels, do_palette_correction=False), pixels) > 2 * adaptive
    assert error(gif_of(psd, pixels, do_palette_correction=True), pixels) == adaptive


def test_the_gif_palette_settings_are_in_the_file(psd):
    pixels = photo(40)
    plain = Image.open(io.BytesIO(gif_of(psd, pixels)))
    data = gif_of(psd, pixels, interlaced=True)
    descriptor = data.index(b",", 13 + 3 * 256)  # after the screen, its table and the graphic control block
    assert data[descriptor + 9] & 0x40  # the interlace flag
    interlaced = Image.open(io.BytesIO(data))
    assert np.array_equal(np.asarray(interlaced.convert("RGB")), np.asarray(plain.convert("RGB")))
    data = gif_of(psd, pixels, is_palette_sorted=True)
    assert data[10] & 0x08  # the sort flag of the global colour table
    indexes = np.bincount(np.asarray(Image.open(io.BytesIO(data))).ravel(), minlength=256)[:255]
    assert (np.diff(indexes) <= 0).all()  # the most used colour first
    assert np.array_equal(np.asarray(Image.open(io.BytesIO(data)).convert("RGB")), np.asarray(plain.convert("RGB")))


@pytest.mark.parametrize("setting, value", [("max_diff", 20), ("has_trailer", False)])
def test_a_gif_setting_that_cannot_be_written_fails_the_save(psd, setting, value):
    with pytest.raises(RuntimeError, match=f"ImageSaveException.*GIF setting .*cannot be written"):
        gif_of(psd, photo(8), **{setting: value})
