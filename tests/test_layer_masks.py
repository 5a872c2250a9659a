"""A loaded layer's mask: layer_mask_data gives the record's user mask (rectangle, default colour, flags,
its samples in image_data) and, where the record holds both, the real user mask too (a LayerMaskDataFull);
a layer without one gives None. A mask changed, given or taken away is in the saved file, as psd-tools
reads it."""

import io
import os

import pytest

from psd_corpus import CORPUS, REFERENCE

psd_tools = pytest.importorskip("psd_tools")
from psd_tools.psd import PSD  # noqa: E402

pytestmark = pytest.mark.filterwarnings("ignore")  # the independent reader's warnings about blocks it skips


def flag_bits(flags):
    names = ("pos_relative_to_layer", "mask_disabled", "invert_mask", "user_mask_from_render", "parameters_applied")
    return sum(1 << k for k, name in enumerate(names) if getattr(flags, name, False))


def their_records(data):
    return PSD.read(io.BytesIO(data)).layer_and_mask_information.layer_info.layer_records


def their_mask_samples(data, index, real):
    """The samples of a record's user mask (or real user mask), as the independent reader decodes them."""
    image = psd_tools.PSDImage.open(io.BytesIO(data))
    layers = list(image.descendants())
    records = their_records(data)
    name = records[index].name
    layer = next(l for l in layers if l._record is image._record.layer_and_mask_information.layer_info.layer_records[index])
    channel = psd_tools.constants.ChannelID.REAL_USER_LAYER_MASK if real else psd_tools.constants.ChannelID.USER_LAYER_MASK
    pil = layer.topil(channel)
    return pil.tobytes() if pil is not None else b""


def our_mask(ly, layer):
    mask = layer.layer_mask_data
    if mask is None:
        return None
    full = ly.LayerMaskDataFull._cast_as(mask).value
    got = {"bbox": (mask.top, mask.left, mask.bottom, mask.right), "default": mask.default_color,
           "flags": int(mask.flags)}
    if full is not None:
        got["real"] = ((full.enclosing_top, full.enclosing_left, full.enclosing_bottom, full.enclosing_right),
                       full.background_color, int(full.real_flags))
    return got


def their_mask(record):
    m = record.mask_data
    if m is None:
        return None
    got = {"bbox": (m.top, m.left, m.bottom, m.right), "default": m.background_color, "flags": flag_bits(m.flags)}
    if m.real_flags is not None:
        got["real"] = ((m.real_top, m.real_left, m.real_bottom, m.real_right), m.real_background_color,
                       flag_bits(m.real_flags))
    return got


MASKED = ["masks3.psd", "mask-density-layervectormask.psd", "mask_parameters.psd", "mask-disabled.psd",
          "vector-mask2.psd", "adjustment-mask.psd"]


@pytest.mark.skipif(not REFERENCE, reason="the document corpus is not on this machine")
@pytest.mark.parametrize("name", MASKED)
def test_a_loaded_layer_gives_its_mask_as_the_record_holds_it(fmt, name):
    ly = fmt.layers
    data = open(os.path.join(CORPUS, name), "rb").read()
    records = their_records(data)
    layers = list(fmt.PsdImage(io.BytesIO(data)).layers)
    assert [our_mask(ly, l) for l in layers] == [their_mask(r) for r in records]
    for index, (layer, record) in enumerate(zip(layers, records)):
        if record.mask_data is None:
            continue
        mask = layer.layer_mask_data
        assert bytes(mask.image_data) == their_mask_samples(data, index, False)
        if record.mask_data.real_flags is not None:
            assert bytes(ly.LayerMaskDataFull._cast_to(mask).value.user_mask_data) == \
                their_mask_samples(data, index, True)


@pytest.fixture
def masked(fmt, tmp_path):
    """A document whose second layer has a 4x3 user mask at (2, 1), its samples 0 to 11 times 20."""
    ly = fmt.layers
    doc = fmt.PsdImage(8, 6)
    doc.add_regular_layer()
    layer = doc.add_regular_layer()
    mask = ly.LayerMaskDataShort()
    mask.left, mask.top, mask.right, mask.bottom = 2, 1, 6, 4
    mask.default_color = 255
    mask.flags = ly.LayerMaskFlags.INVERTED_WHEN_BLENDING
    mask.image_data = bytes(k * 20 for k in range(12))
    layer.add_layer_mask(mask)
    path = tmp_path / "masked.psd"
    doc.save(str(path))
    return path


def test_a_mask_given_is_saved_and_read_back(fmt, masked):
    data = masked.read_bytes()
    records = their_records(data)
    assert [their_mask(r) for r in records] == [None, {"bbox": (1, 2, 4, 6), "default": 255, "flags": 4}]
    assert their_mask_samples(data, 1, False) == bytes(k * 20 for k in range(12))
    layers = list(fmt.PsdImage(str(masked)).layers)
    assert layers[0].layer_mask_data is None
    mask = layers[1].layer_mask_data
    assert type(mask) is fmt.layers.LayerMaskData and str(mask).endswith("LayerMaskDataShort")
    assert bytes(mask.image_data) == bytes(k * 20 for k in range(12))


def test_a_mask_saved_unchanged_keeps_its_bytes(fmt, masked, tmp_path):
    doc = fmt.PsdImage(str(masked))
    doc.layers[1].layer_mask_data.image_data  # read, left as it was
    out = tmp_path / "again.psd"
    doc.save(str(out))
    assert out.read_bytes() == masked.read_bytes()


@pytest.mark.parametrize("edit, expected, samples", [
    (lambda m: setattr(m, "default_color", 0), {"bbox": (1, 2, 4, 6), "default": 0, "flags": 4}, None),
    (lambda m: setattr(m, "image_data", bytes(range(12))), {"bbox": (1, 2, 4, 6), "default": 255, "flags": 4},
     bytes(range(12))),
    # A rectangle moved keeps its samples; one resized takes the samples given with it.
    (lambda m: (setattr(m, "left", 3), setattr(m, "right", 7)), {"bbox": (1, 3, 4, 7), "default": 255, "flags": 4}, None),
    (lambda m: (setattr(m, "right", 4), setattr(m, "image_data", bytes(6))),
     {"bbox": (1, 2, 4, 4), "default": 255, "flags": 4}, bytes(6)),
], ids=["default colour", "samples", "moved", "resized"])
def test_a_mask_edit_is_saved(fmt, masked, tmp_path, edit, expected, samples):
    doc = fmt.PsdImage(str(masked))
    edit(doc.layers[1].layer_mask_data)
    out = tmp_path / "edited.psd"
    doc.save(str(out))
    data = out.read_bytes()
    assert their_mask(their_records(data)[1]) == expected
    assert their_mask_samples(data, 1, False) == (samples if samples is not None else bytes(k * 20 for k in range(12)))


def test_a_mask_taken_away_leaves_the_saved_record(fmt, masked, tmp_path):
    doc = fmt.PsdImage(str(masked))
    doc.layers[1].layer_mask_data = None
    out = tmp_path / "unmasked.psd"
    doc.save(str(out))
    assert their_mask(their_records(out.read_bytes())[1]) is None
    assert fmt.PsdImage(str(out)).layers[1].layer_mask_data is None


@pytest.mark.parametrize("edit, held, size", [
    (lambda m: setattr(m, "image_data", bytes(5)), 5, "4x3 needs 12"),
    (lambda m: setattr(m, "bottom", 6), 12, "4x5 needs 20"),  # resized, its samples left as they were
])
def test_mask_samples_that_do_not_fill_the_rectangle_fail_the_save(fmt, masked, tmp_path, edit, held, size):
    doc = fmt.PsdImage(str(masked))
    edit(doc.layers[1].layer_mask_data)
    with pytest.raises(RuntimeError, match=rf"ImageSaveException.*mask's ImageData holds {held} bytes where its "
                                           rf"rectangle of {size}"):
        doc.save(str(tmp_path / "bad.psd"))
    assert not (tmp_path / "bad.psd").exists()


def test_an_export_composites_the_edited_mask(psd, fmt, masked, tmp_path):
    Image = pytest.importorskip("PIL.Image")
    doc = fmt.PsdImage(str(masked))
    layer = doc.layers[1]
    layer.save_argb_32_pixels(psd.Rectangle(0, 0, 8, 6), [-0x10000] * 48)  # opaque red over the whole layer
    mask = layer.layer_mask_data
    mask.flags = fmt.layers.LayerMaskFlags.NONE
    mask.image_data = bytes(12)  # hides the layer inside the rectangle; outside it the default colour shows it
    out = tmp_path / "masked.png"
    doc.save(str(out), psd.imageoptions.PngOptions())
    png = Image.open(str(out)).convert("RGBA")
    assert png.getpixel((0, 0)) == (255, 0, 0, 255) and png.getpixel((3, 2))[:3] != (255, 0, 0)


def test_applying_a_loaded_mask_scales_the_alpha_over_its_rectangle(psd, fmt, masked, tmp_path):
    doc = fmt.PsdImage(str(masked))
    layer = doc.layers[1]
    layer.save_argb_32_pixels(psd.Rectangle(0, 0, 8, 6), [-1] * 48)  # opaque white
    layer.apply_layer_mask()
    alpha = [[(layer.get_argb_32_pixel(x, y) >> 24) & 0xFF for x in range(8)] for y in range(6)]
    # Inverted when blending: the rectangle's samples k * 20 give 255 - k * 20, the default colour 255 gives 0.
    assert alpha[0] == [0] * 8 and alpha[1][:4] == [0, 0, 255, 235] and alpha[3][5] == 255 - 11 * 20
    assert layer.layer_mask_data is None
    out = tmp_path / "applied.psd"
    doc.save(str(out))
    assert fmt.PsdImage(str(out)).layers[1].layer_mask_data is None
