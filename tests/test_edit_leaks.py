"""Edits that keep nothing once their document is released: text edits, replaced smart-object contents and
the layers of 16- and 32-bit documents (edited, and moved between documents of other depths and modes), each
opened, edited, saved and released again and again, leave no managed handle behind; a long run of text edits
keeps the process's resident memory flat. ./run-tests --leaks runs this file too."""

import io
import os
import shutil
import sys

import pytest

from conftest import CORPUS, SANITIZED, handles_left, run_child
from psd_corpus import REFERENCE, crafted
from test_psd_text import FONTS, RUNS, TEXT, type_tool

needs_corpus = pytest.mark.skipif(not REFERENCE, reason="the document corpus is not on this machine")


def text_document(tmp_path):
    path = tmp_path / "text.psd"
    path.write_bytes(crafted(blocks=[(b"TySh", type_tool(TEXT, RUNS, FONTS))]))
    return str(path)


def text_edit(psd, fmt, tmp_path):
    path = text_document(tmp_path)

    def run():
        doc = fmt.PsdImage(path)
        (layer,) = [fmt.layers.TextLayer._cast_to(l).value for l in doc.layers if fmt.layers.TextLayer._is_assignable(l)]
        layer.update_text("Changed and longer text")
        doc.save(io.BytesIO())
    return run


def smart_contents(psd, fmt, tmp_path):
    Image = pytest.importorskip("PIL.Image")
    path = tmp_path / "smart.psd"
    shutil.copy(os.path.join(CORPUS, "layers/smartobject-layer.psd"), path)
    Image.new("RGBA", (6, 5), (200, 10, 10, 255)).save(tmp_path / "red.png")

    def run():
        doc = fmt.PsdImage(str(path))
        so = fmt.layers.smartobjects.SmartObjectLayer
        (layer,) = [so._cast_to(l).value for l in doc.layers if so._is_assignable(l)]
        layer.replace_contents(str(tmp_path / "red.png"))
        doc.save(io.BytesIO())
    return run


def deep_edits(psd, fmt, tmp_path):
    deep, other = os.path.join(CORPUS, "32bit5x5.psd"), os.path.join(CORPUS, "colormodes/4x4_16bit_lab.psd")

    def run():
        doc = fmt.PsdImage(deep)
        doc.layers[1].save_argb_32_pixels(psd.Rectangle(0, 0, 1, 1), [-16777216 | 0x102030])
        doc.layers[2].rotate(90.0)
        doc.save(io.BytesIO())
        target = fmt.PsdImage(other)
        target.add_layer(doc.layers[1])
        target.save(io.BytesIO())
    return run


EDITS = {"text edit": text_edit, "smart-object contents": smart_contents, "deep documents": deep_edits}


@needs_corpus
@pytest.mark.parametrize("edit", sorted(EDITS))
def test_an_edited_and_saved_document_released_leaves_no_handle(psd, fmt, probe, tmp_path, edit):
    run = EDITS[edit](psd, fmt, tmp_path)
    run()  # what is made once (bound members, fonts) is made before the count
    assert handles_left(probe, run) == 0


# Text edits of freshly opened documents, each saved and released: the resident memory after a warm-up and
# after `CYCLES` more.
LONG_RUN = r'''
import gc, io, resource
import brimle.psd as psd
fmt = psd.fileformats.psd
def resident():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * resource.getpagesize()
def cycle():
    doc = fmt.PsdImage(PATH)
    (layer,) = [fmt.layers.TextLayer._cast_to(l).value for l in doc.layers if fmt.layers.TextLayer._is_assignable(l)]
    layer.update_text("Changed and longer text")
    doc.save(io.BytesIO())
for _ in range(300):
    cycle()
gc.collect()
before = resident()
for _ in range(CYCLES):
    cycle()
gc.collect()
emit([before, resident()])
'''


@pytest.mark.skipif(SANITIZED or hasattr(sys, "gettotalrefcount"),
                    reason="the sanitizer's allocator and the debug interpreter keep memory of their own")
def test_a_long_run_of_text_edits_keeps_resident_memory_flat(tmp_path):
    code = LONG_RUN.replace("PATH", repr(text_document(tmp_path))).replace("CYCLES", "1500")
    child = run_child(code, unset=["BRIMLE_STANDIN_JOURNAL"])
    assert child.returncode == 0 and child.value, child.stderr[-2000:]
    before, after = child.value
    assert after - before <= before * 0.05, (before, after)
