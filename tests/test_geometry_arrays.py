"""The geometry and colour members that take or return managed arrays: array conversions agree element by
element with the single-value ones, whatever form the array argument takes; null arrays and unreadable
items are refused; colour arrays read and write new values; the CMYK bytes with their bounds; palettes
built from ints and from colours; the integer range's items."""

import io

import pytest

from conftest import handles_left, wrapper

COLOR, CMYK, HELPER = wrapper("Color"), wrapper("CmykColor"), wrapper("CmykColorHelper")
PALETTE, RANGE = wrapper("ColorPalette"), wrapper("IntRange")
INTS, COLORS, CMYKS = "A4A29720", "342FE80E", "A8DABD8E"


def signed(v):
    return v - (1 << 32) if v >= 1 << 31 else v


ARGB = [signed(0xFFFF0000), signed(0x80123456), 0, signed(0xFF008080), -1]


def colors(p):
    return [p.Color.red, p.Color.from_argb(4, 1, 2, 3), p.Color.empty, p.Color.teal, p.Color.from_argb(-1)]


def cmyks(p):
    return [p.CmykColor.from_params(0, 255, 255, 0), p.CmykColor.from_params(10, 20, 30, 40), p.CmykColor()]


@pytest.fixture
def array(probe, generic):
    """A managed int array as its wrapper, made without the members under test."""
    def make(values):
        holder, err = probe.entry("olist.write_ilist", probe.marshal("GenericArray", values, INTS))
        assert err is None
        return generic._ArrayWrapper_A4A29720._cast_to(holder).value
    return make


# Samples of each element type in the three argument forms: a list, a tuple and an array wrapper.
def sample(p, kind, form, array):
    if kind == INTS:
        values = ARGB
        return {"list": list, "tuple": tuple, "array": array}[form](values)
    values = colors(p) if kind == COLORS else cmyks(p)
    if form == "array":  # a managed array of that element type, as results of other members give them
        return p.ColorPalette(entries=values).entries if kind == COLORS else p.Color.to_cmyk(colors(p))
    return list(values) if form == "list" else tuple(values)


def profile_streams(first, second):
    """A call's profile streams (new ones each call: a call reads a stream past its profile)."""
    import icc_reference as ref
    data = {"rgb": ref.profile_bytes("srgb"), "cmyk": open(ref.PRESS_PROFILE, "rb").read()}
    return io.BytesIO(data[first]), io.BytesIO(data[second])

# (array call, the single-value call it must agree with, element type, result tag, wrapper, member)
CONVERSIONS = [
    (lambda p, a: p.CmykColor.to_cmyk(a), lambda p, x: p.CmykColor.to_cmyk(x), INTS, CMYKS, CMYK,
     "call_000_ToCmyk"),
    (lambda p, a: p.CmykColor.to_color(a), lambda p, x: p.CmykColor.to_color(x), CMYKS, COLORS, CMYK,
     "call_000_ToColor"),
    (lambda p, a: p.CmykColor.to_color_icc(a), lambda p, x: p.CmykColor.to_color_icc(x), CMYKS, COLORS, CMYK,
     "call_000_ToColorIcc"),
    (lambda p, a: p.CmykColor.to_color_icc(a, *profile_streams("cmyk", "rgb")),
     lambda p, x: p.CmykColor.to_color_icc(x, *profile_streams("cmyk", "rgb")), CMYKS,
     COLORS, CMYK, "call_002_ToColorIcc"),
    (lambda p, a: p.CmykColor.to_argb32(a), lambda p, x: p.CmykColor.to_color(x).to_argb(), CMYKS, INTS, CMYK,
     "call_000_ToArgb32"),
    (lambda p, a: p.CmykColorHelper.to_cmyk(a), lambda p, x: p.CmykColorHelper.to_cmyk(x), INTS, INTS, HELPER,
     "call_000_ToCmyk"),
    (lambda p, a: p.CmykColorHelper.to_cmyk(pixels=a), lambda p, x: p.CmykColorHelper.to_cmyk(x), COLORS, INTS,
     HELPER, "call_003_ToCmyk"),
    (lambda p, a: p.CmykColorHelper.to_argb(a), lambda p, x: p.CmykColorHelper.to_argb(x), INTS, COLORS, HELPER,
     "call_000_ToArgb"),
    (lambda p, a: p.CmykColorHelper.to_argb_icc(a), lambda p, x: p.CmykColorHelper.to_argb_icc(x), INTS, COLORS,
     HELPER, "call_000_ToArgbIcc"),
    (lambda p, a: p.CmykColorHelper.to_argb_icc(a, *profile_streams("cmyk", "rgb")),
     lambda p, x: p.CmykColorHelper.to_argb_icc(x, *profile_streams("cmyk", "rgb")),
     INTS, COLORS, HELPER, "call_001_ToArgbIcc"),
    (lambda p, a: p.CmykColorHelper.to_cmyk_icc(a, *profile_streams("rgb", "cmyk")),
     lambda p, x: p.CmykColorHelper.to_cmyk_icc(x, *profile_streams("rgb", "cmyk")),
     COLORS, INTS, HELPER, "call_000_ToCmykIcc"),
    (lambda p, a: p.CmykColorHelper.to_cmyk_icc(a), lambda p, x: p.CmykColorHelper.to_cmyk_icc(x), COLORS, INTS,
     HELPER, "call_001_ToCmykIcc"),
    (lambda p, a: p.CmykColorHelper.to_argb32(a), lambda p, x: p.CmykColorHelper.to_argb(x).to_argb(), INTS, INTS,
     HELPER, "call_000_ToArgb32"),
    (lambda p, a: p.Color.to_cmyk(a), lambda p, x: p.Color.to_cmyk(x), COLORS, CMYKS, COLOR, "call_000_ToCmyk"),
    (lambda p, a: p.Color.to_cmyk_icc(a), lambda p, x: p.Color.to_cmyk_icc(x), COLORS, CMYKS, COLOR,
     "call_001_ToCmykIcc"),
    (lambda p, a: p.Color.to_cmyk_icc(a, *profile_streams("rgb", "cmyk")),
     lambda p, x: p.Color.to_cmyk_icc(x, *profile_streams("rgb", "cmyk")), COLORS, CMYKS, COLOR,
     "call_002_ToCmykIcc"),
]


@pytest.mark.parametrize("form", ["list", "tuple", "array"])
@pytest.mark.parametrize("convert, single, kind, tag, wrapper, member", CONVERSIONS,
                         ids=[f"{c[4].rsplit('_', 1)[-1]}.{c[5]}" for c in CONVERSIONS])
def test_array_conversions_agree_with_the_single_value_ones(psd, probe, generic, array, form, convert, single,
                                                            kind, tag, wrapper, member):
    arg = sample(psd, kind, form, array)
    expected = [single(psd, x) for x in arg]
    probe.clear_journal()
    result = convert(psd, arg)
    assert [m for t, m, _ in probe.journal() if t == wrapper and m.startswith("call_")] == [member]
    assert type(result) is getattr(generic, "_ArrayWrapper_" + tag)
    assert list(result) == expected and len(expected) == len(arg)


def test_an_empty_array_converts_to_an_empty_array(psd):
    assert list(psd.CmykColorHelper.to_argb([])) == [] and list(psd.Color.to_cmyk(())) == []


@pytest.mark.parametrize("call, member, parameter", [
    (lambda p: p.CmykColor.to_cmyk(None), "call_000_ToCmyk", "argbPixels"),
    (lambda p: p.CmykColor.to_color(None), "call_000_ToColor", "cmykPixels"),
    (lambda p: p.CmykColor.to_argb32(None), "call_000_ToArgb32", "cmykPixels"),
    (lambda p: p.CmykColorHelper.to_cmyk(None), "call_000_ToCmyk", "argbPixels"),
    (lambda p: p.CmykColorHelper.to_cmyk_icc(None, None, None), "call_000_ToCmykIcc", "pixels"),
    (lambda p: p.CmykColorHelper.to_cmyk_bytes(None, 0, 0), "call_000_ToCmykBytes", "argbPixels"),
    (lambda p: p.Color.to_cmyk(None), "call_000_ToCmyk", "pixels"),
    (lambda p: p.Color.to_cmyk_icc(None), "call_001_ToCmykIcc", "pixels"),
    (lambda p: p.ColorPalette(None), "ctor_001_ColorPalette", "argb32Entries"),
    (lambda p: p.ColorPalette(entries=None, is_compact_palette=True), "ctor_002_ColorPalette", "entries"),
    (lambda p: p.IntRange(None), "ctor_002_IntRange", "range"),
])
def test_a_null_array_reaches_the_managed_side_and_is_refused(psd, probe, call, member, parameter):
    probe.clear_journal()
    with pytest.raises(RuntimeError, match=rf"Proxy error\(System\.ArgumentNullException\): .*'{parameter}'"):
        call(psd)
    assert [(m, a.split(", ")[0]) for _, m, a in probe.journal() if m.startswith(("ctor_", "call_"))] == \
        [(member, "null")]


@pytest.mark.parametrize("call, member, error, text", [
    # an array conversion takes any list without looking at its items; they fail when the managed side
    # reads them, also where a later overload takes an array of the items' type
    (lambda p: p.CmykColor.to_cmyk((1, 2**31)), "call_000_ToCmyk", OverflowError,
     "value '2147483648' is out of the INT32 range"),
    (lambda p: p.Color.to_cmyk([p.Color.red, None]), "call_000_ToCmyk", TypeError,
     "can't build Color value from 'NoneType'"),
    (lambda p: p.CmykColor.to_color([p.Color.red]), "call_000_ToColor", TypeError,
     "can't build CmykColor value from 'brimle.psd.Color'"),
    (lambda p: p.CmykColorHelper.to_cmyk([p.Color.red, p.Color.blue]), "call_000_ToCmyk", TypeError,
     "integer argument expected, got 'brimle.psd.Color'"),
    (lambda p: p.ColorPalette([p.Color.red, p.Color.lime]), "ctor_001_ColorPalette", TypeError,
     "integer argument expected, got 'brimle.psd.Color'"),
    (lambda p: p.ColorPalette([p.Color.red], True), "ctor_000_ColorPalette", TypeError,
     "integer argument expected, got 'brimle.psd.Color'"),
])
def test_items_the_managed_side_cannot_read_fail_the_call(psd, probe, call, member, error, text):
    probe.clear_journal()
    with pytest.raises(error, match=text):
        call(psd)
    assert [m for _, m, _ in probe.journal() if m.startswith(("ctor_", "call_"))] == [member]


@pytest.mark.parametrize("call, member", [
    (lambda p: p.ColorPalette(entries=[p.Color.red, p.Color.lime]), "ctor_003_ColorPalette"),
    (lambda p: p.ColorPalette(entries=[p.Color.red], is_compact_palette=True), "ctor_002_ColorPalette"),
    (lambda p: p.CmykColorHelper.to_cmyk(pixels=[p.Color.red, p.Color.blue]), "call_003_ToCmyk"),
])
def test_a_list_of_colours_reaches_the_colour_array_by_its_keyword(psd, probe, call, member):
    """A list of colours reaches the colour array overload under that overload's keyword."""
    probe.clear_journal()
    call(psd)
    assert [m for _, m, _ in probe.journal() if m.startswith(("ctor_", "call_"))] == [member]


def test_array_arguments_are_passed_by_form(psd, managed_calls):
    psd.CmykColorHelper.to_argb([1]), psd.CmykColorHelper.to_argb((1,))
    psd.CmykColorHelper.to_argb(psd.CmykColorHelper.to_argb32([1]))
    texts = [a for _, m, a in managed_calls(HELPER) if m == "call_000_ToArgb"]
    assert texts[:2] == ["python object", "sequence"] and texts[2].startswith("#")


# ---- colour arrays ------------------------------------------------------------------------------------------

@pytest.mark.parametrize("make", [
    lambda p: p.CmykColorHelper.to_argb([0, 0xFF]),  # no ink, then full black
    lambda p: p.ColorPalette(entries=[p.Color.white, p.Color.black]).entries,
    lambda p: p.CmykColor.to_color(p.Color.to_cmyk([p.Color.white, p.Color.black])),
], ids=["conversion", "palette entries", "round trip"])
def test_colour_array_read_and_write(psd, make):
    a = make(psd)
    assert type(a[0]) is psd.Color and a[0] is not a[0] and a[0] == a[0] == psd.Color.from_argb(255, 255, 255)
    assert (a[1].r, a[1].g, a[1].b, a[1].a) == (0, 0, 0, 255)
    a[1] = psd.Color.peru
    assert a[1] == psd.Color.peru and a[-1].name == "Peru"
    with pytest.raises(TypeError, match="can't build Color value from 'NoneType'"):
        a[0] = None
    assert a[0] == psd.Color.from_argb(255, 255, 255) and len(a) == 2


def test_array_members_leave_no_handle_behind(psd, probe):
    def burst():
        c = psd.Color.to_cmyk([psd.Color.red, psd.Color.navy])
        list(psd.CmykColor.to_color(c)), list(psd.CmykColor.to_argb32(list(c)))
        list(psd.CmykColorHelper.to_argb(psd.CmykColorHelper.to_cmyk([1, 2, 3])))
        p = psd.ColorPalette(entries=psd.ColorPalette([1, 2]).entries)
        list(p.entries), list(p.argb_32_entries)
        r = psd.IntRange(0, 3)
        r.range, r.get_array_one_item_from_index(1)
        r.range = [4]
    assert handles_left(probe, burst) == 0


# ---- CMYK bytes -----------------------------------------------------------------------------------------------

@pytest.mark.parametrize("start, length", [(0, 5), (1, 3), (4, 1), (5, 0), (0, 0)])
@pytest.mark.parametrize("call, single", [
    (lambda p, *a: p.CmykColorHelper.to_cmyk_bytes(*a), lambda p, x: p.CmykColorHelper.to_cmyk(x)),
    (lambda p, a, s, n: p.CmykColorHelper.to_cmyk_icc_bytes(a, s, n, *profile_streams("rgb", "cmyk")),
     lambda p, x: p.CmykColorHelper.to_cmyk_icc(p.Color.from_argb(x))),
], ids=["plain", "icc"])
def test_cmyk_bytes_are_the_components_of_each_pixel(psd, call, single, start, length):
    H = psd.CmykColorHelper
    expected = b"".join(bytes([H.get_c(v), H.get_m(v), H.get_y(v), H.get_k(v)])
                        for v in (single(psd, x) for x in ARGB[start:start + length]))
    result = call(psd, ARGB, start, length)
    assert type(result) is bytearray and result == expected


@pytest.mark.parametrize("start, length, error", [
    (-1, 1, "ArgumentOutOfRangeException"),
    (0, -1, "ArgumentOutOfRangeException"),
    (0, 6, "ArgumentException"),
    (4, 2, "ArgumentException"),
    (6, 0, "ArgumentException"),
    (2**31 - 1, 2**31 - 1, "ArgumentException"),
])
def test_cmyk_bytes_bounds(psd, start, length, error):
    for call in (lambda: psd.CmykColorHelper.to_cmyk_bytes(ARGB, start, length),
                 lambda: psd.CmykColorHelper.to_cmyk_icc_bytes(ARGB, start, length, None, None)):
        with pytest.raises(RuntimeError, match=rf"Proxy error\(System\.{error}\)"):
            call()


# ---- palettes -----------------------------------------------------------------------------------------------

@pytest.mark.parametrize("make, member, compact", [
    (lambda p, a: p.ColorPalette(a([signed(0xFFFF0000), 0x7F0000FF, signed(0xFF00FF00)])), "ctor_001_ColorPalette",
     False),
    (lambda p, a: p.ColorPalette((signed(0xFFFF0000), 0x7F0000FF, signed(0xFF00FF00)), True),
     "ctor_000_ColorPalette", True),
    (lambda p, a: p.ColorPalette(entries=[p.Color.red, p.Color.from_argb(0x7F, 0, 0, 255), p.Color.lime],
                                 is_compact_palette=True), "ctor_002_ColorPalette", True),
    (lambda p, a: p.ColorPalette(p.CmykColorHelper.to_argb_icc([0x00FFFF00, 0x0A141E28, 0x00000000])),
     "ctor_003_ColorPalette", False),  # a colour array is no int array: the colour overload takes it
], ids=["int array", "int tuple", "colour list", "colour array"])
def test_palettes_from_ints_and_colours(psd, generic, managed_calls, array, make, member, compact):
    p = make(psd, array)
    assert [m for _, m, _ in managed_calls(PALETTE) if m.startswith("ctor_")] == [member]
    argb = list(p.argb_32_entries)
    assert type(p.argb_32_entries) is generic._ArrayWrapper_A4A29720 and len(argb) == p.entries_count == 3
    entries = p.entries
    assert type(entries) is generic._ArrayWrapper_342FE80E and [c.to_argb() for c in entries] == argb
    assert [p.get_argb_32_color(k) for k in range(3)] == argb and list(entries) == [p.get_color(k) for k in range(3)]
    assert p.is_compact_palette is compact
    for k, value in enumerate(argb):
        assert p.get_nearest_color_index(value) == k


def test_palette_entries_are_copies_and_drive_the_palette_members(psd):
    p = psd.ColorPalette([signed(0xFF000000), 0x7FFFFFFF, signed(0xFFFF0000)])
    entries = p.entries
    entries[0] = psd.Color.white
    ints = p.argb_32_entries
    ints[0] = 5
    assert p.get_argb_32_color(0) == signed(0xFF000000) and p.entries[0] == psd.Color.from_argb(signed(0xFF000000))
    assert psd.ColorPaletteHelper.has_transparent_colors(p) is True
    assert psd.ColorPaletteHelper.has_transparent_colors(psd.ColorPalette(entries=[psd.Color.red])) is False
    assert p.get_nearest_color_index(psd.Color.dark_red) == 2
    copy = psd.ColorPalette.copy_palette(p)
    assert list(copy.argb_32_entries) == list(p.argb_32_entries)
    ip = psd.IColorPalette._cast_to(p).value
    assert list(ip.argb_32_entries) == list(p.argb_32_entries) and list(ip.entries) == list(p.entries)
    assert list(psd.ColorPalette([]).entries) == []


# ---- integer range --------------------------------------------------------------------------------------------

@pytest.mark.parametrize("make, items", [
    (lambda p, a: p.IntRange(3, 4, 2), [3, 5, 7, 9]),
    (lambda p, a: p.IntRange(-1, 3), [-1, 0, 1]),
    (lambda p, a: p.IntRange(5, 3, -5), [5, 0, -5]),
    (lambda p, a: p.IntRange(2**31 - 2, 3), [2**31 - 2, 2**31 - 1, -2**31]),
    (lambda p, a: p.IntRange(7, 0), []),
    (lambda p, a: p.IntRange([4, -4, 4]), [4, -4, 4]),
    (lambda p, a: p.IntRange(range=(9, 8)), [9, 8]),
    (lambda p, a: p.IntRange(a([1, 1, 2, 3])), [1, 1, 2, 3]),
    (lambda p, a: p.IntRange([]), []),
], ids=["step", "default step", "negative step", "wraps", "empty", "list", "tuple keyword", "array",
        "empty list"])
def test_int_range_items(psd, generic, array, make, items):
    r = make(psd, array)
    assert type(r.range) is generic._ArrayWrapper_A4A29720 and list(r.range) == items
    for k, item in enumerate(items):
        one = r.get_array_one_item_from_index(index=k)
        assert type(one) is generic._ArrayWrapper_A4A29720 and list(one) == [item]
    for index in (-1, len(items)):
        with pytest.raises(RuntimeError, match=r"ArgumentOutOfRangeException"):
            r.get_array_one_item_from_index(index)


def test_int_range_property(psd, probe, array):
    r = psd.IntRange(0, 3)
    r.range[1] = 10  # the property is the range's own array
    assert list(r.range) == [0, 10, 2] and list(r.get_array_one_item_from_index(1)) == [10]
    r.range = (5, 6)
    assert list(r.range) == [5, 6]
    shared = array([1, 2])
    r.range = shared
    shared[0] = 7
    assert list(r.range) == [7, 2]
    probe.clear_journal()
    with pytest.raises(RuntimeError, match=r"ArgumentNullException"):
        r.range = None
    with pytest.raises(TypeError, match="can't build Array value from 'int'"):
        r.range = 5
    assert list(r.range) == [7, 2]
    # the managed setter refused None; the int never reached it
    assert [a for t, m, a in probe.journal() if t == RANGE and m == "set_Range"] == [probe.journal()[0][2]]
    assert probe.journal()[0][2].endswith(", null")


@pytest.mark.parametrize("args, items", [((0, 5, 2), [0, 2, 4, 6, 8]), ((3, 0, 1), []),
                                         ((2**31 - 1, 2, 1), [2**31 - 1, -2**31])])
def test_get_range_is_a_generic_enumerable_of_ints(psd, probe, args, items):
    probe.clear_journal()
    got = psd.IntRange.get_range(*args)
    assert type(got) is psd._kovrin._generic._IterableWrapper_A4A29720 and list(got) == items
    assert [m for t, m, a in probe.journal() if t == RANGE] == ["call_000_GetRange"]
    with pytest.raises(RuntimeError, match="ArgumentOutOfRangeException"):
        psd.IntRange.get_range(0, -1, 1)
