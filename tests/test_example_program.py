"""The example program, the README's main job: it opens the bundled sample, edits it, saves a PSD and a PNG
and reopens the saved document with the edit in place."""

import os
import subprocess
import sys

from conftest import ROOT, STAGE


def test_the_example_opens_edits_saves_and_reopens_the_sample(tmp_path):
    stem = tmp_path / "sample-edited"
    proc = subprocess.run([sys.executable, os.path.join(ROOT, "examples", "open_document.py"),
                           os.path.join(ROOT, "examples", "sample.psd"), str(stem)],
                          env=dict(os.environ, PYTHONPATH=STAGE), capture_output=True, text=True, timeout=120)
    assert proc.returncode == 0, proc.stderr
    assert "96x64, RGB, 8 bits per channel, 3 top-level layer(s)" in proc.stdout
    assert "reopened" in proc.stdout and "top layer 'Edited top layer'" in proc.stdout
    assert "'Red square': (0, 0)-(96, 64), opacity 200, hidden" in proc.stdout.split("reopened")[1]
    assert (tmp_path / "sample-edited.png").read_bytes().startswith(b"\x89PNG")
