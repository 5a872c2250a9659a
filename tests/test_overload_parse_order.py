"""Overloads are chosen in parse order: the first overload whose parse takes the arguments is called, and
an array conversion takes any list or sequence without looking at its items. When no overload takes a
call, the refusal list holds, in order, the parser's own error for each overload, also where the
dispatcher converted the arguments itself."""

import glob
import os
import re

import pytest

from conftest import BUILD, refusals


# ---- every overload set: the dispatcher converts as the parser does -------------------------------------

ROW = re.compile(r"static constexpr PyOverloadParse (\w+)(\[\])?\s*(?:=\s*)?\{(.*?)\};\n", re.S)
PARAM = re.compile(r"BRIMLE_PARAM(_BY_REF)?\((\w+)\)")
TAKE = re.compile(r"call\.take\((\w+)(?:\[(\d+)\])?\)")
TOOK = re.compile(r"fn_took\((\w+)\(in\[(\d+)\], ([^)]*)\), (\d+)\)")


def rows_of(text):
    """Each overload row of the generated source by (table, index): its converters as the parser takes them
    (a by-reference parameter: the value converter the by-reference one is handed), or None for an overload
    tried through its own function."""
    rows = {}
    for name, table, body in ROW.findall(text):
        entries = re.split(r"\n    (?=\{)", body.strip()) if table else [body]
        for k, entry in enumerate(entries):
            own = entry.rstrip().rstrip(",").endswith("true}") or "tried through its own function" in entry
            rows[(name, k if table else None)] = None if own else PARAM.findall(entry)
    return rows


def conversions(text, at):
    """The converters the code after a `take` calls on the bound arguments, up to the next take."""
    end = text.find("call.take(", at + 1)
    chunk = text[at:end if end > 0 else len(text)]
    line = next((ln for ln in chunk.splitlines() if "fn_took(" in ln), "")
    return [(f, int(i), target, int(pos)) for f, i, target, pos in TOOK.findall(line)]


def generated_sources():
    return sorted(glob.glob(os.path.join(BUILD, "gen", "api", "*.cpp")))


def test_every_dispatcher_converts_through_its_rows_converters_in_parameter_order():
    """The converter a dispatcher calls on each bound argument is the one the parser is given for that
    parameter in the overload's row, in parameter order, numbered as the parser numbers it: a refusal it
    saves is the parser's own."""
    checked, faults = 0, []
    for path in generated_sources():
        text = open(path).read()
        rows = rows_of(text)
        for m in TAKE.finditer(text):
            key = (m.group(1), int(m.group(2)) if m.group(2) is not None else None)
            row = rows.get(key)
            assert key in rows, f"{os.path.basename(path)}: no row {key}"
            if row is None:
                continue
            took = conversions(text, m.start())
            expected = [("fn_conv_py_parbyref_to_clr_parbyref" if by_ref else f) for by_ref, f in row]
            got = [f for f, _, _, _ in took]
            places = [(i, pos) for _, i, _, pos in took]
            if got != expected or places != [(i, i + 1) for i in range(len(row))]:
                faults.append(f"{os.path.basename(path)} {key}: {got} for {expected}")
            for (by_ref, f), (_, _, target, _) in zip(row, took):
                if by_ref and f"BRIMLE_ERASED_CONVERTER({f})" not in text:
                    faults.append(f"{key}: by-reference parameter without {f}")
            checked += 1
    assert faults == []
    assert checked > 1000  # every generated overload and single parameter list was seen


def test_no_array_conversion_looks_at_its_items():
    """Only the one array conversion of each tag exists: none that takes a list by its items."""
    for path in generated_sources() + glob.glob(os.path.join(BUILD, "gen", "generic", "*")):
        if os.path.isfile(path):
            assert "_conv_py_to_clr_array_items_" not in open(path, errors="replace").read(), path


# ---- refusal lists in parse order ---------------------------------------------------------------------------

AT_MOST_1 = "function takes at most 1 argument (2 given)"
INT16 = "value '40000' is out of the INT16 range"
NOT_BOOL = "can't build bool from 'int'"


@pytest.mark.parametrize("raw", [bytearray(b"\x01\x02\x03"), memoryview(b"\x01\x02\x03"), b"\x01\x02\x03"],
                         ids=["bytearray", "memoryview", "bytes"])
def test_psd_palette_refuses_a_transparent_index_beyond_int16_by_all_eleven_overloads(fmt, raw):
    """The raw-entry overloads take any buffer and the array overloads any sequence (a bytes object is no
    sequence of entries to them), so each refusal is the one of the parameter the parser meets first."""
    array = NOT_BOOL if not isinstance(raw, bytes) else "can't build Array value from 'bytes'"
    index = INT16 if not isinstance(raw, bytes) else "can't build Array value from 'bytes'"
    expected = [
        AT_MOST_1,                                                          # 000 palette
        "can't build IColorPalette value from '%s'" % type(raw).__name__,  # 001 palette, index
        NOT_BOOL,                                                           # 002 raw, compact
        AT_MOST_1,                                                          # 003 raw
        INT16,                                                              # 004 raw, index, compact
        INT16,                                                              # 005 raw, index
        array,                                                              # 006 int32 entries, compact
        array,                                                              # 007 colour entries, compact
        AT_MOST_1,                                                          # 008 colour entries
        index,                                                              # 009 colour entries, index, compact
        index,                                                              # 010 colour entries, index
    ]
    assert refusals(fmt.PsdColorPalette, raw, 40000) == expected


@pytest.mark.parametrize("call, expected", [
    # one text per overload, in the order tried
    (lambda p, f: f.PsdColorPalette([p.Color.red], 40000),
     [AT_MOST_1, "can't build IColorPalette value from 'list'", "can't build byte[] from 'list'", AT_MOST_1,
      "can't build byte[] from 'list'", "can't build byte[] from 'list'", NOT_BOOL, NOT_BOOL, AT_MOST_1, INT16,
      INT16]),
    (lambda p, f: p.ColorPalette([p.Color.red], 2),
     [NOT_BOOL, "function takes at most 1 argument (2 given)", NOT_BOOL, "function takes at most 1 argument (2 given)"]),
    (lambda p, f: p.ColorPalette(5),
     ["can't build Array value from 'int'"] * 4),  # the parser converts the first before it misses the second
    (lambda p, f: p.ColorPalette(is_compact_palette=True),
     ["function missing required argument 'argb_32_entries' (pos 1)"] * 2 +
     ["function missing required argument 'entries' (pos 1)"] * 2),
    (lambda p, f: p.ColorPalette([1], flag=1),
     ["function missing required argument 'is_compact_palette' (pos 2)", "function takes at most 1 argument (2 given)"]
     * 2),
    (lambda p, f: p.ColorPalette([1], True, flag=1),
     ["function takes at most 2 arguments (3 given)", "function takes at most 1 argument (3 given)"] * 2),
    (lambda p, f: p.ColorPalette(entries=[1], flag=1),
     ["function missing required argument 'argb_32_entries' (pos 1)",
      "function takes at most 1 keyword argument (2 given)",
      "function missing required argument 'is_compact_palette' (pos 2)",
      "function takes at most 1 keyword argument (2 given)"]),
    (lambda p, f: p.CmykColorHelper.to_cmyk("rgb"),
     ["can't build Array value from 'str'", "integer argument expected, got 'str'",
      "can't build Color value from 'str'", "can't build Array value from 'str'"]),
])
def test_refusal_lists_follow_the_parse_order(psd, fmt, call, expected):
    assert refusals(call, psd, fmt) == expected


def test_the_stubs_declare_both_array_overloads():
    """The overloads that differ by their array's element type stay apart in the stubs."""
    stub = open(os.path.join(BUILD, "stage", "brimle", "psd", "__init__.pyi")).read()
    graphics = stub[stub.index("\nclass Graphics:"):]
    graphics = graphics[:graphics.index("\nclass ", 1)]
    lines = [ln for ln in graphics.splitlines() if "def draw_lines(" in ln]
    assert any("Sequence[Point]" in ln for ln in lines) and any("Sequence[PointF]" in ln for ln in lines)
    palette = stub[stub.index("\nclass ColorPalette("):]
    palette = palette[:palette.index("\nclass ", 1)]
    inits = [ln for ln in palette.splitlines() if "def __init__(" in ln]
    assert any("Sequence[int]" in ln for ln in inits) and any("Sequence[Color]" in ln for ln in inits)
