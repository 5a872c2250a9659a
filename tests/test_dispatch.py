"""Overload dispatch, mixed methods, base classes and enumeration arguments of generated wrappers, on the
test-only described types of tests/api (module brimle_contract_probe, run in its own interpreter)."""

import textwrap

import pytest

from conftest import run_child, MEMBER_NOT_FOUND

SHAPE = "WrpNs_Testing.WrpNs_Shapes.WrpCs_Shape_C0DE2001"
CIRCLE = "WrpNs_Testing.WrpNs_Shapes.WrpCs_Circle_C0DE2002"

PRELUDE = """
import brimle, brimle_standin_probe as probe, brimle_contract_probe as cp
from brimle_contract_probe import shapes
Shape, Circle, Square, Kind = shapes.Shape, shapes.Circle, shapes.Square, shapes.Kind
def calls(prefix="WrpNs_Testing"):
    return [[m, a] for (t, m, a) in probe.journal() if t.startswith(prefix)]
def error(fn, *args, **kwargs):
    try:
        fn(*args, **kwargs)
    except BaseException as e:
        return [type(e).__name__, e.args[0] if len(e.args) == 1 and isinstance(e.args[0], list) else str(e)]
    return None
def refused(fn, *args, **kwargs):
    # A method no behaviour implements raises NotImplementedException naming itself, once its call is made.
    e = error(fn, *args, **kwargs)
    assert e is not None and e[0] == "RuntimeError" and e[1].startswith("Proxy error(System.NotImplementedException): "), e
    assert e[1].endswith(" is not implemented by this library."), e
    return e[1].split("): ", 1)[1].split(" is not", 1)[0]
"""


def in_probe(code, env=None):
    r = run_child(PRELUDE + textwrap.dedent(code), env=env)
    assert r.value is not None, r.stderr
    return r.value


def test_overloads_are_tried_in_order_and_the_first_that_parses_runs():
    value = in_probe("""
        s = Shape()
        probe.clear_journal()
        names = [refused(s.scale, 2), refused(s.scale, 2.5), refused(s.scale, "x"), refused(s.scale, factor=3.0),
                 refused(s.scale, label="k")]
        emit(calls() + [names])
    """)
    assert value == [["call_000_Scale", "#1, 2"], ["call_001_Scale", "#1, 2.5"], ["call_002_Scale", "#1, 'x'"],
                     ["call_001_Scale", "#1, 3"], ["call_002_Scale", "#1, 'k'"], ["Shape.Scale"] * 5]


def test_no_overload_fits_gives_a_list_of_every_refusal():
    value = in_probe("""
        s = Shape()
        probe.clear_journal()
        emit([error(s.scale, object()), error(s.scale), error(s.scale, label=1), calls()])
    """)
    (kind, reasons), (kind2, reasons2), (_, reasons3), journal = value
    assert kind == kind2 == "TypeError" and journal == []
    assert reasons == ["integer argument expected, got 'object'", "numeric argument expected, got 'object'",
                       "can't build String from 'object'"]
    assert len(reasons2) == 3 and all("argument" in r for r in reasons2)
    # The keyword selects by name: the overloads without it are refused by the parser.
    assert reasons3 == ["function missing required argument 'factor' (pos 1)"] * 2 + [
        "can't build String from 'int'"]


def test_refusals_of_skipped_overloads_carry_their_parsers_messages_and_release_what_they_took():
    value = in_probe("""
        b, c = shapes.Buffer(), shapes.Counter()
        data = bytearray(b"abc")
        out = [error(b.take, data, 5)]        # both skipped: the refusal list parses each again
        data.extend(b"d")                     # a buffer view still held would make this a BufferError
        out.append(error(b.take, data, [1.5]))  # the first parsed by the dispatcher, the second skipped
        data.extend(b"e")
        out.append(error(b.take, "text", 5))
        # The same parsers' messages where each is the only overload.
        out += [error(c.bump, 5, []), error(c.bump, [1.5], []), error(b.total, "text", 0, 1)]
        emit(out + [data.decode()])
    """)
    both_skipped, first_parsed, no_buffer, not_list, bad_value, not_bytes, data = value
    assert both_skipped == ["TypeError", [not_list[1], "can't build String from 'int'"]]
    assert first_parsed == ["TypeError", [bad_value[1], "can't build String from 'list'"]]
    assert no_buffer == ["TypeError", [not_bytes[1]] * 2] and not_bytes[0] == "TypeError"
    assert data == "abcde"


def test_a_parsed_overload_that_raises_is_final():
    value = in_probe(f"""
        s = Shape()
        probe.inject_exception("{SHAPE}", "call_001_Scale", "System.ArithmeticException", "overflow")
        probe.clear_journal()
        emit([error(s.scale, 2.5), [m for m, a in calls()]])
    """)
    assert value == [["RuntimeError", "Proxy error(System.ArithmeticException): overflow"], ["call_001_Scale"]]


def test_range_errors_count_as_refusals():
    value = in_probe("""
        s = Shape()
        probe.clear_journal()
        emit([refused(s.scale, 2**31), calls()])
    """)
    # 2**31 is out of the INT32 range for overload 000, so overload 001 (double) takes it.
    assert value == ["Shape.Scale", [["call_001_Scale", "#1, 2147483648"]]]


def test_the_eighth_and_the_out_of_line_overloads():
    value = in_probe("""
        s = Shape()
        probe.clear_journal()
        refused(s.pick, 1, 2); refused(s.many, 7); refused(s.many, 1.5, 2.5)
        emit([calls(), error(s.many, None, None, None, None)])
    """)
    journal, (kind, reasons) = value
    assert journal == [["call_007_Pick", "#1, 1, 2"], ["call_009_Many", "#1, 7"], ["call_010_Many", "#1, 1.5, 2.5"]]
    assert kind == "TypeError" and len(reasons) == 11


# Calls that mix positions and keywords, and what each reaches: the managed call in the journal, or the
# parser's own refusal (the wording CPython's argument parser gives) with no call made.
BINDINGS = [
    # a single overload: keywords in any order, after positions, or from a dict
    ("m.add(1, b=2)", None, [["call_000_Add", "#1, 1, 2"]]),
    ("m.add(b=2, a=1)", None, [["call_000_Add", "#1, 1, 2"]]),
    ("m.add(**{'b': 2, 'a': 1})", None, [["call_000_Add", "#1, 1, 2"]]),
    # ... a parameter given by position and by name, a name no parameter has, too many arguments
    ("m.add(1, a=2)", ["TypeError", "function missing required argument 'b' (pos 2)"], []),
    ("m.add(1, c=2)", ["TypeError", "function missing required argument 'b' (pos 2)"], []),
    ("m.add(1, 2, b=3)", ["TypeError", "function takes at most 2 arguments (3 given)"], []),
    # ... a converter's error comes before the parser's complaint about the keywords
    ("m.add('x', c=1)", ["TypeError", "integer argument expected, got 'str'"], []),
    # ... the converter of the third argument refuses: the buffer the first took is let go
    ("b.fill(data, 0, 'x', 1)", ["TypeError", "integer argument expected, got 'str'"], []),
    ("b.fill(data, offset=1, count=2, value=121)", None, [["call_000_Fill", "#3, bytes[3], 1, 2, 121"]]),
    # an overload set: keywords choose the overload, inline, out of line, and through a base's helper
    ("s.pick(b=2, a=1)", "Shape.Pick", [["call_007_Pick", "#2, 1, 2"]]),
    ("s.many(1.0, b=2.0)", "Shape.Many", [["call_010_Many", "#2, 1, 2"]]),
    ("c.save(quality=3, path='p')", "Shape.Save", [["call_001_Save", "#4, 'p', 3"]]),
    ("c.save(exact=True)", "Circle.Save", [["call_000_Save", "#4, 1"]]),
    ("s.pick(a=1, c=2)", ["TypeError", ["function takes at most 1 keyword argument (2 given)",
                                        "can't build String from 'int'", "can't build String from 'int'",
                                        "function takes at most 1 keyword argument (2 given)",
                                        "can't build Kind value from 'int'",
                                        "function takes at most 1 keyword argument (2 given)",
                                        "can't build bool from 'int'",
                                        "function missing required argument 'b' (pos 2)"]], []),
    ("c.save('p', nope=1)", ["TypeError", ["function takes at most 1 argument (2 given)",
                                           "function takes at most 1 argument (2 given)",
                                           "function missing required argument 'quality' (pos 2)"]], []),
    # the static form of a mixed method, and constructors
    ("Shape.describe(width=3)", "Shape.Describe", [["call_001_Describe", "3"]]),
    ("Shape.describe(depth=3)", ["TypeError", "function missing required argument 'width' (pos 1)"], []),
    ("Circle(radius=2)", None, [["ctor_000_Circle", "2"]]),
    ("Circle(2, radius=2)", ["TypeError", "function takes at most 1 argument (2 given)"], []),
    ("Shape('x', name='y')", ["TypeError", ["function takes at most 0 arguments (2 given)",
                                            "function takes at most 1 argument (2 given)",
                                            "function missing required argument 'width' (pos 2)"]], []),
]


@pytest.fixture(scope="module")
def bindings():
    """What each call of BINDINGS did, in one interpreter: its result or error, and the journal of its call."""
    return dict(zip((row[0] for row in BINDINGS), in_probe("""
        m, s, b, c = shapes.Meter(), Shape(), shapes.Buffer(), Circle(1)
        data = bytearray(b"abc")
        out = []
        for call in %r:
            probe.clear_journal()
            e = error(lambda: eval(call))
            unimplemented = "Proxy error(System.NotImplementedException): "
            if e is not None and isinstance(e[1], str) and e[1].startswith(unimplemented):
                e = e[1][len(unimplemented):].split(" is not", 1)[0]  # the member reached, as refused() names it
            data.extend(b"d")     # a buffer view still held would make this a BufferError
            del data[-1:]
            out.append([e, calls()])
        emit(out)
    """ % [row[0] for row in BINDINGS])))


@pytest.mark.parametrize("call, outcome, journal", BINDINGS, ids=[row[0] for row in BINDINGS])
def test_positions_and_keywords_bind_as_the_parser_does(bindings, call, outcome, journal):
    assert bindings[call] == [outcome, journal]


def test_constructor_overloads():
    value = in_probe("""
        probe.clear_journal()
        Shape(); Shape(5); Shape("n", 3); Shape(name="m", width=1)
        emit([calls(), error(Shape, 1.5)])
    """)
    journal, (kind, reasons) = value
    assert journal == [["ctor_000_Shape", ""], ["ctor_001_Shape", "5"], ["ctor_002_Shape", "'n', 3"],
                       ["ctor_002_Shape", "'m', 1"]]
    assert kind == "TypeError" and len(reasons) == 3


def test_mixed_method_is_callable_on_the_class_and_on_an_instance():
    value = in_probe("""
        s = Shape()
        probe.clear_journal()
        refused(s.describe); refused(Shape.describe, 4)
        emit([calls(), type(Shape.__dict__["describe"]).__name__, error(Shape.describe)])
    """)
    journal, descr, refusal = value
    assert journal == [["call_000_Describe", "#1"], ["call_001_Describe", "4"]]
    assert descr == "_MixMethodDescrType" and refusal[0] == "TypeError"


def test_enumeration_arguments_refuse_plain_ints():
    value = in_probe("""
        s = Shape()
        probe.clear_journal()
        r = refused(s.with_kind, Kind.SHARP)
        emit([r, calls(), error(s.with_kind, 2), error(s.with_kind, True)])
    """)
    assert value == ["Shape.WithKind", [["call_000_WithKind", "#1, 2"]], ["TypeError", "can't build Kind value from 'int'"],
                     ["TypeError", "can't build Kind value from 'bool'"]]


def test_enumeration_aliases():
    assert in_probe("emit([[k.name for k in Kind], Kind.POINTED is Kind.SHARP, Kind['POINTED'].name])") == [
        ["PLAIN", "ROUND", "SHARP"], True, "SHARP"]


def test_derived_class_is_its_base_for_conversions_without_a_managed_call():
    value = in_probe("""
        c = Circle(3)
        probe.clear_journal()
        s = Shape()
        refused(s.many, c)  # overload 008 takes a Shape
        emit([isinstance(c, Shape), Circle.__base__ is Shape, calls(), c.width, c.radius])
    """)
    isa, base, journal, width, radius = value
    assert isa and base
    assert journal[-1][0] == "call_008_Many" and "btp_IsAssignable" not in [m for m, _ in journal]
    assert (width, radius) == (0, 3)  # the stand-in constructor keeps its argument as the property


def test_unrelated_wrapper_asks_assignability_and_is_refused():
    value = in_probe("""
        sq, c = Square(), Circle(1)
        probe.clear_journal()
        emit([Circle._is_assignable(sq), Shape._is_assignable(c), Circle._cast_as(sq).status, calls()])
    """)
    assert value[:3] == [False, True, 0]


def test_properties_keep_values_and_refuse_deletion():
    value = in_probe("""
        s = Shape()
        s.width = 9; s.name = "abc"
        out = [s.width, s.name]
        s.name = None
        out.append(s.name)
        out.append(error(delattr, s, "width"))
        out.append(error(setattr, s, "width", "x"))
        emit(out)
    """)
    assert value == [9, "abc", None, ["AttributeError", "can't delete attribute 'width'"],
                     ["TypeError", "integer argument expected, got 'str'"]]


def test_static_method_result_of_the_declared_class():
    value = in_probe("""
        probe.clear_journal()
        r = refused(Shape.make, 3)
        emit([r, calls()])
    """)
    assert value == ["Shape.Make", [["call_000_Make", "3"]]]


def test_dependency_failure_is_chained_under_the_derived_class():
    value = in_probe("""
        out = []
        for attempt in range(2):
            try:
                Circle(1)
            except TypeError as e:
                out.append([str(e), str(e.__cause__), e.__cause__ is e.__context__])
        out.append(error(Square))
        emit(out)
    """, env={"BRIMLE_STANDIN_HIDE": f"{SHAPE}::call_000_Add"})
    text = (f"While initializing the host for the '{SHAPE} (Assembly=WrpInterop.Brimle.PSD)' type, an error "
            f"occurred - Method 'call_000_Add' not found (error={MEMBER_NOT_FOUND})")
    assert value[:2] == [["one or more refereced type is not initialized", text, True]] * 2
    assert value[2] == ["TypeError", "one or more refereced type is not initialized"]


@pytest.mark.parametrize("hidden, pinned, pin", [
    # The interface's own state holds its base's binding; the exported test a dependent class asks does not.
    ("WrpNs_Testing.WrpNs_Shapes.WrpCs_IOutline_C0DE2005::call_000_Perimeter",
     ["TypeError", "one or more refereced type is not initialized"], "Pin"),
    ("WrpNs_Testing.WrpNs_Shapes.WrpCs_IPinned_C0DE2010::get_Pin",
     ["TypeError", "While initializing the host for the 'WrpNs_Testing.WrpNs_Shapes.WrpCs_IPinned_C0DE2010 "
      f"(Assembly=WrpInterop.Brimle.PSD)' type, an error occurred - Method 'get_Pin' not found (error={MEMBER_NOT_FOUND})"],
     ["TypeError", "one or more refereced type is not initialized"]),
], ids=["base binding missing", "own binding missing"])
def test_an_exported_validity_test_of_its_own_binding_only(hidden, pinned, pin):
    value = in_probe("""
        made = error(shapes.Pin) or type(shapes.Pin()).__name__
        emit([error(shapes.IPinned._type_of), made])
    """, env={"BRIMLE_STANDIN_HIDE": hidden})
    assert value == [pinned, pin]


def test_handles_are_released_once():
    value = in_probe("""
        import gc
        base = probe.live_handles()
        objs = [Shape(), Circle(2), Square(), Shape("a", 1)]
        grown = probe.live_handles() - base
        for o in objs:
            o.__init__() if type(o) is not Circle else o.__init__(3)
        regrown = probe.live_handles() - base
        del objs, o
        gc.collect()
        emit([grown, regrown, probe.live_handles() - base])
    """)
    assert value == [4, 4, 0]


# ---- structs and interfaces ---------------------------------------------------------------------------

def test_struct_arguments_travel_as_value_records():
    value = in_probe("""
        p, e = shapes.Polygon(), shapes.Extent(2, 3)
        probe.clear_journal()
        refused(p.fit, e)
        out = [calls(), shapes.Extent.__dict__["_brimle_clr_host"] is Ellipsis]
        out.append(error(p.fit, None))
        probe.clear_journal()
        out.append(error(p.fit, p))
        out.append([m for m, a in calls()])
        emit(out)
    """)
    journal, mark, refused_none, refused_class, asked = value
    assert journal == [["call_000_Fit", "#1, value #2"]] and mark
    assert refused_none == ["TypeError", "can't build Extent value from 'NoneType'"]
    assert refused_class == ["TypeError", "can't build Extent value from 'brimle_contract_probe.shapes.Polygon'"]
    assert asked == ["btp_IsAssignable"]


def test_struct_slots_use_the_value_members_of_the_object_host():
    value = in_probe("""
        import gc
        e = shapes.Extent(1, 1)
        probe.clear_journal()
        repr(e); hash(e); e == shapes.Extent(1, 1); e.get_type()
        host = [m for (t, m, a) in probe.journal() if t.endswith("ObjectHost")]
        base = probe.live_handles()
        del e
        gc.collect()
        emit([host, base - probe.live_handles()])
    """)
    host, released = value
    assert host == ["ToStringOfStc", "GetHashOfStc", "IsEqualsOfStc", "GetStcType"]
    assert released == 1


def test_interface_arguments():
    value = in_probe("""
        p, other = shapes.Polygon(), shapes.Square()
        probe.clear_journal()
        refused(p.measure, p); refused(p.measure, None)
        out = [calls()]
        probe.clear_journal()
        out.append(error(p.measure, other))
        out.append([m for m, a in calls()])
        emit(out)
    """)
    journal, refused, asked = value
    # Polygon lists the interface: no assignability question for it.
    assert journal == [["call_000_Measure", "#1, #1"], ["call_000_Measure", "#1, null"]]
    assert refused == ["TypeError", "can't build IOutline value from 'brimle_contract_probe.shapes.Square'"]
    assert asked == ["btp_IsAssignable"]


def test_interface_result_is_the_registered_runtime_wrapper_when_it_lists_the_interface():
    value = in_probe("""
        p = shapes.Polygon()
        r = p.outline()
        emit([type(r).__name__, r == p, sorted(t.__name__ for t in shapes.Polygon.__dict__["_implicit_interfaces"])])
    """)
    assert value == ["Polygon", True, ["IOutline"]]


def test_interface_casting_services():
    value = in_probe("""
        p = shapes.Polygon()
        IOutline = shapes.IOutline
        r = IOutline._cast_to(p)
        emit([r.status, type(r.value).__name__, IOutline._is_assignable(p), IOutline._is_assignable(shapes.Square()),
              IOutline._cast_as(None).status, error(IOutline._reinterpret_obj, 1), error(IOutline)])
    """)
    assert value == [1, "IOutline", True, False, 0,
                     ["TypeError", "cannot convert from  'int' to 'brimle_contract_probe.shapes.IOutline'"],
                     ["TypeError", "type has no available constructor"]]


def test_inherited_overloads_run_the_base_member_with_the_derived_handle():
    value = in_probe("""
        c = Circle(1)
        probe.clear_journal()
        refused(c.save, True); refused(c.save, "p"); refused(c.save, "p", 80)
        out = [[t.rsplit("_", 1)[1], m, a] for (t, m, a) in probe.journal() if t.startswith("WrpNs_Testing")]
        out.append(error(c.save, 1.5))
        emit(out)
    """)
    *journal, (kind, reasons) = value
    assert journal == [["C0DE2002", "call_000_Save", "#1, 1"], ["C0DE2001", "call_000_Save", "#1, 'p'"],
                       ["C0DE2001", "call_001_Save", "#1, 'p', 80"]]
    # Own overloads first, then the base's helpers, each with its own refusal.
    assert kind == "TypeError" and reasons == [
        "can't build bool from 'float'", "can't build String from 'float'", "can't build String from 'float'"]


# ---- indexers and the real cast-from ------------------------------------------------------------------

GALLERY = "WrpNs_Testing.WrpNs_Shapes.WrpCs_Gallery_C0DE2008"


def test_indexer_items_and_slices():
    value = in_probe(f"""
        g = shapes.Gallery()
        probe.clear_journal()
        first = g[0]
        out = [type(first).__name__, error(g.__getitem__, 3), error(g.__getitem__, -1)]
        out.append(calls()[-1])
        # An open slice stops at the managed side's out-of-range answer instead of reading 2**31 items.
        out.append([type(x).__name__ for x in g[0:]])
        out.append(len(g[0:5:2]))
        out.append(error(g.__getitem__, "a"))
        out.append([error(g.__getitem__, 2**40), error(g.__getitem__, 2**70)])
        probe.inject_exception("{GALLERY}", "btp_SqGetItem", "System.InvalidOperationException", "broken", 5)
        out.append(error(g.__getitem__, 0))
        emit(out)
    """)
    kind, past_end, negative, last, sliced, stepped, bad_key, huge, broken = value
    assert kind == "Shape"
    assert past_end == negative == ["IndexError", "list index out of range"]
    assert last == ["btp_SqGetItem", "#1, 2147483646, out"]
    assert sliced == ["Shape"] * 3 and stepped == 2
    assert bad_key == ["TypeError", "list indices must be integers or slices, not str"]
    assert huge == [["OverflowError", "the index (1099511627776) is out of the INT32 range"],
                    ["IndexError", "cannot fit 'int' into an index-sized integer"]]
    assert broken == ["RuntimeError", "Proxy error(System.InvalidOperationException): broken"]


def test_real_cast_from():
    value = in_probe("""
        g = shapes.Gallery()
        t = g.get_type()
        r = g._cast_from(t)
        emit([r.status, type(r.value).__name__, error(g._cast_from, 3), calls()[-1][0]])
    """)
    assert value == [1, "Object", ["TypeError", "_cast_from() expects a .Net Type argument, got a int object"],
                     "btp_CastFrom"]


def test_properties_of_every_builtin_type_round_trip_through_the_managed_side():
    value = in_probe("""
        import datetime, decimal, uuid
        UTC2 = datetime.timezone(datetime.timedelta(hours=2))
        r = shapes.Record()
        cases = [("data", b"abc", bytearray(b"abc")), ("data", None, None),
                 ("when", datetime.datetime(2000, 1, 1, 12), datetime.datetime(2000, 1, 1, 12)),
                 ("moment", datetime.datetime(2000, 1, 1, 3, tzinfo=UTC2), datetime.datetime(2000, 1, 1, 3, tzinfo=UTC2)),
                 ("span", datetime.timedelta(microseconds=-1), datetime.timedelta(microseconds=-1)),
                 ("amount", decimal.Decimal("-1.50"), decimal.Decimal("-1.50")),
                 ("id", uuid.UUID(int=7), uuid.UUID(int=7)),
                 ("letter", "\\u00e9", "\\u00e9"), ("ratio", 0.5, 0.5), ("big", 2**64 - 1, 2**64 - 1)]
        out = []
        for name, given, expected in cases:
            setattr(r, name, given)
            got = getattr(r, name)
            out.append([name, got == expected and type(got) is type(expected)])
        probe.clear_journal()
        refused(r.stamp, datetime.date(2020, 2, 29), decimal.Decimal(3), uuid.UUID(int=1), bytearray(b"xy"))
        out.append(calls()[-1])
        out.append(error(setattr, r, "when", 5))
        emit(out)
    """)
    *cases, journal, refused = value
    assert all(ok for _, ok in cases), cases
    assert journal == ["call_000_Stamp", "#1, 637185312000000000, 3:0:0:0, 00000000000000000000000000000001, bytes[2]"]
    assert refused == ["TypeError", "can't build DateTime from 'int'"]


def test_by_reference_parameters_hand_their_out_values_to_the_callers_lists():
    value = in_probe("""
        c = shapes.Counter()
        a, k = [41], []
        result = c.bump(a, k)
        a2, k2 = [None], [Kind.SHARP]
        c.bump(a2, k2)
        probe.clear_journal()
        c.bump([7], [])
        out = [result, a, k == [Kind.ROUND], a2, k2 == [Kind.ROUND], calls()]
        out.append(error(c.bump, (1,), []))
        out.append(error(c.bump, [1.5], []))
        out.append(error(c.bump, [1], [1]))
        emit(out)
    """)
    result, a, k_round, a2, k2_round, journal, not_list, bad_value, bad_kind = value
    assert (result, a, k_round, a2, k2_round) == (None, [42], True, [1], True)
    assert journal == [["call_000_Bump", "#1, ref 7, ref 0"]]
    # The shown text is the text as given (one blank in "empty list").
    assert not_list == ["TypeError", "argument should be empty list or list contains default value, not 'tuple'"]
    assert bad_value == ["TypeError", "integer argument expected, got 'float'"]
    assert bad_kind == ["TypeError", "can't build Kind value from 'int'"]


def test_derived_interface_lists_its_base_members_through_the_base_binding():
    value = in_probe("""
        f = shapes.Frame()
        framed = f.framed()
        i = shapes.IFramed._cast_to(f).value
        probe.clear_journal()
        refused(i.perimeter); i.frame
        own = [k for k in vars(shapes.IFramed) if not k.startswith("_") and k != "get_type"]
        emit([type(framed).__name__, type(i).__name__, own,
              [[t.rsplit("_", 1)[1], m] for (t, m, a) in probe.journal() if t.startswith("WrpNs_Testing")]])
    """)
    framed, cast, own, journal = value
    assert framed == "Frame" and cast == "IFramed"
    assert own == ["perimeter", "frame"]
    assert journal == [["C0DE2005", "call_000_Perimeter"], ["C0DE200B", "get_Frame"]]


def test_value_types_compare_and_hash_by_value():
    value = in_probe("""
        a, b = shapes.Extent(1, 2), shapes.Extent(1, 2)
        a.height = b.height = 5
        same = [a == b, hash(a) == hash(b)]
        b.height = 6
        emit(same + [a == b, a != b])
    """)
    assert value == [True, True, False, True]


def test_disposable_classes_take_over_the_context_protocol():
    value = in_probe("""
        R = shapes.Resource
        probe.clear_journal()
        with R() as r:
            inside = type(r).__name__
        marks = sorted(t.__name__ for t in R.__dict__["_additional_interfaces"])
        emit([inside, marks, [m for t, m, a in probe.journal()], [m for m in ("__enter__", "__exit__") if m in vars(R)]])
    """)
    inside, marks, journal, methods = value
    assert inside == "Resource" and marks == ["_IDisposableWrapper"]
    assert journal == ["ctor_000_Resource", "Dispose"]
    assert methods == ["__enter__", "__exit__"]


def test_disposable_class_depends_on_the_disposable_binding():
    value = in_probe("""
        emit(error(shapes.Resource))
    """, env={"BRIMLE_STANDIN_HIDE": "Brimle.Kovrin.Interop.SiApiDisposable::btp_IsAssignable"})
    assert value[0] == "TypeError" and value[1] == "one or more refereced type is not initialized"


def test_list_classes_take_over_the_list_protocol():
    value = in_probe("""
        b = shapes.Bag()
        b.append(1); b.extend([2, 3])
        out = [len(b), b[-1], b[0:2], 2 in b, list(b)]
        b[1] = "x"; del b[0]
        out += [b.copy(), b.pop(), b.index("x")]
        out.append(sorted(t.__name__ for t in shapes.Bag.__dict__["_additional_interfaces"]))
        out.append([name for name in ("append", "index", "sort", "copy") if name in vars(shapes.Bag)])
        emit(out)
    """)
    assert value == [3, 3, [1, 2], True, [1, 2, 3], ["x", 3], 3, 0,
                     ["_IColWrapper", "_IListWrapper", "_IterableWrapper"], ["append", "index", "sort", "copy"]]
