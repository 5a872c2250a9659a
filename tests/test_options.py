"""The option bases (ImageOptionsBase, LoadOptions), the resize and resolution settings, and the
process-wide classes Cache and BuildVersionInfo, observed through the stand-in's journal."""

import datetime

import pytest

from conftest import journal_fixture, raises, run_child, wrapped, wrapper, missing_member as missing

OPTIONS = wrapper("ImageOptionsBase")
LOAD = wrapper("LoadOptions")
RESIZE = wrapper("ImageResizeSettings")
RESOLUTION = wrapper("ResolutionSetting")
CACHE = wrapper("Cache")
VERSION = wrapper("BuildVersionInfo")
OBJECT_HOST = "Brimle.Kovrin.Interop.ObjectHost"
SHORT = {OPTIONS: "ImageOptionsBase", LOAD: "LoadOptions", RESIZE: "ImageResizeSettings",
         RESOLUTION: "ResolutionSetting", CACHE: "Cache", VERSION: "BuildVersionInfo", OBJECT_HOST: "ObjectHost"}


journal = journal_fixture(SHORT)


@pytest.fixture
def options(psd, probe):
    """options() -> a new ImageOptionsBase over a managed options object of the stand-in."""
    return lambda: wrapped(probe, "Brimle.PSD.ImageOptionsBase")


# ---- types ----------------------------------------------------------------------------------------------------

@pytest.mark.parametrize("name, disposable", [
    ("ImageOptionsBase", True), ("LoadOptions", False), ("ImageResizeSettings", False), ("ResolutionSetting", False),
    ("Cache", False), ("BuildVersionInfo", False),
])
def test_types_and_marks(psd, name, disposable):
    cls = getattr(psd, name)
    assert cls.__module__ == "brimle.psd" and cls.__base__ is (psd.DisposableObject if disposable else object)
    assert cls.__dict__["_brimle_clr_host"] is None and cls.__dict__["_brimle_clr_castable_obj"] is None
    assert ("_additional_interfaces" in cls.__dict__) is disposable
    assert ("__enter__" in cls.__dict__) is disposable


@pytest.mark.parametrize("name", ["ImageOptionsBase", "Cache", "BuildVersionInfo"])
def test_types_without_constructor(psd, name):
    raises(TypeError, "type has no available constructor", getattr(psd, name))


@pytest.mark.parametrize("call", [
    lambda psd: psd.LoadOptions(1), lambda psd: psd.LoadOptions(x=1), lambda psd: psd.ImageResizeSettings(1),
])
def test_constructor_argument_errors_make_no_managed_object(psd, journal, call):
    with pytest.raises(TypeError):
        call(psd)
    assert journal() == []


# ---- ImageOptionsBase -------------------------------------------------------------------------------------------

@pytest.mark.parametrize("name, value, member, text", [
    ("default_replacement_font", "Arial", "set_DefaultReplacementFont", "#, 'Arial'"),
    ("default_replacement_font", None, "set_DefaultReplacementFont", "#, null"),
    ("source", None, "set_Source", "#, null"),
    ("palette", None, "set_Palette", "#, null"),
    ("resolution_settings", None, "set_ResolutionSettings", "#, null"),
    ("buffer_size_hint", -5, "set_BufferSizeHint", "#, -5"),
    ("full_frame", True, "set_FullFrame", "#, 1"),
    ("full_frame", False, "set_FullFrame", "#, 0"),
])
def test_options_setters(options, journal, name, value, member, text):
    o = options()
    journal.clear()
    setattr(o, name, value)
    assert journal() == [("ImageOptionsBase", member, text)]
    assert getattr(o, name) == value


@pytest.mark.parametrize("name, value, exc, message", [
    ("full_frame", 1, TypeError, "can't build bool from 'int'"),
    ("default_replacement_font", b"Arial", TypeError, "can't build String from 'bytes'"),
    ("buffer_size_hint", 2 ** 31, OverflowError, "value '2147483648' is out of the INT32 range"),
    ("buffer_size_hint", True, TypeError, "integer argument expected, got 'bool'"),
    ("source", 5, TypeError, "can't build Source value from 'int'"),
    ("palette", 5, TypeError, "can't build IColorPalette value from 'int'"),
    ("resolution_settings", 5, TypeError, "can't build ResolutionSetting value from 'int'"),
])
def test_options_setter_refusals_make_no_managed_call(options, journal, name, value, exc, message):
    o = options()
    journal.clear()
    raises(exc, message, setattr, o, name, value)
    assert journal() == []


def test_the_source_comes_back_as_a_source(psd, options):
    o = options()
    assert o.source is None
    o.source = psd.sources.FileCreateSource("/tmp/x.psd", True)
    back = o.source
    assert type(back) is psd.Source
    create = psd.sources.FileCreateSource._cast_as(back)
    assert create.status == 1 and type(create.value) is psd.sources.FileCreateSource
    assert create.value.file_path == "/tmp/x.psd"


def test_resolution_settings_round_trip(psd, options):
    o = options()
    o.resolution_settings = psd.ResolutionSetting(72, 96)
    back = o.resolution_settings
    assert type(back) is psd.ResolutionSetting and (back.horizontal_resolution, back.vertical_resolution) == (72.0, 96.0)


def test_clone_is_of_the_declared_type(psd, options, journal):
    o = options()
    o.buffer_size_hint = 7
    journal.clear()
    copy = o.clone()
    assert type(copy) is psd.ImageOptionsBase and copy != o and copy.buffer_size_hint == 7
    assert journal()[0] == ("ImageOptionsBase", "call_000_Clone", "#")


def test_options_are_disposable(options, journal):
    o = options()
    with o as entered:
        assert entered is o
    assert ("ObjectHost", "Dispose", "#") in journal()


def test_a_load_options_object_is_no_image_options(psd, journal):
    raises(TypeError, "can't build ImageOptionsBase value from 'brimle.psd.LoadOptions'",
           psd.ImageCreatorsRegistry.get_first_supported_descriptor, psd.LoadOptions())
    assert [m for _, m, _ in journal()] == ["ctor_000_LoadOptions", "btp_IsAssignable"]


def test_options_casting_services(psd, options):
    o = options()
    r = psd.ImageOptionsBase._cast_to(o)
    assert r.status == 1 and type(r.value) is psd.ImageOptionsBase
    assert o._cast_from(psd.ImageOptionsBase._type_of()).status == 0
    assert psd.ImageOptionsBase._is_assignable(psd.LoadOptions()) is False


# ---- LoadOptions ---------------------------------------------------------------------------------------------

def test_load_options_properties(psd, journal):
    lo = psd.LoadOptions()
    lo.data_recovery_mode = psd.DataRecoveryMode.CONSISTENT_RECOVER
    assert lo.data_recovery_mode is psd.DataRecoveryMode.CONSISTENT_RECOVER
    lo.use_icc_profile_conversion = True
    lo.buffer_size_hint = 12
    colour = psd.Color()
    lo.data_background_color = colour
    back = lo.data_background_color
    assert type(back) is psd.Color and back == colour and back is not colour
    assert (lo.use_icc_profile_conversion, lo.buffer_size_hint) == (True, 12)
    setters = [(m, a) for _, m, a in journal() if m.startswith("set_")]
    # The colour crosses as a value-object record.
    assert setters == [("set_DataRecoveryMode", "#, 1"), ("set_UseIccProfileConversion", "#, 1"),
                       ("set_BufferSizeHint", "#, 12"), ("set_DataBackgroundColor", "#, value #")]


@pytest.mark.parametrize("name, value, message", [
    ("data_recovery_mode", 1, "can't build DataRecoveryMode value from 'int'"),
    ("use_icc_profile_conversion", 1, "can't build bool from 'int'"),
    ("data_background_color", None, "can't build Color value from 'NoneType'"),
    ("buffer_size_hint", "1", "integer argument expected, got 'str'"),
])
def test_load_options_refusals(psd, journal, name, value, message):
    lo = psd.LoadOptions()
    journal.clear()
    raises(TypeError, message, setattr, lo, name, value)
    assert journal() == []


# ---- ImageResizeSettings and ResolutionSetting ------------------------------------------------------------------

@pytest.mark.parametrize("args, kwargs, member, text", [
    ((), {}, "ctor_000_ResolutionSetting", ""),
    ((96, 96.5), {}, "ctor_001_ResolutionSetting", "96, 96.5"),
    ((), {"horizontal_resolution": 72.0, "vertical_resolution": 72.0}, "ctor_001_ResolutionSetting", "72, 72"),
])
def test_resolution_constructor_trials(psd, journal, args, kwargs, member, text):
    r = psd.ResolutionSetting(*args, **kwargs)
    assert journal() == [("ResolutionSetting", member, text)]
    if args:
        assert (r.horizontal_resolution, r.vertical_resolution) == (96.0, 96.5)
        assert type(r.horizontal_resolution) is float


@pytest.mark.parametrize("args, second", [
    ((72.0,), "function missing required argument 'vertical_resolution' (pos 2)"),
    ((True, 1.0), "numeric argument expected, got 'bool'"),
    (("1", 2), "numeric argument expected, got 'str'"),
])
def test_resolution_constructor_refusals(psd, journal, args, second):
    e = raises(TypeError, None, psd.ResolutionSetting, *args)
    assert e.args[0] == [f"function takes at most 0 arguments ({len(args)} given)", second]
    assert journal() == []


def test_resolution_setters(psd, journal):
    r = psd.ResolutionSetting()
    r.horizontal_resolution = 300
    r.vertical_resolution = 150.5
    raises(TypeError, "numeric argument expected, got 'bool'", setattr, r, "vertical_resolution", False)
    assert (r.horizontal_resolution, r.vertical_resolution) == (300.0, 150.5)


@pytest.mark.parametrize("name, member_value, managed", [
    ("mode", ("ResizeType", "LANCZOS_RESAMPLE"), "6"),
    ("filter_type", ("ImageFilterType", "SMALL_RECTANGULAR"), "2"),
    ("color_quantization_method", ("ColorQuantizationMethod", "POPULARITY"), "1"),
    ("color_compare_method", ("ColorCompareMethod", "EUCLIDIAN"), "0"),
])
def test_resize_settings_take_and_give_enumeration_members(psd, journal, name, member_value, managed):
    enum = getattr(psd, member_value[0])
    s = psd.ImageResizeSettings()
    journal.clear()
    raises(TypeError, f"can't build {member_value[0]} value from 'int'", setattr, s, name, 1)
    setattr(s, name, getattr(enum, member_value[1]))
    back = getattr(s, name)
    assert back is getattr(enum, member_value[1]) and type(back) is enum
    assert [a for _, m, a in journal() if m.startswith("set_")] == [f"#, {managed}"]


def test_resize_entries_count(psd, journal):
    s = psd.ImageResizeSettings()
    s.entries_count = 256
    journal.clear()
    raises(OverflowError, "value '2147483648' is out of the INT32 range", setattr, s, "entries_count", 2 ** 31)
    assert journal() == [] and s.entries_count == 256


# ---- Cache ----------------------------------------------------------------------------------------------------

@pytest.fixture
def cache(psd, journal):
    psd.Cache.set_defaults()
    journal.clear()
    yield psd.Cache
    psd.Cache.set_defaults()


@pytest.mark.parametrize("method, value, member, text", [
    ("set_exact_reallocate_only", False, "setsa_ExactReallocateOnly", "0"),
    ("set_exact_reallocate_only", True, "setsa_ExactReallocateOnly", "1"),
    ("set_cache_folder", None, "setsa_CacheFolder", "null"),
    ("set_cache_folder", "/var/cache", "setsa_CacheFolder", "'/var/cache'"),
    ("set_max_memory_for_cache", 512, "setsa_MaxMemoryForCache", "512"),
    ("set_max_disk_space_for_cache", 1024, "setsa_MaxDiskSpaceForCache", "1024"),
    ("set_cache_type", "CACHE_ON_DISK_ONLY", "setsa_CacheType", "1"),
])
def test_cache_setters(psd, cache, journal, method, value, member, text):
    if method == "set_cache_type":
        value = getattr(psd.CacheType, value)
    assert getattr(cache, method)(value) is None
    assert journal() == [("Cache", member, text)]
    field = method[len("set_"):]
    assert getattr(cache, field) == value


@pytest.mark.parametrize("method, value, exc, message", [
    ("set_exact_reallocate_only", 1, TypeError, "can't build bool from 'int'"),
    ("set_cache_folder", b"/tmp", TypeError, "can't build String from 'bytes'"),
    ("set_cache_type", 1, TypeError, "can't build CacheType value from 'int'"),
    ("set_max_memory_for_cache", 2 ** 31, OverflowError, "value '2147483648' is out of the INT32 range"),
    ("set_max_disk_space_for_cache", "1", TypeError, "integer argument expected, got 'str'"),
])
def test_cache_setter_refusals(cache, journal, method, value, exc, message):
    raises(exc, message, getattr(cache, method), value)
    assert journal() == []


def test_cache_values(psd, cache, journal):
    assert cache.cache_type is psd.CacheType.AUTO and cache.cache_folder == "/tmp/brimle-cache"
    assert cache.allocated_memory_bytes_count == 6442450944 and cache.allocated_disk_bytes_count == 5000000000
    assert (cache.max_memory_for_cache, cache.max_disk_space_for_cache, cache.exact_reallocate_only) == (0, 0, False)
    cache.set_cache_type(psd.CacheType.CACHE_IN_MEMORY_ONLY)
    cache.set_defaults()
    assert cache.cache_type is psd.CacheType.AUTO
    assert [m for _, m, _ in journal()][-2:] == ["call_000_SetDefaults", "getsa_CacheType"]


def test_cache_attributes_are_read_only(psd, cache):
    for name in ("cache_type", "allocated_memory_bytes_count"):
        with pytest.raises((AttributeError, TypeError)):
            setattr(cache, name, getattr(cache, name))
    assert not hasattr(cache, "set_allocated_memory_bytes_count")
    raises(TypeError, None, cache.set_defaults, 1)
    raises(TypeError, None, cache.set_cache_type)
    assert type(cache.__dict__["cache_folder"]).__name__ == "_FieldDescrType"


def test_cache_managed_refusals(psd, cache):
    raises(RuntimeError, "Proxy error(System.ArgumentOutOfRangeException): Non-negative number required. "
                         "(Parameter 'value')", cache.set_max_memory_for_cache, -1)
    assert cache.max_memory_for_cache == 0


def test_cache_method_table_order(psd):
    names = [k for k in psd.Cache.__dict__ if not k.startswith("__") and callable(getattr(psd.Cache, k))
             and not k.startswith("_brimle")]
    assert names == ["set_defaults", "get_type", "set_exact_reallocate_only", "set_cache_folder",
                     "set_max_memory_for_cache", "set_max_disk_space_for_cache", "set_cache_type", "_type_of",
                     "_cast_to", "_cast_from", "_reinterpret_obj", "_cast_as", "_is_assignable"]


@pytest.mark.parametrize("cls", ["Cache", "BuildVersionInfo"])
def test_static_class_casting_services(psd, journal, cls):
    t = getattr(psd, cls)
    assert t._cast_to(1).status == 0 and t._cast_as(t).status == 0 and t._is_assignable(t) is False
    raises(TypeError, f"cannot convert from  'int' to 'brimle.psd.{cls}'", t._reinterpret_obj, 5)
    assert type(t._type_of()).__name__ == "Type"
    assert [m for _, m, _ in journal()] == ["btp_TypeOf"]


def test_a_missing_cache_member_fails_every_attribute_while_the_stubs_work():
    r = run_child(f"""
        assert try_import() is None
        import brimle.psd as psd
        C = psd.Cache
        uses = [lambda: C.exact_reallocate_only, lambda: C.cache_folder, lambda: C.allocated_memory_bytes_count,
                lambda: C.allocated_disk_bytes_count, lambda: C.max_memory_for_cache,
                lambda: C.max_disk_space_for_cache, lambda: C.cache_type, lambda: C.set_defaults(),
                lambda: C.set_exact_reallocate_only(True), lambda: C.set_cache_folder(None),
                lambda: C.set_max_memory_for_cache(1), lambda: C.set_max_disk_space_for_cache(1),
                lambda: C.set_cache_type(psd.CacheType.AUTO), lambda: C._type_of(), lambda: C()]
        errors = []
        for use in uses:
            try:
                use()
                errors.append(None)
            except TypeError as e:
                errors.append([str(e), e.__cause__ is None])
        try:
            C._reinterpret_obj(1)
        except TypeError as e:
            reinterpret = str(e)
        stubs = [C._cast_to(1).status, C._cast_as(C).status, C._is_assignable(1), reinterpret]
        import brimle_standin_probe as p
        bound = [m for (a, t, m, rc) in p.bindings() if t == "{CACHE}"]
        emit([errors, stubs, bound, psd.BuildVersionInfo.PRODUCT_MAJOR])
    """, env={"BRIMLE_STANDIN_HIDE": f"{CACHE}::getsa_CacheType"})
    errors, stubs, bound, major = r.value
    assert errors == [[missing(CACHE, "getsa_CacheType"), True]] * 15
    assert stubs == [0, 0, False, "cannot convert from  'int' to 'brimle.psd.Cache'"]
    assert bound[-1] == "getsa_CacheType" and len(bound) == 12
    assert major == 25


# ---- BuildVersionInfo ---------------------------------------------------------------------------------------------

def test_build_version_fields(psd, journal):
    B = psd.BuildVersionInfo
    assert (B.ASSEMBLY_VERSION, B.FILE_VERSION, B.PRODUCT) == ("25.10.0.0", "25.10.0.0", "Brimle.PSD for Python via .NET")
    assert (B.PRODUCT_MAJOR, B.PRODUCT_MINOR) == (25, 10) and type(B.PRODUCT_MINOR) is int
    assert [k for k in B.__dict__ if k.isupper()] == ["ASSEMBLY_VERSION", "FILE_VERSION", "PRODUCT", "PRODUCT_MAJOR",
                                                      "PRODUCT_MINOR", "RELEASE_DATE"]


def test_the_release_date_comes_through_a_date_time_out_record(psd, probe, journal):
    date = psd.BuildVersionInfo.RELEASE_DATE
    assert date == datetime.datetime(2025, 10, 6, tzinfo=datetime.timezone.utc) and date.tzinfo is datetime.timezone.utc
    assert journal() == [("BuildVersionInfo", "getsa_ReleaseDate", "out")]
    # A member that writes nothing leaves the zeroed record: the first instant, unspecified kind.
    probe.inject_status(VERSION, "getsa_ReleaseDate", 0)
    assert psd.BuildVersionInfo.RELEASE_DATE == datetime.datetime(1, 1, 1)


def test_a_managed_exception_in_a_static_getter(psd, probe):
    probe.inject_exception(VERSION, "getsa_ReleaseDate", "System.InvalidOperationException", "no date")
    raises(RuntimeError, "Proxy error(System.InvalidOperationException): no date", getattr, psd.BuildVersionInfo,
           "RELEASE_DATE")
    probe.clear_injections()
