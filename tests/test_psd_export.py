"""Raster export of a document's merged image through the stand-in's encoders, decoded back by an
independent decoder (Pillow): PNG equals the independent reader's merged image on every 8-bit RGB and
grayscale corpus file (a gray one of a profile of its own through that profile); each format and setting
decodes to the pixels it should."""

import io
import os
import subprocess

import pytest

from psd_corpus import CORPUS, READABLE, REFERENCE, TOOL, assert_shows_merged_image, facts, tool_rgba
from raster_files import over_white

Image = pytest.importorskip("PIL.Image")

pytestmark = pytest.mark.skipif(not REFERENCE, reason="the document corpus is not on this machine")


def export(spec, name, tmp_path):
    out = tmp_path / "out"
    proc = subprocess.run([TOOL, "--export", spec, os.path.join(CORPUS, name), str(out)], capture_output=True,
                          text=True, timeout=120)
    assert proc.returncode == 0 and proc.stdout.strip() == "{}", proc.stdout + proc.stderr
    return out.read_bytes()


PNG_CASES = [n for n in READABLE if REFERENCE[n]["depth"] == 8 and REFERENCE[n]["color_mode"] in ("RGB", "GRAYSCALE")
             and "rgba_sha256" in REFERENCE[n].get("merged", {})]


@pytest.mark.parametrize("name", PNG_CASES)
def test_png_export_is_the_merged_image(name, tmp_path):
    decoded = Image.open(io.BytesIO(export("png:6:6", name, tmp_path))).convert("RGBA").tobytes()
    assert_shows_merged_image(decoded, name)


SAMPLE = "blend-modes/color-burn.psd"  # an RGB document with a partly transparent merged image


def rgba_of(tmp_path):
    _, rgba = facts(os.path.join(CORPUS, SAMPLE), tmp_path)
    return rgba


@pytest.mark.parametrize("spec, mode, lossless", [
    ("png:6:0", "RGBA", True), ("png:6:9", "RGBA", True), ("png:2:6", "RGB", True), ("png:0:6", "L", True),
    ("png:4:6", "LA", True), ("bmp:24", "RGB", True), ("bmp:32", "RGBA", True), ("tiff:1", "RGBA", True),
    ("tiff:5", "RGBA", True), ("tiff:8", "RGBA", True), ("tiff:32773", "RGBA", True), ("jpeg:95", "RGB", False),
    ("jpeg:10", "RGB", False), ("gif", "P", False),
])
def test_each_format_decodes_to_its_pixels(spec, mode, lossless, tmp_path):
    data = export(spec, SAMPLE, tmp_path)
    image = Image.open(io.BytesIO(data))
    assert image.mode == mode and image.size == (64, 64)
    rgba = rgba_of(tmp_path)
    if mode in ("RGB", "L"):  # no alpha written: flattened on white
        rgba = over_white(rgba)
    if mode in ("RGBA", "RGB"):
        got = image.convert("RGBA").tobytes()
        if mode == "RGB":  # no alpha written: compare the colour
            got, rgba = bytes(b for i, b in enumerate(got) if i % 4 != 3), bytes(b for i, b in enumerate(rgba) if i % 4 != 3)
        if lossless:
            assert got == rgba
        else:
            error = sum(abs(a - b) for a, b in zip(got, rgba)) / len(rgba)
            assert error < (8 if spec == "jpeg:95" else 20)  # chroma is subsampled at every quality
    elif mode in ("L", "LA"):
        gray = image.convert("L").tobytes()
        expect = bytes((rgba[i] * 299 + rgba[i + 1] * 587 + rgba[i + 2] * 114 + 500) // 1000 for i in range(0, len(rgba), 4))
        assert gray == expect
    else:  # GIF: the opaque pixels' colours, the transparent ones transparent
        got = image.convert("RGBA").tobytes()
        opaque = [i for i in range(0, len(rgba), 4) if rgba[i + 3] >= 128]
        assert all(got[i + 3] == 255 for i in opaque) and all(got[i + 3] == 0 for i in range(0, len(rgba), 4) if rgba[i + 3] < 128)
        assert sum(abs(got[i + c] - rgba[i + c]) for i in opaque for c in range(3)) / (3 * len(opaque)) < 30


def test_quality_and_compression_change_the_bytes(tmp_path):
    assert len(export("jpeg:95", SAMPLE, tmp_path)) > len(export("jpeg:10", SAMPLE, tmp_path))
    assert len(export("png:6:0", SAMPLE, tmp_path)) > len(export("png:6:9", SAMPLE, tmp_path))
    assert len(export("tiff:1", SAMPLE, tmp_path)) > len(export("tiff:8", SAMPLE, tmp_path))


@pytest.mark.parametrize("spec", ["png:3", "bmp:16", "tiff:7", "webp"])
def test_settings_that_cannot_be_encoded_are_refused(spec, tmp_path):
    out = tmp_path / "out"
    proc = subprocess.run([TOOL, "--export", spec, os.path.join(CORPUS, SAMPLE), str(out)], capture_output=True, text=True)
    assert (proc.returncode == 0 and "error" in proc.stdout) or (spec == "webp" and proc.returncode == 2)
    assert not out.exists()


@pytest.mark.parametrize("name", [n for n in READABLE if "rgba_sha256" in REFERENCE[n].get("merged", {})])
def test_png_export_of_a_loaded_document_is_its_merged_image_read_whole(psd, name, tmp_path):
    # Every mode and depth: the export reads the merged image row by row from the file; the reader tool
    # decodes it whole first (its composite where the merged image is a placeholder, as the export takes).
    got, _ = facts(os.path.join(CORPUS, name))
    real = got["has_merged"] and (got["real_merged"] or not got["layers"])
    out = io.BytesIO()
    options = psd.imageoptions.PngOptions()
    options.bit_depth = 8  # a deeper document's export is of its depth unless told: 8 bits here, rounded
    psd.fileformats.psd.PsdImage(os.path.join(CORPUS, name)).save(out, options)
    ours = Image.open(io.BytesIO(out.getvalue())).convert("RGBA").tobytes()
    theirs = tool_rgba(name, tmp_path, not real)
    if got["color_mode"] == "LAB" and got["depth"] > 8:
        # Lab samples deeper than 8 bits are converted whole, where the tool converts their 8-bit values: a
        # and b a whole unit apart there move a saturated colour by several levels.
        assert len(ours) == len(theirs) and max(abs(a - b) for a, b in zip(ours, theirs)) <= 8
    else:
        assert ours == theirs
