"""The pixels of a document made in memory: what `save_argb_32_pixels` writes is what its PNG export and its
saved PSD (read back with psd-tools and Pillow) show, semi-transparent pixels included, before and after
colour operations; numpy computes the expected colours."""

import pytest

np = pytest.importorskip("numpy")
PIL = pytest.importorskip("PIL.Image")
psd_tools = pytest.importorskip("psd_tools")

from image_kinds import argb_of

W, H = 64, 32


def flat(colour, alpha):
    rgba = np.empty((H, W, 4), np.uint8)
    rgba[...] = (*colour, alpha)
    return rgba


def ramp():
    """Every alpha from 0 to 255 over a few colours (64 x 32 = 2048 pixels)."""
    y, x = np.mgrid[0:H, 0:W]
    rgba = np.empty((H, W, 4), np.uint8)
    rgba[..., 0], rgba[..., 1], rgba[..., 2] = (x * 4) % 256, 255 - y * 8, (x * 7 + y * 3) % 256
    rgba[..., 3] = (y * W + x) % 256
    return rgba


def gray(rgba):
    out = rgba.copy()
    luma = (rgba[..., 0] * 0.299 + rgba[..., 1] * 0.587 + rgba[..., 2] * 0.114).round()
    out[..., :3] = luma[..., None].astype(np.uint8)
    return out


def brighter(rgba, amount):
    out = rgba.copy()
    out[..., :3] = np.clip(rgba[..., :3].astype(int) + amount, 0, 255).astype(np.uint8)
    return out


def premultiplied(rgba):
    rgba = rgba.astype(np.float64)
    return np.concatenate([rgba[..., :3] * rgba[..., 3:] / 255, rgba[..., 3:]], -1)


ROWS = [  # (id, pixels written, operation, what they become)
    ("flat-129", flat((200, 100, 50), 129), None, lambda a: a),
    ("flat-1", flat((200, 100, 50), 1), None, lambda a: a),
    ("flat-254", flat((3, 250, 128), 254), None, lambda a: a),
    ("ramp", ramp(), None, lambda a: a),
    ("flat-129-grayscale", flat((200, 100, 50), 129), lambda d: d.grayscale(), gray),
    ("ramp-grayscale", ramp(), lambda d: d.grayscale(), gray),
    ("flat-129-brightness", flat((200, 100, 50), 129), lambda d: d.adjust_brightness(10), lambda a: brighter(a, 10)),
]


@pytest.mark.parametrize("row", ROWS, ids=[r[0] for r in ROWS])
def test_a_made_documents_saves_show_its_pixels(row, psd, fmt, tmp_path):
    _, rgba, operation, becomes = row
    doc = fmt.PsdImage(W, H)
    doc.save_argb_32_pixels(psd.Rectangle(0, 0, W, H), argb_of(rgba))
    if operation is not None:
        operation(doc)
    expected = becomes(rgba)
    doc.save(str(tmp_path / "out.png"), psd.imageoptions.PngOptions())
    doc.save(str(tmp_path / "out.psd"))
    png = np.asarray(PIL.open(tmp_path / "out.png").convert("RGBA"))
    merged = np.asarray(psd_tools.PSDImage.open(str(tmp_path / "out.psd")).topil().convert("RGBA"))
    for got in (png, merged):
        assert (got[..., 3] == expected[..., 3]).all()
        # Kept over white in the file (rounded there, and again as it is taken off), a colour comes back
        # within two levels of its premultiplied value.
        assert np.abs(premultiplied(got) - premultiplied(expected)).max() <= 2
        visible = expected[..., 3] >= 128
        if visible.any():
            assert np.abs(got[visible, :3].astype(int) - expected[visible, :3]).max() <= 2


def layered_reads(psd, doc, tmp_path):
    """What the document reports, and its PNG export and saved merged image (read back with Pillow and
    psd-tools), each RGBA; the colour of fully transparent pixels is left out of the comparison."""
    argb = np.array(list(doc.load_argb_32_pixels(psd.Rectangle(0, 0, W, H))), np.int64).astype(np.uint32).reshape(H, W)
    reported = np.stack([argb >> 16 & 255, argb >> 8 & 255, argb & 255, argb >> 24], -1).astype(np.uint8)
    doc.save(str(tmp_path / "out.png"), psd.imageoptions.PngOptions())
    doc.save(str(tmp_path / "out.psd"))
    png = np.asarray(PIL.open(tmp_path / "out.png").convert("RGBA"))
    merged = np.asarray(psd_tools.PSDImage.open(str(tmp_path / "out.psd")).topil().convert("RGBA"))
    return reported, png, merged


def with_layer(doc, psd, rgba):
    layer = doc.add_regular_layer()
    layer.save_argb_32_pixels(psd.Rectangle(0, 0, W, H), argb_of(rgba))
    return layer


def own_then_layer(doc, psd):
    doc.save_argb_32_pixels(psd.Rectangle(0, 0, W, H), argb_of(flat((10, 200, 30), 255)))
    with_layer(doc, psd, ramp())


def opacity_after_a_read(doc, psd):
    with_layer(doc, psd, ramp())
    top = with_layer(doc, psd, flat((0, 0, 255), 90))
    doc.load_argb_32_pixels(psd.Rectangle(0, 0, W, H))
    top.opacity = 60


def layers_removed(doc, psd):
    with_layer(doc, psd, ramp())
    doc.load_argb_32_pixels(psd.Rectangle(0, 0, W, H))
    doc.layers = []


LAYERED = [  # (id, what is done to a made document)
    ("one-layer", lambda doc, psd: with_layer(doc, psd, ramp())),
    ("own-pixels-then-a-layer", own_then_layer),
    ("opacity-after-a-read", opacity_after_a_read),
    ("layers-removed", layers_removed),
    ("grayscale", lambda doc, psd: (with_layer(doc, psd, ramp()), doc.grayscale())),
]


@pytest.mark.parametrize("steps", [r[1] for r in LAYERED], ids=[r[0] for r in LAYERED])
def test_a_made_document_with_layers_reports_what_it_exports(steps, psd, fmt, tmp_path):
    doc = fmt.PsdImage(W, H)
    steps(doc, psd)
    reported, png, merged = layered_reads(psd, doc, tmp_path)
    seen = (reported[..., 3] > 0) | (png[..., 3] > 0)
    assert (reported[seen] == png[seen]).all()
    assert (merged[..., 3] == png[..., 3]).all()
    assert np.abs(premultiplied(merged) - premultiplied(png)).max() <= 2


def test_a_made_documents_layers_composite_shows_a_single_layer_as_written(psd, fmt, tmp_path):
    doc = fmt.PsdImage(W, H)
    with_layer(doc, psd, ramp())
    reported, png, _ = layered_reads(psd, doc, tmp_path)
    expected, seen = ramp(), ramp()[..., 3] > 0
    assert (reported[seen] == expected[seen]).all() and (png[seen] == expected[seen]).all()
    assert (png[..., 3] == expected[..., 3]).all()
