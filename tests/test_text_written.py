"""Text layers' type data read whole and written whole: every style and paragraph value of a loaded layer's
portions equals psd-tools' reading of its engine data, and every change a user makes (style and paragraph
values, a font the block lacks, portions added and removed, update_text's size, colour and place, a made
layer's styles) is written into the type tool block, read back by psd-tools and by the stand-in."""

import os

import pytest

from psd_corpus import CORPUS, REFERENCE, crafted

psd_tools = pytest.importorskip("psd_tools")

pytestmark = pytest.mark.filterwarnings("ignore")

TEXT_FILES = ["text.psd", "text.psb", "clip-adjustment.psd", "transparency/fill-opacity.psd"]


def text_layer(fmt, doc):
    (layer,) = [fmt.layers.TextLayer._cast_to(l).value for l in doc.layers if fmt.layers.TextLayer._is_assignable(l)]
    return layer


def their_layer(path):
    (layer,) = [l for l in psd_tools.PSDImage.open(str(path)).descendants() if l.kind == "type"]
    return layer


def their_style(layer, run):
    """The style values of a run as psd-tools reads the engine data: the run's own over its paragraph's
    style sheet (the normal one)."""
    resources, engine = layer.resource_dict, layer.engine_dict
    normal = resources["StyleSheetSet"][int(resources.get("TheNormalStyleSheet", 0))]["StyleSheetData"]
    own = engine["StyleRun"]["RunArray"][run]["StyleSheet"]["StyleSheetData"]
    return lambda key, default: own[key] if key in own else normal[key] if key in normal else default


def argb(colour):
    values = [round(float(v) * 255) for v in colour["Values"]]
    return values[0] << 24 | values[1] << 16 | values[2] << 8 | values[3]


STYLE_KEYS = [  # (our property, the engine data's key, psd-tools' default where neither gives one)
    ("font_size", "FontSize", 12.0), ("auto_leading", "AutoLeading", True), ("leading", "Leading", 0.0),
    ("tracking", "Tracking", 0), ("kerning", "Kerning", 0), ("baseline_shift", "BaselineShift", 0.0),
    ("horizontal_scale", "HorizontalScale", 1.0), ("vertical_scale", "VerticalScale", 1.0),
    ("faux_bold", "FauxBold", False), ("faux_italic", "FauxItalic", False), ("underline", "Underline", False),
    ("strikethrough", "Strikethrough", False), ("standard_ligatures", "Ligatures", True),
    ("discretionary_ligatures", "DLigatures", False), ("no_break", "NoBreak", False),
]
PARAGRAPH_KEYS = [
    ("first_line_indent", "FirstLineIndent", 0.0), ("start_indent", "StartIndent", 0.0),
    ("end_indent", "EndIndent", 0.0), ("space_before", "SpaceBefore", 0.0), ("space_after", "SpaceAfter", 0.0),
    ("auto_hyphenate", "AutoHyphenate", True), ("auto_leading", "AutoLeading", 1.2),
]


@pytest.mark.skipif(not REFERENCE, reason="the document corpus is not on this machine")
@pytest.mark.parametrize("name", TEXT_FILES)
def test_every_value_of_a_loaded_layer_equals_psd_tools_reading(fmt, name):
    path = os.path.join(CORPUS, name)
    ours, theirs = text_layer(fmt, fmt.PsdImage(path)), their_layer(path)
    portions = list(ours.text_data.items)
    text, at, runs = str(theirs.engine_dict["Editor"]["Text"].value), 0, []
    for k, length in enumerate(theirs.engine_dict["StyleRun"]["RunLengthArray"]):
        if text[at:at + int(length)].rstrip("\r") or not runs:  # a run of the closing return alone has no portion
            runs.append(k)
        at += int(length)
    assert len(portions) == len(runs)
    for k, portion in zip(runs, portions):
        style = their_style(theirs, k)
        for prop, key, default in STYLE_KEYS:
            assert getattr(portion.style, prop) == pytest.approx(type(default)(style(key, default))), (k, prop)
        assert portion.style.font_caps == int(style("FontCaps", 0))
        assert portion.style.font_baseline == int(style("FontBaseline", 0))
        assert portion.style.auto_kerning == (1 if bool(style("AutoKerning", True)) else 0)
        assert portion.style.fill_color.to_argb() & 0xFFFFFFFF == argb(style("FillColor", {"Values": [1, 0, 0, 0]}))
        fonts = theirs.resource_dict["FontSet"]
        assert portion.style.font_name == str(fonts[int(style("Font", 0))]["Name"].value)
        paragraph = theirs.engine_dict["ParagraphRun"]["RunArray"][0]["ParagraphSheet"]["Properties"]
        for prop, key, default in PARAGRAPH_KEYS:
            expected = paragraph[key] if key in paragraph else default
            assert getattr(portion.paragraph, prop) == pytest.approx(type(default)(expected)), (k, prop)
        assert int(portion.paragraph.justification) == min(int(paragraph.get("Justification", 0)), 2)


def two_runs(tmp_path):
    """A document whose text layer holds "Hello world" in two style runs, ArialMT 20 and Courier 9."""
    import struct

    def unicode(text):
        return struct.pack(">I", len(text) + 1) + text.encode("utf-16-be") + b"\0\0"

    def ps(text):
        raw = b"\xfe\xff" + text.encode("utf-16-be")
        return b"(" + raw.replace(b"\\", b"\\\\").replace(b"(", b"\\(").replace(b")", b"\\)") + b")"

    engine = (b"\n\n<<\n\t/EngineDict\n\t<<\n\t\t/Editor\n\t\t<<\n\t\t\t/Text " + ps("Hello world\r") +
              b"\n\t\t>>\n\t\t/ParagraphRun\n\t\t<<\n\t\t\t/RunArray [ << /ParagraphSheet << /DefaultStyleSheet 0 "
              b"/Properties << /Justification 0 /FirstLineIndent 0.0 >> >> >> ]\n\t\t\t/RunLengthArray [ 12 ]\n\t\t>>"
              b"\n\t\t/StyleRun\n\t\t<<\n\t\t\t/RunArray [ << /StyleSheet << /StyleSheetData << /Font 0 /FontSize 20.0 "
              b"/FillColor << /Type 1 /Values [ 1.0 0.0 0.0 0.0 ] >> >> >> >> << /StyleSheet << /StyleSheetData << "
              b"/Font 1 /FontSize 9.0 >> >> >> ]\n\t\t\t/RunLengthArray [ 6 6 ]\n\t\t>>\n\t>>\n\t/ResourceDict\n\t<<"
              b"\n\t\t/FontSet [ << /Name " + ps("ArialMT") + b" /Script 0 /FontType 1 /Synthetic 0 >> << /Name " +
              ps("Courier") + b" /Script 0 /FontType 1 /Synthetic 0 >> ]\n\t>>\n>>")
    descriptor = (unicode("") + struct.pack(">I", 0) + b"TxLr" + struct.pack(">I", 2) + struct.pack(">I", 0) + b"Txt " +
                  b"TEXT" + unicode("Hello world") + struct.pack(">I", 10) + b"EngineData" + b"tdta" +
                  struct.pack(">I", len(engine)) + engine)
    warp = unicode("") + struct.pack(">I", 0) + b"warp" + struct.pack(">I", 0)
    block = (struct.pack(">H6d", 1, 1, 0, 0, 1, 2, 3) + struct.pack(">HI", 50, 16) + descriptor +
             struct.pack(">HI", 1, 16) + warp + struct.pack(">4i", 0, 0, 4, 4))
    path = tmp_path / "runs.psd"
    path.write_bytes(crafted(blocks=[(b"TySh", block + bytes(-len(block) % 4))]))
    return path


def runs_of(layer):
    """(text, font, size, fill ARGB, faux bold) of each style run psd-tools reads."""
    text = str(layer.engine_dict["Editor"]["Text"].value)
    fonts = layer.resource_dict["FontSet"]
    out, at = [], 0
    for sheet, length in zip(layer.engine_dict["StyleRun"]["RunArray"], layer.engine_dict["StyleRun"]["RunLengthArray"]):
        data = sheet["StyleSheet"]["StyleSheetData"]
        fill = argb(data["FillColor"]) if "FillColor" in data else 0xFF000000
        out.append((text[at:at + int(length)].rstrip("\r"), str(fonts[int(data["Font"])]["Name"].value),
                    float(data["FontSize"]), fill, bool(data.get("FauxBold", False))))
        at += int(length)
    return out


def change_style(psd, text):
    second = text.items[1].style
    second.font_size, second.faux_bold = 30.0, True
    second.fill_color = psd.Color.from_argb(255, 200, 10, 20)


def add_portion(psd, text):
    portion = text.produce_portion()
    portion.text = "!"
    portion.style.font_name = "TimesNewRomanPSMT"
    portion.style.font_size = 14.0
    text.add_portion(portion)


def remove_portion(psd, text):
    text.remove_portion(0)


# (case, the change, the runs psd-tools reads back)
CHANGES = [
    ("a style's values", change_style,
     [("Hello ", "ArialMT", 20.0, 0xFF000000, False), ("world", "Courier", 30.0, 0xFFC80A14, True)]),
    ("a portion added in a font the block lacks", add_portion,
     [("Hello ", "ArialMT", 20.0, 0xFF000000, False), ("world", "Courier", 9.0, 0xFF000000, False),
      ("!", "TimesNewRomanPSMT", 14.0, 0xFF000000, False)]),
    ("a portion removed", remove_portion, [("world", "Courier", 9.0, 0xFF000000, False)]),
]


@pytest.mark.parametrize("case, change, runs", CHANGES, ids=[c[0] for c in CHANGES])
def test_a_change_of_the_text_data_is_written_whole(psd, fmt, tmp_path, case, change, runs):
    path = two_runs(tmp_path)
    doc = fmt.PsdImage(str(path))
    layer = text_layer(fmt, doc)
    text = layer.text_data
    change(psd, text)
    text.update_layer_data()
    out = tmp_path / "out.psd"
    doc.save(str(out))
    theirs = their_layer(out)
    joined = "".join(r[0] for r in runs)
    assert theirs.text == joined == layer.text
    assert runs_of(theirs) == runs
    assert list(theirs.engine_dict["ParagraphRun"]["RunLengthArray"]) == [len(joined) + 1]
    again = text_layer(fmt, fmt.PsdImage(str(out)))
    assert [(p.text, p.style.font_name, p.style.font_size) for p in again.text_data.items] == [r[:3] for r in runs]


def test_a_paragraph_change_is_written_and_the_writers_fields_stay(fmt, tmp_path):
    path = two_runs(tmp_path)
    doc = fmt.PsdImage(str(path))
    paragraph = text_layer(fmt, doc).text_data.items[0].paragraph
    paragraph.justification = fmt.JustificationMode.CENTER
    paragraph.space_before = 6.5
    out = tmp_path / "out.psd"
    doc.save(str(out))
    props = their_layer(out).engine_dict["ParagraphRun"]["RunArray"][0]["ParagraphSheet"]
    assert int(props["Properties"]["Justification"]) == 2 and float(props["Properties"]["SpaceBefore"]) == 6.5
    assert float(props["Properties"]["FirstLineIndent"]) == 0.0 and int(props["DefaultStyleSheet"]) == 0
    assert type(props["Properties"]["Justification"]).__name__ == "Integer"


def test_update_text_size_colour_and_place_are_written(psd, fmt, tmp_path):
    path = two_runs(tmp_path)
    doc = fmt.PsdImage(str(path))
    text_layer(fmt, doc).update_text("Hi there", psd.Point(40, 50), 16.0, psd.Color.from_argb(255, 0, 0, 255))
    out = tmp_path / "out.psd"
    doc.save(str(out))
    theirs = their_layer(out)
    # The first run keeps its length, the last takes what the text lost.
    assert runs_of(theirs) == [("Hi the", "ArialMT", 16.0, 0xFF0000FF, False), ("re", "Courier", 16.0, 0xFF0000FF, False)]
    assert tuple(theirs.transform)[4:] == (40.0, 50.0)


def test_a_made_layers_style_values_are_written(psd, fmt, tmp_path):
    doc = fmt.PsdImage(60, 30)
    layer = doc.add_text_layer("Made", psd.Rectangle(2, 3, 50, 20))
    style = layer.text_data.items[0].style
    style.fill_color = psd.Color.from_argb(255, 0, 128, 0)
    style.underline = True
    out = tmp_path / "made.psd"
    doc.save(str(out))
    (theirs,) = [l for l in psd_tools.PSDImage.open(str(out)).descendants() if l.kind == "type"]
    data = theirs.engine_dict["StyleRun"]["RunArray"][0]["StyleSheet"]["StyleSheetData"]
    assert argb(data["FillColor"]) == 0xFF008000 and bool(data["Underline"]) and theirs.text == "Made"
