"""Smart objects made here save: a layer made of a file's bytes, layers converted into one (a smart object
among them too), the copies of such a layer and a smart object moved from another document each write their
placed blocks (a smart object block and a placed layer block naming one unique id, the corners of the
contents on the canvas, their size and resolution) and the file into the document's linked-layer block.
psd-tools reads each back as a smart object with our contents under that id, our reader loads the same
contents again, and a second save is the first byte for byte."""

import io

import pytest

Image = pytest.importorskip("PIL.Image")
numpy = pytest.importorskip("numpy")
psd_tools = pytest.importorskip("psd_tools")
Tag = psd_tools.constants.Tag

pytestmark = pytest.mark.filterwarnings("ignore")  # the independent reader's warnings about blocks it skips


def png_bytes(size, colour, dpi=None):
    out = io.BytesIO()
    Image.new("RGBA", size, colour).save(out, "PNG", **({"dpi": dpi} if dpi else {}))
    return out.getvalue()


def psd_bytes(fmt, size):
    doc = fmt.PsdImage(*size)
    doc.add_regular_layer()
    out = io.BytesIO()
    doc.save(out)
    return out.getvalue()


def smart_objects(fmt, doc):
    so = fmt.layers.smartobjects.SmartObjectLayer
    return [so._cast_to(l).value for l in doc.layers if so._is_assignable(l)]


def made_of(fmt, data, doc=None):
    layer = fmt.layers.smartobjects.SmartObjectLayer(io.BytesIO(data))
    if doc is not None:
        doc.add_layer(layer)
    return layer


# Each way of making a new smart object: the document, and for each smart object of it (bottom first) its
# contents, the corners of their rectangle, their size and resolution; `None` for contents that are the
# layer's own (a document of layers made by the conversion).
def from_png(psd, fmt):
    data = png_bytes((6, 4), (255, 0, 0, 255), dpi=(150, 150))
    doc = fmt.PsdImage(16, 12)
    made_of(fmt, data, doc)
    return doc, [(data, (0, 0, 6, 4), (6, 4), 150)]


def from_psd(psd, fmt):
    data = psd_bytes(fmt, (5, 7))
    doc = fmt.PsdImage(16, 12)
    made_of(fmt, data, doc)
    return doc, [(data, (0, 0, 5, 7), (5, 7), 72)]


def converted(psd, fmt):
    doc = fmt.PsdImage(32, 24)
    doc.set_resolution(300, 300)
    doc.add_regular_layer(), doc.add_regular_layer()
    psd.Graphics(doc).fill_rectangle(psd.brushes.SolidBrush(psd.Color.red), 2, 2, 10, 10)  # on the top layer
    doc.smart_object_provider.convert_to_smart_object([1])
    return doc, [(None, (0, 0, 32, 24), (32, 24), 300)]


def converted_with_a_smart_object(psd, fmt):
    data = png_bytes((6, 4), (0, 0, 255, 255))
    doc = fmt.PsdImage(16, 12)
    doc.add_regular_layer()
    made_of(fmt, data, doc)
    doc.smart_object_provider.convert_to_smart_object([0, 1])
    return doc, [(None, (0, 0, 16, 12), (16, 12), 72)]


def copies(psd, fmt):
    data = png_bytes((6, 4), (0, 255, 0, 255))
    doc = fmt.PsdImage(16, 12)
    layer = made_of(fmt, data, doc)
    layer.duplicate_layer(), layer.new_smart_object_via_copy()
    doc.smart_object_provider.new_smart_object_via_copy(layer)
    doc.add_layer(layer.shallow_copy())
    return doc, [(data, (0, 0, 6, 4), (6, 4), 72)] * 5


def moved_from_another_document(psd, fmt):
    data = png_bytes((6, 4), (0, 255, 0, 255))
    first = fmt.PsdImage(16, 12)
    made_of(fmt, data, first)
    out = io.BytesIO()
    first.save(out)
    (loaded,) = smart_objects(fmt, fmt.PsdImage(io.BytesIO(out.getvalue())))
    doc = fmt.PsdImage(20, 20)
    doc.add_layer(loaded)
    return doc, [(data, (0, 0, 6, 4), (6, 4), 72)]


WAYS = [from_png, from_psd, converted, converted_with_a_smart_object, copies, moved_from_another_document]


def placed(layer):
    """psd-tools' smart object block and placed layer block of a layer."""
    blocks = layer._record.tagged_blocks
    return blocks.get_data(Tag.SMART_OBJECT_LAYER_DATA1), blocks.get_data(Tag.PLACED_LAYER2)


@pytest.mark.parametrize("way", WAYS, ids=[w.__name__ for w in WAYS])
def test_a_new_smart_object_saves_and_reads_back_as_one(psd, fmt, tmp_path, way):
    doc, expected = way(psd, fmt)
    ours = [so.contents for so in smart_objects(fmt, doc)]
    path = tmp_path / "made.psd"
    doc.save(str(path))
    first = path.read_bytes()
    doc.save(str(path))
    assert path.read_bytes() == first  # a second save of the same document is the first
    their = [l for l in psd_tools.PSDImage.open(str(path)).descendants() if l.kind == "smartobject"]
    assert len(their) == len(expected) == len(ours)
    for layer, contents, (data, corners, size, dpi) in zip(their, ours, expected):
        so = layer.smart_object
        assert so.kind == "data" and so.data == contents and (data is None or data == contents)
        assert so._data.uuid == so.unique_id  # the linked data found is the one of the block's id
        smart, place = placed(layer)
        left, top, right, bottom = corners
        assert list(smart.data[b"Trnf"]) == list(smart.data[b"nonAffineTransform"]) == list(place.transform) == [
            left, top, right, top, right, bottom, left, bottom]
        assert (smart.data[b"Sz  "][b"Wdth"], smart.data[b"Sz  "][b"Hght"]) == size
        assert so.resolution == pytest.approx(dpi, abs=0.02) and place.uuid == so.unique_id
        assert so.filetype == {b"\x89PNG": "png", b"8BPS": "8bps"}[bytes(contents[:4])]
    back = fmt.PsdImage(str(path))
    assert [so.contents for so in smart_objects(fmt, back)] == ours
    again = tmp_path / "again.psd"
    back.save(str(again))
    assert again.read_bytes() == first


def test_the_copies_name_their_files(psd, fmt, tmp_path):
    doc, _ = copies(psd, fmt)
    path = tmp_path / "copies.psd"
    doc.save(str(path))
    ids = [l.smart_object.unique_id for l in psd_tools.PSDImage.open(str(path)).descendants()]
    # the layer, the copies via copy (each above it, the last made lowest), the duplicate and the shallow copy
    # (on top), which share its file
    assert ids[0] == ids[3] == ids[4] and len(set(ids)) == 3 and len({len(i) for i in ids}) == 1


def test_a_smart_object_converted_with_others_embeds_their_file(psd, fmt, tmp_path):
    doc, _ = converted_with_a_smart_object(psd, fmt)
    path = tmp_path / "nested.psd"
    doc.save(str(path))
    (outer,) = psd_tools.PSDImage.open(str(path))
    inner = psd_tools.PSDImage.open(io.BytesIO(outer.smart_object.data))
    kinds = [l.kind for l in inner]
    assert kinds == ["pixel", "smartobject"]
    assert inner[1].smart_object.data == png_bytes((6, 4), (0, 0, 255, 255))


def test_a_new_smart_object_is_placed_through_its_own_resources(psd, fmt, tmp_path):
    """The placed resources of a layer made here are its own: setting their corners draws it there and the
    save writes them; a copy's are the copy's."""
    res = fmt.layers.layerresources.SoLdResource
    doc = fmt.PsdImage(64, 64)
    layer = made_of(fmt, png_bytes((8, 8), (255, 0, 0, 255)), doc)
    copy = layer.new_smart_object_via_copy()
    (smart,) = [res._cast_to(r).value for r in copy.resources if res._is_assignable(r)]
    smart.transform_matrix = [10.0, 20.0, 50.0, 20.0, 50.0, 40.0, 10.0, 40.0]
    assert (copy.left, copy.top, copy.width, copy.height) == (10, 20, 40, 20)
    assert (layer.left, layer.top, layer.width, layer.height) == (0, 0, 8, 8)
    path = tmp_path / "placed.psd"
    doc.save(str(path))
    bottom, top = psd_tools.PSDImage.open(str(path))
    assert list(placed(top)[0].data[b"Trnf"])[:4] == [10, 20, 50, 20] and top.bbox == (10, 20, 50, 40)
    assert list(placed(bottom)[0].data[b"Trnf"])[:4] == [0, 0, 8, 0] and bottom.bbox == (0, 0, 8, 8)


def test_a_linked_new_smart_object_saves_the_same_twice(psd, fmt, tmp_path):
    doc = fmt.PsdImage(16, 12)
    layer = made_of(fmt, png_bytes((6, 4), (0, 0, 255, 255)), doc)
    layer.convert_to_linked(str(tmp_path / "linked.png"))
    path = tmp_path / "linked.psd"
    doc.save(str(path))
    first = path.read_bytes()
    doc.save(str(path))
    assert path.read_bytes() == first  # the link's time stamp is the time it was made
    (their,) = psd_tools.PSDImage.open(str(path))
    assert their.smart_object.kind == "external" and placed(their)[1] is not None
    assert their._record.tagged_blocks.get_data(Tag.SMART_OBJECT_LAYER_DATA2).data[b"Idnt"].value.strip("\0") == \
        their.smart_object.unique_id


def test_a_new_smart_object_without_a_placed_block_fails_the_save(psd, fmt, tmp_path):
    doc = fmt.PsdImage(16, 12)
    layer = made_of(fmt, png_bytes((6, 4), (0, 0, 255, 255)), doc)
    layer.resources = []
    with pytest.raises(RuntimeError, match="ImageSaveException.*smart object of new layer '' cannot be written: "
                                           "its resources hold no placed layer block"):
        doc.save(str(tmp_path / "out.psd"))
    assert not (tmp_path / "out.psd").exists()


def checker_png(size=(8, 8)):
    """A checkerboard of one-pixel cells: any resampling of it differs from a drawing anew of it."""
    image = Image.new("RGBA", size)
    image.putdata([(255, 0, 0, 255) if (k % size[0] + k // size[0]) % 2 else (0, 0, 255, 255)
                   for k in range(size[0] * size[1])])
    out = io.BytesIO()
    image.save(out, "PNG")
    return out.getvalue()


@pytest.mark.parametrize("operate, corners", [
    (lambda psd, doc: doc.resize(48, 36, psd.ResizeType.NEAREST_NEIGHBOUR_RESAMPLE), [0, 0, 24, 0, 24, 24, 0, 24]),
    (lambda psd, doc: doc.rotate(30, True, psd.Color.transparent), None),
], ids=["resize", "rotate"])
def test_a_geometric_operation_draws_a_new_smart_object_anew(psd, fmt, tmp_path, operate, corners):
    """A smart object made here is drawn anew from its contents through the corners a geometric operation
    carried, as a loaded one is: drawing it again changes nothing, and the save holds the carried corners."""
    doc = fmt.PsdImage(16, 12)
    layer = made_of(fmt, checker_png(), doc)
    operate(psd, doc)
    box = (layer.left, layer.top, layer.right, layer.bottom)
    drawn = list(layer.load_argb_32_pixels(psd.Rectangle(0, 0, layer.width, layer.height)))
    layer.update_modified_content()
    assert (layer.left, layer.top, layer.right, layer.bottom) == box
    assert list(layer.load_argb_32_pixels(psd.Rectangle(0, 0, layer.width, layer.height))) == drawn
    doc.save(str(tmp_path / "operated.psd"))
    (their,) = psd_tools.PSDImage.open(str(tmp_path / "operated.psd"))
    assert corners is None or list(placed(their)[0].data[b"Trnf"]) == corners


@pytest.mark.parametrize("mode,depth", [("CMYK", 8), ("CMYK", 16), ("LAB", 16)])
def test_a_layer_made_a_smart_object_keeps_its_samples_in_the_contents(psd, tmp_path, mode, depth):
    """Converted to a smart object, a layer of a CMYK or Lab document is embedded in a document of that mode and
    depth holding its samples exactly (read back with psd-tools), and the document saves."""
    import deep_documents as dd
    np = numpy
    H, W = 6, 8

    count = dd.colours_of(mode)
    full = dd.FULL[depth]
    y, x = np.mgrid[0:H, 0:W]
    colours = {k: np.round(((x * 7 + y * 13 + k * 29) % 61 / 60 * 0.8 + 0.1) * full).astype(int) for k in range(count)}
    layer = dd.DeepLayer("picture", 0, 0, {**colours, -1: np.full((H, W), int(full))})
    path = tmp_path / "doc.psd"
    path.write_bytes(dd.document(W, H, mode, depth, layers=[layer], merged=[colours[k] for k in range(count)]))
    doc = psd.fileformats.psd.PsdImage(str(path))
    doc.smart_object_provider.convert_to_smart_object([0])
    out = tmp_path / "out.psd"
    doc.save(str(out))
    (outer,) = list(psd_tools.PSDImage.open(str(out)))
    assert outer.kind == "smartobject"
    inner = psd_tools.PSDImage.open(io.BytesIO(outer.smart_object.data))
    assert (inner.color_mode, inner.depth) == (psd_tools.PSDImage.open(str(path)).color_mode, depth)
    samples = dd.layer_samples(inner, list(inner)[0])
    for k in range(count):
        assert np.array_equal(samples[k], colours[k].astype(samples[k].dtype)), k
