"""Compositing a document's layers (opacity, fill opacity, masks, clipping, groups, the separable blend
modes) agrees with the merged image the file carries, where that image is the real composite."""

import os
import subprocess

import pytest

from test_psd_reader import CORPUS, REFERENCE, TOOL

COMPOSITED = [
    "2layers.psd", "group.psd", "hidden-groups.psd", "hidden-layer.psd", "empty-group.psd", "opacity-fill.psd",
    "mask-disabled.psd", "clipping-mask.psd", "passthrough_blendmodes2.psd", "blend-modes/pass-through.psd",
    "blend-modes/darken.psd", "blend-modes/overlay.psd", "blend-modes/color-burn.psd", "blend-modes/color-dodge.psd",
    "blend-modes/difference.psd", "blend-modes/exclusion.psd", "blend-modes/linear-dodge.psd",
    "blend-modes/soft-light.psd", "path-operations/combine-group.psd",
]


def rgba(name, tmp_path, composite):
    out = tmp_path / ("composite" if composite else "merged")
    env = dict(os.environ, PSD_FACTS_COMPOSITE="1" if composite else "0")
    proc = subprocess.run([TOOL, os.path.join(CORPUS, name), str(out)], env=env, capture_output=True, timeout=120)
    assert proc.returncode == 0
    return out.read_bytes()


@pytest.mark.skipif(not REFERENCE, reason="the document corpus is not on this machine")
@pytest.mark.parametrize("name", COMPOSITED)
def test_the_composite_of_the_layers_is_the_merged_image(name, tmp_path):
    merged, ours = rgba(name, tmp_path, False), rgba(name, tmp_path, True)
    assert len(ours) == len(merged)
    # Colours compared premultiplied (a transparent pixel's colour is nobody's business), then coverage.
    pixels = len(merged) // 4
    colour = sum(abs(merged[i] * merged[i | 3] - ours[i] * ours[i | 3]) / 255
                 for i in range(len(merged)) if i % 4 != 3) / (3 * pixels)
    alpha = sum(abs(merged[i] - ours[i]) for i in range(3, len(merged), 4)) / pixels
    assert colour < 1.0 and alpha < 1.0
