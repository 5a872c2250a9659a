"""Pixel data formats, pixel blocks and raw-data settings, and the raw-data, pixel-loader, colour-converter
and buffer-processor interfaces: what reaches the managed side (through the stand-in's journal), what
comes back, and the errors with their texts."""

import pytest

from conftest import Unimplemented, python_name, raises, result_or_refusal, run_child, wrapper

FORMAT = wrapper("PixelDataFormat")
PIXELS = wrapper("PixelsData")
SETTINGS = wrapper("RawDataSettings")
RAW_LOADER = wrapper("IRasterImageRawDataLoader")
PARTIAL_RAW = wrapper("IPartialRawDataLoader")
PARTIAL_32 = wrapper("IPartialArgb32PixelLoader")
PARTIAL_64 = wrapper("IPartialArgb64PixelLoader")
RASTER_32 = wrapper("IRasterImageArgb32PixelLoader")
RASTER_PIXELS = wrapper("IRasterImagePixelLoader")
CONVERTER = wrapper("IColorConverter")
INDEXED = wrapper("IIndexedColorConverter")
BUFFER = wrapper("IBufferProcessor")
ADVANCED = wrapper("IAdvancedBufferProcessor")
WORKER = "Brimle.Kovrin.Testing.PixelWorker"
INDEXED_ONLY = "Brimle.Kovrin.Testing.IndexedConverter"
INT32 = "value '2147483648' is out of the INT32 range"
NOT_INT = "integer argument expected, got '%s'"


@pytest.fixture
def managed(probe):
    """managed(runtime type) -> a wrapper (an _IListWrapper) over a new managed object of that type."""
    def make(type_name):
        wrapper, err = probe.entry("olist.write_ilist", probe.make_object(type_name))
        assert err is None
        return wrapper
    return make


@pytest.fixture
def worker(psd, managed):
    """as_(interface) -> an object of the interface over one managed object that implements them all."""
    source = managed(WORKER)

    def as_(interface):
        result = interface._cast_to(source)
        assert result.status != 0 and type(result.value) is interface
        return result.value
    return as_


def handle_of(probe, obj):
    """The journal text ("#n") of the handle an object holds, read through a journalled managed call."""
    probe.clear_journal()
    obj.get_type()
    return probe.journal()[-1][2]


# ---- PixelDataFormat: the predefined formats ------------------------------------------------------------

# (field, managed getter, pixel format, bits per pixel, channels, caption)
FIELDS = [
    ("rgb_32_bpp", "Rgb32Bpp", "RGB", 32, 4, "RGB 32 bpp"),
    ("cmyk", "Cmyk", "CMYK", 32, 4, "CMYK 32 bpp"),
    ("cmyka", "Cmyka", "CMYK", 40, 5, "CMYKA 40 bpp"),
    ("rgb_24_bpp", "Rgb24Bpp", "RGB", 24, 3, "RGB 24 bpp"),
    ("rgb_16_bpp_555", "Rgb16Bpp555", "RGB", 16, 3, "RGB 16 bpp 555"),
    ("rgb_16_bpp_565", "Rgb16Bpp565", "RGB", 16, 3, "RGB 16 bpp 565"),
    ("rgb_indexed_8_bpp", "RgbIndexed8Bpp", "RGB", 8, 1, "RGB indexed 8 bpp"),
    ("rgb_indexed_4_bpp", "RgbIndexed4Bpp", "RGB", 4, 1, "RGB indexed 4 bpp"),
    ("rgb_indexed_2_bpp", "RgbIndexed2Bpp", "RGB", 2, 1, "RGB indexed 2 bpp"),
    ("rgb_indexed_1_bpp", "RgbIndexed1Bpp", "RGB", 1, 1, "RGB indexed 1 bpp"),
    ("y_cb_cr", "YCbCr", "Y_CB_CR", 24, 3, "YCbCr 24 bpp"),
    ("grayscale", "Grayscale", "GRAYSCALE", 8, 1, "Grayscale 8 bpp"),
    ("ycck", "Ycck", "YCCK", 32, 4, "YCCK 32 bpp"),
    ("rgba_32_bpp", "Rgba32Bpp", "RGB", 32, 4, "RGBA 32 bpp"),
    ("rgba_64_bpp", "Rgba64Bpp", "RGB", 64, 4, "RGBA 64 bpp"),
    ("rgb_24_bpp_png", "Rgb24BppPng", "RGB", 24, 3, "RGB 24 bpp PNG"),
    ("grayscale_alpha", "GrayscaleAlpha", "GRAYSCALE", 16, 2, "Grayscale alpha 16 bpp"),
]


@pytest.mark.parametrize("field, getter, family, bits, channels, caption", FIELDS, ids=[f[0] for f in FIELDS])
def test_static_fields_are_read_anew_on_every_access(psd, managed_calls, field, getter, family, bits, channels, caption):
    F = psd.PixelDataFormat
    first, second = getattr(F, field), getattr(F, field)
    through_instance = getattr(first, field)
    assert managed_calls(FORMAT) == [(FORMAT, f"getsa_{getter}", "")] * 3
    assert first is not second and type(first) is F and type(through_instance) is F
    assert first == second == through_instance  # one managed format behind distinct wrappers
    assert first.pixel_format is psd.PixelFormat[family]
    assert (first.bits_per_pixel, first.channels_count, first.caption) == (bits, channels, caption)


def test_static_fields_are_read_only_descriptors_in_binding_order(psd):
    F = psd.PixelDataFormat
    assert [k for k in vars(F) if k in {f[0] for f in FIELDS}] == [f[0] for f in FIELDS]
    assert type(vars(F)["cmyk"]).__name__ == "_FieldDescrType"
    with pytest.raises(TypeError):
        F.cmyk = None
    with pytest.raises(AttributeError):
        F.grayscale.cmyk = None
    assert "_additional_interfaces" not in vars(F) and vars(F)["_brimle_clr_host"] is None


@pytest.mark.parametrize("get, bits", [
    (lambda F: F.cmyka, [8, 8, 8, 8, 8]),
    (lambda F: F.rgb_16_bpp_565, [5, 6, 5]),
    (lambda F: F.get_grayscale_alpha(8, 4), [8, 4]),
    (lambda F: F.get_cie_lab(1, 2, 3), [1, 2, 3]),
], ids=["cmyka", "565", "grayscale-alpha", "cie-lab"])
def test_channel_bits_are_an_int32_array(psd, generic, get, bits):
    array = get(psd.PixelDataFormat).channel_bits
    assert type(array) is generic._ArrayWrapper_A4A29720 and list(array) == bits


def test_a_null_channel_array_is_none(psd, probe):
    made, err = probe.entry("tpo.write", probe.make_object("Brimle.PSD.PixelDataFormat"),
                            probe.type_key("Brimle.PSD.PixelDataFormat"))
    assert err is None and made.channel_bits is None and made.caption is None


def test_pixel_data_format_has_no_constructor(psd, managed_calls):
    raises(TypeError, "type has no available constructor", psd.PixelDataFormat)
    with pytest.raises(TypeError):
        type("Derived", (psd.PixelDataFormat,), {})
    assert managed_calls(FORMAT) == []


# ---- PixelDataFormat: the factories -----------------------------------------------------------------------

# (id, call on the class, managed member and arguments, pixel format, bits per pixel, channels)
FACTORIES = [
    ("grayscale-alpha", lambda F: F.get_grayscale_alpha(8), "call_000_GetGrayscaleAlpha", "8", "GRAYSCALE", 16, 2),
    ("grayscale-alpha-2", lambda F: F.get_grayscale_alpha(8, 4), "call_001_GetGrayscaleAlpha", "8, 4", "GRAYSCALE", 12, 2),
    ("rgb", lambda F: F.get_rgb(8), "call_000_GetRgb", "8", "RGB", 24, 3),
    ("rgb-3", lambda F: F.get_rgb(5, 6, 5), "call_001_GetRgb", "5, 6, 5", "RGB", 16, 3),
    ("rgb-keywords", lambda F: F.get_rgb(bits_per_red_channel=8, bits_per_green_channel=4, bits_per_blue_channel=2),
     "call_001_GetRgb", "8, 4, 2", "RGB", 14, 3),
    ("rgb-sample-keyword", lambda F: F.get_rgb(bits_per_sample=4), "call_000_GetRgb", "4", "RGB", 12, 3),
    ("rgba", lambda F: F.get_rgba(8), "call_000_GetRgba", "8", "RGB", 32, 4),
    ("rgba-4", lambda F: F.get_rgba(8, 8, 8, 1), "call_001_GetRgba", "8, 8, 8, 1", "RGB", 25, 4),
    ("y-cb-cr", lambda F: F.get_y_cb_cr(8), "call_000_GetYCbCr", "8", "Y_CB_CR", 24, 3),
    ("y-cb-cr-3", lambda F: F.get_y_cb_cr(bits_per_y=8, bits_per_cb=2, bits_per_cr=2), "call_001_GetYCbCr",
     "8, 2, 2", "Y_CB_CR", 12, 3),
    ("cmyk", lambda F: F.get_cmyk(8), "call_000_GetCmyk", "8", "CMYK", 32, 4),
    ("cmyk-4", lambda F: F.get_cmyk(1, 2, 3, 4), "call_001_GetCmyk", "1, 2, 3, 4", "CMYK", 10, 4),
    ("grayscale", lambda F: F.get_grayscale(16), "call_000_GetGrayscale", "16", "GRAYSCALE", 16, 1),
    ("rgb-indexed", lambda F: F.get_rgb_indexed(4), "call_000_GetRgbIndexed", "4", "RGB", 4, 1),
    ("bgra", lambda F: F.get_bgra(8), "call_000_GetBgra", "8", "BGR", 32, 4),
    ("bgr", lambda F: F.get_bgr(8), "call_000_GetBgr", "8", "BGR", 24, 3),
    ("cmyka", lambda F: F.get_cmyka(8, 8, 8, 8, 2), "call_000_GetCmyka", "8, 8, 8, 8, 2", "CMYK", 34, 5),
    ("ycck", lambda F: F.get_ycck(8), "call_000_GetYcck", "8", "YCCK", 32, 4),
    ("cie-lab", lambda F: F.get_cie_lab(bits_per_l=8, bits_per_a=8, bits_per_b=8), "call_000_GetCieLab",
     "8, 8, 8", "CIE_LAB", 24, 3),
    ("on-an-instance", lambda F: F.get_grayscale(F.get_rgb(1).bits_per_pixel), "call_000_GetGrayscale", "3",
     "GRAYSCALE", 3, 1),
]


@pytest.mark.parametrize("call, member, args, family, bits, channels", [f[1:] for f in FACTORIES],
                         ids=[f[0] for f in FACTORIES])
def test_factories_pick_their_overload_by_parsing(psd, managed_calls, call, member, args, family, bits, channels):
    made = call(psd.PixelDataFormat)
    assert managed_calls(FORMAT)[-1][1:] == (member, args)
    assert type(made) is psd.PixelDataFormat and made.pixel_format is psd.PixelFormat[family]
    assert (made.bits_per_pixel, made.channels_count) == (bits, channels)


BOUNDS = "Proxy error(System.ArgumentOutOfRangeException): The bits of a channel must lie between 1 and 32."

# (id, call, exception type, its single argument, managed calls)
FACTORY_ERRORS = [
    ("str-in-both-overloads", lambda F: F.get_rgb("8"), TypeError, [NOT_INT % "str", NOT_INT % "str"], []),
    ("no-argument", lambda F: F.get_rgb(), TypeError,
     ["function missing required argument 'bits_per_sample' (pos 1)",
      "function missing required argument 'bits_per_red_channel' (pos 1)"], []),
    ("bool", lambda F: F.get_grayscale(True), TypeError, NOT_INT % "bool", []),
    ("int32-overflow", lambda F: F.get_grayscale(2**31), OverflowError, INT32, []),
    ("too-few-for-cmyka", lambda F: F.get_cmyka(8, 8, 8, 8), TypeError,
     "function missing required argument 'bits_per_alpha_channel' (pos 5)", []),
    ("managed-refusal", lambda F: F.get_rgb(0), RuntimeError, BOUNDS, [("call_000_GetRgb", "0")]),
    ("managed-refusal-2", lambda F: F.get_rgb(1, 2, 40), RuntimeError, BOUNDS, [("call_001_GetRgb", "1, 2, 40")]),
]


@pytest.mark.parametrize("call, exc_type, arg, calls", [f[1:] for f in FACTORY_ERRORS],
                         ids=[f[0] for f in FACTORY_ERRORS])
def test_factory_errors(psd, managed_calls, call, exc_type, arg, calls):
    with pytest.raises(exc_type) as info:
        call(psd.PixelDataFormat)
    assert type(info.value) is exc_type and info.value.args == (arg,)
    assert [(m, a) for (_, m, a) in managed_calls(FORMAT)] == calls


def test_an_incomplete_format_binding_fails_fields_factories_and_creation():
    r = run_child("""
        import brimle.psd as psd
        out = []
        for f in (lambda: psd.PixelDataFormat.cmyk, lambda: psd.PixelDataFormat.get_rgb(8),
                  lambda: psd.PixelDataFormat.get_rgb(1, 2, 3), psd.PixelDataFormat,
                  lambda: psd.PixelDataFormat._type_of()):
            try:
                f()
                out.append(None)
            except TypeError as e:
                out.append([str(e), e.__cause__ is None])
        emit(out)
    """, env={"BRIMLE_STANDIN_HIDE": FORMAT + "::getsa_GrayscaleAlpha"})
    text = (f"While initializing the host for the '{FORMAT} (Assembly=WrpInterop.Brimle.PSD)' type, an error "
            "occurred - Method 'getsa_GrayscaleAlpha' not found (error=-2146233069)")
    assert r.value == [[text, True]] * 5, r.stderr


# ---- PixelsData -------------------------------------------------------------------------------------------

def test_pixels_data_construction_bounds_and_clone(psd, probe, managed_calls):
    pd = psd.PixelsData()
    h = handle_of(probe, pd)
    probe.clear_journal()
    pd.bounds = psd.Rectangle(1, 2, 3, 4)
    bounds = pd.bounds
    clone = pd.clone()
    calls = [(m, a.split(",")[0]) for (_, m, a) in managed_calls(PIXELS)]
    assert calls == [("set_Bounds", h), ("get_Bounds", h), ("call_000_Clone", h)]
    assert type(bounds) is psd.Rectangle and (bounds.x, bounds.y, bounds.width, bounds.height) == (1, 2, 3, 4)
    # The managed side built the clone's wrapper itself: a new pixel block over a handle of its own.
    assert type(clone) is psd.PixelsData and clone is not pd and handle_of(probe, clone) != h
    assert clone.bounds == bounds


@pytest.mark.parametrize("make, text, items", [
    (lambda p: p.PixelsData([0, 1, 2, 3], p.Rectangle(0, 0, 2, 2)), "python", [0, 1, 2, 3]),
    (lambda p: p.PixelsData(pixels=(5, 6), bounds=p.Rectangle(0, 0, 2, 1)), "sequence", [5, 6]),
    (lambda p: p.PixelsData(None, p.Rectangle(0, 0, 1, 1)), "null", None),
    (lambda p: p.PixelsData(p.PixelsData([7], p.Rectangle(0, 0, 1, 1)).pixels, p.Rectangle(0, 0, 1, 1)), "#", [7]),
], ids=["list", "tuple-keywords", "null", "managed-array"])
def test_pixels_data_takes_pixels_as_arrays_lists_or_sequences(psd, managed_calls, make, text, items):
    pd = make(psd)
    ctor = [a for (_, m, a) in managed_calls(PIXELS) if m == "ctor_001_PixelsData"][-1]
    assert ctor.startswith(text) and ", value #" in ctor
    assert (list(pd.pixels) if pd.pixels is not None else None) == items
    pd.pixels = range(3)
    assert list(pd.pixels) == [0, 1, 2]


@pytest.mark.parametrize("call, exc_type, message", [
    (lambda p: setattr(p.PixelsData(), "pixels", 5), TypeError, "can't build Array value from 'int'"),
    (lambda p: setattr(p.PixelsData(), "pixels", ["x"]), TypeError, NOT_INT % "str"),
    (lambda p: setattr(p.PixelsData(), "bounds", None), TypeError, "can't build Rectangle value from 'NoneType'"),
    (lambda p: setattr(p.PixelsData(), "bounds", (0, 0, 1, 1)), TypeError, "can't build Rectangle value from 'tuple'"),
    (lambda p: delattr(p.PixelsData(), "bounds"), AttributeError, "can't delete attribute 'bounds'"),
    (lambda p: p.PixelsData([0, 1], None), TypeError,
     str(["function takes at most 0 arguments (2 given)", "can't build Rectangle value from 'NoneType'"])),
    (lambda p: p.RawDataSettings(1), TypeError, "function takes at most 0 arguments (1 given)"),
], ids=["pixels-int", "pixels-str-item", "bounds-none", "bounds-tuple", "bounds-delete", "no-overload-fits",
        "settings-argument"])
def test_pixels_data_and_settings_refusals(psd, managed_calls, call, exc_type, message):
    raises(exc_type, message, call, psd)
    # Only a list reaches the managed setter, which reads its items back and meets the bad one.
    assert [m for (_, m, _) in managed_calls(PIXELS, SETTINGS) if not m.startswith("ctor")] == (
        ["set_Pixels"] if "got 'str'" in message else [])


# ---- RawDataSettings --------------------------------------------------------------------------------------

@pytest.mark.parametrize("prop, member, make, read", [
    ("pixel_data_format", "PixelDataFormat", lambda p, w: p.PixelDataFormat.cmyk, lambda v: v.caption),
    ("pixel_data_format", "PixelDataFormat", lambda p, w: None, lambda v: v),
    ("dithering_method", "DitheringMethod", lambda p, w: p.DitheringMethods.CUSTOM_CONVERTER, lambda v: v),
    ("fallback_index", "FallbackIndex", lambda p, w: -7, lambda v: v),
    ("line_size", "LineSize", lambda p, w: 2**31 - 1, lambda v: v),
    ("color_palette", "ColorPalette", lambda p, w: None, lambda v: v),
    ("custom_color_converter", "CustomColorConverter", lambda p, w: w(p.IColorConverter), type),
    ("indexed_color_converter", "IndexedColorConverter", lambda p, w: w(p.IIndexedColorConverter), type),
    ("custom_color_converter", "CustomColorConverter", lambda p, w: None, lambda v: v),
], ids=["format", "format-none", "dithering", "fallback", "line-size", "palette-none", "custom", "indexed",
        "custom-none"])
def test_settings_properties_round_trip(psd, probe, managed_calls, worker, prop, member, make, read):
    s = psd.RawDataSettings()
    value = make(psd, worker)
    probe.clear_journal()
    setattr(s, prop, value)
    back = getattr(s, prop)
    assert [m for (_, m, _) in managed_calls(SETTINGS)] == [f"set_{member}", f"get_{member}"]
    assert read(back) == read(value)
    if prop == "dithering_method":
        assert back is psd.DitheringMethods.CUSTOM_CONVERTER


def test_interface_results_take_the_registered_class_when_it_implements_the_interface(psd, probe):
    s = psd.RawDataSettings()
    palette, err = probe.entry("tpo.write", probe.make_object("Brimle.PSD.ColorPalette"),
                               probe.type_key("Brimle.PSD.ColorPalette"))
    assert err is None
    s.color_palette = palette
    assert type(s.color_palette) is psd.ColorPalette


@pytest.mark.parametrize("prop, make, exc_type, message, assignable", [
    ("dithering_method", lambda p, m: 1, TypeError, "can't build DitheringMethods value from 'int'", None),
    ("fallback_index", lambda p, m: 2**31, OverflowError, INT32, None),
    ("line_size", lambda p, m: True, TypeError, NOT_INT % "bool", None),
    ("pixel_data_format", lambda p, m: p.PixelsData(), TypeError,
     "can't build PixelDataFormat value from 'brimle.psd.PixelsData'", FORMAT),
    ("indexed_color_converter", lambda p, m: object(), TypeError,
     "can't build IIndexedColorConverter value from 'object'", None),
    ("custom_color_converter", lambda p, m: p.IIndexedColorConverter._cast_to(m(INDEXED_ONLY)).value, TypeError,
     "can't build IColorConverter value from 'brimle.psd.IIndexedColorConverter'", CONVERTER),
    ("color_palette", lambda p, m: p.PixelDataFormat.cmyk, TypeError,
     "can't build IColorPalette value from 'brimle.psd.PixelDataFormat'", wrapper("IColorPalette")),
], ids=["dithering-int", "fallback-overflow", "line-size-bool", "format-from-pixels-data", "indexed-object",
        "custom-from-indexed-only", "palette-from-format"])
def test_settings_refusals(psd, probe, managed, managed_calls, prop, make, exc_type, message, assignable):
    s = psd.RawDataSettings()
    value = make(psd, managed)
    probe.clear_journal()
    raises(exc_type, message, setattr, s, prop, value)
    # The managed setter is never reached; a wrapper is refused only after the type asked the managed side.
    assert [(t, m) for (t, m, _) in managed_calls() if m.startswith(("set_", "btp_IsAssignable"))] == (
        [(assignable, "btp_IsAssignable")] if assignable else [])


# ---- the interfaces: shape -------------------------------------------------------------------------------

INTERFACES = ["IRasterImageRawDataLoader", "IPartialRawDataLoader", "IPartialArgb32PixelLoader",
              "IPartialArgb64PixelLoader", "IPartialPixelLoader", "IRasterImageArgb32PixelLoader",
              "IRasterImagePixelLoader", "IColorConverter", "IIndexedColorConverter", "IBufferProcessor",
              "IAdvancedBufferProcessor"]
CASTING = ["get_type", "_type_of", "_cast_to", "_cast_from", "_reinterpret_obj", "_cast_as", "_is_assignable"]

# (interface, methods and properties in table order, interface marks)
SHAPES = [
    ("IRasterImageRawDataLoader", ["load_raw_data", *CASTING, "is_raw_data_available", "raw_data_settings"], None),
    ("IPartialRawDataLoader", ["process", *CASTING], None),
    ("IPartialArgb64PixelLoader", ["process64", "process", *CASTING], ["IPartialArgb32PixelLoader"]),
    ("IPartialPixelLoader", ["process", *CASTING], None),
    ("IRasterImageArgb32PixelLoader", ["load_partial_argb_32_pixels", "load_raw_data", *CASTING,
                                       "is_raw_data_available", "raw_data_settings"], ["IRasterImageRawDataLoader"]),
    ("IRasterImagePixelLoader", ["load_partial_pixels", "load_raw_data", *CASTING, "is_raw_data_available",
                                 "raw_data_settings"], ["IRasterImageRawDataLoader"]),
    ("IColorConverter", ["convert", *CASTING], None),
    ("IAdvancedBufferProcessor", ["finish_row", "finish_rows", "process_buffer", *CASTING], ["IBufferProcessor"]),
]


@pytest.mark.parametrize("name, members, marks", SHAPES, ids=[s[0] for s in SHAPES])
def test_interface_tables_list_own_members_then_shared_ones(psd, name, members, marks):
    cls = getattr(psd, name)
    assert [k for k in vars(cls) if not k.startswith("__") and k not in (
        "_additional_interfaces", "_implicit_interfaces", "_brimle_clr_host", "_brimle_clr_castable_obj")] == members
    for mark in ("_additional_interfaces", "_implicit_interfaces"):
        got = vars(cls).get(mark)
        assert (sorted(t.__name__ for t in got) if got is not None else None) == marks


@pytest.mark.parametrize("name", INTERFACES)
def test_interfaces_have_no_constructor_and_refuse_reinterpretation(psd, managed_calls, name):
    cls = getattr(psd, name)
    raises(TypeError, "type has no available constructor", cls)
    raises(TypeError, f"cannot convert from  'int' to 'brimle.psd.{name}'", cls._reinterpret_obj, 5)
    assert cls._is_assignable(5) is False and cls._cast_as(None).status == 0
    assert [m for (_, m, _) in managed_calls() if m.startswith("btp_")] == []


# ---- the interfaces: members reached on implementing objects ---------------------------------------------

def rect(p):
    return p.Rectangle(0, 0, 2, 2)


# (id, interface, call(obj, psd, worker), [(binding type, member)] in order)
CALLS = [
    ("load-raw-data", "IRasterImageRawDataLoader",
     lambda o, p, w: o.load_raw_data(rect(p), p.RawDataSettings(), w(p.IPartialRawDataLoader)),
     [(RAW_LOADER, "call_000_LoadRawData")]),
    ("load-raw-data-nulls", "IRasterImageRawDataLoader",
     lambda o, p, w: o.load_raw_data(rectangle=rect(p), raw_data_settings=None, raw_data_loader=None),
     [(RAW_LOADER, "call_000_LoadRawData")]),
    ("shared-load-raw-data", "IRasterImageArgb32PixelLoader",
     lambda o, p, w: o.load_raw_data(rect(p), None, None), [(RAW_LOADER, "call_000_LoadRawData")]),
    ("shared-properties", "IRasterImagePixelLoader", lambda o, p, w: (o.is_raw_data_available, o.raw_data_settings),
     [(RAW_LOADER, "get_IsRawDataAvailable"), (RAW_LOADER, "get_RawDataSettings")]),
    ("load-partial-argb32", "IRasterImageArgb32PixelLoader",
     lambda o, p, w: o.load_partial_argb_32_pixels(rect(p), w(p.IPartialArgb32PixelLoader)),
     [(RASTER_32, "call_000_LoadPartialArgb32Pixels")]),
    ("load-partial-pixels", "IRasterImagePixelLoader",
     lambda o, p, w: o.load_partial_pixels(rect(p), partial_pixel_loader=None),
     [(RASTER_PIXELS, "call_000_LoadPartialPixels")]),
    ("process", "IPartialRawDataLoader", lambda o, p, w: o.process(rect(p), bytes(2), p.Point(0, 0), p.Point(1, 1)),
     [(PARTIAL_RAW, "call_000_Process")]),
    ("process-argb32", "IPartialArgb32PixelLoader",
     lambda o, p, w: o.process(rect(p), [1, 2], p.Point(0, 0), p.Point(1, 1)), [(PARTIAL_32, "call_000_Process")]),
    ("process64", "IPartialArgb64PixelLoader",
     lambda o, p, w: o.process64(pixels_rectangle=rect(p), pixels=None, start=p.Point(0, 0), end=p.Point(1, 1)),
     [(PARTIAL_64, "call_000_Process64")]),
    ("shared-process", "IPartialArgb64PixelLoader",
     lambda o, p, w: o.process(rect(p), (1, 2), p.Point(0, 0), p.Point(1, 1)), [(PARTIAL_32, "call_000_Process")]),
    ("process-colors", "IPartialPixelLoader",
     lambda o, p, w: o.process(rect(p), [p.Color.red], p.Point(0, 0), p.Point(1, 1)),
     [(wrapper("IPartialPixelLoader"), "call_000_Process")]),
    ("shared-process-buffer", "IAdvancedBufferProcessor", lambda o, p, w: o.process_buffer(bytearray(10), 10),
     [(BUFFER, "call_000_ProcessBuffer")]),
    ("finish-rows", "IAdvancedBufferProcessor", lambda o, p, w: (result_or_refusal(o.finish_row),
                                                                       result_or_refusal(o.finish_rows, rows_count=3)),
     [(ADVANCED, "call_000_FinishRow"), (ADVANCED, "call_000_FinishRows")]),
]


def is_package_interface(managed):
    """Whether a managed type is the wrapper of an interface of the package itself (not of a submodule)."""
    name = python_name(managed) or ""
    return name.startswith("I") and "." not in name


@pytest.mark.parametrize("name, call, calls", [c[1:] for c in CALLS], ids=[c[0] for c in CALLS])
def test_members_call_through_the_binding_of_the_declaring_interface(psd, probe, worker, managed_calls, name, call, calls):
    obj = worker(getattr(psd, name))
    h = handle_of(probe, obj)
    probe.clear_journal()
    result = result_or_refusal(call, obj, psd, worker)
    got = [(t, m, a.split(",")[0]) for (t, m, a) in managed_calls()
           if is_package_interface(t) and not m.startswith("btp_")]
    assert got == [(t, m, h) for (t, m) in calls]
    assert result in (None, (None, None), (False, None)) or isinstance(result, Unimplemented) or (
        all(isinstance(r, Unimplemented) for r in result))


def test_call_arguments_reach_the_managed_side(psd, probe, worker, managed_calls):
    loader = worker(psd.IRasterImageRawDataLoader)
    loader.load_raw_data(rect(psd), None, None)
    worker(psd.IBufferProcessor).process_buffer(None, 0)
    worker(psd.IPartialRawDataLoader).process(rect(psd), None, psd.Point(0, 0), psd.Point(1, 1))
    args = [a.split(", ", 1)[1] for (_, m, a) in managed_calls() if m.startswith("call_")]
    assert args[0].startswith("value #") and args[0].endswith(", null, null")
    assert args[1] == "null, 0"
    assert args[2].split(", ")[1] == "null"


def test_partial_loader_arguments(psd, probe, worker, managed, managed_calls):
    raster = worker(psd.IRasterImageArgb32PixelLoader)
    wide = worker(psd.IPartialArgb64PixelLoader)
    probe.clear_journal()
    raster.load_partial_argb_32_pixels(rect(psd), wide)
    # Accepted through its interface marks: the managed side is not asked.
    assert [m for (_, m, _) in managed_calls(PARTIAL_32, PARTIAL_64)] == []

    class Impostor:
        def process(self, *args):
            pass

    raises(TypeError, "can't build IPartialArgb32PixelLoader value from 'Impostor'",
           raster.load_partial_argb_32_pixels, rect(psd), Impostor())
    raises(TypeError, "can't build IPartialRawDataLoader value from 'brimle.psd._kovrin._interop._IListWrapper'",
           raster.load_raw_data, rect(psd), None, managed(INDEXED_ONLY))
    raises(TypeError, "can't build Rectangle value from 'NoneType'", raster.load_raw_data, None, None, None)
    # both overloads refuse the missing point: the refusals come as a list
    point = "can't build Point value from 'NoneType'"
    raises(TypeError, repr([point, point]), worker(psd.IPartialRawDataLoader).process, rect(psd), b"", None,
           psd.Point(0, 0))
    assert [m for (_, m, _) in managed_calls() if m.startswith("call_")] == ["call_000_LoadPartialArgb32Pixels"]


# ---- byte buffers ----------------------------------------------------------------------------------------

def test_convert_fills_the_output_buffer_in_place(psd, worker, managed_calls):
    F = psd.PixelDataFormat
    out = bytearray(6)
    n = worker(psd.IColorConverter).convert(F.rgb_32_bpp, memoryview(b"xxabcd"), 2, 0, 2, 2, F.cmyk, out, 1)
    assert n == 4 and out == bytearray(b"\0abcd\0")
    args = managed_calls(CONVERTER)[-1][2].split(", ")
    assert args[2:7] == ["bytes[6]", "2", "0", "2", "2"] and args[8:] == ["bytes[6]", "1"]
    m = bytearray(3)
    worker(psd.IIndexedColorConverter).fill_indexedto_indexed_map(m, F.rgb_indexed_2_bpp, F.rgb_indexed_2_bpp)
    assert m == bytearray(b"\0\1\2")


def test_convert_passes_null_buffers(psd, worker, managed_calls):
    F = psd.PixelDataFormat
    assert worker(psd.IColorConverter).convert(F.cmyk, None, 0, 0, 0, 0, F.cmyk, None, 0) == 0
    args = managed_calls(CONVERTER)[-1][2].split(", ")
    assert args[2] == "null" and args[8] == "null"


@pytest.mark.parametrize("call, exc_type, message", [
    (lambda c, F: c.convert(F.cmyk, b"ab", 0, 0, 1, 1, F.cmyk, b"readonly", 0), BufferError, "can't get internal buffer"),
    # A simple request on a strided view is refused by CPython itself.
    (lambda c, F: c.convert(F.cmyk, memoryview(bytearray(8))[::2], 0, 0, 1, 1, F.cmyk, bytearray(1), 0), BufferError,
     "can't get internal buffer"),
    (lambda c, F: c.convert(F.cmyk, 5, 0, 0, 1, 1, F.cmyk, bytearray(1), 0), TypeError, "can't build byte[] from 'int'"),
    (lambda c, F: c.convert(F.cmyk, b"ab", 0, 0, 1, 1, c, bytearray(1), 0), TypeError,
     "can't build PixelDataFormat value from 'brimle.psd.IColorConverter'"),
    (lambda c, F: c.convert(F.cmyk, b"ab", 2, 0, 1, 1, F.cmyk, bytearray(1), 0), RuntimeError,
     "Proxy error(System.ArgumentOutOfRangeException): data lies outside the buffer."),
], ids=["read-only-output", "strided", "int-data", "format-of-a-converter", "managed-bounds"])
def test_convert_refusals(psd, worker, call, exc_type, message):
    raises(exc_type, message, call, worker(psd.IColorConverter), psd.PixelDataFormat)


@pytest.mark.parametrize("call, exc_type, message", [
    (lambda b: b.process_buffer(bytearray(10), True), TypeError, NOT_INT % "bool"),
    (lambda b: b.process_buffer(10, 10), TypeError, "can't build byte[] from 'int'"),
    (lambda b: b.finish_row(1), TypeError, "IAdvancedBufferProcessor.finish_row() takes no arguments (1 given)"),
    (lambda b: b.finish_rows(rows_count=2**31), OverflowError, INT32),
    (lambda b: b.process_buffer(bytearray(2), 3), RuntimeError,
     "Proxy error(System.ArgumentOutOfRangeException): bufferLength lies outside the buffer."),
], ids=["bool-length", "int-buffer", "finish-row-argument", "rows-overflow", "managed-bounds"])
def test_buffer_processor_refusals(psd, worker, call, exc_type, message):
    raises(exc_type, message, call, worker(psd.IAdvancedBufferProcessor))


def test_buffer_views_are_released_on_every_path(psd, worker):
    processor, converter = worker(psd.IBufferProcessor), worker(psd.IColorConverter)
    F = psd.PixelDataFormat
    data, out = bytearray(4), bytearray(4)
    attempts = [lambda: processor.process_buffer(data, "x"),              # a later argument fails
                lambda: processor.process_buffer(data, 9),                # the managed member fails
                lambda: converter.convert(F.cmyk, data, 0, 0, 1, 1, None, out, 0),
                lambda: converter.convert(F.cmyk, data, 0, 0, 1, 1, F.cmyk, out, "x"),
                lambda: processor.process_buffer(data, 4)]
    for attempt in attempts:
        try:
            attempt()
        except (TypeError, RuntimeError):
            pass
        data.extend(b"x")  # a view still held would make resizing fail
        out.extend(b"x")
        del data[-1], out[-1]


# ---- casting and validity ---------------------------------------------------------------------------------

def test_interface_casting_services(psd, probe, worker, managed, managed_calls):
    source = managed(WORKER)
    probe.clear_journal()
    cast = psd.IRasterImageRawDataLoader._cast_to(source)
    assert cast.status == 1 and type(cast.value) is psd.IRasterImageRawDataLoader
    assert psd.IRasterImageRawDataLoader._cast_from(cast.value, source).status == 0
    assert psd.IColorConverter._is_assignable(source) is True
    assert psd.IColorConverter._is_assignable(managed(INDEXED_ONLY)) is False
    assert psd.IColorConverter._cast_to(managed(INDEXED_ONLY)).status == 0
    assert type(psd.IBufferProcessor._type_of()).__name__ == "Type"
    assert [m for (t, m, _) in managed_calls() if t in (RAW_LOADER, CONVERTER, BUFFER)] == [
        "btp_CastTo", "btp_IsAssignable", "btp_IsAssignable", "btp_CastTo", "btp_TypeOf"]


def test_a_derived_interface_fails_with_its_base_binding():
    r = run_child("""
        import brimle.psd as psd
        out = []
        for f in (psd.IAdvancedBufferProcessor._type_of, psd.IAdvancedBufferProcessor, psd.IBufferProcessor._type_of):
            try:
                f()
            except TypeError as e:
                out.append([str(e), str(e.__cause__) if e.__cause__ else None])
        emit(out)
    """, env={"BRIMLE_STANDIN_HIDE": BUFFER + "::btp_IsAssignable"})
    text = (f"While initializing the host for the '{BUFFER} (Assembly=WrpInterop.Brimle.PSD)' type, an error "
            "occurred - Method 'btp_IsAssignable' not found (error=-2146233069)")
    chained = ["one or more refereced type is not initialized", text]
    assert r.value == [chained, chained, [text, None]], r.stderr
