"""Colour lookup adjustment layers as a composite applies them: the 3D table of the layer's lookup file (.cube,
.3dl) or of its ICC profile, at each pixel by trilinear interpolation (a numpy model of the same table here),
at 8 and 16 bits; a lookup that does not read leaves the pixels as they are; a saved file keeps the block."""

import io
import struct

import numpy as np
import pytest

import adjustment_writer as aw
import deep_documents_merged as dd
import psd_writer as w
from psd_corpus import corpus_path, tool_rgba

PSDImage = pytest.importorskip("psd_tools").PSDImage
Image = pytest.importorskip("PIL.Image")

W, H = 16, 12


def colours():
    """Every corner of the cube and smooth colours between, none on a table's grid."""
    rng = np.random.default_rng(7)
    out = rng.uniform(0, 1, (3, H, W))
    corners = np.array([[(k >> c) & 1 for k in range(8)] for c in range(3)], float)
    out[:, 0, :8] = corners
    return out


def cube_text(table, domain=None):
    """A .cube file of `table` (n x n x n x 3, indexed [b, g, r])."""
    n = table.shape[0]
    lines = ["# made for a test", 'TITLE "test look"', f"LUT_3D_SIZE {n}"]
    if domain is not None:
        lines += ["DOMAIN_MIN %g %g %g" % tuple(domain[0]), "DOMAIN_MAX %g %g %g" % tuple(domain[1])]
    lines += ["", "# the table, red the fastest"] + ["%.6f %.6f %.6f" % tuple(v) for v in table.reshape(-1, 3)]
    return ("\r\n".join(lines) + "\n").encode()


def dl_text(table, bits=12):
    """A .3dl file of `table`: the input grid on 10 bits, the outputs on `bits`, blue the fastest."""
    n = table.shape[0]
    grid = np.rint(np.linspace(0, 1023, n)).astype(int)
    top = 2 ** bits - 1
    rows = np.rint(table.transpose(2, 1, 0, 3).reshape(-1, 3) * top).astype(int)
    return ("\n".join([" ".join(map(str, grid))] + ["%d %d %d" % tuple(r) for r in rows]) + "\n").encode()


def table_of(n, f):
    """An n^3 table of f(r, g, b) (0..1 arrays), indexed [b, g, r]."""
    b, g, r = np.meshgrid(*[np.linspace(0, 1, n)] * 3, indexing="ij")
    return np.stack(f(r, g, b), axis=-1)


def trilinear(table, rgb, domain=((0, 0, 0), (1, 1, 1))):
    """The table at each colour of rgb (3 x ...), inputs held to the domain."""
    n = table.shape[0]
    low, high = (np.asarray(d, float).reshape(3, *([1] * (rgb.ndim - 1))) for d in domain)
    t = np.clip((rgb - low) / (high - low), 0, 1) * (n - 1)
    i = np.minimum(np.floor(t).astype(int), n - 2)
    f = t - i
    out = 0
    for corner in range(8):
        d = [(corner >> c) & 1 for c in range(3)]
        weight = np.prod([f[c] if d[c] else 1 - f[c] for c in range(3)], axis=0)
        out = out + weight[..., None] * table[i[2] + d[2], i[1] + d[1], i[0] + d[0]]
    return np.moveaxis(out, -1, 0)


def device_link(corners):
    """An ICC device link from RGB to RGB whose A2B0 table is 2 points an axis: corners[(r, g, b)] 0..1."""
    clut = b"".join(struct.pack(">3H", *np.rint(np.asarray(corners[(r, g, b)]) * 65535).astype(int))
                    for r in (0, 1) for g in (0, 1) for b in (0, 1))  # the first input the slowest
    ident = struct.pack(">9i", *[65536 if k in (0, 4, 8) else 0 for k in range(9)])
    linear = struct.pack(">2H", 0, 65535) * 3
    tag = b"mft2" + bytes(4) + bytes([3, 3, 2, 0]) + ident + struct.pack(">2H", 2, 2) + linear + clut + linear
    tag += bytes(-len(tag) % 4)
    size = 128 + 4 + 12 + len(tag)
    header = struct.pack(">I4sI4s4s4s", size, b"lcms", 0x02100000, b"link", b"RGB ", b"RGB ") + bytes(12) + b"acsp"
    header += bytes(64 - len(header)) + struct.pack(">I3i", 0, 63190, 65536, 54061)
    header += bytes(128 - len(header))
    return header + struct.pack(">I4sII", 1, b"A2B0", 144, len(tag)) + tag


def composite(psd, tmp_path, depth, block, png=False):
    """The merged image (3 x H x W, 0..1) of the colours beneath a lookup layer of `block`, made anew, and the
    colours as the document holds them; with `png`, the document's PNG export (0..255) in place of the
    merged image."""
    base = dd.Layer("base", (0, 0, H, W), colours())
    veil = dd.Layer("veil", (0, 0, 3, 3), colours()[:, :3, :3], opacity=200)
    source = tmp_path / "source.psd"
    source.write_bytes(dd.document(W, H, "rgb", depth, [base, dd.Layer("lookup", blocks=w.tagged(b"clrL", block)), veil]))
    doc = psd.fileformats.psd.PsdImage(str(source))
    next(layer for layer in doc.layers if layer.name == "veil").is_visible = False
    if png:
        out = io.BytesIO()
        doc.save(out, psd.imageoptions.PngOptions())
        got = np.asarray(Image.open(io.BytesIO(out.getvalue())).convert("RGB")).transpose(2, 0, 1)
        return got, dd.stored(base.colours, depth), None
    out = tmp_path / f"saved{depth}.psd"
    doc.save(str(out))
    image = PSDImage.open(str(out))
    planes = image._record.image_data.get_data(image._record.header)
    got = np.stack([dd.values_of(p, depth, (H, W)) for p in planes[:3]])
    return got, dd.stored(base.colours, depth), out


WARM = lambda r, g, b: (np.sqrt(r) * 0.9 + 0.05, g * g, 0.6 * b + 0.3 * r * g)  # noqa: E731
MIX = lambda r, g, b: (0.5 * r + 0.3 * g + 0.2 * b, 1 - g, np.sin(3 * b) * 0.5 + 0.5 * r)  # noqa: E731
TABLES = {
    "2^3 mixing": (2, MIX, None, "cube"),
    "17^3 warm": (17, WARM, None, "cube"),
    "9^3 in a domain": (9, MIX, ((0.1, 0.0, 0.2), (0.9, 1.0, 0.8)), "cube"),
    "17^3 warm, 3dl": (17, WARM, None, "3dl"),
}


@pytest.mark.parametrize("depth", [8, 16])
@pytest.mark.parametrize("name", sorted(TABLES))
def test_a_lookup_maps_each_colour_through_its_table(psd, tmp_path, name, depth):
    n, f, domain, kind = TABLES[name]
    table = np.clip(table_of(n, f), 0, 1)
    if kind == "cube":
        table = np.round(table, 6)
        block = aw.colour_lookup(cube_text(table, domain))
    else:
        table = np.rint(table * 4095) / 4095
        block = aw.colour_lookup(dl_text(table), name="look.3dl", lut_format=b"LUTFormat3DL")
    got, under, _ = composite(psd, tmp_path, depth, block)
    want = trilinear(table, under, domain or ((0, 0, 0), (1, 1, 1)))
    level = 1 / 255 if depth == 8 else 1.5 / 65535
    assert np.abs(got - want).max() <= level * 1.001, np.abs(got - want).max() / level
    assert np.abs(got - under).max() > 0.1  # it did change the colours


@pytest.mark.parametrize("depth", [8, 16])
def test_an_identity_lookup_leaves_every_pixel_as_it_is(psd, tmp_path, depth):
    identity = table_of(5, lambda r, g, b: (r, g, b))
    got, under, _ = composite(psd, tmp_path, depth, aw.colour_lookup(cube_text(identity)))
    assert np.abs(got - under).max() <= 0.5 / (255 if depth == 8 else 65535)


def test_a_file_s_table_goes_before_its_profile(psd, tmp_path):
    inverse = table_of(2, lambda r, g, b: (1 - r, 1 - g, 1 - b))
    black = {(r, g, b): (0.0, 0.0, 0.0) for r in (0, 1) for g in (0, 1) for b in (0, 1)}
    got, under, _ = composite(psd, tmp_path, 8, aw.colour_lookup(cube_text(inverse), profile=device_link(black)))
    assert np.abs(got - (1 - under)).max() <= 0.5 / 255


@pytest.mark.parametrize("data", [None, b"LUT_3D_SIZE 2\n"], ids=["profile alone", "beside a file that does not read"])
def test_a_lookup_of_a_profile_maps_through_it(psd, tmp_path, data):
    # An affine mapping, which any interpolation between its corners gives exactly.
    m = np.array([[0.5, 0.3, 0.2], [0.1, 0.7, 0.2], [0.3, 0.3, 0.4]])
    affine = lambda rgb: 0.1 + 0.8 * np.tensordot(m, rgb, axes=1)  # noqa: E731
    corners = {(r, g, b): affine(np.array([r, g, b], float)) for r in (0, 1) for g in (0, 1) for b in (0, 1)}
    got, under, _ = composite(psd, tmp_path, 16, aw.colour_lookup(data, profile=device_link(corners)))
    assert np.abs(got - affine(under)).max() <= 3 / 65535  # the profile's corners are 16-bit values


@pytest.mark.parametrize("block", [
    aw.colour_lookup(),                                             # no lookup chosen
    aw.colour_lookup(b"LUT_3D_SIZE 2\n0 0 0\n1 1 1\n"),             # too few lines
    aw.colour_lookup(b"LUT_3D_SIZE 256\n0 0 0\n"),                  # a size its text cannot hold
    aw.colour_lookup(b"LUT_1D_SIZE 2\n0 0 0\n1 1 1\n"),             # a table of curves
    aw.colour_lookup(b"LUT_3D_SIZE 2\nDOMAIN_MIN 1 1 1\nDOMAIN_MAX 0 0 0\n" + b"0 0 0\n" * 8),
    aw.colour_lookup(b"LUT_3D_SIZE 2\n" + b"0 nan 0\n" * 8),
    aw.colour_lookup(b"\xff\xfe garbage"),
    aw.colour_lookup(profile=b"acsp" * 40),                         # no profile
    b"\x00\x07" + aw.colour_lookup(b"LUT_3D_SIZE 2\n" + b"0 0 0\n" * 8)[2:],  # another version
    aw.colour_lookup()[:9],                                         # cut short
], ids=["empty", "short", "huge", "1d", "domain", "nan", "garbage", "bad profile", "version", "cut"])
def test_a_lookup_that_does_not_read_leaves_the_pixels(psd, tmp_path, block):
    got, under, _ = composite(psd, tmp_path, 8, block, png=True)
    assert np.array_equal(got, np.rint(under * 255))


def test_a_saved_lookup_layer_keeps_its_block(psd, tmp_path):
    data = cube_text(np.round(table_of(3, MIX), 6))
    _, _, saved = composite(psd, tmp_path, 8, aw.colour_lookup(data))
    layer = next(layer for layer in PSDImage.open(str(saved)) if layer.name == "lookup")
    assert layer.kind == "colorlookup"
    from psd_tools.constants import Tag
    d = layer._record.tagged_blocks.get_data(Tag.COLOR_LOOKUP)
    assert bytes(d[b"LUT3DFileData"].value) == data and d[b"LUT3DFileName"].value.rstrip("\0") == "look.cube"


def test_the_corpus_lookup_layer_without_a_lookup_composites_as_its_writer_merged_it(tmp_path):
    # The corpus's one lookup layer has no lookup chosen, over nothing: its writer merged a bare canvas.
    corpus_path("layers/color-lookup.psd")
    ours = np.frombuffer(tool_rgba("layers/color-lookup.psd", tmp_path, True), np.uint8).reshape(-1, 4)
    theirs = np.frombuffer(tool_rgba("layers/color-lookup.psd", tmp_path, False), np.uint8).reshape(-1, 4)
    assert np.array_equal(ours[:, 3], theirs[:, 3]) and not theirs[:, 3].any()


@pytest.mark.parametrize("depth", [8, 16, 32])
def test_an_output_beyond_a_float_s_range_stands_at_the_top_of_the_scale(psd, tmp_path, depth):
    # Red's outputs beyond what a float holds give the pixels what the largest float gives: the top (at 32 bits,
    # the largest float itself).
    def red_at(value):
        text = cube_text(table_of(2, lambda r, g, b: (0.5 + 0 * r, g, b))).replace(b"\n0.500000 ", b"\n%g " % value)
        (tmp_path / f"{value:g}").mkdir()
        got, _, _ = composite(psd, tmp_path / f"{value:g}", depth, aw.colour_lookup(text))
        return got

    beyond = red_at(1e39)
    assert np.all(np.isfinite(beyond)) and beyond[0].min() >= 1.0, beyond[0].min()
    if depth == 32:  # float samples keep the largest float
        assert np.all(beyond[0] == np.finfo(np.float32).max)
    else:
        assert np.array_equal(beyond, red_at(3e38))
