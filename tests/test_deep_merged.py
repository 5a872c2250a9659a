"""The merged image a save makes anew for a changed document of 16 or 32 bits, or in CMYK or Lab: composited at
the document's depth and in its mode (16-bit samples that no 8-bit composite gives, 32-bit values above 1
kept, CMYK blended on its ink samples, Lab on L, a and b), flagged as real; where the layers hold what the
compositor at depth does not draw, the 8-bit composite widened. An unchanged save is still the file itself."""

import os

import numpy as np
import pytest

import deep_documents_merged as dd
from psd_corpus import CORPUS, REFERENCE

psd_tools = pytest.importorskip("psd_tools")
from psd_tools import PSDImage  # noqa: E402
from psd_tools.constants import Resource  # noqa: E402

W, H = 12, 10
WHITE = {"rgb": (1, 1, 1), "gray": (1,), "cmyk": (1, 1, 1, 1), "lab": (1, 0.5, 0.5)}


def ramp(planes, height, width, seed, top=1.0):
    """Smooth values from 0.05 to `top` in every plane, none of them on the 8-bit grid."""
    y, x = np.mgrid[0:height, 0:width]
    out = np.stack([(np.sin(x * 0.7 + y * 0.3 + seed + k * 1.3) + 1) / 2 for k in range(planes)])
    return 0.05 + out * (top - 0.06) + 0.00123


def layers(planes, top):
    """A base over the canvas, a multiply layer with a user mask, a veil at part opacity, and an isolated
    group holding a half-transparent layer; colours reaching `top`."""
    base = dd.Layer("base", (0, 0, H, W), ramp(planes, H, W, 0, top))
    mul = dd.Layer("mul", (1, 2, 9, 11), ramp(planes, 8, 9, 1, top), alpha=ramp(1, 8, 9, 2)[0], opacity=200,
                   blend=b"mul ", mask=ramp(1, 5, 6, 3)[0], mask_rect=(2, 3, 7, 9), mask_default=255)
    veil = dd.Layer("veil", (0, 0, 6, 7), ramp(planes, 6, 7, 4, top), opacity=150)
    inner = dd.Layer("inner", (4, 5, 10, 12), ramp(planes, 6, 7, 5, top), alpha=ramp(1, 6, 7, 6)[0])
    group = dd.Layer("grp", opacity=180, blend=b"norm", children=[inner])
    return [base, mul, veil, group]


def by_name(tree, name):
    for layer in tree:
        if layer.name == name:
            return layer
        if layer.children is not None and (found := by_name(layer.children, name)) is not None:
            return found
    return None


def merged_of(path):
    """The saved merged image's channels as values from 0 to 1, and whether it says it is real."""
    image = PSDImage.open(path)
    header = image._record.header
    planes = image._record.image_data.get_data(header)
    values = np.stack([dd.values_of(p, header.depth, (header.height, header.width)) for p in planes])
    info = image.image_resources.get_data(Resource.VERSION_INFO)
    return values, info is None or bool(info.has_composite)


def level(depth):
    return {8: 1 / 255, 16: 1 / 65535, 32: 1e-5}[depth]


CASES = [("rgb", 16), ("rgb", 32), ("gray", 16), ("gray", 32), ("cmyk", 16), ("cmyk", 8), ("lab", 16), ("rgb", 8)]
# Each change as made through the module, and to the reference's layer.
CHANGES = {
    "hidden": (lambda layer: setattr(layer, "is_visible", False), lambda layer: setattr(layer, "visible", False)),
    "opacity": (lambda layer: setattr(layer, "opacity", 90), lambda layer: setattr(layer, "opacity", 90)),
}
TARGETS = {"hidden": "veil", "opacity": "mul"}


@pytest.mark.parametrize("change", sorted(CHANGES))
@pytest.mark.parametrize("mode,depth", CASES)
def test_a_changed_document_composites_at_its_depth(psd, tmp_path, mode, depth, change):
    planes = dd.MODES[mode][1]
    top = 1.25 if depth == 32 else 1.0
    tree = layers(planes, top)
    source = tmp_path / "source.psd"
    source.write_bytes(dd.document(W, H, mode, depth, tree))
    doc = psd.fileformats.psd.PsdImage(str(source))
    name = TARGETS[change]
    made, reference = CHANGES[change]
    made(next(layer for layer in doc.layers if layer.name == name))
    reference(by_name(tree, name))
    out = tmp_path / "saved.psd"
    doc.save(str(out))
    got, real = merged_of(str(out))
    canvas, alpha = dd.composite(tree, W, H, planes, depth)
    want = dd.flattened(canvas, alpha, WHITE[mode])
    assert real
    assert got.shape == want.shape
    # The 8-bit compositor rounds at every layer; at depth the result is rounded once.
    tolerance = level(depth) * {8: 2.01, 16: 1.01, 32: 1}[depth]
    assert np.abs(got - want).max() <= tolerance, np.abs(got - want).max() / level(depth)
    if depth == 16:  # samples no 8-bit composite gives
        assert np.count_nonzero(np.rint(got * 65535) % 257) > got.size // 2
    if depth == 32:  # values above 1 pass
        assert got.max() > 1.05


def test_a_transparent_canvas_keeps_its_alpha_and_flattens_over_the_modes_white(psd, tmp_path):
    planes = 4
    tree = [dd.Layer("a", (2, 2, 8, 9), ramp(planes, 6, 7, 1), alpha=ramp(1, 6, 7, 2)[0]),
            dd.Layer("b", (0, 0, 5, 5), ramp(planes, 5, 5, 3), opacity=120)]
    source = tmp_path / "source.psd"
    source.write_bytes(dd.document(W, H, "cmyk", 16, tree, transparency=True))
    doc = psd.fileformats.psd.PsdImage(str(source))
    doc.layers[1].is_visible = False
    tree[1].visible = False
    out = tmp_path / "saved.psd"
    doc.save(str(out))
    got, real = merged_of(str(out))
    canvas, alpha = dd.composite(tree, W, H, planes, 16)
    want = np.concatenate([dd.flattened(canvas, alpha, WHITE["cmyk"]), alpha[None]])
    assert real and got.shape == (5, H, W)
    assert np.abs(got - want).max() <= 1.01 / 65535


def test_what_the_depth_compositor_does_not_draw_falls_back_to_the_widened_8_bit_composite(psd, tmp_path):
    # An invert adjustment over the layers is the 8-bit compositor's: its composite widened (v * 257).
    import psd_writer as w
    saved = []
    for k, tree in enumerate([layers(3, 1.0), layers(3, 1.0) + [dd.Layer("invert", blocks=w.tagged(b"nvrt", b""))]]):
        source = tmp_path / f"source{k}.psd"
        source.write_bytes(dd.document(W, H, "rgb", 16, tree))
        doc = psd.fileformats.psd.PsdImage(str(source))
        next(layer for layer in doc.layers if layer.name == "veil").is_visible = False
        out = tmp_path / f"saved{k}.psd"
        doc.save(str(out))
        saved.append(merged_of(str(out)))
    (plain, _), (inverted, real) = saved
    assert real
    assert np.count_nonzero(np.rint(plain * 65535) % 257) > plain.size // 2  # at depth
    assert np.all(np.rint(inverted * 65535) % 257 == 0)  # the 8-bit composite widened
    assert np.abs(inverted - (1 - plain)).max() <= 2.01 / 255  # inverted, within the 8-bit rounding


@pytest.mark.parametrize("mode,depth", CASES)
def test_an_unchanged_save_is_the_file_itself(psd, tmp_path, mode, depth):
    source = tmp_path / "source.psd"
    source.write_bytes(dd.document(W, H, mode, depth, layers(dd.MODES[mode][1], 1.0)))
    doc = psd.fileformats.psd.PsdImage(str(source))
    out = tmp_path / "saved.psd"
    doc.save(str(out))
    assert out.read_bytes() == source.read_bytes()


# ---- the corpus's deep documents ----

DEEP = sorted(name for name, ref in REFERENCE.items()
              if "error" not in ref and (ref["depth"] in (16, 32) or ref["color_mode"] in ("CMYK", "LAB"))
              and ref["color_mode"] in ("RGB", "GRAYSCALE", "CMYK", "LAB"))


@pytest.mark.skipif(not DEEP, reason="no corpus")
@pytest.mark.parametrize("name", DEEP)
def test_a_corpus_document_saved_unchanged_is_the_file_itself(psd, tmp_path, name):
    path = os.path.join(CORPUS, name)
    doc = psd.fileformats.psd.PsdImage(path)
    out = tmp_path / os.path.basename(name)
    doc.save(str(out))
    assert out.read_bytes() == open(path, "rb").read()


def corpus_composite(path):
    """psd-tools' composite of a file's layers, RGB as floats from 0 to 1 (None where it does not composite
    the document)."""
    try:
        image = PSDImage.open(path).composite(force=True)
    except Exception:  # noqa: BLE001 - psd-tools does not composite every mode and depth
        return None
    if image is None:
        return None
    return np.asarray(image.convert("RGB"), dtype=np.float64) / 255


@pytest.mark.skipif(not DEEP, reason="no corpus")
@pytest.mark.parametrize("name", DEEP)
def test_a_corpus_document_with_a_layer_hidden_composites_as_the_independent_reader(psd, tmp_path, name):
    path = os.path.join(CORPUS, name)
    doc = psd.fileformats.psd.PsdImage(path)
    pixels = [layer for layer in doc.layers if layer.is_visible and type(layer).__name__ not in ("LayerGroup", "SectionDividerLayer")]
    if len(pixels) < 2:
        pytest.skip("fewer than two layers to hide one of")
    pixels[-1].is_visible = False
    out = tmp_path / ("saved" + os.path.splitext(name)[1])
    doc.save(str(out))
    got, real = merged_of(str(out))
    assert real
    want = corpus_composite(str(out))
    if want is None:
        pytest.skip("the independent reader does not composite this document")
    ours = np.asarray(PSDImage.open(str(out)).topil().convert("RGB"), dtype=np.float64) / 255
    # The independent reader composites in 8 bits: within a few levels of it.
    assert np.abs(ours - want).mean() <= 2 / 255
    assert np.abs(ours - want).max() <= 12 / 255
