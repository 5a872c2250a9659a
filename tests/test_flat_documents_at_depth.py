"""A document without layers whose mode keeps its depth (16- and 32-bit, 8-bit CMYK, Lab and multichannel)
keeps its picture at that depth through an edit: resized, given a layer, or both, its PSD save holds the
picture's samples exactly (read back raw with psd-tools), as its merged image and as the "Background" record
under the added layer, and its PNG export is written at the document's depth (read back with OpenCV)."""


import pytest

import deep_documents as dd
import icc_reference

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
    image = dd.png_export(psd, doc)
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


@pytest.mark.parametrize("mode,depth,red", [("RGB", 8, [255, 0, 0]), ("RGB", 16, [65535, 0, 0]),
                                            ("CMYK", 8, [255, 0, 0, 255]), ("GRAYSCALE", 16, None)])
def test_a_drawing_on_a_flat_document_is_what_its_save_and_export_write(psd, tmp_path, mode, depth, red):
    """A Graphics drawing on a document without layers is its picture: the save's merged image and the PNG
    export hold it where it was drawn and the file's samples everywhere else. Red drawn into CMYK is separated
    through the press profile and the export shows the stored ink back through it (the reference's doubles
    against LittleCMS's 8-bit pipelines: measured a level apart in the ink, two in the colour shown)."""
    planes = planes_of(mode, depth, dd.colours_of(mode))
    doc, _ = opened(psd, tmp_path, dd.document(W, H, mode, depth, merged=planes))
    psd.Graphics(doc).fill_rectangle(psd.brushes.SolidBrush(psd.Color.red), psd.Rectangle(0, 0, 2, 3))
    out = tmp_path / "out.psd"
    doc.save(str(out))
    merged = dd.merged_samples(psd_tools.PSDImage.open(str(out)))
    shown = [255, 0, 0]
    if mode == "CMYK":  # separated, and shown as the stored ink
        red = icc_reference.from_srgb([[255, 0, 0]], "press", "CMYK")[0]
        shown = icc_reference.to_srgb(np.array([[m[0, 0] for m in merged]], np.uint8), "press", "CMYK")[0]
    if mode == "GRAYSCALE":  # the gray the profile gives red, at 16 bits
        red = icc_reference.from_srgb([[255, 0, 0]], "gray", "GRAY", np.uint16)[0]
    for k, plane in enumerate(planes):
        assert np.abs(merged[k][:3, :2].astype(int) - int(red[k])).max() <= (1 if mode == "CMYK" else 0), k
        assert np.array_equal(merged[k][:, 2:], plane[:, 2:].astype(merged[k].dtype)), k
    image = dd.png_export(psd, doc)
    top = 255 if depth == 8 else 65535
    assert image.dtype == (np.uint8 if depth == 8 else np.uint16)
    if mode != "GRAYSCALE":  # red, as OpenCV orders it
        want = np.array(shown[::-1], float) * top / 255
        assert np.abs(image[:3, :2, :3].astype(float) - want).max() <= (2 if mode == "CMYK" else 0)
    if mode == "RGB":
        assert np.array_equal(image[:, 2:, 2::-1].astype(int), np.stack(planes, -1)[:, 2:])


def soft_picture(mode, depth):
    """A picture whose alpha ramps from 0 to full across it, stored over the mode's white as the format keeps
    partly transparent colour (a and b over their centre in Lab)."""
    y, x = np.mgrid[0:H, 0:W]
    full = 1.0 if depth == 32 else dd.FULL[depth]
    alpha = x / (W - 1) * full
    colours = [((x * 7 + y * 13 + k * 29) % 61 / 60) * full for k in range(dd.colours_of(mode))]
    white = [full * (0.5 if mode == "LAB" and k else 1) for k in range(len(colours))]
    a = alpha / full
    planes = [c * a + w * (1 - a) for c, w in zip(colours, white)] + [alpha]
    return planes if depth == 32 else [np.round(p) for p in planes]


@pytest.mark.parametrize("edit", ["none", "resize", "layer"])
@pytest.mark.parametrize("mode,depth", [("RGB", 16), ("GRAYSCALE", 16), ("CMYK", 16), ("LAB", 16), ("CMYK", 8),
                                        ("RGB", 32)])
def test_what_a_soft_flat_document_reports_is_what_its_png_export_writes(psd, tmp_path, mode, depth, edit):
    """Its 8-bit pixels take the colour off the white at the picture's depth, as its export at depth does: the
    PNG rounded to 8 bits is the pixels reported (a level for floats, rounded twice through 16 bits)."""
    doc, _ = opened(psd, tmp_path, dd.document(W, H, mode, depth, merged=soft_picture(mode, depth)))
    if edit == "resize":
        doc.resize(2 * W, 2 * H, psd.ResizeType.NEAREST_NEIGHBOUR_RESAMPLE)
    elif edit == "layer":
        doc.add_regular_layer()
    reported, written = dd.reported_and_written(psd, doc)
    assert np.array_equal(written[..., 3], reported[..., 3])
    shown = reported[..., 3] > 0
    assert np.abs(written[..., :3] - reported[..., :3])[shown].max() <= (1 if depth == 32 else 0)


@pytest.mark.parametrize("mode,depth,to,to_depth", [("RGB", 8, "CMYK", 16), ("RGB", 16, "CMYK", 16),
                                                     ("RGB", 16, "GRAYSCALE", 8), ("CMYK", 8, "RGB", 16)])
def test_a_resized_flat_document_converted_saves_in_its_new_mode(psd, tmp_path, mode, depth, to, to_depth):
    """Resized then converted, its save is the conversion of its resized picture: the same samples as the
    conversion of the document as read, each pixel four times."""
    from brimle.psd.fileformats.psd import ColorModes
    from brimle.psd.imageoptions import PsdOptions

    data = dd.document(W, H, mode, depth, merged=planes_of(mode, depth, dd.colours_of(mode)))
    saved = {}
    for resize in (False, True):
        doc, _ = opened(psd, tmp_path, data)
        if resize:
            doc.resize(2 * W, 2 * H, psd.ResizeType.NEAREST_NEIGHBOUR_RESAMPLE)
        options = PsdOptions()
        options.color_mode, options.channel_bits_count = ColorModes[to], to_depth
        doc.convert(options)
        out = tmp_path / f"out{resize}.psd"
        doc.save(str(out))
        saved[resize] = psd_tools.PSDImage.open(str(out))
    assert (saved[True].color_mode, saved[True].depth) == (saved[False].color_mode, to_depth)
    for small, large in zip(dd.merged_samples(saved[False]), dd.merged_samples(saved[True])):
        assert np.array_equal(large, np.repeat(np.repeat(small, 2, 0), 2, 1))


@pytest.mark.parametrize("mode,depth", [("RGB", 8), ("RGB", 16), ("GRAYSCALE", 8), ("CMYK", 16)])
def test_a_flattened_flat_document_is_its_one_layer(psd, tmp_path, mode, depth):
    """Flattening a document without layers makes its picture its one layer: the export shows what it did (the
    picture is not laid over itself, which would thicken its soft alpha), and the save holds that one layer,
    reopened as one."""
    doc, _ = opened(psd, tmp_path, dd.document(W, H, mode, depth, merged=soft_picture(mode, depth)))
    before = dd.png_export(psd, doc)
    doc.flatten_image()
    after = dd.png_export(psd, doc)
    assert after.dtype == before.dtype and np.array_equal(after[..., 3], before[..., 3])
    shown = before[..., 3] > 0  # the colour of clear pixels is none
    assert np.array_equal(after[shown], before[shown])
    out = tmp_path / "out.psd"
    doc.save(str(out))
    saved = psd_tools.PSDImage.open(str(out))
    assert [layer.name for layer in saved] == ["Background"]
    assert len(psd.fileformats.psd.PsdImage(str(out)).layers) == 1


@pytest.mark.parametrize("mode,depth,white", [("RGB", 16, 65535), ("CMYK", 16, 65535), ("GRAYSCALE", 32, 1.0),
                                              ("MULTICHANNEL", 8, 255)])
def test_a_pixel_written_into_a_flat_document_is_saved_and_the_rest_kept(psd, tmp_path, mode, depth, white):
    """A pixel written through the 8-bit view (after the picture was read at depth, and before) is saved; every
    other sample keeps its value."""
    count = 3 if mode == "MULTICHANNEL" else dd.colours_of(mode)
    planes = planes_of(mode, depth, count)
    for read_first in (False, True):
        doc, _ = opened(psd, tmp_path, dd.document(W, H, mode, depth, merged=planes))
        if read_first:
            list(doc.load_argb_64_pixels(psd.Rectangle(0, 0, W, H)))
        doc.save_argb_32_pixels(psd.Rectangle(0, 0, 1, 1), [-1])
        out = tmp_path / "out.psd"
        doc.save(str(out))
        merged = dd.merged_samples(psd_tools.PSDImage.open(str(out)))
        for k in range(count):
            assert merged[k][0, 0] == pytest.approx(white), (read_first, k)
            assert np.array_equal(merged[k].ravel()[1:], planes[k].ravel()[1:].astype(merged[k].dtype)), (read_first, k)


def _filter(psd, doc, options):
    doc.filter(psd.Rectangle(0, 0, doc.width, doc.height), options)


OPERATIONS = {
    "resize": lambda psd, d: d.resize(2 * W + 5, 2 * H + 3, psd.ResizeType.BILINEAR_RESAMPLE),
    "rotate": lambda psd, d: d.rotate(15.0, True, psd.Color.red),
    "gaussian": lambda psd, d: _filter(psd, d, psd.imagefilters.filteroptions.GaussianBlurFilterOptions(3, 1.5)),
    "brightness": lambda psd, d: d.adjust_brightness(30),
    "grayscale": lambda psd, d: d.grayscale(),
}


@pytest.mark.parametrize("operation", list(OPERATIONS))
@pytest.mark.parametrize("mode,depth", [("RGB", 16), ("CMYK", 16), ("LAB", 16), ("RGB", 32)])
def test_a_flat_document_is_edited_as_the_same_picture_in_a_layer_is(psd, tmp_path, mode, depth, operation):
    """An operation on a document without layers gives the merged image it gives on the same picture held in
    one opaque layer, at the document's depth."""
    planes = planes_of(mode, depth, dd.colours_of(mode))
    full = 1.0 if depth == 32 else int(dd.FULL[depth])
    layer = dd.DeepLayer("picture", 0, 0, {**dict(enumerate(planes)), -1: np.full((H, W), full)})
    merged = []
    for layers in ([layer], []):
        doc, _ = opened(psd, tmp_path, dd.document(W, H, mode, depth, layers=layers, merged=planes))
        OPERATIONS[operation](psd, doc)
        out = tmp_path / "out.psd"
        doc.save(str(out))
        merged.append(dd.merged_samples(psd_tools.PSDImage.open(str(out)))[:len(planes)])
    for layered, flat in zip(*merged):
        assert layered.shape == flat.shape
        assert np.abs(layered.astype(float) - flat.astype(float)).max() <= (1e-6 if depth == 32 else 1)
