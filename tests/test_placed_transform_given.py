"""The transform a placed resource is given: a resource on no layer keeps the array it is handed and reads
it back (None as None); a resource on a smart-object layer takes eight numbers as the contents' corners and
six as an affine matrix over the contents' rectangle, draws the layer there and saves those corners (read
back with psd-tools), and refuses any other count before anything changes."""

import io

import pytest

Image = pytest.importorskip("PIL.Image")
psd_tools = pytest.importorskip("psd_tools")
Tag = psd_tools.constants.Tag

pytestmark = pytest.mark.filterwarnings("ignore")

RESOURCES = ["SoLdResource", "SoLeResource"]  # the placed layer resource has no constructor


def png_bytes(size, colour):
    out = io.BytesIO()
    Image.new("RGBA", size, colour).save(out, "PNG")
    return out.getvalue()


@pytest.mark.parametrize("kind", RESOURCES)
@pytest.mark.parametrize("given", [
    [1.0, 0.0, 0.0, 1.0, 5.5, -6.0],
    [10.0, 20.0, 50.0, 20.0, 50.0, 40.0, 10.0, 40.0],
    [0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0],    # no quadrilateral: nothing is drawn through it here
    [float("nan"), 2.0, 3.0],
    [],
    None,
], ids=["six", "eight", "flat", "three", "empty", "none"])
def test_a_resource_on_no_layer_keeps_the_array_it_is_given(fmt, kind, given):
    resource = getattr(fmt.layers.layerresources, kind)()
    resource.transform_matrix = given
    back = resource.transform_matrix
    if given is None:
        assert back is None
    else:
        assert [repr(v) for v in back] == [repr(float(v)) for v in given]
    resource.transform_matrix = (1, 2)
    assert list(resource.transform_matrix) == [1.0, 2.0]


def smart_layer(fmt, doc, size=(8, 4)):
    layer = fmt.layers.smartobjects.SmartObjectLayer(io.BytesIO(png_bytes(size, (255, 0, 0, 255))))
    doc.add_layer(layer)
    res = fmt.layers.layerresources.SoLdResource
    (smart,) = [res._cast_to(r).value for r in layer.resources if res._is_assignable(r)]
    return layer, smart


def saved_corners(doc, tmp_path):
    path = tmp_path / "placed.psd"
    doc.save(str(path))
    (theirs,) = psd_tools.PSDImage.open(str(path))
    blocks = theirs._record.tagged_blocks
    return [float(v) for v in blocks.get_data(Tag.SMART_OBJECT_LAYER_DATA1).data[b"Trnf"]], theirs.bbox


@pytest.mark.parametrize("given, corners, box", [
    # eight numbers are the corners
    ([10.0, 20.0, 50.0, 20.0, 50.0, 40.0, 10.0, 40.0], [10, 20, 50, 20, 50, 40, 10, 40], (10, 20, 50, 40)),
    # six: m11, m12, m21, m22, dx, dy over the 8 x 4 contents
    ([2.0, 0.0, 0.0, 3.0, 5.0, 6.0], [5, 6, 21, 6, 21, 18, 5, 18], (5, 6, 21, 18)),
    ([0.0, 1.0, -1.0, 0.0, 30.0, 2.0], [30, 2, 30, 10, 26, 10, 26, 2], (26, 2, 30, 10)),  # a quarter turn
], ids=["corners", "scale and move", "quarter turn"])
def test_a_resource_on_a_layer_places_its_contents(fmt, tmp_path, given, corners, box):
    doc = fmt.PsdImage(64, 64)
    layer, smart = smart_layer(fmt, doc)
    smart.transform_matrix = given
    assert list(smart.transform_matrix) == corners
    assert list(smart.non_affine_transform_matrix) == corners
    assert (layer.left, layer.top, layer.right, layer.bottom) == box
    assert saved_corners(doc, tmp_path) == (corners, box)


@pytest.mark.parametrize("given, error, text", [
    (None, "ArgumentNullException", "Value cannot be null. (Parameter 'value')"),
    ([1.0, 2.0, 3.0], "ArgumentException", "The corner coordinates must be 8 finite numbers. (Parameter 'value')"),
    ([1.0] * 7, "ArgumentException", "The corner coordinates must be 8 finite numbers. (Parameter 'value')"),
    ([1.0, 0.0, 0.0, 1.0, float("inf"), 0.0], "ArgumentException",
     "The affine matrix must be 6 finite numbers. (Parameter 'value')"),
    ([1.0, 2.0, 2.0, 4.0, 0.0, 0.0], "ArgumentException", None),  # singular: no quadrilateral
])
def test_a_resource_on_a_layer_refuses_other_counts_before_anything_changes(fmt, tmp_path, given, error, text):
    doc = fmt.PsdImage(64, 64)
    layer, smart = smart_layer(fmt, doc)
    before = list(smart.transform_matrix), (layer.left, layer.top, layer.right, layer.bottom)
    with pytest.raises(RuntimeError) as info:
        smart.transform_matrix = given
    assert f"System.{error}" in str(info.value) and (text is None or text in str(info.value))
    assert (list(smart.transform_matrix), (layer.left, layer.top, layer.right, layer.bottom)) == before
    assert saved_corners(doc, tmp_path)[0] == before[0]
