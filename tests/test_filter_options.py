"""The filter option classes of brimle.psd.imagefilters.filteroptions: the module, the class tree,
constructor trials, properties served by the binding that declares them, and the filter methods that take
every option object, observed through the stand-in's journal."""

import pytest

from conftest import container, journal_fixture, raises, result_or_refusal, short_names, wrapper

CLASSES = ["BigRectangularFilterOptions", "SmallRectangularFilterOptions", "BilateralSmoothingFilterOptions",
           "MedianFilterOptions", "ConvolutionFilterOptions", "GaussianBlurFilterOptions", "SharpenFilterOptions",
           "DeconvolutionFilterOptions", "GaussWienerFilterOptions", "MotionWienerFilterOptions", "FilterOptionsBase"]
SHORT = short_names(CLASSES, "imagefilters.filteroptions") | short_names(["RasterImage"])
NAMES = sorted(CLASSES, key=lambda n: n.encode())
TREE = {"FilterOptionsBase": None, "BigRectangularFilterOptions": "FilterOptionsBase",
        "SmallRectangularFilterOptions": "FilterOptionsBase", "BilateralSmoothingFilterOptions": "FilterOptionsBase",
        "MedianFilterOptions": "FilterOptionsBase", "ConvolutionFilterOptions": "FilterOptionsBase",
        "GaussianBlurFilterOptions": "ConvolutionFilterOptions", "SharpenFilterOptions": "ConvolutionFilterOptions",
        "DeconvolutionFilterOptions": "FilterOptionsBase", "GaussWienerFilterOptions": "DeconvolutionFilterOptions",
        "MotionWienerFilterOptions": "DeconvolutionFilterOptions"}
ABSTRACT = {"FilterOptionsBase", "ConvolutionFilterOptions", "DeconvolutionFilterOptions"}


journal = journal_fixture(SHORT)


@pytest.fixture
def fo(psd):
    return psd.imagefilters.filteroptions


def test_the_module_holds_the_eleven_types(psd, fo):
    own = [n for n in vars(fo) if not n.startswith("__")]
    assert sorted(own, key=str.encode) == NAMES and fo.__package__ == "brimle.psd.imagefilters"
    assert not hasattr(fo, "__path__") and fo.__doc__ is None


@pytest.mark.parametrize("name", NAMES)
def test_class_tree_and_marks(psd, fo, name):
    cls = getattr(fo, name)
    assert cls.__base__ is (getattr(fo, TREE[name]) if TREE[name] else object)
    assert cls.__dict__["_brimle_clr_host"] is None and cls.__dict__["_brimle_clr_castable_obj"] is None
    assert "_additional_interfaces" not in cls.__dict__ and cls.__doc__ is None
    if name in ABSTRACT:
        raises(TypeError, "type has no available constructor", cls)


def test_method_resolution_order(fo):
    assert fo.MotionWienerFilterOptions.__mro__ == (
        fo.MotionWienerFilterOptions, fo.DeconvolutionFilterOptions, fo.FilterOptionsBase, object)


@pytest.mark.parametrize("name, args, kwargs, member, text", [
    ("BigRectangularFilterOptions", (), {}, "000", ""),
    ("SmallRectangularFilterOptions", (), {}, "000", ""),
    ("BilateralSmoothingFilterOptions", (3,), {}, "000", "3"),
    ("BilateralSmoothingFilterOptions", (), {"size": 5}, "000", "5"),
    ("BilateralSmoothingFilterOptions", (), {}, "001", ""),
    ("MedianFilterOptions", (7,), {}, "000", "7"),
    ("GaussianBlurFilterOptions", (3, 1.5), {}, "000", "3, 1.5"),
    ("GaussianBlurFilterOptions", (), {"radius": 3, "sigma": 2}, "000", "3, 2"),
    ("GaussianBlurFilterOptions", (), {}, "001", ""),
    ("SharpenFilterOptions", (5, 0.5), {}, "000", "5, 0.5"),
    ("SharpenFilterOptions", (), {}, "001", ""),
    ("GaussWienerFilterOptions", (), {"radius": 2, "smooth": 1.0}, "000", "2, 1"),
    ("GaussWienerFilterOptions", (), {}, "001", ""),
    ("MotionWienerFilterOptions", (5, 1.0, 45), {}, "000", "5, 1, 45"),
])
def test_constructor_trials(fo, journal, name, args, kwargs, member, text):
    obj = getattr(fo, name)(*args, **kwargs)
    assert isinstance(obj, fo.FilterOptionsBase)
    assert journal() == [(name, f"ctor_{member}_{name}", text)]


@pytest.mark.parametrize("name, args, kwargs, reasons", [
    ("BilateralSmoothingFilterOptions", (3.5,), {},
     ["integer argument expected, got 'float'", "function takes at most 0 arguments (1 given)"]),
    ("BilateralSmoothingFilterOptions", (True,), {},
     ["integer argument expected, got 'bool'", "function takes at most 0 arguments (1 given)"]),
    ("BilateralSmoothingFilterOptions", (2 ** 31,), {},
     ["value '2147483648' is out of the INT32 range", "function takes at most 0 arguments (1 given)"]),
    ("GaussianBlurFilterOptions", (3,), {},
     ["function missing required argument 'sigma' (pos 2)", "function takes at most 0 arguments (1 given)"]),
    ("SharpenFilterOptions", (), {"sigma": 1.0},
     ["function missing required argument 'size' (pos 1)", "function takes at most 0 keyword arguments (1 given)"]),
])
def test_two_overload_refusals_list_both(fo, journal, name, args, kwargs, reasons):
    e = raises(TypeError, None, lambda: getattr(fo, name)(*args, **kwargs))
    assert e.args == (reasons,)
    assert journal() == []


@pytest.mark.parametrize("name, args, kwargs, error, message", [
    ("MedianFilterOptions", (), {}, TypeError, "function missing required argument 'size' (pos 1)"),
    ("MedianFilterOptions", (2 ** 31,), {}, OverflowError, "value '2147483648' is out of the INT32 range"),
    ("MotionWienerFilterOptions", (), {}, TypeError, "function missing required argument 'length' (pos 1)"),
    ("BigRectangularFilterOptions", (1,), {}, TypeError, "function takes at most 0 arguments (1 given)"),
    ("SmallRectangularFilterOptions", (), {"size": 1}, TypeError,
     "function takes at most 0 keyword arguments (1 given)"),
])
def test_one_overload_refusals_are_the_parse_error_itself(fo, journal, name, args, kwargs, error, message):
    raises(error, message, lambda: getattr(fo, name)(*args, **kwargs))
    assert journal() == []


# (class, property, value, the binding that serves it, its text, read back)
@pytest.mark.parametrize("name, prop, value, owner, text, back", [
    ("BilateralSmoothingFilterOptions", "spatial_factor", 1, "BilateralSmoothingFilterOptions", "#, 1", 1.0),
    ("BilateralSmoothingFilterOptions", "color_power", -0.5, "BilateralSmoothingFilterOptions", "#, -0.5", -0.5),
    ("MedianFilterOptions", "size", -3, "MedianFilterOptions", "#, -3", -3),
    ("GaussianBlurFilterOptions", "factor", 2, "ConvolutionFilterOptions", "#, 2", 2.0),
    ("GaussianBlurFilterOptions", "bias", -7, "ConvolutionFilterOptions", "#, -7", -7),
    ("SharpenFilterOptions", "sigma", 0.25, "SharpenFilterOptions", "#, 0.25", 0.25),
    ("GaussWienerFilterOptions", "snr", 0.5, "DeconvolutionFilterOptions", "#, 0.5", 0.5),
    ("GaussWienerFilterOptions", "grayscale", True, "DeconvolutionFilterOptions", "#, 1", True),
    ("MotionWienerFilterOptions", "grayscale", False, "DeconvolutionFilterOptions", "#, 0", False),
    ("MotionWienerFilterOptions", "angle", 90, "MotionWienerFilterOptions", "#, 90", 90.0),
])
def test_properties_run_through_the_declaring_binding(fo, journal, name, prop, value, owner, text, back):
    obj = {"MedianFilterOptions": lambda: fo.MedianFilterOptions(1),
           "MotionWienerFilterOptions": lambda: fo.MotionWienerFilterOptions(1, 1.0, 1.0)}.get(
        name, getattr(fo, name))()
    journal.clear()
    setattr(obj, prop, value)
    got = getattr(obj, prop)
    assert got == back and type(got) is type(back)
    managed = "".join(p.title() for p in prop.split("_"))
    assert journal() == [(owner, f"set_{managed}", text), (owner, f"get_{managed}", "#")]


@pytest.mark.parametrize("prop, value, error, message", [
    ("grayscale", 1, TypeError, "can't build bool from 'int'"),
    ("bias", 2 ** 31, OverflowError, "value '2147483648' is out of the INT32 range"),
    ("radius", True, TypeError, "integer argument expected, got 'bool'"),
    ("smooth", "x", TypeError, "numeric argument expected, got 'str'"),
])
def test_property_refusals_leave_the_value(fo, journal, prop, value, error, message):
    obj = fo.GaussWienerFilterOptions() if prop != "bias" else fo.SharpenFilterOptions()
    before = getattr(obj, prop)
    journal.clear()
    raises(error, message, setattr, obj, prop, value)
    assert [c for c in journal() if c[1].startswith("set_")] == [] and getattr(obj, prop) == before


def test_read_only_and_undeletable_properties(fo, journal):
    obj = fo.GaussWienerFilterOptions()
    assert obj.is_partial_loaded is False
    raises(AttributeError, None, setattr, obj, "is_partial_loaded", True)
    journal.clear()
    with pytest.raises((AttributeError, TypeError)):
        del obj.radius
    assert journal() == []


@pytest.fixture
def raster(psd, tmp_path):
    p = tmp_path / "one.brsi"
    p.write_bytes(container(1, 1, [0xFF000000]))
    return psd.RasterImage._cast_to(psd.Image.load(str(p))).value


@pytest.mark.parametrize("name", sorted(set(NAMES) - ABSTRACT))
def test_every_option_object_passes_to_filter(psd, fo, raster, journal, name):
    args = {"MedianFilterOptions": (3,), "MotionWienerFilterOptions": (1, 1.0, 1.0)}.get(name, ())
    options = getattr(fo, name)(*args)
    journal.clear()
    assert result_or_refusal(raster.filter, psd.Rectangle(0, 0, 1, 1), options) in (None, "RasterImage.Filter")
    assert journal() == [("RasterImage", "call_000_Filter", "#, value #, #")]


def test_casts_between_the_filter_classes(fo):
    blur = fo.GaussianBlurFilterOptions()
    as_base = fo.ConvolutionFilterOptions._cast_to(blur)
    assert as_base.status == 1 and type(as_base.value) is fo.ConvolutionFilterOptions and as_base.value == blur
    assert fo.SharpenFilterOptions._cast_as(blur).status == 0
    assert fo.FilterOptionsBase._is_assignable(blur) is True and fo.MedianFilterOptions._is_assignable(blur) is False


def test_a_missing_base_member_fails_the_derived_classes_chained():
    from conftest import run_child, missing_member
    base = wrapper("imagefilters.filteroptions.FilterOptionsBase")
    r = run_child("""
        assert try_import() is None
        import brimle.psd as psd
        fo = psd.imagefilters.filteroptions
        out = []
        for make in (lambda: fo.MedianFilterOptions(3), lambda: fo.GaussianBlurFilterOptions(),
                     lambda: fo.FilterOptionsBase._type_of(), lambda: fo.MotionWienerFilterOptions._cast_to(None)):
            try:
                make()
                out.append(None)
            except TypeError as e:
                out.append([str(e), str(e.__cause__) if e.__cause__ else None])
        emit(out)
    """, env={"BRIMLE_STANDIN_HIDE": f"{base}::btp_IsAssignable"})
    text = missing_member(base, "btp_IsAssignable")
    chained = ["one or more refereced type is not initialized", text]
    assert r.value == [chained, chained, [text, None], chained]
