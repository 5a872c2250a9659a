"""The filter options base, the vector rasterization and multi-page options and the XMP packet: their
modules and marks, constructor trials, properties kept on the managed side (seen through the journal),
and the option and image members that take and give them."""


import pytest

from conftest import container, journal_fixture, raises, result_or_refusal, short_names, wrapped

SHORT = short_names({"FilterOptionsBase": "imagefilters.filteroptions.FilterOptionsBase",
                     "VectorRasterizationOptions": "imageoptions.VectorRasterizationOptions",
                     "MultiPageOptions": "imageoptions.MultiPageOptions", "XmpPacketWrapper": "xmp.XmpPacketWrapper",
                     "ImageOptionsBase": "ImageOptionsBase", "RasterImage": "RasterImage"})
RUNTIME = {"FilterOptionsBase": "Brimle.PSD.ImageFilters.FilterOptions.FilterOptionsBase",
           "VectorRasterizationOptions": "Brimle.PSD.ImageOptions.VectorRasterizationOptions",
           "ImageOptionsBase": "Brimle.PSD.ImageOptionsBase"}


journal = journal_fixture(SHORT)


@pytest.fixture
def make(psd, probe):
    """make(name) -> a new wrapper over a stand-in object of a class without a public constructor."""
    return lambda name: wrapped(probe, RUNTIME[name])


@pytest.fixture
def raster(psd, tmp_path):
    p = tmp_path / "one.brsi"
    p.write_bytes(container(1, 1, [0xFF000000]))
    return psd.RasterImage._cast_to(psd.Image.load(str(p))).value


def cls_of(psd, name):
    module = {"FilterOptionsBase": psd.imagefilters.filteroptions, "XmpPacketWrapper": psd.xmp}.get(name, psd.imageoptions)
    return getattr(module, name)


# ---- types and modules ---------------------------------------------------------------------------------

@pytest.mark.parametrize("name, module, base, disposable, constructible", [
    ("FilterOptionsBase", "brimle.psd.imagefilters.filteroptions", None, False, False),
    ("VectorRasterizationOptions", "brimle.psd.imageoptions", "ImageOptionsBase", True, False),
    ("MultiPageOptions", "brimle.psd.imageoptions", None, False, True),
    ("XmpPacketWrapper", "brimle.psd.xmp", None, False, True),
])
def test_types_and_marks(psd, journal, name, module, base, disposable, constructible):
    cls = cls_of(psd, name)
    assert cls.__module__ == module and cls.__base__ is (getattr(psd, base) if base else object)
    assert cls.__dict__["_brimle_clr_host"] is None and cls.__dict__["_brimle_clr_castable_obj"] is None
    assert ("_additional_interfaces" in cls.__dict__) is disposable and ("__enter__" in cls.__dict__) is disposable
    if constructible:
        assert type(cls()) is cls
        assert journal() == [(name, f"ctor_{'001' if name == 'XmpPacketWrapper' else '000'}_{name}", "")]
    else:
        raises(TypeError, "type has no available constructor", cls)


def test_the_filter_options_module_is_a_child_of_its_package(psd):
    parent, child = psd.imagefilters, psd.imagefilters.filteroptions
    assert (parent.__package__, parent.__path__) == ("brimle.psd.imagefilters", [])
    assert child.__name__ == "brimle.psd.imagefilters.filteroptions" and child.__package__ == "brimle.psd.imagefilters"
    assert not hasattr(child, "__path__") and "filteroptions" in vars(parent)


@pytest.mark.parametrize("name", ["FilterOptionsBase", "VectorRasterizationOptions", "MultiPageOptions",
                                  "XmpPacketWrapper"])
def test_casting_services(psd, make, name):
    cls = cls_of(psd, name)
    obj = make(name) if name in RUNTIME else cls()
    back = cls._cast_to(obj)
    assert back.status == 1 and type(back.value) is cls and back.value == obj
    assert cls._cast_as(psd.LoadOptions()).status == 0 and cls._is_assignable(psd.LoadOptions()) is False
    assert cls._is_assignable(obj) is True and type(cls._type_of()).__name__ == "Type"
    assert obj._cast_from(cls._type_of()).status == 0


# ---- MultiPageOptions --------------------------------------------------------------------------------------

@pytest.mark.parametrize("args, kwargs, number, text", [
    ((), {}, "000", ""),
    (([1, 3, 5],), {}, "001", "python object"),
    (([1, 2], "rect"), {}, "002", "python object, value #"),
    ((), {"page_titles": ["a", "b"]}, "003", "python object"),
    ((), {"page_titles": ["a"], "export_area": "rect"}, "004", "python object, value #"),
    ((), {"ranges": ["range"]}, "005", "python object"),
    ((), {"ranges": ["range"], "export_area": "rect"}, "006", "python object, value #"),
    (("range",), {}, "007", "#"),
    (("range", "rect"), {}, "008", "#, value #"),
    ((3,), {}, "009", "3"),
    ((), {"page": -2, "export_area": "rect"}, "010", "-2, value #"),
])
def test_multi_page_constructor_trials(psd, journal, args, kwargs, number, text):
    values = {"rect": psd.Rectangle(0, 0, 4, 4), "range": psd.IntRange(1, 3)}
    fill = lambda v: [values.get(x, x) for x in v] if isinstance(v, list) else values.get(v, v)  # noqa: E731
    args, kwargs = [fill(a) for a in args], {k: fill(v) for k, v in kwargs.items()}
    journal.clear()
    psd.imageoptions.MultiPageOptions(*args, **kwargs)
    assert [c for c in journal() if c[1].startswith("ctor_")] == [
        ("MultiPageOptions", f"ctor_{number}_MultiPageOptions", text)]


@pytest.mark.parametrize("args, kwargs, some", [
    (([1, 2], None), {}, {0: "function takes at most 0 arguments (2 given)",
                          2: "can't build Rectangle value from 'NoneType'", 8: "can't build IntRange value from 'list'",
                          10: "integer argument expected, got 'list'"}),
    ((), {"x": 1}, {0: "function takes at most 0 keyword arguments (1 given)",
                    3: "function missing required argument 'page_titles' (pos 1)",
                    10: "function missing required argument 'page' (pos 1)"}),
    ((2 ** 40,), {}, {7: "can't build IntRange value from 'int'", 9: "value '1099511627776' is out of the INT32 range",
                      10: "value '1099511627776' is out of the INT32 range"}),
])
def test_multi_page_constructor_refusals_list_every_overload(psd, journal, args, kwargs, some):
    e = raises(TypeError, None, lambda: psd.imageoptions.MultiPageOptions(*args, **kwargs))
    (reasons,) = e.args
    assert len(reasons) == 11 and {k: reasons[k] for k in some} == some
    assert [m for _, m, _ in journal() if m.startswith("ctor_")] == []


def test_multi_page_properties_round_trip(psd, make, journal):
    m = psd.imageoptions.MultiPageOptions()
    vro, rect = make("VectorRasterizationOptions"), psd.Rectangle(1, 2, 3, 4)
    journal.clear()
    m.pages, m.page_titles, m.output_layers_names = [4, 5], ["x", None], ("l1",)
    m.page_rasterization_options, m.export_area, m.merge_layers = [vro], rect, True
    assert list(m.pages) == [4, 5]
    m.init_pages([psd.IntRange(0, 2)])  # the pages of the ranges replace the pages set
    assert [(n, a) for _, n, a in journal() if n.startswith(("set_", "call_"))] == [
        ("set_Pages", "#, python object"), ("set_PageTitles", "#, python object"),
        ("set_OutputLayersNames", "#, sequence"), ("set_PageRasterizationOptions", "#, python object"),
        ("set_ExportArea", "#, value #"), ("set_MergeLayers", "#, 1"), ("call_000_InitPages", "#, python object")]
    assert (list(m.pages), list(m.page_titles), list(m.output_layers_names)) == ([0, 1], ["x", None], ["l1"])
    (item,) = m.page_rasterization_options
    assert type(item) is psd.imageoptions.VectorRasterizationOptions and item == vro
    assert m.export_area == rect and m.merge_layers is True
    m.pages = None
    assert m.pages is None


# A list crosses as it is: its items are refused when the managed side reads them back.
@pytest.mark.parametrize("name, value, message, calls", [
    ("merge_layers", 1, "can't build bool from 'int'", []),
    ("export_area", None, "can't build Rectangle value from 'NoneType'", []),
    ("pages", 5, "can't build Array value from 'int'", []),
    ("pages", ["a"], "integer argument expected, got 'str'", ["set_Pages"]),
])
def test_multi_page_property_refusals(psd, journal, name, value, message, calls):
    m = psd.imageoptions.MultiPageOptions()
    journal.clear()
    raises(TypeError, message, setattr, m, name, value)
    assert [c[1] for c in journal() if c[1].startswith("set_")] == calls
    assert getattr(m, name) in (None, False)


# ---- VectorRasterizationOptions ------------------------------------------------------------------------------

@pytest.mark.parametrize("name, value, text, back", [
    ("border_x", 2, "#, 2", 2.0),
    ("border_y", 0.5, "#, 0.5", 0.5),
    ("page_height", -1.25, "#, -1.25", -1.25),
    ("page_width", 100, "#, 100", 100.0),
    ("center_drawing", True, "#, 1", True),
    ("smoothing_mode", ("SmoothingMode", "ANTI_ALIAS"), "#, 4", None),
    ("text_rendering_hint", ("TextRenderingHint", "ANTI_ALIAS"), "#, 4", None),
])
def test_rasterization_properties(psd, make, journal, name, value, text, back):
    if isinstance(value, tuple):
        value = back = getattr(getattr(psd, value[0]), value[1])
    vro = make("VectorRasterizationOptions")
    journal.clear()
    setattr(vro, name, value)
    assert journal() == [("VectorRasterizationOptions", f"set_{name.title().replace('_', '')}", text)]
    got = getattr(vro, name)
    assert got == back and type(got) is type(back)


def test_rasterization_value_type_properties(psd, make):
    vro = make("VectorRasterizationOptions")
    size, colour = psd.SizeF(3.5, 4), psd.Color()
    vro.page_size, vro.background_color, vro.draw_color = size, colour, colour
    assert type(vro.page_size) is psd.SizeF and vro.page_size == size and vro.page_size is not size
    assert vro.background_color == colour and type(vro.draw_color) is psd.Color


@pytest.mark.parametrize("name, value, message", [
    ("border_x", "1", "numeric argument expected, got 'str'"),
    ("center_drawing", 0, "can't build bool from 'int'"),
    ("smoothing_mode", 4, "can't build SmoothingMode value from 'int'"),
    ("text_rendering_hint", 1, "can't build TextRenderingHint value from 'int'"),
    ("page_size", 1, "can't build SizeF value from 'int'"),
    ("draw_color", None, "can't build Color value from 'NoneType'"),
])
def test_rasterization_property_refusals(psd, make, journal, name, value, message):
    vro = make("VectorRasterizationOptions")
    journal.clear()
    raises(TypeError, message, setattr, vro, name, value)
    assert journal() == []


def test_copy_to_hands_the_settings_over(psd, make, journal):
    source, target = make("VectorRasterizationOptions"), make("VectorRasterizationOptions")
    source.border_x, source.center_drawing = 7, True
    target.page_width = 9
    journal.clear()
    assert source.copy_to(target) is None
    assert journal() == [("VectorRasterizationOptions", "call_000_CopyTo", "#, #")]
    assert (target.border_x, target.center_drawing, target.page_width) == (7.0, True, 9.0)
    assert source.page_width == 0.0


def test_copy_to_refusals(psd, make, journal):
    vro = make("VectorRasterizationOptions")
    journal.clear()
    raises(RuntimeError, "Proxy error(System.ArgumentNullException): Value cannot be null. "
                         "(Parameter 'vectorRasterizationOptions')", vro.copy_to, None)
    assert journal() == [("VectorRasterizationOptions", "call_000_CopyTo", "#, null")]
    journal.clear()
    raises(TypeError, "can't build VectorRasterizationOptions value from 'brimle.psd.LoadOptions'",
           vro.copy_to, psd.LoadOptions())
    assert [m for _, m, _ in journal()] == ["btp_IsAssignable"]


def test_rasterization_options_are_image_options(psd, make, journal):
    vro = make("VectorRasterizationOptions")
    vro.buffer_size_hint = 3
    assert ("ImageOptionsBase", "set_BufferSizeHint", "#, 3") in journal()
    with vro as entered:
        assert entered is vro


# ---- XmpPacketWrapper ----------------------------------------------------------------------------------------

def test_packet_members(psd, journal):
    packet = psd.xmp.XmpPacketWrapper()
    journal.clear()
    assert packet.contains_package("http://ns.example/") is False and packet.contains_package(None) is False
    assert packet.clear_packages() is None and packet.packages_count == 0
    assert [(m, a) for _, m, a in journal()] == [
        ("call_000_ContainsPackage", "#, 'http://ns.example/'"), ("call_000_ContainsPackage", "#, null"),
        ("call_000_ClearPackages", "#"), ("get_PackagesCount", "#")]
    journal.clear()
    raises(TypeError, "can't build String from 'int'", packet.contains_package, 5)
    raises(AttributeError, None, setattr, packet, "packages_count", 1)
    raises(TypeError, None, psd.xmp.XmpPacketWrapper, None)
    assert journal() == []


# ---- members of the options and the raster image over these types ------------------------------------------

VALUES = {"xmp": lambda psd, make: psd.xmp.XmpPacketWrapper(),
          "vro": lambda psd, make: make("VectorRasterizationOptions"),
          "multi": lambda psd, make: psd.imageoptions.MultiPageOptions()}


@pytest.mark.parametrize("owner, name, value, type_name, member", [
    ("options", "xmp_data", "xmp", "XmpPacketWrapper", "set_XmpData"),
    ("options", "vector_rasterization_options", "vro", "VectorRasterizationOptions", "set_VectorRasterizationOptions"),
    ("options", "multi_page_options", "multi", "MultiPageOptions", "set_MultiPageOptions"),
    ("raster", "xmp_data", "xmp", "XmpPacketWrapper", "set_XmpData"),
])
def test_members_taking_the_new_classes(psd, make, raster, journal, owner, name, value, type_name, member):
    target = make("ImageOptionsBase") if owner == "options" else raster
    owner_name = "ImageOptionsBase" if owner == "options" else "RasterImage"
    cls = cls_of(psd, type_name)
    obj = VALUES[value](psd, make)
    journal.clear()
    setattr(target, name, obj)
    back = getattr(target, name)
    assert type(back) is cls and back == obj and back is not obj
    setattr(target, name, None)
    assert getattr(target, name) is None
    assert [c for c in journal() if c[1] == member] == [(owner_name, member, "#, #"), (owner_name, member, "#, null")]
    journal.clear()
    for wrong, shown in ((5, "int"), (psd.LoadOptions(), "brimle.psd.LoadOptions")):
        raises(TypeError, f"can't build {type_name} value from '{shown}'", setattr, target, name, wrong)
    assert [c for c in journal() if c[1] == member] == []


def test_the_vector_rasterization_options_come_back_as_the_declared_class(psd, make):
    opts, vro = make("ImageOptionsBase"), make("VectorRasterizationOptions")
    # A rasterization options object is image options itself: it passes where ImageOptionsBase is declared.
    opts.vector_rasterization_options = vro
    vro.vector_rasterization_options = None
    assert type(opts.vector_rasterization_options) is psd.imageoptions.VectorRasterizationOptions
    assert vro.vector_rasterization_options is None


# The base class names no filter and None none: the call reaches the member, which refuses both.
@pytest.mark.parametrize("options, text, refusal", [
    ("filter", "#, value #, #", "ArgumentException"), (None, "#, value #, null", "ArgumentNullException")])
def test_filter_takes_filter_options_or_none(psd, make, probe, raster, journal, options, text, refusal):
    if options:
        options = wrapped(probe, RUNTIME["FilterOptionsBase"])
    journal.clear()
    with pytest.raises(RuntimeError, match=refusal):
        raster.filter(psd.Rectangle(0, 0, 1, 1), options)
    assert journal() == [("RasterImage", "call_000_Filter", text)]


@pytest.mark.parametrize("value, shown", [
    ("rect", "brimle.psd.Rectangle"), ("load", "brimle.psd.LoadOptions"), (1, "int")])
def test_filter_refuses_other_objects(psd, raster, journal, value, shown):
    value = {"rect": psd.Rectangle(), "load": psd.LoadOptions()}.get(value, value)
    journal.clear()
    raises(TypeError, f"can't build FilterOptionsBase value from '{shown}'", raster.filter, psd.Rectangle(), value)
    assert [m for _, m, _ in journal() if m == "call_000_Filter"] == []
    raises(TypeError, None, raster.filter, psd.Rectangle())
