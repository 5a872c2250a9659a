"""The batch example: a template filled from rows on a pool of processes and on a local cluster of worker
processes writes what the serial run writes, byte for byte, with each row's own text and picture; rows that
name no layer, or no safe file name, fail before any work; what the README says does not pickle fails with the
texts it quotes."""

import io
import json
import os
import pickle

import pytest

from conftest import ROOT, SANITIZED, package_run

Image = pytest.importorskip("PIL.Image")
psd_tools = pytest.importorskip("psd_tools")

BATCH = os.path.join(ROOT, "examples", "batch.py")
ROWS = 6  # the demo's


def run_batch(args, cwd):
    return package_run([BATCH, *args], cwd=cwd, timeout=300)


def outputs(folder):
    return {name: (folder / name).read_bytes() for name in sorted(os.listdir(folder)) if name.startswith("card-")}


@pytest.fixture(scope="module")
def demo(tmp_path_factory):
    """The demo's template, pictures and rows, and its serial run with the files sent as paths."""
    folder = tmp_path_factory.mktemp("batch")
    proc = run_batch(["--demo", "demo", "--engine", "serial"], folder)
    assert proc.returncode == 0, proc.stderr
    return folder


def test_the_serial_run_fills_each_row(demo):
    rows = json.loads((demo / "demo" / "rows.json").read_text())
    made = outputs(demo / "demo")
    assert len(rows) == ROWS and len(made) == 2 * ROWS
    seen = set()
    for row in rows:
        document = psd_tools.PSDImage.open(io.BytesIO(made[row["name"] + ".psd"]))
        texts = {layer.name: layer.text for layer in document.descendants() if layer.kind == "type"}
        assert texts == {"Title": row["Title"], "Subtitle": row["Subtitle"]}
        picture = Image.open(demo / "demo" / row["Photo"]).convert("RGBA")
        png = Image.open(io.BytesIO(made[row["name"] + ".png"]))
        assert png.mode == "RGBA"
        # The smart object sits at (180, 90), 120x90: its middle is the row's picture, over the background.
        assert png.getpixel((240, 135)) == picture.getpixel((60, 45))
        assert png.getpixel((10, 190)) == (211, 211, 211, 255)
        seen.add(png.getpixel((240, 135)))
    assert len(seen) == ROWS


@pytest.fixture(scope="module")
def serial_bytes(demo):
    """The serial run with the files sent as bytes (a picture sent so is embedded without its file name)."""
    demo_folder = demo / "demo"
    out = demo / "serial-bytes"
    proc = run_batch([str(demo_folder / "template.psd"), str(demo_folder / "rows.json"), str(out), "--engine", "serial",
                      "--send", "bytes"], demo)
    assert proc.returncode == 0, proc.stderr
    return outputs(out)


@pytest.mark.parametrize("engine, send", [("processes", "paths"), ("distributed", "bytes")])
def test_processes_and_a_cluster_write_what_the_serial_run_writes(demo, serial_bytes, tmp_path, engine, send):
    if engine == "distributed":
        pytest.importorskip("distributed", reason="the distributed package is not installed (python3-distributed)")
        if SANITIZED:
            pytest.skip("a cluster of interpreters under the sanitizers' runtime: the plain build's run covers it")
    template, rows = str(demo / "demo" / "template.psd"), str(demo / "demo" / "rows.json")
    out = tmp_path / engine
    proc = run_batch([template, rows, str(out), "--engine", engine, "--send", send, "--workers", "2"], tmp_path)
    assert proc.returncode == 0, proc.stderr
    assert outputs(out) == (outputs(demo / "demo") if send == "paths" else serial_bytes)


@pytest.mark.parametrize("row, message", [
    ({"name": "card-x", "Caption": "no such layer"}, "the template has no text layer or smart object named 'Caption'"),
    ({"name": "../outside", "Title": "x"}, "row 0 needs a distinct \"name\""),
    ({"name": "card-x", "Title": 3}, "every value must be a string"),
], ids=["unknown layer", "name outside the folder", "not a string"])
def test_bad_rows_fail_before_any_work(demo, tmp_path, row, message):
    rows = tmp_path / "rows.json"
    rows.write_text(json.dumps([row]))
    proc = run_batch([str(demo / "demo" / "template.psd"), str(rows), str(tmp_path / "out"), "--engine", "serial"],
                     tmp_path)
    assert proc.returncode == 1 and message in proc.stderr, proc.stderr
    assert os.listdir(tmp_path / "out") == [] and not (tmp_path / "outside.psd").exists()


def at_scale():
    readme = open(os.path.join(ROOT, "README.md"), encoding="utf-8").read()
    return readme.split("## At scale", 1)[1].split("\n## ", 1)[0]


def test_what_does_not_pickle_fails_as_the_readme_says(psd):
    section = " ".join(at_scale().split())
    member = psd.fileformats.png.PngColorType.TRUECOLOR_WITH_ALPHA
    assert psd.fileformats.png.PngColorType(int(member)) is member
    for value in (member, psd.fileformats.psd.PsdImage(2, 2)):
        with pytest.raises((pickle.PicklingError, TypeError)) as error:
            pickle.dumps(value)
        text = f"{type(error.value).__name__}: {error.value}"
        assert text in section, text
