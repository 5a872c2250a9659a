"""The adjustment layers module: its types, enumerations and marks, layers added to a PSD image by its
add methods that keep their settings, the disposable protocol (an adjustment layer has it, the CMYK
correction has not), the declared-class results of the mixers and the selective colour layer, the byte
constructor of a mixer channel, and the refusals of bad values, which make no managed call."""

import pytest

from conftest import journal_fixture, raises, result_or_refusal, short_names

SHORT = short_names(["AdjustmentLayer", "BrightnessContrastLayer", "PosterizeLayer", "SelectiveColorLayer",
                     "CmykMixerChannel", "ExposureLayer"], "fileformats.psd.layers.adjustmentlayers")
LAYERS = ["AdjustmentLayer", "BlackWhiteAdjustmentLayer", "BrightnessContrastLayer", "ChannelMixerLayer",
          "CmykChannelMixerLayer", "ColorBalanceAdjustmentLayer", "CurvesLayer", "ExposureLayer", "GradientMapLayer",
          "HueSaturationLayer", "InvertAdjustmentLayer", "LevelsLayer", "PhotoFilterLayer", "PosterizeLayer",
          "RgbChannelMixerLayer", "SelectiveColorLayer", "ThresholdLayer", "VibranceLayer"]
VALUES = ["CmykCorrection", "CmykMixerChannel", "MixerChannel", "RgbMixerChannel"]


journal = journal_fixture(SHORT)


@pytest.fixture(scope="module")
def al(psd):
    from brimle.psd.fileformats.psd.layers import adjustmentlayers
    return adjustmentlayers


@pytest.fixture
def image(psd):
    from brimle.psd.fileformats.psd import PsdImage
    return PsdImage(4, 4)


def test_module_tree(psd, al):
    import brimle.psd.fileformats.psd.layers as layers
    assert layers.adjustmentlayers is al and al.__package__ == "brimle.psd.fileformats.psd.layers"
    assert not hasattr(al, "__path__")
    assert sorted(k for k in vars(al) if not k.startswith("__")) == sorted(
        LAYERS + VALUES + ["CorrectionMethodTypes", "SelectiveColorsTypes"])
    assert [m.name for m in al.SelectiveColorsTypes] == ["REDS", "YELLOWS", "GREENS", "CYANS", "BLUES", "MAGENTAS",
                                                         "WHITES", "NEUTRALS", "BLACKS"]
    assert al.CorrectionMethodTypes.ABSOLUTE == 1 and al.SelectiveColorsTypes.BLACKS == 8


@pytest.mark.parametrize("name", LAYERS + VALUES)
def test_marks_bases_and_constructors(psd, al, name):
    from brimle.psd.fileformats.psd.layers import Layer
    cls = getattr(al, name)
    assert cls.__dict__["_brimle_clr_host"] is None and cls.__dict__["_brimle_clr_castable_obj"] is None
    if name in LAYERS:
        assert issubclass(cls, al.AdjustmentLayer) and issubclass(cls, Layer)
        assert {t.__name__ for t in cls._implicit_interfaces} == {
            "IObjectWithBounds", "IRasterImageArgb32PixelLoader", "IRasterImageRawDataLoader", "_IDisposableWrapper"}
        assert cls.__dict__["_additional_interfaces"] == cls._implicit_interfaces and "__enter__" in cls.__dict__
    else:
        assert "_implicit_interfaces" not in cls.__dict__ and "__enter__" not in cls.__dict__
    if name not in ("CmykCorrection", "CmykMixerChannel"):
        raises(TypeError, "type has no available constructor", cls)


@pytest.mark.parametrize("method, args, cls", [
    ("add_brightness_contrast_adjustment_layer", (5, -7), "BrightnessContrastLayer"),
    ("add_exposure_adjustment_layer", (0.1, 2, 1.5), "ExposureLayer"),
    ("add_invert_adjustment_layer", (), "InvertAdjustmentLayer"), ("add_curves_adjustment_layer", (), "CurvesLayer"),
    ("add_channel_mixer_adjustment_layer", (), "ChannelMixerLayer"),
    ("add_selective_color_adjustment_layer", (), "SelectiveColorLayer")])
def test_the_image_adds_layers_of_their_declared_class(al, image, method, args, cls):
    layer = getattr(image, method)(*args)
    assert type(layer) is getattr(al, cls)
    # The document's layers are read as the declared Layer; the cast gives the adjustment layer back.
    top = image.layers[len(image.layers) - 1]
    assert top == layer and getattr(al, cls)._cast_to(top).status == 1


def test_layers_keep_their_settings(al, image, journal):
    bc = image.add_brightness_contrast_adjustment_layer(5, -7)
    assert (bc.brightness, bc.contrast) == (5, -7)
    ex = image.add_exposure_adjustment_layer(0.1, 2, 1.5)
    assert (ex.exposure, ex.offset, ex.gamma_correction) == (0.10000000149011612, 2.0, 1.5)
    assert al.PosterizeLayer._cast_to(bc).status == 0
    post = image.add_posterize_adjustment_layer()
    journal.clear()
    post.levels = -32768
    assert post.levels == -32768
    assert [(t, m, a) for t, m, a in journal()] == [("PosterizeLayer", "set_Levels", "#, -32768"),
                                                    ("PosterizeLayer", "get_Levels", "#")]
    with pytest.raises(AttributeError):
        image.add_invert_adjustment_layer().brightness


@pytest.mark.parametrize("attr, value, exc, message", [
    ("brightness", True, TypeError, "integer argument expected, got 'bool'"),
    ("brightness", 2.0, TypeError, "integer argument expected, got 'float'"),
    ("contrast", 2 ** 31, OverflowError, "value '2147483648' is out of the INT32 range"),
])
def test_refused_values_leave_the_setting(image, journal, attr, value, exc, message):
    layer = image.add_brightness_contrast_adjustment_layer(5, 6)
    journal.clear()
    raises(exc, message, setattr, layer, attr, value)
    with pytest.raises(Exception):
        delattr(layer, attr)
    assert journal() == [] and (layer.brightness, layer.contrast) == (5, 6)


def test_merge_layer_to_takes_a_layer_and_refuses_none(al, image, journal):
    layer = image.add_invert_adjustment_layer()
    journal.clear()
    with pytest.raises(RuntimeError, match="ArgumentNullException"):
        layer.merge_layer_to(None)
    layer.merge_layer_to(layer_to_merge_into=image.add_threshold_adjustment_layer())
    assert [(t, m) for t, m, _ in journal()] == [("AdjustmentLayer", "call_000_MergeLayerTo")] * 2
    assert journal()[0][2] == "#, null"
    raises(TypeError, "can't build Layer value from 'int'", layer.merge_layer_to, 5)


def test_an_adjustment_layer_is_disposable_and_a_correction_is_not(al, image):
    layer = image.add_vibrance_adjustment_layer()
    with layer as entered:
        assert entered is layer
        layer.vibrance = 3
    with pytest.raises(RuntimeError, match="ObjectDisposedException"):
        layer.vibrance
    correction = al.CmykCorrection()
    with pytest.raises((AttributeError, TypeError)):
        with correction:
            pass
    correction.black = 7
    assert correction.black == 7


def test_selective_colour_corrections_per_range(al, image, journal):
    layer = image.add_selective_color_adjustment_layer()
    correction = al.CmykCorrection()
    correction.cyan = -5
    layer.set_cmyk_correction(al.SelectiveColorsTypes.BLUES, correction=correction)
    got = layer.get_cmyk_correction(selective_colors_type=al.SelectiveColorsTypes.BLUES)
    assert type(got) is al.CmykCorrection and got.cyan == -5 and got == correction
    reds = layer.get_cmyk_correction(al.SelectiveColorsTypes.REDS)  # a new layer's ranges hold no correction
    assert (reds.cyan, reds.magenta, reds.yellow, reds.black) == (0, 0, 0, 0)
    layer.set_cmyk_correction(al.SelectiveColorsTypes.BLUES, None)
    assert layer.get_cmyk_correction(al.SelectiveColorsTypes.BLUES) is None
    journal.clear()
    raises(TypeError, "can't build SelectiveColorsTypes value from 'int'", layer.get_cmyk_correction, 0)
    raises(TypeError, "can't build SelectiveColorsTypes value from 'CorrectionMethodTypes'", layer.get_cmyk_correction,
           al.CorrectionMethodTypes.RELATIVE)
    raises(TypeError, "can't build CorrectionMethodTypes value from 'int'", setattr, layer, "correction_method", 1)
    with pytest.raises(AttributeError):
        layer.version = 1
    assert journal() == []
    layer.correction_method = al.CorrectionMethodTypes.ABSOLUTE
    assert layer.correction_method is al.CorrectionMethodTypes.ABSOLUTE


def test_mixer_results_are_of_their_declared_class(al, image):
    mixer = image.add_channel_mixer_adjustment_layer()
    channel = mixer.get_channel_by_index(index=1)
    assert type(channel) is al.MixerChannel and not hasattr(channel, "green")
    rgb = al.RgbChannelMixerLayer._cast_to(mixer).value
    assert type(rgb) is al.RgbChannelMixerLayer and type(rgb.green_channel) is al.RgbMixerChannel
    assert rgb.green_channel == channel and type(rgb.get_channel_by_index(0)) is al.MixerChannel
    rgb.red_channel.red = 100
    assert al.RgbMixerChannel._cast_to(rgb.get_channel_by_index(0)).value.red == 100
    raises(OverflowError, "value '2147483648' is out of the INT32 range", mixer.get_channel_by_index, 2 ** 31)
    with pytest.raises(RuntimeError, match="ArgumentOutOfRangeException"):
        mixer.get_channel_by_index(3)
    with pytest.raises(AttributeError):
        rgb.red_channel = None


@pytest.mark.parametrize("data", [b"\x01\x02\x03", bytearray(b"\x01\x02\x03"), memoryview(b"\x01\x02\x03")])
def test_a_mixer_channel_keeps_a_copy_of_its_bytes(al, journal, data):
    channel = al.CmykMixerChannel(data=data)
    raw = channel.get_raw_data()
    assert raw == bytearray(b"\x01\x02\x03") and type(raw) is bytearray and raw is not channel.get_raw_data()
    raw[0] = 9
    assert channel.get_raw_data() == bytearray(b"\x01\x02\x03")
    assert journal()[0][1] == "ctor_000_CmykMixerChannel"


def test_a_mixer_channel_refuses_unusable_buffers(al, journal):
    strided = memoryview(bytearray(b"abcdef"))[::2]
    raises(BufferError, None, al.CmykMixerChannel, strided)
    strided.release()  # no view of it is held any more
    raises(TypeError, "can't build byte[] from 'str'", al.CmykMixerChannel, "abc")
    raises(TypeError, None, al.CmykMixerChannel)
    assert journal() == []
    assert al.CmykMixerChannel(None).get_raw_data() is None
