"""A document without layers whose mode keeps its depth (16- and 32-bit, 8-bit CMYK, Lab and multichannel)
keeps its picture at that depth through an edit: resized, given a layer, or both, its PSD save holds the
picture's samples exactly (read back raw with psd-tools), as its merged image and as the "Background" record
under the added layer, and its PNG export is written at the document's depth (read back with OpenCV)."""

import io

import pytest

import deep_documents as dd

np = pytest.importorskip("numpy")
psd_tools = pytest.importorskip("psd_tools")
cv2 = pytest.importorskip("cv2")

pytestmark = pytest.mark.filterwarnings("ignore")

W, H = 9, 7


def planes_of(mode, depth, count):
    """Samples no lower depth holds: every level distinct from its 8-bit rounding, floats beyond 8 bits."""
    y, x = np.mgrid[0:H, 0:W]
    out = []
    for k in range(count):
        v = (x * 7 + y * 13 + k * 29) % 61 / 60.0 * 0.9 + 0.05
        out.append(v.astype(np.float32) if depth == 32 else np.round(v * dd.FULL[depth] + 3).astype(np.int64))
    return out


CASES = [("RGB", 16, 3), ("RGB", 32, 3), ("GRAYSCALE", 16, 1), ("CMYK", 8, 4), ("CMYK", 16, 4), ("LAB", 16, 3),
         ("MULTICHANNEL", 8, 3), ("MULTICHANNEL", 16, 3)]
EDITS = ["resize", "layer", "resize and layer"]


def opened(psd, tmp_path, data):
    path = tmp_path / "flat.psd"
    path.write_bytes(data)
    return psd.fileformats.psd.PsdImage(str(path)), path


def edited(psd, doc, edit):
    if "resize" in edit:
        doc.resize(2 * W, 2 * H, psd.ResizeType.NEAREST_NEIGHBOUR_RESAMPLE)
    if "layer" in edit:
        scale = 2 if "resize" in edit else 1
        doc.add_text_layer("Hi", psd.Rectangle(scale * W - 5, scale * H - 4, 5, 4))


def expected_planes(planes, edit):
    return [np.repeat(np.repeat(p, 2, 0), 2, 1) for p in planes] if "resize" in edit else planes


@pytest.mark.parametrize("edit", EDITS)
@pytest.mark.parametrize("mode,depth,count", CASES, ids=[f"{m}{d}" for m, d, _ in CASES])
def test_an_edited_flat_document_saves_its_picture_at_its_depth(psd, tmp_path, mode, depth, count, edit):
    planes = planes_of(mode, depth, count)
    doc, _ = opened(psd, tmp_path, dd.document(W, H, mode, depth, merged=planes))
    edited(psd, doc, edit)
    out = tmp_path / "out.psd"
    doc.save(str(out))
    saved = psd_tools.PSDImage.open(str(out))
    want = expected_planes(planes, edit)
    h, w = want[0].shape
    assert (saved.width, saved.height, saved.depth) == (w, h, depth)
    merged = dd.merged_samples(saved)
    if "layer" in edit:
        bottom = list(saved)[0]
        assert bottom.name == "Background" and len(saved) == 2
        layer = dd.layer_samples(saved, bottom)
        for k in range(count):
            assert np.array_equal(layer[k], want[k].astype(layer[k].dtype)), k
        full = 1.0 if depth == 32 else dd.FULL[depth]
        assert (layer[-1] == full).all()
        # The merged image away from the added layer's text is the picture.
        merged = [m[:h // 2, :w // 2] for m in merged]
        want = [p[:h // 2, :w // 2] for p in want]
    for k in range(count):
        assert np.array_equal(merged[k], want[k].astype(merged[k].dtype)), k


@pytest.mark.parametrize("edit", ["resize", "resize and layer"])
@pytest.mark.parametrize("mode,depth", [("RGB", 16), ("GRAYSCALE", 16), ("CMYK", 16), ("LAB", 16), ("RGB", 32)])
def test_an_edited_flat_document_exports_at_its_depth(psd, tmp_path, mode, depth, edit):
    count = dd.colours_of(mode)
    planes = planes_of(mode, depth, count)
    doc, _ = opened(psd, tmp_path, dd.document(W, H, mode, depth, merged=planes))
    edited(psd, doc, edit)
    data = io.BytesIO()
    doc.save(data, psd.imageoptions.PngOptions())
    image = cv2.imdecode(np.frombuffer(data.getvalue(), np.uint8), cv2.IMREAD_UNCHANGED)
    assert image.dtype == np.uint16 and image.shape[:2] == (2 * H, 2 * W)
    if mode in ("RGB", "GRAYSCALE") and depth == 16:
        want = expected_planes(planes, edit)
        got = image[..., :3][..., ::-1] if image.ndim == 3 else image
        got = got[:H, :W].reshape(H, W, -1)
        for k in range(count):
            assert np.array_equal(got[..., k if got.shape[2] > 1 else 0], want[k][:H, :W]), k


def test_a_flat_picture_with_transparency_keeps_its_straight_colour_under_an_added_layer(psd, tmp_path):
    """The merged image keeps partly transparent colour over white; the "Background" record made of it holds
    the colour itself again, with the transparency as it was."""
    colour = planes_of("RGB", 16, 3)
    y, x = np.mgrid[0:H, 0:W]
    alpha = np.round((0.2 + 0.8 * x / (W - 1)) * 65535)
    a = alpha / 65535
    matted = [np.round(c * a + 65535 * (1 - a)) for c in colour]
    doc, _ = opened(psd, tmp_path, dd.document(W, H, "RGB", 16, merged=matted + [alpha]))
    doc.add_text_layer("Hi", psd.Rectangle(W - 5, H - 4, 5, 4))
    out = tmp_path / "out.psd"
    doc.save(str(out))
    saved = psd_tools.PSDImage.open(str(out))
    layer = dd.layer_samples(saved, list(saved)[0])
    assert np.array_equal(layer[-1], alpha.astype(np.uint16))
    for k in range(3):
        assert np.abs(layer[k].astype(int) - colour[k]).max() <= 3, k  # the matte rounded at alpha 0.2


@pytest.mark.parametrize("mode,depth", [("RGB", 16), ("CMYK", 8), ("LAB", 16), ("MULTICHANNEL", 16)])
def test_reading_a_flat_picture_at_depth_leaves_its_save_byte_identical(psd, tmp_path, mode, depth):
    planes = planes_of(mode, depth, 3 if mode != "CMYK" else 4)
    doc, path = opened(psd, tmp_path, dd.document(W, H, mode, depth, merged=planes))
    list(doc.load_argb_64_pixels(psd.Rectangle(0, 0, W, H)))
    list(doc.load_argb_32_pixels(psd.Rectangle(0, 0, W, H)))
    out = tmp_path / "out.psd"
    doc.save(str(out))
    assert out.read_bytes() == path.read_bytes()
