"""Text layers drawn anew from their type data: the corpus's text layers redrawn against the writing
program's own pixels (ink box and intersection over union), an edit held in the saved file (psd-tools reads
the text and the pixels back, the merged image shows it, the advance width against Pillow's), runs shaped
as HarfBuzz's hb-shape shapes them (Arabic, Hebrew with digits, Devanagari), the fonts used, and the bad
inputs: a font nobody has, an empty text, a very long text, a run past the text's end."""

import json
import os
import shutil
import struct
import subprocess
import textwrap
import time

import pytest

from conftest import BUILD, SANITIZED, run_child
from psd_corpus import CORPUS, REFERENCE, crafted

numpy = pytest.importorskip("numpy")
psd_tools = pytest.importorskip("psd_tools")

pytestmark = pytest.mark.filterwarnings("ignore")

TOOL = os.path.join(BUILD, "tests", "text_layout")


def text_layer(fmt, doc):
    (layer,) = [fmt.layers.TextLayer._cast_to(l).value for l in doc.layers if fmt.layers.TextLayer._is_assignable(l)]
    return layer


def alpha(psd, layer):
    """The layer's alpha as a plane of its size."""
    count = layer.width * layer.height
    if count == 0:
        return numpy.zeros((0, 0), numpy.int64)
    px = layer.load_argb_32_pixels(psd.Rectangle(0, 0, layer.width, layer.height))
    return (numpy.fromiter(px, numpy.int64, count).reshape(layer.height, layer.width) >> 24) & 0xFF


def ink(psd, layer, size=(512, 512)):
    """The layer's ink (alpha above 64) on a canvas of `size`, its top left at the canvas's."""
    plane = numpy.zeros(size, bool)
    a = alpha(psd, layer) > 64
    plane[layer.top:layer.top + a.shape[0], layer.left:layer.left + a.shape[1]] = a
    return plane


def box(plane):
    ys, xs = numpy.nonzero(plane)
    return (xs.min(), ys.min(), xs.max() + 1, ys.max() + 1)


# Every text layer of the corpus: the font it names, the font that draws it, and the intersection over union
# of the inks measured when it was drawn here (docs/standin.md). None is warped or set on a path, and each is
# in a metric-compatible twin of its font: every side of the ink's box within 2 px of the writer's.
CORPUS_TEXT = [("text.psd", "ArialMT", "LiberationSans", 0.83), ("text.psb", "ArialMT", "LiberationSans", 0.83),
               ("clip-adjustment.psd", "ArialMT", "LiberationSans", 0.85),
               ("transparency/fill-opacity.psd", "ArialMT", "LiberationSans", 0.81)]


@pytest.mark.skipif(not REFERENCE, reason="the document corpus is not on this machine")
@pytest.mark.parametrize("name, named, drawn, measured", CORPUS_TEXT, ids=[c[0] for c in CORPUS_TEXT])
def test_a_corpus_text_layer_drawn_anew_matches_the_writers_pixels(psd, fmt, name, named, drawn, measured):
    layer = text_layer(fmt, fmt.PsdImage(os.path.join(CORPUS, name)))
    theirs = ink(psd, layer)
    layer.update_text(layer.text)  # drawn anew, though the text is the one it holds
    ours = ink(psd, layer)
    fonts = [f.post_script_name for f in layer.get_fonts()]
    assert fonts[0] == named and fonts[-1] == drawn, (name, fonts)
    (a, b) = box(theirs), box(ours)
    assert all(abs(a[k] - b[k]) <= 2 for k in range(4)), (name, a, b)
    iou = (theirs & ours).sum() / (theirs | ours).sum()
    assert iou >= 0.70 and iou >= measured - 0.02, (name, iou)
    settings = layer.warp_settings  # the block's warp: none, over the text's own bounds
    assert int(settings.style) == 0 and settings.bounds.width > 0 and settings.bounds.height > 0


def liberation_sans():
    path = subprocess.run(["fc-match", "-f", "%{file}", "Liberation Sans"], capture_output=True, text=True).stdout
    return path if "LiberationSans" in path else None


@pytest.fixture
def made(psd, fmt):
    """A made document with a text layer in ArialMT at 32 points, "Hello, World"."""
    doc = fmt.PsdImage(320, 90)
    layer = doc.add_text_layer("Hello", psd.Rectangle(10, 10, 290, 60))
    portion = layer.text_data.items[0]
    portion.style.font_name = "ArialMT"
    layer.update_text("Hello, World", 32.0)
    return doc, layer


@pytest.mark.skipif(liberation_sans() is None, reason="Liberation Sans is not installed")
def test_an_edit_is_held_in_the_saved_file_and_as_wide_as_pillows(psd, fmt, made, tmp_path):
    from PIL import Image, ImageDraw, ImageFont
    doc, layer = made
    ours = alpha(psd, layer)
    assert ours.shape[1] > 100 and (ours > 64).any()
    # The advance of the same string, font and size as Pillow draws it: its ink width.
    font = ImageFont.truetype(liberation_sans(), 32)
    picture = Image.new("L", (400, 80))
    ImageDraw.Draw(picture).text((10, 10), "Hello, World", font=font, fill=255)
    left, _, right, _ = Image.eval(picture, lambda v: 255 if v > 64 else 0).getbbox()
    columns = numpy.nonzero((ours > 64).any(axis=0))[0]
    assert abs((columns[-1] + 1 - columns[0]) - (right - left)) <= 0.05 * (right - left)
    out = tmp_path / "held.psd"
    doc.save(str(out))
    (theirs,) = [l for l in psd_tools.PSDImage.open(str(out)).descendants() if l.kind == "type"]
    assert theirs.text == "Hello, World" and theirs.bbox == (layer.left, layer.top, layer.right, layer.bottom)
    assert float(theirs.engine_dict["StyleRun"]["RunArray"][0]["StyleSheet"]["StyleSheetData"]["FontSize"]) == 32.0
    assert numpy.array_equal(numpy.asarray(theirs.topil().getchannel("A")), ours.astype(numpy.uint8))
    merged = numpy.asarray(psd_tools.PSDImage.open(str(out)).topil().convert("RGBA"))
    region = merged[layer.top:layer.bottom, layer.left:layer.right, :3].min(axis=2)
    assert (region < 128).sum() >= (ours > 192).sum() * 0.9  # the dark text over the white backdrop


@pytest.mark.skipif(not REFERENCE, reason="the document corpus is not on this machine")
def test_a_loaded_layer_edited_is_saved_with_its_new_pixels(psd, fmt, tmp_path):
    source = os.path.join(CORPUS, "text.psd")
    doc = fmt.PsdImage(source)
    layer = text_layer(fmt, doc)
    layer.update_text("Zq 123 Zq")
    ours = alpha(psd, layer)
    out = tmp_path / "edited.psd"
    doc.save(str(out))
    (theirs,) = [l for l in psd_tools.PSDImage.open(str(out)).descendants() if l.kind == "type"]
    assert theirs.text == "Zq 123 Zq" and theirs.bbox == (layer.left, layer.top, layer.right, layer.bottom)
    assert numpy.array_equal(numpy.asarray(theirs.topil().getchannel("A")), ours.astype(numpy.uint8))
    again = text_layer(fmt, fmt.PsdImage(str(out)))
    assert again.text == "Zq 123 Zq" and numpy.array_equal(alpha(psd, again), ours)


def test_a_style_changed_and_saved_draws_the_layer_anew(psd, fmt, made, tmp_path):
    doc, layer = made
    before = (layer.left, layer.top, layer.right, layer.bottom)
    layer.text_data.items[0].style.font_size = 16.0  # no update_layer_data: the save draws it
    doc.save(str(tmp_path / "smaller.psd"))
    assert layer.right - layer.left < (before[2] - before[0]) * 0.6


def our_shape(font, size, text):
    proc = subprocess.run([TOOL, font, str(size), text], capture_output=True, text=True, timeout=60)
    assert proc.returncode == 0, proc.stderr
    return json.loads(proc.stdout)


def hb_shape(layout, text, direction):
    argv = ["hb-shape", "--output-format=json", "--no-glyph-names", f"--direction={direction}",
            f"--face-index={layout['index']}", layout["file"], text]
    return json.loads(subprocess.run(argv, capture_output=True, text=True, timeout=60, check=True).stdout)


# (script, font, the text, its runs in visual order with their directions)
SCRIPTS = [
    ("Arabic joined and marked", "DejaVuSans", "\u0645\u064e\u0631\u0652\u062d\u064e\u0628\u064b\u0627",
     [("\u0645\u064e\u0631\u0652\u062d\u064e\u0628\u064b\u0627", "rtl")]),
    ("Hebrew with digits", "DejaVuSans", "\u05e9\u05dc\u05d5\u05dd 123 \u05e2\u05d5\u05dc\u05dd",
     [(" \u05e2\u05d5\u05dc\u05dd", "rtl"), ("123", "ltr"), ("\u05e9\u05dc\u05d5\u05dd ", "rtl")]),
    ("Devanagari conjuncts", "NotoSansDevanagari-Regular", "\u0915\u094d\u0937\u0924\u094d\u0930\u093f\u092f",
     [("\u0915\u094d\u0937\u0924\u094d\u0930\u093f\u092f", "ltr")]),
]


@pytest.mark.skipif(shutil.which("hb-shape") is None, reason="HarfBuzz's hb-shape is not installed")
@pytest.mark.parametrize("case, font, text, runs", SCRIPTS, ids=[s[0] for s in SCRIPTS])
def test_runs_are_shaped_as_hb_shape_shapes_them(case, font, text, runs):
    size = 100.0
    ours = our_shape(font, size, text)
    if font.startswith("Noto") and "Noto" not in os.path.basename(ours["file"]):
        pytest.skip(f"{font} is not installed")
    expected, x = [], 0.0
    scale = size / ours["upem"]
    for part, direction in runs:
        for g in hb_shape(ours, part, direction):
            expected.append((g["g"], (x + g["dx"]) * scale))
            x += g["ax"]
    assert [g[0] for g in ours["glyphs"]] == [g for g, _ in expected]
    assert [g[1] for g in ours["glyphs"]] == pytest.approx([p for _, p in expected], abs=0.01)


@pytest.mark.skipif(SANITIZED, reason="the sanitizer's checks slow every instruction: the time would measure them")
def test_three_styles_of_a_thousand_characters_draw_within_20_ms():
    # In processor time, which the other work of a loaded machine does not lengthen.
    words = ("lorem ipsum dolor sit amet consectetur " * 30)[:1000]
    proc = subprocess.run([TOOL, "--time", "Arial", "14", words, "15"], capture_output=True, text=True, timeout=120)
    assert proc.returncode == 0, proc.stderr
    assert int(proc.stdout) <= 20_000


def test_get_fonts_names_the_font_that_drew_each_run(psd, fmt, made):
    doc, layer = made
    layer.text_data.items[0].style.font_name = "NoSuchFont-BoldItalic"
    layer.text_data.update_layer_data()
    assert (alpha(psd, layer) > 64).any()  # a font nobody has substitutes: it never fails
    fonts = [(f.post_script_name, f.family_name) for f in layer.get_fonts()]
    assert fonts[0] == ("NoSuchFont-BoldItalic", "NoSuchFont")
    assert fonts[1] == ("LiberationSans-BoldItalic", "Liberation Sans")  # the family nearest in kind, bold italic


def test_an_empty_text_draws_an_empty_layer_at_its_place(psd, fmt, made, tmp_path):
    doc, layer = made
    left, top = layer.left, layer.top
    layer.update_text("")
    assert (layer.left, layer.top, layer.width, layer.height) == (left, top, 0, 0)
    doc.save(str(tmp_path / "empty.psd"))
    (theirs,) = [l for l in psd_tools.PSDImage.open(str(tmp_path / "empty.psd")).descendants() if l.kind == "type"]
    assert theirs.text == ""


def test_a_hundred_thousand_characters_draw_or_are_refused_naming_the_size(psd, fmt, made):
    doc, layer = made
    start = time.monotonic()
    try:
        layer.update_text("Wide text " * 10_000)
    except RuntimeError as error:
        assert "OutOfMemoryException" in str(error) and "100000 characters" in str(error)
    else:
        assert layer.width > 100_000 and layer.height < 100
    assert time.monotonic() - start < 20


@pytest.mark.skipif(SANITIZED, reason="a drawing of 57 M pixels takes the sanitizers minutes")
def test_a_size_whose_drawing_is_under_the_pixel_limit_is_drawn(psd, fmt, made):
    # "Hello" at 6000 points inks about 57 M pixels, under the 2^26 limit: its surface is the glyphs' own
    # outlines' reach, not an em and more round each of them.
    doc, layer = made
    layer.update_text("Hello", 6000.0)
    assert 12000 < layer.width < 16000 and 4000 < layer.height < 4800
    assert layer.width * layer.height < 2 ** 26


def text_document(fmt, mode, depth):
    """A document of one picture layer in the mode and at the depth: made here in 8-bit RGB, else read."""
    import io
    import deep_documents as dd
    if (mode, depth) == ("rgb", 8):
        return fmt.PsdImage(120, 80)
    picture = numpy.stack([dd.full_depth((80, 120), depth, k) for k in range(dd.colours_of(mode))], axis=2)
    return fmt.PsdImage(io.BytesIO(dd.document(120, 80, dd.NAMES[mode], depth, [dd.planes_layer("picture", 0, 0, picture)])))


@pytest.mark.skipif(liberation_sans() is None, reason="Liberation Sans is not installed")
@pytest.mark.parametrize("depth", [8, 16])
def test_a_drawing_larger_than_its_bands_is_whole_across_them(psd, fmt, tmp_path, depth):
    """"////" at 2400 points: a surface of about 20 MB, drawn a band of rows at a time. Each slash is the same
    slanted stroke on every row, so each row's ink centre moves by the same step from its top to its foot,
    across every band's seam (where a row drawn twice or left out moves it by none or two); the layer is cropped to the ink on all four sides, and the pixels the text covers
    are its colour."""
    import deep_documents as dd
    doc = text_document(fmt, "rgb", depth)
    layer = doc.add_text_layer("Large", psd.Rectangle(0, 0, 10, 10))
    layer.text_data.items[0].style.font_name = "ArialMT"
    layer.update_text("////", 2400.0, psd.Color.from_argb(255, 30, 140, 200))
    assert layer.width * layer.height * 4 > 16 << 20
    a = alpha(psd, layer)
    assert a[0].any() and a[-1].any() and a[:, 0].any() and a[:, -1].any()
    rows = a[a.shape[0] // 20:-a.shape[0] // 20].astype(numpy.float64)
    step = numpy.diff((rows * numpy.arange(a.shape[1])).sum(1) / rows.sum(1))  # about 0.27 pixels a row
    assert numpy.abs(step - numpy.median(step)).max() < 0.15
    doc.save(str(tmp_path / "large.psd"))
    image = psd_tools.PSDImage.open(str(tmp_path / "large.psd"))
    colour, transparency = dd.raw_layer(image, list(image)[-1], 3)
    assert transparency.shape == a.shape and (transparency // (257 if depth == 16 else 1) == a).all()
    # At 8 bits an edge pixel's colour is made straight from its premultiplied samples: exact where it is opaque.
    covered = transparency > 0 if depth == 16 else transparency == 255
    assert (colour[covered] == numpy.array([30, 140, 200]) * (257 if depth == 16 else 1)).all()


def test_text_in_a_gray_document_reads_as_the_gray_its_save_writes(psd, fmt, tmp_path):
    import deep_documents as dd
    doc = text_document(fmt, "gray", 8)
    layer = doc.add_text_layer("Text", psd.Rectangle(4, 4, 110, 40))
    layer.update_text("Gray Text", 24.0, psd.Color.from_argb(255, 220, 40, 10))
    count = layer.width * layer.height
    px = numpy.fromiter(layer.load_argb_32_pixels(psd.Rectangle(0, 0, layer.width, layer.height)), numpy.int64, count)
    px = px.reshape(layer.height, layer.width) & 0xFFFFFFFF
    r, g, b = px >> 16 & 0xFF, px >> 8 & 0xFF, px & 0xFF
    assert (px >> 24).max() == 255 and (r == g).all() and (g == b).all()
    doc.save(str(tmp_path / "gray.psd"))
    image = psd_tools.PSDImage.open(str(tmp_path / "gray.psd"))
    gray, transparency = dd.raw_layer(image, list(image)[-1], 1)
    covered = transparency > 0
    assert covered.sum() > 100 and (gray[..., 0][covered] == r[covered]).all() and (transparency == px >> 24).all()


@pytest.mark.skipif(SANITIZED, reason="an address-space limit starves the sanitizer's own reservations")
def test_a_drawing_memory_cannot_hold_is_refused_and_the_layer_drawn_again_later(tmp_path):
    # The process's address space held to what it uses now and 96 MB more: "Hello" at 6000 points needs some
    # 230 MB of planes, which cannot be had.
    child = run_child(textwrap.dedent("""
        import brimle.psd as psd
        fmt = psd.fileformats.psd
        doc = fmt.PsdImage(320, 90)
        layer = doc.add_text_layer("Hello", psd.Rectangle(10, 10, 290, 60))
        layer.text_data.items[0].style.font_name = "ArialMT"
        layer.update_text("Hello", 32.0)
        soft = limit_address_space(96 << 20)
        try:
            layer.update_text("Hello", 6000.0)
            out = [None]
        except RuntimeError as e:
            out = [str(e)]
        restore_address_space(soft)
        layer.update_text("Hello", 32.0)
        out.append([layer.width, layer.height])
        emit(out)
    """))
    assert child.value is not None, (child.returncode, child.stderr)
    error, size = child.value
    assert "OutOfMemoryException" in error and "'Hello' (5 characters)" in error
    assert 60 < size[0] < 100 and 15 < size[1] < 40


def test_a_made_layer_reopened_and_drawn_anew_stands_where_it_was_drawn(psd, fmt, tmp_path):
    doc = fmt.PsdImage(320, 200)
    layer = doc.add_text_layer("Hello", psd.Rectangle(20, 100, 300, 100))
    layer.text_data.items[0].style.font_name = "ArialMT"
    layer.update_text("Hello", 40.0)
    drawn = (layer.left, layer.top, layer.right, layer.bottom)
    assert drawn[1] >= 100  # its first line below its place
    doc.save(str(tmp_path / "made.psd"))
    (theirs,) = [l for l in psd_tools.PSDImage.open(str(tmp_path / "made.psd")).descendants() if l.kind == "type"]
    # The transform's origin is the first baseline, where the "H" stands on it.
    assert theirs.transform[4] == pytest.approx(20) and abs(theirs.transform[5] - drawn[3]) <= 1
    again = text_layer(fmt, fmt.PsdImage(str(tmp_path / "made.psd")))
    again.update_text("Hello")
    assert max(abs(a - b) for a, b in zip((again.left, again.top, again.right, again.bottom), drawn)) <= 1


def key(k):
    return struct.pack(">I", 0 if len(k) == 4 else len(k)) + k


def text_file(lengths=(6, 6), warp=b"warpNone", bend=0.0, mesh=None, bounds=(0.0, -20.0, 120.0, 6.0), vertical=False,
              justification=None, box=None, text_bounds=None, shape=None, sizes=(20.0, 9.0), distortion=(0.0, 0.0),
              rotate=b"Hrzn", at=(40, 60), matrix=(1.0, 0.0, 0.0, 1.0), file_bounds=None):
    """A document whose text layer holds "Hello world" in ArialMT, placed at `at` by the transform's `matrix`
    (xx, xy, yx, yy), style runs of `lengths`
    (of `sizes` points), and the warp style given with its bend, its horizontal and vertical `distortion` and
    its orientation `rotate`; with a `mesh` (16 points, row by row), a custom warp of
    that mesh over the text's `bounds` (left, top, right, bottom); vertical text where `vertical`; its
    paragraph's `justification` (the engine data's number) where given, and box text in `box` (left, top,
    right, bottom) where given; the text descriptor's `text_bounds` where given, and the engine data's shape
    type `shape` (2: set on a path) where given; the block closing with `file_bounds` (four floats) where
    given, else with four small integers as a mutated file might."""
    def unicode(text):
        return struct.pack(">I", len(text) + 1) + text.encode("utf-16-be") + b"\0\0"

    def ps(text):
        return b"(\xfe\xff" + text.encode("utf-16-be") + b")"

    engine = (b"<< /EngineDict << /Editor << /Text " + ps("Hello world\r") + b" >> /ParagraphRun << /RunArray [ << "
              b"/ParagraphSheet << /Properties << %s>> >> >> ] /RunLengthArray [ 12 ] >> /StyleRun << /RunArray [ << "
              b"/StyleSheet << /StyleSheetData << /Font 0 /FontSize %.1f >> >> >> << /StyleSheet << /StyleSheetData << "
              b"/Font 0 /FontSize %.1f >> >> >> ] /RunLengthArray [ %d %d ] >> %s>> /ResourceDict << /FontSet [ << /Name " %
              (b"" if justification is None else b"/Justification %d " % justification, *sizes, *lengths,
               b"/Rendered << /Shapes << /Children [ << /ShapeType %d /Cookie << /Photoshop << /ShapeType %d >> >> >> ] >> >> " %
               (shape, shape) if shape is not None else b"" if box is None else
               b"/Rendered << /Shapes << /Children [ << /ShapeType 1 /Cookie << /Photoshop << "
               b"/BoxBounds [ %f %f %f %f ] >> >> >> ] >> >> " % box) + ps("ArialMT") + b" >> ] >> >>")
    enum = lambda k, t, v: key(k) + b"enum" + key(t) + key(v)  # noqa: E731
    doub = lambda k, v: key(k) + b"doub" + struct.pack(">d", v)  # noqa: E731
    objc = lambda k, cls, items: key(k) + b"Objc" + unicode("") + key(cls) + struct.pack(">I", len(items)) + b"".join(items)  # noqa: E731
    untf = lambda k, v: key(k) + b"UntF#Pnt" + struct.pack(">d", v)  # noqa: E731
    unfl = lambda k, vs: key(k) + b"UnFl#Pxl" + struct.pack(">I%dd" % len(vs), len(vs), *vs)  # noqa: E731
    items = [key(b"Txt ") + b"TEXT" + unicode("Hello world"),
             key(b"EngineData") + b"tdta" + struct.pack(">I", len(engine)) + engine]
    if vertical:
        items.append(enum(b"Ornt", b"Ornt", b"Vrtc"))
    if mesh is not None or text_bounds is not None:
        bounds = text_bounds if text_bounds is not None else bounds
        items.append(objc(b"bounds", b"bounds", [untf(k, v) for k, v in zip((b"Left", b"Top ", b"Rght", b"Btom"), bounds)]))
    descriptor = unicode("") + key(b"TxLr") + struct.pack(">I", len(items)) + b"".join(items)
    warp_items = [enum(b"warpStyle", b"warpStyle", b"warpCustom" if mesh is not None else warp), doub(b"warpValue", bend),
                  doub(b"warpPerspective", distortion[0]), doub(b"warpPerspectiveOther", distortion[1]),
                  enum(b"warpRotate", b"Ornt", rotate)]
    if mesh is not None:
        warp_items.append(objc(b"customEnvelopeWarp", b"customEnvelopeWarp", [objc(b"meshPoints", b"rationalPoint", [
            unfl(b"Hrzn", [x for x, _ in mesh]), unfl(b"Vrtc", [y for _, y in mesh])])]))
    warp = unicode("") + key(b"warp") + struct.pack(">I", len(warp_items)) + b"".join(warp_items)
    block = (struct.pack(">H6d", 1, *matrix, *at) + struct.pack(">HI", 50, 16) + descriptor +
             struct.pack(">HI", 1, 16) + warp + (struct.pack(">4i", 0, 0, 4, 4) if file_bounds is None else struct.pack(">4f", *file_bounds)))
    return crafted(blocks=[(b"TySh", block + bytes(-len(block) % 4))])


def test_a_style_run_past_the_text_is_clipped(psd, fmt, tmp_path):
    path = tmp_path / "past.psd"
    path.write_bytes(text_file(lengths=(6, 600)))
    layer = text_layer(fmt, fmt.PsdImage(str(path)))
    assert [(p.text, p.style.font_size) for p in layer.text_data.items] == [("Hello ", 20.0), ("world", 9.0)]
    layer.update_text("Hello there")
    assert (alpha(psd, layer) > 64).any()


EXTRA_FONT = "/usr/share/matplotlib/mpl-data/fonts/ttf/STIXGeneral.ttf"  # one the system's font folders lack


@pytest.mark.skipif(not os.path.exists(EXTRA_FONT), reason="no font outside the system's font folders")
def test_font_settings_folders_come_first_and_replacements_are_tried(tmp_path):
    from conftest import run_child
    folder = tmp_path / "fonts"
    folder.mkdir()
    shutil.copy(EXTRA_FONT, folder / "STIXGeneral.ttf")
    result = run_child(f"""
import brimle.psd as psd
from brimle.psd.fileformats.psd import PsdImage
def drawn_in(font):
    doc = PsdImage(200, 60)
    layer = doc.add_text_layer("x", psd.Rectangle(5, 5, 150, 40))
    layer.text_data.items[0].style.font_name = font
    layer.update_text("Hello", 20.0)
    return [[f.post_script_name, f.family_name] for f in layer.get_fonts()]
before = drawn_in("STIXGeneral-Regular")
psd.FontSettings.set_fonts_folder({str(folder)!r})
after = drawn_in("STIXGeneral-Regular"), list(psd.FontSettings.get_fonts_folders())[:1]
psd.FontSettings.set_font_replacements("NoSuchFont", ["Liberation Serif"])
replaced = (drawn_in("NoSuchFont"), psd.FontSettings.get_replacement_font("NoSuchFont"),
            list(psd.FontSettings.get_font_replacements("NoSuchFont")))
psd.FontSettings.reset()
emit([before, after, replaced, drawn_in("STIXGeneral-Regular"), list(psd.FontSettings.get_fonts_folders())[:1]])
""")
    assert result.returncode == 0, result.stderr
    before, after, replaced, reset, folders = result.value
    assert before == [["STIXGeneral-Regular", "STIXGeneral"], ["LiberationSans", "Liberation Sans"]]
    assert after == [[["STIXGeneral-Regular", "STIXGeneral"]], [str(folder) + "/"]]  # in the user's folder
    assert replaced == [[["NoSuchFont", "NoSuchFont"], ["LiberationSerif", "Liberation Serif"]], "Liberation Serif",
                        ["Liberation Serif"]]
    assert reset == before and folders != [str(folder) + "/"]


def test_a_warped_text_layer_is_drawn_through_its_warp(psd, fmt, tmp_path):
    drawn = {}
    for warp, bend in ((b"warpNone", 0.0), (b"warpArc", 50.0)):
        path = tmp_path / "warp.psd"
        path.write_bytes(text_file(warp=warp, bend=bend))
        layer = text_layer(fmt, fmt.PsdImage(str(path)))
        layer.update_text("Hello there")
        drawn[warp] = ink(psd, layer)
    flat, arc = box(drawn[b"warpNone"]), box(drawn[b"warpArc"])
    assert arc[3] - arc[1] > (flat[3] - flat[1]) * 1.3  # the arc bends the line: it stands taller
    overlap = (drawn[b"warpNone"] & drawn[b"warpArc"]).sum() / (drawn[b"warpNone"] | drawn[b"warpArc"]).sum()
    assert overlap < 0.6


def arc_extent(bounds, bend):
    """The box the arc warp of the warp model (docs/standin.md) bends the rectangle `bounds` into."""
    import math
    left, top, right, bottom = bounds
    w, h, half = right - left, bottom - top, bend / 100 * math.pi / 2
    radius = w / 2 / math.sin(half)  # the bottom edge keeps its corners
    points = []
    for t in numpy.linspace(-0.5, 0.5, 201):
        for x, y in ((t, -0.5), (t, 0.5), (-0.5, t), (0.5, t)):
            r, phi = radius + (0.5 - y) * h, x * 2 * half
            points.append(((left + right) / 2 + r * math.sin(phi), bottom + radius * math.cos(half) - r * math.cos(phi)))
    xs, ys = zip(*points)
    return min(xs), min(ys), max(xs), max(ys)


def test_an_arc_warp_spans_the_texts_own_bounds_and_reads_back(psd, fmt, tmp_path):
    drawn, settings = {}, {}
    # The same arc over text whose descriptor gives no bounds, and bounds of half the text's height: the warp
    # spans the text's own bounds as it is laid out, whatever the descriptor holds.
    for name, kwargs in (("flat", {}), ("arc", {"warp": b"warpArc", "bend": 50.0}),
                         ("half bounds", {"warp": b"warpArc", "bend": 50.0, "text_bounds": (0.0, -10.0, 60.0, 3.0)})):
        path = tmp_path / "arc.psd"
        path.write_bytes(text_file(**kwargs))
        layer = text_layer(fmt, fmt.PsdImage(str(path)))
        settings[name] = layer.warp_settings
        layer.update_text("Hello world")
        drawn[name] = ink(psd, layer)
    arc = settings["arc"]
    assert (int(arc.style), arc.value, int(arc.rotate)) == (2, 50.0, 0)  # ARC, its bend, horizontal
    flat = settings["flat"]
    assert int(flat.style) == 0
    b = flat.bounds
    assert (b.x, b.y, b.width, b.height) == (arc.bounds.x, arc.bounds.y, arc.bounds.width, arc.bounds.height)
    # The text's bounds: from the line's start over its advances, an ascent above the baseline to a descent
    # below it (20 points of ArialMT and 9 of it).
    flat_box = box(drawn["flat"])
    assert b.x == 0 and abs(b.width - (flat_box[2] - flat_box[0])) <= 4 and b.y in range(-20, -16) and b.height in range(20, 26)
    assert numpy.array_equal(drawn["arc"], drawn["half bounds"])
    # The ink where the warp model bends those bounds (the layer placed at 40, 60).
    model = arc_extent((b.x, b.y, b.x + b.width, b.y + b.height), 50.0)
    ours = box(drawn["arc"])
    assert 40 + model[0] - 2 <= ours[0] and ours[2] <= 40 + model[2] + 2, (ours, model)
    assert 60 + model[1] - 2 <= ours[1] and ours[3] <= 60 + model[3] + 2, (ours, model)
    assert ours[2] - ours[0] >= 0.75 * (model[2] - model[0])  # the text spans the bent bounds, not half of them


def test_an_arc_warp_spans_the_bounds_the_block_closes_with(psd, fmt, tmp_path):
    # Bounds twice as wide as the text's own (0, -18, 73, 4) about its centre: the text takes the arc's
    # flatter middle, within the model's bend of those bounds.
    wide = (-36.5, -18.0, 109.5, 4.0)
    drawn = {}
    for name, file_bounds in (("own", None), ("wide", wide)):
        path = tmp_path / "arc.psd"
        path.write_bytes(text_file(warp=b"warpArc", bend=50.0, file_bounds=file_bounds))
        layer = text_layer(fmt, fmt.PsdImage(str(path)))
        layer.update_text("Hello world")
        drawn[name] = box(ink(psd, layer))
    model = arc_extent(wide, 50.0)
    ours = drawn["wide"]
    assert 40 + model[0] - 2 <= ours[0] and ours[2] <= 40 + model[2] + 2 and 60 + model[1] - 2 <= ours[1], (ours, model)
    # The middle half of the arc turns half as far: the line's ends fall less below its middle.
    assert ours[3] - ours[1] < drawn["own"][3] - drawn["own"][1] - 4, drawn


# Warp styles as the warp model moves a point (X and Y from -1/2 to 1/2 across the bounds, b the bend as a
# fraction, W and H the sides): the offset about the bounds' centre (docs/standin.md).
MODEL_STYLES = {
    b"warpArcLower": lambda X, Y, b, W, H: (X * W, Y * H + b * H / 2 * (1 - 4 * X * X) * (Y + 0.5)),
    b"warpArcUpper": lambda X, Y, b, W, H: (X * W, Y * H - b * H / 2 * (1 - 4 * X * X) * (0.5 - Y)),
    b"warpArch": lambda X, Y, b, W, H: (X * W, Y * H - b * H / 2 * (1 - 4 * X * X)),
    b"warpBulge": lambda X, Y, b, W, H: (X * W, Y * H + b * H * (1 - 4 * X * X) * Y),
    b"warpFlag": lambda X, Y, b, W, H: (X * W, Y * H - b * H / 4 * numpy.sin(2 * numpy.pi * (X + 0.5))),
    b"warpRise": lambda X, Y, b, W, H: (X * W, Y * H - b * H / 2 * numpy.sin(numpy.pi * X)),
    b"warpInflate": lambda X, Y, b, W, H: (X * W * (1 + b / 2 * (1 - 4 * Y * Y)), Y * H * (1 + b / 2 * (1 - 4 * X * X))),
}


# The bounds a block closes with, a tenth wider than the text's own and lower: where the file gives them the
# warp spans them.
FILE_BOUNDS = (-4.0, -17.0, 77.0, 7.0)


@pytest.mark.parametrize("file_bounds", [None, FILE_BOUNDS], ids=["own bounds", "file bounds"])
@pytest.mark.parametrize("style", list(MODEL_STYLES), ids=[k.decode() for k in MODEL_STYLES])
def test_each_warp_style_bends_the_texts_bounds_as_the_warp_model_does(psd, fmt, tmp_path, style, file_bounds):
    path = tmp_path / "styled.psd"
    path.write_bytes(text_file(warp=style, bend=60.0, file_bounds=file_bounds))
    layer = text_layer(fmt, fmt.PsdImage(str(path)))
    b = layer.warp_settings.bounds
    if file_bounds is not None:
        assert (b.x, b.y, b.x + b.width, b.y + b.height) == FILE_BOUNDS
    layer.update_text("Hello world")
    ours = box(ink(psd, layer))
    t = numpy.linspace(-0.5, 0.5, 101)
    edges = [(x, y) for x in t for y in (-0.5, 0.5)] + [(x, y) for y in t for x in (-0.5, 0.5)]
    moved = [MODEL_STYLES[style](x, y, 0.6, b.width, b.height) for x, y in edges]
    cx, cy = 40 + b.x + b.width / 2, 60 + b.y + b.height / 2  # the layer placed at 40, 60
    model = (cx + min(p[0] for p in moved), cy + min(p[1] for p in moved), cx + max(p[0] for p in moved),
             cy + max(p[1] for p in moved))
    # The ink lies within the bent bounds and spans most of them.
    assert model[0] - 2 <= ours[0] and ours[2] <= model[2] + 2 and model[1] - 2 <= ours[1] and ours[3] <= model[3] + 2, (ours, model)
    assert ours[2] - ours[0] >= 0.8 * (model[2] - model[0]) and ours[3] - ours[1] >= 0.5 * (model[3] - model[1]), (ours, model)


def test_text_on_a_path_keeps_the_files_pixels_when_its_text_changes(psd, fmt, tmp_path):
    path = tmp_path / "on-path.psd"
    path.write_bytes(text_file(shape=2))
    doc = fmt.PsdImage(str(path))
    layer = text_layer(fmt, doc)
    before = (layer.left, layer.top, layer.right, layer.bottom), alpha(psd, layer).copy()
    layer.update_text("some text")
    assert (layer.left, layer.top, layer.right, layer.bottom) == before[0]
    assert numpy.array_equal(alpha(psd, layer), before[1])  # not drawn straight
    out = tmp_path / "changed.psd"
    doc.save(str(out))
    (theirs,) = [l for l in psd_tools.PSDImage.open(str(out)).descendants() if l.kind == "type"]
    assert theirs.text == "some text" and theirs.bbox == before[0]
    assert theirs.engine_dict["Rendered"]["Shapes"]["Children"][0]["ShapeType"] == 2
    again = text_layer(fmt, fmt.PsdImage(str(out)))
    assert again.text == "some text" and numpy.array_equal(alpha(psd, again), before[1])


def cjk_font():
    """The PostScript name of the CJK font the vertical tests draw in, None where it is not installed."""
    found = subprocess.run(["fc-list", ":postscriptname=NotoSansCJKjp-Regular", "file"], capture_output=True, text=True)
    return "NotoSansCJKjp-Regular" if found.stdout.strip() else None


def drawn_text(psd, fmt, tmp_path, text, vertical, font=None):
    """The ink of the crafted layer's text set to `text` (in `font`), horizontal or vertical, on the canvas."""
    path = tmp_path / "oriented.psd"
    path.write_bytes(text_file(vertical=vertical))
    layer = text_layer(fmt, fmt.PsdImage(str(path)))
    assert int(layer.text_data.text_orientation) == (2 if vertical else 0)
    if font is not None:
        layer.text_data.items[0].style.font_name = font
    layer.update_text(text)
    return ink(psd, layer)


def cropped(plane):
    x0, y0, x1, y1 = box(plane)
    return plane[y0:y1, x0:x1]


def overlap(a, b):
    """The intersection over union of two crops laid from their top left corners."""
    h, w = min(a.shape[0], b.shape[0]), min(a.shape[1], b.shape[1])
    a, b = a[:h, :w], b[:h, :w]
    return (a & b).sum() / (a | b).sum()


def test_vertical_text_reads_down_with_latin_turned_clockwise(psd, fmt, tmp_path):
    flat = cropped(drawn_text(psd, fmt, tmp_path, "Hello there", False))
    plane = drawn_text(psd, fmt, tmp_path, "Hello there", True)
    down = cropped(plane)
    assert abs(down.shape[0] - flat.shape[1]) <= 2 and abs(down.shape[1] - flat.shape[0]) <= 2
    assert overlap(numpy.rot90(flat, -1), down) > 0.9       # the horizontal line turned a quarter clockwise
    assert overlap(numpy.rot90(flat, 1), down) < 0.5        # not the other way
    x0, y0, x1, _ = box(plane)
    assert abs((x0 + x1) / 2 - 40) <= 2 and abs(y0 - 60) <= 3   # the line centred on its place, read from it down


@pytest.mark.skipif(cjk_font() is None, reason="Noto Sans CJK is not installed")
def test_vertical_cjk_stands_upright_in_reading_order(psd, fmt, tmp_path):
    font = cjk_font()
    alone, flat = drawn_text(psd, fmt, tmp_path, "\u65e5", True, font), drawn_text(psd, fmt, tmp_path, "\u65e5", False, font)
    assert overlap(cropped(flat), cropped(alone)) > 0.9      # the glyph upright, as horizontal text draws it
    assert overlap(numpy.rot90(cropped(flat), -1), cropped(alone)) < 0.5
    column = drawn_text(psd, fmt, tmp_path, "\u65e5\u672c\u8a9e", True, font)
    x0, y0, x1, y1 = box(column)
    assert y1 - y0 > 2.5 * (x1 - x0)                         # one column, three ems down
    top = box(alone)
    assert (column[top[1]:top[3], top[0]:top[2]] == alone[top[1]:top[3], top[0]:top[2]]).mean() > 0.97  # the first on top
    mixed = drawn_text(psd, fmt, tmp_path, "\u65e5\u672cabc", True, font)
    assert box(mixed)[2] - box(mixed)[0] <= x1 - x0 + 2      # the Latin turned into the column
    assert box(mixed)[3] > box(column)[3] - 20


@pytest.mark.skipif(not REFERENCE, reason="the document corpus is not on this machine")
def test_an_orientation_set_is_drawn_and_written_in_both_places(psd, fmt, tmp_path):
    from psd_tools.constants import Tag
    doc = fmt.PsdImage(os.path.join(CORPUS, "text.psd"))
    layer = text_layer(fmt, doc)
    flat = box(ink(psd, layer))
    layer.text_data.text_orientation = fmt.TextOrientation.VERTICAL
    layer.text_data.update_layer_data()
    down = box(ink(psd, layer))
    assert down[3] - down[1] > flat[3] - flat[1] and down[2] - down[0] < flat[2] - flat[0]   # its lines columns
    doc.save(str(tmp_path / "vertical.psd"))
    (theirs,) = [l for l in psd_tools.PSDImage.open(str(tmp_path / "vertical.psd")).descendants() if l.kind == "type"]
    assert theirs.tagged_blocks.get_data(Tag.TYPE_TOOL_OBJECT_SETTING).text_data[b"Ornt"].enum == b"Vrtc"
    shapes = theirs.engine_dict["Rendered"]["Shapes"]
    assert int(shapes["WritingDirection"]) == 2 and int(shapes["Children"][0]["Lines"]["WritingDirection"]) == 2
    assert theirs.bbox == (layer.left, layer.top, layer.right, layer.bottom)
    again = text_layer(fmt, fmt.PsdImage(str(tmp_path / "vertical.psd")))
    assert again.text_data.text_orientation == fmt.TextOrientation.VERTICAL


@pytest.mark.skipif(shutil.which("hb-shape") is None or cjk_font() is None, reason="hb-shape or Noto Sans CJK is not installed")
def test_vertical_runs_are_shaped_top_to_bottom_as_hb_shape_shapes_them():
    size, text = 100.0, "\u65e5\u672c\u3001\u8a9e"      # with an ideographic comma, which takes its vertical form
    proc = subprocess.run([TOOL, "--vertical", cjk_font(), str(size), text], capture_output=True, text=True, timeout=60)
    assert proc.returncode == 0, proc.stderr
    ours = json.loads(proc.stdout)
    scale, y, expected = size / ours["upem"], 0.0, []
    for g in hb_shape(ours, text, "ttb"):
        expected.append((g["g"], g["dx"] * scale, (y - g["dy"]) * scale))
        y -= g["ay"]
    assert [g[0] for g in ours["glyphs"]] == [g for g, _, _ in expected]
    assert [g[3] for g in ours["glyphs"]] == [0] * len(expected)   # upright
    assert [(g[1], g[2]) for g in ours["glyphs"]] == pytest.approx([(x, y) for _, x, y in expected], abs=0.01)


def test_kerning_kinds_are_drawn_and_written(psd, fmt, made, tmp_path):
    """METRIC kerns the font's pairs and MANUAL does not; OPTICAL, which the engine data's AutoKerning flag
    cannot hold apart from metrics, is kept on the portion, drawn as METRIC and written as AutoKerning true."""
    doc, layer = made
    drawn, written = {}, {}
    for kind in ("METRIC", "MANUAL", "OPTICAL"):
        layer.text_data.items[0].style.auto_kerning = getattr(fmt.AutoKerning, kind)
        layer.update_text("AVAVAV Ty")
        assert layer.text_data.items[0].style.auto_kerning == getattr(fmt.AutoKerning, kind)
        drawn[kind] = (layer.width, alpha(psd, layer))
        doc.save(str(tmp_path / "kerned.psd"))
        (theirs,) = [l for l in psd_tools.PSDImage.open(str(tmp_path / "kerned.psd")).descendants() if l.kind == "type"]
        data = theirs.engine_dict["StyleRun"]["RunArray"][0]["StyleSheet"]["StyleSheetData"]
        written[kind] = bool(data.get("AutoKerning", True))  # true where left out, as the writer reads it
    assert drawn["MANUAL"][0] > drawn["METRIC"][0] + 5     # the pairs A-V, V-A and T-y kerned closer
    assert drawn["OPTICAL"][0] == drawn["METRIC"][0] and numpy.array_equal(drawn["OPTICAL"][1], drawn["METRIC"][1])
    assert written == {"METRIC": True, "MANUAL": False, "OPTICAL": True}


def test_a_justified_paragraph_is_drawn_justified_and_keeps_its_kind(psd, fmt, tmp_path):
    """Justified (last line left: the engine data's 3) box text spreads every line but the last over the box;
    JustificationMode, which has left, right and centre alone, reads it as its last line's side, and the saved
    block keeps 3 while nobody sets the paragraph's justification."""
    words = "the quick brown fox jumps over the lazy dog and runs far away at last"
    right = {}
    for kind in (0, 3):
        path = tmp_path / "justified.psd"
        path.write_bytes(text_file(justification=kind, box=(0.0, 0.0, 200.0, 200.0)))
        doc = fmt.PsdImage(str(path))
        layer = text_layer(fmt, doc)
        assert layer.text_data.items[0].paragraph.justification == fmt.JustificationMode.LEFT
        layer.update_text(words, 20.0)
        plane = ink(psd, layer)
        rows = numpy.nonzero(plane.any(axis=1))[0]
        lines = numpy.split(rows, numpy.nonzero(numpy.diff(rows) > 1)[0] + 1)
        right[kind] = [numpy.nonzero(plane[l[0]:l[-1] + 1].any(axis=0))[0].max() + 1 for l in lines]
        doc.save(str(tmp_path / "saved.psd"))
        (theirs,) = [l for l in psd_tools.PSDImage.open(str(tmp_path / "saved.psd")).descendants() if l.kind == "type"]
        assert int(theirs.engine_dict["ParagraphRun"]["RunArray"][0]["ParagraphSheet"]["Properties"]["Justification"]) == kind
    assert len(right[3]) >= 3 and len(right[3]) == len(right[0])
    assert all(abs(r - 240) <= 3 for r in right[3][:-1])      # the box's right edge: 40 + 200
    assert right[3][-1] == right[0][-1] < 230                 # the last line as left-justified text draws it
    assert min(right[0][:-1]) < 232                          # left-justified, the lines end ragged


def test_a_custom_warp_mesh_draws_the_text_through_it(psd, fmt, tmp_path):
    left, top, right, bottom = 0.0, -20.0, 120.0, 6.0
    flat = [(left + (right - left) * i / 3, top + (bottom - top) * j / 3) for j in range(4) for i in range(4)]
    # The mesh's right column lowered by 30 points: the text's end runs down, its start stays.
    lowered = [(x, y + 30.0 * i / 3) for (x, y), i in zip(flat, [0, 1, 2, 3] * 4)]
    drawn = {}
    for name, kwargs in (("none", {}), ("at rest", {"mesh": flat}), ("lowered", {"mesh": lowered})):
        path = tmp_path / "mesh.psd"
        path.write_bytes(text_file(**kwargs))
        layer = text_layer(fmt, fmt.PsdImage(str(path)))
        layer.update_text("Hello there")
        drawn[name] = ink(psd, layer)
    iou = lambda a, b: (a & b).sum() / (a | b).sum()  # noqa: E731
    assert iou(drawn["none"], drawn["at rest"]) > 0.8      # a mesh at rest moves nothing
    plain, bent = box(drawn["none"]), box(drawn["lowered"])
    assert bent[3] - bent[1] > (plain[3] - plain[1]) + 12  # its end (x 80 of 120) runs down 20 points
    assert abs(bent[0] - plain[0]) <= 3 and abs(bent[1] - plain[1]) <= 3
    columns = numpy.nonzero(drawn["lowered"].any(axis=0))[0]
    rows_at = lambda x: numpy.nonzero(drawn["lowered"][:, x])[0].mean()  # noqa: E731
    assert rows_at(columns[-3]) - rows_at(columns[2]) > 15


@pytest.mark.skipif(liberation_sans() is None, reason="Liberation Sans is not installed")
@pytest.mark.parametrize("turn", [0.0, 30.0, -50.0])
def test_text_on_a_path_stands_along_it_within_its_range(psd, fmt, tmp_path, turn):
    # A straight cubic at `turn` degrees from the text's origin, 200 units long; the text runs over its first
    # half, so only the glyphs whose advances' centres lie within 100 units are drawn.
    import math
    from PIL import Image, ImageDraw, ImageFont
    import text_documents
    c, s = math.cos(math.radians(turn)), math.sin(math.radians(turn))
    segment = [(0.0, 0.0), (60 * c, 60 * s), (140 * c, 140 * s), (200 * c, 200 * s)]
    text, size, at = "some text on a line", 20.0, (150, 150)
    alpha = numpy.zeros((300, 300), numpy.uint8)
    alpha[150:160, 150:160] = 255  # the writer's pixels, which a path not read keeps
    path = tmp_path / "path.psd"
    path.write_bytes(text_documents.document(text, alpha, transform=(1, 0, 0, 1, *at), size=size,
                                             box=(0.0, -1.0, 200 * c, 200 * s), txt2=text_documents.text_on_path(text, [segment], 0.5)))
    layer = text_layer(fmt, fmt.PsdImage(str(path)))
    layer.update_text(layer.text)
    ours = ink(psd, layer, (300, 300))
    # The model: the glyphs Pillow lays out within the range, turned about the origin.
    font = ImageFont.truetype(liberation_sans(), int(size))
    shown = "".join(ch for k, ch in enumerate(text) if font.getlength(text[:k]) + font.getlength(ch) / 2 <= 100)
    assert 3 < len(shown) < len(text)
    flat = Image.new("L", (300, 300), 0)
    ImageDraw.Draw(flat).text(at, shown, fill=255, font=font, anchor="ls")
    model = numpy.asarray(flat.rotate(-turn, resample=Image.BILINEAR, center=at)) > 64
    assert (ours & model).sum() / (ours | model).sum() > 0.6
    # Nothing is drawn past the range: along the line, the ink ends with the last glyph within it.
    ys, xs = numpy.nonzero(ours)
    assert ((xs - at[0]) * c + (ys - at[1]) * s).max() < font.getlength(shown) + 2


def test_text_on_a_path_that_does_not_read_keeps_the_files_pixels(psd, fmt, tmp_path):
    import text_documents
    # A path frame of 6 reals, not whole segments of 8, in a layer whose own engine data call it box text.
    pixels = numpy.zeros((100, 100), numpy.uint8)
    pixels[50:60, 50:62] = 255
    path = tmp_path / "broken.psd"
    path.write_bytes(text_documents.document("some text", pixels, transform=(1, 0, 0, 1, 20, 60), box=(0.0, -1.0, 60.0, 2.0),
                                             txt2=text_documents.text_on_path("some text", [[(0, 0), (30, 0), (60, 0)]], 0.5)))
    layer = text_layer(fmt, fmt.PsdImage(str(path)))
    before = (layer.left, layer.top, layer.right, layer.bottom), alpha(psd, layer).copy()
    layer.update_text("other text")
    assert (layer.left, layer.top, layer.right, layer.bottom) == before[0]
    assert numpy.array_equal(alpha(psd, layer).copy(), before[1])


@pytest.mark.skipif(liberation_sans() is None, reason="Liberation Sans is not installed")
def test_text_on_a_curved_path_turns_each_glyph_to_the_tangent_at_its_arc_length(psd, fmt, tmp_path):
    from PIL import Image, ImageDraw, ImageFont
    import text_documents
    segment = [(0.0, 0.0), (60.0, -60.0), (140.0, -60.0), (200.0, 0.0)]
    text, size, at, to = "a curved line of text", 20.0, (50, 150), 0.45
    alpha = numpy.zeros((300, 300), numpy.uint8)
    alpha[150:160, 150:160] = 255
    path = tmp_path / "curve.psd"
    path.write_bytes(text_documents.document(text, alpha, transform=(1, 0, 0, 1, *at), size=size, box=(0.0, -45.0, 200.0, 0.0),
                                             txt2=text_documents.text_on_path(text, [segment], to)))
    layer = text_layer(fmt, fmt.PsdImage(str(path)))
    layer.update_text(layer.text)
    ours = ink(psd, layer, (300, 300))
    # The model: the cubic sampled finely, each glyph Pillow draws centred on its advance's middle at that
    # arc length, turned to the tangent there.
    t = numpy.linspace(0, to, 4001)[:, None]
    p = numpy.array(segment)
    curve = ((1 - t) ** 3 * p[0] + 3 * (1 - t) ** 2 * t * p[1] + 3 * (1 - t) * t ** 2 * p[2] + t ** 3 * p[3])
    lengths = numpy.concatenate([[0], numpy.cumsum(numpy.hypot(*numpy.diff(curve, axis=0).T))])
    font = ImageFont.truetype(liberation_sans(), int(size))
    model = numpy.zeros((300, 300), bool)
    shown = 0
    for k, ch in enumerate(text):
        width = font.getlength(ch)
        centre = font.getlength(text[:k]) + width / 2
        if centre > lengths[-1] or ch == " ":
            continue
        i = min(int(numpy.searchsorted(lengths, centre)), len(lengths) - 2)
        (x, y), (dx, dy) = curve[i], curve[i + 1] - curve[i]
        glyph = Image.new("L", (80, 80), 0)
        ImageDraw.Draw(glyph).text((40 - width / 2, 40), ch, fill=255, font=font, anchor="ls")
        turned = numpy.asarray(glyph.rotate(-numpy.degrees(numpy.arctan2(dy, dx)), resample=Image.BILINEAR, center=(40, 40))) > 64
        ox, oy = int(round(at[0] + x)) - 40, int(round(at[1] + y)) - 40
        model[oy:oy + 80, ox:ox + 80] |= turned
        shown += 1
    assert 5 < shown < len(text.replace(" ", ""))
    assert (ours & model).sum() / (ours | model).sum() > 0.6


def their_txt2(path):
    """The document's text engine data as psd-tools decodes them."""
    from psd_tools.psd import PSD
    with open(path, "rb") as f:
        blocks = PSD.read(f).layer_and_mask_information.tagged_blocks
    (data,) = [v.data for k, v in blocks.items() if (k.value if hasattr(k, "value") else k) == b"Txt2"]
    return data


def add_portion(layer, text, size):
    data = layer.text_data
    portion = data.produce_portion()
    portion.text = text
    portion.style.font_name, portion.style.font_size = "ArialMT", size
    data.add_portion(portion)
    data.update_layer_data()


# (the edit, the text it leaves, the size of the first run after it).
PATH_EDITS = [("update_text", lambda l: l.update_text("words along it"), "words along it", 20.0),
              ("text and size", lambda l: l.update_text("big ones", 26.0), "big ones", 26.0),
              ("portion added", lambda l: add_portion(l, " and more", 14.0), "some text on a curve and more", 20.0)]


@pytest.mark.skipif(liberation_sans() is None, reason="Liberation Sans is not installed")
@pytest.mark.parametrize("edit, text, size", [e[1:] for e in PATH_EDITS], ids=[e[0] for e in PATH_EDITS])
def test_a_changed_text_on_a_path_is_saved_into_its_story_and_drawn_along_the_path_again(psd, fmt, tmp_path, edit, text, size):
    import text_documents
    segment = [(0.0, 0.0), (60.0, -60.0), (140.0, -60.0), (200.0, 0.0)]

    def made(name, content, size=20.0):
        pixels = numpy.zeros((300, 300), numpy.uint8)
        pixels[150:160, 150:160] = 255  # the writer's pixels, kept where a path does not read
        path = tmp_path / name
        path.write_bytes(text_documents.document(content, pixels, transform=(1, 0, 0, 1, 50, 150), size=size,
                                                 box=(0.0, -45.0, 200.0, 0.0),
                                                 txt2=text_documents.text_on_path(content, [segment], 0.9)))
        return path

    source = made("source.psd", "some text on a curve")
    untouched = tmp_path / "untouched.psd"
    fmt.PsdImage(str(source)).save(str(untouched))
    assert untouched.read_bytes() == source.read_bytes()
    doc = fmt.PsdImage(str(source))
    layer = text_layer(fmt, doc)
    edit(layer)
    drawn = ink(psd, layer, (300, 300))
    out = tmp_path / "changed.psd"
    doc.save(str(out))
    # psd-tools reads the new text and its runs in both blocks; the story's frame and other keys are as they were.
    before, after = their_txt2(str(source)), their_txt2(str(out))
    (theirs,) = [l for l in psd_tools.PSDImage.open(str(out)).descendants() if l.kind == "type"]
    assert theirs.text == text
    story, was = after["1"]["1"][0], before["1"]["1"][0]
    assert story["0"]["0"] == text + "\r"
    for part, run in (("5", "ParagraphRun"), ("6", "StyleRun")):
        assert [r["1"] for r in story["0"][part]["0"]] == list(theirs.engine_dict[run]["RunLengthArray"])
        assert all(r["0"] == was["0"][part]["0"][0]["0"] for r in story["0"][part]["0"])
    assert story["0"]["10"] == was["0"]["10"] and story["1"] == was["1"] and after["0"] == before["0"]
    # The module reads the path back: the saved pixels are the drawing, and a new text is drawn along the path
    # as in a document made with it.
    again = text_layer(fmt, fmt.PsdImage(str(out)))
    assert again.text == text and overlap_of(ink(psd, again, (300, 300)), drawn) > 0.98
    again.update_text("so far")
    fresh = text_layer(fmt, fmt.PsdImage(str(made("fresh.psd", "so far", size))))
    fresh.update_text("so far")
    assert overlap_of(ink(psd, again, (300, 300)), ink(psd, fresh, (300, 300))) > 0.98


def overlap_of(a, b):
    """The intersection over union of two planes of one canvas."""
    return (a & b).sum() / max(1, (a | b).sum())


def test_a_story_two_layers_name_is_kept_when_one_of_them_changes(psd, fmt, tmp_path):
    import text_documents
    pixels = numpy.zeros((300, 300), numpy.uint8)
    pixels[150:160, 150:160] = 255
    source = tmp_path / "source.psd"
    source.write_bytes(text_documents.document("some text", pixels, transform=(1, 0, 0, 1, 50, 150), box=(0.0, -45.0, 200.0, 0.0),
                                               txt2=text_documents.text_on_path("some text", [[(0, 0), (60, -60), (140, -60), (200, 0)]], 0.9)))
    doc = fmt.PsdImage(str(source))
    layer = text_layer(fmt, doc)
    copy = layer.shallow_copy()  # its type data name the original's story
    doc.layers = list(doc.layers) + [copy]
    fmt.layers.TextLayer._cast_to(copy).value.update_text("the copy's words")
    out = tmp_path / "copied.psd"
    doc.save(str(out))
    assert their_txt2(str(out))["1"]["1"][0]["0"]["0"] == "some text\r"
    assert [l.text for l in psd_tools.PSDImage.open(str(out)).descendants() if l.kind == "type"] == ["some text", "the copy's words"]
