"""The corpus documents whose layers carry effects or blend by a mode other than normal, composited anew (an
empty layer added on top), against the merged image the writer made: per document, the mean and the largest
difference of any channel over white, and the transparency, each within the document's row of the table. A
formula or a placement a few levels off in one mode or effect shows here where a whole-corpus mean hides it.
The picture is read back as PNG with Pillow and, saved as PSD, with psd-tools."""

import io
import os
import warnings

import pytest

from psd_corpus import CORPUS, REFERENCE

np = pytest.importorskip("numpy")
Image = pytest.importorskip("PIL.Image")
psd_tools = pytest.importorskip("psd_tools")

# (document, the largest mean difference, the largest difference of a pixel's channel); 0-255 over white.
# The writer's merged images are 8-bit roundings of its own blend, and ellipse edges are anti-aliased by it:
# within 3 levels anywhere, and near 0 on average.
DOCUMENTS = [
    ("blend-modes/color-burn.psd", 0.15, 3), ("blend-modes/color-dodge.psd", 0.2, 3),
    ("blend-modes/color.psd", 0.3, 3), ("blend-modes/darken.psd", 0.1, 3),
    ("blend-modes/darker-color.psd", 0.2, 3), ("blend-modes/difference.psd", 0.25, 3),
    ("blend-modes/exclusion.psd", 0.25, 3), ("blend-modes/hue.psd", 0.25, 3),
    ("blend-modes/lighter-color.psd", 0.2, 3), ("blend-modes/linear-dodge.psd", 0.25, 3),
    ("blend-modes/linear-light.psd", 0.4, 3), ("blend-modes/luminosity.psd", 0.3, 3),
    ("blend-modes/overlay.psd", 0.1, 3), ("blend-modes/pass-through.psd", 0.2, 3),
    ("blend-modes/pin-light.psd", 0.2, 3), ("blend-modes/saturation.psd", 0.3, 3),
    ("blend-modes/soft-light.psd", 0.2, 3), ("blend-modes/subtract.psd", 0.2, 3),
    ("blend-modes/vivid-light.psd", 0.2, 3), ("passthrough_blendmodes2.psd", 0.15, 3),
    ("effects/double-stroke-effects.psd", 0.05, 1), ("effects/shape-fx.psd", 0.05, 1),
    ("effects/stroke-effect-transparent-shape.psd", 0.05, 1), ("effects/stroke-without-vector-mask.psd", 0.05, 1),
    ("transparency/fill-opacity.psd", 0.1, 1), ("gradient-sizes.psd", 0.35, 2),
]


def over_white(rgba):
    return rgba[..., :3] * rgba[..., 3:] / 255 + 255 * (1 - rgba[..., 3:] / 255)


def rgba(image):
    return np.asarray(image.convert("RGBA")).astype(float)


@pytest.mark.skipif(not REFERENCE, reason="the document corpus is not on this machine")
@pytest.mark.parametrize("name, mean, largest", DOCUMENTS, ids=[d[0] for d in DOCUMENTS])
def test_effects_and_blend_modes_composited_anew_match_the_writer_s_merged_image(psd, tmp_path, name, mean, largest):
    path = os.path.join(CORPUS, name)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        merged = rgba(psd_tools.PSDImage.open(path).topil())
    doc = psd.fileformats.psd.PsdImage(path)
    doc.add_regular_layer()
    doc.save(str(tmp_path / "anew.png"), psd.imageoptions.PngOptions())
    ours = rgba(Image.open(str(tmp_path / "anew.png")))
    assert ours.shape == merged.shape
    difference = np.abs(over_white(ours) - over_white(merged))
    assert difference.mean() <= mean and difference.max() <= largest, (difference.mean(), difference.max())
    assert np.abs(ours[..., 3] - merged[..., 3]).max() <= 1
    # The saved document's merged image is that picture, as psd-tools reads it.
    doc.save(str(tmp_path / "anew.psd"))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        saved = rgba(psd_tools.PSDImage.open(str(tmp_path / "anew.psd")).topil())
    assert np.abs(over_white(saved) - over_white(ours)).max() <= 1


def test_the_table_names_corpus_documents():
    assert not REFERENCE or {d[0] for d in DOCUMENTS} <= set(REFERENCE)
