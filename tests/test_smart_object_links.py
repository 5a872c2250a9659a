"""A smart object's contents after its file was linked or relinked and the document saved (the copy the
document keeps of a linked file), the source that describes the file it shows, and bytes given to it drawn as
the kind of file they are; each saved and read back by psd-tools."""

import io
import os
import shutil
import struct

import pytest

import psd_writer as w
from psd_corpus import CORPUS, REFERENCE

Image = pytest.importorskip("PIL.Image")
psd_tools = pytest.importorskip("psd_tools")

pytestmark = [pytest.mark.filterwarnings("ignore"),
              pytest.mark.skipif(not REFERENCE, reason="the document corpus is not on this machine")]

EMBEDDED = "layers/smartobject-layer.psd"  # one smart object embedding a 22 x 23 PNG at (5, 5)


def png(path, size, colour):
    Image.new("RGBA", size, colour).save(path, "PNG")
    return path.read_bytes()


def psb(path, size, colour):
    """A large-format document of no layers whose merged image is one colour."""
    width, height = size
    planes = [w.solid(width, height, v) for v in colour]
    path.write_bytes(w.document(width, height, 3, w.merged_raw(planes), version=2))
    return path.read_bytes()


def smart_object(fmt, doc):
    so = fmt.layers.smartobjects.SmartObjectLayer
    (layer,) = [so._cast_to(l).value for l in doc.layers if so._is_assignable(l)]
    return layer


def opened(fmt, tmp_path):
    path = tmp_path / os.path.basename(EMBEDDED)
    shutil.copy(os.path.join(CORPUS, EMBEDDED), path)
    doc = fmt.PsdImage(str(path))
    return doc, smart_object(fmt, doc)


def saved(doc, tmp_path):
    out = tmp_path / "saved.psd"
    doc.save(str(out))
    (their,) = [l for l in psd_tools.PSDImage.open(str(out)).descendants() if l.kind == "smartobject"]
    return out, their


def convert_to_linked(layer, tmp_path):
    layer.convert_to_linked(str(tmp_path / "linked.bin"))
    return (tmp_path / "linked.bin").read_bytes()


def relink_to_file(layer, tmp_path):
    data = png(tmp_path / "other.png", (6, 4), (0, 200, 0, 255))
    layer.relink_to_file(str(tmp_path / "other.png"))
    return data


# The operations that link the layer to a file, the copy of which the saved document keeps.
@pytest.mark.parametrize("link", [convert_to_linked, relink_to_file])
def test_the_contents_of_a_linked_file_are_the_copy_the_saved_document_keeps(fmt, tmp_path, link):
    doc, layer = opened(fmt, tmp_path)
    data = link(layer, tmp_path)
    assert bytes(layer.contents) == data
    out, their = saved(doc, tmp_path)
    assert their.smart_object.kind == "external" and their.smart_object.data == data
    again = smart_object(fmt, fmt.PsdImage(str(out)))
    assert again.content_type == fmt.layers.smartobjects.SmartObjectType.AVAILABLE_LINKED
    assert bytes(again.contents) == data  # was refused: "it links the file ..., which the document does not embed"
    again.export_contents(str(tmp_path / "exported"))
    assert (tmp_path / "exported").read_bytes() == data
    again.embed_linked()
    assert bytes(again.contents) == data


def test_the_contents_source_describes_the_file_the_layer_shows(fmt, tmp_path):
    resources = fmt.layers.layerresources
    doc, layer = opened(fmt, tmp_path)
    source = layer.contents_source
    assert source.type == resources.LinkDataSourceType.LI_FD
    assert bytes(resources.LiFdDataSource._cast_to(source).value.data) == bytes(layer.contents)
    _, their = saved(doc, tmp_path)
    assert str(source.unique_id) == their.smart_object.unique_id
    data = relink_to_file(layer, tmp_path)
    source = layer.contents_source  # was None
    assert source.type == resources.LinkDataSourceType.LI_FE
    assert (source.original_file_name, source.file_type, source.length) == ("other.png", "png ", len(data))
    linked = resources.LiFeDataSource._cast_to(source).value
    assert linked.full_path == "file://" + str(tmp_path / "other.png")
    assert (linked.relative_path, linked.file_size) == ("other.png", len(data))
    assert layer.contents_source.type == resources.LinkDataSourceType.LI_FE  # reading it changes nothing
    _, their = saved(doc, tmp_path)
    assert their.smart_object.kind == "external" and their.smart_object.data == data


# Bytes given for a layer whose file is of another kind (a large-format document, an image) are drawn as what
# they are; bytes of no kind the library reads fail the drawing, naming the load exception.
@pytest.mark.parametrize("before, given, colour", [
    (psb, png, (0, 0, 255)),    # was "not a PSD document"
    (png, psb, (255, 0, 255)),
    (psb, None, None),
])
def test_bytes_given_are_drawn_as_the_kind_of_file_they_are(fmt, tmp_path, before, given, colour):
    doc, layer = opened(fmt, tmp_path)
    before(tmp_path / "before.bin", (8, 8), (90, 90, 90) if before is psb else (90, 90, 90, 255))
    layer.replace_contents(str(tmp_path / "before.bin"))
    if given is None:
        layer.contents = b"no file of any kind"
        with pytest.raises(RuntimeError, match="ImageLoadException"):
            layer.update_modified_content()
        return
    data = given(tmp_path / "given.bin", (8, 8), colour if given is psb else colour + (255,))
    layer.contents = data
    layer.update_modified_content()
    _, their = saved(doc, tmp_path)
    assert their.smart_object.data == data
    assert their.smart_object.filetype == ("8bpb" if given is psb else "png")
    assert (their.numpy()[..., :3] * 255).round().astype(int).tolist()[0][0] == list(colour)
