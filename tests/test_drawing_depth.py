"""Drawing on layers kept at depth mixes the drawn colour into their samples by its coverage: an anti-aliased
edge pixel is the coverage mix of the deep background and the colour (the coverage read from the same drawing
on a clear 8-bit image), in the document's mode, and every pixel the drawing does not reach keeps its samples;
read back with psd-tools' raw channels."""

import io
import numpy
import pytest

import deep_documents as dd

psd_tools = pytest.importorskip("psd_tools")

W, H = 32, 24


def coverage(psd, draw):
    """The alpha (0..1) the drawing gives a clear 8-bit image of the canvas's size."""
    from brimle.psd.fileformats.psd import PsdImage
    clear = PsdImage(W, H)
    draw(psd, psd.Graphics(clear))
    argb = numpy.fromiter(clear.load_argb_32_pixels(psd.Rectangle(0, 0, W, H)), numpy.int64, W * H) & 0xFFFFFFFF
    return (argb.reshape(H, W) >> 24) / 255.0


def drawn_layer(psd, tmp_path, mode, depth, draw):
    """A document of one full-canvas layer of deep samples, drawn on and saved: the samples before and after
    (H x W x colours), and the layer's transparency after."""
    from brimle.psd.fileformats.psd import PsdImage
    colours = dd.colours_of(mode)
    background = numpy.stack([dd.full_depth((H, W), depth, 3 + k) for k in range(colours)], axis=2)
    path = tmp_path / "deep.psd"
    path.write_bytes(dd.document(W, H, dd.NAMES[mode], depth, [dd.planes_layer("picture", 0, 0, background)]))
    doc = PsdImage(str(path))
    draw(psd, psd.Graphics(doc))
    doc.save(str(tmp_path / "drawn.psd"))
    image = psd_tools.PSDImage.open(str(tmp_path / "drawn.psd"))
    got, alpha = dd.raw_layer(image, list(image)[0], colours)
    return background.astype(numpy.float64), got.astype(numpy.float64), alpha


def ellipse(argb, pen=False):
    def draw(psd, g):
        g.smoothing_mode = psd.SmoothingMode.ANTI_ALIAS
        colour = psd.Color.from_argb(*argb)
        if pen:
            g.draw_ellipse(psd.Pen(colour, 2.5), 4.3, 3.6, 22.5, 15.2)
        else:
            g.fill_ellipse(psd.brushes.SolidBrush(colour), 4.3, 3.6, 22.5, 15.2)
    return draw


@pytest.mark.parametrize("argb, pen", [((255, 200, 40, 90), False), ((128, 10, 220, 160), False),
                                       ((255, 30, 90, 250), True)], ids=["opaque fill", "half alpha fill", "pen"])
def test_an_rgb16_layer_takes_the_coverage_mix_at_16_bits(psd, tmp_path, argb, pen):
    draw = ellipse(argb, pen)
    before, got, alpha = drawn_layer(psd, tmp_path, "rgb", 16, draw)
    w = coverage(psd, draw)[..., None]
    colour = numpy.array(argb[1:], numpy.float64) * 257
    want = before * (1 - w) + colour * w
    edge = (w[..., 0] > 0) & (w[..., 0] < argb[0] / 255.0)
    assert edge.sum() > 20
    assert numpy.abs(got - want).max() <= 2
    assert (got[w[..., 0] == 0] == before[w[..., 0] == 0]).all() and (alpha == 65535).all()
    assert (got[edge] % 257 != 0).any()


@pytest.mark.parametrize("mode, depth", [("cmyk", 16), ("gray", 16), ("rgb", 32), ("cmyk", 8)])
def test_other_modes_mix_their_own_samples(psd, tmp_path, mode, depth):
    """The colour in the mode's terms (its samples where the drawing covers a pixel whole) mixed with each
    pixel's own samples by the coverage."""
    draw = ellipse((255, 200, 40, 90))
    before, got, _ = drawn_layer(psd, tmp_path, mode, depth, draw)
    w = coverage(psd, draw)
    inside = got[w == 1]
    assert len(inside) > 50 and numpy.ptp(inside, axis=0).max() == 0  # one colour where covered whole
    want = before * (1 - w[..., None]) + inside[0] * w[..., None]
    step = 1 / 65535 if depth == 32 else 1
    assert numpy.abs(got - want).max() <= 2 * step
    assert (got[w == 0] == before[w == 0]).all()


@pytest.mark.parametrize("mode, depth", [("rgb", 16), ("cmyk", 16)])
def test_text_of_one_colour_is_that_colour_at_depth(psd, tmp_path, mode, depth):
    """A text layer drawn anew in a deep document: wherever its text covers a pixel, the colour itself at the
    depth (as where the text covers a pixel whole), its coverage the alpha."""
    from brimle.psd.fileformats.psd import PsdImage
    from brimle.psd.fileformats.psd.layers import TextLayer
    path = tmp_path / "deep.psd"
    background = numpy.stack([dd.full_depth((40, 160), depth, k) for k in range(dd.colours_of(mode))], axis=2)
    path.write_bytes(dd.document(160, 40, dd.NAMES[mode], depth, [dd.planes_layer("picture", 0, 0, background)]))
    doc = PsdImage(str(path))
    text = TextLayer._cast_to(doc.add_text_layer("Text", psd.Rectangle(4, 4, 150, 32))).value
    text.update_text("Deep Text", 24.0, psd.Color.from_argb(255, 30, 140, 200))
    doc.save(str(tmp_path / "text.psd"))
    image = psd_tools.PSDImage.open(str(tmp_path / "text.psd"))
    layer = list(image)[-1]
    colour, alpha = dd.raw_layer(image, layer, dd.colours_of(mode))
    edge, whole = (alpha > 0) & (alpha < 65535), alpha == 65535
    assert edge.sum() > 20 and whole.sum() > 20
    inks = colour[whole][0]
    assert (colour[alpha > 0] == inks).all()
    if mode == "rgb":
        assert (inks == numpy.array([30, 140, 200]) * 257).all()


def test_text_of_two_colours_mixes_them_at_depth(psd, tmp_path):
    """Every pixel the text covers is a mix of its two colours at 16 bits (the colour itself at the edges it
    shares with nothing), not the drawn 8-bit colour widened, which strays from them where its alpha is low."""
    from brimle.psd.fileformats.psd import PsdImage
    from brimle.psd.fileformats.psd.layers import TextLayer
    path = tmp_path / "deep.psd"
    background = numpy.stack([dd.full_depth((40, 160), 16, k) for k in range(3)], axis=2)
    path.write_bytes(dd.document(160, 40, "RGB", 16, [dd.planes_layer("picture", 0, 0, background)]))
    doc = PsdImage(str(path))
    text = TextLayer._cast_to(doc.add_text_layer("Text", psd.Rectangle(4, 4, 150, 32))).value
    first, second = numpy.array([30, 140, 200]), numpy.array([220, 40, 10])
    text.update_text("Deep", 24.0, psd.Color.from_argb(255, *first.tolist()))
    data = text.text_data
    portion = data.produce_portion()
    portion.text = "Two"
    portion.style.font_size = 24.0
    portion.style.fill_color = psd.Color.from_argb(255, *second.tolist())
    data.add_portion(portion)
    data.update_layer_data()
    doc.save(str(tmp_path / "text.psd"))
    image = psd_tools.PSDImage.open(str(tmp_path / "text.psd"))
    colour, alpha = dd.raw_layer(image, list(image)[-1], 3)
    covered = colour[alpha > 0].astype(numpy.float64)
    p, q = first * 257.0, second * 257.0
    t = numpy.clip((covered - q) @ (p - q) / ((p - q) @ (p - q)), 0, 1)
    assert numpy.abs(q + t[:, None] * (p - q) - covered).max() <= 2
    low = (alpha > 0) & (alpha < 8000)
    assert low.sum() > 20
    on_paint = (colour[low] == p).all(-1) | (colour[low] == q).all(-1)
    assert on_paint.mean() > 0.9


@pytest.fixture
def deep_smart_object(psd, tmp_path):
    """The corpus's smart-object document saved at 16 bits and opened again: the document and its smart object."""
    import os
    from psd_corpus import CORPUS, REFERENCE
    from brimle.psd.fileformats.psd import ColorModes, PsdImage
    from brimle.psd.fileformats.psd.layers.smartobjects import SmartObjectLayer
    from brimle.psd.imageoptions import PsdOptions
    if not REFERENCE:
        pytest.skip("the document corpus is not on this machine")
    doc = PsdImage(os.path.join(CORPUS, "layers", "smartobject-layer.psd"))
    options = PsdOptions()
    options.channel_bits_count, options.color_mode = 16, ColorModes.RGB
    doc.convert(options)
    doc.save(str(tmp_path / "deep.psd"))
    doc = PsdImage(str(tmp_path / "deep.psd"))
    return doc, next(SmartObjectLayer._cast_to(l).value for l in doc.layers if SmartObjectLayer._is_assignable(l))


def smart_samples(doc, tmp_path):
    doc.save(str(tmp_path / "drawn.psd"))
    image = psd_tools.PSDImage.open(str(tmp_path / "drawn.psd"))
    layer = next(l for l in image.descendants() if l.kind == "smartobject")
    return dd.raw_layer(image, layer, 3)


def flat_png(path, rgb):
    cv2 = pytest.importorskip("cv2")
    cv2.imwrite(str(path), numpy.full((8, 10, 3), rgb[::-1], numpy.uint16))


def flat_psd(path, rgb):
    planes = numpy.full((8, 10, 3), rgb, numpy.uint16)
    path.write_bytes(dd.document(10, 8, "RGB", 16, [dd.planes_layer("flat", 0, 0, planes)],
                                 merged=[planes[..., k] for k in range(3)]))


@pytest.mark.parametrize("write, name", [(flat_png, "flat.png"), (flat_psd, "flat.psd")], ids=["png", "psd"])
def test_16_bit_contents_of_a_smart_object_are_drawn_at_16_bits(psd, tmp_path, deep_smart_object, write, name):
    """Contents of one colour come out that colour itself wherever they cover a pixel; contents of 16-bit
    noise keep samples no 8-bit drawing has."""
    cv2 = pytest.importorskip("cv2")
    doc, layer = deep_smart_object
    write(tmp_path / name, [60001, 777, 12345])
    layer.replace_contents(str(tmp_path / name))
    colour, alpha = smart_samples(doc, tmp_path)
    assert (alpha > 0).sum() > 100 and (colour[alpha > 0] == [60001, 777, 12345]).all()
    cv2.imwrite(str(tmp_path / "noise.png"), dd.full_depth((8, 10, 3), 16, 5))
    layer.replace_contents(str(tmp_path / "noise.png"))
    colour, alpha = smart_samples(doc, tmp_path)
    assert (colour[alpha == 65535] % 257 != 0).mean() > 0.9


def flat_png8(path, rgb, size=(8, 10)):
    Image = pytest.importorskip("PIL.Image")
    Image.fromarray(numpy.full(size + (3,), rgb, numpy.uint8), "RGB").save(str(path))


def big_png16(path, rgb):
    cv2 = pytest.importorskip("cv2")
    cv2.imwrite(str(path), numpy.full((80, 100, 3), rgb[::-1], numpy.uint16))


@pytest.mark.parametrize("write, rgb, colour, warped", [
    (flat_png8, [200, 31, 77], [200 * 257, 31 * 257, 77 * 257], False),
    (big_png16, [60001, 777, 12345], [60001, 777, 12345], False),
    (flat_png8, [200, 31, 77], [200 * 257, 31 * 257, 77 * 257], True),
    (flat_png8, [200, 31, 77], [200 * 257, 31 * 257, 77 * 257], "blurred"),
], ids=["8-bit contents", "16-bit contents shrunk", "8-bit contents warped", "8-bit contents blurred"])
def test_smart_object_contents_are_placed_by_coverage_at_16_bits(psd, tmp_path, deep_smart_object, write, rgb, colour,
                                                                  warped):
    """The contents' colour itself wherever they cover a pixel, their coverage at 16 bits the alpha; contents
    the quad shrinks are filtered at their depth, warped ones sampled at it, and a blur and a half-opaque
    sharpen of the smart filters applied at it."""
    from brimle.psd.fileformats.psd.layers.layerresources import PlLdResource, SoLdResource
    from brimle.psd.fileformats.psd.layers.smartfilters import GaussianBlurSmartFilter, SharpenSmartFilter
    doc, layer = deep_smart_object
    if warped == "blurred":
        blur, sharpen = GaussianBlurSmartFilter(), SharpenSmartFilter()
        blur.radius = 2.5
        sharpen.opacity = 50.0
        layer.smart_filters.filters = [blur, sharpen]
        layer.smart_filters.update_resource_values()
    elif warped:
        settings = layer.warp_settings
        settings.style = psd.fileformats.psd.layers.warp.WarpStyles.ARC
        settings.value = 30.0
        layer.warp_settings = settings
    for resource in layer.resources:  # edges within pixels
        for kind in (SoLdResource, PlLdResource):
            if kind._is_assignable(resource):
                kind._cast_to(resource).value.transform_matrix = [2.3, 3.6, 29.7, 3.6, 29.7, 28.25, 2.3, 28.25]
    write(tmp_path / "contents.png", rgb)
    layer.replace_contents(str(tmp_path / "contents.png"))
    got, alpha = smart_samples(doc, tmp_path)
    edge = (alpha > 0) & (alpha < 65535)
    if warped:
        assert (alpha[edge] % 257 != 0).mean() > 0.5
        return
    # The left column and the top row are covered 0.7 and 0.4 of a pixel.
    assert numpy.abs(alpha[5:-5, 0] - 0.7 * 65535).max() <= 2 and numpy.abs(alpha[0, 5:-5] - 0.4 * 65535).max() <= 2
    assert (alpha > 0).sum() > 100 and edge.sum() > 4
    assert (got[alpha > 0] == colour).all()


def smooth_field(x, y, k):
    """Contents channel `k` (0..2 colour, 3 alpha) at source point (x, y), in 0..1: slow waves."""
    if k == 3:
        return 0.8 + 0.2 * numpy.cos(2 * numpy.pi * (x / 173.0 + 0.2)) * numpy.sin(2 * numpy.pi * (y / 151.0 + 0.1))
    return 0.5 + 0.42 * numpy.sin(2 * numpy.pi * (x / (190.0 - 30 * k) + 0.13 * k)) * \
        numpy.cos(2 * numpy.pi * (y / (160.0 + 20 * k) + 0.3 - 0.1 * k))


def catmull_rom_weights(size, to):
    """The shrinking filter's weights (to x size): Catmull-Rom widened by the scale, over the samples inside."""
    scale = size / to
    out = numpy.zeros((to, size))
    for o in range(to):
        centre = (o + 0.5) * scale
        taps = numpy.arange(max(0, int(numpy.floor(centre - 2 * scale + 0.5))),
                            min(size, int(numpy.floor(centre + 2 * scale + 0.5))))
        d = numpy.abs((taps - centre + 0.5) / scale)
        w = numpy.where(d < 1, 1.5 * d ** 3 - 2.5 * d ** 2 + 1, numpy.where(d < 2, -0.5 * d ** 3 + 2.5 * d ** 2 - 4 * d + 2, 0))
        out[o, taps] = w / w.sum()
    return out


def smooth_contents(path, width, height, alpha):
    """A 16-bit PNG (with alpha) or PSD (opaque) of the smooth field; its samples (height x width x 4, 0..1)."""
    y, x = numpy.mgrid[0:height, 0:width] + 0.5
    field = numpy.stack([smooth_field(x, y, k) if k < 3 or alpha else numpy.ones_like(x) for k in range(4)], -1)
    samples = numpy.round(field * 65535).astype(numpy.uint16)
    field = samples / 65535.0
    if path.suffix == ".png":
        cv2 = pytest.importorskip("cv2")
        cv2.imwrite(str(path), samples[..., [2, 1, 0, 3]])
    else:
        colour = samples[..., :3]
        path.write_bytes(dd.document(width, height, "RGB", 16, [dd.planes_layer("smooth", 0, 0, colour)],
                                     merged=[colour[..., k] for k in range(3)]))
    return field


def homography(src, dst):
    """The 3 x 3 map taking the four points `src` onto `dst`, in float64."""
    rows, rhs = [], []
    for (x, y), (u, v) in zip(src, dst):
        rows += [[x, y, 1, 0, 0, 0, -u * x, -u * y], [0, 0, 0, x, y, 1, -v * x, -v * y]]
        rhs += [u, v]
    return numpy.append(numpy.linalg.solve(numpy.array(rows, float), numpy.array(rhs, float)), 1).reshape(3, 3)


def deep_reference(field, size, quad, shear, shape, origin):
    """The smart object drawn in float64 (rows, columns of `shape` at canvas `origin`): each pixel centre mapped
    back through the quad (onto the box the sheared contents span) and the shear to the contents, shrunk to
    `size` where the quad shrinks them (by the shrinking filter, premultiplied), read bilinearly on
    premultiplied samples, the edge pixels repeated, covered by the half pixel plus the distance to the nearest
    side, and averaged over the footprint of a pixel that spans more than one tap. Colour (0..1, straight) and
    alpha."""
    height, width = field.shape[:2]
    tw, th = size
    premultiplied = numpy.concatenate([field[..., :3] * field[..., 3:], field[..., 3:]], -1)
    if (tw, th) != (width, height):  # shrunk on premultiplied samples, stored straight as 16-bit samples
        across, down = catmull_rom_weights(width, tw), catmull_rom_weights(height, th)
        shrunk = numpy.einsum("yi,ijc,xj->yxc", down, premultiplied, across)
        a = numpy.round(shrunk[..., 3:] * 65535) / 65535
        colour = numpy.round(shrunk[..., :3] / shrunk[..., 3:] * 65535) / 65535
        field = numpy.concatenate([colour, a], -1)
    premultiplied = numpy.concatenate([field[..., :3] * field[..., 3:], field[..., 3:]], -1)
    corners = numpy.array([[0, 0], [width, 0], [width, height], [0, height]], float)
    sheared = corners @ numpy.array(shear).T
    box = numpy.array([sheared.min(0), [sheared[:, 0].max(), sheared[:, 1].min()], sheared.max(0),
                       [sheared[:, 0].min(), sheared[:, 1].max()]])
    back = numpy.linalg.inv(homography(box, quad))
    unshear = numpy.linalg.inv(numpy.array(shear))

    def to_source(px, py):
        w = back[2, 0] * px + back[2, 1] * py + back[2, 2]
        bx, by = (back[0, 0] * px + back[0, 1] * py + back[0, 2]) / w, (back[1, 0] * px + back[1, 1] * py + back[1, 2]) / w
        u = unshear[0, 0] * bx + unshear[0, 1] * by
        v = unshear[1, 0] * bx + unshear[1, 1] * by
        return u * tw / width, v * th / height

    rows, cols = numpy.mgrid[0:shape[0], 0:shape[1]]
    px, py = cols + origin[0] + 0.5, rows + origin[1] + 0.5
    sx, sy = to_source(px, py)
    (ax, ay), (bx, by) = [numpy.subtract(to_source(px + dx, py + dy), (sx, sy)) for dx, dy in ((1e-4, 0), (0, 1e-4))]
    ax, ay, bx, by = ax * 1e4, ay * 1e4, bx * 1e4, by * 1e4
    across, down = numpy.hypot(ax, bx), numpy.hypot(ay, by)

    def read(x, y):
        """The premultiplied bilinear pixel at source point (x, y), covered."""
        fx, fy = numpy.floor(x - 0.5), numpy.floor(y - 0.5)
        wx, wy = (x - 0.5 - fx)[..., None], (y - 0.5 - fy)[..., None]

        def tap(ix, iy):
            return premultiplied[numpy.clip(iy, 0, th - 1).astype(int), numpy.clip(ix, 0, tw - 1).astype(int)]

        p = (tap(fx, fy) * (1 - wx) + tap(fx + 1, fy) * wx) * (1 - wy) + (tap(fx, fy + 1) * (1 - wx) + tap(fx + 1, fy + 1) * wx) * wy
        d = numpy.minimum(numpy.minimum(x, tw - x) / across, numpy.minimum(y, th - y) / down)
        return p * numpy.clip(0.5 + d, 0, 1)[..., None]

    # A pixel spanning more than 1.5 source pixels either way reads the mean of a grid of taps over its
    # footprint, about one a source pixel each way, up to 8.
    one = (ax ** 2 + ay ** 2 <= 2.25) & (bx ** 2 + by ** 2 <= 2.25)
    nx = numpy.clip(numpy.round(numpy.hypot(ax, ay)), 1, 8).astype(int)
    ny = numpy.clip(numpy.round(numpy.hypot(bx, by)), 1, 8).astype(int)
    spread = numpy.zeros(sx.shape + (4,))
    for j in range(8):
        for i in range(8):
            u, v = (i + 0.5) / nx - 0.5, (j + 0.5) / ny - 0.5
            used = ((i < nx) & (j < ny))[..., None]
            spread += numpy.where(used, read(sx + u * ax + v * bx, sy + u * ay + v * by), 0)
    p = numpy.where(one[..., None], read(sx, sy), spread / (nx * ny)[..., None])
    colour = numpy.where(p[..., 3:] > 0, p[..., :3] / numpy.maximum(p[..., 3:], 1e-12), 0)
    return colour, p[..., 3]


def deep_samples(doc, tmp_path):
    """The smart object's colour and alpha as saved (0..65535) and its top left corner on the canvas."""
    doc.save(str(tmp_path / "drawn.psd"))
    image = psd_tools.PSDImage.open(str(tmp_path / "drawn.psd"))
    layer = next(l for l in image.descendants() if l.kind == "smartobject")
    colour, alpha = dd.raw_layer(image, layer, 3)
    return colour.astype(numpy.float64), alpha.astype(numpy.float64), (layer.left, layer.top)


PERSPECTIVE = [[12.3, 9.6], [111.4, 14.2], [104.7, 88.5], [17.2, 80.1]]
STEEP = [[40.3, 8.6], [75.4, 9.2], [118.7, 86.5], [3.2, 84.1]]  # its far side spans up to 3 pixels a pixel
PARALLELOGRAM = [[14.6, 10.3], [108.2, 21.7], [99.5, 90.4], [5.9, 79.0]]
NO_SHEAR, SHEAR = [[1, 0], [0, 1]], [[1, 0.3], [0.1, 0.8]]


@pytest.mark.parametrize("name, size, quad, shear", [
    ("deep.png", (240, 180), PERSPECTIVE, NO_SHEAR),
    ("deep.png", (46, 34), PERSPECTIVE, NO_SHEAR),
    ("deep.psd", (240, 180), PERSPECTIVE, NO_SHEAR),
    ("deep.png", (240, 180), STEEP, NO_SHEAR),
    ("deep.psd", (240, 180), STEEP, NO_SHEAR),
    ("deep.png", (240, 180), PARALLELOGRAM, SHEAR),
    ("deep.psd", (46, 34), PARALLELOGRAM, SHEAR),
], ids=["png perspective shrunk", "png perspective enlarged", "psd perspective shrunk", "png steep perspective",
        "psd steep perspective", "png warp shrunk", "psd warp enlarged"])
def test_deep_smart_object_contents_are_sampled_at_16_bits(psd, tmp_path, deep_smart_object, name, size, quad, shear):
    """16-bit contents drawn in perspective (a steep one's far side averaged over each pixel's footprint) or
    through a warp (a custom mesh the shear of its flat one), shrunk or enlarged, lie within 2 levels of a
    float64 drawing of the same map, colour and alpha, edges included; no sample is a widened 8-bit one."""
    from brimle.psd.fileformats.psd.layers.layerresources import PlLdResource, SoLdResource
    doc, layer = deep_smart_object
    alpha_given = name.endswith(".png")
    field = smooth_contents(tmp_path / name, *size, alpha_given)
    layer.replace_contents(str(tmp_path / name))
    width, height = size
    flat = [(width * i / 3, height * j / 3) for j in range(4) for i in range(4)]
    mesh = [numpy.array(shear) @ point for point in flat]
    for resource in layer.resources:
        for kind in (SoLdResource, PlLdResource):
            if kind._is_assignable(resource):
                placed = kind._cast_to(resource).value
                placed.transform_matrix = [float(v) for point in quad for v in point]
                if shear != NO_SHEAR and kind is SoLdResource:
                    placed.horizontal_mesh_points = [float(p[0]) for p in mesh]
                    placed.vertical_mesh_points = [float(p[1]) for p in mesh]
    colour, alpha, origin = deep_samples(doc, tmp_path)
    # The size the quad gives the contents: its longer side each way, times the frame over the box where the
    # warp draws them into a narrower one.
    q = numpy.array(quad)
    side = lambda a, b: numpy.hypot(*(q[b] - q[a]))
    box = numpy.ptp(numpy.array(mesh), 0) if shear != NO_SHEAR else numpy.array(size)
    reach = numpy.maximum(1, numpy.array(size) / box)
    across, down = max(side(0, 1), side(3, 2)) * reach[0], max(side(0, 3), side(1, 2)) * reach[1]
    shrunk = (int(numpy.ceil(across - 1e-6)) if across < width - 0.5 else width,
              int(numpy.ceil(down - 1e-6)) if down < height - 0.5 else height)
    want_colour, want_alpha = deep_reference(field, shrunk, q, shear, alpha.shape, origin)
    assert (alpha > 0).sum() > 4000 and ((alpha > 0) & (alpha < 65535)).sum() > 200
    assert numpy.abs(alpha - want_alpha * 65535).max() <= 2
    seen = alpha > 0.2 * 65535
    assert numpy.abs(colour - want_colour * 65535)[seen].max() <= 2
    assert (colour[seen] % 257 == 0).mean() < 0.02 and (alpha[seen] % 257 == 0).mean() < 0.02 + (not alpha_given)


A, B = (1, 2, 3), (250, 20, 60)
INNER = (slice(6, 14), slice(8, 18))  # rows, columns of the rectangle filled last


def clear_then_fill(psd, g):
    g.clear(psd.Color.from_argb(255, *A))


def half_clear_then_fill(psd, g):
    g.clear(psd.Color.from_argb(40, 10, 20, 30))


def gamma_fill_then_fill(psd, g):
    g.compositing_quality = psd.CompositingQuality.GAMMA_CORRECTED
    g.fill_rectangle(psd.brushes.SolidBrush(psd.Color.from_argb(255, *A)), 0, 0, W, H)
    g.compositing_quality = psd.CompositingQuality.DEFAULT


def clipped_clear_then_fill(psd, g):
    g.clip = psd.Region(psd.Rectangle(2, 3, 20, 16))
    g.clear(psd.Color.from_argb(255, *A))
    g.clip = psd.Region()  # infinite: no clip


@pytest.mark.parametrize("first, colour, alpha, where", [
    (clear_then_fill, A, 255, (slice(None), slice(None))),
    (half_clear_then_fill, (10, 20, 30), 40, (slice(None), slice(None))),
    (gamma_fill_then_fill, A, 255, (slice(None), slice(None))),
    (clipped_clear_then_fill, A, 255, (slice(3, 19), slice(2, 22))),
], ids=["clear", "half-transparent clear", "gamma-corrected fill", "clipped clear"])
def test_what_a_drawing_lays_on_the_surface_alone_stays_under_a_later_mix(psd, tmp_path, first, colour, alpha, where):
    """A clear (which replaces what is there) and a gamma-corrected drawing are laid on the drawing surface,
    not mixed by coverage: a layer kept at 16 bits takes them too, so that a later drawing mixed into its
    samples mixes over them and every pixel beyond it keeps them (a clear's colour and alpha exactly)."""
    def draw(psd, g):
        first(psd, g)
        g.fill_rectangle(psd.brushes.SolidBrush(psd.Color.from_argb(255, *B)), 8, 6, 10, 8)

    before, got, got_alpha = drawn_layer(psd, tmp_path, "rgb", 16, draw)
    want = before.copy()
    want_alpha = numpy.full((H, W), 65535.0)
    want[where] = numpy.array(colour) * 257
    want_alpha[where] = alpha * 257
    want[INNER], want_alpha[INNER] = numpy.array(B) * 257, 65535
    assert (got == want).all() and (got_alpha == want_alpha).all()


def turned_pen(psd, g, pen):
    pen.scale_transform(1.5, 1.0)
    g.draw_line(pen, 3, 4, 19, 20)


def turned_world(psd, g, pen):
    g.scale_transform(1.5, 1.0)
    g.draw_line(pen, 3, 4, 19, 20)


def inset_pen(psd, g, pen):
    pen.alignment = psd.PenAlignment.INSET
    g.draw_rectangle(pen, 3.3, 4.6, 25, 17)


@pytest.mark.parametrize("draw", [turned_pen, turned_world, inset_pen], ids=["pen transform", "world transform", "inset"])
def test_a_layer_grown_by_a_drawing_shows_it_beyond_its_planes_as_at_8_bits(psd, tmp_path, draw):
    """A drawing beyond a small 16-bit layer grows it to the canvas; beyond its planes the drawing lies where
    a pen or world transform put it, an inset pen's edges cut once, as on the same layer at 8 bits."""
    from brimle.psd.fileformats.psd import PsdImage
    alphas = []
    for depth in (8, 16):
        path = tmp_path / f"small{depth}.psd"
        grey = numpy.full((10, 10, 3), 128 if depth == 8 else 32896, numpy.uint8 if depth == 8 else numpy.uint16)
        path.write_bytes(dd.document(W, H, "RGB", depth, [dd.planes_layer("small", 0, 0, grey)]))
        doc = PsdImage(str(path))
        g = psd.Graphics(doc)
        g.smoothing_mode = psd.SmoothingMode.ANTI_ALIAS
        draw(psd, g, psd.Pen(psd.Color.red, 2.0))
        layer = doc.layers[0]
        assert (layer.left, layer.top, layer.width, layer.height) == (0, 0, W, H)
        argb = numpy.fromiter(layer.load_argb_32_pixels(psd.Rectangle(0, 0, W, H)), numpy.int64, W * H)
        alphas.append((argb.reshape(H, W) >> 24) & 0xFF)
    beyond = numpy.ones((H, W), bool)
    beyond[:10, :10] = False
    assert (alphas[0][beyond] > 0).sum() > 40 and ((alphas[0] > 0) & (alphas[0] < 255) & beyond).sum() > 10
    assert (alphas[1][beyond] == alphas[0][beyond]).all()


def test_a_stroke_of_a_turned_pen_leaves_the_samples_it_does_not_reach(psd, tmp_path):
    """A pen of its own transform strokes a triangle over a full 16-bit layer: the coverage mix where the same
    stroke covers a clear 8-bit image, and every other pixel keeps its samples."""
    def draw(psd, g):
        g.smoothing_mode = psd.SmoothingMode.ANTI_ALIAS
        pen = psd.Pen(psd.Color.from_argb(255, 200, 40, 90), 1.5)
        pen.scale_transform(3, 1)
        g.draw_polygon(pen, [psd.PointF(6, 4), psd.PointF(26, 8), psd.PointF(12, 20)])

    before, got, _ = drawn_layer(psd, tmp_path, "rgb", 16, draw)
    w = coverage(psd, draw)[..., None]
    assert (w > 0).sum() > 60
    assert numpy.abs(got - (before * (1 - w) + numpy.array([200, 40, 90]) * 257 * w)).max() <= 2


def lines(interrupted):
    """Anti-aliased lines of one pen drawn one after another (a Graphics drawing again as it last did), or each
    after another call of the Graphics."""
    def draw(psd, g):
        g.smoothing_mode = psd.SmoothingMode.ANTI_ALIAS
        pen = psd.Pen(psd.Color.from_argb(255, 30, 200, 90), 1.0)
        for k, (x0, y0, x1, y1) in enumerate([(1.2, 2.5, 30.7, 20.1), (3.3, 22.4, 28.9, 1.7), (15.5, 0.4, 16.1, 23.3),
                                               (0.5, 11.7, 31.2, 12.9), (2.0, 2.0, 2.0, 2.0)]):
            if interrupted:
                g.page_scale = 1.0  # a call between the lines: each drawn anew
            g.draw_line(pen, x0, y0, x1, y1)
    return draw


@pytest.mark.parametrize("mode, depth", [("rgb", 16), ("gray", 16), ("cmyk", 16), ("rgb", 32)])
def test_lines_drawn_again_mix_each_into_the_samples_it_covers(psd, tmp_path, mode, depth):
    """Lines drawn one after another at depth each take the coverage mix over what the one before left, and
    leave every sample they do not reach; drawing each anew gives the same samples (CMYK's by its ink, 32-bit
    RGB's in linear light: the colour is read where a line covers a pixel whole)."""
    before, again, alpha = drawn_layer(psd, tmp_path, mode, depth, lines(False))
    _, anew, _ = drawn_layer(psd, tmp_path, mode, depth, lines(True))
    assert (again == anew).all()
    w = coverage(psd, lines(False))
    assert (again[w == 0] == before[w == 0]).all() and ((w > 0) & (w < 1)).sum() > 60
    inside = again[w == 1]
    assert len(inside) > 5 and numpy.ptp(inside, axis=0).max() == 0  # the colour itself where covered whole
    if depth == 16:
        assert (again[(w > 0) & (w < 1)] % 257 != 0).mean() > 0.9  # mixed at 16 bits, not on the 8-bit grid
    # over the opaque pixels the lines' colour by their coverage, within the 8-bit coverage's rounding
    step = 1 / 65535 if depth == 32 else 1
    want = before * (1 - w[..., None]) + inside[0] * w[..., None]
    assert numpy.abs(again - want).max() <= 1.01 / 255 * (65535 if depth == 16 else 1) + 2 * step
    assert alpha is None or (alpha == alpha.flat[0]).all()



def repeats_and_reads(psd, doc, layer, interrupted):
    """Ellipses, lines and triangles each drawn many times over on a 16-bit layer (with `interrupted`, a call
    between every two, so that each is drawn anew), the layer's pixels read at one pixel between them and a
    gradient laid over what they drew: its pixels read back at the end."""
    g = psd.Graphics(doc)
    g.smoothing_mode = psd.SmoothingMode.ANTI_ALIAS
    solid, half = psd.brushes.SolidBrush(psd.Color.red), psd.brushes.SolidBrush(psd.Color.from_argb(128, 0, 200, 40))
    pen = psd.Pen(psd.Color.blue, 1.0)
    spots = [((k * 0.618 + 0.1) % 1 * (W + 10) - 5, (k * 0.7548 + 0.1) % 1 * (H + 10) - 5) for k in range(40)]

    def each(draw):
        for k, (x, y) in enumerate(spots):
            if interrupted:
                g.page_scale = 1.0
            draw(k, x, y)
    each(lambda k, x, y: g.fill_ellipse(solid, x - 3, y - 3, 7.0, 6.0))
    layer.get_argb_32_pixel(0, 0)
    each(lambda k, x, y: g.draw_line(pen, x, y, x + 12 * numpy.cos(k), y + 12 * numpy.sin(k)))
    brush = psd.brushes.LinearGradientBrush(psd.Point(0, 0), psd.Point(20, 16), psd.Color.green,
                                            psd.Color.from_argb(90, 255, 0, 255))
    g.fill_rectangle(brush, 3, 2, 14, 10)
    each(lambda k, x, y: g.fill_polygon(half, [psd.PointF(x, y), psd.PointF(x + 6, y + 1), psd.PointF(x + 2, y + 5)]))
    return numpy.fromiter(layer.load_argb_32_pixels(psd.Rectangle(0, 0, layer.width, layer.height)), numpy.int64,
                          layer.width * layer.height) & 0xFFFFFFFF


@pytest.mark.parametrize("source", ["rgb", "gray", "corpus rgb"])
def test_drawings_again_at_16_bits_give_the_samples_and_pixels_of_each_drawn_anew(psd, tmp_path, source):
    """Drawings repeated on a 16-bit layer (reads and other paintings between them) leave the samples and the
    ARGB pixels that the same drawings each made anew leave, and those pixels are the samples' 8-bit view,
    each v / 257 to the nearest, as the saved file holds them (read with psd-tools)."""
    import os
    from brimle.psd.fileformats.psd import PsdImage
    from psd_corpus import CORPUS
    mode = source.split()[-1]
    colours = dd.colours_of(mode)
    background = numpy.stack([dd.full_depth((H, W), 16, 5 + k) for k in range(colours)], axis=2)
    alpha = numpy.full((H, W), 65535, numpy.uint16)
    alpha[:H // 2, :W // 3] = dd.full_depth((H // 2, W // 3), 16, 9)  # soft pixels too
    made = dd.document(W, H, dd.NAMES[mode], 16, [dd.planes_layer("p", 0, 0, background, alpha)])
    got = []
    for interrupted in (False, True):
        if source.startswith("corpus"):  # the writer's 4 x 4 document, its layer grown by the drawing
            doc = PsdImage(os.path.join(CORPUS, "colormodes", f"4x4_16bit_{mode}.psd"))
        else:
            doc = PsdImage(io.BytesIO(made))
        argb = repeats_and_reads(psd, doc, doc.layers[0], interrupted)
        doc.save(str(tmp_path / "drawn.psd"))
        image = psd_tools.PSDImage.open(str(tmp_path / "drawn.psd"))
        samples, alpha_after = dd.raw_layer(image, list(image)[0], colours)
        got.append((argb, numpy.concatenate([samples, alpha_after[..., None]], axis=2)))
    (argb, samples), (argb_anew, samples_anew) = got
    assert (samples == samples_anew).all() and (argb == argb_anew).all()
    view = numpy.rint(samples / 257.0).astype(numpy.int64)
    r, g, b = (view[..., k] for k in ((0, 1, 2) if mode == "rgb" else (0, 0, 0)))
    want = (view[..., -1] << 24 | r << 16 | g << 8 | b).reshape(-1)
    assert len(argb) == len(want) >= 16 and (argb == want).all()
