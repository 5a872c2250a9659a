"""The settings of the export options that a saved file shows are in the file, read back by Pillow: the TIFF
expected formats (compression, samples, photometric interpretation, bits), byte order and tags, PNG
interlacing and filters, JPEG progression, colour spaces and comments, GIF screen values; a setting the
stand-in cannot write fails the save with ImageSaveException naming it, and no file is written."""

import io
import os

import pytest

import psd_writer
from psd_corpus import CORPUS, REFERENCE, facts
from raster_files import over_white

Image = pytest.importorskip("PIL.Image")

pytestmark = pytest.mark.skipif(not REFERENCE, reason="the document corpus is not on this machine")

SAMPLE = "blend-modes/color-burn.psd"  # an RGB document of 64 x 64 with a partly transparent merged image


@pytest.fixture(scope="module")
def rgba(tmp_path_factory):
    _, merged = facts(os.path.join(CORPUS, SAMPLE), tmp_path_factory.mktemp("merged"))
    return merged


def exported(psd, options):
    out = io.BytesIO()
    psd.fileformats.psd.PsdImage(os.path.join(CORPUS, SAMPLE)).save(out, options)
    return out.getvalue()


def colour(data):
    return bytes(b for i, b in enumerate(data) if i % 4 != 3)


def black_and_white(rgba, white_zero=False):
    gray = [(rgba[i] * 299 + rgba[i + 1] * 587 + rgba[i + 2] * 114 + 500) // 1000 for i in range(0, len(rgba), 4)]
    return bytes(255 if g >= 128 else 0 for g in gray)


# (expected format, Pillow's compression, mode, photometric tag): every expected format the stand-in writes
EXPECTED = [
    ("DEFAULT", "raw", "RGBA", 2), ("TIFF_LZW_BW", "tiff_lzw", "1", 1), ("TIFF_LZW_RGB", "tiff_lzw", "RGB", 2),
    ("TIFF_LZW_RGBA", "tiff_lzw", "RGBA", 2), ("TIFF_LZW_CMYK", "tiff_lzw", "CMYK", 5),
    ("TIFF_CCITT_FAX3", "group3", "1", 0), ("TIFF_CCITT_FAX4", "group4", "1", 0),
    ("TIFF_DEFLATE_BW", "tiff_adobe_deflate", "1", 1), ("TIFF_DEFLATE_RGB", "tiff_adobe_deflate", "RGB", 2),
    ("TIFF_DEFLATE_RGBA", "tiff_adobe_deflate", "RGBA", 2), ("TIFF_CCIT_RLE", "tiff_ccitt", "1", 0),
    ("TIFF_NO_COMPRESSION_BW", "raw", "1", 1), ("TIFF_NO_COMPRESSION_RGB", "raw", "RGB", 2),
    ("TIFF_NO_COMPRESSION_RGBA", "raw", "RGBA", 2),
]


@pytest.mark.parametrize("name, compression, mode, photometric", EXPECTED, ids=[e[0] for e in EXPECTED])
def test_an_expected_format_writes_what_its_name_says(psd, rgba, name, compression, mode, photometric):
    fmt = psd.fileformats.tiff.enums.TiffExpectedFormat[name]
    options = psd.imageoptions.TiffOptions(fmt)
    image = Image.open(io.BytesIO(exported(psd, options)))
    assert (image.info["compression"], image.mode, image.tag_v2[262], image.size) == (compression, mode, photometric, (64, 64))
    if mode == "RGBA":
        assert image.tobytes() == rgba and image.tag_v2[338] == (2,)  # unassociated alpha
    elif mode in ("RGB", "CMYK"):  # no alpha written: flattened on white
        assert colour(image.convert("RGBA").tobytes()) == colour(over_white(rgba))
    else:
        assert image.convert("L").tobytes() == black_and_white(over_white(rgba))
    if name != "DEFAULT":  # the options say what they stand for
        assert int(options.compression) == {"raw": 1, "tiff_lzw": 5, "tiff_adobe_deflate": 8, "group3": 3,
                                             "group4": 4, "tiff_ccitt": 2}[compression]
        assert int(options.photometric) == photometric and options.samples_per_pixel == len(image.getbands())


def test_compressed_expected_formats_are_smaller_than_raw_rgba(psd):
    sizes = {n: len(exported(psd, psd.imageoptions.TiffOptions(psd.fileformats.tiff.enums.TiffExpectedFormat[n])))
             for n in ("TIFF_NO_COMPRESSION_RGBA", "TIFF_NO_COMPRESSION_RGB", "TIFF_LZW_RGB", "TIFF_DEFLATE_RGB")}
    assert sizes["TIFF_LZW_RGB"] < sizes["TIFF_NO_COMPRESSION_RGB"] < sizes["TIFF_NO_COMPRESSION_RGBA"]
    assert sizes["TIFF_DEFLATE_RGB"] < sizes["TIFF_NO_COMPRESSION_RGB"]


def tiff_options(psd, **settings):
    tiff = psd.fileformats.tiff
    options = psd.imageoptions.TiffOptions(tiff.enums.TiffExpectedFormat.TIFF_LZW_RGBA, tiff.enums.TiffByteOrder.BIG_ENDIAN)
    for name, value in settings.items():
        setattr(options, name, value(psd) if callable(value) else value)
    return options


# (settings, what Pillow reads of them)
TIFF_TAGS = [
    ({}, lambda image, data: data[:2] == b"MM"),
    ({"artist": "A. Painter", "copyright": "(c) 2026", "image_description": "a test", "software_type": "brimle"},
     lambda image, data: [image.tag_v2[t] for t in (315, 33432, 270, 305)] == ["A. Painter", "(c) 2026", "a test", "brimle"]),
    ({"xresolution": lambda psd: psd.fileformats.tiff.TiffRational(300),
      "yresolution": lambda psd: psd.fileformats.tiff.TiffRational(150),
      "resolution_unit": lambda psd: psd.fileformats.tiff.enums.TiffResolutionUnits.INCH},
     lambda image, data: image.info["dpi"] == (300, 150)),
    ({"predictor": lambda psd: psd.fileformats.tiff.enums.TiffPredictor.HORIZONTAL}, lambda image, data: image.tag_v2[317] == 2),
    ({"rows_per_strip": 5}, lambda image, data: image.tag_v2[278] == 5),
    ({"alpha_storage": lambda psd: psd.fileformats.tiff.enums.TiffAlphaStorage.ASSOCIATED},
     lambda image, data: image.tag_v2[338] == (1,)),
]


@pytest.mark.parametrize("settings, check", TIFF_TAGS, ids=["byte order", "texts", "resolution", "predictor",
                                                            "rows per strip", "associated alpha"])
def test_tiff_settings_are_in_the_file(psd, rgba, settings, check):
    data = exported(psd, tiff_options(psd, **settings))
    image = Image.open(io.BytesIO(data))
    assert check(image, data)
    if "alpha_storage" not in settings:
        assert image.tobytes() == rgba


def refused(psd, options, tmp_path, message):
    out = tmp_path / "out"
    with pytest.raises(RuntimeError, match="ImageSaveException.*" + message):
        psd.fileformats.psd.PsdImage(os.path.join(CORPUS, SAMPLE)).save(str(out), options)
    assert not out.exists()


# (the options with a setting the stand-in cannot write, the refusal)
REFUSED = [
    (lambda psd: psd.imageoptions.TiffOptions(psd.fileformats.tiff.enums.TiffExpectedFormat.TIFF_JPEG_RGB),
     "TIFF setting Compression cannot be written: 7 \\(JPEG\\)"),
    (lambda psd: tiff_options(psd, orientation=lambda psd: psd.fileformats.tiff.enums.TiffOrientations.BOTTOM_LEFT),
     "TIFF setting Orientation"),
    (lambda psd: tiff_options(psd, tile_width=16), "TIFF setting TileWidth"),
    (lambda psd: tiff_options(psd, planar_configuration=lambda psd: psd.fileformats.tiff.enums.TiffPlanarConfigs.SEPARATE),
     "TIFF setting PlanarConfiguration"),
    (lambda psd: tiff_options(psd, bits_per_sample=[12, 12, 12, 12]), "TIFF setting BitsPerSample cannot be written: \\[12"),
    (lambda psd: tiff_options(psd, photometric=lambda psd: psd.fileformats.tiff.enums.TiffPhotometrics.PALETTE),
     "TIFF setting Photometric"),
    (lambda psd: tiff_options(psd, compression=lambda psd: psd.fileformats.tiff.enums.TiffCompressions.CCITT_FAX4),
     "TIFF setting Compression cannot be written: 4 \\(CCITT\\)"),
    (lambda psd: jpeg_options(psd, compression_type="LOSSLESS"), "JPEG setting CompressionType"),
    (lambda psd: jpeg_options(psd, color_type="CMYK"), "JPEG setting ColorType"),
    (lambda psd: png_options(psd, bit_depth=12), "PNG setting BitDepth cannot be written: 12"),
    (lambda psd: gif_options(psd, max_diff=10), "GIF setting MaxDiff"),
    (lambda psd: bmp_options(psd, compression=lambda psd: psd.fileformats.bmp.BitmapCompression.RLE8),
     "BMP setting Compression"),
    (lambda psd: psd.imageoptions.Jpeg2000Options(), "JPEG 2000 files are not written"),
]


@pytest.mark.parametrize("options, message", REFUSED, ids=[
    "TIFF JPEG", "orientation", "tiles", "planes", "12 bits", "palette", "CCITT in colour", "JPEG lossless",
    "JPEG CMYK", "PNG 12 bits", "GIF lossy", "BMP run lengths", "JPEG 2000"])
def test_a_setting_that_cannot_be_written_fails_the_save(psd, tmp_path, options, message):
    refused(psd, options(psd), tmp_path, message)


def with_settings(options, psd, settings):
    for name, value in settings.items():
        setattr(options, name, value(psd) if callable(value) else value)
    return options


def jpeg_options(psd, **settings):
    jpeg = psd.fileformats.jpeg
    enums = {"compression_type": jpeg.JpegCompressionMode, "color_type": jpeg.JpegCompressionColorMode}
    return with_settings(psd.imageoptions.JpegOptions(), psd,
                         {k: enums[k][v] if k in enums else v for k, v in settings.items()})


def png_options(psd, **settings):
    return with_settings(psd.imageoptions.PngOptions(), psd, settings)


def gif_options(psd, **settings):
    return with_settings(psd.imageoptions.GifOptions(), psd, settings)


def bmp_options(psd, **settings):
    return with_settings(psd.imageoptions.BmpOptions(), psd, settings)


# (options, what Pillow reads of them, whether the pixels are the merged image's as they are)
OTHER_FORMATS = [
    (lambda psd: png_options(psd, progressive=True), lambda image: image.info.get("interlace") == 1, True),
    (lambda psd: png_options(psd, filter_type=psd.fileformats.png.PngFilterType.UP), lambda image: True, True),
    (lambda psd: jpeg_options(psd, compression_type="PROGRESSIVE", comment="made here"),
     lambda image: image.info.get("progressive") == 1 and image.info["comment"] == b"made here", False),
    (lambda psd: jpeg_options(psd, color_type="GRAYSCALE"), lambda image: image.mode == "L", False),
    (lambda psd: jpeg_options(psd, color_type="RGB"), lambda image: image.mode == "RGB" and image.info["adobe_transform"] == 0, False),
    (lambda psd: gif_options(psd, background_color_index=3, pixel_aspect_ratio=49),
     lambda image: image.info["background"] == 3, False),
]


@pytest.mark.parametrize("options, check, exact", OTHER_FORMATS, ids=[
    "PNG interlaced", "PNG filter", "JPEG progressive with a comment", "JPEG grayscale", "JPEG RGB", "GIF screen"])
def test_settings_of_the_other_formats_are_in_the_file(psd, rgba, options, check, exact):
    data = exported(psd, options(psd))
    image = Image.open(io.BytesIO(data))
    assert check(image) and image.size == (64, 64)
    if exact:
        assert image.convert("RGBA").tobytes() == rgba
    if data[:3] == b"GIF":
        assert data[12] == 49  # the pixel aspect ratio byte


def test_jpeg_flattens_transparent_pixels_on_white_asked_or_not(psd, tmp_path):
    # 16 x 16: the left half opaque red, the right half transparent black.
    red = bytes([255 if x < 8 else 0 for y in range(16) for x in range(16)])
    zero, alpha = bytes(256), bytes([255 if x < 8 else 0 for y in range(16) for x in range(16)])
    path = tmp_path / "half.psd"
    path.write_bytes(psd_writer.document(16, 16, 4, psd_writer.merged_raw([red, zero, zero, alpha])))
    doc = psd.fileformats.psd.PsdImage(str(path))

    def right_half(options):
        out = io.BytesIO()
        doc.save(out, options)
        image = Image.open(io.BytesIO(out.getvalue())).convert("RGB")
        values = [v for y in range(16) for x in range(10, 16) for v in image.getpixel((x, y))]
        return sum(values) / len(values)
    # The file's merged image holds black under its transparent pixels; a file without alpha shows white.
    assert right_half(jpeg_options(psd, preblend_alpha_if_present=True, quality=95)) > 245
    assert right_half(jpeg_options(psd, quality=95)) > 245


def pdf_objects(data):
    """{number: (dictionary text, stream bytes or None)} of a PDF, each found where its cross-reference
    table says it stands."""
    import re
    start = int(data[data.rindex(b"startxref") + 9:].split()[0])
    lines = data[start:].split(b"\n")
    assert lines[0] == b"xref"
    count = int(lines[1].split()[1])
    objects = {}
    for number in range(1, count):
        offset = int(lines[2 + number].split()[0])
        head = data[offset:]
        assert head.startswith(b"%d 0 obj\n" % number)
        end = head.index(b"\nendobj")
        body = head[len(b"%d 0 obj\n" % number):end]
        stream = None
        if b"\nstream\n" in body:
            dictionary, stream = body.split(b"\nstream\n", 1)
            length = int(re.search(rb"/Length (\d+)", dictionary).group(1))
            assert stream[length:] == b"\nendstream"
            body, stream = dictionary, stream[:length]
        objects[number] = (body.decode("latin-1"), stream)
    return objects


def test_pdf_export_is_a_page_showing_the_image(psd, rgba):
    import zlib
    options = psd.imageoptions.PdfOptions()
    info = psd.fileformats.pdf.PdfDocumentInfo()
    info.title, info.author = "A title", "Ünïcode"
    options.pdf_document_info = info
    options.page_size = psd.SizeF(200, 100)
    data = exported(psd, options)
    assert data.startswith(b"%PDF-1.") and data.rstrip().endswith(b"%%EOF")
    objects = pdf_objects(data)
    page = next(d for d, _ in objects.values() if "/Type /Page " in d)
    assert "/MediaBox [0 0 200.0000 100.0000]" in page
    image, mask = [(d, s) for d, s in objects.values() if "/Subtype /Image" in d]
    assert "/Width 64 /Height 64 /ColorSpace /DeviceRGB" in image[0] and "/DeviceGray" in mask[0]
    assert zlib.decompress(image[1]) == colour(rgba)
    assert zlib.decompress(mask[1]) == bytes(rgba[3::4])
    content = next(s for d, s in objects.values() if s is not None and "/Subtype" not in d)
    assert content == b"q 100.0000 0 0 100.0000 50.0000 0.0000 cm /Im0 Do Q\n"  # fitted to the page, centred
    texts = next(d for d, _ in objects.values() if "/Title" in d)
    assert "/Title <FEFF" + "A title".encode("utf-16-be").hex().upper() + ">" in texts
    assert "/Author <FEFF" + "Ünïcode".encode("utf-16-be").hex().upper() + ">" in texts


def test_pdf_image_written_as_jpeg_at_the_core_options_quality(psd, rgba, tmp_path):
    options = psd.imageoptions.PdfOptions()
    core = psd.fileformats.pdf.PdfCoreOptions()
    core.jpeg_quality = 90
    options.pdf_core_options = core
    (image,) = [(d, s) for d, s in pdf_objects(exported(psd, options)).values() if "/DeviceRGB" in d]
    assert "/Filter /DCTDecode" in image[0]
    decoded = Image.open(io.BytesIO(image[1]))
    assert decoded.size == (64, 64)
    error = sum(abs(a - b) for a, b in zip(decoded.convert("RGB").tobytes(), colour(rgba))) / (64 * 64 * 3)
    assert error < 8
    core.pdf_compliance = psd.PdfComplianceVersion.PDF_A1B
    refused(psd, options, tmp_path, "PDF setting PdfCompliance")


# ---- depths ----
# An 8-bit document written at a depth the options ask: 16-bit samples are the 8-bit ones times 257, floats the
# 8-bit ones over 255 (read back by OpenCV, tifffile and Pillow); a depth the format does not write is refused.

np = pytest.importorskip("numpy")


def as_array(rgba, channels=4):
    return np.frombuffer(rgba, np.uint8).reshape(64, 64, 4)[:, :, :channels]


def read_png16(data):
    cv2 = pytest.importorskip("cv2")
    image = cv2.imdecode(np.frombuffer(data, np.uint8), cv2.IMREAD_UNCHANGED)
    assert image.dtype == np.uint16
    return image[:, :, [2, 1, 0, 3]] if image.shape[2] == 4 else image[:, :, ::-1]


@pytest.mark.parametrize("progressive", [False, True], ids=["progressive off", "progressive on"])
def test_a_16_bit_png_of_an_8_bit_document_holds_each_sample_times_257(psd, rgba, progressive):
    data = exported(psd, png_options(psd, bit_depth=16, progressive=progressive))
    assert data[24:26] == bytes([16, 6])  # IHDR: 16 bits, RGB with alpha
    assert np.array_equal(read_png16(data), as_array(rgba).astype(np.uint16) * 257)
    assert Image.open(io.BytesIO(data)).info.get("interlace", 0) == int(progressive)


def test_a_16_bit_gray_png_holds_the_8_bit_gray_times_257(psd):
    gray = psd.fileformats.png.PngColorType.GRAYSCALE
    eight = Image.open(io.BytesIO(exported(psd, png_options(psd, color_type=gray))))
    sixteen = Image.open(io.BytesIO(exported(psd, png_options(psd, color_type=gray, bit_depth=16))))
    assert (eight.mode, sixteen.mode) == ("L", "I")  # Pillow's 8-bit gray, and 16-bit gray as integers
    assert np.array_equal(np.array(sixteen).astype(np.uint32), np.array(eight).astype(np.uint32) * 257)


def sample_formats(psd, name, count=4):
    return [psd.fileformats.tiff.enums.TiffSampleFormats[name]] * count


# (settings over the LZW RGBA options, the samples tifffile reads of the 8-bit RGBA merged image v)
TIFF_DEPTHS = [
    ({"bits_per_sample": [16] * 4}, lambda v: v.astype(np.uint16) * 257),
    ({"bits_per_sample": [16] * 4, "predictor": lambda psd: psd.fileformats.tiff.enums.TiffPredictor.HORIZONTAL},
     lambda v: v.astype(np.uint16) * 257),
    ({"bits_per_sample": [32] * 4}, lambda v: v.astype(np.float32) / np.float32(255)),
    ({"bits_per_sample": [32] * 4, "sample_format": lambda psd: sample_formats(psd, "IEEE_FP")},
     lambda v: v.astype(np.float32) / np.float32(255)),
    ({"bits_per_sample": [8] * 4, "sample_format": lambda psd: sample_formats(psd, "UINT")}, lambda v: v),
]


@pytest.mark.parametrize("settings, expected", TIFF_DEPTHS, ids=["16 bits", "16 bits with differences", "floats",
                                                                 "floats said", "8 bits said"])
def test_a_tiff_at_the_depth_the_options_ask(psd, rgba, settings, expected):
    tifffile = pytest.importorskip("tifffile")
    settings = {"compression": lambda psd: psd.fileformats.tiff.enums.TiffCompressions.ADOBE_DEFLATE, **settings}
    data = exported(psd, tiff_options(psd, **settings))
    with tifffile.TiffFile(io.BytesIO(data)) as tif:
        page = tif.pages[0]
        got = page.asarray()
        assert page.sampleformat == (3 if got.dtype == np.float32 else 1)
    want = expected(as_array(rgba))
    assert got.dtype == want.dtype and np.array_equal(got, want)


def test_a_16_bit_gray_tiff_holds_the_8_bit_gray_times_257(psd):
    black_zero = psd.fileformats.tiff.enums.TiffPhotometrics.MIN_IS_BLACK
    eight = Image.open(io.BytesIO(exported(psd, tiff_options(psd, photometric=black_zero, bits_per_sample=[8]))))
    sixteen = Image.open(io.BytesIO(exported(psd, tiff_options(psd, photometric=black_zero, bits_per_sample=[16]))))
    assert (eight.mode, sixteen.mode) == ("L", "I;16B")  # 8- and 16-bit gray, big-endian as the options ask
    assert np.array_equal(np.array(sixteen).astype(np.uint32), np.array(eight).astype(np.uint32) * 257)


# (the options with a depth the format does not write, the refusal)
DEPTHS_REFUSED = [
    (lambda psd: png_options(psd, bit_depth=1), "PNG setting BitDepth cannot be written: 1 \\(8 and 16 bits a sample are written\\)"),
    (lambda psd: png_options(psd, bit_depth=32), "PNG setting BitDepth cannot be written: 32 \\(8 and 16 bits"),
    (lambda psd: tiff_options(psd, bits_per_sample=[16, 16, 16, 8]), "TIFF setting BitsPerSample cannot be written: \\[16, 16, 16, 8\\]"),
    (lambda psd: tiff_options(psd, bits_per_sample=[64] * 4), "TIFF setting BitsPerSample cannot be written: \\[64"),
    (lambda psd: tiff_options(psd, bits_per_sample=[32] * 4, sample_format=lambda psd: sample_formats(psd, "UINT")),
     "TIFF setting SampleFormat cannot be written: \\[1, 1, 1, 1\\] with bits per sample \\[32"),
    (lambda psd: tiff_options(psd, bits_per_sample=[16] * 4, sample_format=lambda psd: sample_formats(psd, "IEEE_FP")),
     "TIFF setting SampleFormat cannot be written: \\[3, 3, 3, 3\\]"),
    (lambda psd: tiff_options(psd, bits_per_sample=[32] * 4, predictor=lambda psd: psd.fileformats.tiff.enums.TiffPredictor.HORIZONTAL),
     "TIFF setting Predictor cannot be written: 2 \\(horizontal differences are written for integer samples"),
]


@pytest.mark.parametrize("options, message", DEPTHS_REFUSED, ids=[
    "PNG 1 bit", "PNG 32 bits", "TIFF mixed", "TIFF 64 bits", "TIFF unsigned 32 bits", "TIFF 16-bit floats",
    "TIFF float differences"])
def test_a_depth_that_cannot_be_written_fails_the_save(psd, tmp_path, options, message):
    refused(psd, options(psd), tmp_path, message)
