"""The text module: its types and marks, a text layer's text data with its portions changed and read back,
the portion, style and paragraph value kinds and refusals, and the interface casting services (what
reaches the managed side for None, a struct wrapper and a class wrapper)."""

import pytest

from conftest import journal_fixture, raises, short_names, wrapped, wrapper

TX = "brimle.psd.fileformats.psd.layers.text"
SHORT = short_names(["IText", "ITextPortion", "ITextStyle", "ITextParagraph", "TextFontInfo"],
                    "fileformats.psd.layers.text")


@pytest.fixture(scope="module")
def tx(psd):
    return psd.fileformats.psd.layers.text


journal = journal_fixture(SHORT)


@pytest.fixture
def layer(psd):
    doc = psd.fileformats.psd.PsdImage(40, 20)
    return doc.add_text_layer("Hello", psd.Rectangle(0, 0, 30, 10))


def test_module_types(psd, tx):
    assert [k for k in vars(tx) if not k.startswith("__")] == [
        "IText", "ITextParagraph", "ITextPortion", "ITextStyle", "TextFontInfo"]
    assert tx.__package__ == "brimle.psd.fileformats.psd.layers" and not hasattr(tx, "__path__")
    for name in ("IText", "ITextParagraph", "ITextPortion", "ITextStyle", "TextFontInfo"):
        raises(TypeError, "type has no available constructor", getattr(tx, name))


def test_portions_change_and_read_back(psd, tx, layer):
    text = layer.text_data
    assert type(text) is tx.IText and text.text == "Hello"
    (first,) = list(text.items)
    assert type(first) is tx.ITextPortion and first.text == "Hello"
    extra = text.produce_portion()
    extra.text = " world"
    text.add_portion(extra)
    assert text.text == "Hello world"
    text.insert_portion(text.produce_portion(), 0)
    assert len(list(text.items)) == 3
    text.remove_portion(0)
    made = list(text.produce_portions(["!", "?"], first.style, None))
    assert [p.text for p in made] == ["!", "?"]
    for p in made:
        text.add_portion(p)
    assert text.text == "Hello world!?"
    assert layer.text == "Hello"
    text.update_layer_data()
    assert layer.text == "Hello world!?"
    with pytest.raises(RuntimeError):
        text.remove_portion(9)
    assert text.text == "Hello world!?"


def test_style_and_paragraph_values(psd, tx, layer):
    portion = list(layer.text_data.items)[0]
    style, paragraph = portion.style, portion.paragraph
    assert type(style) is tx.ITextStyle and type(paragraph) is tx.ITextParagraph
    assert style.font_size == 12.0
    style.font_size = 20
    style.faux_bold = True
    style.font_caps = psd.fileformats.psd.FontCaps.ALL_CAPS
    again = portion.style
    assert again is not style and again.font_size == 20.0 and again.faux_bold is True
    assert again.font_caps is psd.fileformats.psd.FontCaps.ALL_CAPS
    paragraph.justification = psd.fileformats.psd.JustificationMode.CENTER
    paragraph.word_spacing = [0.8, 1.0, 1.33]
    assert portion.paragraph.justification is psd.fileformats.psd.JustificationMode.CENTER
    assert list(portion.paragraph.word_spacing) == [0.8, 1.0, 1.33]
    raises(TypeError, "can't build bool from 'int'", setattr, style, "faux_bold", 1)
    raises(TypeError, "can't build JustificationMode value from 'int'", setattr, paragraph, "justification", 2)
    raises(TypeError, "can't build String from 'bytes'", setattr, portion, "text", b"x")
    text = layer.text_data
    raises(TypeError, "can't build TextOrientation value from 'int'", setattr, text, "text_orientation", 2)
    text.text_orientation = psd.fileformats.psd.TextOrientation.VERTICAL
    assert text.text_orientation is psd.fileformats.psd.TextOrientation.VERTICAL
    assert portion.text == "Hello" and style.faux_bold is True


def test_argument_refusals_call_nothing(psd, tx, layer, journal):
    text = layer.text_data
    portion = text.produce_portion()
    journal.clear()
    with pytest.raises(OverflowError):
        text.insert_portion(portion, 2 ** 31)
    with pytest.raises(TypeError):
        text.remove_portion(True)
    with pytest.raises(TypeError):
        text.produce_portions(["a"], None)
    with pytest.raises(TypeError):
        text.produce_portions("ab", None, None)
    assert journal() == []
    style = portion.style
    journal.clear()
    raises(TypeError, f"can't build ITextPortion value from '{TX}.ITextStyle'", text.add_portion, style)
    assert [(n, m) for n, m, _ in journal()] == [("ITextPortion", "btp_IsAssignable")]


@pytest.mark.parametrize("value, expected", [
    # None reaches only btp_CastTo, as a null record; a struct wrapper crosses as a value record (kind 1),
    # a class wrapper as a handle record (kind 0).
    ("none", [("btp_CastTo", "null, out")]),
    ("struct", [("btp_CastTo", "value #, out"), ("btp_CastAs", "value #, out"), ("btp_IsAssignable", "value #")]),
    ("class", [("btp_CastTo", "#, out"), ("btp_CastAs", "#, out"), ("btp_IsAssignable", "#")]),
])
def test_interface_casts_hand_a_variant(psd, tx, layer, journal, value, expected):
    arg = {"none": None, "struct": psd.Rectangle(1, 2, 3, 4), "class": layer}[value]
    journal.clear()
    results = tx.IText._cast_to(arg), tx.IText._cast_as(arg), tx.IText._is_assignable(arg)
    assert [(m, a) for n, m, a in journal() if n == "IText"] == expected
    assert results[0].value is None and results[2] is False


def test_font_style_combination_reads_back(psd, tx, probe):
    """A font's bold-italic style is a pseudo-member of the flag enumeration, not a ValueError."""
    from conftest import injected_status
    font = wrapped(probe, "Brimle.PSD.FileFormats.Psd.Layers.Text.TextFontInfo")
    with injected_status(probe, wrapper("fileformats.psd.layers.text.TextFontInfo"), "get_Style", 3):
        style = font.style
    assert type(style) is psd.FontStyle and style == psd.FontStyle.BOLD | psd.FontStyle.ITALIC


def test_interface_reinterpret_and_cast_as_none(psd, tx, journal):
    raises(TypeError, f"cannot convert from  'int' to '{TX}.ITextPortion'", tx.ITextPortion._reinterpret_obj, 3)
    journal.clear()
    assert tx.ITextPortion._cast_as(None).status == 0
    assert journal() == []
    tx.ITextPortion._cast_to(None)
    assert [m for _, m, _ in journal()] == ["btp_CastTo"]
    raises(TypeError, "_reinterpret_obj() expects a .Net Object argument, got a int object",
           tx.TextFontInfo._reinterpret_obj, 3)


def test_type_of_with_zero_status_and_no_error_fails_clearly(probe, tx):
    from conftest import injected_status
    with injected_status(probe, wrapper("fileformats.psd.layers.text.IText"), "btp_TypeOf", 0):
        raises(RuntimeError, "_type_of() failed: the managed side gave no type", tx.IText._type_of)
