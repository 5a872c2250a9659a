"""The sibling stand-ins' capsule slots, called the way brimle.psd calls them."""

import ctypes

import pytest

from conftest import TO_PY, slot

O_AND = ctypes.PYFUNCTYPE(ctypes.c_int, ctypes.py_object, ctypes.c_void_p)


class ColorRecord(ctypes.Structure):
    _fields_ = [("argb", ctypes.c_uint32), ("known", ctypes.c_int32), ("state", ctypes.c_int32)]


@pytest.fixture(scope="module")
def sendarlow(psd):
    import brimle.sendarlow
    return brimle.sendarlow


def test_value_record_round_trip(sendarlow):
    to_clr = slot(sendarlow, "brimle.sendarlow._C_APITV1_Color", 0, O_AND)
    to_py = slot(sendarlow, "brimle.sendarlow._C_APITV1_Color", 1, TO_PY)
    record = ColorRecord(0xFF102030)
    color = to_py(ctypes.addressof(record))
    assert type(color) is sendarlow.Color and color.argb == 0xFF102030
    color.argb = 0x80FFFFFF
    out = ColorRecord()
    assert to_clr(color, ctypes.addressof(out)) == 1
    assert out.argb == 0x80FFFFFF


@pytest.mark.parametrize("capsule, index, message", [
    ("brimle.sendarlow._C_APITV1_Color", 0, "can't build Color value from 'int'"),
    ("brimle.sendarlow._C_APITV1_PointF", 0, "can't build PointF value from 'int'"),
    ("brimle.sendarlow.imaging._C_APIT_ColorMap", 0, "can't build ColorMap from 'int'"),
    ("brimle.sendarlow._C_APIT_GraphicsUnit", 0, "can't build GraphicsUnit from 'int'"),
])
def test_converters_refuse_other_objects(sendarlow, capsule, index, message):
    owner = sendarlow.imaging if ".imaging." in capsule else sendarlow
    to_clr = slot(owner, capsule, index, O_AND)
    buf = ctypes.create_string_buffer(32)
    bad = True if "GraphicsUnit" in capsule else 7  # bool is no GraphicsUnit either
    with pytest.raises(TypeError) as info:
        to_clr(bad, ctypes.addressof(buf))
    assert str(info.value) == message.replace("'int'", f"'{type(bad).__name__}'")


@pytest.mark.parametrize("kind", ["Type", "Object"])
@pytest.mark.parametrize("value", [None, 7, "Object"], ids=repr)
def test_type_and_object_converters_take_only_their_own_objects(psd, kind, value):
    import brimle.trondelmique
    to_clr = slot(brimle.trondelmique, f"brimle.trondelmique._C_APIT_{kind}", 2, O_AND)
    out = ctypes.c_void_p(1)
    with pytest.raises(TypeError) as info:
        to_clr(value, ctypes.addressof(out))
    assert str(info.value) == f"can't build {kind} from '{type(value).__name__}'"


def test_a_none_type_or_object_reaches_no_managed_member(psd, probe):
    import io
    probe.clear_journal()
    with pytest.raises(TypeError) as info:
        psd.StreamContainer(io.BytesIO())._cast_from(None)
    assert str(info.value) == "_cast_from() expects a .Net Type argument, got a NoneType object"
    with pytest.raises(TypeError) as info:
        psd.SeekOrigin._reinterpret_obj(None)
    assert str(info.value) == "_reinterpret_obj() expects a .Net Object argument, got a NoneType object"
    assert [m for _, m, _ in probe.journal() if m.startswith("btp_")] == []


def test_handle_objects_own_and_release_their_handle(sendarlow, probe):
    import brimle.trondelmique
    to_py = slot(brimle.trondelmique, "brimle.trondelmique._C_APIT_Object", 1, TO_PY)
    to_clr = slot(brimle.trondelmique, "brimle.trondelmique._C_APIT_Object", 2, O_AND)
    live = probe.live_handles()
    handle_id = probe.make_object("Brimle.Kovrin.Testing.SampleObject")
    address = probe.handle_address(handle_id)
    obj = to_py(address)
    assert type(obj) is brimle.trondelmique.Object
    out = ctypes.c_void_p()
    assert to_clr(obj, ctypes.addressof(out)) == 1 and out.value == address
    assert to_py(None) is None
    del obj
    assert probe.live_handles() == live


def test_cast_result_constructor(psd):
    import brimle.ruvo
    new = slot(brimle.ruvo, "brimle.ruvo._C_APIF", 0,
               ctypes.PYFUNCTYPE(ctypes.py_object, ctypes.c_int, ctypes.py_object))
    value = object()
    ok = new(1, value)
    assert (ok.status, ok.value) == (1, value) and bool(ok)
    failed = new(0, value)
    assert failed.status == 0 and failed.value is None and not failed


def test_bytes_as_stream_is_a_binary_stream(psd):
    import io
    import brimle.tolvex
    stream = brimle.tolvex.BytesAsStream(b"abc")
    assert isinstance(stream, io.BufferedIOBase)
    assert stream.read() == b"abc"
