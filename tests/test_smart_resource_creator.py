"""SmartResourceCreator: the placed layer and smart object blocks of one new smart object, all naming one fresh
id; a layer given them is saved as a smart object psd-tools reads (its id, its corners), and read back as one."""

import pytest

psd_tools = pytest.importorskip("psd_tools")

pytestmark = pytest.mark.filterwarnings("ignore")


@pytest.fixture(scope="module")
def lr(fmt):
    return fmt.layers.layerresources


def generated(creator):
    return (creator.generate_placed_resource(), creator.generate_smart_embedded_resource(),
            creator.generate_smart_external_resource())


def test_one_creator_names_one_fresh_smart_object(lr):
    first, second = generated(lr.SmartResourceCreator()), generated(lr.SmartResourceCreator(True, False))
    assert [type(r) for r in first] == [lr.PlLdResource, lr.SoLdResource, lr.SoLeResource]
    assert [r.key.to_bytes(4, "big") for r in first] == [b"PlLd", b"SoLd", b"SoLE"]
    assert len({r.unique_id for r in first}) == 1 and first[1].placed_id == first[2].placed_id
    assert first[0].unique_id != second[0].unique_id
    assert [r.is_custom for r in first + second] == [False] * 3 + [True] * 3
    assert list(first[1].transform_matrix) == [0.0, 0.0, 1.0, 0.0, 1.0, 1.0, 0.0, 1.0]


@pytest.mark.parametrize("comp_info", [True, False])
def test_a_layer_given_them_is_saved_as_a_smart_object(fmt, lr, tmp_path, comp_info):
    template = lr.SmartResourceCreator().generate_smart_embedded_resource()
    template.transform_matrix = [2.0, 3.0, 12.0, 3.0, 12.0, 8.0, 2.0, 8.0]
    creator = lr.SmartResourceCreator(template) if comp_info else lr.SmartResourceCreator(False, False)
    placed, smart, _ = generated(creator)
    template.transform_matrix = [0.0] * 8  # the creator took the corners as they were
    doc = fmt.PsdImage(20, 10)
    layer = doc.add_regular_layer()
    layer.resources = list(layer.resources or []) + [placed, smart]
    doc.save(str(tmp_path / "smart.psd"))
    (theirs,) = psd_tools.PSDImage.open(str(tmp_path / "smart.psd")).descendants()
    assert theirs.kind == "smartobject" and theirs.smart_object.unique_id == str(smart.unique_id)
    data = theirs.tagged_blocks.get_data(b"SoLd").data
    corners = [float(v) for v in data[b"Trnf"]]
    assert corners == ([2.0, 3.0, 12.0, 3.0, 12.0, 8.0, 2.0, 8.0] if comp_info else [0.0, 0.0, 1.0, 0.0, 1.0, 1.0, 0.0, 1.0])
    assert (b"compInfo" in data) == comp_info
    again = fmt.PsdImage(str(tmp_path / "smart.psd"))
    assert fmt.layers.smartobjects.SmartObjectLayer._is_assignable(again.layers[-1])


@pytest.mark.parametrize("which, kind, block", [(1, "data", b"lnk2"), (2, "external", b"lnkE")], ids=["embedded", "external"])
def test_the_document_holds_a_file_under_their_id(fmt, lr, tmp_path, which, kind, block):
    resources = generated(lr.SmartResourceCreator())
    doc = fmt.PsdImage(20, 10)
    layer = doc.add_regular_layer()
    layer.resources = list(layer.resources or []) + [resources[0], resources[which]]
    doc.save(str(tmp_path / "smart.psd"))
    theirs = psd_tools.PSDImage.open(str(tmp_path / "smart.psd"))
    assert [key.value for key in theirs.tagged_blocks.keys()] == [block]
    (so,) = [l.smart_object for l in theirs.descendants()]
    assert (so.kind, so.unique_id, so.filesize) == (kind, str(resources[which].unique_id), 0)
    assert kind != "data" or so.data == b""
    fmt.PsdImage(str(tmp_path / "smart.psd")).save(str(tmp_path / "again.psd"))  # the file then holds it: no other
    assert (tmp_path / "again.psd").read_bytes() == (tmp_path / "smart.psd").read_bytes()
