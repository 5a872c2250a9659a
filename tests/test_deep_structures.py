"""Structures nested deep inside a document's blocks, on a thread with a small stack: engine data of
dictionaries nested as deep as its reader holds (256 levels) is read, changed and written again, its walks
taking no stack of the depth; a descriptor nested as deep as its reader holds, or far deeper (then refused:
the block kept as read), is read and saved."""

import io

import numpy
import pytest

import psd_writer
import text_documents
from conftest import SANITIZED, run_child

SMALL_STACK = r"""
import io, threading
import brimle.psd as psd
data, stack = DATA, STACK
out = {}
def work():
    try:
        doc = psd.fileformats.psd.PsdImage(io.BytesIO(data))
        layers = psd.fileformats.psd.layers
        (layer,) = [layers.TextLayer._cast_to(l).value for l in doc.layers if layers.TextLayer._is_assignable(l)]
        layer.update_text("changed")
        saved = io.BytesIO()
        doc.save(saved)
        again = psd.fileformats.psd.PsdImage(io.BytesIO(saved.getvalue()))
        (layer,) = [layers.TextLayer._cast_to(l).value for l in again.layers if layers.TextLayer._is_assignable(l)]
        out["text"] = layer.text
        out["saved"] = saved.getvalue().hex()
        del doc, again, layer
    except Exception as e:
        out["error"] = repr(e)
threading.stack_size(stack)
thread = threading.Thread(target=work)
thread.start()
thread.join()
emit(out)
"""


def nested_resource(depth):
    """An entry of the engine data's resource dictionary nesting `depth` dictionaries."""
    return b"/Deep " + b"<< /A " * depth + b"0 " + b">> " * depth


@pytest.mark.parametrize("depth", [250])
def test_engine_data_nested_deep_is_read_changed_and_written_on_a_small_stack(depth):
    alpha = numpy.zeros((40, 60), numpy.uint8)
    alpha[10:20, 5:30] = 255
    data = text_documents.document("deep", alpha, resources=nested_resource(depth))
    stack = (512 if SANITIZED else 128) << 10  # the sanitizers' red zones make every frame larger
    child = run_child(SMALL_STACK.replace("DATA", repr(data)).replace("STACK", str(stack)))
    assert child.returncode == 0 and child.value is not None, (child.returncode, child.stderr[-2000:])
    assert "error" not in child.value, child.value["error"]
    assert child.value["text"] == "changed"
    saved = bytes.fromhex(child.value["saved"])
    # The nesting written back whole: every level's key and bracket.
    assert saved.count(b"/A") >= depth


DESCRIPTOR_STACK = r"""
import io, threading
import brimle.psd as psd
data, stack = DATA, STACK
out = {}
def work():
    try:
        doc = psd.fileformats.psd.PsdImage(io.BytesIO(data))
        png = io.BytesIO()
        doc.save(png, psd.imageoptions.PngOptions())
        saved = io.BytesIO()
        doc.save(saved)
        out["same"] = saved.getvalue() == data
        out["layers"] = [l.name for l in psd.fileformats.psd.PsdImage(io.BytesIO(saved.getvalue())).layers]
        del doc
    except Exception as e:
        out["error"] = repr(e)
threading.stack_size(stack)
thread = threading.Thread(target=work)
thread.start()
thread.join()
emit(out)
"""


@pytest.mark.parametrize("depth", [14, 200])
def test_a_fill_layer_whose_descriptor_nests_deep_opens_and_saves_on_a_small_stack(depth):
    nested = ("long", 1)
    for _ in range(depth):
        nested = ("Objc", b"null", [(b"A   ", nested)])
    block = psd_writer.descriptor_block(b"null", [(b"Clr ", psd_writer.rgb_color(255, 0, 0)), (b"Deep", nested)])
    planes = {c: bytes(16) for c in (-1, 0, 1, 2)}
    layer = psd_writer.Layer("fill", 0, 0, 4, 4, planes, blocks=psd_writer.tagged(b"SoCo", block))
    data = psd_writer.document(4, 4, 3, psd_writer.merged_raw([bytes(16)] * 3), layers=[layer])
    stack = (512 if SANITIZED else 128) << 10
    child = run_child(DESCRIPTOR_STACK.replace("DATA", repr(data)).replace("STACK", str(stack)))
    assert child.returncode == 0 and child.value is not None, (child.returncode, child.stderr[-2000:])
    assert "error" not in child.value, child.value["error"]
    assert child.value["same"] and child.value["layers"] == ["fill"]
