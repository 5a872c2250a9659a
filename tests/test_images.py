"""The image classes: trial orders of the overloaded members observed through the journal, the
disposable protocol, raster pixels written and read back, transforms, and saving and loading through
the stand-in's container; byte-buffer and stream parameters of the generator on test-only types."""

import io
import pathlib
import struct
import textwrap

import pytest

from conftest import (Unimplemented, container, member_name, not_implemented, raises, refusals, result_or_refusal, run_child,
                      short_names, wrapper)

SHORT = short_names(["Image", "DataStreamSupporter", "RasterImage", "RasterCachedImage", "DisposableObject",
                     "VectorImage", "TransparencySupporter"])


GRID = [0xFF102030, 0xFF405060, 0x80FFFFFF, 0xFF000000]  # a b / c d


def without_object(args):
    """The journalled arguments after the object's handle ("#N"), if the member takes one."""
    if not args.startswith("#"):
        return args
    return args.split(", ", 1)[1] if ", " in args else ""


def calls(probe):
    """(class, member, arguments without the object) of the image members called since the last clear."""
    return [(SHORT[t], m, without_object(a)) for t, m, a in probe.journal() if t in SHORT]


@pytest.fixture
def path(tmp_path):
    p = tmp_path / "grid.brsi"
    p.write_bytes(container(2, 2, GRID))
    return str(p)


@pytest.fixture
def image(psd, path):
    return psd.Image.load(path)


@pytest.fixture
def raster(psd, image):
    return psd.RasterCachedImage._cast_to(image).value


@pytest.fixture
def plain_raster(psd, image):
    """The same managed image seen as a RasterImage (its dispatchers, not RasterCachedImage's)."""
    return psd.RasterImage._cast_to(image).value


def pixels(img):
    return [img.get_argb_32_pixel(x, y) & 0xFFFFFFFF for y in range(img.height) for x in range(img.width)]


# ---- the class tree ----------------------------------------------------------------------------------

def test_load_gives_an_image_whose_runtime_type_is_a_raster_cached_image(psd, image, probe):
    assert type(image) is psd.Image and str(image) == "Brimle.PSD.StandIn.PsdImage"
    for cls in (psd.RasterCachedImage, psd.RasterImage, psd.Image):
        cast = cls._cast_to(image)
        assert cast.status != 0 and type(cast.value) is cls
    assert psd.VectorImage._cast_to(image).status == 0
    assert psd.RasterCachedImage.__mro__[1:5] == (psd.RasterImage, psd.Image, psd.DataStreamSupporter,
                                                   psd.DisposableObject)


@pytest.mark.parametrize("name", ["Image", "RasterImage", "RasterCachedImage", "DataStreamSupporter", "VectorImage"])
def test_classes_without_constructor(psd, name):
    raises(TypeError, "type has no available constructor", getattr(psd, name))


def test_interface_marks(psd):
    disposable = psd._kovrin._interop._IDisposableWrapper
    for cls in (psd.DisposableObject, psd.Image, psd.RasterImage, psd.RasterCachedImage, psd.VectorImage):
        assert disposable in cls.__dict__["_additional_interfaces"]
        assert cls.__dict__["_brimle_clr_host"] is None
    assert "_additional_interfaces" not in psd.TransparencySupporter.__dict__


# ---- disposal ------------------------------------------------------------------------------------------

def test_with_disposes_the_managed_object_and_keeps_the_wrapper(psd, raster, probe):
    probe.clear_journal()
    with raster as bound:
        assert bound is raster and raster.disposed is False
    assert raster.disposed is True
    assert [m for t, m, a in probe.journal() if t == "Brimle.Kovrin.Interop.ObjectHost"] == ["Dispose"]
    assert raster.__exit__() is None and raster.__exit__(None, None, None) is None
    raises(TypeError, None, lambda: raster.__exit__(exc=None))


DISPOSED = "Proxy error(System.ObjectDisposedException): Cannot access a disposed object. (Object name: 'PsdImage')"


@pytest.mark.parametrize("view", ["image", "raster", "plain_raster"])
@pytest.mark.parametrize("call", [
    lambda p, o: o.width,
    lambda p, o: setattr(o, "palette", None),
    lambda p, o: o.rotate_flip(p.RotateFlipType.ROTATE_90_FLIP_NONE),
    lambda p, o: o.save(io.BytesIO()),
    lambda p, o: o.data_stream_container,
], ids=["property", "setter", "transform", "save", "inherited"])
def test_a_disposed_image_refuses_its_members(request, psd, probe, view, call):
    img = request.getfixturevalue(view)
    with img:
        pass
    raises(RuntimeError, DISPOSED, call, psd, img)
    assert img.disposed is True and img.__exit__() is None


def test_a_disposed_image_refuses_its_pixel_members(psd, raster, plain_raster):
    with raster:
        pass
    for img in (raster, plain_raster):
        raises(RuntimeError, DISPOSED, img.get_argb_32_pixel, 0, 0)
        raises(RuntimeError, DISPOSED, img.read_argb_32_scan_line, 0)


def test_disposable_object_constructor_and_transparency_supporter(psd, probe):
    obj = psd.DisposableObject()
    assert obj.disposed is False
    with obj:
        pass
    assert obj.disposed is True
    raises(TypeError, None, psd.DisposableObject, 1)
    t = psd.TransparencySupporter()
    assert not hasattr(t, "__enter__")
    probe.clear_journal()
    t.opacity = 0.5
    t.opacity = 1
    for bad in (True, "x"):
        with pytest.raises(TypeError, match="numeric argument expected"):
            t.opacity = bad
    assert [(m, a.split(", ")[1]) for _, m, a in probe.journal() if m == "set_Opacity"] == [
        ("set_Opacity", "0.5"), ("set_Opacity", "1")]
    assert t.opacity == 1.0


# ---- trial orders --------------------------------------------------------------------------------------

STREAM = "python object"


@pytest.mark.parametrize("target, args, kwargs, expected", [
    ("raster", (), {}, ("Image", "call_000_Save", "")),
    ("raster", ("out.brsi", None), {}, ("Image", "call_001_Save", "'out.brsi', null")),
    ("raster", ("out.brsi", None, "rect"), {}, ("Image", "call_002_Save", None)),
    ("raster", ("stream", None), {}, ("Image", "call_003_Save", f"{STREAM}, null")),
    ("image", ("stream", None, "rect"), {}, ("Image", "call_004_Save", None)),
    ("raster", ("stream", None, "rect"), {}, ("RasterImage", "call_000_Save", None)),
    ("raster", ("stream",), {}, ("DataStreamSupporter", "call_001_Save", STREAM)),
    ("raster", ("out.brsi",), {}, ("DataStreamSupporter", "call_002_Save", "'out.brsi'")),
    ("raster", ("out.brsi", True), {}, ("DataStreamSupporter", "call_003_Save", "'out.brsi', 1")),
    ("raster", (), {"file_path": "out.brsi", "over_write": True}, ("DataStreamSupporter", "call_003_Save", "'out.brsi', 1")),
    ("image", (), {"stream": "stream"}, ("DataStreamSupporter", "call_001_Save", STREAM)),
])
def test_save_overloads(psd, probe, request, tmp_path, monkeypatch, target, args, kwargs, expected):
    obj = request.getfixturevalue(target)
    monkeypatch.chdir(tmp_path)
    value = {"stream": io.BytesIO(), "rect": psd.Rectangle(0, 0, 1, 1)}
    args = tuple(value.get(a, a) if isinstance(a, str) else a for a in args)
    kwargs = {k: value.get(v, v) if isinstance(v, str) else v for k, v in kwargs.items()}
    probe.clear_journal()
    obj.save(*args, **kwargs)
    got = calls(probe)
    assert len(got) == 1 and got[0][:2] == expected[:2]
    assert expected[2] is None or got[0][2] == expected[2]


def test_save_without_a_match_lists_every_trial_in_order(psd, probe, image, raster):
    probe.clear_journal()
    # Image: its four exported overloads, its own with a rectangle, then the data-stream supporter's three.
    assert refusals(image.save, "out.brsi", 1) == [
        "function takes at most 0 arguments (2 given)", "can't build ImageOptionsBase value from 'int'",
        "can't build ImageOptionsBase value from 'int'", "can't build Stream from 'str'",
        "can't build Stream from 'str'", "function takes at most 1 argument (2 given)",
        "function takes at most 1 argument (2 given)", "can't build bool from 'int'"]
    # RasterImage (and the classes below it): its own overload first, then Image's and the supporter's.
    assert refusals(raster.save, "out.brsi", 1) == [
        "can't build Stream from 'str'", "function takes at most 0 arguments (2 given)",
        "can't build ImageOptionsBase value from 'int'", "can't build ImageOptionsBase value from 'int'",
        "can't build Stream from 'str'", "function takes at most 1 argument (2 given)",
        "function takes at most 1 argument (2 given)", "can't build bool from 'int'"]
    assert len(refusals(raster.save, 1, 2, 3, 4)) == 8
    assert len(refusals(raster.save, io.BytesIO(), None, None)) == 8  # the rectangle converter refuses None
    assert refusals(raster.save, pathlib.Path("x"))[5:7] == ["can't build Stream from 'PosixPath'",
                                                               "can't build String from 'PosixPath'"]
    assert calls(probe) == []


def test_save_none_is_a_null_stream(probe, raster):
    probe.clear_journal()
    with pytest.raises(RuntimeError, match=r"ArgumentNullException"):
        raster.save(None)
    assert calls(probe) == [("DataStreamSupporter", "call_001_Save", "null")]


@pytest.mark.parametrize("target, args, expected", [
    ("image", (10, 20), ("Image", "call_000_Resize", "10, 20")),
    ("image", (10, 20, "LANCZOS_RESAMPLE"), ("Image", "call_001_Resize", "10, 20, 6")),
    ("plain_raster", (10, 20), ("Image", "call_000_Resize", "10, 20")),
    ("plain_raster", (10, 20, "BELL"), ("RasterImage", "call_000_Resize", "10, 20, 16")),
    ("raster", (10, 20), ("Image", "call_000_Resize", "10, 20")),
    ("raster", (10, 20, "BELL"), ("RasterCachedImage", "call_000_Resize", "10, 20, 16")),
    ("image", (10, 20, None), ("Image", "call_002_Resize", "10, 20, null")),
    ("plain_raster", (10, 20, None), ("RasterImage", "call_001_Resize", "10, 20, null")),
    ("raster", (10, 20, None), ("RasterCachedImage", "call_001_Resize", "10, 20, null")),
])
def test_resize_overloads(psd, probe, request, target, args, expected):
    obj = request.getfixturevalue(target)
    args = tuple(getattr(psd.ResizeType, a) if isinstance(a, str) else a for a in args)
    probe.clear_journal()
    if None in args:  # the call reaches the member, which refuses null settings
        with pytest.raises(RuntimeError, match=r"ArgumentNullException.*'settings'"):
            obj.resize(*args)
    else:
        obj.resize(*args)
    assert calls(probe) == [expected]


@pytest.mark.parametrize("target", ["image", "plain_raster", "raster"])
def test_resize_refusals(probe, request, target):
    obj = request.getfixturevalue(target)
    probe.clear_journal()
    reasons = refusals(obj.resize, 10, 20, 1)
    assert "can't build ResizeType value from 'int'" in reasons and len(reasons) == 3
    assert reasons[-1 if target == "image" else 1] == "can't build ImageResizeSettings value from 'int'"
    assert refusals(obj.resize, 2**31, 20) == ["value '2147483648' is out of the INT32 range"] * 3
    assert len(refusals(obj.resize, 100)) == 3
    assert calls(probe) == []


@pytest.mark.parametrize("target, call, expected", [
    ("plain_raster", lambda p, o: o.dither(p.DitheringMethod.FLOYD_STEINBERG_DITHERING, 8),
     ("RasterImage", "call_000_Dither", "1, 8")),
    ("plain_raster", lambda p, o: o.dither(p.DitheringMethod.FLOYD_STEINBERG_DITHERING, 8, None),
     ("RasterImage", "call_001_Dither", "1, 8, null")),
    ("raster", lambda p, o: o.dither(p.DitheringMethod.THRESHOLD_DITHERING, 1),
     ("RasterImage", "call_000_Dither", "0, 1")),
    ("raster", lambda p, o: o.dither(p.DitheringMethod.THRESHOLD_DITHERING, 1, None),
     ("RasterCachedImage", "call_000_Dither", "0, 1, null")),
    ("plain_raster", lambda p, o: o.crop(p.Rectangle(0, 0, 1, 1)), ("RasterImage", "call_000_Crop", None)),
    ("plain_raster", lambda p, o: o.crop(0, 1, 0, 1), ("RasterImage", "call_001_Crop", "0, 1, 0, 1")),
    ("raster", lambda p, o: o.crop(left_shift=1, right_shift=0, top_shift=0, bottom_shift=0),
     ("RasterImage", "call_001_Crop", "1, 0, 0, 0")),
    ("raster", lambda p, o: o.crop(p.Rectangle(0, 0, 1, 1)), ("RasterCachedImage", "call_000_Crop", None)),
    ("plain_raster", lambda p, o: o.rotate(90), ("RasterImage", "call_001_Rotate", "90")),
    ("raster", lambda p, o: o.rotate(45.0), ("RasterImage", "call_001_Rotate", "45")),
    ("raster", lambda p, o: o.rotate(90, True, p.Color()), ("RasterCachedImage", "call_000_Rotate", None)),
    ("plain_raster", lambda p, o: o.binarize_bradley(0.5), ("RasterImage", "call_000_BinarizeBradley", "0.5")),
    ("plain_raster", lambda p, o: o.binarize_bradley(0.5, 10),
     ("RasterImage", "call_001_BinarizeBradley", "0.5, 10")),
    ("raster", lambda p, o: o.binarize_bradley(0.25), ("RasterCachedImage", "call_001_BinarizeBradley", "0.25")),
    ("raster", lambda p, o: o.binarize_bradley(0.25, 15),
     ("RasterCachedImage", "call_000_BinarizeBradley", "0.25, 15")),
    ("plain_raster", lambda p, o: o.adjust_gamma(2.5), ("RasterImage", "call_001_AdjustGamma", "2.5")),
    ("plain_raster", lambda p, o: o.adjust_gamma(1.0, 1.5, 2.0),
     ("RasterImage", "call_000_AdjustGamma", "1, 1.5, 2")),
    ("plain_raster", lambda p, o: o.normalize_angle(), ("RasterImage", "call_000_NormalizeAngle", "")),
    ("raster", lambda p, o: o.normalize_angle(True, p.Color()), ("RasterImage", "call_001_NormalizeAngle", None)),
    ("raster", lambda p, o: o.replace_color(p.Color(), 10, p.Color()), ("RasterImage", "call_000_ReplaceColor", None)),
    ("raster", lambda p, o: o.replace_color(0, 10, 0), ("RasterImage", "call_001_ReplaceColor", "0, 10, 0")),
    ("raster", lambda p, o: o.replace_non_transparent_colors(p.Color()),
     ("RasterImage", "call_000_ReplaceNonTransparentColors", None)),
    ("raster", lambda p, o: o.replace_non_transparent_colors(7),
     ("RasterImage", "call_001_ReplaceNonTransparentColors", "7")),
    ("raster", lambda p, o: o.rotate_flip(p.RotateFlipType.ROTATE_90_FLIP_NONE),
     ("RasterCachedImage", "call_000_RotateFlip", "1")),
    ("image", lambda p, o: o.rotate_flip(p.RotateFlipType.ROTATE_180_FLIP_NONE), ("Image", "call_000_RotateFlip", "2")),
    ("raster", lambda p, o: o.set_palette(None, False), ("RasterImage", "call_000_SetPalette", "null, 0")),
    ("image", lambda p, o: o.set_palette(None, True), ("Image", "call_000_SetPalette", "null, 1")),
    ("image", lambda p, o: p.Image.get_proportional_width(100, 50, 25),
     ("Image", "call_000_GetProportionalWidth", "100, 50, 25")),
])
def test_processing_overloads(psd, probe, request, target, call, expected):
    obj = request.getfixturevalue(target)
    probe.clear_journal()
    result = result_or_refusal(call, psd, obj)
    got = calls(probe)
    assert len(got) == 1 and got[0][:2] == expected[:2]
    assert not isinstance(result, Unimplemented) or result == member_name(*expected[:2])
    if expected[2] is not None:
        assert got[0][2] == expected[2]


@pytest.mark.parametrize("target, call, first", [
    ("plain_raster", lambda p, o: o.dither(1, 8), "can't build DitheringMethod value from 'int'"),
    ("raster", lambda p, o: o.dither(), "function missing required argument 'dithering_method' (pos 1)"),
    ("raster", lambda p, o: o.crop(None), "can't build Rectangle value from 'NoneType'"),
    ("raster", lambda p, o: o.rotate(90, 1, p.Color()), "can't build bool from 'int'"),
    ("raster", lambda p, o: o.replace_color(p.Color(), 256, p.Color()), "value '256' is out of the UINT8 range"),
])
def test_refused_processing_calls_list_both_trials(psd, probe, request, target, call, first):
    obj = request.getfixturevalue(target)
    probe.clear_journal()
    reasons = refusals(call, psd, obj)
    assert len(reasons) == 2 and reasons[0] == first and calls(probe) == []


def test_single_overload_refusals_make_no_call(psd, probe, raster):
    probe.clear_journal()
    raises(OverflowError, "value '256' is out of the UINT8 range", raster.binarize_fixed, 256)
    raises(OverflowError, None, raster.binarize_fixed, -1)
    raises(OverflowError, "value '2147483648' is out of the INT32 range", raster.get_argb_32_pixel, 0, 2**31)
    raises(TypeError, "integer argument expected, got 'bool'", raster.get_pixel, True, 0)
    raises(TypeError, "can't build RotateFlipType value from 'int'", raster.rotate_flip, 1)
    raises(TypeError, None, raster.grayscale, 1)
    raises(TypeError, None, raster.cache_data, 1)
    assert calls(probe) == []


def test_load_overloads(psd, probe, path):
    probe.clear_journal()
    assert psd.Image.load(path).width == 2
    with open(path, "rb") as f:
        assert psd.Image.load(stream=f).width == 2
    assert psd.Image.load(path, None).width == 2 and psd.Image.load(stream=io.BytesIO(container(1, 1, [0])),
                                                                   load_options=psd.LoadOptions()).width == 1
    assert refusals(psd.Image.load, pathlib.Path(path)) == ["can't build String from 'PosixPath'"] * 2 + [
        "can't build Stream from 'PosixPath'"] * 2
    assert [c[1] for c in calls(probe) if c[1].endswith("_Load")] == [
        "call_001_Load", "call_003_Load", "call_000_Load", "call_002_Load"]
    assert calls(probe)[0] == ("Image", "call_001_Load", f"'{path}'")
    assert refusals(psd.Image.can_load, io.StringIO()) == ["can't build String from '_io.StringIO'"] * 2 + [
        "can't build Stream from '_io.StringIO'"] * 2


# ---- pixels and transforms ----------------------------------------------------------------------------

def test_pixels_written_and_read_back(psd, raster):
    assert pixels(raster) == GRID
    raster.set_argb_32_pixel(1, 0, 0x7F010203)
    assert raster.get_argb_32_pixel(1, 0) == 0x7F010203
    c = raster.get_pixel(0, 0)
    assert type(c) is psd.Color and (c.a, c.r, c.g, c.b) == (0xFF, 0x10, 0x20, 0x30)
    raster.set_pixel(1, 1, c)
    assert pixels(raster)[3] == GRID[0]
    assert raster.get_argb_32_pixel(0, 1) == 0x80FFFFFF - 2**32  # signed int32


@pytest.mark.parametrize("call", [lambda r: r.get_argb_32_pixel(2, 0), lambda r: r.get_pixel(0, -1),
                                  lambda r: r.set_argb_32_pixel(0, 5, 0)])
def test_pixels_outside_the_image_raise_a_managed_exception(raster, call):
    with pytest.raises(RuntimeError, match=r"^Proxy error\(System.ArgumentOutOfRangeException\)"):
        call(raster)
    assert pixels(raster) == GRID


A, B, C, D = GRID


@pytest.mark.parametrize("call, size, expected", [
    (lambda p, r: r.rotate_flip(p.RotateFlipType.ROTATE_90_FLIP_NONE), (2, 2), [C, A, D, B]),
    (lambda p, r: r.rotate_flip(p.RotateFlipType.ROTATE_NONE_FLIP_X), (2, 2), [B, A, D, C]),
    (lambda p, r: r.rotate_flip(p.RotateFlipType.ROTATE_NONE_FLIP_Y), (2, 2), [C, D, A, B]),
    (lambda p, r: r.rotate_flip(p.RotateFlipType.ROTATE_180_FLIP_NONE), (2, 2), [D, C, B, A]),
    (lambda p, r: r.crop(p.Rectangle(1, 0, 1, 2)), (1, 2), [B, D]),
    (lambda p, r: r.crop(0, 0, 1, 0), (2, 1), [C, D]),
    (lambda p, r: r.resize(4, 2), (4, 2), [A, A, B, B, C, C, D, D]),
    (lambda p, r: r.resize_width_proportionally(4), (4, 4), [A, A, B, B] * 2 + [C, C, D, D] * 2),
    # Nearest neighbour takes the pixel under each new pixel's centre, as Pillow's does.
    (lambda p, r: r.resize_height_proportionally(1, p.ResizeType.NEAREST_NEIGHBOUR_RESAMPLE), (1, 1), [D]),
    (lambda p, r: r.grayscale(), (2, 2), [0xFF1D1D1D, 0xFF4D4D4D, 0x80FFFFFF, 0xFF000000]),
    (lambda p, r: r.binarize_fixed(0x30), (2, 2), [0xFF000000, 0xFFFFFFFF, 0x80FFFFFF, 0xFF000000]),
    (lambda p, r: r.adjust_brightness(0x20), (2, 2), [0xFF304050, 0xFF607080, 0x80FFFFFF, 0xFF202020]),
    (lambda p, r: r.dither(p.DitheringMethod.THRESHOLD_DITHERING, 1), (2, 2),
     [0xFF000000, 0xFF000000, 0x80FFFFFF, 0xFF000000]),
])
def test_transforms_change_the_pixels(psd, raster, call, size, expected):
    call(psd, raster)
    assert (raster.width, raster.height) == size and pixels(raster) == expected


def test_a_refused_transform_leaves_the_pixels(psd, raster):
    for call in (lambda: raster.crop(psd.Rectangle(1, 1, 5, 5)), lambda: raster.resize(0, 3)):
        with pytest.raises(RuntimeError, match="ArgumentOutOfRangeException"):
            call()
    assert pixels(raster) == GRID


def test_size_bounds_and_bitmap_follow_the_pixels(psd, raster):
    raster.resize(3, 5)
    assert (raster.size.width, raster.size.height) == (3, 5)
    assert (raster.bounds.x, raster.bounds.y, raster.bounds.width, raster.bounds.height) == (0, 0, 3, 5)
    assert type(raster.to_bitmap()).__name__ == "Bitmap"


# ---- saving and loading through the container ------------------------------------------------------

def test_save_and_load_round_trip_through_paths_and_streams(psd, raster, tmp_path):
    raster.set_argb_32_pixel(0, 0, 0x01020304)
    target = str(tmp_path / "copy.brsi")
    raster.save(target)
    assert psd.Image.can_load(target) is True and psd.Image.get_file_format(target) is psd.FileFormat.PSD
    assert pixels(psd.RasterImage._cast_to(psd.Image.load(target)).value) == [0x01020304] + GRID[1:]
    buffer = io.BytesIO()
    raster.save(buffer, None)
    assert buffer.getvalue() == container(2, 2, [0x01020304] + GRID[1:])
    buffer.seek(0)
    assert psd.Image.can_load(buffer) is True
    buffer.seek(0)
    assert pixels(psd.RasterImage._cast_to(psd.Image.load(buffer)).value) == [0x01020304] + GRID[1:]


def test_load_and_save_failures_are_managed_exceptions(psd, raster, tmp_path):
    junk = tmp_path / "junk"
    junk.write_bytes(b"BRSI\x01")
    for call, exc in ((lambda: psd.Image.load(str(junk)), "ImageLoadException"),
                      (lambda: psd.Image.load(str(tmp_path / "none")), "FileNotFoundException"),
                      (lambda: psd.Image.load(None), "ArgumentNullException"),
                      (lambda: raster.save(str(junk), False), "IOException")):
        with pytest.raises(RuntimeError, match=exc):
            call()
    assert psd.Image.can_load(io.BytesIO(b"GIF89a")) is False
    assert psd.Image.get_file_format(io.BytesIO(b"")) is psd.FileFormat.UNDEFINED


def test_file_format_results_are_uint64_members(psd, probe, path):
    member = wrapper("Image")
    try:
        probe.inject_status(member, "call_000_GetFileFormat", 33554432)
        assert psd.Image.get_file_format(path) is psd.FileFormat.TGA
        probe.inject_status(member, "call_000_GetFileFormat", 3)
        with pytest.raises(ValueError):
            psd.Image.get_file_format(path)
    finally:
        probe.clear_injections()


# ---- properties ---------------------------------------------------------------------------------------

def test_property_kinds(psd, raster, image, probe):
    with pytest.raises(TypeError, match=r"^can't build bool from 'int'$"):
        image.auto_adjust_palette = 1
    with pytest.raises(TypeError, match=r"^can't build bool from 'int'$"):
        raster.use_raw_data = 1
    raster.use_raw_data = True
    assert raster.use_raw_data is True
    for name in ("width", "has_alpha", "raw_line_size", "image_opacity", "is_cached"):
        with pytest.raises(AttributeError):
            setattr(raster, name, 1)
    skew = result_or_refusal(raster.get_skew_angle)
    assert type(raster.image_opacity) is float and (type(skew) is float or skew == "RasterImage.GetSkewAngle")
    assert image.palette is None
    image.palette = None
    assert (image.file_format, image.bits_per_pixel) == (psd.FileFormat.PSD, 32)
    with pytest.raises(TypeError, match=r"^can't build bool from 'int'$"):
        image.has_background_color = 1
    assert raster.get_modify_date(False).year == 1  # no date but the file's (tests/test_image_members.py)
    raster.horizontal_resolution = 96
    assert raster.horizontal_resolution == 96.0


def test_vector_image_width_comes_from_its_own_binding(psd, probe):
    holder, err = probe.entry("olist.write_ilist", probe.make_object("Brimle.PSD.VectorImage"))
    assert err is None
    vector = psd.VectorImage._cast_to(holder).value
    probe.clear_journal()
    assert (vector.width, vector.height, vector.width_f, vector.size_f) == (0, 0, 0.0, None)
    assert [c[:2] for c in calls(probe)] == [("VectorImage", "get_Width"), ("VectorImage", "get_Height"),
                                             ("VectorImage", "get_WidthF"), ("VectorImage", "get_SizeF")]
    with pytest.raises(AttributeError):
        vector.width_f = 1.0


# ---- pixel arrays ----------------------------------------------------------------------------------------

def test_scan_lines_take_lists_as_kind_2_and_tuples_as_kind_3(psd, probe, raster):
    probe.clear_journal()
    raster.write_argb_32_scan_line(0, [1, 2])
    raster.write_argb_32_scan_line(1, (3, 4))
    assert calls(probe) == [("RasterImage", "call_000_WriteArgb32ScanLine", "0, python object"),
                            ("RasterImage", "call_000_WriteArgb32ScanLine", "1, sequence")]
    assert pixels(raster) == [1, 2, 3, 4]
    line = raster.read_argb_32_scan_line(1)
    assert type(line).__name__ == "_ArrayWrapper_A4A29720" and list(line) == [3, 4]
    raster.write_argb_32_scan_line(0, line)  # a managed array passes its handle
    assert pixels(raster) == [3, 4, 3, 4]


def test_refused_pixel_arrays(psd, probe, raster):
    probe.clear_journal()
    raises(TypeError, "can't build Array value from 'set'", raster.write_argb_32_scan_line, 0, {1, 2})
    assert calls(probe) == []
    raises(TypeError, "integer argument expected, got 'str'", raster.write_argb_32_scan_line, 0, ["x", 2])
    assert [c[1] for c in calls(probe)] == ["call_000_WriteArgb32ScanLine"]  # the item fails inside the call
    with pytest.raises(RuntimeError, match=r"ArgumentException\): The pixel count does not match the image width"):
        raster.write_argb_32_scan_line(0, [1])
    with pytest.raises(RuntimeError, match="ArgumentOutOfRangeException"):
        raster.read_scan_line(2)
    assert pixels(raster) == GRID


def test_colour_and_rectangle_arrays(psd, raster):
    colours = raster.read_scan_line(1)
    assert type(colours).__name__ == "_ArrayWrapper_342FE80E" and [c.to_argb() & 0xFFFFFFFF for c in colours] == [C, D]
    raster.write_scan_line(0, colours)
    assert pixels(raster) == [C, D, C, D]
    raster.save_argb_32_pixels(psd.Rectangle(1, 0, 1, 2), [7, 8])
    raster.save_pixels(psd.Rectangle(0, 1, 1, 1), [psd.Color.from_argb(0x11223344)])
    assert pixels(raster) == [C, 7, 0x11223344, 8]
    assert list(raster.load_argb_32_pixels(psd.Rectangle(1, 0, 1, 2))) == [7, 8]
    assert [c.to_argb() for c in raster.load_pixels(psd.Rectangle(0, 1, 2, 1))] == [0x11223344, 8]
    with pytest.raises(RuntimeError, match="ArgumentException"):
        raster.save_argb_32_pixels(psd.Rectangle(0, 0, 2, 2), [1, 2, 3])


def raw(*argb):
    return struct.pack(f"<{len(argb)}I", *argb)


@pytest.mark.parametrize("data", [raw(1, 2), bytearray(raw(1, 2)), memoryview(b"xx" + raw(1, 2))[2:]])
def test_raw_data_is_read_in_place_from_any_buffer(psd, raster, data):
    raster.save_raw_data(data, 0, psd.Rectangle(0, 1, 2, 1), psd.RawDataSettings())
    assert pixels(raster) == [A, B, 1, 2]


def test_raw_data_offsets_and_lengths_are_checked_by_the_managed_side(psd, probe, raster):
    settings = psd.RawDataSettings()
    rect = psd.Rectangle(0, 0, 2, 1)
    for data, offset, exc in ((raw(1, 2), 1, "ArgumentException"), (raw(1), 0, "ArgumentException"),
                              (raw(1, 2), -1, "ArgumentOutOfRangeException"), (None, 0, "ArgumentNullException")):
        with pytest.raises(RuntimeError, match=rf"^Proxy error\(System.{exc}\)"):
            raster.save_raw_data(data, offset, rect, settings)
    raster.save_raw_data(b"\0" + raw(5, 6), 1, rect, None)
    assert pixels(raster) == [5, 6, C, D]
    probe.clear_journal()
    raises(BufferError, "can't get internal buffer", raster.save_raw_data, memoryview(raw(1, 2))[::2], 0, rect, None)
    raises(TypeError, "can't build byte[] from 'int'", raster.save_raw_data, 5, 0, rect, None)
    assert calls(probe) == []


def test_raw_data_view_is_released_when_a_later_argument_fails(psd, raster):
    data = bytearray(raw(1, 2))
    for bad in ((data, "x", psd.Rectangle(0, 0, 2, 1), None), (data, 0, None, None), (data, 0, psd.Rectangle(), 5)):
        with pytest.raises(TypeError):
            raster.save_raw_data(*bad)
        data.extend(b"\0")  # resizing fails while a view is held
    assert len(data) == 11


def test_default_raw_data_is_the_bytearray_built_by_the_managed_side(psd, raster):
    got = raster.get_default_raw_data(psd.Rectangle(0, 0, 2, 1), None)
    assert type(got) is bytearray and got == bytearray(8)
    assert len(refusals(raster.get_default_raw_data, None, None)) == 2


def test_raster_classes_list_their_loader_interfaces(psd):
    for cls in (psd.RasterImage, psd.RasterCachedImage):
        marks = cls.__dict__["_additional_interfaces"]
        assert {psd.IRasterImageArgb32PixelLoader, psd.IRasterImageRawDataLoader} <= marks
        assert cls.__dict__["_implicit_interfaces"] == marks


def test_raster_image_arguments_of_other_classes(psd, probe, raster):
    probe.clear_journal()
    result_or_refusal(psd.ColorPaletteHelper.get_close_image_palette, raster, 4)
    assert [m for _, m, _ in probe.journal() if m.startswith("call_")] == ["call_000_GetCloseImagePalette"]
    assert "can't build RasterImage value from 'int'" in refusals(psd.ColorPaletteHelper.get_close_image_palette, 1, 4)


# ---- byte buffers and streams (test-only described type, in its own interpreter) ----------------------

BUFFER_PRELUDE = """
import io
import brimle, brimle_standin_probe as probe
from brimle_contract_probe import shapes
b = shapes.Buffer()
def outcome(fn, *args, **kwargs):
    try:
        return ["ok", fn(*args, **kwargs)]
    except BaseException as e:
        return [type(e).__name__, str(e)]
def managed_calls():
    return [m for _, m, _ in probe.journal() if m.startswith("call_")]
"""


def in_buffer_probe(code):
    r = run_child(BUFFER_PRELUDE + textwrap.dedent(code))
    assert r.value is not None, r.stderr
    return r.value


def test_bytes_are_read_in_place_and_refused_for_writing():
    totals, filled, refused, journal = in_buffer_probe("""
        data = bytearray(b"\\x01\\x02\\x03\\x04")
        totals = [b.total(bytes(data), 1, 2), b.total(memoryview(data), 0, 4)]
        b.fill(data, 1, 2, 9)
        probe.clear_journal()
        refused = [outcome(b.fill, b"abcd", 0, 1, 0), outcome(b.total, memoryview(data)[::2], 0, 1),
                   outcome(b.fill, 5, 0, 1, 0)]
        emit([totals, list(data), refused, managed_calls()])
    """)
    assert totals == [5, 10] and filled == [1, 9, 9, 4] and journal == []
    assert refused == [["BufferError", "can't get internal buffer"], ["BufferError", "can't get internal buffer"],
                       ["TypeError", "can't build byte[] from 'int'"]]


def test_byte_ranges_are_checked_by_the_managed_side():
    results = in_buffer_probe("""
        out = []
        for call in (lambda d: b.fill(d, 3, 2, 0), lambda d: b.fill(d, -1, 1, 0), lambda d: b.total(d, 0, 5),
                     lambda d: b.total(None, 0, 0)):
            data = bytearray(4)
            out.append([outcome(call, data)[1].split(":")[0], data == bytearray(4)])
        emit(out)
    """)
    assert results == [[f"Proxy error(System.{exc})", True] for exc in (
        "ArgumentException", "ArgumentOutOfRangeException", "ArgumentException", "ArgumentNullException")]


def test_a_buffer_view_is_released_when_a_later_argument_fails():
    kinds, size = in_buffer_probe("""
        data = bytearray(4)
        kinds = []
        for bad in (lambda: b.fill(data, "x", 1, 0), lambda: b.fill(data, 0, 1, 256), lambda: b.total(data, 0)):
            kinds.append(outcome(bad)[0])
            data.extend(b"\\x00")  # resizing fails while a view is held
        emit([kinds, len(data)])
    """)
    assert kinds == ["TypeError", "OverflowError", "TypeError"] and size == 7


def test_stream_results_give_back_the_python_object():
    same, none, refused = in_buffer_probe("""
        f = io.BytesIO()
        emit([b.echo(f) is f and b.echo(stream=f) is f, b.echo(None) is None, outcome(b.echo, io.StringIO())])
    """)
    assert same and none and refused == ["TypeError", "can't build Stream from '_io.StringIO'"]


# ---- validity -----------------------------------------------------------------------------------------

def test_a_missing_base_member_fails_the_derived_classes_chained():
    hidden = wrapper("DataStreamSupporter")
    r = run_child("""
        import brimle.psd as psd
        out = []
        for call in (lambda: psd.Image.load("x"), psd.RasterCachedImage._type_of, psd.VectorImage,
                     psd.DataStreamSupporter._type_of):
            try:
                call()
            except TypeError as e:
                out.append([str(e), str(e.__cause__) if e.__cause__ else None])
        out.append(type(psd.TransparencySupporter()).__name__)
        emit(out)
    """, env={"BRIMLE_STANDIN_HIDE": f"{hidden}::get_IsCached"})
    text = (f"While initializing the host for the '{hidden} (Assembly=WrpInterop.Brimle.PSD)' type, an error "
            f"occurred - Method 'get_IsCached' not found (error=-2146233069)")
    chained = ["one or more refereced type is not initialized", text]
    assert r.value == [chained, chained, chained, [text, None], "TransparencySupporter"], r.stderr


def test_results_and_arguments_release_their_handles(psd, probe, raster, path):
    import gc

    def burst():
        for _ in range(3):
            raster.to_bitmap(), raster.size, raster.bounds, raster.get_pixel(0, 0), psd.Image.load(path)
            raster.write_scan_line(0, raster.read_scan_line(1))
            raster.save(io.BytesIO())
        gc.collect()

    burst()
    before = probe.live_handles()
    burst()
    assert probe.live_handles() == before


def test_cast_from_is_the_not_castable_stub(psd, raster):
    for obj in (raster, psd.Image._cast_to(raster).value):
        result = obj._cast_from(raster)
        assert (result.status, result.value) == (0, None)
