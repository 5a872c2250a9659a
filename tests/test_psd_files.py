"""Real documents through the module: PsdImage and Image.load open every corpus file with the facts an
independent reader sees (size, layer tree, names, visibility, opacity, blend modes, clipping, bounds),
save writes a document that reads back the same or with the edits made through the layer members, raster
exports decode to the merged image, and malformed files fail with the managed load exception."""

import io
import os

import pytest

from psd_corpus import CORPUS, READABLE, REFERENCE, assert_shows_merged_image, facts

Image = pytest.importorskip("PIL.Image")

pytestmark = pytest.mark.skipif(not REFERENCE, reason="the document corpus is not on this machine")


def node_of(layer):
    return {"name": layer.name, "visible": layer.is_visible, "opacity": layer.opacity,
            "blend_mode": layer.blend_mode_key.name, "clipping": bool(layer.clipping),
            "bounds": [layer.left, layer.top, layer.right, layer.bottom]}


def layer_tree(fmt, layers):
    """(name, visible, opacity, blend mode, clipping, bounds, children) of the layers, bottom first, as the
    flat list makes them: a divider opens a group's children, the group's record closes them. Each group's
    own list of children and each divider's related group are checked against the list on the way."""
    ly = fmt.layers
    stack = [[]]
    dividers = []
    for layer in layers:
        if ly.SectionDividerLayer._is_assignable(layer):
            stack.append([])
            dividers.append(ly.SectionDividerLayer._cast_to(layer).value)
        elif ly.LayerGroup._is_assignable(layer):
            group = ly.LayerGroup._cast_to(layer).value
            kids = stack.pop()
            assert list(group.layers) == [x for x, _ in kids]
            assert dividers.pop().get_related_layer_group() == group
            stack[-1].append((layer, dict(node_of(layer), children=[n for _, n in kids])))
        else:
            stack[-1].append((layer, node_of(layer)))
    assert len(stack) == 1 and not dividers
    return [n for _, n in stack[0]]


def record_names(path):
    """The names of the file's layer records in file order, as the independent reader finds them."""
    from psd_tools.constants import Tag
    from psd_tools.psd import PSD
    with open(path, "rb") as f:
        info = PSD.read(f).layer_and_mask_information
    records = list(info.layer_info.layer_records or []) if info.layer_info is not None else []
    for tag in (Tag.LAYER_16, Tag.LAYER_32):
        if not records and info.tagged_blocks is not None and tag in info.tagged_blocks:
            records = list(info.tagged_blocks.get_data(tag).layer_records or [])
    names = []
    for r in records:
        unicode = r.tagged_blocks.get_data(Tag.UNICODE_LAYER_NAME) if r.tagged_blocks is not None else None
        # The independent reader leaves a pair of surrogates as two characters.
        name = str(unicode).rstrip("\0") if unicode is not None else r.name
        names.append(name.encode("utf-16-be", "surrogatepass").decode("utf-16-be"))
    return names


def record_bounds(nodes):
    """The records' own bounds as the stand-in's reader sees them (a far edge before the near one holds
    nothing), groups without a rectangle."""
    out = []
    for n in nodes:
        left, top, right, bottom = n["record_bbox"]
        node = {"bounds": [0, 0, 0, 0] if "children" in n else [left, top, max(left, right), max(top, bottom)]}
        if "children" in n:
            node["children"] = record_bounds(n["children"])
        out.append(node)
    return out


def only(nodes, keys):
    return [dict({k: n[k] for k in keys}, **({"children": only(n["children"], keys)} if "children" in n else {}))
            for n in nodes]


def no_group_rectangles(nodes):
    for n in nodes:
        if "children" in n:
            n["bounds"] = [0, 0, 0, 0]
            no_group_rectangles(n["children"])
    return nodes


def align_blend_modes(ours, theirs):
    """The independent reader names no blend mode for a group whose divider carries none."""
    for a, b in zip(ours, theirs):
        if b["blend_mode"] == "None" and "children" in a:
            b["blend_mode"] = a["blend_mode"]
        align_blend_modes(a.get("children", []), b.get("children", []))


@pytest.mark.parametrize("name", READABLE)
def test_a_corpus_document_opens_with_its_facts(fmt, name):
    ref = REFERENCE[name]
    doc = fmt.PsdImage(os.path.join(CORPUS, name))
    assert (doc.width, doc.height) == (ref["width"], ref["height"])
    # The flat list holds every record of the file, the groups' end markers included, in file order; a
    # layer is visible in its group as the independent reader sees it (itself and every group above it).
    assert [l.name for l in doc.layers] == record_names(os.path.join(CORPUS, name))
    import psd_tools
    theirs = [(l.name, l.is_visible()) for l in psd_tools.PSDImage.open(os.path.join(CORPUS, name)).descendants(include_clip=False)]
    ours = [(l.name, l.is_visible_in_group) for l in doc.layers if not fmt.layers.SectionDividerLayer._is_assignable(l)]
    assert sorted(ours) == sorted((n.encode("utf-16-be", "surrogatepass").decode("utf-16-be"), v) for n, v in theirs)
    got = no_group_rectangles(layer_tree(fmt, doc.layers))
    keys = ("name", "visible", "opacity", "clipping", "blend_mode")
    ours, theirs = only(got, keys), only(ref.get("layers", []), keys)
    align_blend_modes(ours, theirs)
    assert ours == theirs
    assert only(got, ("bounds",)) == record_bounds(facts(os.path.join(CORPUS, name))[0]["layers"])


def test_image_load_and_can_load_take_real_documents(psd, tmp_path):
    path = os.path.join(CORPUS, "group.psd")
    assert psd.Image.can_load(path) and psd.Image.get_file_format(path) == psd.FileFormat.PSD
    with open(path, "rb") as f:
        image = psd.Image.load(f)
    assert (image.width, image.height) == (100, 200)
    (tmp_path / "not.psd").write_bytes(b"not an image at all")
    assert not psd.Image.can_load(str(tmp_path / "not.psd"))


@pytest.mark.parametrize("data", [b"8BPS\x00\x01" + bytes(20), b"8BPS\x00\x03" + bytes(40), "group.psd cut short"])
def test_a_malformed_document_fails_with_the_load_exception(fmt, tmp_path, data):
    if isinstance(data, str):
        data = open(os.path.join(CORPUS, "group.psd"), "rb").read()[:500]
    path = tmp_path / "bad.psd"
    path.write_bytes(data)
    with pytest.raises(RuntimeError, match=r"Proxy error\(Brimle\.PSD\.CoreExceptions\.ImageLoadException\)"):
        fmt.PsdImage(str(path))
    with pytest.raises(RuntimeError, match="ImageLoadException"):
        fmt.PsdImage(io.BytesIO(data))


@pytest.mark.parametrize("name", ["group.psd", "layer-name-emoji.psd", "clipping-mask.psd", "colormodes/4x4_16bit_rgb.psd",
                                  "hidden-groups.psb", "32bit5x5.psd"])
def test_a_document_saved_unchanged_reads_back_the_same(fmt, name, tmp_path):
    out = tmp_path / "again.psd"
    fmt.PsdImage(os.path.join(CORPUS, name)).save(str(out))
    before, merged = facts(os.path.join(CORPUS, name), tmp_path)
    after, merged_again = facts(str(out), tmp_path)
    assert dict(after, has_merged=None) == dict(before, has_merged=None)
    if before["has_merged"]:
        assert merged_again == merged


def test_edits_through_the_layer_members_are_in_the_saved_file(fmt, tmp_path):
    psd_tools = pytest.importorskip("psd_tools")
    doc = fmt.PsdImage(os.path.join(CORPUS, "2layers.psd"))
    top = doc.layers[-1]
    top.name = "Edited \u2713"
    top.opacity = 128
    top.is_visible = False
    added = doc.add_regular_layer()
    added.name = "Added"
    out = tmp_path / "edited.psd"
    doc.save(str(out))
    seen = psd_tools.PSDImage.open(str(out))
    assert [(l.name, l.visible, l.opacity) for l in seen] == [
        (doc.layers[0].name, True, 255), ("Edited \u2713", False, 128), ("Added", True, 255)]
    again = fmt.PsdImage(str(out))
    assert [l.name for l in again.layers] == [l.name for l in doc.layers]


def test_an_rgb_document_of_fewer_channels_opens_and_refuses_to_save_its_merged_image(fmt, tmp_path):
    # The header declares one channel where RGB has three: the layers open and edit, but the merged image,
    # written as read by a save, does not decode as one channel: the save fails and writes nothing.
    with open(os.path.join(CORPUS, "2layers.psd"), "rb") as f:
        data = bytearray(f.read())
    data[12:14] = (1).to_bytes(2, "big")
    doc = fmt.PsdImage(io.BytesIO(bytes(data)))
    doc.layers[-1].opacity = 90
    out = tmp_path / "edited.psd"
    with pytest.raises(RuntimeError, match="ImageSaveException.*merged image"):
        doc.save(str(out))
    assert not out.exists()


def test_reordered_layers_are_saved_in_their_new_order(fmt, tmp_path):
    doc = fmt.PsdImage(os.path.join(CORPUS, "2layers.psd"))
    names = [l.name for l in doc.layers]
    doc.layers = list(reversed(doc.layers))
    out = tmp_path / "reordered.psd"
    doc.save(str(out))
    assert [l.name for l in fmt.PsdImage(str(out)).layers] == list(reversed(names))


PNG = [n for n in READABLE if REFERENCE[n]["depth"] == 8 and REFERENCE[n]["color_mode"] in ("RGB", "GRAYSCALE")
       and "rgba_sha256" in REFERENCE[n].get("merged", {})][:12]


@pytest.mark.parametrize("name", PNG)
def test_png_export_of_an_unchanged_document_is_its_merged_image(psd, fmt, name, tmp_path):
    out = tmp_path / "out.png"
    fmt.PsdImage(os.path.join(CORPUS, name)).save(str(out), psd.imageoptions.PngOptions())
    decoded = Image.open(str(out)).convert("RGBA").tobytes()
    assert_shows_merged_image(decoded, name)


def tiff_default():
    import brimle.psd
    return brimle.psd.fileformats.tiff.enums.TiffExpectedFormat.DEFAULT


OPTIONS = {
    "JPEG": lambda o: o.JpegOptions(), "BMP": lambda o: o.BmpOptions(), "GIF": lambda o: o.GifOptions(),
    "PNG": lambda o: o.PngOptions(),
    "TIFF": lambda o: o.TiffOptions(tiff_default()),
}


@pytest.mark.parametrize("fmt_name", sorted(OPTIONS))
def test_each_raster_format_is_written_to_a_stream(psd, fmt, fmt_name):
    stream = io.BytesIO()
    fmt.PsdImage(os.path.join(CORPUS, "group.psd")).save(stream, OPTIONS[fmt_name](psd.imageoptions))
    decoded = Image.open(io.BytesIO(stream.getvalue()))
    assert decoded.format == fmt_name and decoded.size == (100, 200)


def test_a_hidden_layer_leaves_the_exported_composite(psd, fmt, tmp_path):
    doc = fmt.PsdImage(os.path.join(CORPUS, "2layers.psd"))
    before = tmp_path / "before.png"
    doc.save(str(before), psd.imageoptions.PngOptions())
    for layer in doc.layers[1:]:
        layer.is_visible = False
    after = tmp_path / "after.png"
    doc.save(str(after), psd.imageoptions.PngOptions())
    assert Image.open(str(before)).tobytes() != Image.open(str(after)).tobytes()


def test_a_failed_save_leaves_no_file_behind(fmt, tmp_path):
    doc = fmt.PsdImage(os.path.join(CORPUS, "group.psd"))
    target = tmp_path / "missing" / "out.psd"
    with pytest.raises(RuntimeError, match="IOException"):
        doc.save(str(target))
    assert not (tmp_path / "missing").exists()
