"""The PSD package's other classes: the palette's eleven constructors in their trial order, its static
copy and its overloads, resource blocks with their static fields, the smart-object provider's array
overloads, and the raw colour model's components and colours."""

import pytest

from conftest import journal_fixture, raises, refusals, result_or_refusal, short_names, wrapped

SHORT = short_names({"PsdColorPalette": "PsdColorPalette", "ResourceBlock": "ResourceBlock",
                     "SmartObjectProvider": "SmartObjectProvider", "ColorComponent": "core.rawcolor.ColorComponent",
                     "RawColor": "core.rawcolor.RawColor"}, "fileformats.psd")


journal = journal_fixture(SHORT)


# ---- the palette -----------------------------------------------------------------------------------

COLOURS = object()  # stands for a list of colours in the table (made once the package is imported)


@pytest.mark.parametrize("args, kwargs, member", [
    ((None,), {}, "ctor_000_PsdColorPalette"),
    ((b"abc",), {}, "ctor_003_PsdColorPalette"),
    ((bytearray(3), True), {}, "ctor_002_PsdColorPalette"),
    ((b"", 0, False), {}, "ctor_004_PsdColorPalette"),
    ((b"ab", 7), {}, "ctor_005_PsdColorPalette"),
    (([0, 255], False), {}, "ctor_006_PsdColorPalette"),
    ((), {"color_palette_entries": [], "is_compact_palette": False}, "ctor_007_PsdColorPalette"),
    ((COLOURS,), {}, "ctor_008_PsdColorPalette"),
    ((COLOURS, 3, True), {}, "ctor_009_PsdColorPalette"),
    ((COLOURS, 3), {}, "ctor_010_PsdColorPalette"),
], ids=["none", "bytes", "bytes bool", "bytes int bool", "bytes int", "list bool", "colour keywords", "list",
        "list int bool", "list int"])
def test_palette_constructor_trial_order(psd, fmt, journal, args, kwargs, member):
    # A list that is no int32[] is tried as Color[]: its items are colours (the constructor reads them).
    args = tuple([psd.Color.red, psd.Color.blue] if a is COLOURS else a for a in args)
    try:
        fmt.PsdColorPalette(*args, **kwargs)
    except RuntimeError as error:  # a null palette, a bad transparent index or raw size: once chosen
        assert "Argument" in str(error)
    assert [m for _, m, _ in journal()] == [member]


def test_palette_from_another_palette(fmt, journal):
    other = fmt.PsdColorPalette([0, 1, 2], False)
    fmt.PsdColorPalette(other, 2)
    assert journal()[-1][1:] == ("ctor_001_PsdColorPalette", "#, 2")
    reasons = refusals(fmt.PsdColorPalette, other, 40000)
    assert len(reasons) == 11 and "value '40000' is out of the INT16 range" in reasons


def test_a_psd_palette_keeps_its_entries_its_transparent_one_and_its_raw_table(psd, fmt):
    raw = bytes([10, 20, 30, 40, 50, 60])  # red of both entries, then green, then blue
    p = fmt.PsdColorPalette(raw, 1)
    assert [e & 0xFFFFFFFF for e in p.argb_32_entries] == [0xFF0A1E32, 0xFF14283C]
    assert (p.entries_count, p.raw_entries_count, p.transparent_index, p.has_transparent_color) == (2, 6, 1, True)
    assert bytes(p.raw_entries) == raw and p.transparent_color.to_argb() & 0xFFFFFFFF == 0xFF14283C
    assert p.get_argb_32_color(0) & 0xFFFFFFFF == 0xFF0A1E32 and p.get_nearest_color_index(0xFF14283B - 2**32) == 1
    copy = fmt.PsdColorPalette.copy_palette(p, True)
    assert (list(copy.argb_32_entries), copy.transparent_index, copy.is_compact_palette) == (
        list(p.argb_32_entries), 1, True)
    plain = fmt.PsdColorPalette(psd.ColorPalette([-1]))
    assert (plain.transparent_index, plain.has_transparent_color) == (-1, False)
    view = psd.IPsdColorPalette._cast_to(p).value
    assert (view.transparent_index, view.raw_entries_count) == (1, 6)
    raises(RuntimeError, "Proxy error(System.ArgumentOutOfRangeException): Index 5 lies outside the palette of 2 "
                         "entries.", p.get_color, 5)
    raises(RuntimeError, "Proxy error(System.ArgumentOutOfRangeException): Specified argument was out of the range "
                         "of valid values. (Parameter 'transparentIndex')", fmt.PsdColorPalette, raw, 2)
    raises(RuntimeError, "Proxy error(System.ArgumentNullException): Value cannot be null. (Parameter 'palette')",
           fmt.PsdColorPalette, None)


def test_palette_static_copy_and_overloads(psd, fmt, journal):
    p = fmt.PsdColorPalette([0, 1, 2], False)
    fmt.PsdColorPalette.copy_palette(p)
    p.copy_palette(p, True)
    assert p.get_nearest_color_index(psd.Color.from_argb(5)) == 2
    assert [m for _, m, _ in journal()][1:] == ["call_001_CopyPalette", "call_000_CopyPalette",
                                                "call_001_GetNearestColorIndex"]
    assert len(refusals(p.get_nearest_color_index, None)) == 2
    reasons = refusals(p.get_nearest_color_index, 2**31)
    assert "value '2147483648' is out of the INT32 range" in reasons
    with pytest.raises(AttributeError):
        p.entries_count = 1


# ---- resource blocks --------------------------------------------------------------------------------

def test_resource_blocks(fmt, probe, journal):
    with pytest.raises(TypeError, match="type has no available constructor"):
        fmt.ResourceBlock()
    block = wrapped(probe, "Brimle.PSD.FileFormats.Psd.ResourceBlock")
    block.id = -32768
    block.name = None
    assert block.id == -32768 and block.name is None
    with pytest.raises(OverflowError, match="INT16"):
        block.id = 40000
    with pytest.raises(TypeError, match="can't build StreamContainer value from 'int'"):
        block.save(1)
    try:
        block.save(None)  # the stand-in may refuse a null stream; the call is what is tested
    except RuntimeError:
        pass
    assert ("ResourceBlock", "call_000_Save", "#, null") in journal()
    assert isinstance(fmt.ResourceBlock.RESOUCE_BLOCK_SIGNATURE, int)


# ---- the smart-object provider -----------------------------------------------------------------------

def test_convert_to_smart_object_trial_order(fmt, journal):
    doc = fmt.PsdImage(4, 4)
    doc.add_regular_layer()
    provider = doc.smart_object_provider
    provider.convert_to_smart_object([0])
    provider.convert_to_smart_object(layers=[doc.layers[0]])
    provider.convert_to_smart_object(doc.layers)
    assert [m for c, m, _ in journal() if c == "SmartObjectProvider"] == [
        "call_000_ConvertToSmartObject", "call_001_ConvertToSmartObject", "call_001_ConvertToSmartObject"]
    reasons = refusals(provider.convert_to_smart_object, 5)
    assert reasons == ["can't build Array value from 'int'"] * 2
    with pytest.raises(TypeError, match="type has no available constructor"):
        fmt.SmartObjectProvider()


@pytest.mark.parametrize("picks, keyword, member, left", [
    (lambda doc: [1], None, "call_000_ConvertToSmartObject", 2),
    (lambda doc: [doc.layers[1]], "layers", "call_001_ConvertToSmartObject", 2),
    (lambda doc: (doc.layers[0], doc.layers[1]), "layers", "call_001_ConvertToSmartObject", 1),
    (lambda doc: doc.layers, None, "call_001_ConvertToSmartObject", 1),
], ids=["indices", "a list of layers by name", "a tuple of layers by name", "the document's layer array"])
def test_convert_to_smart_object_chooses_its_overload_in_order(fmt, journal, picks, keyword, member, left):
    """The index overload takes any list given positionally; the layer overload a list by its keyword, or
    the managed layer array."""
    doc = fmt.PsdImage(4, 4)
    doc.add_regular_layer(), doc.add_regular_layer()
    provider = doc.smart_object_provider
    made = provider.convert_to_smart_object(**{keyword: picks(doc)}) if keyword else \
        provider.convert_to_smart_object(picks(doc))
    assert [m for c, m, _ in journal() if c == "SmartObjectProvider"] == [member]
    assert len(doc.layers) == left and made.name == doc.layers[-1].name


@pytest.mark.parametrize("picks", [lambda doc: [doc.layers[0]], lambda doc: [0, doc.layers[0]]],
                         ids=["layers", "mixed"])
def test_a_list_of_layers_given_positionally_is_the_index_overloads(fmt, journal, picks):
    """A list given positionally takes the index overload, whatever its items; a layer among them fails
    as the managed side reads it as an int, and nothing changes."""
    doc = fmt.PsdImage(4, 4)
    doc.add_regular_layer()
    with pytest.raises(TypeError, match=r"^integer argument expected, got 'brimle\.psd\.fileformats\.psd\.layers\.Layer'$"):
        doc.smart_object_provider.convert_to_smart_object(picks(doc))
    assert [m for c, m, _ in journal() if c == "SmartObjectProvider"] == ["call_000_ConvertToSmartObject"]
    assert len(doc.layers) == 1


# ---- the raw colour model ----------------------------------------------------------------------------

def test_colour_components_and_raw_colours(psd, fmt, journal):
    rc = fmt.core.rawcolor
    c = rc.ColorComponent(8, "Red")
    c.value = 2**64 - 1
    assert c.value == 2**64 - 1
    with pytest.raises(OverflowError):
        c.value = -1
    with pytest.raises(OverflowError, match="UINT8"):
        rc.ColorComponent(256, "Red")
    rc.RawColor([c, c])
    rc.RawColor(None)
    rc.RawColor(psd.PixelDataFormat.rgb_32_bpp, 3)
    assert [m for _, m, _ in journal() if m.startswith("ctor_0")][-3:] == [
        "ctor_000_RawColor", "ctor_000_RawColor", "ctor_001_RawColor"]
    reasons = refusals(rc.RawColor, psd.PixelDataFormat.rgb_32_bpp, 40000)
    assert len(reasons) == 2
    color = rc.RawColor(None)
    color.color_mode = -5
    assert color.color_mode == -5
    with pytest.raises(OverflowError):
        color.color_mode = 70000
    assert color.color_mode == -5
