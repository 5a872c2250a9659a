"""Structures nested deep inside a document's blocks, on a thread with a small stack: engine data of
dictionaries nested as deep as its reader holds (256 levels) is read, changed and written again, its walks
taking no stack of the depth, and nested far deeper is refused, the layer drawn and saved as read; a
descriptor nested far deeper than any stack could take in a walk of it (its reads bound only by the 65,536
values they make) is read, changed, resized and saved; a type tool block nested past its reader's bound, or
an effects block nested deep, is drawn, and kept byte for byte by a save that rewrites its layer."""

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


REFUSED_STACK = on_a_small_stack("data, stack = open(PATH, 'rb').read(), STACK", r"""
        doc = psd.fileformats.psd.PsdImage(io.BytesIO(data))
        layers = psd.fileformats.psd.layers
        (layer,) = [layers.TextLayer._cast_to(l).value for l in doc.layers if layers.TextLayer._is_assignable(l)]
        out["text"] = layer.text
        png = io.BytesIO()
        doc.save(png, psd.imageoptions.PngOptions())
        saved = io.BytesIO()
        doc.save(saved)
        out["same"] = saved.getvalue() == data
        layer.update_text("changed")
""")


def test_engine_data_nested_past_its_reader_s_bound_is_refused_cleanly_on_a_small_stack(tmp_path):
    alpha = numpy.zeros((40, 60), numpy.uint8)
    alpha[10:20, 5:30] = 255
    path = tmp_path / "deep.psd"
    path.write_bytes(text_documents.document("deep", alpha, resources=nested_resource(20000)))
    stack = (512 if SANITIZED else 128) << 10
    child = run_child(REFUSED_STACK.replace("PATH", repr(str(path))).replace("STACK", str(stack)))
    assert child.returncode == 0 and child.value is not None, (child.returncode, child.stderr[-2000:])
    assert child.value["text"] == "deep" and child.value["same"]  # read, drawn and saved as the file held it
    assert child.value["error"] == (
        "RuntimeError(\"Proxy error(System.InvalidOperationException): The text of layer 'Text' cannot be changed: its "
        "'TySh' block cannot be read whole: its engine data does not parse: it nests beyond 256 levels.\")")


DESCRIPTOR_STACK = on_a_small_stack("data, stack = open(PATH, 'rb').read(), STACK", r"""
        doc = psd.fileformats.psd.PsdImage(io.BytesIO(data))
        png = io.BytesIO()
        doc.save(png, psd.imageoptions.PngOptions())
        saved = io.BytesIO()
        doc.save(saved)
        out["same"] = saved.getvalue() == data
        out["layers"] = [l.name for l in psd.fileformats.psd.PsdImage(io.BytesIO(saved.getvalue())).layers]
        del doc
""")


@pytest.mark.parametrize("depth, kind", [(14, "Objc"), (200, "Objc"), (20000, "Objc"), (20000, "VlLs")])
def test_a_fill_layer_whose_descriptor_nests_deep_opens_and_saves_on_a_small_stack(tmp_path, depth, kind):
    block = psd_writer.descriptor_block(b"null", [(b"Clr ", psd_writer.rgb_color(255, 0, 0)), deep_item(depth, kind)])
    planes = {c: bytes(16) for c in (-1, 0, 1, 2)}
    layer = psd_writer.Layer("fill", 0, 0, 4, 4, planes, blocks=psd_writer.tagged(b"SoCo", block))
    path = tmp_path / "deep.psd"
    path.write_bytes(psd_writer.document(4, 4, 3, psd_writer.merged_raw([bytes(16)] * 3), layers=[layer]))
    stack = (512 if SANITIZED else 128) << 10
    child = run_child(DESCRIPTOR_STACK.replace("PATH", repr(str(path))).replace("STACK", str(stack)))
    assert child.returncode == 0 and child.value is not None, (child.returncode, child.stderr[-2000:])
    assert "error" not in child.value, child.value["error"]
    assert child.value["same"] and child.value["layers"] == ["fill"]


DEEP_EDIT_STACK = on_a_small_stack("data, stack = open(PATH, 'rb').read(), STACK", r"""
        doc = psd.fileformats.psd.PsdImage(io.BytesIO(data))
        ly = psd.fileformats.psd.layers
        fill = ly.fillsettings.ColorFillSettings._cast_to(ly.filllayers.FillLayer._cast_to(doc.layers[0]).value.fill_settings).value
        fill.color = psd.Color.from_argb(255, 10, 200, 30)
        doc.resize(8, 8, psd.ResizeType.BILINEAR_RESAMPLE)
        png = io.BytesIO()
        doc.save(png, psd.imageoptions.PngOptions())
        saved = io.BytesIO()
        doc.save(saved)
        again = psd.fileformats.psd.PsdImage(io.BytesIO(saved.getvalue()))
        fill = ly.fillsettings.ColorFillSettings._cast_to(ly.filllayers.FillLayer._cast_to(again.layers[0]).value.fill_settings).value
        out["color"] = [fill.color.r, fill.color.g, fill.color.b]
        out["size"] = [again.width, again.height]
        out["png"] = png.getvalue().hex()
        out["saved"] = saved.getvalue().hex()
        del doc, again, fill
""")


@pytest.mark.parametrize("kind", ["Objc", "VlLs"])
def test_a_descriptor_nested_far_deeper_than_a_stack_holds_is_changed_resized_and_saved_on_a_small_stack(tmp_path, kind):
    # 20,000 levels: a walk taking some 100 bytes of stack a level would need 2 MB; the fill's settings and an
    # effect in its effects block are walked when read, copied, changed, resized (every length and bounds
    # within them mapped) and written.
    from PIL import Image
    deep = deep_item(20000, kind)
    fill = psd_writer.descriptor_block(b"null", [(b"Clr ", psd_writer.rgb_color(255, 0, 0)), deep])
    planes = {c: bytes([v]) * 16 for c, v in zip((-1, 0, 1, 2), (255, 255, 0, 0))}
    blocks = psd_writer.tagged(b"SoCo", fill) + psd_writer.tagged(b"lfx2", effects_block(deep))
    layer = psd_writer.Layer("fill", 0, 0, 4, 4, planes, blocks=blocks)
    path = tmp_path / "deep.psd"
    path.write_bytes(psd_writer.document(4, 4, 3, psd_writer.merged_raw([bytes(16)] * 3), layers=[layer]))
    stack = (512 if SANITIZED else 64) << 10  # a stream's read once kept a buffer of 64 KiB on the stack
    child = run_child(DEEP_EDIT_STACK.replace("PATH", repr(str(path))).replace("STACK", str(stack)))
    assert child.returncode == 0 and child.value is not None, (child.returncode, child.stderr[-2000:])
    assert "error" not in child.value, child.value["error"]
    assert child.value["color"] == [10, 200, 30] and child.value["size"] == [8, 8]
    saved = bytes.fromhex(child.value["saved"])
    assert saved.count(deep[1][1]) == 2  # the nesting written back whole in both blocks
    with Image.open(io.BytesIO(bytes.fromhex(child.value["png"]))) as image:  # the layer under its blue overlay
        assert image.size == (8, 8) and max(abs(a - b) for a, b in zip(image.convert("RGB").getpixel((4, 4)), (128, 0, 127))) <= 1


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


# The type tool's reader holds 64 levels: a block nested deeper is kept as read. The effects reader holds as
# deep as its values go, and a block nobody changed is kept as read too.
@pytest.mark.parametrize("key, make", [(b"lfx2", effects_block), (b"TySh", type_block)], ids=["effects", "type tool"])
@pytest.mark.parametrize("depth, kind", [(70, "Objc"), (100, "VlLs"), (3000, "Objc")])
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
