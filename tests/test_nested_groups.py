"""Groups nested deep. A document whose groups nest as deep as the stand-in holds (1000 levels) exports and
saves after an edit with every level kept; one nested deeper is refused when opened, with the load
exception naming the depth, whatever opens it, and one made deeper by adding a group fails its save and
export: never a crash in a walk of its layer tree, nor in the making of effects of groups nested in groups
that bear effects."""

import io
import struct

import pytest

from conftest import SANITIZED, run_child
import psd_writer as w

MOST = 1000


def group_record(section):
    """An empty layer record with a section divider block of the type (1 an open group, 3 a group's end)."""
    record = struct.pack(">iiiiH", 0, 0, 0, 0, 4)
    record += b"".join(struct.pack(">hI", cid, 2) for cid in (-1, 0, 1, 2))
    record += b"8BIMnorm" + bytes([255, 0, 8, 0])
    extra = struct.pack(">II", 0, 0) + b"\x01g\x00\x00" + b"8BIMlsct" + struct.pack(">II", 4, section)
    return record + struct.pack(">I", len(extra)) + extra


def pixel_record(size):
    """A layer record of size x size pixels (its four channels stored raw)."""
    record = struct.pack(">iiiiH", 0, 0, size, size, 4)
    record += b"".join(struct.pack(">hI", cid, 2 + size * size) for cid in (-1, 0, 1, 2))
    record += b"8BIMnorm" + bytes([255, 0, 8, 0])
    extra = struct.pack(">II", 0, 0) + b"\x01p\x00\x00"
    return record + struct.pack(">I", len(extra)) + extra


def nested_groups(depth, size=4, inner=False):
    """A document of `depth` groups, each the only child of the one above it; with `inner`, the innermost
    holds a layer of opaque pixels (255, 10, 90)."""
    records = [group_record(3)] * depth + ([pixel_record(size)] if inner else []) + [group_record(1)] * depth
    empty = b"\x00\x00" * 4 * depth
    pixels = b"".join(b"\x00\x00" + bytes([v]) * (size * size) for v in (255, 255, 10, 90)) if inner else b""
    info = struct.pack(">h", len(records)) + b"".join(records) + empty + pixels + empty
    layers = struct.pack(">I", len(info)) + info
    section = struct.pack(">I", len(layers) + 4) + layers + struct.pack(">I", 0)
    header = b"8BPS" + struct.pack(">H6xHIIHH", 1, 3, size, size, 8, 3)
    return header + struct.pack(">II", 0, 0) + section + struct.pack(">H", 0) + bytes(3 * size * size)


def depth_of(psd, doc):
    """How deep the document's groups nest, walked down from its topmost group."""
    LayerGroup = psd.fileformats.psd.layers.LayerGroup

    def inner_group(layers):
        return next((LayerGroup._cast_to(l).value for l in reversed(layers) if LayerGroup._is_assignable(l)), None)

    level, group = 0, inner_group(doc.layers)
    while group is not None:
        level += 1
        group = inner_group(group.layers)
    return level


@pytest.fixture(scope="module")
def deepest(tmp_path_factory):
    path = tmp_path_factory.mktemp("nested") / "deepest.psd"
    path.write_bytes(nested_groups(MOST))
    return path


def test_the_deepest_nesting_held_exports_and_saves_after_an_edit(psd, deepest):
    from PIL import Image
    doc = psd.fileformats.psd.PsdImage(str(deepest))
    png = io.BytesIO()
    doc.save(png, psd.imageoptions.PngOptions())
    png.seek(0)
    with Image.open(png) as image:
        assert image.size == (4, 4)
    doc.layers[MOST].name = "innermost"
    saved = io.BytesIO()
    doc.save(saved)
    again = psd.fileformats.psd.PsdImage(io.BytesIO(saved.getvalue()))
    assert len(again.layers) == 2 * MOST and again.layers[MOST].name == "innermost"
    assert depth_of(psd, again) == MOST


@pytest.mark.parametrize("depth", [MOST + 1, 16383])
@pytest.mark.parametrize("opener", ["PsdImage path", "PsdImage stream", "Image.load"])
def test_a_deeper_nesting_is_refused_when_opened(psd, tmp_path, depth, opener):
    path = tmp_path / "deep.psd"
    path.write_bytes(nested_groups(depth))
    open_it = {
        "PsdImage path": lambda: psd.fileformats.psd.PsdImage(str(path)),
        "PsdImage stream": lambda: psd.fileformats.psd.PsdImage(io.BytesIO(path.read_bytes())),
        "Image.load": lambda: psd.Image.load(str(path)),
    }[opener]
    expected = (f"Proxy error(Brimle.PSD.CoreExceptions.ImageLoadException): Image loading failed: groups nested "
                f"{depth} deep, more than the {MOST} levels a document may hold.")
    with pytest.raises(RuntimeError) as caught:
        open_it()
    assert str(caught.value) == expected


@pytest.mark.parametrize("save", ["PSD", "PNG"])
def test_a_group_added_below_the_deepest_level_fails_the_save(psd, deepest, save):
    doc = psd.fileformats.psd.PsdImage(str(deepest))
    doc.add_layer_group("deeper", MOST, True)  # between the innermost group's end and its record
    options = psd.imageoptions.PngOptions() if save == "PNG" else None
    out = io.BytesIO()
    with pytest.raises(RuntimeError) as caught:
        doc.save(out, options) if options else doc.save(out)
    assert str(caught.value) == ("Proxy error(Brimle.PSD.CoreExceptions.ImageSaveException): Image saving failed: "
                                 f"groups nested more than {MOST} levels deep.")


# Opens, composites, edits, flattens and saves on a thread of a small stack: every walk of the tree (the
# records read into layers, their states, the composite's nodes and rows, the records written, the objects
# let go) takes no stack of its depth.
SMALL_STACK = r"""
import io, threading
import brimle.psd as psd
path, stack = PATH, STACK
out = {}
def png_of(doc):
    b = io.BytesIO()
    doc.save(b, psd.imageoptions.PngOptions())
    return b.getvalue()
def work():
    try:
        doc = psd.fileformats.psd.PsdImage(path)
        out["layers"] = len(doc.layers)
        out["shown"] = png_of(doc)
        inner = doc.layers[len(doc.layers) // 2]
        inner.name = "innermost"
        inner.opacity = 128
        out["edited"] = png_of(doc)
        saved = io.BytesIO()
        doc.save(saved)
        again = psd.fileformats.psd.PsdImage(io.BytesIO(saved.getvalue()))
        out["again"] = (len(again.layers), again.layers[len(again.layers) // 2].name)
        again.flatten_image()
        out["flattened"] = png_of(again)
        del doc, again
    except Exception as e:
        out["error"] = repr(e)
threading.stack_size(stack)
thread = threading.Thread(target=work)
thread.start()
thread.join()
emit({k: v.hex() if isinstance(v, bytes) else v for k, v in out.items()})
"""


@pytest.mark.parametrize("inner", [False, True], ids=["empty groups", "pixels in the innermost"])
def test_the_deepest_nesting_opens_composites_edits_and_saves_on_a_small_stack(tmp_path, inner):
    from PIL import Image
    import numpy as np
    depth = MOST - 1 if inner else MOST  # the pixel layer is a level of its own
    path = tmp_path / "deep.psd"
    path.write_bytes(nested_groups(depth, inner=inner))
    # The sanitizers' red zones make every frame several times larger.
    stack = (512 if SANITIZED else 128) << 10
    child = run_child(SMALL_STACK.replace("PATH", repr(str(path))).replace("STACK", str(stack)))
    assert child.returncode == 0 and child.value is not None, (child.returncode, child.stderr[-2000:])
    got = child.value
    assert "error" not in got, got["error"]
    assert got["layers"] == 2 * MOST - (1 if inner else 0) and got["again"] == [got["layers"], "innermost"]
    pictures = {k: np.asarray(Image.open(io.BytesIO(bytes.fromhex(got[k]))).convert("RGBA")) for k in ("shown", "edited", "flattened")}
    for name, picture in pictures.items():
        assert picture.shape == (4, 4, 4), name
    if inner:  # the layer shows through every level
        # (the file's merged image shows until the edit; then the layer at half opacity over white)
        assert np.abs(pictures["edited"].astype(int) - [255, 132, 172, 255]).max() <= 2, pictures["edited"][0, 0]
        assert (pictures["flattened"] == pictures["edited"]).all()


def test_a_group_moved_moves_the_layers_of_every_level_below_it(psd, tmp_path):
    path = tmp_path / "deep.psd"
    path.write_bytes(nested_groups(MOST - 1, inner=True))
    doc = psd.fileformats.psd.PsdImage(str(path))
    outer, inner = doc.layers[-1], doc.layers[MOST - 1]
    assert (inner.name, inner.left, inner.top) == ("p", 0, 0)
    outer.left += 3
    outer.top += 2
    assert (inner.left, inner.top, inner.right, inner.bottom) == (3, 2, 7, 6)


def shadowed_groups(depth, shadowed, size=4, blend=b"norm"):
    """A document of `depth` groups nested around a `size` x `size` layer of opaque (255, 10, 90) pixels at
    the foot of the canvas, each group under an enabled effect: the innermost `shadowed` under a drop shadow,
    each of them holding beside the group within it a pixel of (0, 255, 0) four rows above the one that group
    holds (so its layers reach rows above the shadows within it), the rest under a colour overlay at no
    opacity; the groups blend by `blend`. Its file holds no real merged image (an export composites)."""
    def block(klass, items):
        effect = ("Objc", klass, [(b"enab", ("bool", True)), (b"Md  ", ("enum", b"BlnM", b"Nrml"))] + items)
        items = [(b"Scl ", ("UntF", b"#Prc", 100.0)), (b"masterFXSwitch", ("bool", True)), (klass, effect)]
        return w.tagged(b"lfx2", w.descriptor_block(b"null", items, versions=(0,)))

    shadow = block(b"DrSh", [(b"Clr ", w.rgb_color(0, 0, 0)), (b"Opct", ("UntF", b"#Prc", 50.0)), (b"uglg", ("bool", False)),
                             (b"lagl", ("UntF", b"#Ang", 90.0)), (b"Dstn", ("UntF", b"#Pxl", 0.0)),
                             (b"Ckmt", ("UntF", b"#Pxl", 0.0)), (b"blur", ("UntF", b"#Pxl", 0.0))])
    overlay = block(b"SoFi", [(b"Clr ", w.rgb_color(0, 0, 255)), (b"Opct", ("UntF", b"#Prc", 0.0))])
    height = size + 4 * shadowed + 4
    empty = {cid: b"" for cid in (-1, 0, 1, 2)}
    section = lambda kind, extra=b"": w.tagged(b"lsct", struct.pack(">I", kind)) + extra  # noqa: E731

    def pixels(top, height, width, rgb):
        n = height * width
        return w.Layer("p", top, 0, top + height, width, {c: bytes([v]) * n for c, v in zip((-1, 0, 1, 2), (255,) + rgb)})

    layers = []
    for i in range(depth):  # the outermost group first, each one's end and what lies in it beneath the next
        k = depth - 1 - i   # counted from the innermost
        layers.append(w.Layer("e", 0, 0, 0, 0, empty, blocks=section(3)))
        if k < shadowed:
            layers.append(pixels(height - size - 4 * (k + 1), 1, 1, (0, 255, 0)))
    layers.append(pixels(height - size, size, size, (255, 10, 90)))
    layers += [w.Layer("g", 0, 0, 0, 0, empty, blocks=section(1, shadow if k < shadowed else overlay), blend=blend)
               for k in range(depth)]
    return w.document(size, height, 3, w.merged_raw([w.solid(size, height, 255)] * 3), resources=w.version_info(False),
                      layers=layers)


def test_nested_groups_each_with_effects_composite_and_save_on_a_small_stack(tmp_path):
    # A group's shadow is made from its layers composited on their own: here each group's layers reach a row
    # above the shadows within it, which are first needed while that group's shadow is made.
    from PIL import Image
    import numpy as np
    shadowed = 150  # the making of each within the one above took some 1.2 KiB of stack a level
    path = tmp_path / "shadowed.psd"
    path.write_bytes(shadowed_groups(MOST - 1, shadowed))
    stack = (512 if SANITIZED else 128) << 10
    child = run_child(SMALL_STACK.replace("PATH", repr(str(path))).replace("STACK", str(stack)))
    assert child.returncode == 0 and child.value is not None, (child.returncode, child.stderr[-2000:])
    got = child.value
    assert "error" not in got, got["error"]
    layers = 2 * (MOST - 1) + 1 + shadowed
    assert got["layers"] == layers and got["again"] == [layers, "innermost"]
    pictures = {k: np.asarray(Image.open(io.BytesIO(bytes.fromhex(got[k]))).convert("RGBA")).astype(int)
                for k in ("shown", "edited", "flattened")}
    assert (pictures["shown"] == shadowed_picture(shadowed)).all()
    edited, alpha = pictures["edited"][..., :3], pictures["edited"][..., 3:] / 255
    assert np.abs(pictures["flattened"][..., :3] - (edited * alpha + 255 * (1 - alpha))).max() <= 1  # over white


def shadowed_picture(shadowed, size=4):
    """What shadowed_groups() shows: every shadow beneath what casts it (no distance, no blur), every overlay
    at no opacity."""
    import numpy as np
    want = np.zeros((4 * shadowed + size + 4, size, 4), int)
    want[-size:] = [255, 10, 90, 255]
    want[-size - 4 - 4 * np.arange(shadowed), 0] = [0, 255, 0, 255]
    return want


COMPOSITED = r"""
import io
import brimle.psd as psd
out = io.BytesIO()
psd.fileformats.psd.PsdImage(PATH).save(out, psd.imageoptions.PngOptions())
emit(out.getvalue().hex())
"""


def test_groups_passing_through_that_each_bear_a_shadow_composite_in_time_linear_in_their_depth(tmp_path):
    # Their layers are composited on their own only for an overlay: twice at each level, 64 levels would
    # take 2**64 times as long as one (the child's time limit fails the test).
    from PIL import Image
    import numpy as np
    path = tmp_path / "through.psd"
    path.write_bytes(shadowed_groups(64, 64, blend=b"pass"))
    child = run_child(COMPOSITED.replace("PATH", repr(str(path))))
    assert child.returncode == 0 and child.value is not None, (child.returncode, child.stderr[-2000:])
    picture = np.asarray(Image.open(io.BytesIO(bytes.fromhex(child.value))).convert("RGBA")).astype(int)
    assert (picture == shadowed_picture(64)).all()


def overlaid_groups(depth, backdrop, size=4):
    """A document of `depth` groups passing through nested around an opaque `size` x `size` layer of
    (255, 10, 90), each under a colour overlay of its own colour and opacity (the list of both returned too,
    the innermost first), over a backdrop layer of (0, 120, 0) filling a canvas twice as wide or none."""
    empty = {cid: b"" for cid in (-1, 0, 1, 2)}
    section = lambda kind, extra=b"": w.tagged(b"lsct", struct.pack(">I", kind)) + extra  # noqa: E731
    overlays = [((37 * k) % 256, (91 * k + 40) % 256, 255 - (13 * k) % 256, 20 + 7 * (k % 5)) for k in range(depth)]

    def overlay(r, g, b, opacity):
        effect = ("Objc", b"SoFi", [(b"enab", ("bool", True)), (b"Md  ", ("enum", b"BlnM", b"Nrml")),
                                    (b"Clr ", w.rgb_color(r, g, b)), (b"Opct", ("UntF", b"#Prc", float(opacity)))])
        items = [(b"Scl ", ("UntF", b"#Prc", 100.0)), (b"masterFXSwitch", ("bool", True)), (b"SoFi", effect)]
        return w.tagged(b"lfx2", w.descriptor_block(b"null", items, versions=(0,)))

    n = size * size
    layers = [w.Layer("b", 0, 0, size, 2 * size, {c: bytes([v]) * 2 * n for c, v in zip((-1, 0, 1, 2), (255, 0, 120, 0))})] if backdrop else []
    layers += [w.Layer("e", 0, 0, 0, 0, empty, blocks=section(3)) for _ in range(depth)]
    layers.append(w.Layer("p", 0, 0, size, size, {c: bytes([v]) * n for c, v in zip((-1, 0, 1, 2), (255, 255, 10, 90))}))
    layers += [w.Layer("g", 0, 0, 0, 0, empty, blocks=section(1, overlay(*o)), blend=b"pass") for o in overlays]
    data = w.document(2 * size, size, 3, w.merged_raw([w.solid(2 * size, size, 255)] * 3), resources=w.version_info(False),
                      layers=layers)
    return data, overlays


@pytest.mark.parametrize("backdrop", [False, True], ids=["alone", "over a backdrop"])
def test_groups_passing_through_that_each_bear_an_overlay_composite_in_time_linear_in_their_depth(tmp_path, backdrop):
    # Each overlay is drawn over its group's layers composited on their own: made anew at every level, with
    # the layers then composited again over the canvas, 48 levels would take 2**48 times as long as one (the
    # child's time limit fails the test).
    from PIL import Image
    import numpy as np
    data, overlays = overlaid_groups(48, backdrop)
    path = tmp_path / "overlaid.psd"
    path.write_bytes(data)
    child = run_child(COMPOSITED.replace("PATH", repr(str(path))))
    assert child.returncode == 0 and child.value is not None, (child.returncode, child.stderr[-2000:])
    picture = np.asarray(Image.open(io.BytesIO(bytes.fromhex(child.value))).convert("RGBA")).astype(int)
    colour = np.array([255.0, 10, 90])
    for r, g, b, opacity in overlays:  # the innermost first, each over the layer's opaque pixels
        colour += (np.array([r, g, b]) - colour) * opacity / 100
    assert np.abs(picture[:, :4, :3] - colour).max() <= 2 and (picture[:, :4, 3] == 255).all()
    assert (picture[:, 4:] == ([0, 120, 0, 255] if backdrop else [0, 0, 0, 0])).all()
