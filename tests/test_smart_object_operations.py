"""A smart-object layer's operations on the file it shows, each saved and read back by psd-tools: contents
replaced from a file or an image, the layer drawn anew from them, embedding, linking and relinking, and the
two copies (sharing the file, or with a file of its own); bad arguments leave the document as it was."""

import io
import os
import shutil

import numpy
import pytest

from psd_corpus import CORPUS, REFERENCE

Image = pytest.importorskip("PIL.Image")
psd_tools = pytest.importorskip("psd_tools")

pytestmark = [pytest.mark.filterwarnings("ignore"),
              pytest.mark.skipif(not REFERENCE, reason="the document corpus is not on this machine")]

EMBEDDED = "layers/smartobject-layer.psd"  # one smart object embedding a 22 x 23 PNG at (5, 5)
PLACED = "placedLayer.psd"                 # two linked smart objects (with copies) and one embedded


def png(path, size, colour):
    Image.new("RGBA", size, colour).save(path)
    return path.read_bytes()


def opened(fmt, tmp_path, name=EMBEDDED):
    """The corpus document copied into tmp_path (a relative link is written beside it) and opened."""
    path = tmp_path / os.path.basename(name)
    shutil.copy(os.path.join(CORPUS, name), path)
    return path, fmt.PsdImage(str(path))


def smart_objects(fmt, doc):
    so = fmt.layers.smartobjects.SmartObjectLayer
    return [so._cast_to(l).value for l in doc.layers if so._is_assignable(l)]


def theirs(path):
    """psd-tools' smart objects of a saved file, bottom first."""
    return [l for l in psd_tools.PSDImage.open(str(path)).descendants() if l.kind == "smartobject"]


def saved(doc, tmp_path):
    out = tmp_path / "saved.psd"
    doc.save(str(out))
    return out


def test_replaced_contents_are_embedded_drawn_into_the_bounds_and_saved(fmt, tmp_path):
    path, doc = opened(fmt, tmp_path)
    data = png(tmp_path / "red.png", (44, 46), (255, 0, 0, 255))
    (layer,) = smart_objects(fmt, doc)
    layer.replace_contents(str(tmp_path / "red.png"))
    assert (layer.left, layer.top, layer.right, layer.bottom) == (0, 0, 32, 32)  # its placed corners
    assert bytes(layer.contents) == data
    (their,) = theirs(saved(doc, tmp_path))
    assert their.smart_object.kind == "data" and their.smart_object.data == data
    assert their.smart_object.filename == "red.png" and their.smart_object.filetype == "png"
    assert their.bbox == (0, 0, 32, 32)
    assert (their.numpy()[..., :3] == [1, 0, 0]).all()
    assert bytes(smart_objects(fmt, fmt.PsdImage(str(tmp_path / "saved.psd")))[0].contents) == data


def test_contents_from_an_image_at_a_resolution_take_their_size_there(psd, fmt, tmp_path):
    _, doc = opened(fmt, tmp_path)
    image = fmt.PsdImage(20, 10)
    image.save_argb_32_pixels(psd.Rectangle(0, 0, 20, 10), [-0x00FF0100] * 200)
    (layer,) = smart_objects(fmt, doc)
    layer.replace_contents(image, psd.ResolutionSetting(144.0, 144.0))  # the document's 72 dpi: half the size
    assert (layer.right - layer.left, layer.bottom - layer.top) == (10, 5)
    (their,) = theirs(saved(doc, tmp_path))
    assert their.smart_object.filetype == "8bps" and their.smart_object.data[:4] == b"8BPS"
    assert their.bbox == (5, 5, 15, 10)
    assert (their.numpy()[..., :3] == [0, 1, 0]).all()
    with pytest.raises(RuntimeError, match="ArgumentOutOfRangeException"):
        layer.replace_contents(image, psd.ResolutionSetting(0.0, 0.0))


def test_contents_at_depth_scaled_to_a_resolution_keep_their_depth(psd, fmt, tmp_path):
    """16-bit contents halved by a resolution in a 16-bit document: each pixel the mean of its 2 x 2 block,
    colour weighed by alpha, at 16 bits (not an 8-bit level widened)."""
    cv2 = pytest.importorskip("cv2")
    import deep_documents as dd
    from brimle.psd.imageoptions import PsdOptions
    _, doc = opened(fmt, tmp_path)
    options = PsdOptions()
    options.channel_bits_count, options.color_mode = 16, fmt.ColorModes.RGB
    doc.convert(options)
    doc = fmt.PsdImage(str(saved(doc, tmp_path)))
    px = numpy.random.default_rng(4).integers(0, 65536, (12, 16, 4)).astype(numpy.uint16)
    px[..., 3] = px[..., 3] // 2 + 30000
    cv2.imwrite(str(tmp_path / "deep.png"), px[..., [2, 1, 0, 3]])
    (layer,) = smart_objects(fmt, doc)
    layer.replace_contents(str(tmp_path / "deep.png"), psd.ResolutionSetting(144.0, 144.0))
    image = psd_tools.PSDImage.open(str(saved(doc, tmp_path)))
    (their,) = [l for l in image.descendants() if l.kind == "smartobject"]
    assert (their.width, their.height) == (8, 6)
    colour, alpha = dd.raw_layer(image, their, 3)
    blocks = px.astype(float).reshape(6, 2, 8, 2, 4)
    a = blocks[..., 3:]
    want = numpy.dstack([(blocks[..., :3] * a).sum((1, 3)) / a.sum((1, 3)), a.mean((1, 3))])
    assert numpy.abs(numpy.dstack([colour, alpha]).astype(float) - want).max() <= 2


def test_a_layer_is_drawn_anew_from_contents_given_to_it(fmt, tmp_path):
    _, doc = opened(fmt, tmp_path)
    (layer,) = smart_objects(fmt, doc)
    layer.contents = png(tmp_path / "blue.png", (22, 23), (0, 0, 255, 255))
    layer.update_modified_content()
    (their,) = theirs(saved(doc, tmp_path))
    assert (their.numpy()[..., :3] == [0, 0, 1]).all()


def test_copies_share_the_file_or_have_one_of_their_own(fmt, tmp_path):
    _, doc = opened(fmt, tmp_path)
    (layer,) = smart_objects(fmt, doc)
    shared, own = layer.duplicate_layer(), layer.new_smart_object_via_copy()
    assert len(smart_objects(fmt, doc)) == 3 and doc.layers[0] == layer
    their = theirs(saved(doc, tmp_path))
    ids = [t.smart_object.unique_id for t in their]
    assert ids[0] == ids[2] != ids[1] and len(ids[1]) == len(ids[0])
    assert their[0].smart_object.data == their[1].smart_object.data == their[2].smart_object.data
    # Contents replaced for this layer only give the sharing copy a file of its own.
    red = tmp_path / "red.png"
    data = png(red, (22, 23), (255, 0, 0, 255))
    shared.replace_contents(str(red), True)
    their = theirs(saved(doc, tmp_path))
    assert len({t.smart_object.unique_id for t in their}) == 3
    assert [t.smart_object.data == data for t in their] == [False, False, True]


def test_linking_writes_the_file_beside_the_document_and_embedding_takes_it_back(fmt, tmp_path):
    path, doc = opened(fmt, tmp_path)
    (layer,) = smart_objects(fmt, doc)
    data = bytes(layer.contents)
    layer.convert_to_linked("linked.png")
    assert (tmp_path / "linked.png").read_bytes() == data
    assert layer.content_type == fmt.layers.smartobjects.SmartObjectType.AVAILABLE_LINKED
    (their,) = theirs(saved(doc, tmp_path))
    assert (their.smart_object.kind, their.smart_object.filename, their.smart_object.data) == ("external", "linked.png", data)
    again = smart_objects(fmt, fmt.PsdImage(str(tmp_path / "saved.psd")))[0]
    assert again.content_type == fmt.layers.smartobjects.SmartObjectType.AVAILABLE_LINKED
    again.embed_linked()
    assert again.content_type == fmt.layers.smartobjects.SmartObjectType.EMBEDDED
    assert bytes(again.contents) == data


def test_a_linked_file_is_relinked_and_embedded_only_from_what_the_caller_names(fmt, tmp_path):
    path, doc = opened(fmt, tmp_path, PLACED)
    layers = {l.name: l for l in smart_objects(fmt, doc)}
    # The document keeps no copy of the files it links, and a path it names is never read.
    with pytest.raises(RuntimeError, match="InvalidOperationException.*'linked-png' cannot embed the file it links, "
                                           "'linked-layer.png'.*a file named inside a document is not read"):
        layers["linked-png"].embed_linked()
    other = tmp_path / "other.png"
    data = png(other, (8, 8), (0, 255, 0, 255))
    layers["linked-psd"].relink_to_file(str(other))
    layers["linked-png"].replace_contents(str(other))  # a linked layer links the file given, with its copy
    layers["linked-png"].embed_linked()
    their = {t.name: t.smart_object for t in theirs(saved(doc, tmp_path))}
    assert (their["linked-png"].kind, their["linked-png"].data) == ("data", data)
    assert (their["linked-psd"].kind, their["linked-psd"].filename, their["linked-psd"].data) == ("external", "other.png", data)
    assert their["embedded-png"].kind == "data"
    assert (numpy.asarray(next(t for t in theirs(tmp_path / "saved.psd") if t.name == "linked-psd").numpy())[..., 1] == 1).all()


@pytest.mark.parametrize("call, message", [
    (lambda l, p: l.relink_to_file(str(p / "missing.png")), "FileNotFoundException"),
    (lambda l, p: l.relink_to_file(str(p)), "IOException.*is a directory"),
    (lambda l, p: l.replace_contents(str(p / "missing.png")), "FileNotFoundException"),
    (lambda l, p: l.replace_contents(None), "ArgumentNullException"),
    (lambda l, p: l.convert_to_linked(str(p / "no-folder" / "x.png")), "IOException"),
    (lambda l, p: l.convert_to_linked(""), "ArgumentException"),
    (lambda l, p: [(p / "bad.png").write_bytes(b"\x89PNG not really"), l.replace_contents(str(p / "bad.png"))],
     "ImageLoadException"),
], ids=["relink to a missing file", "relink to a directory", "replace from a missing file", "replace from None",
        "link into a missing folder", "link to an empty path", "replace from a damaged file"])
def test_bad_arguments_leave_the_document_unchanged(fmt, tmp_path, call, message):
    path, doc = opened(fmt, tmp_path)
    (layer,) = smart_objects(fmt, doc)
    with pytest.raises(RuntimeError, match=message):
        call(layer, tmp_path)
    assert layer.content_type == fmt.layers.smartobjects.SmartObjectType.EMBEDDED
    assert saved(doc, tmp_path).read_bytes() == path.read_bytes()


def test_the_composite_shows_the_new_contents(psd, fmt, tmp_path):
    _, doc = opened(fmt, tmp_path)
    (layer,) = smart_objects(fmt, doc)
    png(tmp_path / "red.png", (4, 4), (255, 0, 0, 255))
    layer.replace_contents(str(tmp_path / "red.png"))
    doc.save(str(tmp_path / "saved.png"), psd.imageoptions.PngOptions())
    pixels = numpy.asarray(Image.open(tmp_path / "saved.png").convert("RGB"))
    assert (pixels == [255, 0, 0]).all()  # the contents fill the placed corners, the whole canvas


def test_the_provider_acts_on_every_smart_object_of_its_document(fmt, tmp_path):
    path, doc = opened(fmt, tmp_path, PLACED)
    layers = {l.name: l for l in smart_objects(fmt, doc)}
    provider = doc.smart_object_provider
    # The document keeps no copy of its linked files: embedding all of them is refused, and none changes.
    with pytest.raises(RuntimeError, match="InvalidOperationException.*cannot embed the file it links"):
        provider.embed_all_linked()
    assert [l.content_type for l in smart_objects(fmt, doc)] == [
        fmt.layers.smartobjects.SmartObjectType.UNAVAILABLE_LINKED] * 2 + [fmt.layers.smartobjects.SmartObjectType.EMBEDDED]
    red = tmp_path / "red.png"
    data = png(red, (6, 6), (255, 0, 0, 255))
    for name in ("linked-png", "linked-psd"):
        layers[name].relink_to_file(str(red))
    provider.embed_all_linked()
    copy = provider.new_smart_object_via_copy(layers["embedded-png"])
    layers["embedded-png"].contents = data
    provider.update_all_modified_content()
    their = theirs(saved(doc, tmp_path))
    assert [t.smart_object.kind for t in their] == ["data"] * 4
    assert [t.smart_object.data == data for t in their] == [True, True, True, False]
    assert [(t.numpy()[..., :3] == [1, 0, 0]).all() for t in their] == [True, True, True, False]
    assert copy == smart_objects(fmt, doc)[-1]
    with pytest.raises(RuntimeError, match="ArgumentNullException"):
        provider.new_smart_object_via_copy(None)
    other = smart_objects(fmt, fmt.PsdImage(str(path)))[0]
    with pytest.raises(RuntimeError, match="ArgumentException.*not a layer of the provider's document"):
        provider.new_smart_object_via_copy(other)
