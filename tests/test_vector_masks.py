"""Vector masks and shapes in the composite of a changed document: the path records drawn anti-aliased (curves,
each combine operation, the initial fill, invert and disable), the density and feather of the masks, a shape
without pixels drawn from its path, its solid fill and its stroke; compared with the formulas, with psd-tools'
composite where it draws the same, and with what psd-tools and Pillow read back from the saved file. Path
records from files are outside input: malformed ones draw what they can or leave the layer as it is."""

import io
import math
import os
import struct
import time

import pytest

import psd_writer as pw
from psd_corpus import CORPUS, REFERENCE, tool_rgba

W = H = 40
KAPPA = 0.5522847498


# ---- path records, descriptors and the documents made of them -------------------------------------------

def _fixed(v):
    return struct.pack(">i", max(-2**31, min(2**31 - 1, int(round(v * (1 << 24))))))


def _point(x, y):
    return _fixed(y / H) + _fixed(x / W)


def rect(x0, y0, x1, y1):
    """Knots (before, anchor, after) of a rectangle, clockwise."""
    return [((x, y), (x, y), (x, y)) for x, y in ((x0, y0), (x1, y0), (x1, y1), (x0, y1))]


def circle(cx, cy, r):
    """Knots of a circle as four Bezier curves, clockwise from the top."""
    k = KAPPA * r
    return [((cx - k, cy - r), (cx, cy - r), (cx + k, cy - r)), ((cx + r, cy - k), (cx + r, cy), (cx + r, cy + k)),
            ((cx + k, cy + r), (cx, cy + r), (cx - k, cy + r)), ((cx - r, cy + k), (cx - r, cy), (cx - r, cy - k))]


def path_records(subpaths, flags=0, initial_fill=0, count=None):
    """A vector mask block: version, flags, the fill rule record, the initial fill record when given, then
    every subpath (knots, operation, closed) as its length record (`count` knots when given) and knots."""
    out = struct.pack(">II", 3, flags) + struct.pack(">H", 6) + bytes(24)
    if initial_fill is not None:
        out += struct.pack(">HH", 8, initial_fill) + bytes(22)
    for knots, op, closed in subpaths:
        n = len(knots) if count is None else count
        out += struct.pack(">HHhH", 0 if closed else 3, n, op, 1) + bytes(18)
        for before, anchor, after in knots:
            out += struct.pack(">H", 2 if closed else 5) + _point(*before) + _point(*anchor) + _point(*after)
    return out


def solid_fill(rgb):
    """A shape's fill content block ('vscg'): a solid colour."""
    return pw.tagged(b"vscg", b"SoCo" + pw.descriptor_block(b"null", [(b"Clr ", pw.rgb_color(*rgb))]))


def stroke(rgb, width, align="Inside", opacity=100.0, fill=True, dashes=()):
    """A shape's stroke block ('vstk')."""
    enum = lambda key, value: ("enum", key, value)  # noqa: E731
    items = [(b"strokeStyleVersion", ("long", 2)), (b"strokeEnabled", ("bool", True)), (b"fillEnabled", ("bool", fill)),
             (b"strokeStyleLineWidth", ("UntF", b"#Pxl", width)),
             (b"strokeStyleLineCapType", enum(b"strokeStyleLineCapType", b"strokeStyleButtCap")),
             (b"strokeStyleLineJoinType", enum(b"strokeStyleLineJoinType", b"strokeStyleMiterJoin")),
             (b"strokeStyleLineAlignment", enum(b"strokeStyleLineAlignment", b"strokeStyleAlign" + align.encode())),
             (b"strokeStyleLineDashSet", ("VlLs", [("UntF", b"#Nne", d) for d in dashes])),
             (b"strokeStyleOpacity", ("UntF", b"#Prc", opacity)),
             (b"strokeStyleContent", ("Objc", b"solidColorLayer", [(b"Clr ", pw.rgb_color(*rgb))]))]
    return pw.tagged(b"vstk", pw.descriptor_block(b"strokeStyle", items))


def mask_data(density=None, feather=None, user_density=None, rect=(0, 0, 0, 0), default=255):
    """The layer mask data block with parameters (densities 0..255, feathers in pixels) where given."""
    which = (1 if user_density is not None else 0) | (4 if density is not None else 0) | (8 if feather is not None else 0)
    params = bytes([which]) + (bytes([user_density]) if user_density is not None else b"") + (
        bytes([density]) if density is not None else b"") + (struct.pack(">d", feather) if feather is not None else b"")
    flags = 0x10 if which else 0
    return struct.pack(">iiiiBB", *rect, default, flags) + params + b"\0" * (-len(params) % 2)


def red_layer(blocks, mask=b"", planes=None):
    """A layer of opaque red over the whole canvas."""
    full = W * H
    planes = planes or {-1: b"\xff" * full, 0: b"\xff" * full, 1: bytes(full), 2: bytes(full)}
    return pw.Layer("paint", 0, 0, H, W, planes, blocks=blocks, mask=mask)


class Fixture(bytes):
    """A document whose merged image has a transparency channel; `opaque` holds the same layers over a merged
    image without one."""


def document(*layers):
    data = Fixture(pw.document(W, H, 4, pw.merged_raw([bytes(W * H)] * 4), layers=layers))
    data.opaque = pw.document(W, H, 3, pw.merged_raw([bytes(W * H)] * 3), layers=layers)
    return data


def shape_layer(blocks):
    """A shape layer without pixels of its own (an empty rectangle, channels without data, its pixel data
    flagged irrelevant)."""
    return pw.Layer("shape", 0, 0, 0, 0, {-1: b"", 0: b"", 1: b"", 2: b""}, blocks=blocks, flags=0x18)


def recomposited(psd, data, tmp_path=None):
    """The document opened, an empty layer added on top (the composite is made anew), exported as PNG: RGBA
    rows; with tmp_path, also saved there as edited.psd. The same layers over a merged image without
    transparency export the same pixels over white, opaque, as that merged image is."""
    from PIL import Image

    def exported(source, save=None):
        doc = psd.fileformats.psd.PsdImage(io.BytesIO(source))
        doc.add_regular_layer()
        out = io.BytesIO()
        doc.save(out, psd.imageoptions.PngOptions())
        if save is not None:
            doc.save(save)
        image = Image.open(io.BytesIO(out.getvalue())).convert("RGBA")
        return [image.getpixel((x, y)) for y in range(H) for x in range(W)]

    got = exported(data, None if tmp_path is None else str(tmp_path / "edited.psd"))
    flat = [tuple((c * p[3] + 255 * (255 - p[3]) + 127) // 255 for c in p[:3]) + (255,) for p in got]
    assert exported(data.opaque) == flat
    return got


def alpha_at(pixels, x, y):
    return pixels[y * W + x][3]


def psd_tools_alpha(data, tmp_path):
    from psd_tools import PSDImage
    path = tmp_path / "fixture.psd"
    path.write_bytes(data)
    image = PSDImage.open(str(path)).composite(force=True).convert("RGBA")
    return [image.getpixel((x, y))[3] for y in range(H) for x in range(W)]


# ---- the path records ----------------------------------------------------------------------------------

A, B = rect(4, 4, 20, 20), circle(22, 22, 9)
INSIDE_A, INSIDE_B, INSIDE_BOTH, OUTSIDE = (7, 7), (27, 27), (17, 17), (3, 36)


@pytest.mark.parametrize("op, want", [
    (1, (255, 255, 255, 0)),  # union
    (0, (255, 255, 0, 0)),    # exclude
    (2, (255, 0, 0, 0)),      # subtract
    (3, (0, 0, 255, 0)),      # intersect
])
def test_each_combine_operation_draws_its_region(psd, tmp_path, op, want):
    data = document(red_layer(pw.tagged(b"vmsk", path_records([(A, 1, True), (B, op, True)]))))
    got = recomposited(psd, data)
    assert tuple(alpha_at(got, *p) for p in (INSIDE_A, INSIDE_B, INSIDE_BOTH, OUTSIDE)) == want
    assert all(pixel[:3] == (255, 0, 0) for pixel in got if pixel[3])
    # Each pixel's coverage against the regions sampled 8 x 8 times over it, and against psd-tools, which
    # draws the same regions with edges anti-aliased by another rasteriser.
    in_a = lambda x, y: 4 <= x <= 20 and 4 <= y <= 20  # noqa: E731
    in_b = lambda x, y: (x - 22) ** 2 + (y - 22) ** 2 <= 81  # noqa: E731
    keep = {1: lambda a, b: a or b, 0: lambda a, b: a != b, 2: lambda a, b: a and not b, 3: lambda a, b: a and b}[op]
    samples = [(i + 0.5) / 8 for i in range(8)]
    sampled = [255 * sum(keep(in_a(x + u, y + v), in_b(x + u, y + v)) for u in samples for v in samples) / 64
               for y in range(H) for x in range(W)]
    assert sum(abs(a[3] - b) for a, b in zip(got, sampled)) / len(got) < 1.0
    theirs = psd_tools_alpha(data, tmp_path)
    assert sum(abs(a[3] - b) for a, b in zip(got, theirs)) / len(got) < 4.0


def test_a_curve_is_drawn_as_the_curve_with_anti_aliased_edges(psd):
    got = recomposited(psd, document(red_layer(pw.tagged(b"vmsk", path_records([(circle(20, 20, 12), 1, True)])))))
    area = sum(p[3] for p in got) / 255
    assert abs(area - math.pi * 144) < 0.01 * math.pi * 144  # its four anchors alone would make 288
    assert {p[3] for p in got} - {0, 255}  # edge pixels partly covered


@pytest.mark.parametrize("flags, subpaths, initial_fill, inside, outside", [
    (1, [(A, 1, True)], None, 0, 255),            # inverted
    (4, [(A, 1, True)], None, 255, 255),          # disabled: the layer as it is
    (0, [(A, 2, True)], None, 0, 255),            # a first subtract takes from every pixel
    (0, [(A, 3, True)], None, 255, 0),            # a first intersect keeps its own region
    (0, [], 1, 255, 255),                         # no subpath, the fill starting with every pixel
    (0, [], 0, 0, 0),                             # no subpath: nothing
    (0, [], None, 0, 0),                          # no subpath, no initial fill record
    (0, [(A, 1, False)], None, 255, 0),           # an open subpath fills as if closed
])
def test_flags_initial_fill_and_first_operations(psd, flags, subpaths, initial_fill, inside, outside):
    block = path_records(subpaths, flags=flags, initial_fill=initial_fill)
    got = recomposited(psd, document(red_layer(pw.tagged(b"vmsk", block))))
    assert (alpha_at(got, *INSIDE_A), alpha_at(got, *OUTSIDE)) == (inside, outside)


def test_a_saved_edit_merges_the_vector_mask_as_psd_tools_and_pillow_read_it(psd, tmp_path):
    from PIL import Image
    from psd_tools import PSDImage
    data = document(red_layer(pw.tagged(b"vmsk", path_records([(A, 1, True), (B, 0, True)]))))
    exported = recomposited(psd, data, tmp_path)
    saved = str(tmp_path / "edited.psd")
    theirs = PSDImage.open(saved).topil().convert("RGBA")
    pillow = Image.open(saved).convert("RGBA")
    for image in (theirs, pillow):
        # The merged image is stored over white where it is not opaque: compared where it is.
        assert [image.getpixel((x, y)) for y in range(H) for x in range(W) if exported[y * W + x][3] == 255] == [
            p for p in exported if p[3] == 255]
    assert alpha_at(exported, *INSIDE_BOTH) == 0 and alpha_at(exported, *INSIDE_A) == 255


# ---- density and feather --------------------------------------------------------------------------------

RIGHT_HALF = [(rect(20, -10, 50, 50), 1, True)]


@pytest.mark.parametrize("density", [0, 64, 191])
def test_vector_density_keeps_that_share_of_the_masks_effect(psd, density):
    got = recomposited(psd, document(red_layer(pw.tagged(b"vmsk", path_records(RIGHT_HALF)), mask_data(density))))
    assert alpha_at(got, 30, 20) == 255
    assert abs(alpha_at(got, 5, 20) - (255 - density)) <= 1


def test_user_density_applies_to_the_pixel_mask(psd):
    full = W * H
    planes = {-1: b"\xff" * full, 0: b"\xff" * full, 1: bytes(full), 2: bytes(full), -2: bytes(20 * H)}
    mask = mask_data(user_density=128, rect=(0, 0, H, 20), default=255)
    got = recomposited(psd, document(red_layer(b"", mask, planes)))
    assert abs(alpha_at(got, 5, 20) - 127) <= 1 and alpha_at(got, 30, 20) == 255


def test_a_feathered_vector_mask_blurs_its_edge_evenly(psd):
    got = recomposited(psd, document(red_layer(pw.tagged(b"vmsk", path_records(RIGHT_HALF)), mask_data(feather=6.0))))
    row = [alpha_at(got, x, 20) for x in range(W)]
    assert row == sorted(row) and row[0] == 0 and row[-1] == 255
    assert abs(row[19] + row[20] - 255) <= 2 and 60 < row[18] < row[20] < 230  # symmetric about the edge
    assert row[10] < 3 and row[29] > 252


# ---- shapes -------------------------------------------------------------------------------------------------

BLUE, GREEN = (0, 0, 255), (0, 200, 0)
SQUARE = [(rect(10, 10, 30, 30), 1, True)]


@pytest.mark.parametrize("align, stroked_columns", [("Inside", (10, 11)), ("Center", (9, 10)), ("Outside", (8, 9))])
def test_a_shape_without_pixels_is_drawn_from_its_path_fill_and_stroke(psd, align, stroked_columns):
    blocks = pw.tagged(b"vmsk", path_records(SQUARE)) + solid_fill(BLUE) + stroke(GREEN, 2.0, align)
    got = recomposited(psd, document(shape_layer(blocks)))
    row = [got[20 * W + x] for x in range(W)]
    first = stroked_columns[0]
    assert row[first - 1][3] == 0
    assert [row[x] for x in stroked_columns] == [GREEN + (255,)] * 2
    assert row[stroked_columns[1] + 1] == BLUE + (255,)
    assert row[20] == BLUE + (255,)


def test_a_shape_without_pixels_matches_psd_tools_fill(psd, tmp_path):
    data = document(shape_layer(pw.tagged(b"vmsk", path_records([(circle(20, 20, 12), 1, True)])) + solid_fill(BLUE)))
    got = recomposited(psd, data)
    theirs = psd_tools_alpha(data, tmp_path)
    assert sum(abs(a[3] - b) for a, b in zip(got, theirs)) / len(got) < 2.5
    assert all(p[:3] == BLUE for p in got if p[3])


def test_stroke_opacity_dashes_and_a_disabled_fill(psd):
    blocks = pw.tagged(b"vmsk", path_records(SQUARE)) + solid_fill(BLUE)
    half = recomposited(psd, document(shape_layer(blocks + stroke(GREEN, 2.0, opacity=50.0, fill=False))))
    assert abs(alpha_at(half, 10, 20) - 128) <= 1 and alpha_at(half, 20, 20) == 0  # no fill within the stroke
    dashed = recomposited(psd, document(shape_layer(blocks + stroke(GREEN, 2.0, dashes=(2.0, 2.0)))))
    top = [dashed[10 * W + x] for x in range(12, 28)]
    assert GREEN + (255,) in top and BLUE + (255,) in top  # the top edge's dashes and its gaps


def test_many_shapes_without_pixels_are_all_drawn(psd):
    # Each shape's planes lie over its path's bounds, not over the canvas its fill covers.
    squares = [(x, y) for x in range(2, 38, 9) for y in range(2, 38, 9)]
    layers = [shape_layer(pw.tagged(b"vmsk", path_records([(rect(x, y, x + 6, y + 6), 1, True)])) + solid_fill(BLUE) +
                          stroke(GREEN, 1.0)) for x, y in squares]
    got = recomposited(psd, document(*layers))
    assert all(got[(y + 3) * W + x + 3] == BLUE + (255,) and got[y * W + x] == GREEN + (255,) for x, y in squares)
    assert sum(p[3] for p in got) == 255 * 36 * len(squares)


@pytest.mark.skipif(not REFERENCE, reason="the document corpus is not on this machine")
@pytest.mark.parametrize("name, limit", [
    ("mask-density-vectormask.psd", 0.1), ("mask-density-layervectormask.psd", 0.1), ("mask-vector-density.psd", 0.1),
    ("path-operations/exclude-group.psd", 0.1), ("masks3.psd", 0.5),  # a group's masks
    ("vector-mask2.psd", 0.5),  # shapes with and without pixels, pixel layers under vector masks
])
def test_corpus_vector_masks_composite_to_the_merged_image(name, limit, tmp_path):
    merged, ours = tool_rgba(name, tmp_path, False), tool_rgba(name, tmp_path, True)
    over_white = lambda rgba, i: (rgba[i] * rgba[i | 3] + 255 * (255 - rgba[i | 3])) / 255  # noqa: E731
    distance = sum(abs(over_white(merged, i) - over_white(ours, i)) for i in range(len(merged)) if i % 4 != 3)
    assert distance / (len(merged) // 4 * 3) < limit


# ---- malformed path records -----------------------------------------------------------------------------------

FAR = 127.0 * W  # the largest 8.24 fraction of the canvas, in pixels


@pytest.mark.parametrize("case, blocks, mask", [
    ("a count beyond its knots", pw.tagged(b"vmsk", path_records([(A, 1, True)], count=65535)), b""),
    ("a count short of its knots", pw.tagged(b"vmsk", path_records([(A, 1, True)], count=2)), b""),
    ("absurd coordinates", pw.tagged(b"vmsk", path_records(
        [([((FAR, -FAR), (-FAR, FAR), (FAR, FAR))] * 3 + circle(20, 20, 8), 1, True)])), b""),
    ("curves far beyond the canvas", pw.tagged(b"vmsk", path_records(
        [([((-FAR, -FAR), (20, 20), (FAR, FAR))] * 400, 1, True)])), b""),
    ("many components", pw.tagged(b"vmsk", path_records([(rect(0, 0, 40, 40), 0, True)] * 3000)), b""),
    ("a feather of 1e9", pw.tagged(b"vmsk", path_records(RIGHT_HALF)), mask_data(feather=1e9)),
    ("a feather that is no number", pw.tagged(b"vmsk", path_records(RIGHT_HALF)), mask_data(feather=float("nan"))),
    ("a record cut short", pw.tagged(b"vmsk", path_records([(A, 1, True)])[:-13]), b""),
])
def test_malformed_vector_masks_draw_what_they_can(psd, case, blocks, mask):
    started = time.monotonic()
    got = recomposited(psd, document(red_layer(blocks, mask)))
    assert time.monotonic() - started < 20, case
    assert len(got) == W * H and all(p[:3] == (255, 0, 0) for p in got if p[3]), case


@pytest.mark.parametrize("case, stroke_block", [
    ("an absurd width", stroke(GREEN, 1e300)),
    ("a width that is no number", stroke(GREEN, float("nan"))),
    ("dashes of no length", stroke(GREEN, 2.0, dashes=(1e-300, 1e-300))),
    ("many dashes", stroke(GREEN, 2.0, dashes=(0.01,) * 5000)),
    ("a huge width on many knots", stroke(GREEN, 1e7, align="Center")),
])
def test_malformed_strokes_draw_what_they_can(psd, case, stroke_block):
    knots = [(circle(20, 20, 15), 1, True)] * 200
    started = time.monotonic()
    got = recomposited(psd, document(shape_layer(pw.tagged(b"vmsk", path_records(knots)) + solid_fill(BLUE) +
                                                 stroke_block)))
    assert time.monotonic() - started < 20, case
    assert len(got) == W * H, case
