"""The gradient module: its types and enumerations (NoiseColorModel at 16 bits with the values 3, 4 and 6),
the gradient kinds, the solid gradient's points added, removed and set from None, a wrapper, a list and a
tuple, the enumerations' casting services, the refusals of bad values, and the resource nodes of every
collection record kind (the stand-in's record form chosen by the test) with their references counted."""

import pytest

from conftest import journal_fixture, raises, short_names, sibling_object, wrapper
from style_modules import fs, gr  # noqa: F401 (fixtures)

GR = "fileformats.psd.layers.gradient"
SHORT = short_names(["BaseGradient", "NoiseGradient", "SolidGradient", "NoiseColorModel", "GradientKind"], GR)


journal = journal_fixture(SHORT)


def test_module_tree(psd, gr):
    import brimle.psd.fileformats.psd.layers as layers
    assert layers.gradient is gr and gr.__package__ == "brimle.psd.fileformats.psd.layers"
    assert not hasattr(gr, "__path__")
    assert sorted(k for k in vars(gr) if not k.startswith("__")) == [
        "BaseGradient", "GradientKind", "NoiseColorModel", "NoiseGradient", "SolidGradient"]
    for cls in (gr.BaseGradient, gr.NoiseGradient, gr.SolidGradient):
        assert cls.__dict__["_brimle_clr_host"] is None and "_implicit_interfaces" not in cls.__dict__
    assert gr.NoiseGradient.__base__ is gr.BaseGradient and gr.SolidGradient.__base__ is gr.BaseGradient
    raises(TypeError, "type has no available constructor", gr.BaseGradient)
    raises(TypeError, None, gr.SolidGradient, 1)
    with pytest.raises(TypeError):
        gr.NoiseGradient(seed=1)


@pytest.mark.parametrize("value, member", [(3, "RGB"), (4, "HSB"), (6, "LAB"), (5, None)])
def test_noise_colour_models_cross_at_16_bits(gr, probe, journal, value, member):
    noise = gr.NoiseGradient()
    assert noise.color_model is gr.NoiseColorModel.RGB  # a new gradient's: the first member
    if member is None:
        # A managed value that is no member fails the read.
        probe.inject_status(wrapper(GR + ".NoiseGradient"), "get_ColorModel", value)
        raises(ValueError, f"{value} is not a valid NoiseColorModel", getattr, noise, "color_model")
        return
    journal.clear()
    noise.color_model = gr.NoiseColorModel[member]
    assert noise.color_model is gr.NoiseColorModel[member] and gr.NoiseColorModel(value).name == member
    assert journal()[0][1:] == ("set_ColorModel", f"#, {value}")


def test_noise_gradient_settings(gr, journal):
    noise = gr.NoiseGradient()
    assert noise.gradient_mode is gr.GradientKind.NOISE and gr.BaseGradient.gradient_mode.__get__(noise) == 1
    noise.gradient_name = "grain"
    noise.expansion_count, noise.roughness = -32768, 40000
    assert (noise.gradient_name, noise.expansion_count, noise.roughness) == ("grain", -32768, 40000)
    journal.clear()
    for attr, value, exc, message in [
            ("color_model", 4, TypeError, "can't build NoiseColorModel value from 'int'"),
            ("expansion_count", 40000, OverflowError, "value '40000' is out of the INT16 range"),
            ("show_transparency", 1, TypeError, "can't build bool from 'int'"),
            ("gradient_name", 5, TypeError, "can't build String from 'int'")]:
        raises(exc, message, setattr, noise, attr, value)
    assert journal() == []
    with pytest.raises(AttributeError):
        noise.gradient_mode = gr.GradientKind.SOLID


def test_solid_gradient_points_are_added_and_removed(gr, fs, journal):
    solid = gr.SolidGradient()
    first, second = solid.add_transparency_point(), solid.add_transparency_point()
    assert type(first) is fs.GradientTransparencyPoint and first != second
    assert type(solid.add_color_point()) is fs.GradientColorPoint
    assert list(solid.transparency_points) == [first, second]
    assert type(solid.transparency_points[0]) is fs.GradientTransparencyPoint
    solid.remove_transparency_point(point=first)
    solid.remove_transparency_point(None)
    assert list(solid.transparency_points) == [second]
    raises(TypeError, "can't build IGradientTransparencyPoint value from 'int'", solid.remove_transparency_point, 1)
    raises(TypeError, None, solid.remove_transparency_point)
    raises(TypeError, None, solid.add_color_point, 1)


@pytest.mark.parametrize("form", ["none", "wrapper", "list", "tuple"])
def test_transparency_points_set_from_none_a_wrapper_a_list_and_a_tuple(gr, fs, journal, form):
    solid = gr.SolidGradient()
    a, b = solid.add_transparency_point(), fs.GradientTransparencyPoint()
    source = {"none": None, "wrapper": solid.transparency_points, "list": [b, a], "tuple": (b, a)}[form]
    journal.clear()
    solid.transparency_points = source
    assert [m for _, m, _ in journal()] == ["set_TransparencyPoints"]
    got = solid.transparency_points
    assert got is None if form == "none" else list(got) == ([a] if form == "wrapper" else [b, a])


def test_a_wrong_point_leaves_the_points_as_they_were(gr, fs):
    solid = gr.SolidGradient()
    a = solid.add_transparency_point()
    raises(TypeError, "can't build IGradientTransparencyPoint value from "
                      "'brimle.psd.fileformats.psd.layers.fillsettings.GradientColorPoint'",
           setattr, solid, "transparency_points", [a, fs.GradientColorPoint()])
    raises(TypeError, "can't build Array value from 'int'", setattr, solid, "transparency_points", 5)
    assert list(solid.transparency_points) == [a]
    raises(TypeError, "can't build Color value from 'NoneType'", setattr, solid, "color", None)
    raises(OverflowError, "value '32768' is out of the INT16 range", setattr, solid, "interpolation", 32768)


def test_enumeration_casting_services(gr, probe, journal):
    assert gr.GradientKind.__dict__["_brimle_clr_castable_obj"] is Ellipsis
    assert "_brimle_clr_host" not in gr.NoiseColorModel.__dict__
    assert gr.NoiseColorModel.RGB._cast_from(1).status == 0 and gr.NoiseColorModel._cast_to(5).status == 0
    gr.NoiseColorModel.LAB.get_type()
    gr.GradientKind.NOISE.get_type()
    assert [(t, m, a) for t, m, a in journal() if m == "btp_GetType"] == [
        ("NoiseColorModel", "btp_GetType", "6, out"), ("GradientKind", "btp_GetType", "1, out")]


def test_a_value_that_cannot_be_reinterpreted_gives_none(gr, probe):
    import brimle.trondelmique
    holder = wrapped_object(probe)
    probe.inject_status(wrapper(GR + ".NoiseColorModel"), "btp_ReInterpretObj", 0)
    try:
        assert gr.NoiseColorModel._reinterpret_obj(holder) is None
    finally:
        probe.clear_injections()
    raises(TypeError, "_reinterpret_obj() expects a .Net Object argument, got a int object",
           gr.NoiseColorModel._reinterpret_obj, 3)
    assert type(holder) is brimle.trondelmique.Object


def wrapped_object(probe):
    """A reflection Object of the sibling over a new stand-in object."""
    return sibling_object(probe, "Brimle.Kovrin.Testing.SampleObject")


def test_colour_points_pass_as_their_interface(gr, fs):
    solid = gr.SolidGradient()
    a, b = solid.add_color_point(), fs.GradientColorPoint()
    solid.color_points = (b, a)
    assert list(solid.color_points) == [b, a] and type(solid.color_points[0]) is fs.GradientColorPoint
    solid.remove_color_point(point=a)
    assert list(solid.color_points) == [b]
    raises(TypeError, "can't build IGradientColorPoint value from 'int'", solid.remove_color_point, 1)
    raises(TypeError, "can't build IGradientColorPoint value from 'int'", setattr, solid, "color_points", [b, 1])
    assert list(solid.color_points) == [b]


# ---- the resource nodes: every record kind by the interface-result rule ------------------------------------

LFX2_RECORD = "BRIMLE_STANDIN_LFX2_RECORD"


@pytest.mark.parametrize("record", ["reference", "value", "python", "null"])
def test_resource_nodes_come_back_by_their_record_kind(gr, psd, probe, monkeypatch, record):
    import gc
    import sys
    monkeypatch.setenv(LFX2_RECORD, record)
    generic = psd._kovrin._generic
    gc.collect()
    live = probe.live_handles()
    first = gr.SolidGradient.generate_lfx_2_resource_nodes()
    if record == "null":
        assert first is None
    elif record == "python":
        # The Python object itself, with one reference more per result and never read as a handle.
        refs = sys.getrefcount(first)
        second = gr.SolidGradient.generate_lfx_2_resource_nodes()
        assert second is first == "lfx2 nodes" and sys.getrefcount(first) == refs + 1
        del second
        assert sys.getrefcount(first) == refs and probe.live_handles() == live
    else:
        # A managed list, or a value object boxed (its value handle released): the declared list type.
        assert type(first) is generic._ListWrapper_BBEAD545 and probe.live_handles() == live + 1
        if record == "reference":
            assert len(first) == 1
    del first
    gc.collect()
    assert probe.live_handles() == live


def test_resource_nodes_are_static_and_test_validity_first(gr, fs, psd, journal):
    solid = gr.SolidGradient()
    journal.clear()
    raises(TypeError, None, gr.SolidGradient.generate_lfx_2_resource_nodes, 1)
    assert journal() == []
    assert len(solid.generate_lfx_2_resource_nodes()) == 1
    assert journal() == [("SolidGradient", "call_000_GenerateLfx2ResourceNodes", "out")]
    c, p = psd.Color.from_argb(1, 2, 3, 4), psd.PointF(1.5, 2.5)
    nodes = fs.PatternFillSettings.generate_lfx_2_resource_nodes("pt", c, None, "id", 2, True, p)
    assert len(list(nodes)) == 1
    raises(TypeError, "can't build bool from 'int'", fs.PatternFillSettings.generate_lfx_2_resource_nodes,
           "pt", c, None, "id", 2, 1, p)
    raises(TypeError, None, fs.PatternFillSettings.generate_lfx_2_resource_nodes, "pt", c)
