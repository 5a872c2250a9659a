"""The stand-in's document reader on real files: every fact an independent reader sees in the corpus
(size, channels, depth, colour mode, version, the layer tree with names, kinds, visibility, opacity,
bounds, blend modes and clipping, the merged image), and malformed or hostile files refused without a
crash. The reader is driven through the psd_facts tool (one process per file, so a crash is a failure
of that case, not of the suite)."""

import os
import struct
import subprocess
import zlib

import pytest

from psd_corpus import (CORPUS, READABLE, REFERENCE, TOOL, UNREADABLE, assert_shows_merged_image, document, facts,
                        header, merged_raw, merged_rle, one_layer, shown_through_profile)

pytestmark = pytest.mark.skipif(not REFERENCE, reason="the document corpus is not on this machine")


def bounds(node):
    """A layer's bounds as the independent reader states them: a group's are those of its visible
    children (none while it is hidden); an artboard's its own rectangle."""
    if "children" in node and node["kind"] != "artboard":
        if not node["visible"]:
            return [0, 0, 0, 0]
        boxes = [bounds(c) for c in node["children"] if c["visible"]]
        boxes = [b for b in boxes if b[2] > b[0] and b[3] > b[1]]
        if not boxes:
            return [0, 0, 0, 0]
        return [min(b[0] for b in boxes), min(b[1] for b in boxes), max(b[2] for b in boxes), max(b[3] for b in boxes)]
    return node["bounds"]


def layer_facts(nodes):
    out = []
    for n in nodes:
        fact = {k: n[k] for k in ("name", "kind", "visible", "opacity", "blend_mode", "clipping")}
        fact["bbox"] = bounds(n)
        if "children" in n:
            fact["children"] = layer_facts(n["children"])
        out.append(fact)
    return out


def reference_layers(nodes):
    out = []
    for n in nodes:
        fact = dict(n)
        if "children" in n:
            fact["children"] = reference_layers(n["children"])
        out.append(fact)
    return out


def align_blend_modes(ours, theirs):
    """The independent reader names no blend mode for a group whose divider carries none (it reports
    "None"); this reader reports the group record's own mode there."""
    for a, b in zip(ours, theirs):
        if b.get("blend_mode") == "None" and a["kind"] == "group":
            b["blend_mode"] = a["blend_mode"]
        align_blend_modes(a.get("children", []), b.get("children", []))


def align_kinds(ours, theirs):
    """The independent reader knows a brightness/contrast layer by its 'CgEd' block alone: one that holds only
    the older 'brit' block it calls a pixel layer."""
    for a, b in zip(ours, theirs):
        if a["kind"] == "brightnesscontrast" and b.get("kind") == "pixel":
            b["kind"] = a["kind"]
        align_kinds(a.get("children", []), b.get("children", []))


@pytest.mark.parametrize("name", READABLE)
def test_every_fact_of_every_corpus_file(name, tmp_path):
    ref = REFERENCE[name]
    got, rgba = facts(os.path.join(CORPUS, name), tmp_path)
    assert "error" not in got, got
    assert {k: got[k] for k in ("width", "height", "channels", "depth", "color_mode", "version")} == \
        {k: ref[k] for k in ("width", "height", "channels", "depth", "color_mode", "version")}
    ours, theirs = layer_facts(got["layers"]), reference_layers(ref.get("layers", []))
    align_blend_modes(ours, theirs)
    align_kinds(ours, theirs)
    assert ours == theirs
    merged = ref.get("merged", {})
    if "rgba_sha256" not in merged:
        return  # the independent reader could not read the merged image either
    assert len(rgba) == 4 * ref["width"] * ref["height"]
    if shown_through_profile(name) or (ref["depth"] == 8 and ref["color_mode"] in ("RGB", "GRAYSCALE")):
        # Float samples and gray of a profile of its own are shown through the document's profile (the
        # independent reader's samples converted through it by the LittleCMS reference); 8-bit RGB and gray of
        # the default profile are the samples themselves.
        assert_shows_merged_image(rgba, name)
        return
    # Other depths and modes convert to 8-bit RGB with a rounding or a colour formula of their own: the
    # channel means agree closely. The independent reader gives Lab images no alpha, so only colour counts.
    pixels = len(rgba) // 4
    means = [sum(rgba[i::4]) / pixels for i in range(4)]
    compared = 3 if ref["color_mode"] == "LAB" else 4
    tolerance = 5.0 if ref["color_mode"] == "LAB" else 1.0
    assert max(abs(a - b) for a, b in zip(means[:compared], merged["rgba_mean"][:compared])) <= tolerance


@pytest.mark.parametrize("name", UNREADABLE)
def test_files_the_reference_cannot_read_are_opened_without_a_crash(name):
    got, _ = facts(os.path.join(CORPUS, name))
    assert "error" in got or "layers" in got


HOSTILE = {
    "not a document": b"GIF89a" + bytes(40),
    "empty": b"",
    "header only": header(),
    "version 3": header(version=3) + bytes(16),
    "zero width": header(width=0) + bytes(16),
    "too wide for the format": header(width=30001) + bytes(16),
    "too wide for the large format": header(width=300001, version=2) + bytes(16),
    "depth 7": header(depth=7) + bytes(16),
    "colour mode 5": header(mode=5) + bytes(16),
    "no channels": header(channels=0) + bytes(16),
    "57 channels": header(channels=57) + bytes(16),
    "colour data past the end": header() + struct.pack(">I", 1 << 30),
    "resources past the end": header() + struct.pack(">II", 0, 1 << 30),
    "layer section past the end": header() + struct.pack(">III", 0, 0, 1 << 30),
    "run-length row past its width": document(header(), one_layer(struct.pack(">HHHH", 3, 3, 3, 3) +
                                                                 b"\xfd\x07\x07" * 3 + b"\x7f\x01\x02", 1)),
    "run-length counts past the data": document(header(), one_layer(struct.pack(">HHHH", 900, 3, 3, 3), 1)),
    "run-length repeat past the row": document(header(), one_layer(struct.pack(">HHHH", 2, 2, 2, 2) + b"\x81\x00" * 4, 1)),
    "raw channel cut short": document(header(), one_layer(b"\x00" * 5, 0)),
    "zlib bomb": document(header(width=30000, height=30000, channels=1),
                          one_layer(zlib.compress(bytes(1 << 20)), 2, 0, 0, 30000, 30000)),
    "zlib stream that is not one": document(header(), one_layer(b"\x78\x9c" + bytes(10), 2)),
    "unknown compression": document(header(), one_layer(b"\x00" * 16, 9)),
    "layer count beyond its records": document(header(), struct.pack(">I", 2) + struct.pack(">h", 30000) +
                                               struct.pack(">I", 0)),
    "channel lengths beyond the section": document(header(), one_layer(b"", 0)[:-6]),
    "merged run-length image past the end": document(header(width=2, height=1, channels=1),
                                                     merged=merged_rle([b"\x7f"], b"\x7f\x00")),
}


@pytest.mark.parametrize("case", sorted(HOSTILE))
def test_malformed_and_hostile_files_are_refused_without_a_crash(case, tmp_path):
    path = tmp_path / "hostile.psd"
    path.write_bytes(HOSTILE[case])
    got, _ = facts(str(path))
    assert "error" in got or (case == "merged run-length image past the end" and "merged_error" in got), got


def test_a_merged_image_cut_short_is_refused_apart_from_the_records(tmp_path):
    path = tmp_path / "cut.psd"
    path.write_bytes(document(header(width=2, height=1, channels=1, mode=1), merged=merged_rle([b"\x7f"], b"\x7f\x00")))
    got, rgba = facts(str(path), tmp_path)
    assert got["width"] == 2 and got["layers"] == [] and "merged image" in got["merged_error"] and rgba == bytes(8)


def test_every_truncation_of_a_corpus_file_is_refused_or_read(tmp_path):
    data = open(os.path.join(CORPUS, "layer-name-emoji.psd"), "rb").read()
    path = tmp_path / "cut.psd"
    for cut in sorted({1, 25, 26, 30, 100, 1000} | set(range(0, len(data), max(1, len(data) // 40)))):
        path.write_bytes(data[:cut])
        got, _ = facts(str(path))
        assert "error" in got or "layers" in got


@pytest.mark.parametrize("name", READABLE)
def test_a_document_written_back_reads_the_same(name, tmp_path):
    """Load and save unchanged: the same facts, channels and merged image (where the file had one)."""
    again = tmp_path / "again.psd"
    first, rgba = facts(os.path.join(CORPUS, name), tmp_path, again)
    second, rgba_again = facts(str(again), tmp_path)
    # The writer writes a merged image cut short in the file whole (blank): the rest is as it was.
    def rest(f):
        return {k: v for k, v in f.items() if k not in ("has_merged", "merged_error")}
    assert rest(second) == rest(first) and "merged_error" not in second
    if first["has_merged"]:
        assert rgba_again == rgba


INDEPENDENT = ["layer-name-emoji.psd", "group.psd", "hidden-groups.psb", "clipping-mask.psd", "32bit5x5.psd",
               "colormodes/4x4_16bit_rgb.psd", "masks3.psd", "text.psd"]


@pytest.mark.parametrize("name", INDEPENDENT)
def test_a_document_written_back_opens_in_an_independent_reader(name, tmp_path):
    psd_tools = pytest.importorskip("psd_tools")
    again = tmp_path / "again.psd"
    facts(os.path.join(CORPUS, name), tmp_path, again)
    doc = psd_tools.PSDImage.open(str(again))
    ref = REFERENCE[name]
    assert (doc.width, doc.height, doc.depth, doc.channels, doc.version) == \
        (ref["width"], ref["height"], ref["depth"], ref["channels"], ref["version"])

    def walk(group):
        for layer in group:
            # That reader leaves surrogate pairs in names as two code points; the facts join them.
            name = layer.name.encode("utf-16-le", "surrogatepass").decode("utf-16-le")
            yield (name, layer.kind, layer.visible, layer.opacity, tuple(layer.bbox))
            if layer.is_group():
                yield from walk(layer)
    seen = list(walk(doc))

    def flat(nodes):
        for n in nodes:
            yield (n["name"], n["kind"], n["visible"], n["opacity"], tuple(n["bbox"]))
            yield from flat(n.get("children", []))
    assert seen == list(flat(ref.get("layers", [])))


EDITED = ["2layers.psd", "group.psd", "layer-name-emoji.psd", "clipping-mask.psd"]


@pytest.mark.parametrize("name", EDITED)
def test_an_edited_document_reads_back_with_the_edits(name, tmp_path):
    """Rename, hide, fade and move the top layer, add a layer: the reader and an independent reader see the
    edits, every other layer as it was, and the new composite in the merged image."""
    edited = tmp_path / "edited.psd"
    proc = subprocess.run([TOOL, "--edit", os.path.join(CORPUS, name), str(edited)], capture_output=True, text=True)
    assert proc.stdout.strip() == "{}", proc.stdout
    before, _ = facts(os.path.join(CORPUS, name))
    after, rgba = facts(str(edited), tmp_path)
    top, added = after["layers"][-2], after["layers"][-1]
    assert (top["name"], top["visible"], top["opacity"]) == ("Edited \u2713", False, 128)
    assert (added["name"], added["kind"], added["bounds"]) == ("Added", "pixel", [1, 1, 3, 3])
    assert [layer_facts([n]) for n in after["layers"][:-2]] == [layer_facts([n]) for n in before["layers"][:-1]]
    if before["layers"][-1]["kind"] != "group":
        old = before["layers"][-1]["record_bbox"]
        assert top["record_bbox"] == [old[0] + 1, old[1], old[2] + 1, old[3]]
    width = after["width"]
    assert rgba[(1 * width + 1) * 4:(1 * width + 1) * 4 + 4] == bytes([255, 0, 0, 255])  # the added layer on top
    psd_tools = pytest.importorskip("psd_tools")
    doc = psd_tools.PSDImage.open(str(edited))
    names = [layer.name for layer in doc]
    assert names[-2:] == ["Edited \u2713", "Added"] and doc[-2].visible is False and doc[-2].opacity == 128


def test_a_layer_of_no_width_and_many_rows_is_written_back_at_once(tmp_path):
    """Found by the fuzzer: an empty layer claiming 2^26 rows made the writer spell out every empty row."""
    path = tmp_path / "tall.psd"
    path.write_bytes(document(header(width=32, height=32), one_layer(b"", 0, 0, 0, 1 << 26, 0), merged_raw(32, 32)))
    got, _ = facts(str(path), tmp_path, tmp_path / "again.psd")
    assert got["layers"][0]["record_bbox"] == [0, 0, 0, 1 << 26]
    assert (tmp_path / "again.psd").stat().st_size < 10000


def test_a_layer_whose_edges_lie_further_apart_than_an_int32_holds_is_read(tmp_path):
    """Found by the fuzzer: the extent of an empty layer from -2^31 to 0 overflowed."""
    path = tmp_path / "far.psd"
    path.write_bytes(document(header(), one_layer(b"", 0, 0, -(1 << 31), 0, 0), merged_raw()))
    got, _ = facts(str(path), tmp_path, tmp_path / "again.psd")
    assert got["layers"][0]["record_bbox"] == [-(1 << 31), 0, 0, 0]
