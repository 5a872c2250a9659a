"""The generated wrapper contract, on the first described namespaces: binding and validity, creation,
members, static fields, conversions, casting services, enumerations and the module tree."""

import gc

import pytest

from conftest import run_child, wrapper, MEMBER_NOT_FOUND, missing_member as missing

MONITOR_WRAPPER = wrapper("multithreading.InterruptMonitor")
CONFIG_WRAPPER = wrapper("memorymanagement.Configuration")
INFO_WRAPPER = wrapper("progressmanagement.ProgressEventHandlerInfo")
EVENT_WRAPPER = wrapper("progressmanagement.EventType")


@pytest.fixture(scope="module")
def ns(psd):
    import brimle.psd.memorymanagement as mm
    import brimle.psd.multithreading as mt
    import brimle.psd.palettehelper as ph
    import brimle.psd.progressmanagement as pm
    return pm, mm, mt, ph


@pytest.fixture
def journal(probe):
    probe.clear_journal()
    probe.clear_injections()
    yield lambda: [(t.rsplit("_", 1)[-1], m, a) for t, m, a in probe.journal()]
    probe.clear_injections()


# ---- module tree ----------------------------------------------------------------------------------

def test_modules_and_types_are_where_their_names_say(psd, ns):
    pm, mm, mt, ph = ns
    assert [m.__name__ for m in ns] == ["brimle.psd.progressmanagement", "brimle.psd.memorymanagement",
                                         "brimle.psd.multithreading", "brimle.psd.palettehelper"]
    for module, names in [(pm, ["EventType", "ProgressEventHandlerInfo"]), (mm, ["Configuration"]),
                          (mt, ["InterruptMonitor"]), (ph, ["AdjustPalette"])]:
        assert module.__package__ == "brimle.psd" and not hasattr(module, "__path__")
        assert all(hasattr(module, name) for name in names)
        assert getattr(psd, module.__name__.rsplit(".", 1)[1]) is module


@pytest.mark.parametrize("path, name", [
    ("memorymanagement", "Configuration"), ("multithreading", "InterruptMonitor"),
    ("palettehelper", "AdjustPalette"), ("progressmanagement", "ProgressEventHandlerInfo"),
])
def test_class_marks_and_names(ns, path, name):
    import importlib
    cls = getattr(importlib.import_module("brimle.psd." + path), name)
    assert cls.__name__ == name and f"{cls.__module__}.{cls.__qualname__}" == f"brimle.psd.{path}.{name}"
    assert cls.__dict__["_brimle_clr_host"] is None and cls.__dict__["_brimle_clr_castable_obj"] is None
    assert "_additional_interfaces" not in cls.__dict__
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})


def test_from_import_of_the_described_modules(psd):
    from brimle.psd.multithreading import InterruptMonitor
    from brimle.psd.progressmanagement import EventType
    assert InterruptMonitor.__name__ == "InterruptMonitor" and EventType.PROCESSING == 4


# ---- creation, members, handles -----------------------------------------------------------------------

def test_constructor_calls_the_managed_ctor_and_owns_the_handle(probe, ns, journal):
    mt = ns[2]
    base = probe.live_handles()
    m = mt.InterruptMonitor()
    assert journal()[0][1] == "ctor_000_InterruptMonitor"
    assert probe.live_handles() == base + 1
    del m
    gc.collect()
    assert probe.live_handles() == base


def test_calling_init_again_replaces_and_releases_the_handle(probe, ns, journal):
    m = ns[2].InterruptMonitor()
    base = probe.live_handles()
    m.__init__()
    assert probe.live_handles() == base
    assert [c[1] for c in journal()].count("FreeInstance") == 1


def test_failed_init_keeps_the_old_handle(probe, ns, journal):
    m = ns[2].InterruptMonitor()
    m.interrupt()
    probe.inject_exception(MONITOR_WRAPPER, "ctor_000_InterruptMonitor", "System.OutOfMemoryException", "full")
    with pytest.raises(RuntimeError, match=r"^Proxy error\(System.OutOfMemoryException\): full$"):
        m.__init__()
    assert m.is_interrupted is True


@pytest.mark.parametrize("call", [
    lambda mt, ph: mt.InterruptMonitor(1),
    lambda mt, ph: ph.AdjustPalette(x=1),
])
def test_constructor_argument_errors_make_no_managed_call(ns, journal, call):
    with pytest.raises(TypeError):
        call(ns[2], ns[3])
    assert [c for c in journal() if c[1].startswith("ctor_")] == []


@pytest.mark.parametrize("cls", ["Configuration", "ProgressEventHandlerInfo"])
def test_types_without_constructor(ns, cls):
    pm, mm = ns[0], ns[1]
    with pytest.raises(TypeError, match="^type has no available constructor$"):
        (getattr(mm, cls, None) or getattr(pm, cls))()


def test_instance_method_and_property(ns, journal):
    m = ns[2].InterruptMonitor()
    assert m.is_interrupted is False
    m.interrupt()
    assert m.is_interrupted is True
    assert [c[1] for c in journal()][1:] == ["get_IsInterrupted", "call_000_Interrupt", "get_IsInterrupted"]
    with pytest.raises(TypeError):
        m.interrupt(1)
    with pytest.raises(AttributeError):
        m.is_interrupted = False


def test_bool_property_uses_the_low_byte(probe, ns):
    m = ns[2].InterruptMonitor()
    probe.inject_status(MONITOR_WRAPPER, "get_IsInterrupted", 0x100)
    try:
        assert m.is_interrupted is False
    finally:
        probe.clear_injections()


def test_managed_exception_in_a_method_is_a_runtime_error(probe, ns):
    m = ns[2].InterruptMonitor()
    probe.inject_exception(MONITOR_WRAPPER, "call_000_Interrupt", "System.InvalidOperationException", "busy")
    try:
        with pytest.raises(RuntimeError, match=r"^Proxy error\(System.InvalidOperationException\): busy$"):
            m.interrupt()
    finally:
        probe.clear_injections()


def test_hash_equality_repr_through_the_object_host(ns):
    m = ns[2].InterruptMonitor()
    assert repr(m) == str(m) == "Brimle.PSD.Multithreading.InterruptMonitor"
    assert m == m and m != ns[2].InterruptMonitor() and m != 3
    assert isinstance(hash(m), int)


# ---- static fields and static setters -----------------------------------------------------------------

def test_static_field_is_read_on_every_access(ns, journal):
    Configuration = ns[1].Configuration
    Configuration.set_buffer_size_hint(7)
    assert Configuration.buffer_size_hint == 7
    Configuration.set_buffer_size_hint(-3)
    assert Configuration.buffer_size_hint == -3
    assert [c[1] for c in journal()] == ["setsa_BufferSizeHint", "getsa_BufferSizeHint"] * 2
    assert type(Configuration.__dict__["buffer_size_hint"]).__name__ == "_FieldDescrType"


@pytest.mark.parametrize("value, error, message", [
    ("8", TypeError, "integer argument expected, got 'str'"),
    (True, TypeError, "integer argument expected, got 'bool'"),
    (2**31, OverflowError, "value '2147483648' is out of the INT32 range"),
])
def test_static_setter_refuses_before_any_managed_call(ns, journal, value, error, message):
    with pytest.raises(error) as info:
        ns[1].Configuration.set_buffer_size_hint(value)
    assert str(info.value) == message
    assert journal() == []


def test_static_setter_takes_exactly_one_argument(ns):
    for args in [(), (1, 2)]:
        with pytest.raises(TypeError):
            ns[1].Configuration.set_buffer_size_hint(*args)


def test_class_valued_static_field(probe, ns, journal):
    InterruptMonitor = ns[2].InterruptMonitor
    m = InterruptMonitor()
    InterruptMonitor.set_thread_local_instance(m)
    first, second = InterruptMonitor.thread_local_instance, m.thread_local_instance
    assert first is not m and first == m and second == m and first is not second
    InterruptMonitor.set_thread_local_instance(None)
    assert InterruptMonitor.thread_local_instance is None
    with pytest.raises(TypeError, match=r"^can't build InterruptMonitor value from 'int'$"):
        InterruptMonitor.set_thread_local_instance(5)


def test_class_converter_asks_assignability_for_foreign_wrappers(ns, journal):
    InterruptMonitor, AdjustPalette = ns[2].InterruptMonitor, ns[3].AdjustPalette
    palette = AdjustPalette()
    with pytest.raises(TypeError, match=r"^can't build InterruptMonitor value from 'brimle.psd.palettehelper.AdjustPalette'$"):
        InterruptMonitor.set_thread_local_instance(palette)
    assert [c[1] for c in journal()][-1] == "btp_IsAssignable"


# ---- string and enumeration results ----------------------------------------------------------------------

def test_string_and_enumeration_properties(probe, ns):
    pm = ns[0]
    handle = probe.make_object("Brimle.PSD.ProgressManagement.ProgressEventHandlerInfo")
    info, err = probe.entry("tpo.write", handle, 1)
    assert err is None and type(info) is pm.ProgressEventHandlerInfo
    assert info.description is None  # a null managed string
    assert info.event_type is pm.EventType.RELATIVE_PROGRESS
    probe.inject_status(INFO_WRAPPER, "get_EventType", 4)
    probe.inject_status(INFO_WRAPPER, "get_Value", -5)
    try:
        assert info.event_type is pm.EventType.PROCESSING
        assert info.value == -5
        probe.inject_status(INFO_WRAPPER, "get_EventType", 9)
        with pytest.raises(ValueError):
            info.event_type
    finally:
        probe.clear_injections()
    for name in ["description", "event_type", "max_value", "value"]:
        with pytest.raises(AttributeError):
            setattr(info, name, 1)


# ---- casting services ------------------------------------------------------------------------------------

def test_class_casting_services(probe, ns, journal):
    InterruptMonitor, AdjustPalette = ns[2].InterruptMonitor, ns[3].AdjustPalette
    m, palette = InterruptMonitor(), AdjustPalette()
    assert type(InterruptMonitor._type_of()).__name__ == "Type"
    r = InterruptMonitor._cast_to(m)
    assert (r.status, r.value == m, type(r.value)) == (1, True, InterruptMonitor)
    assert InterruptMonitor._cast_to(palette).status == 0
    assert InterruptMonitor._cast_to(5).status == 0
    assert InterruptMonitor._cast_as(None).status == 0
    assert InterruptMonitor._cast_as(m).status == 1
    assert InterruptMonitor._is_assignable(m) is True and InterruptMonitor._is_assignable(palette) is False
    assert InterruptMonitor._is_assignable(3) is False
    assert m._cast_from(object()).status == 0
    assert m.get_type() is not None


def test_cast_to_none_asks_the_managed_side(ns, journal):
    r = ns[2].InterruptMonitor._cast_to(None)
    assert r.status == 1 and r.value is None
    assert journal()[-1][1:] == ("btp_CastTo", "null, out")


@pytest.mark.parametrize("status, expect", [(0, 0), (7, 7), (-1, -1)])
def test_cast_statuses_pass_through(probe, ns, status, expect):
    InterruptMonitor = ns[2].InterruptMonitor
    probe.inject_status(MONITOR_WRAPPER, "btp_CastAs", status)
    try:
        r = InterruptMonitor._cast_as(InterruptMonitor())
        assert r.status == expect
    finally:
        probe.clear_injections()


def test_cast_failure_with_a_managed_exception(probe, ns):
    InterruptMonitor = ns[2].InterruptMonitor
    probe.inject_exception(MONITOR_WRAPPER, "btp_CastTo", "System.InvalidCastException", "no", -1)
    try:
        with pytest.raises(RuntimeError, match="no"):
            InterruptMonitor._cast_to(InterruptMonitor())
    finally:
        probe.clear_injections()


def test_reinterpret_obj(ns):
    import brimle.trondelmique as refl
    InterruptMonitor = ns[2].InterruptMonitor
    with pytest.raises(TypeError, match=r"^_reinterpret_obj\(\) expects a \.Net Object argument, got a int object$"):
        InterruptMonitor._reinterpret_obj(3)
    with pytest.raises(TypeError, match=r"^cannot convert from  'int' to 'brimle.psd.memorymanagement.Configuration'$"):
        ns[1].Configuration._reinterpret_obj(3)
    assert refl is not None


def test_static_class_casting_stubs(ns, journal):
    Configuration = ns[1].Configuration
    assert Configuration._cast_to(1).status == 0 and Configuration._cast_as(1).status == 0
    assert Configuration._is_assignable(Configuration) is False
    with pytest.raises(TypeError):
        Configuration._cast_from(1)  # an instance method on the class, given no Configuration
    assert type(Configuration._type_of()).__name__ == "Type"
    assert [c[1] for c in journal()] == ["btp_TypeOf"]


def test_enumeration(ns, journal):
    EventType = ns[0].EventType
    assert [(e.name, e.value) for e in EventType] == [
        ("RELATIVE_PROGRESS", 0), ("STAGE_CHANGE", 1), ("INITIALIZATION", 2), ("PRE_PROCESSING", 3),
        ("PROCESSING", 4), ("FINALIZATION", 5)]
    assert EventType(5) is EventType.FINALIZATION and EventType.PROCESSING == 4
    assert EventType.__dict__["_brimle_clr_castable_obj"] is Ellipsis and "_brimle_clr_host" not in EventType.__dict__
    assert EventType.STAGE_CHANGE._cast_from(object()).status == 0
    assert EventType._cast_to(5).status == 0 and EventType._is_assignable(EventType.PROCESSING) is False
    assert journal() == []
    assert type(EventType._type_of()).__name__ == "Type"
    assert type(EventType.PROCESSING.get_type()).__name__ == "Type"
    assert type(EventType.PROCESSING._as_uni_enum()).__name__ == "Enum"
    assert [c[1:] for c in journal()] == [("btp_TypeOf", "out"), ("btp_GetType", "4, out"), ("btp_AsUniEnum", "4, out")]


def test_enumeration_services_are_descriptors_in_order(ns):
    EventType = ns[0].EventType
    names = [k for k in EventType.__dict__ if k in ("_type_of", "_cast_to", "_cast_from", "_reinterpret_obj",
                                                   "_as_uni_enum", "_cast_as", "_is_assignable", "get_type")]
    assert names == ["_type_of", "_cast_to", "_cast_from", "_reinterpret_obj", "_as_uni_enum", "_cast_as",
                     "_is_assignable", "get_type"]


def test_enumeration_class_is_kept_alive(ns):
    EventType = ns[0].EventType
    del ns[0].EventType
    gc.collect()
    try:
        # The property conversion still finds the class through its own reference.
        assert EventType.PROCESSING._as_uni_enum() is not None
    finally:
        ns[0].EventType = EventType


# ---- binding failures (each in a fresh interpreter: binding happens once per process) -----------------------

def test_missing_member_stops_binding_and_every_use_reports_it():
    r = run_child(f"""
        assert try_import() is None
        import brimle_standin_probe as p
        from brimle.psd.multithreading import InterruptMonitor
        out = []
        for attempt in range(2):
            for use in (lambda: InterruptMonitor(), lambda: InterruptMonitor.thread_local_instance,
                        lambda: InterruptMonitor._type_of(), lambda: InterruptMonitor.set_thread_local_instance(None)):
                try:
                    use()
                    out.append(None)
                except TypeError as e:
                    out.append([str(e), e.__cause__ is None])
        bound = [m for (a, t, m, rc) in p.bindings() if t == {MONITOR_WRAPPER!r}]
        emit([out, bound])
    """, env={"BRIMLE_STANDIN_HIDE": f"{MONITOR_WRAPPER}::get_IsInterrupted"})
    out, bound = r.value
    text = missing(MONITOR_WRAPPER, "get_IsInterrupted")
    assert out == [[text, True]] * 8
    # Bound once, in order, up to the missing member.
    assert bound == ["ctor_000_InterruptMonitor", "call_000_Interrupt", "get_IsInterrupted"]


def test_other_types_stay_usable_and_nothing_binds_at_import():
    r = run_child("""
        assert try_import() is None
        import brimle_standin_probe as p
        before = [t for (a, t, m, rc) in p.bindings() if t.startswith("WrpNs_")]
        from brimle.psd.memorymanagement import Configuration
        from brimle.psd.progressmanagement import EventType
        Configuration.set_buffer_size_hint(3)
        try:
            EventType._type_of()
            enum_error = None
        except TypeError as e:
            enum_error = str(e)
        emit([before, Configuration.buffer_size_hint, enum_error])
    """, env={"BRIMLE_STANDIN_HIDE": f"{EVENT_WRAPPER}::btp_AsUniEnum=-5"})
    before, hint, enum_error = r.value
    assert before == [] and hint == 3
    assert enum_error == missing(EVENT_WRAPPER, "btp_AsUniEnum", -5)
