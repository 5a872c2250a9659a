"""The warp settings: the module, the enumerations (render qualities at their non-contiguous values),
the two constructor overloads and what reaches the managed side, and the value kinds and refusals."""

import gc

import pytest

from conftest import journal_fixture, raises, refusals, wrapper

WARP = wrapper("fileformats.psd.layers.warp.WarpSettings")


@pytest.fixture(scope="module")
def warp(psd):
    return psd.fileformats.psd.layers.warp


@pytest.fixture(autouse=True)
def collected():
    """Wrappers that a failed assignment's traceback kept are collected before the next test counts."""
    yield
    gc.collect()


journal = journal_fixture({WARP: "Warp"})


def test_module_and_enumerations(warp):
    assert [k for k in vars(warp) if not k.startswith("__")] == [
        "RenderQuality", "WarpRotates", "WarpStyles", "WarpSettings"]
    assert warp.__package__ == "brimle.psd.fileformats.psd.layers" and not hasattr(warp, "__path__")
    assert [m.value for m in warp.RenderQuality] == [4, 18, 35, 60, 130, 260]
    assert [m.value for m in warp.WarpStyles] == list(range(14)) and warp.WarpStyles.INFLATE == 13
    assert {m.name: m.value for m in warp.WarpRotates} == {"HORIZONTAL": 0, "VERTICAL": 1}


def test_constructor_overloads(psd, warp, journal):
    rect = psd.Rectangle(1, 2, 3, 4)
    warp.WarpSettings([], rect)
    warp.WarpSettings(warp_items=None, bounds=rect)
    warp.WarpSettings(None)
    assert [m for _, m, _ in journal() if m.startswith("ctor")] == [
        "ctor_000_WarpSettings", "ctor_000_WarpSettings", "ctor_001_WarpSettings"]
    assert len(refusals(warp.WarpSettings)) == 2
    assert len(refusals(warp.WarpSettings, [], None)) == 2


def test_values_and_refusals(psd, warp):
    ws = warp.WarpSettings([], psd.Rectangle(1, 2, 3, 4))
    assert ws.render_quality is warp.RenderQuality.NORMAL
    ws.render_quality = warp.RenderQuality.EXCELLENT
    ws.style = warp.WarpStyles.ARC_UPPER
    ws.rotate = warp.WarpRotates.VERTICAL
    ws.value = 50
    assert (ws.render_quality, ws.style, ws.rotate, ws.value) == (
        warp.RenderQuality.EXCELLENT, warp.WarpStyles.ARC_UPPER, warp.WarpRotates.VERTICAL, 50.0)
    assert ws.render_quality == 260
    raises(TypeError, "can't build WarpStyles value from 'int'", setattr, ws, "style", 3)
    raises(TypeError, "can't build RenderQuality value from 'int'", setattr, ws, "render_quality", 60)
    with pytest.raises(TypeError):
        ws.value = True
    assert ws.style is warp.WarpStyles.ARC_UPPER and ws.value == 50.0
    assert ws.bounds == psd.Rectangle(1, 2, 3, 4)
    with pytest.raises(AttributeError):
        ws.bounds = psd.Rectangle()
    ws.mesh_points = [psd.PointF(1, 2), psd.PointF(3, 4)]
    assert list(ws.mesh_points) == [psd.PointF(1, 2), psd.PointF(3, 4)]
    ws.mesh_points = None
    assert ws.mesh_points is None


def test_layers_take_warp_settings(psd, warp):
    doc = psd.fileformats.psd.PsdImage(40, 20)
    layer = doc.add_text_layer("Hi", psd.Rectangle(0, 0, 30, 10))
    ws = warp.WarpSettings(None)
    ws.style = warp.WarpStyles.FLAG
    layer.warp_settings = ws
    assert type(layer.warp_settings) is warp.WarpSettings and layer.warp_settings.style is warp.WarpStyles.FLAG
    raises(TypeError, "can't build WarpSettings value from 'int'", setattr, layer, "warp_settings", 1)
