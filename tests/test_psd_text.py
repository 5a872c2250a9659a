"""The text of loaded text layers: TextLayer.text, inner_text and the text data's portions read the layer's
type tool block (the text descriptor's text and the engine data's text, one portion a style run with the
run's font name and size), as psd-tools reads them; a text change is saved into both places, its runs
fitted to it, and a change the stand-in cannot write fails the save naming the block."""

import datetime
import io
import os
import struct

import pytest

from psd_corpus import CORPUS, REFERENCE, crafted, their_runs

psd_tools = pytest.importorskip("psd_tools")

pytestmark = pytest.mark.filterwarnings("ignore")  # the independent reader's warnings about blocks it skips


def unicode(text):
    return struct.pack(">I", len(text) + 1) + text.encode("utf-16-be") + b"\0\0"


def ps_string(text):
    raw = b"\xfe\xff" + text.encode("utf-16-be")
    return b"(" + raw.replace(b"\\", b"\\\\").replace(b"(", b"\\(").replace(b")", b"\\)") + b")"


def engine(text, runs, fonts):
    """Engine data with the text, one paragraph run and the style runs ((length, font index, size), ...)."""
    styles = b" ".join(b"<< /StyleSheet << /StyleSheetData << /Font %d /FontSize %.1f >> >> >>" % (f, s)
                       for _, f, s in runs)
    lengths = b" ".join(b"%d" % n for n, _, _ in runs)
    font_set = b" ".join(b"<< /Name " + ps_string(name) + b" /Type 1 >>" for name in fonts)
    return (b"\n\n<<\n\t/EngineDict\n\t<<\n\t\t/Editor\n\t\t<<\n\t\t\t/Text " + ps_string(text + "\r") +
            b"\n\t\t>>\n\t\t/ParagraphRun\n\t\t<<\n\t\t\t/RunArray [ << /ParagraphSheet << /DefaultStyleSheet 0 >> >> ]"
            b"\n\t\t\t/RunLengthArray [ %d ]\n\t\t>>\n\t\t/StyleRun\n\t\t<<\n\t\t\t/RunArray [ " % (len(text) + 1) +
            styles + b" ]\n\t\t\t/RunLengthArray [ " + lengths + b" ]\n\t\t>>\n\t>>\n\t/ResourceDict\n\t<<\n\t\t"
            b"/FontSet [ " + font_set + b" ]\n\t>>\n>>")


def type_tool(text, runs, fonts, data=None):
    """A type tool block: transform, the text descriptor (its text and engine data), the warp and bounds."""
    data = data or engine(text, runs, fonts)
    descriptor = (unicode("") + struct.pack(">I", 0) + b"TxLr" + struct.pack(">I", 2) +
                  struct.pack(">I", 0) + b"Txt " + b"TEXT" + unicode(text) +
                  struct.pack(">I", 10) + b"EngineData" + b"tdta" + struct.pack(">I", len(data)) + data)
    warp = unicode("") + struct.pack(">I", 0) + b"warp" + struct.pack(">I", 0)
    block = (struct.pack(">H6d", 1, 1, 0, 0, 1, 0, 0) + struct.pack(">HI", 50, 16) + descriptor +
             struct.pack(">HI", 1, 16) + warp + struct.pack(">4i", 0, 0, 4, 4))
    return block + bytes(-len(block) % 4)


TEXT = "Hello world"
RUNS = [(6, 0, 20.0), (6, 1, 9.0)]  # "Hello " and "world\r"
FONTS = ["ArialMT", "Courier"]


@pytest.fixture
def text_file(tmp_path):
    path = tmp_path / "text.psd"
    path.write_bytes(crafted(blocks=[(b"TySh", type_tool(TEXT, RUNS, FONTS))]))
    return path


def text_layer(fmt, doc):
    (layer,) = [fmt.layers.TextLayer._cast_to(l).value for l in doc.layers if fmt.layers.TextLayer._is_assignable(l)]
    return layer


def their_text(path):
    (layer,) = [l for l in psd_tools.PSDImage.open(str(path)).descendants() if l.kind == "type"]
    return layer


def our_runs(layer):
    return [(p.text, p.style.font_name, p.style.font_size) for p in layer.text_data.items]


def test_a_loaded_text_layer_reads_its_type_tool_block(fmt, text_file):
    layer = text_layer(fmt, fmt.PsdImage(str(text_file)))
    theirs = their_text(text_file)
    assert layer.text == layer.inner_text == theirs.text == TEXT
    assert our_runs(layer) == their_runs(theirs) == [("Hello ", "ArialMT", 20.0), ("world", "Courier", 9.0)]
    assert layer.text_data.text == TEXT


@pytest.mark.parametrize("new, runs", [
    ("Hello there, world", [("Hello ", "ArialMT", 20.0), ("there, world", "Courier", 9.0)]),
    ("Hello you", [("Hello ", "ArialMT", 20.0), ("you", "Courier", 9.0)]),
    ("Hi", [("Hi", "ArialMT", 20.0)]),  # shorter than the first run: it takes the whole text
], ids=["longer", "shorter", "shorter than the first run"])
def test_a_text_change_is_saved_into_the_descriptor_and_the_engine_data(fmt, text_file, tmp_path, new, runs):
    doc = fmt.PsdImage(str(text_file))
    text_layer(fmt, doc).update_text(new)
    out = tmp_path / "changed.psd"
    doc.save(str(out))
    theirs = their_text(out)
    assert theirs.text == new and str(theirs.engine_dict["Editor"]["Text"].value) == new + "\r"
    assert their_runs(theirs) == runs
    assert list(theirs.engine_dict["ParagraphRun"]["RunLengthArray"]) == [len(new) + 1]
    again = text_layer(fmt, fmt.PsdImage(str(out)))
    assert again.text == new and our_runs(again) == runs


def test_text_left_as_it_was_saves_the_block_as_read(fmt, text_file, tmp_path):
    untouched = tmp_path / "untouched.psd"
    fmt.PsdImage(str(text_file)).save(str(untouched))
    doc = fmt.PsdImage(str(text_file))
    layer = text_layer(fmt, doc)
    layer.text_data.update_layer_data()  # the same text written back
    out = tmp_path / "same.psd"
    doc.save(str(out))
    assert out.read_bytes() == untouched.read_bytes()
    assert type_tool(TEXT, RUNS, FONTS) in out.read_bytes()


def test_a_text_change_the_block_cannot_take_fails_and_leaves_the_layer(fmt, tmp_path):
    block = bytearray(type_tool(TEXT, RUNS, FONTS))
    data = bytes(block).replace(b"/Text (", b"/Txet (")  # engine data without its text
    path = tmp_path / "odd.psd"
    path.write_bytes(crafted(blocks=[(b"TySh", data)]))
    doc = fmt.PsdImage(str(path))
    layer = text_layer(fmt, doc)
    with pytest.raises(RuntimeError, match=r"InvalidOperationException.*text of layer 'a' cannot be changed: its "
                                           r"'TySh' block cannot be read whole: its engine data holds no text"):
        layer.update_text("changed")
    assert layer.text == TEXT
    doc.save(str(tmp_path / "out.psd"))
    assert (tmp_path / "out.psd").read_bytes() == path.read_bytes()


def test_a_changed_value_of_a_block_kept_as_read_fails_the_save(fmt, tmp_path):
    # The stand-in keeps a type tool resource as read: a value changed through it cannot be written.
    path = tmp_path / "text.psd"
    path.write_bytes(crafted(blocks=[(b"TySh", type_tool(TEXT, RUNS, FONTS))]))
    doc = fmt.PsdImage(str(path))
    layer = doc.layers[0]
    (resource,) = [r for r in layer.resources if str(r).endswith("TypeToolInfo6Resource")]
    typed = fmt.layers.layerresources.TypeToolInfo6Resource._cast_to(resource).value
    name = next(p for p in ("top", "left", "bottom", "right") if hasattr(typed, p))
    setattr(typed, name, getattr(typed, name) + 5)
    with pytest.raises(RuntimeError, match=r"ImageSaveException.*'TySh' layer block cannot be written"):
        doc.save(str(tmp_path / "out.psd"))


@pytest.mark.skipif(not REFERENCE, reason="the document corpus is not on this machine")
@pytest.mark.parametrize("name", ["text.psd", "text.psb", "clip-adjustment.psd", "transparency/fill-opacity.psd"])
def test_corpus_text_layers_read_as_the_independent_reader_reads_them(fmt, name):
    path = os.path.join(CORPUS, name)
    ours = text_layer(fmt, fmt.PsdImage(path))
    theirs = their_text(path)
    assert ours.text == theirs.text
    assert our_runs(ours) == [(t, f, s) for t, f, s in their_runs(theirs) if t or len(their_runs(theirs)) == 1]


# (property, a value, the block that keeps it): the values of a loaded layer a save keeps as read.
KEPT_AS_READ = [
    ("text_bound_box", lambda psd: psd.RectangleF(1, 2, 30, 40), "'TySh' block"),
    ("transform_matrix", lambda psd: [2.0, 0.0, 0.0, 2.0, 0.0, 0.0], "'TySh' block"),
    ("layer_creation_date_time", lambda psd: datetime.datetime(2020, 5, 1), "'cust' block"),
]


@pytest.mark.parametrize("prop, value, block", KEPT_AS_READ, ids=[k[0] for k in KEPT_AS_READ])
def test_a_changed_value_the_save_keeps_as_read_fails_it(psd, fmt, text_file, tmp_path, prop, value, block):
    doc = fmt.PsdImage(str(text_file))
    layer = text_layer(fmt, doc)
    getattr(layer, prop)  # read alone, it changes nothing
    doc.save(str(tmp_path / "read.psd"))
    setattr(layer, prop, value(psd))
    managed = "".join(w.title() for w in prop.split("_"))
    with pytest.raises(RuntimeError, match=rf"ImageSaveException.*the changed {managed} of the {block} of layer 'a' "
                                           "cannot be written"):
        doc.save(str(tmp_path / "out.psd"))
    assert not (tmp_path / "out.psd").exists()


def test_a_style_change_of_a_loaded_portion_is_saved_and_put_back_saves_the_block_as_read(fmt, text_file, tmp_path):
    doc = fmt.PsdImage(str(text_file))
    portions = list(text_layer(fmt, doc).text_data.items)
    assert [p.style.font_size for p in portions] == [20.0, 9.0]  # read alone, they change nothing
    doc.save(str(tmp_path / "read.psd"))
    portions[1].style.font_size = 30.0
    doc.save(str(tmp_path / "out.psd"))
    assert their_runs(their_text(tmp_path / "out.psd")) == [("Hello ", "ArialMT", 20.0), ("world", "Courier", 30.0)]
    portions[1].style.font_size = 9.0  # put back, the block saves as read (the layer drawn anew from it)
    doc.save(str(tmp_path / "back.psd"))
    assert type_tool(TEXT, RUNS, FONTS) in (tmp_path / "back.psd").read_bytes()


def sheet_engine(text, runs, fonts, sheets, paragraphs, normal):
    """Engine data whose style runs ((length, font index or None, size or None), ...) may name no font or size,
    with the style sheets ((font, size), ...) of its resources, the paragraph runs ((length, default style
    sheet or None), ...) and the normal style sheet."""
    def data(font, size):
        return (b"/Font %d " % font if font is not None else b"") + (b"/FontSize %.1f " % size if size is not None else b"")
    styles = b" ".join(b"<< /StyleSheet << /StyleSheetData << " + data(f, s) + b"/Kerning 0 >> >> >>" for _, f, s in runs)
    paragraph = b" ".join(b"<< /ParagraphSheet << " + (b"/DefaultStyleSheet %d " % d if d is not None else b"") +
                          b"/Properties << /Justification 0 >> >> >>" for _, d in paragraphs)
    sheet_set = b" ".join(b"<< /Name (s) /StyleSheetData << " + data(f, s) + b">> >>" for f, s in sheets)
    font_set = b" ".join(b"<< /Name " + ps_string(name) + b" /Type 1 >>" for name in fonts)
    lengths = lambda items: b" ".join(b"%d" % item[0] for item in items)  # noqa: E731
    return (b"\n\n<<\n\t/EngineDict\n\t<<\n\t\t/Editor\n\t\t<<\n\t\t\t/Text " + ps_string(text + "\r") +
            b"\n\t\t>>\n\t\t/ParagraphRun\n\t\t<<\n\t\t\t/RunArray [ " + paragraph + b" ]\n\t\t\t/RunLengthArray [ " +
            lengths(paragraphs) + b" ]\n\t\t>>\n\t\t/StyleRun\n\t\t<<\n\t\t\t/RunArray [ " + styles +
            b" ]\n\t\t\t/RunLengthArray [ " + lengths(runs) + b" ]\n\t\t>>\n\t>>\n\t/ResourceDict\n\t<<\n\t\t"
            b"/FontSet [ " + font_set + b" ]\n\t\t/StyleSheetSet [ " + sheet_set + b" ]\n\t\t/TheNormalStyleSheet %d" % normal +
            b"\n\t>>\n>>")


def their_inherited_runs(layer):
    """(text, font name, size) of each style run as psd-tools decodes the engine data, a font or size the run
    does not name taken from the style sheet of the paragraph it starts in (or the normal style sheet)."""
    engine_dict, resources = layer.engine_dict, layer.resource_dict
    text = str(engine_dict["Editor"]["Text"].value)
    sheets, normal = resources["StyleSheetSet"], int(resources["TheNormalStyleSheet"])
    ends, at = [], 0
    for sheet, length in zip(engine_dict["ParagraphRun"]["RunArray"], engine_dict["ParagraphRun"]["RunLengthArray"]):
        at += int(length)
        ends.append((at, int(sheet["ParagraphSheet"].get("DefaultStyleSheet", normal))))
    out, at = [], 0
    for sheet, length in zip(engine_dict["StyleRun"]["RunArray"], engine_dict["StyleRun"]["RunLengthArray"]):
        own = sheet["StyleSheet"]["StyleSheetData"]
        inherited = sheets[next((s for end, s in ends if at < end), normal)]["StyleSheetData"]
        font = own["Font"] if "Font" in own else inherited["Font"]
        size = own["FontSize"] if "FontSize" in own else inherited["FontSize"]
        out.append((text[at:at + int(length)].rstrip("\r"), str(resources["FontSet"][int(font)]["Name"].value), float(size)))
        at += int(length)
    return out


# (case, style runs, style sheets, paragraph runs, the normal style sheet, the portions' runs)
INHERITED = [
    ("the paragraph's style sheet", [(6, None, 20.0), (6, 1, None)], [(0, 12.0), (2, 30.0)], [(12, 1)], 0,
     [("Hello ", "Times", 20.0), ("world", "Courier", 30.0)]),
    ("the normal style sheet", [(6, None, None), (6, 0, 9.0)], [(1, 14.0)], [(12, None)], 0,
     [("Hello ", "Courier", 14.0), ("world", "ArialMT", 9.0)]),
    ("each paragraph's own", [(6, None, None), (6, None, None)], [(0, 11.0), (2, 15.0)], [(6, 0), (6, 1)], 0,
     [("Hello ", "ArialMT", 11.0), ("world", "Times", 15.0)]),
]


@pytest.mark.parametrize("case, runs, sheets, paragraphs, normal, expected", INHERITED, ids=[c[0] for c in INHERITED])
def test_a_style_run_without_a_font_takes_its_style_sheets(fmt, tmp_path, case, runs, sheets, paragraphs, normal, expected):
    fonts = ["ArialMT", "Courier", "Times"]
    path = tmp_path / "inherited.psd"
    path.write_bytes(crafted(blocks=[(b"TySh", type_tool(TEXT, runs, fonts,
                                                         sheet_engine(TEXT, runs, fonts, sheets, paragraphs, normal)))]))
    assert our_runs(text_layer(fmt, fmt.PsdImage(str(path)))) == their_inherited_runs(their_text(path)) == expected


@pytest.mark.skipif(not REFERENCE, reason="the document corpus is not on this machine")
@pytest.mark.parametrize("name", ["text.psd", "text.psb", "clip-adjustment.psd"])
def test_get_fonts_gives_the_font_set_as_psd_tools_reads_it(psd, fmt, name):
    doc = fmt.PsdImage(os.path.join(CORPUS, name))
    (layer,) = [fmt.layers.TextLayer._cast_to(l).value for l in doc.layers if fmt.layers.TextLayer._is_assignable(l)]
    (their,) = [l for l in psd_tools.PSDImage.open(os.path.join(CORPUS, name)).descendants() if l.kind == "type"]
    fonts = layer.get_fonts()
    expected = their.resource_dict["FontSet"]
    assert [f.post_script_name for f in fonts] == [str(f["Name"].value) for f in expected]
    assert [(f.font_type, f.script, f.synthetic) for f in fonts] == \
        [(int(f["FontType"]), int(f["Script"]), bool(int(f["Synthetic"]))) for f in expected]
    by_name = {f.post_script_name: f for f in fonts}
    assert (by_name["MyriadPro-Regular"].family_name, by_name["MyriadPro-Regular"].style) == ("MyriadPro", psd.FontStyle.REGULAR)


def test_get_fonts_reads_family_and_style_from_the_name(psd, fmt, tmp_path):
    path = tmp_path / "fonts.psd"
    names = ["DejaVuSans-BoldOblique", "Helvetica", "MyriadPro-It"]
    path.write_bytes(crafted(blocks=[(b"TySh", type_tool(TEXT, RUNS, names))]))
    (layer,) = [fmt.layers.TextLayer._cast_to(l).value for l in fmt.PsdImage(str(path)).layers]
    assert [(f.family_name, f.style) for f in layer.get_fonts()] == [
        ("DejaVuSans", psd.FontStyle.BOLD | psd.FontStyle.ITALIC), ("Helvetica", psd.FontStyle.REGULAR),
        ("MyriadPro", psd.FontStyle.ITALIC)]
