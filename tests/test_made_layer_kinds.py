"""Layers the module makes are what they say, in the saved file read back with psd-tools: a fill layer
updated after its colour is set holds that colour's pixels over its document's canvas, a shape layer is saved
as a shape (its vector mask and fill), and a smart object converted from layers holds them as its contents."""

import io

import numpy
import pytest

psd_tools = pytest.importorskip("psd_tools")


def saved(doc, tmp_path):
    path = tmp_path / "made.psd"
    doc.save(str(path))
    return psd_tools.PSDImage.open(path)


def test_an_updated_fill_layer_holds_its_colour_over_the_canvas(psd, tmp_path, calls):
    from brimle.psd.fileformats.psd import PsdImage
    from brimle.psd.fileformats.psd.layers.filllayers import FillLayer
    from brimle.psd.fileformats.psd.layers.fillsettings import ColorFillSettings, FillType
    doc = PsdImage(32, 24)
    layer = FillLayer.create_instance(FillType.COLOR)
    with pytest.raises(RuntimeError, match="InvalidOperationException.*in no document"):
        layer.update()                               # no bounds and no canvas to fill
    doc.add_layer(layer)
    ColorFillSettings._cast_to(layer.fill_settings).value.color = psd.Color.from_argb(255, 20, 200, 90)
    calls.clear()
    layer.update()
    assert ("FillLayer", "call_000_Update", "#") in calls()
    assert (layer.left, layer.top, layer.width, layer.height) == (0, 0, 32, 24)
    back = [l for l in saved(doc, tmp_path)][-1]
    assert back.kind == "solidcolorfill" and back.bbox == (0, 0, 32, 24)
    px = numpy.asarray(back.topil().convert("RGBA"))
    assert (px.reshape(-1, 4) == [20, 200, 90, 255]).all()


def test_an_added_shape_layer_is_saved_as_a_shape(psd, tmp_path):
    from brimle.psd.fileformats.psd import PsdImage
    from brimle.psd.fileformats.psd.layers import ShapeLayer
    doc = PsdImage(32, 24)
    doc.add_shape_layer()
    back = [l for l in saved(doc, tmp_path)][-1]
    assert back.kind == "shape" and back.has_vector_mask() and back.vector_mask.paths == []
    assert ShapeLayer._is_assignable(PsdImage(str(tmp_path / "made.psd")).layers[-1])


def test_a_converted_smart_object_holds_its_layers_as_contents(psd):
    from brimle.psd.fileformats.psd import PsdImage
    doc = PsdImage(32, 24)
    doc.add_regular_layer(), doc.add_regular_layer()
    psd.Graphics(doc).fill_rectangle(psd.brushes.SolidBrush(psd.Color.red), 2, 2, 10, 10)   # on the top layer
    made = doc.smart_object_provider.convert_to_smart_object([1])
    assert [l.name for l in doc.layers] == ["Layer 1", "Layer 2"]
    inner = psd_tools.PSDImage.open(io.BytesIO(made.contents))
    assert inner.size == (32, 24) and [l.name for l in inner] == ["Layer 2"]
    px = numpy.asarray(inner.composite(force=True).convert("RGBA"))
    assert (px[2:12, 2:12] == [255, 0, 0, 255]).all() and px[15:, 15:, 3].max() == 0
