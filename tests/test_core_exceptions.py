"""The library's exception classes: plain wrapper types (never raised, never raisable), their trees across
the three modules, constructor trials, the properties kept on the managed side, and ErrorReason in the
dictionary of JpegLoadException."""

import pytest

from conftest import journal_fixture, raises, short_names

SHORT = short_names({"StreamReadException": "StreamReadException", "XmpException": "XmpException",
                     "LimitMemoryException": "LimitMemoryException",
                     "JpegLoadException": "imageformats.JpegLoadException",
                     "TiffImageException": "imageformats.TiffImageException"}, "coreexceptions")


journal = journal_fixture(SHORT)


@pytest.fixture(scope="module")
def ce(psd):
    import brimle.psd.coreexceptions
    return brimle.psd.coreexceptions


def every_class(psd, ce):
    return ([getattr(ce, n) for n in vars(ce) if isinstance(getattr(ce, n), type)] +
            [getattr(m, n) for m in (ce.compressors, ce.imageformats) for n in vars(m) if isinstance(getattr(m, n), type)]
            + [psd.asynctask.AsyncTaskException])


def test_no_class_is_a_python_exception(psd, ce):
    classes = every_class(psd, ce)
    assert len(classes) == 27
    for cls in classes:
        assert not issubclass(cls, BaseException) and vars(cls)["_brimle_clr_host"] is None
        assert "_additional_interfaces" not in vars(cls)
        obj = cls("m", None) if cls.__name__ == "PsdImageResourceException" else cls("m")
        with pytest.raises(TypeError, match="exceptions must derive from BaseException"):
            raise obj
        with pytest.raises(TypeError):
            try:
                raise RuntimeError("x")
            except cls:  # a wrapper type cannot name an except clause
                pass


TREE = [("DeflateCompressorException", ["CompressorException", "FrameworkException"]),
        ("JpegLoadException", ["JpegException", "ImageException"]),
        ("PsdImageArgumentException", ["PsdImageException", "ImageException"]),
        ("PngImageException", []), ("DataMissmatchError", []), ("IndexOutOFRangeException", []),
        ("StreamReadException", ["FrameworkException"])]


@pytest.mark.parametrize("name, bases", TREE, ids=[r[0] for r in TREE])
def test_class_tree(ce, name, bases):
    module = next(m for m in (ce, ce.compressors, ce.imageformats) if name in vars(m))
    assert [c.__name__ for c in getattr(module, name).__mro__[1:-1]] == bases


def test_modules(ce):
    assert ce.__package__ == "brimle.psd.coreexceptions" and ce.__path__ == []
    for child in (ce.compressors, ce.imageformats):
        assert child.__package__ == "brimle.psd.coreexceptions" and not hasattr(child, "__path__")
    assert not hasattr(ce.imageformats, "ErrorReason")


def test_error_reason_lives_in_the_class(ce, journal):
    J = ce.imageformats.JpegLoadException
    reason = vars(J)["ErrorReason"]
    assert (reason.BASIC_ERROR, reason.NOT_ENOUGH_DATA) == (0, 1) and reason(1) is reason.NOT_ENOUGH_DATA
    journal.clear()
    j = J("bad", reason.NOT_ENOUGH_DATA)
    assert j.reason is reason.NOT_ENOUGH_DATA
    j.reason = reason.BASIC_ERROR
    assert [(m, a) for _, m, a in journal()] == [("ctor_001_JpegLoadException", "'bad', 1"), ("get_Reason", "#"),
                                                  ("set_Reason", "#, 0")]
    error = raises(TypeError, None, J, "bad", 1)
    assert error.args[0][1] == "can't build ErrorReason value from 'int'"
    raises(TypeError, "can't build ErrorReason value from 'int'", setattr, j, "reason", 1)


CTORS = [("StreamReadException", ("m",), "ctor_000_StreamReadException", "'m'"),
         ("StreamReadException", ("m", 3, 2), "ctor_001_StreamReadException", "'m', 3, 2"),
         ("XmpException", (), "ctor_000_XmpException", ""),
         ("XmpException", (None,), "ctor_001_XmpException", "null"),
         ("LimitMemoryException", ("m", 2 ** 40), "ctor_001_LimitMemoryException", f"'m', {2 ** 40}")]


@pytest.mark.parametrize("name, args, member, text", CTORS, ids=[f"{r[0]}{len(r[1])}" for r in CTORS])
def test_constructor_trials(ce, journal, name, args, member, text):
    journal.clear()
    getattr(ce, name)(*args)
    assert [(m, a) for _, m, a in journal()] == [(member, text)]


def test_constructor_and_property_errors(psd, ce, journal):
    s = ce.StreamReadException("m", 3, 2)
    assert (s.expected_read_count, s.actual_read_count) == (3, 2)
    raises(AttributeError, None, setattr, s, "expected_read_count", 1)
    assert raises(TypeError, None, ce.StreamReadException, 5).args[0][0] == "can't build String from 'int'"
    raises(TypeError, None, ce.FrameworkException)  # one signature: the parser's own error, no list
    tiff = ce.imageformats.TiffImageException
    journal.clear()
    tiff(psd.imageoptions.TiffOptionsError.NO_ERROR)
    tiff(None)
    assert [m for _, m, _ in journal()] == ["ctor_002_TiffImageException", "ctor_000_TiffImageException"]
    limit = ce.LimitMemoryException("m")
    limit.reduce_memory_factor = 7
    assert limit.reduce_memory_factor == 7
    raises(TypeError, "integer argument expected, got 'bool'", setattr, limit, "reduce_memory_factor", True)
    resource = ce.imageformats.PsdImageResourceException("m", None)
    assert resource.resource is None
    raises(TypeError, "can't build ResourceBlock value from 'str'", ce.imageformats.PsdImageResourceException, "m", "x")
