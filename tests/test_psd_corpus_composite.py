"""Every corpus document of 8-bit RGB or grayscale with layers and a real merged image: an edit that moves no
pixel exports and saves the file's own merged image, and a document composited anew (an empty layer added on
top) comes within 2.0 of the merged image the writing program made in at least 95 % of them, and never further
from it than the independent reader's own composite + 0.25, with the transparency of that merged image. Saved
edits are read back by the independent reader and Pillow."""

import json
import os
import subprocess
import sys
import time

import pytest

from conftest import PROBE_DIR, SANITIZED, STAGE
from psd_corpus import CORPUS, REFERENCE

pytest.importorskip("psd_tools")
pytest.importorskip("PIL.Image")

CASES = sorted(name for name, ref in REFERENCE.items()
               if "error" not in ref and ref["depth"] == 8 and ref["color_mode"] in ("RGB", "GRAYSCALE")
               and ref.get("layers") and "merged" in ref and "error" not in ref["merged"])

# Documents whose composite anew is farther from their merged image than the independent reader's + 0.25, each
# with the reason. A row goes once what it names is drawn (the case then passes, strictly).
KNOWN_EXCEPTIONS = {
}
# Documents whose composite anew is beyond 2.0 of their merged image, each with the reason (a dissolve's random
# pattern, for one, is a writer's own choice).
BEYOND = {
}
NEAR = 2.0

# Runs in each worker interpreter: for every document it is given, the distances (mean absolute difference
# over white, 0-255, to the file's merged image) of the independent reader's composite, of the export after a
# rename, after a rename saved and read back (by both readers; Pillow where it reads the source), and after an
# empty layer added on top (export, and the saved file's merged image as both readers read it, to that export).
_WORKER = r'''
import io, json, os, sys, tempfile
import numpy as np
from PIL import Image, ImageCms
from psd_tools import PSDImage
from psd_tools.constants import ColorMode
import brimle.psd as psd

SRGB = ImageCms.createProfile("sRGB")
view = None  # the document's gray shown through its own profile, as the module shows it (None: as it is)

def viewer(reference):
    """A gray document of a profile of its own is shown through that profile: Pillow's LittleCMS transform of
    its gray to sRGB, relative colorimetric with black-point compensation, as the module converts."""
    icc = reference.image_resources.get_data(1039)
    if reference.color_mode != ColorMode.GRAYSCALE or not icc:
        return None
    return ImageCms.buildTransform(ImageCms.ImageCmsProfile(io.BytesIO(icc)), SRGB, "L", "RGB",
                                   renderingIntent=ImageCms.Intent.RELATIVE_COLORIMETRIC,
                                   flags=ImageCms.FLAGS["BLACKPOINTCOMPENSATION"])

def over_white(image):
    """The colours of an image over white as floats; a gray image with alpha is the file's samples, which
    hold its colours over white already (shown through the document's profile where it has one)."""
    if image.mode in ("L", "LA"):
        gray = image.getchannel(0)
        if view is not None:
            return np.asarray(ImageCms.applyTransform(gray, view), dtype=np.float64)
        return np.repeat(np.asarray(gray, dtype=np.float64)[..., None], 3, axis=2)
    rgba = np.asarray(image.convert("RGBA"), dtype=np.float64)
    alpha = rgba[..., 3:4] / 255
    return rgba[..., :3] * alpha + 255 * (1 - alpha)

def alpha_of(image):
    """An image's alpha as floats: 255 where it has none."""
    if image.mode in ("RGBA", "LA"):
        return np.asarray(image.getchannel(image.mode[-1]), dtype=np.float64)
    return np.full((image.height, image.width), 255.0)

def distance(a, b):
    return float(np.abs(a - b).mean()) if a.shape == b.shape else 1e9

def exported(doc, folder, stem):
    path = os.path.join(folder, stem + ".png")
    doc.save(path, psd.imageoptions.PngOptions())
    return over_white(Image.open(path))

def pillow_image(path):
    """The merged image as Pillow reads it, None where it cannot."""
    try:
        return over_white(Image.open(path))
    except Exception:
        return None

def saved(doc, folder, stem):
    """The saved file's merged image as the independent reader and Pillow read it."""
    path = os.path.join(folder, stem + ".psd")
    doc.save(path)
    return over_white(PSDImage.open(path).topil()), pillow_image(path)

def measure(path, folder):
    global view
    out = {}
    reference = PSDImage.open(path)
    view = viewer(reference)
    merged = over_white(reference.topil())
    forced = reference.composite(force=True)
    out["reader"] = distance(merged, over_white(forced)) if forced is not None else 1e9
    # Pillow skips a record of more than four channels without reading past it: it cannot read the records
    # after one.
    out["pillow limit"] = any(len(r.channel_info) > 4
                              for r in reference._record.layer_and_mask_information.layer_info.layer_records)
    pillow = pillow_image(path)
    doc = psd.fileformats.psd.PsdImage(path)
    doc.layers[-1].name = "renamed"
    out["rename"] = distance(merged, exported(doc, folder, "renamed"))
    theirs, pillows = saved(doc, folder, "renamed")
    out["rename saved"] = distance(merged, theirs)
    out["rename pillow"] = None if pillow is None or pillows is None else distance(pillow, pillows)
    doc.add_regular_layer()
    anew = exported(doc, folder, "anew")
    out["anew"] = distance(merged, anew)
    # Its transparency against the merged image's (none where the file's has no transparency channel).
    out["opaque merged"] = reference.topil().mode in ("RGB", "L")
    out["anew alpha"] = distance(alpha_of(reference.topil()), alpha_of(Image.open(os.path.join(folder, "anew.png"))))
    theirs, pillows = saved(doc, folder, "anew")
    out["anew saved"] = distance(anew, theirs)
    # Pillow's own reading of the source is the measure where it reads the merged image as the file holds it.
    if pillow is not None and distance(pillow, merged) <= 0.5:
        out["anew pillow"] = None if pillows is None else distance(anew, pillows)
    return out

results = {}
with tempfile.TemporaryDirectory() as folder:
    for name in sys.argv[2:]:
        try:
            results[name] = measure(os.path.join(sys.argv[1], name), folder)
        except Exception as e:
            results[name] = {"error": f"{type(e).__name__}: {e}"}
print(json.dumps(results))
'''


@pytest.fixture(scope="module")
def distances():
    """The distances of every case, measured in a few interpreters side by side (about 10 s on 8)."""
    workers = max(1, min(8, (os.cpu_count() or 2) - 1, len(CASES)))
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([STAGE, PROBE_DIR]), PYTHONWARNINGS="ignore")
    if SANITIZED:  # the independent reader's vector drawing (aggdraw) frees what it made with new[] by delete
        env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":alloc_dealloc_mismatch=0"
    started = time.monotonic()
    procs = [subprocess.Popen([sys.executable, "-c", _WORKER, CORPUS] + CASES[k::workers], env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE) for k in range(workers)]
    results = {}
    for proc in procs:
        out, err = proc.communicate(timeout=900 if SANITIZED else 300)
        assert proc.returncode == 0, err.decode(errors="replace")[-2000:]
        results.update(json.loads(out))
    print(f"corpus composites: {len(CASES)} documents in {time.monotonic() - started:.1f} s on {workers} workers")
    return results


def case(distances, name):
    got = distances[name]
    assert "error" not in got, got.get("error")
    return got


@pytest.mark.skipif(not REFERENCE, reason="the document corpus is not on this machine")
@pytest.mark.parametrize("name", CASES)
def test_a_rename_keeps_the_merged_image(distances, name):
    got = case(distances, name)
    assert got["rename"] <= 0.5
    # The saved file holds the merged image as it was: both readers read it back as they read the source.
    assert got["rename saved"] <= 0.5
    assert got["rename pillow"] in (None, 0.0)


@pytest.mark.skipif(not REFERENCE, reason="the document corpus is not on this machine")
@pytest.mark.parametrize("name", [pytest.param(n, marks=pytest.mark.xfail(reason=KNOWN_EXCEPTIONS[n], strict=True))
                                  if n in KNOWN_EXCEPTIONS else n for n in CASES])
def test_a_document_composited_anew_is_as_near_as_the_independent_reader(distances, name):
    got = case(distances, name)
    # The saved file's merged image is what the export shows, for both readers.
    assert got["anew saved"] <= 0.5
    if "anew pillow" in got and not (got["anew pillow"] is None and got["pillow limit"]):
        assert got["anew pillow"] is not None and got["anew pillow"] <= 0.5
    assert got["anew"] <= got["reader"] + 0.25, f"{got['anew']:.2f} from the merged image; the reader {got['reader']:.2f}"


@pytest.mark.skipif(not REFERENCE, reason="the document corpus is not on this machine")
@pytest.mark.parametrize("name", CASES)
def test_a_document_composited_anew_keeps_the_transparency_of_its_merged_image(distances, name):
    # Where the file's merged image has no transparency channel the picture stays opaque (over white, as the
    # writer flattened it); where it has one, the composite is transparent where the writer's is.
    got = case(distances, name)
    assert got["anew alpha"] == 0 if got["opaque merged"] else got["anew alpha"] <= 0.25


@pytest.mark.skipif(not REFERENCE, reason="the document corpus is not on this machine")
def test_the_composite_anew_is_near_the_writing_program_s_in_nearly_every_document(distances):
    beyond = {name: round(got["anew"], 2) for name, got in distances.items() if "error" in got or got["anew"] > NEAR}
    assert set(beyond) == set(BEYOND), beyond  # each one beyond is listed with its reason, and none listed is near
    assert len(CASES) - len(beyond) >= 0.95 * len(CASES)


def test_the_known_exceptions_are_cases():
    assert set(KNOWN_EXCEPTIONS) <= set(CASES) and set(BEYOND) <= set(CASES)
