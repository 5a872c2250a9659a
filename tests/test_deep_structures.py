"""Structures nested deep inside a document's blocks, on a thread with a small stack: engine data of
dictionaries nested as deep as its reader holds (256 levels) is read, changed and written again, its walks
taking no stack of the depth; a descriptor nested as deep as its reader holds, or far deeper (then refused:
the block kept as read), is read and saved; an effects or type tool block nested past its readers' bounds is
drawn, and kept byte for byte by a save that rewrites its layer."""

import io
import struct
import textwrap

import numpy
import pytest

import psd_writer
import text_documents
from conftest import SANITIZED, run_child


def on_a_small_stack(inputs, work):
    """A child's code: after `inputs` (a line naming the values it is given), the statements `work` (which fill
    `out`) on a thread whose stack is `stack` bytes, any exception they raise in out["error"]; `out` emitted."""
    indented = textwrap.indent(textwrap.dedent(work).strip("\n"), " " * 8) + "\n"
    return ("import io, threading\nimport brimle.psd as psd\n" + inputs + "\nout = {}\ndef work():\n    try:\n" + indented +
            "    except Exception as e:\n        out[\"error\"] = repr(e)\nthreading.stack_size(stack)\n"
            "thread = threading.Thread(target=work)\nthread.start()\nthread.join()\nemit(out)\n")


SMALL_STACK = on_a_small_stack("data, stack = DATA, STACK", r"""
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
""")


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


DESCRIPTOR_STACK = on_a_small_stack("data, stack = DATA, STACK", r"""
        doc = psd.fileformats.psd.PsdImage(io.BytesIO(data))
        png = io.BytesIO()
        doc.save(png, psd.imageoptions.PngOptions())
        saved = io.BytesIO()
        doc.save(saved)
        out["same"] = saved.getvalue() == data
        out["layers"] = [l.name for l in psd.fileformats.psd.PsdImage(io.BytesIO(saved.getvalue())).layers]
        del doc
""")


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


KEPT_STACK = on_a_small_stack("path, stack = PATH, STACK", r"""
        doc = psd.fileformats.psd.PsdImage(path)
        layer = doc.layers[0]
        out["effects"] = len(layer.blending_options.effects)
        layer.name = "renamed"
        layer.opacity = 200
        png = io.BytesIO()
        doc.save(png, psd.imageoptions.PngOptions())
        out["png"] = len(png.getvalue()) > 0
        saved = io.BytesIO()
        doc.save(saved)
        out["saved"] = saved.getvalue().hex()
        del doc, layer
""")


def deep_item(depth, kind):
    """An item nesting `depth` descriptors (`Objc`) or lists (`VlLs`) around a number, its bytes made level by
    level (deeper than the writer's own recursion goes)."""
    nested = b"long" + struct.pack(">i", 1)
    for _ in range(depth):
        nested = (b"Objc" + psd_writer.descriptor(b"null", [(b"A   ", ("raw", nested))]) if kind == "Objc"
                  else b"VlLs" + struct.pack(">I", 1) + nested)
    return (b"Deep", ("raw", nested))


def effects_block(deep):
    overlay = ("Objc", b"SoFi", [(b"enab", ("bool", True)), (b"Md  ", ("enum", b"BlnM", b"Nrml")),
                                 (b"Clr ", psd_writer.rgb_color(0, 0, 255)), (b"Opct", ("UntF", b"#Prc", 50.0))])
    items = [(b"Scl ", ("UntF", b"#Prc", 100.0)), (b"masterFXSwitch", ("bool", True)), (b"SoFi", overlay), deep]
    return psd_writer.descriptor_block(b"null", items, versions=(0,))


def type_block(deep):
    from test_psd_text import FONTS, RUNS, engine
    text = psd_writer.descriptor(b"TxLr", [(b"Txt ", ("TEXT", "deep")), (b"EngineData", ("tdta", engine("deep", RUNS, FONTS))), deep])
    warp = psd_writer.descriptor(b"warp", [])
    return (struct.pack(">H6d", 1, 1, 0, 0, 1, 0, 0) + struct.pack(">HI", 50, 16) + text + struct.pack(">HI", 1, 16) + warp +
            struct.pack(">4i", 0, 0, 4, 4))


# Their readers hold 32 levels (effects) and 64 (type tool): each block nested deeper is kept as read.
@pytest.mark.parametrize("key, make", [(b"lfx2", effects_block), (b"TySh", type_block)], ids=["effects", "type tool"])
@pytest.mark.parametrize("depth, kind", [(40, "Objc"), (100, "VlLs"), (3000, "Objc")])
def test_a_descriptor_nested_past_its_reader_s_bound_is_kept_byte_for_byte_on_a_small_stack(tmp_path, key, make, depth, kind):
    block = make(deep_item(depth, kind))
    planes = {c: bytes([v]) * 16 for c, v in zip((-1, 0, 1, 2), (255, 200, 100, 50))}
    layer = psd_writer.Layer("deep", 0, 0, 4, 4, planes, blocks=psd_writer.tagged(key, block))
    data = psd_writer.document(4, 4, 3, psd_writer.merged_raw([bytes(16)] * 3), resources=psd_writer.version_info(False),
                               layers=[layer])
    path = tmp_path / "deep.psd"
    path.write_bytes(data)
    stack = (512 if SANITIZED else 128) << 10
    child = run_child(KEPT_STACK.replace("PATH", repr(str(path))).replace("STACK", str(stack)))
    assert child.returncode == 0 and child.value is not None, (child.returncode, child.stderr[-2000:])
    assert "error" not in child.value, child.value["error"]
    assert child.value["png"]
    saved = bytes.fromhex(child.value["saved"])
    tagged = psd_writer.tagged(key, block)
    assert saved.count(tagged) == 1 and b"renamed" in saved  # the block as the file held it, the rest rewritten
