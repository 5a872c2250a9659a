"""The root image class's own computations: proportional sizes, the rectangle that fits an image, whether
and with which options an image saves, images made from save options (read back by Pillow and psd-tools),
the palette set on an image and the date an image loaded from a file was last written."""

import datetime
import io
import os

import pytest
from PIL import Image as PILImage

from conftest import raises

PROXY = "Proxy error(System.{}): {}"


def out_of_range(parameter):
    return PROXY.format("ArgumentOutOfRangeException",
                        f"Specified argument was out of the range of valid values. (Parameter '{parameter}')")


def null(parameter):
    return PROXY.format("ArgumentNullException", f"Value cannot be null. (Parameter '{parameter}')")


@pytest.fixture
def png(tmp_path):
    """A 4 x 2 PNG of four colours (red, green, blue, light gray) over two rows."""
    path = tmp_path / "four.png"
    im = PILImage.new("RGBA", (4, 2))
    colours = [(255, 0, 0, 255), (0, 255, 0, 255), (0, 0, 255, 255), (200, 200, 200, 255)]
    im.putdata(colours * 2)
    im.save(path)
    return str(path)


@pytest.fixture
def io_(psd):
    return psd.imageoptions


# ---- proportional sizes ---------------------------------------------------------------------------------

@pytest.mark.parametrize("args, width, height", [
    ((100, 50, 25), 50, 13),        # 25 * 50 / 100 = 12.5 rounds up
    ((3, 2, 1), 2, 1),              # 1.5 rounds up; 2 / 3 to 1
    ((7, 3, 2), 5, 1),
    ((640, 480, 0), 0, 0),
])
def test_proportional_sizes_round_to_the_nearest_pixel(psd, args, width, height):
    assert psd.Image.get_proportional_width(*args) == width
    assert psd.Image.get_proportional_height(*args) == height


@pytest.mark.parametrize("method, args, message", [
    ("get_proportional_width", (10, 0, 5), out_of_range("height")),
    ("get_proportional_width", (-1, 5, 5), out_of_range("width")),
    ("get_proportional_width", (10, 5, -5), out_of_range("newHeight")),
    ("get_proportional_height", (0, 10, 5), out_of_range("width")),
    ("get_proportional_height", (10, 5, -1), out_of_range("newWidth")),
    ("get_proportional_width", (2**31 - 1, 1, 2), PROXY.format("OverflowException",
                                                                "Arithmetic operation resulted in an overflow.")),
])
def test_proportional_sizes_refuse_what_has_none(psd, method, args, message):
    raises(RuntimeError, message, getattr(psd.Image, method), *args)


# ---- the fitting rectangle -------------------------------------------------------------------------------

def rect(r):
    return (r.x, r.y, r.width, r.height)


@pytest.mark.parametrize("given, size, fitted", [
    ((-5, -5, 20, 20), (10, 10), (0, 0, 10, 10)),
    ((2, 3, 4, 5), (10, 10), (2, 3, 4, 5)),
    ((8, 8, 10, 10), (10, 12), (8, 8, 2, 4)),
])
def test_the_fitting_rectangle_is_the_part_inside_the_image(psd, given, size, fitted):
    assert rect(psd.Image.get_fitting_rectangle(psd.Rectangle(*given), *size)) == fitted


def test_the_fitting_rectangle_of_pixels_holds_no_more_rows_than_they_fill(psd):
    got = psd.Image.get_fitting_rectangle(psd.Rectangle(0, 0, 10, 10), [0] * 35, 10, 10)
    assert rect(got) == (0, 0, 10, 3)
    assert rect(psd.Image.get_fitting_rectangle(psd.Rectangle(1, 1, 2, 2), [0] * 100, 10, 10)) == (1, 1, 2, 2)


@pytest.mark.parametrize("args, message", [
    (lambda p: (p.Rectangle(20, 20, 5, 5), 10, 10), out_of_range("rectangle")),
    (lambda p: (p.Rectangle(0, 0, 0, 5), 10, 10), out_of_range("rectangle")),
    (lambda p: (p.Rectangle(0, 0, 5, 5), -1, 10), out_of_range("width")),
    (lambda p: (p.Rectangle(0, 0, 5, 5), [0] * 4, 10, 10), out_of_range("pixels")),
    (lambda p: (p.Rectangle(0, 0, 5, 5), None, 10, 10), null("pixels")),
])
def test_no_fitting_rectangle_is_a_managed_error(psd, args, message):
    raises(RuntimeError, message, psd.Image.get_fitting_rectangle, *args(psd))


# ---- options: can_save, get_original_options, get_default_options --------------------------------------

def test_can_save_answers_for_the_formats_a_save_writes(psd, fmt, io_, png):
    doc, raster = fmt.PsdImage(4, 4), psd.Image.load(png)
    for options in (io_.PngOptions(), io_.JpegOptions(), io_.BmpOptions(), io_.GifOptions(), io_.TiffOptions(
            psd.fileformats.tiff.enums.TiffExpectedFormat.DEFAULT), io_.PdfOptions(), io_.PsdOptions()):
        assert doc.can_save(options) is True, options
    assert raster.can_save(io_.PngOptions()) is True
    assert raster.can_save(io_.PsdOptions()) is False   # a raster image saved so writes no document
    assert doc.can_save(io_.Jpeg2000Options()) is False
    raises(RuntimeError, null("options"), doc.can_save, None)


def test_the_original_options_of_a_document_are_those_it_was_read_with(psd, fmt, io_, tmp_path):
    path = str(tmp_path / "gray.psd")
    fmt.PsdImage(5, 3, None, fmt.ColorModes.GRAYSCALE, 8, 1, 1, fmt.CompressionMethod.RLE).save(path)
    doc = fmt.PsdImage(path)
    original = doc.get_original_options()
    assert io_.PsdOptions._is_assignable(original)
    original = io_.PsdOptions._cast_to(original).value
    assert (original.color_mode, original.compression_method, original.version, original.psd_version) == (
        fmt.ColorModes.GRAYSCALE, fmt.CompressionMethod.RLE, 1, fmt.PsdVersion.PSD)
    assert (original.channel_bits_count, original.channels_count) == (doc.bits_per_channel, doc.channels_count)
    default = doc.get_default_options([])
    assert io_.PsdOptions._is_assignable(default)
    # Saved with them, the document is the same kind of file again.
    again = str(tmp_path / "again.psd")
    doc.save(again, original)
    from psd_tools import PSDImage
    assert PSDImage.open(again).color_mode == PSDImage.open(path).color_mode


def test_the_original_options_of_a_raster_file_are_its_format(psd, io_, png):
    image = psd.Image.load(png)
    assert io_.PngOptions._is_assignable(image.get_original_options())
    assert io_.PngOptions._is_assignable(image.get_default_options([1, "x"]))


# ---- create ------------------------------------------------------------------------------------------

def test_create_makes_a_transparent_image_of_the_format_that_saves_to_its_source(psd, io_, tmp_path):
    target = str(tmp_path / "made.png")
    options = io_.PngOptions()
    options.source = psd.sources.FileCreateSource(target, False)
    image = psd.Image.create(options, 3, 2)
    assert (image.width, image.height) == (3, 2)
    image.save()
    with PILImage.open(target) as got:
        assert got.format == "PNG" and got.size == (3, 2)
        assert set(got.convert("RGBA").getdata()) == {(0, 0, 0, 0)}


def test_create_with_psd_options_makes_a_document(psd, fmt, io_, tmp_path):
    options = io_.PsdOptions()
    options.color_mode = fmt.ColorModes.GRAYSCALE
    image = psd.Image.create(options, 6, 4)
    doc = fmt.PsdImage._cast_to(image).value
    assert (doc.width, doc.height, doc.color_mode) == (6, 4, fmt.ColorModes.GRAYSCALE)
    path = str(tmp_path / "made.psd")
    doc.save(path)
    from psd_tools import PSDImage
    read = PSDImage.open(path)
    assert read.size == (6, 4) and read.color_mode == 1  # grayscale


@pytest.mark.parametrize("args, message", [
    (lambda io_: (None, 1, 1), null("imageOptions")),
    (lambda io_: (io_.PngOptions(), 0, 1), out_of_range("width")),
    (lambda io_: (io_.PngOptions(), 1, -1), out_of_range("height")),
    (lambda io_: (io_.Jpeg2000Options(), 1, 1), PROXY.format(
        "NotSupportedException", "Images are not created from Jpeg2000Options: this library writes no files of "
                                 "that format.")),
])
def test_create_refuses_bad_arguments(psd, io_, args, message):
    raises(RuntimeError, message, psd.Image.create, *args(io_))


# ---- set_palette -------------------------------------------------------------------------------------

def test_set_palette_keeps_the_palette_and_maps_the_pixels_when_asked(psd, png, tmp_path):
    image = psd.Image.load(png)
    raster = psd.RasterImage._cast_to(image).value
    before = [raster.get_argb_32_pixel(x, 0) & 0xFFFFFFFF for x in range(4)]
    palette = psd.ColorPalette([0xFF000000 - 2**32, -1, 0xFFFF0000 - 2**32])  # black, white, red
    image.set_palette(palette, False)
    assert [raster.get_argb_32_pixel(x, 0) & 0xFFFFFFFF for x in range(4)] == before
    assert list(image.palette.argb_32_entries) == [0xFF000000 - 2**32, -1, 0xFFFF0000 - 2**32]
    raster.set_palette(palette, True)
    out = str(tmp_path / "mapped.png")
    image.save(out, psd.imageoptions.PngOptions())
    with PILImage.open(out) as got:
        # Each pixel is its nearest entry: red stays, green and blue are nearest black, light gray white.
        assert list(got.convert("RGBA").getdata())[:4] == [(255, 0, 0, 255), (0, 0, 0, 255), (0, 0, 0, 255),
                                                           (255, 255, 255, 255)]
    image.set_palette(None, False)
    assert image.palette is None
    raises(TypeError, "can't build bool from 'int'", image.set_palette, palette, 1)


# ---- get_modify_date ---------------------------------------------------------------------------------

def test_the_modify_date_is_the_files_with_use_default(psd, png):
    when = datetime.datetime(2021, 3, 4, 5, 6, 7, tzinfo=datetime.timezone.utc)
    os.utime(png, (when.timestamp(), when.timestamp()))
    raster = psd.RasterImage._cast_to(psd.Image.load(png)).value
    assert raster.get_modify_date(True) == when
    assert raster.get_modify_date(False) == datetime.datetime(1, 1, 1)
    with open(png, "rb") as f:
        from_stream = psd.RasterImage._cast_to(psd.Image.load(io.BytesIO(f.read()))).value
    assert from_stream.get_modify_date(True) == datetime.datetime(1, 1, 1)


# ---- the palette close to an image -------------------------------------------------------------------

def signed(argb):
    return argb - 2**32 if argb >= 2**31 else argb


def test_the_close_palette_holds_the_few_colours_or_the_averages_of_many(psd, png, tmp_path):
    helper = psd.ColorPaletteHelper
    raster = psd.RasterImage._cast_to(psd.Image.load(png)).value
    four = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFC8C8C8}
    assert {e & 0xFFFFFFFF for e in helper.get_close_image_palette(raster, 8).argb_32_entries} == four
    assert len(helper.get_close_image_palette(raster, 3).argb_32_entries) == 3
    only_red = helper.get_close_image_palette(raster, psd.Rectangle(0, 0, 1, 2), 4)
    assert [e & 0xFFFFFFFF for e in only_red.argb_32_entries] == [0xFFFF0000]
    # Two clusters of two colours each: two entries, each its cluster's average.
    path = tmp_path / "clusters.png"
    im = PILImage.new("RGBA", (4, 1))
    im.putdata([(10, 10, 10, 255), (12, 12, 12, 255), (200, 0, 0, 255), (202, 0, 0, 255)])
    im.save(path)
    clusters = psd.RasterImage._cast_to(psd.Image.load(str(path))).value
    got = {e & 0xFFFFFFFF for e in helper.get_close_image_palette(clusters, 2).argb_32_entries}
    assert got == {0xFF0B0B0B, 0xFFC90000}


def test_the_close_palette_may_be_the_images_own(psd, png):
    image = psd.Image.load(png)
    raster = psd.RasterImage._cast_to(image).value
    own = psd.ColorPalette([signed(0xFF123456), signed(0xFF654321), -1])
    image.set_palette(own, False)
    got = psd.ColorPaletteHelper.get_close_image_palette(raster, psd.Rectangle(0, 0, 4, 2), 2, True)
    assert list(got.argb_32_entries) == [signed(0xFF123456), signed(0xFF654321)]


@pytest.mark.parametrize("args, message", [
    (lambda p, r: (None, 4), null("image")),
    (lambda p, r: (r, 0), out_of_range("entriesCount")),
    (lambda p, r: (r, p.Rectangle(10, 10, 2, 2), 4), out_of_range("destBounds")),
])
def test_the_close_palette_refuses_bad_arguments(psd, png, args, message):
    raster = psd.RasterImage._cast_to(psd.Image.load(png)).value
    raises(RuntimeError, message, psd.ColorPaletteHelper.get_close_image_palette, *args(psd, raster))
