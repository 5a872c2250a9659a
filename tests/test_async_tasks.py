"""Asynchronous tasks: the progress record and its DURATION timedelta (the tick count split by truncating
division), the task interfaces made by their casting services, the static class, custom font data and
the dithering mode."""

import datetime

import pytest

from conftest import injected_status, journal_fixture, raises, short_names, wrapped, wrapper

PROGRESS = wrapper("asynctask.AsyncTaskProgress")
TASK = wrapper("asynctask.IAsyncTask")
SHORT = short_names({"AsyncTaskProgress": "asynctask.AsyncTaskProgress", "IAsyncTask": "asynctask.IAsyncTask",
                     "DitheringMode": "dithering.DitheringMode", "CustomFontData": "customfonthandler.CustomFontData"})


journal = journal_fixture(SHORT)


@pytest.fixture(scope="module")
def at(psd):
    import brimle.psd.asynctask
    return brimle.psd.asynctask


def by_ticks(t):
    """The timedelta a tick count converts to: days, seconds and microseconds each truncated toward zero,
    each carrying the sign of the count."""
    trunc = lambda a, b: int(a / b) if abs(a) < 2 ** 52 else (abs(a) // b) * (1 if a >= 0 else -1)
    days = trunc(t, 864000000000)
    seconds = trunc(t, 10000000) - days * 86400
    micro = trunc(t, 10) - trunc(t, 10000000) * 1000000
    return datetime.timedelta(days=days, seconds=seconds, microseconds=micro)


# Tick counts an injected answer can carry (32 bits); larger ones go through the constructor below.
TICKS = [0, 15, -15, 10, 9, -9, 10000001, -10000001, 2 ** 31 - 1, -2 ** 31]


@pytest.mark.parametrize("ticks", TICKS)
def test_duration_by_ticks(at, probe, ticks):
    progress = at.AsyncTaskProgress(50, datetime.timedelta(0))
    with injected_status(probe, PROGRESS, "get_Duration", ticks):
        duration = progress.DURATION
    assert duration == by_ticks(ticks)
    assert duration == datetime.timedelta(microseconds=abs(ticks) // 10) * (1 if ticks >= 0 else -1)


LARGE = [datetime.timedelta(days=1, microseconds=1), -datetime.timedelta(days=1, seconds=1, microseconds=1),
         datetime.timedelta(days=10675199, hours=2), -datetime.timedelta(days=10675199, hours=2)]


@pytest.mark.parametrize("delta", LARGE, ids=str)
def test_duration_round_trip(at, delta):
    assert at.AsyncTaskProgress(0, delta).DURATION == delta == by_ticks(((delta.days * 86400 + delta.seconds) * 10 ** 6
                                                                          + delta.microseconds) * 10)


def test_duration_examples(at, probe):
    progress = at.AsyncTaskProgress(1, datetime.timedelta(0))
    with injected_status(probe, PROGRESS, "get_Duration", -15):
        d = progress.DURATION
    assert (d.days, d.seconds, d.microseconds) == (-1, 86399, 999999)


def test_progress_record(at, journal):
    journal.clear()
    p = at.AsyncTaskProgress(progress_percentage=50, duration=datetime.timedelta(seconds=1.5))
    assert p.PROGRESS_PERCENTAGE == 50 and p.DURATION == datetime.timedelta(seconds=1.5)
    assert journal()[0] == ("AsyncTaskProgress", "ctor_000_AsyncTaskProgress", "50, 15000000")
    raises(TypeError, "can't build TimeSpan from 'float'", at.AsyncTaskProgress, 50, 1.5)
    raises(TypeError, "integer argument expected, got 'bool'", at.AsyncTaskProgress, True, datetime.timedelta(0))
    raises(AttributeError, None, setattr, p, "DURATION", datetime.timedelta(0))


def test_task_interface(psd, at, probe, journal):
    for cls in (at.AsyncTask, at.IAsyncTask, at.IAsyncTaskState):
        raises(TypeError, "type has no available constructor", cls)
    assert at.AsyncTask._is_assignable(object()) is False
    disposable = psd._kovrin._interop._IDisposableWrapper
    assert vars(at.IAsyncTask)["_implicit_interfaces"] == {disposable}
    task = at.IAsyncTask._cast_to(wrapped(probe, "Brimle.PSD.AsyncTask.IAsyncTask")).value
    journal.clear()
    assert task.progress is None
    journal.clear()
    with task as entered:
        assert entered is task
        task.run_async()  # runs on this thread: done when the call returns
        progress = task.progress
        assert task.is_busy is False and task.result == "completed"
    assert type(progress) is at.AsyncTaskProgress and progress is not task.progress
    assert (progress.PROGRESS_PERCENTAGE, progress.DURATION) == (100, datetime.timedelta(0))
    assert [m for _, m, _ in journal()][:4] == ["call_000_RunAsync", "get_Progress", "get_IsBusy", "get_Result"]
    cancelled = at.IAsyncTask._cast_to(wrapped(probe, "Brimle.PSD.AsyncTask.IAsyncTask")).value
    cancelled.cancel()
    cancelled.run_async()
    assert cancelled.is_canceled is True and cancelled.progress is None and cancelled.result is None
    state = at.IAsyncTaskState._cast_to(wrapped(probe, "Brimle.PSD.AsyncTask.IAsyncTaskState")).value
    state.set_progress(40)
    assert state.progress.PROGRESS_PERCENTAGE == 40
    raises(TypeError, "integer argument expected, got 'bool'", state.set_progress, True)
    raises(TypeError, "cannot convert from  'int' to 'brimle.psd.asynctask.IAsyncTask'", at.IAsyncTask._reinterpret_obj, 1)


def test_custom_font_data(psd, journal):
    from brimle.psd.customfonthandler import CustomFontData
    data = bytearray(b"\x00\x01font")
    journal.clear()
    font = CustomFontData("Sans", data)
    data.extend(b"!")  # the buffer was released when the constructor returned
    assert journal()[0] == ("CustomFontData", "ctor_000_CustomFontData", "'Sans', bytes[6]")
    CustomFontData("Sans", None)
    raises(TypeError, "can't build byte[] from 'str'", CustomFontData, "Sans", "text")
    with pytest.raises(BufferError):
        CustomFontData("Sans", memoryview(b"abcdef")[::2])
    assert font.font_name == "Sans"


def test_dithering_mode(psd, journal):
    from brimle.psd.dithering import DitheringMode
    mode = DitheringMode()
    journal.clear()
    mode.method = psd.DitheringMethod.FLOYD_STEINBERG_DITHERING
    assert mode.method is psd.DitheringMethod.FLOYD_STEINBERG_DITHERING
    mode.custom_palette = None
    assert mode.custom_palette is None
    assert [(m, a) for _, m, a in journal()][:2] == [("set_Method", "#, 1"), ("get_Method", "#")]
    raises(TypeError, "can't build DitheringMethod value from 'int'", setattr, mode, "method", 1)
    raises(OverflowError, None, setattr, mode, "bits", 2 ** 31)
    raises(TypeError, None, DitheringMode, 1)
