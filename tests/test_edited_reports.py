"""A CMYK or Lab document whose layers changed composites in its own mode, and a 16- or 32-bit one at its
depth (beyond the 8-bit range at 32): the 8-bit pixels it reports are those its exports write (PNG at its depth rounded to
8 bits, BMP), with or without a transparency in its merged image, and after a flatten."""

import io

import numpy as np
import pytest

import deep_documents as dd

pytest.importorskip("cv2")

W, H = 32, 12


def soft_document(tmp_path, mode, depth, transparent, blend=b"norm"):
    """One layer whose alpha ramps from 0 to full across the canvas, over colours that vary pixel by pixel (up
    to 1.25 at 32 bits), and under it an opaque one for the blend mode to work on."""
    y, x = np.mgrid[0:H, 0:W]
    count, full = dd.colours_of(mode), dd.FULL[depth]
    alpha = x / (W - 1)
    if depth == 32:
        colours = {k: ((x * 7 + y * 13 + k * 29) % 61 / 60 * 1.25).astype(np.float32) for k in range(count)}
        layer = dd.DeepLayer("soft", 0, 0, {**colours, -1: alpha.astype(np.float32)}, blend=blend)
    else:
        colours = {k: np.round(((x * 7 + y * 13 + k * 29) % 61 / 60) * full).astype(int) for k in range(count)}
        layer = dd.DeepLayer("soft", 0, 0, {**colours, -1: np.round(alpha * full).astype(int)}, blend=blend)
    under = dd.DeepLayer("under", 0, 0, {**{k: dd.smooth((H, W), depth, k) for k in range(count)},
                                         -1: np.full((H, W), full)})
    merged = None
    if transparent:
        white = [full * (0.5 if mode == "LAB" and k else 1) for k in range(count)]
        merged = [np.round(colours[k] * alpha + white[k] * (1 - alpha)) for k in range(count)] + [np.round(alpha * full)]
    path = tmp_path / "soft.psd"
    path.write_bytes(dd.document(W, H, mode, depth, layers=[under, layer] if blend != b"norm" else [layer],
                                 merged=merged))
    return path


def opacity(psd, doc):
    doc.layers[-1].opacity = 150


def added_layer(psd, doc):
    layer = doc.add_regular_layer()
    layer.save_argb_32_pixels(psd.Rectangle(0, 0, 8, 8), [0x80FF2010 - (1 << 32)] * 64)


EDITS = {"opacity": opacity, "added layer": added_layer}


@pytest.mark.parametrize("transparent", [False, True], ids=["opaque", "transparent"])
@pytest.mark.parametrize("edit", EDITS.values(), ids=EDITS.keys())
@pytest.mark.parametrize("mode,depth", [("CMYK", 8), ("CMYK", 16), ("LAB", 8), ("LAB", 16), ("RGB", 16),
                                        ("GRAYSCALE", 16), ("RGB", 32)])
def test_an_edited_document_reports_what_its_png_export_writes(psd, tmp_path, mode, depth, edit, transparent):
    doc = psd.fileformats.psd.PsdImage(str(soft_document(tmp_path, mode, depth, transparent)))
    edit(psd, doc)
    reported, written = dd.reported_and_written(psd, doc)
    assert np.array_equal(written[..., 3], reported[..., 3])
    shown = reported[..., 3] > 0
    assert np.array_equal(written[shown], reported[shown])
    # the edit is there: the layer is no longer at full opacity, or the new layer's red lies over it
    assert not np.array_equal(reported, dd.reported_and_written(
        psd, psd.fileformats.psd.PsdImage(str(tmp_path / "soft.psd")))[0])


@pytest.mark.parametrize("mode,depth,blend", [("CMYK", 8, b"scrn"), ("LAB", 16, b"diff"), ("RGB", 16, b"over"),
                                              ("RGB", 32, b"mul "), ("RGB", 32, b"norm")])
def test_a_flattened_document_reports_what_it_exports(psd, tmp_path, mode, depth, blend):
    doc = psd.fileformats.psd.PsdImage(str(soft_document(tmp_path, mode, depth, False, blend)))
    opacity(psd, doc)
    before = dd.png_export(psd, doc)
    doc.flatten_image()
    assert len(doc.layers) == 1 and np.array_equal(dd.png_export(psd, doc), before)
    reported, written = dd.reported_and_written(psd, doc)
    assert np.array_equal(written, reported)


@pytest.mark.parametrize("mode", ["CMYK", "LAB"])
def test_the_8_bit_exports_of_an_edited_document_are_its_reported_pixels(psd, tmp_path, mode):
    """BMP keeps every pixel's colour (opaque here): it is what the document reports."""
    import cv2
    doc = psd.fileformats.psd.PsdImage(str(soft_document(tmp_path, mode, 8, False)))
    opacity(psd, doc)
    reported, _ = dd.reported_and_written(psd, doc)
    data = io.BytesIO()
    doc.save(data, psd.imageoptions.BmpOptions())
    bmp = cv2.imdecode(np.frombuffer(data.getvalue(), np.uint8), cv2.IMREAD_UNCHANGED)[..., [2, 1, 0]]
    assert np.array_equal(bmp, reported[..., :3])


@pytest.mark.parametrize("mode", ["RGB", "CMYK"])
def test_a_read_that_fails_fails_again_until_its_cause_is_gone(psd, tmp_path, mode):
    """A layer holding a value no save can write fails a read of the document's pixels; a second read fails
    alike (it does not take the pixels from before the edit), and once the layer is gone the read is the
    composite of what is left."""
    import datetime
    doc = psd.fileformats.psd.PsdImage(str(soft_document(tmp_path, mode, 8, False)))
    doc.add_regular_layer().layer_creation_date_time = datetime.datetime(2020, 5, 1)
    for _ in range(2):
        with pytest.raises(RuntimeError, match="ImageSaveException"):
            doc.get_argb_32_pixel(3, 3)
    doc.layers = [doc.layers[0]]
    opacity(psd, doc)
    reported, written = dd.reported_and_written(psd, doc)
    shown = reported[..., 3] > 0
    assert shown.any() and np.array_equal(written[shown], reported[shown])
