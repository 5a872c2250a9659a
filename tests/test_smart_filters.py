"""The smart filters: the module tree, the filter stack's items (of the declared type, viewed as their
own kind through the casting builtins), the concrete filters' settings, overloads and static fields, the
inherited members' bindings, and the renderer interface's casting services."""

import pytest

from conftest import journal_fixture, raises, refusals, short_names, wrapped

SF = "brimle.psd.fileformats.psd.layers.smartfilters"
SHORT = short_names({"SmartFilter": "SmartFilter", "SmartFilters": "SmartFilters", "AddNoise": "AddNoiseSmartFilter",
                     "Gaussian": "GaussianBlurSmartFilter", "Sharpen": "SharpenSmartFilter",
                     "Renderer": "rendering.ISmartFilterRenderer"}, "fileformats.psd.layers.smartfilters")


@pytest.fixture(scope="module")
def sf(psd):
    return psd.fileformats.psd.layers.smartfilters


journal = journal_fixture(SHORT)


def test_module_tree(psd, sf):
    names = [k for k in vars(sf) if not k.startswith("__")]
    assert names == ["rendering", "NoiseDistribution", "AddNoiseSmartFilter", "GaussianBlurSmartFilter",
                     "SharpenSmartFilter", "SmartFilter", "SmartFilters", "UnknownSmartFilter"]
    assert sf.__package__ == SF and sf.__path__ == []
    assert sf.rendering.__package__ == SF and not hasattr(sf.rendering, "__path__")
    assert [k for k in vars(sf.rendering) if not k.startswith("__")] == ["ISmartFilterRenderer"]
    assert {m.name: m.value for m in sf.NoiseDistribution} == {"UNIFORM": 0, "GAUSSIAN": 1}
    for name in ("AddNoiseSmartFilter", "GaussianBlurSmartFilter", "SharpenSmartFilter", "UnknownSmartFilter"):
        assert getattr(sf, name).__base__ is sf.SmartFilter


@pytest.mark.parametrize("name", ["SmartFilter", "SmartFilters", "UnknownSmartFilter",
                                  "rendering.ISmartFilterRenderer"])
def test_no_public_constructor(sf, name):
    cls = sf
    for part in name.split("."):
        cls = getattr(cls, part)
    raises(TypeError, "type has no available constructor", cls)


def test_stack_items_are_of_the_declared_type(psd, sf, probe):
    stack = wrapped(probe, "Brimle.PSD.FileFormats.Psd.Layers.SmartFilters.SmartFilters")
    noise, blur = sf.AddNoiseSmartFilter(), sf.GaussianBlurSmartFilter()
    blur.radius = 2.5
    stack.filters = [noise, blur]
    items = list(stack.filters)
    assert [type(i) for i in items] == [sf.SmartFilter, sf.SmartFilter]
    assert [i.name for i in items] == ["Add Noise", "Gaussian Blur"]
    as_blur = sf.GaussianBlurSmartFilter._cast_to(items[1]).value
    assert type(as_blur) is sf.GaussianBlurSmartFilter and as_blur.radius == 2.5
    copy = items[1].clone()
    assert type(copy) is sf.SmartFilter and sf.GaussianBlurSmartFilter._cast_as(copy).value.radius == 2.5
    stack.filters = None
    assert stack.filters is None
    raises(TypeError, "can't build Array value from 'int'", setattr, stack, "filters", 5)


def test_smart_object_layer_keeps_its_stack(psd, sf, probe):
    layer = wrapped(probe, "Brimle.PSD.FileFormats.Psd.Layers.SmartObjects.SmartObjectLayer")
    stack = layer.smart_filters
    assert type(stack) is sf.SmartFilters
    stack.filters = [sf.SharpenSmartFilter()]
    assert [f.name for f in layer.smart_filters.filters] == ["Sharpen"]


def test_filter_settings_and_refusals(psd, sf, journal):
    f = sf.AddNoiseSmartFilter()
    f.distribution = sf.NoiseDistribution.GAUSSIAN
    f.amount_noise = 5
    f.is_monochromatic = True
    assert f.distribution is sf.NoiseDistribution.GAUSSIAN and f.amount_noise == 5.0 and f.is_monochromatic is True
    raises(TypeError, "can't build NoiseDistribution value from 'int'", setattr, f, "distribution", 1)
    raises(TypeError, "can't build bool from 'int'", setattr, f, "is_monochromatic", 0)
    raises(TypeError, "can't build bool from 'int'", setattr, f, "is_enabled", 1)
    raises(TypeError, "can't build BlendMode value from 'int'", setattr, f, "blend_mode", 7)
    blend = psd.fileformats.core.blending.BlendMode
    f.blend_mode = list(blend)[-1]
    assert f.blend_mode is list(blend)[-1]
    assert f.distribution is sf.NoiseDistribution.GAUSSIAN and f.is_monochromatic is True
    with pytest.raises(TypeError):
        sf.GaussianBlurSmartFilter().radius = True
    with pytest.raises(TypeError):
        sf.AddNoiseSmartFilter(1)
    journal.clear()
    f.name, f.opacity
    with pytest.raises(RuntimeError, match="ArgumentNullException.*'rasterImage'"):
        f.apply(None)  # the raster image is required
    f.filter_id
    assert [(n, m, a) for n, m, a in journal()] == [
        ("AddNoise", "get_Name", "#"), ("SmartFilter", "get_Opacity", "#"), ("SmartFilter", "call_000_Apply", "#, null"),
        ("AddNoise", "get_FilterId", "#")]


def test_sharpen_overloads_and_filter_types(psd, sf, journal):
    descriptor = psd.fileformats.psd.layers.layerresources.typetoolinfostructures.DescriptorStructure
    reasons = refusals(sf.SharpenSmartFilter, 5)
    assert len(reasons) == 2 and "can't build DescriptorStructure value from 'int'" in reasons[1]
    journal.clear()
    sf.SharpenSmartFilter()
    sf.SharpenSmartFilter(None)
    assert [(m, a) for _, m, a in journal() if m.startswith("ctor")] == [
        ("ctor_000_SharpenSmartFilter", ""), ("ctor_001_SharpenSmartFilter", "null")]
    assert descriptor is not None
    types = [sf.AddNoiseSmartFilter.FILTER_TYPE, sf.GaussianBlurSmartFilter.FILTER_TYPE,
             sf.SharpenSmartFilter.FILTER_TYPE]
    assert len(set(types)) == 3 and sf.SharpenSmartFilter().filter_id == types[2]
    with pytest.raises((AttributeError, TypeError)):
        sf.SharpenSmartFilter.FILTER_TYPE = 1


def test_renderer_interface_casting(psd, sf, journal):
    renderer = sf.rendering.ISmartFilterRenderer
    f = sf.AddNoiseSmartFilter()
    raises(TypeError, "cannot convert from  'brimle.psd.fileformats.psd.layers.smartfilters.AddNoiseSmartFilter' to "
           "'brimle.psd.fileformats.psd.layers.smartfilters.rendering.ISmartFilterRenderer'",
           renderer._reinterpret_obj, f)
    journal.clear()
    assert renderer._is_assignable(3) is False
    assert journal() == []
    assert renderer._is_assignable(f) is False
    assert [m for _, m, _ in journal()] == ["btp_IsAssignable"]
