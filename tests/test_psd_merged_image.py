"""A loaded document's own pixels and raster exports from its merged image as the file means it: a
placeholder (the version information says the file has no real merged data) gives way to the composite of
the layers; the white matte comes out of the partly transparent pixels of every colour mode; an extra
channel is transparency only where the document says so (saved selections leave the image opaque); a
merged image cut short fails its read, and a layer's bad channel data names the layer."""

import io
import os
import struct
import zlib

import pytest

import psd_writer as w
from conftest import SANITIZED
from psd_corpus import rgba_of
from raster_files import over_white

psd_tools = pytest.importorskip("psd_tools")
Image = pytest.importorskip("PIL.Image")
from psd_tools.api.numpy_io import has_transparency  # noqa: E402
from psd_tools.api.pil_io import _remove_white_background  # noqa: E402

RED = w.Layer("red", 0, 0, 4, 4, {0: w.solid(4, 4, 255), 1: w.solid(4, 4, 0), 2: w.solid(4, 4, 0)})
WHITE = w.merged_raw([w.solid(4, 4, 255)] * 3)


def own_rgba(psd, doc):
    return rgba_of(doc.load_argb_32_pixels(psd.Rectangle(0, 0, doc.width, doc.height)))


def png_rgba(psd, doc):
    out = io.BytesIO()
    doc.save(out, psd.imageoptions.PngOptions())
    return Image.open(io.BytesIO(out.getvalue())).convert("RGBA").tobytes()


@pytest.mark.parametrize("real, expected", [(False, (255, 0, 0, 255)), (True, (255, 255, 255, 255))])
def test_a_placeholder_merged_image_gives_way_to_the_layers(psd, fmt, tmp_path, real, expected):
    path = tmp_path / "placeholder.psd"
    path.write_bytes(w.document(4, 4, 3, WHITE, resources=w.version_info(real), layers=[RED]))
    theirs = psd_tools.PSDImage.open(str(path))
    assert theirs.has_preview() is real
    for make in (lambda: fmt.PsdImage(str(path)), lambda: fmt.PsdImage(io.BytesIO(path.read_bytes()))):
        assert own_rgba(psd, make()) == bytes(expected) * 16
        assert png_rgba(psd, make()) == bytes(expected) * 16
    if not real:  # the independent reader composites the layers likewise
        assert theirs.composite().convert("RGBA").tobytes() == bytes(expected) * 16


def test_a_placeholder_without_layers_is_the_image(psd, fmt, tmp_path):
    path = tmp_path / "flat.psd"
    path.write_bytes(w.document(4, 4, 3, WHITE, resources=w.version_info(False)))
    assert own_rgba(psd, fmt.PsdImage(str(path))) == bytes((255, 255, 255, 255)) * 16


# Gray 200 stored over white at each alpha, and what the pixel is once the matte is out.
GRAY = bytes([200, 255, 100, 230] * 4)
ALPHA = bytes([255, 0, 128, 60] * 4)


def unmatted(v, a):
    return 0 if a and v + a <= 255 else (v - 255 + a) * 255 // a if a else v


@pytest.mark.parametrize("mode, colours, declared", [
    (1, 1, "negative layer count"), (1, 1, "alpha ids"), (3, 3, "alpha ids"), (1, 1, "no names"),
])
def test_the_white_matte_comes_out_of_partly_transparent_pixels(psd, fmt, tmp_path, mode, colours, declared):
    resources = w.alpha_ids(0) if declared == "alpha ids" else b""
    data = w.document(4, 4, colours + 1, w.merged_rle([GRAY] * colours + [ALPHA], 4, 4), mode=mode,
                      resources=resources, layers=[] if declared != "negative layer count" else
                      [w.Layer("g", 0, 0, 1, 1, {0: b"\x00"})], merged_alpha=declared == "negative layer count")
    path = tmp_path / "transparent.psd"
    path.write_bytes(data)
    doc = fmt.PsdImage(str(path))
    got = own_rgba(psd, doc) if declared != "negative layer count" else png_rgba(psd, doc)
    expected = b"".join(bytes([unmatted(v, a)] * 3 + [a]) for v, a in zip(GRAY, ALPHA))
    assert got == expected
    theirs = psd_tools.PSDImage.open(str(path))
    assert has_transparency(theirs)
    # The independent reader takes the matte out of RGB images; its own formula, applied to a grayscale one.
    image = theirs.topil().convert("RGBA")
    assert (_remove_white_background(image) if mode == 1 else image).tobytes() == expected


SELECTION = bytes(range(0, 256, 16))


@pytest.mark.parametrize("resources, independent", [
    (w.alpha_names(b"Alpha 1") + w.alpha_ids(10), True), (w.alpha_names(b"Alpha 1"), False),
])
def test_a_saved_selection_channel_leaves_the_merged_image_opaque(psd, fmt, tmp_path, resources, independent):
    colour = [w.solid(4, 4, 40), w.solid(4, 4, 80), w.solid(4, 4, 120)]
    path = tmp_path / "selection.psd"
    path.write_bytes(w.document(4, 4, 4, w.merged_raw(colour + [SELECTION]), resources=resources,
                                layers=[w.Layer("a", 0, 0, 4, 4, {0: colour[0], 1: colour[1], 2: colour[2]})]))
    if independent:
        assert not has_transparency(psd_tools.PSDImage.open(str(path)))
    doc = fmt.PsdImage(str(path))
    assert png_rgba(psd, doc) == bytes((40, 80, 120, 255)) * 16 == own_rgba(psd, doc)
    # An edit composites the merged image anew: the selection stays as it was.
    doc.layers[0].opacity = 200
    out = tmp_path / "edited.psd"
    doc.save(str(out))
    saved = psd_tools.PSDImage.open(str(out))
    assert saved.topil(channel=3).tobytes() == SELECTION
    assert saved[0].opacity == 200


def cut_short(data, by):
    return data[:len(data) - by]


@pytest.mark.parametrize("merged", ["raw", "rle", "zip"])
def test_a_merged_image_cut_short_fails_its_read(psd, fmt, tmp_path, merged):
    planes = [w.solid(4, 4, 9)] * 3
    # (Noise deflated: its stream cut short lacks samples, not only the checksum at its end.)
    image = {"raw": w.merged_raw(planes), "rle": w.merged_rle(planes, 4, 4),
             "zip": w.merged_zip([noise(16, k) for k in range(3)], 4)}[merged]
    path = tmp_path / "cut.psd"
    path.write_bytes(cut_short(w.document(4, 4, 3, image), 5))
    with pytest.raises(Exception):
        psd_tools.PSDImage.open(str(path)).topil()
    doc = fmt.PsdImage(str(path))
    for _ in range(2):
        with pytest.raises(RuntimeError, match=r"ImageLoadException.*merged image"):
            own_rgba(psd, doc)
    with pytest.raises(RuntimeError, match=r"ImageSaveException.*merged image"):
        png_rgba(psd, fmt.PsdImage(str(path)))
    with pytest.raises(RuntimeError, match=r"ImageSaveException.*merged image"):
        fmt.PsdImage(str(path)).save(str(tmp_path / "again.psd"))
    assert not (tmp_path / "again.psd").exists()


def test_a_document_without_its_merged_image_is_its_layers(psd, fmt, tmp_path):
    path = tmp_path / "none.psd"
    path.write_bytes(w.document(4, 4, 3, b"", layers=[RED]))
    assert own_rgba(psd, fmt.PsdImage(str(path))) == bytes((255, 0, 0, 255)) * 16


def test_bad_channel_data_names_its_layer(psd, fmt, tmp_path):
    bad = w.Layer("broken \u00e9", 0, 0, 4, 4, {0: b"\0" * 5})
    data = bytearray(w.document(4, 4, 1, w.merged_raw([w.solid(4, 4, 7)]), mode=1,
                                layers=[w.Layer("fine", 0, 0, 4, 4, {0: w.solid(4, 4, 1)}), bad]))
    path = tmp_path / "bad.psd"
    path.write_bytes(bytes(data))
    doc = fmt.PsdImage(str(path))
    message = r'layer 1 \("broken \u00e9"\)'
    with pytest.raises(RuntimeError, match=r"ImageLoadException.*" + message):
        doc.layers[1].load_argb_32_pixels(psd.Rectangle(0, 0, 4, 4))
    doc.layers[0].opacity = 10
    with pytest.raises(RuntimeError, match=r"ImageSaveException.*" + message):
        doc.save(str(tmp_path / "again.psd"))


# A merged image wider than a few pixels, its rows each of a kind: one value; runs of eight; a ramp; the ramp
# again; noise; runs of lengths that vary; two values by turns; the mean of the row above and the sample
# before. Its transparency likewise (opaque, partly transparent, clear rows among them).
WIDE, TALL = 520, 8


def mean_row(above, first):
    row = [first]
    for x in range(1, len(above)):
        row.append((row[-1] + above[x]) // 2)
    return bytes(row)


def noise(n, seed):
    out = bytearray()
    for _ in range(n):
        seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
        out.append(seed >> 16 & 0xFF)
    return bytes(out)


def wide_plane(k):
    rows = [bytes([40 * k + 10] * WIDE), bytes((x // 8 * 17 + 40 * k) & 0xFF for x in range(WIDE)),
            bytes((x * 5 + k) & 0xFF for x in range(WIDE))]
    rows += [rows[2], noise(WIDE, k + 1), bytes((sum(range(x // 3)) * 9 + k) & 0xFF for x in range(WIDE)),
             bytes(90 if x % 2 else 200 - k for x in range(WIDE))]
    return b"".join(rows + [mean_row(rows[6], 30 * k)])


WIDE_ALPHA = b"".join([bytes([255] * WIDE), bytes(x * 37 & 0xFF for x in range(WIDE)), bytes(WIDE),
                       bytes([255] * WIDE), noise(WIDE, 99), bytes(128 if x < 300 else 255 for x in range(WIDE)),
                       bytes([255] * WIDE), bytes([255] * WIDE)])


@pytest.mark.parametrize("encoding", ["raw", "rle", "rle psb", "zip", "zip predicted"])
@pytest.mark.parametrize("mode, colours, alpha", [(3, 3, True), (3, 3, False), (1, 1, True)])
def test_a_merged_image_read_row_by_row_gives_its_pixels(psd, fmt, tmp_path, encoding, mode, colours, alpha):
    planes = [wide_plane(k) for k in range(colours)] + ([WIDE_ALPHA] if alpha else [])
    version = 2 if encoding == "rle psb" else 1
    image = {"raw": lambda: w.merged_raw(planes),
             "zip": lambda: w.merged_zip(planes, WIDE), "zip predicted": lambda: w.merged_zip(planes, WIDE, True),
             }.get(encoding, lambda: w.merged_rle(planes, WIDE, TALL, version, runs=True))()
    path = tmp_path / "wide.psd"
    path.write_bytes(w.document(WIDE, TALL, len(planes), image, mode=mode, version=version,
                                resources=w.alpha_ids(0) if alpha else b""))
    expected = bytearray()
    for p in range(WIDE * TALL):
        a = WIDE_ALPHA[p] if alpha else 255
        rgb = [planes[k if colours == 3 else 0][p] for k in range(3)]
        expected += bytes([unmatted(v, a) for v in rgb] + [a])
    assert png_rgba(psd, fmt.PsdImage(str(path))) == bytes(expected) == own_rgba(psd, fmt.PsdImage(str(path)))
    # Saved unchanged, the merged image is checked row by row and written as read.
    saved = tmp_path / "saved.psd"
    fmt.PsdImage(str(path)).save(str(saved))
    for written in (path, saved):
        theirs = psd_tools.PSDImage.open(str(written)).topil().convert("RGBA")
        assert (_remove_white_background(theirs) if mode == 1 and alpha else theirs).tobytes() == bytes(expected)


def test_a_bad_run_length_row_fails_the_export_naming_the_merged_image(psd, fmt, tmp_path):
    planes = [wide_plane(k) for k in range(3)]
    image = bytearray(w.merged_rle(planes, WIDE, TALL, runs=True))
    # The first row of the second plane (two repeats): its first header says a literal longer than the row's
    # bytes.
    counts = struct.unpack(">%dH" % (3 * TALL), image[2:2 + 6 * TALL])
    at = 2 + 6 * TALL + sum(counts[:TALL])
    image[at] = 127
    path = tmp_path / "bad-row.psd"
    path.write_bytes(w.document(WIDE, TALL, 3, bytes(image)))
    with pytest.raises(RuntimeError, match=r"ImageSaveException.*merged image: run-length literal past the row"):
        png_rgba(psd, fmt.PsdImage(str(path)))
    with pytest.raises(RuntimeError, match=r"ImageLoadException.*merged image: run-length literal past the row"):
        own_rgba(psd, fmt.PsdImage(str(path)))
    with pytest.raises(RuntimeError, match=r"ImageSaveException.*merged image: run-length literal past the row"):
        fmt.PsdImage(str(path)).save(str(tmp_path / "again.psd"))
    assert not (tmp_path / "again.psd").exists()
    # An export that fails on its way lets go of its compressor (some 256 KiB each). The sanitizer's allocator
    # keeps freed memory for itself, so the process's size says nothing there.
    if SANITIZED:
        return
    doc = fmt.PsdImage(str(path))

    def failed_exports(count):
        for _ in range(count):
            with pytest.raises(RuntimeError):
                doc.save(io.BytesIO(), psd.imageoptions.PngOptions())
        with open("/proc/self/statm") as f:
            return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")
    before = failed_exports(50)
    assert failed_exports(500) - before < 32 << 20


def png_rows(png):
    """The filter type of each row of a PNG file, and its decoded bytes (Pillow's)."""
    at, idat = 8, b""
    while at < len(png):
        (n,) = struct.unpack(">I", png[at:at + 4])
        if png[at + 4:at + 8] == b"IDAT":
            idat += png[at + 8:at + 8 + n]
        at += 12 + n
    return zlib.decompress(idat)


@pytest.mark.parametrize("color_type, mode", [(6, "RGBA"), (2, "RGB"), (4, "LA"), (0, "L")])
def test_each_png_colour_type_of_a_wide_merged_image(psd, fmt, tmp_path, color_type, mode):
    planes = [wide_plane(k) for k in range(3)] + [WIDE_ALPHA]
    path = tmp_path / "wide.psd"
    path.write_bytes(w.document(WIDE, TALL, 4, w.merged_rle(planes, WIDE, TALL, runs=True), resources=w.alpha_ids(0)))
    options = psd.imageoptions.PngOptions()
    options.color_type = psd.fileformats.png.PngColorType(color_type)
    out = io.BytesIO()
    fmt.PsdImage(str(path)).save(out, options)
    image = Image.open(io.BytesIO(out.getvalue()))
    rgba = own_rgba(psd, fmt.PsdImage(str(path)))
    if color_type in (0, 2):  # no alpha written: flattened on white
        rgba = over_white(rgba)
    pixels = [rgba[p:p + 4] for p in range(0, len(rgba), 4)]
    gray = [(r * 299 + g * 587 + b * 114 + 500) // 1000 for r, g, b, _ in pixels]
    expected = {6: rgba, 2: b"".join(p[:3] for p in pixels), 4: bytes(v for g, p in zip(gray, pixels) for v in (g, p[3])),
                0: bytes(gray)}[color_type]
    assert image.mode == mode and image.tobytes() == expected
    # Each row's filter is the one its content asks for (the rows are made so that four or five differ; flattened
    # on white, the transparent ones are alike).
    stride = len(expected) // TALL + 1
    assert len({png_rows(out.getvalue())[y * stride] for y in range(TALL)}) >= (4 if color_type in (4, 6) else 3)
