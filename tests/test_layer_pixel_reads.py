"""A loaded layer's pixels read in parts: rectangles, scan lines and single pixels come straight from the
channels' bytes (rows decoded as they are asked for, in any order) and agree with the whole layer's pixels
and with the independent reader, for every compression and depth; a malformed row fails the reads that
reach it; the colour arrays keep their pixels as ARGB codes until changed; pixels read and left alone leave
the layer as if never read; partial reads hand a loader object the rectangle's pixels or raw data in pieces
of rows."""

import array
import io
import os
import struct
import time
import zlib

import numpy
import pytest

import icc_reference
from conftest import wrapper
from test_psd_reader import CORPUS, READABLE, document, header

psd_tools = pytest.importorskip("psd_tools")

W, H = 7, 5


def signed(v):
    return v - (1 << 32) if v & 0x80000000 else v


# Samples of the four channels (transparency, red, green, blue) at 8 bits: every value distinct enough that
# a row or column out of place shows.
def samples8(channel):
    return [[(37 * x + 59 * y + 83 * channel) % 256 for x in range(W)] for y in range(H)]


def packbits(row):
    """Run lengths of one row: runs of equal bytes and literals of up to 128."""
    out, i = b"", 0
    while i < len(row):
        run = 1
        while i + run < len(row) and run < 128 and row[i + run] == row[i]:
            run += 1
        if run > 1:
            out += bytes([257 - run, row[i]])
            i += run
            continue
        j = i
        while j < len(row) and j - i < 128 and not (j + 1 < len(row) and row[j + 1] == row[j]):
            j += 1
        j = max(j, i + 1)
        out += bytes([j - i - 1]) + bytes(row[i:j])
        i = j
    return out


def encoded_rows(values, depth):
    """Each row of 8-bit values as the samples of a channel at `depth` (16 bits: v * 257; 32: v / 255)."""
    if depth == 8:
        return [bytes(r) for r in values]
    if depth == 16:
        return [struct.pack(f">{W}H", *(v * 257 for v in r)) for r in values]
    return [struct.pack(f">{W}f", *(v / 255 for v in r)) for r in values]


def predicted(row, depth):
    """A row with the prediction the deflated channels may carry: differences to the sample before."""
    if depth == 8:
        return bytes((row[x] - (row[x - 1] if x else 0)) % 256 for x in range(len(row)))
    if depth == 16:
        v = struct.unpack(f">{len(row) // 2}H", row)
        return struct.pack(f">{len(v)}H", *((v[x] - (v[x - 1] if x else 0)) % 65536 for x in range(len(v))))
    n = len(row) // 4
    planes = bytes(row[4 * x + b] for b in range(4) for x in range(n))
    return bytes((planes[k] - (planes[k - 1] if k else 0)) % 256 for k in range(len(planes)))


def channel_data(values, depth, compression):
    rows = encoded_rows(values, depth)
    if compression == 0:
        return b"".join(rows)
    if compression == 1:
        packed = [packbits(r) for r in rows]
        return b"".join(struct.pack(">H", len(p)) for p in packed) + b"".join(packed)
    if compression == 2:
        return zlib.compress(b"".join(rows))
    return zlib.compress(b"".join(predicted(r, depth) for r in rows))


def layer_document(depth, compression, corrupt_row=None):
    """An RGB document of one W x H layer ("a") with transparency, its channels compressed alike."""
    datas = []
    for channel in range(4):
        data = channel_data(samples8(channel), depth, compression)
        if corrupt_row is not None and compression == 1:
            # Row `corrupt_row` of the first colour channel claims a literal longer than the row.
            counts, rows = data[:2 * H], data[2 * H:]
            if channel == 1:
                sizes = struct.unpack(f">{H}H", counts)
                at = sum(sizes[:corrupt_row])
                rows = rows[:at] + bytes([127]) + rows[at + 1:]
            data = counts + rows
        datas.append(struct.pack(">H", compression) + data)
    record = struct.pack(">iiiiH", 0, 0, H, W, 4)
    for cid, data in zip((-1, 0, 1, 2), datas):
        record += struct.pack(">hI", cid, len(data))
    record += b"8BIMnorm" + bytes([255, 0, 0, 0])
    extra = struct.pack(">I", 0) + struct.pack(">I", 0) + b"\x01a\x00\x00"
    record += struct.pack(">I", len(extra)) + extra
    info = struct.pack(">h", 1) + record + b"".join(datas)
    section = struct.pack(">I", len(info)) + info + struct.pack(">I", 0)
    merged = struct.pack(">H", 0) + b"".join(b"".join(encoded_rows([[0] * W] * H, depth)) for _ in range(3))
    return document(header(width=W, height=H, channels=3, depth=depth), section, merged)


def expected_argb(depth=8):
    """The layer's pixels: its 8-bit samples; at 32 bits, whose samples are linear light, their sRGB encoding
    (LittleCMS's reference), alpha as it is."""
    a, r, g, b = (samples8(c) for c in range(4))
    if depth == 32:
        linear = (numpy.array([r, g, b], numpy.float64) / 255).astype(numpy.float32).transpose(1, 2, 0)
        r, g, b = icc_reference.convert(linear, "linear-srgb", "RGB", "srgb", "RGB").transpose(2, 0, 1).tolist()
    return [signed(a[y][x] << 24 | r[y][x] << 16 | g[y][x] << 8 | b[y][x]) for y in range(H) for x in range(W)]


def parts_agree(psd, layer, whole):
    """Every way of reading parts of the layer gives the same pixels as the whole."""
    w, h = layer.width, layer.height
    assert list(layer.load_argb_32_pixels(psd.Rectangle(0, 0, w, h))) == whole
    # Rows last to first, each decoded on its own (a deflated channel inflated up to it).
    for y in reversed(range(h)):
        assert list(layer.read_argb_32_scan_line(y)) == whole[y * w:(y + 1) * w]
    if w > 2 and h > 2:
        box = (1, 1, w - 2, h - 2)
        part = [whole[y * w + x] for y in range(1, h - 1) for x in range(1, w - 1)]
        assert list(layer.load_argb_32_pixels(psd.Rectangle(*box))) == part
        assert [c.to_argb() for c in layer.load_pixels(psd.Rectangle(*box))] == part
        assert [c.to_argb() for c in layer.read_scan_line(h // 2)] == whole[h // 2 * w:(h // 2 + 1) * w]
    for x, y in ((0, 0), (w - 1, h - 1), (w // 2, h // 3)):
        assert layer.get_argb_32_pixel(x, y) == whole[y * w + x] == layer.get_pixel(x, y).to_argb()


@pytest.mark.parametrize("depth", [8, 16, 32])
@pytest.mark.parametrize("compression", [0, 1, 2, 3], ids=["raw", "rle", "zip", "zip-predicted"])
def test_parts_of_a_layer_read_straight_from_its_channels_agree(psd, fmt, tmp_path, depth, compression):
    path = tmp_path / "layer.psd"
    path.write_bytes(layer_document(depth, compression))
    (layer,) = fmt.PsdImage(str(path)).layers
    parts_agree(psd, layer, expected_argb(depth))
    if depth == 8:  # the independent reader's 8-bit pixels
        (theirs,) = list(psd_tools.PSDImage.open(str(path)))
        assert [signed(a << 24 | r << 16 | g << 8 | b) for r, g, b, a in theirs.topil().getdata()] == expected_argb()


CORPUS_LAYERS = [n for n in READABLE if n.startswith(("colormodes/", "layers-minimal/"))] + \
    ["2layers.psd", "group.psd", "masks3.psd", "32bit5x5.psd", "gray0.psd", "1layer.psb"]


@pytest.mark.parametrize("name", [n for n in CORPUS_LAYERS if n in READABLE])
def test_parts_of_corpus_layers_agree_with_their_whole(psd, fmt, name):
    doc = fmt.PsdImage(os.path.join(CORPUS, name))
    for layer in doc.layers:
        if fmt.layers.LayerGroup._is_assignable(layer) or layer.width * layer.height == 0:
            continue
        # The whole as a fresh layer of another opening reads it (nothing kept from the reads below).
        whole = list(fmt.PsdImage(os.path.join(CORPUS, name)).layers[list(doc.layers).index(layer)]
                     .load_argb_32_pixels(psd.Rectangle(0, 0, layer.width, layer.height)))
        parts_agree(psd, layer, whole)


def test_a_malformed_row_fails_the_reads_that_reach_it(psd, fmt, tmp_path):
    path = tmp_path / "bad-row.psd"
    path.write_bytes(layer_document(8, 1, corrupt_row=3))
    (layer,) = fmt.PsdImage(str(path)).layers
    whole = expected_argb()
    for y in (0, 1, 2, 4):
        assert list(layer.read_argb_32_scan_line(y)) == whole[y * W:(y + 1) * W]
    assert list(layer.load_argb_32_pixels(psd.Rectangle(0, 0, W, 3))) == whole[:3 * W]
    for read in (lambda: layer.read_argb_32_scan_line(3), lambda: layer.load_argb_32_pixels(psd.Rectangle(0, 2, W, 2)),
                 lambda: layer.get_argb_32_pixel(0, 0)):
        with pytest.raises(RuntimeError, match="ImageLoadException.*run-length literal past the row"):
            read()


def test_a_colour_array_of_pixels_reads_and_changes_as_a_list_of_colours(psd, fmt, tmp_path):
    path = tmp_path / "layer.psd"
    path.write_bytes(layer_document(8, 1))
    (layer,) = fmt.PsdImage(str(path)).layers
    colours = layer.load_pixels(psd.Rectangle(0, 0, W, H))
    whole = expected_argb()
    assert len(colours) == W * H and [c.to_argb() for c in colours] == whole
    assert [c.to_argb() for c in reversed(colours)] == whole[::-1]
    first = colours[0]
    assert colours.index(first) == 0 and colours.count(first) == whole.count(whole[0])
    colours[1] = psd.Color.from_argb(5)
    assert [c.to_argb() for c in colours[:3]] == [whole[0], 5, whole[2]]
    # The layer's pixels stay as they were: the array is the layer's copy.
    assert layer.get_argb_32_pixel(1, 0) == whole[1]


def test_pixels_read_every_way_and_left_alone_save_the_channels_as_they_were(psd, fmt, tmp_path):
    path = tmp_path / "layer.psd"
    path.write_bytes(layer_document(8, 2))
    untouched = tmp_path / "untouched.psd"
    fmt.PsdImage(str(path)).save(str(untouched))
    doc = fmt.PsdImage(str(path))
    (layer,) = doc.layers
    parts_agree(psd, layer, expected_argb())
    read = tmp_path / "read.psd"
    doc.save(str(read))
    assert read.read_bytes() == untouched.read_bytes()


def test_a_layer_without_width_costs_nothing_whatever_its_height(psd, fmt, tmp_path):
    # Its right edge left of its left one: no pixels to decode, and exporting or saving it (its rectangle
    # normalised, so the layer counts as moved) must not walk the two billion rows of that rectangle.
    tall = (1 << 31) - 1
    record = struct.pack(">iiiiH", -(1 << 30), 9, tall - (1 << 30), 3, 3)
    record += b"".join(struct.pack(">hI", cid, 2) for cid in (0, 1, 2)) + b"8BIMnorm" + bytes([255, 0, 0, 0])
    extra = struct.pack(">II", 0, 0) + b"\x01a\x00\x00"
    record += struct.pack(">I", len(extra)) + extra
    info = struct.pack(">h", 1) + record + struct.pack(">H", 0) * 3
    section = struct.pack(">I", len(info)) + info + struct.pack(">I", 0)
    data = document(header(width=W, height=H), section, struct.pack(">H", 0) + bytes(W * H * 3))
    doc = fmt.PsdImage(io.BytesIO(data))
    (layer,) = doc.layers
    assert (layer.width, layer.height) == (0, tall)
    (theirs,) = list(psd_tools.PSDImage.open(io.BytesIO(data)))
    assert theirs.height == tall
    started = time.monotonic()
    png, saved = io.BytesIO(), io.BytesIO()
    doc.save(png, psd.imageoptions.PngOptions())
    doc.save(saved)
    assert time.monotonic() - started < 2
    (again,) = fmt.PsdImage(io.BytesIO(saved.getvalue())).layers
    assert (again.width, again.height) == (0, tall)


# ---- partial reads: a loader object (the stand-in's test worker, which keeps what each call gave it) ----

WORKER = "Brimle.Kovrin.Testing.PixelWorker"


@pytest.fixture
def loader(psd, probe):
    """(as_(interface) -> the test worker as a loader of that interface, received() -> [(rectangle, start,
    end, pixels or bytes)] of the calls its loader members took)."""
    hid = probe.make_object(WORKER)
    worker, err = probe.entry("olist.write_ilist", hid)
    assert err is None
    return (lambda interface: getattr(psd, interface)._cast_to(worker).value,
            lambda: [(tuple(c[:4]), tuple(c[4:6]), tuple(c[6:8]), c[8:])
                     for c in probe.call(WORKER, "Received", None, None, hid)])


def tiles(calls, box, origin=(0, 0)):
    """Whether the calls' pieces tile the rectangle top down in whole rows, each with its start (top left)
    and end (past the bottom right) points less `origin`."""
    ys = [c[0][1] for c in calls] + [box[1] + box[3]]
    ox, oy = origin
    return [c[0] for c in calls] == [(box[0], y, box[2], ys[k + 1] - y) for k, y in enumerate(ys[:-1])] and all(
        c[1] == (c[0][0] - ox, c[0][1] - oy) and c[2] == (c[0][0] + c[0][2] - ox, c[0][1] + c[0][3] - oy)
        for c in calls)


def made_layer(fmt, w, h):
    """A layer made anew and written row by row: every pixel distinct."""
    layer = fmt.PsdImage(w, h).add_regular_layer()
    for y in range(h):
        layer.write_argb_32_scan_line(y, array.array("i", [signed((0x80 + y % 128) << 24 | y << 12 | x) for x in range(w)]))
    return layer


def raw_rows(pixels, box, settings):
    """int32 ARGB pixels of the rectangle as raw data: little-endian, each row padded with zeros to the
    settings' line size."""
    line = settings.line_size if settings else box[2] * 4
    return b"".join(struct.pack(f"<{box[2]}i", *pixels[k:k + box[2]]).ljust(line, b"\0")
                    for k in range(0, len(pixels), box[2]))


def destination(p, l):
    """Bounds of a destination image holding all of the layer's pixels, its origin above left of theirs."""
    return p.Rectangle(-1, -2, l.width + 3, l.height + 4)


# (loader interface, read(layer, psd, rectangle, loader, settings), what the reads without a loader give for
# the same rectangle (layer, psd, rectangle, box, settings), the origin the points are counted from, the
# loader interface binding that reads as the layer's own member)
PARTIAL_READS = {
    "argb32": ("IPartialArgb32PixelLoader", lambda l, p, r, x, s: l.load_partial_argb_32_pixels(r, x),
               lambda l, p, r, b, s: list(l.load_argb_32_pixels(r)), (0, 0), "IRasterImageArgb32PixelLoader"),
    "colours": ("IPartialPixelLoader", lambda l, p, r, x, s: l.load_partial_pixels(r, x),
                lambda l, p, r, b, s: [c.to_argb() for c in l.load_pixels(r)], (0, 0), None),
    "raw": ("IPartialRawDataLoader", lambda l, p, r, x, s: l.load_raw_data(r, s, x),
            lambda l, p, r, b, s: raw_rows(list(l.load_argb_32_pixels(r)), b, s), (0, 0), "IRasterImageRawDataLoader"),
    "raw-into-destination": ("IPartialRawDataLoader", lambda l, p, r, x, s: l.load_raw_data(r, destination(p, l), s, x),
                             lambda l, p, r, b, s: raw_rows(list(l.load_argb_32_pixels(r)), b, s), (-1, -2), None),
    "default-argb32": ("IPartialArgb32PixelLoader", lambda l, p, r, x, s: l.get_default_pixels(r, x),
                       lambda l, p, r, b, s: list(l.get_default_argb_32_pixels(r)), (0, 0), None),
    "default-raw": ("IPartialRawDataLoader", lambda l, p, r, x, s: l.get_default_raw_data(r, x, s),
                    lambda l, p, r, b, s: bytes(l.get_default_raw_data(r, s)), (0, 0), None),
}


@pytest.mark.parametrize("read", PARTIAL_READS)
@pytest.mark.parametrize("source", ["loaded", "made"])
def test_a_partial_read_hands_the_loader_the_rectangle_in_pieces_of_rows(psd, fmt, tmp_path, loader, source, read):
    interface, call, without_loader, origin, binding = PARTIAL_READS[read]
    if source == "loaded":
        path = tmp_path / "layer.psd"
        path.write_bytes(layer_document(8, 1))
        (layer,) = fmt.PsdImage(str(path)).layers
    else:  # four bytes a pixel of 1100 rows of 1000: more than one piece's worth
        layer = made_layer(fmt, 1000, 1100)
    as_, received = loader
    w, h = layer.width, layer.height
    padded = psd.RawDataSettings()
    padded.line_size = (w - 2) * 4 + 6
    full_calls = None
    for box, settings in (((0, 0, w, h), None), ((1, 2, w - 2, h - 3), padded)):
        rect = psd.Rectangle(*box)
        before = len(received())
        call(layer, psd, rect, as_(interface), settings)
        calls = received()[before:]
        assert tiles(calls, box, origin) and len(calls) == (1 if source == "loaded" else 2)
        expected = without_loader(layer, psd, rect, box, settings)
        content = [v for c in calls for v in c[3]]
        assert (bytes(content) if isinstance(expected, bytes) else content) == expected
        assert any(expected) == (not read.startswith("default"))  # the default pixels are zero
        full_calls = full_calls or calls
    if binding:  # through the loader interface's own binding the layer reads as through its own member
        before = len(received())
        call(getattr(psd, binding)._cast_to(layer).value, psd, psd.Rectangle(0, 0, w, h), as_(interface), None)
        assert received()[before:] == full_calls


def short_line(p, width):
    """Raw data settings whose line cannot hold a row of `width` pixels."""
    settings = p.RawDataSettings()
    settings.line_size = 4 * width - 1
    return settings


@pytest.mark.parametrize("call, error", [
    (lambda l, p, a: l.load_partial_argb_32_pixels(p.Rectangle(3, 3, 7, 1), a("IPartialArgb32PixelLoader")),
     "ArgumentOutOfRangeException): Specified argument was out of the range of valid values. (Parameter 'rectangle')"),
    (lambda l, p, a: l.load_raw_data(p.Rectangle(-1, 0, 2, 2), None, a("IPartialRawDataLoader")),
     "ArgumentOutOfRangeException): Specified argument was out of the range of valid values. (Parameter 'rectangle')"),
    (lambda l, p, a: l.load_partial_argb_32_pixels(p.Rectangle(0, 0, 2, 2), None),
     "ArgumentNullException): Value cannot be null. (Parameter 'partialPixelLoader')"),
    (lambda l, p, a: l.load_raw_data(p.Rectangle(0, 0, 2, 2), None, None),
     "ArgumentNullException): Value cannot be null. (Parameter 'rawDataLoader')"),
    (lambda l, p, a: l.load_partial_pixels(p.Rectangle(0, 4, 7, 2), a("IPartialPixelLoader")),
     "ArgumentOutOfRangeException): Specified argument was out of the range of valid values. (Parameter 'desiredRectangle')"),
    (lambda l, p, a: l.load_raw_data(p.Rectangle(0, 0, 3, 2), p.Rectangle(1, 0, 6, 5), None, a("IPartialRawDataLoader")),
     "ArgumentOutOfRangeException): Specified argument was out of the range of valid values. (Parameter 'destImageBounds')"),
    (lambda l, p, a: l.load_raw_data(p.Rectangle(0, 0, 8, 2), p.Rectangle(0, 0, 9, 5), None, a("IPartialRawDataLoader")),
     "ArgumentOutOfRangeException): Specified argument was out of the range of valid values. (Parameter 'rectangle')"),
    (lambda l, p, a: l.get_default_pixels(p.Rectangle(5, 0, 3, 1), a("IPartialArgb32PixelLoader")),
     "ArgumentOutOfRangeException): Specified argument was out of the range of valid values. (Parameter 'rectangle')"),
    (lambda l, p, a: l.get_default_raw_data(p.Rectangle(0, 0, 7, 6), a("IPartialRawDataLoader"), None),
     "ArgumentOutOfRangeException): Specified argument was out of the range of valid values. (Parameter 'rectangle')"),
    (lambda l, p, a: l.load_partial_pixels(p.Rectangle(0, 0, 2, 2), None),
     "ArgumentNullException): Value cannot be null. (Parameter 'pixelLoader')"),
    (lambda l, p, a: l.get_default_pixels(p.Rectangle(0, 0, 2, 2), None),
     "ArgumentNullException): Value cannot be null. (Parameter 'partialPixelLoader')"),
    (lambda l, p, a: l.get_default_raw_data(p.Rectangle(0, 0, 2, 2), None, None),
     "ArgumentNullException): Value cannot be null. (Parameter 'partialRawDataLoader')"),
    (lambda l, p, a: l.get_default_raw_data(p.Rectangle(0, 0, 7, 5), a("IPartialRawDataLoader"), short_line(p, 7)),
     "ArgumentOutOfRangeException): Specified argument was out of the range of valid values. (Parameter 'rawDataSettings')"),
], ids=["pixels-outside", "raw-outside", "no-pixel-loader", "no-raw-loader", "colours-outside",
        "outside-destination", "raw-into-destination-outside", "default-pixels-outside", "default-raw-outside",
        "no-colour-loader", "no-default-pixel-loader", "no-default-raw-loader", "default-raw-short-line"])
def test_a_partial_read_the_other_reads_refuse_calls_no_loader(psd, fmt, loader, call, error):
    layer = made_layer(fmt, 7, 5)
    as_, received = loader
    with pytest.raises(RuntimeError) as info:
        call(layer, psd, as_)
    assert str(info.value).endswith(error) and received() == []
    if "rectangle" in error:  # the error a whole read of the same rectangle gives
        with pytest.raises(RuntimeError, match=error[-20:].replace("(", r"\(").replace(")", r"\)")):
            layer.load_argb_32_pixels(psd.Rectangle(3, 3, 7, 1))
    with pytest.raises(RuntimeError, match="Parameter 'rawDataSettings'"):
        layer.load_raw_data(psd.Rectangle(0, 0, 7, 5), short_line(psd, 7), as_("IPartialRawDataLoader"))


@pytest.mark.parametrize("interface, read", [
    ("IPartialArgb32PixelLoader", lambda l, p, x: l.load_partial_argb_32_pixels(p.Rectangle(0, 0, 1000, 1100), x)),
    ("IPartialRawDataLoader", lambda l, p, x: l.load_raw_data(p.Rectangle(0, 0, 1000, 1100), None, x)),
    ("IPartialPixelLoader", lambda l, p, x: l.load_partial_pixels(p.Rectangle(0, 0, 1000, 1100), x)),
    ("IPartialRawDataLoader", lambda l, p, x: l.load_raw_data(p.Rectangle(0, 0, 1000, 1100), destination(p, l), None, x)),
    ("IPartialArgb32PixelLoader", lambda l, p, x: l.get_default_pixels(p.Rectangle(0, 0, 1000, 1100), x)),
    ("IPartialRawDataLoader", lambda l, p, x: l.get_default_raw_data(p.Rectangle(0, 0, 1000, 1100), x, None)),
], ids=["argb32", "raw", "colours", "raw-into-destination", "default-argb32", "default-raw"])
def test_a_loader_that_raises_ends_the_read_with_its_exception(psd, fmt, probe, loader, managed_calls, interface, read):
    layer = made_layer(fmt, 1000, 1100)
    as_, received = loader
    probe.inject_exception(wrapper(interface), "call_000_Process", "System.InvalidOperationException", "loader full", 5)
    with pytest.raises(RuntimeError, match=r"InvalidOperationException\): loader full"):
        read(layer, psd, as_(interface))
    # The first piece's call raised; no piece followed it.
    calls = [m for (_, m, _) in managed_calls(wrapper(interface)) if m.startswith("call_")]
    assert calls == ["call_000_Process"] and received() == []
