"""The example program, the README's main job: it opens the bundled sample, edits it, saves a PSD and a PNG
and reopens the saved document with the edit in place."""

import os
import shutil
import struct
import subprocess
import sys

from conftest import ROOT, STAGE, readme_usage


def test_the_example_opens_edits_saves_and_reopens_the_sample(tmp_path):
    stem = tmp_path / "sample-edited"
    proc = subprocess.run([sys.executable, os.path.join(ROOT, "examples", "open_document.py"),
                           os.path.join(ROOT, "examples", "sample.psd"), str(stem)],
                          env=dict(os.environ, PYTHONPATH=STAGE), capture_output=True, text=True, timeout=120)
    assert proc.returncode == 0, proc.stderr
    assert "96x64, RGB, 8 bits per channel, 3 layer record(s)" in proc.stdout
    assert "reopened" in proc.stdout and "top layer 'Edited top layer'" in proc.stdout
    assert "Layer 'Red square': (0, 0)-(96, 64), opacity 200, hidden" in proc.stdout.split("reopened")[1]
    assert (tmp_path / "sample-edited.png").read_bytes().startswith(b"\x89PNG")


def test_the_example_lists_groups_flat_and_writes_under_the_build_tree(fmt, tmp_path):
    doc = fmt.PsdImage(8, 8)
    doc.add_regular_layer()
    group = doc.add_layer_group("Group", 1, True)
    child = fmt.layers.Layer()
    child.name = "Inside"
    group.add_layer(child)
    source = tmp_path / "grouped.psd"
    doc.save(str(source))
    proc = subprocess.run([sys.executable, os.path.join(ROOT, "examples", "open_document.py"), str(source)],
                          env=dict(os.environ, PYTHONPATH=STAGE), capture_output=True, text=True, timeout=120)
    assert proc.returncode == 0, proc.stderr
    listing = proc.stdout.split("reopened")[0]
    assert "4 layer record(s)" in listing
    assert "  1 SectionDividerLayer '</Layer group>'" in listing and "  2   Layer 'Inside'" in listing
    assert "  3 LayerGroup 'Group'" in listing and "renaming 'Inside' to 'Edited top layer'" in listing
    assert sorted(os.listdir(tmp_path)) == ["grouped.psd"]
    saved = os.path.join(ROOT, "build", "example-output", "grouped-edited.psd")
    assert [l.name for l in fmt.PsdImage(saved).layers] == ["Layer 1", "</Layer group>", "Edited top layer", "Group"]


def test_the_readme_shows_a_user_how(fmt, tmp_path):
    code = readme_usage(tmp_path)
    assert "numpy.fromiter(pixels, numpy.int32, count)" in code
    proc = subprocess.run([sys.executable, "-c", code], cwd=tmp_path, env=dict(os.environ, PYTHONPATH=STAGE),
                          capture_output=True, text=True, timeout=120)
    assert proc.returncode == 0, proc.stderr
    assert "96 64 RGB" in proc.stdout and "Proxy error(Brimle.PSD.CoreExceptions.ImageLoadException)" in proc.stdout
    assert "Proxy error(System.IO.FileNotFoundException): Could not find file" in proc.stdout
    assert proc.stdout.rstrip().endswith("From a PNG")
    assert sorted(p.name for p in tmp_path.iterdir()) == [
        "not-a-document.psd", "poster-edited.psd", "poster.jpg", "poster.png", "poster.psd", "title.png"]
    # The moved layer kept its size, and the layer saved alone is a PNG of that size.
    sample, edited = fmt.PsdImage(os.path.join(ROOT, "examples", "sample.psd")), fmt.PsdImage(str(tmp_path / "poster-edited.psd"))
    moved = next(l for l in edited.layers if l.name == "Title")
    top = sample.layers[-1]
    assert (moved.left, moved.top, moved.width, moved.height) == (top.left + 10, top.top, top.width, top.height)
    png = (tmp_path / "title.png").read_bytes()
    assert png.startswith(b"\x89PNG") and struct.unpack(">II", png[16:24]) == (top.width, top.height)


def test_the_readme_exports_the_top_layer_with_pixels_when_the_top_record_is_a_group(fmt, tmp_path):
    from psd_corpus import CORPUS
    from PIL import Image
    import numpy
    code = readme_usage(tmp_path)
    shutil.copy(os.path.join(CORPUS, "group.psd"), tmp_path / "poster.psd")
    proc = subprocess.run([sys.executable, "-c", code], cwd=tmp_path, env=dict(os.environ, PYTHONPATH=STAGE),
                          capture_output=True, text=True, timeout=120)
    assert proc.returncode == 0, proc.stderr
    doc = fmt.PsdImage(os.path.join(CORPUS, "group.psd"))
    assert doc.layers[-1].name == "Group 1"
    layer = doc.layers[-2]  # the group's one child, "Shape 1"
    title = numpy.asarray(Image.open(tmp_path / "title.png").convert("RGBA"))
    assert title.shape[:2] == (layer.height, layer.width) and title[..., 3].max() == 255


def test_a_run_without_the_corpus_says_why_its_tests_skip(tmp_path):
    missing = tmp_path / "no-corpus"
    proc = subprocess.run([sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider",
                           os.path.join(ROOT, "tests", "test_psd_reader.py")],
                          env=dict(os.environ, BRIMLE_PSD_CORPUS=str(missing)), capture_output=True, text=True,
                          timeout=300, cwd=ROOT)
    last = proc.stdout.strip().splitlines()
    assert f"corpus tests skipped: the document corpus is not on this machine (no {missing}-reference.json" in last[-2]
    assert "skipped" in last[-1]
