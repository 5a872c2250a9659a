"""Images drawn on the drawing surface: at their own size, scaled into a rectangle (nearest or smooth), a part
of them, onto a parallelogram, clipped, and through the image attributes (colour matrices with their gray
handling, thresholds, gammas, colour keys, remap tables, no-op); an image drawn onto itself, and refusals."""

import numpy
import pytest
from PIL import Image

W, H = 40, 30


@pytest.fixture
def source(psd, tmp_path):
    """A 4 x 3 image: red, green, blue and gray columns, a white top left pixel."""
    img = Image.new("RGBA", (4, 3))
    for x, c in enumerate([(255, 0, 0, 255), (0, 255, 0, 255), (0, 0, 255, 255), (128, 128, 128, 255)]):
        for y in range(3):
            img.putpixel((x, y), c)
    img.putpixel((0, 0), (255, 255, 255, 255))
    img.save(tmp_path / "s.png")
    return psd.RasterImage._cast_to(psd.Image.load(str(tmp_path / "s.png"))).value


@pytest.fixture
def target(psd):
    from brimle.psd.fileformats.psd import PsdImage
    return PsdImage(W, H)


def rgba(psd, img):
    px = img.load_argb_32_pixels(psd.Rectangle(0, 0, img.width, img.height))
    v = numpy.fromiter(px, numpy.int64, img.width * img.height).reshape(img.height, img.width) & 0xFFFFFFFF
    return numpy.stack([(v >> s) & 0xFF for s in (16, 8, 0, 24)], axis=-1)


def test_an_image_at_a_point_is_copied_pixel_for_pixel(psd, source, target):
    psd.Graphics(target).draw_image(source, 5, 7)
    out, src = rgba(psd, target), rgba(psd, source)
    assert (out[7:10, 5:9] == src).all() and out[..., 3].sum() == 255 * 12


def test_a_scaled_image_fills_its_rectangle(psd, source, target):
    g = psd.Graphics(target)
    g.interpolation_mode = psd.InterpolationMode.NEAREST_NEIGHBOR
    g.draw_image(source, psd.Rectangle(0, 0, 8, 6))
    out = rgba(psd, target)
    assert (out[:6, :8] == numpy.repeat(numpy.repeat(rgba(psd, source), 2, 0), 2, 1)).all() and out[6:, :, 3].sum() == 0
    smooth = psd.Graphics(target)
    smooth.interpolation_mode = psd.InterpolationMode.HIGH_QUALITY_BILINEAR
    smooth.draw_image(source, psd.RectangleF(10, 0, 16, 12))
    mid = rgba(psd, target)[6, 10:26]
    assert len({tuple(p) for p in mid}) > 4            # blends between the columns


def test_a_part_of_an_image_and_a_parallelogram(psd, source, target):
    g = psd.Graphics(target)
    g.draw_image(source, psd.Rectangle(2, 0, 2, 3), psd.Rectangle(0, 0, 2, 3), psd.GraphicsUnit.PIXEL)  # source, then where
    out = rgba(psd, target)
    assert tuple(out[1, 0]) == (0, 0, 255, 255) and tuple(out[1, 1]) == (128, 128, 128, 255) and out[:, 2:, 3].sum() == 0
    # a quarter turn clockwise: the top edge runs down from (20, 10), the left edge leftwards
    g.draw_image(source, [psd.Point(20, 10), psd.Point(20, 14), psd.Point(17, 10)])
    out = rgba(psd, target)
    assert tuple(out[10, 19]) == (255, 255, 255, 255) and tuple(out[13, 19]) == (128, 128, 128, 255)
    assert tuple(out[10, 17]) == (255, 0, 0, 255)


def test_unscaled_and_clipped(psd, source, target):
    psd.Graphics(target).draw_image_unscaled_and_clipped(source, psd.Rectangle(1, 1, 2, 2))
    out = rgba(psd, target)
    assert out[..., 3].sum() == 255 * 4 and tuple(out[1, 1]) == (255, 255, 255, 255)


def matrix(psd, rows):
    return psd.ColorMatrix([[float(v) for v in row] for row in rows])


SWAP = [[0, 0, 1, 0, 0], [0, 1, 0, 0, 0], [1, 0, 0, 0, 0], [0, 0, 0, 1, 0], [0, 0, 0, 0, 1]]
HALF_ALPHA = [[1, 0, 0, 0, 0], [0, 1, 0, 0, 0], [0, 0, 1, 0, 0], [0, 0, 0, 0.5, 0], [0, 0, 0, 0, 1]]


@pytest.mark.parametrize("name, setup, check", [
    ("swap red and blue", lambda p, a: a.set_color_matrix(matrix(p, SWAP)),
     lambda o: tuple(o[1, 0]) == (0, 0, 255, 255) and tuple(o[1, 2]) == (255, 0, 0, 255)),
    ("half alpha", lambda p, a: a.set_color_matrix(matrix(p, HALF_ALPHA)), lambda o: 126 <= o[1, 0, 3] <= 129),
    ("grays skipped", lambda p, a: a.set_color_matrix(matrix(p, [[0] * 5] * 3 + [[0, 0, 0, 1, 0], [0, 0, 0, 0, 1]]),
                                                     p.ColorMatrixFlag.SKIP_GRAYS),
     lambda o: tuple(o[1, 3]) == (128, 128, 128, 255) and tuple(o[1, 0]) == (0, 0, 0, 255)),
    ("threshold", lambda p, a: a.set_threshold(0.6), lambda o: tuple(o[1, 3]) == (0, 0, 0, 255)),
    ("gamma", lambda p, a: a.set_gamma(2.0), lambda o: 60 <= o[1, 3, 0] <= 68),
    ("colour key", lambda p, a: a.set_color_key(p.Color.from_argb(255, 0, 200, 0), p.Color.from_argb(255, 10, 255, 10)),
     lambda o: o[1, 1, 3] == 0 and o[1, 0, 3] == 255),
    ("remap", lambda p, a: a.set_remap_table([remap(p)]), lambda o: tuple(o[1, 2]) == (255, 255, 0, 255)),
    ("no-op", lambda p, a: (a.set_gamma(3.0), a.set_no_op()), lambda o: tuple(o[1, 3]) == (128, 128, 128, 255)),
    ("brush type only", lambda p, a: a.set_gamma(3.0, p.ColorAdjustType.BRUSH), lambda o: tuple(o[1, 3]) == (128, 128, 128, 255)),
], ids=lambda v: v if isinstance(v, str) else "")
def test_image_attributes(psd, source, target, name, setup, check):
    attributes = psd.ImageAttributes()
    setup(psd, attributes)
    psd.Graphics(target).draw_image(source, psd.Rectangle(0, 0, 4, 3), psd.GraphicsUnit.PIXEL, attributes)
    assert check(rgba(psd, target))


def remap(psd):
    m = psd.ColorMap()
    m.old_color, m.new_color = psd.Color.from_argb(255, 0, 0, 255), psd.Color.from_argb(255, 255, 255, 0)
    return m


def test_an_image_drawn_onto_itself_moves_without_smearing(psd, source):
    before = rgba(psd, source)
    psd.Graphics(source).draw_image(source, 1, 0)
    after = rgba(psd, source)
    assert (after[:, 1:] == before[:, :3]).all() and (after[:, 0] == before[:, 0]).all()


def test_refusals(psd, source, target):
    g = psd.Graphics(target)
    with pytest.raises(RuntimeError, match="ArgumentException.*three points"):
        g.draw_image(source, [psd.Point(0, 0), psd.Point(1, 1)])
    with pytest.raises(RuntimeError, match="ArgumentNullException"):
        g.draw_image(None, 0, 0)
    with pytest.raises(RuntimeError, match="ArgumentException"):
        psd.ImageAttributes().set_gamma(-1.0)
    with pytest.raises(RuntimeError, match="ArgumentException.*not an ICC colour profile"):
        psd.ImageAttributes().set_output_channel_color_profile("/etc/passwd")
    g.draw_image(source, psd.RectangleF(float("nan"), 0, 10, 10))   # nothing drawn
    assert rgba(psd, target)[..., 3].sum() == 0


# ---- the output channel and its colour profile ----

def cmyk_profile_bytes():
    """A small CMYK output profile made with LittleCMS: Lab to CMYK by a 9-point grid that takes most of the
    black into K (grey component replacement), and CMYK to Lab by a 5-point grid back."""
    import ctypes
    import itertools
    lcms = ctypes.CDLL("liblcms2.so.2")
    lcms.cmsCreateProfilePlaceholder.restype = ctypes.c_void_p
    lcms.cmsPipelineAlloc.restype = ctypes.c_void_p
    lcms.cmsStageAllocCLut16bit.restype = ctypes.c_void_p
    for name in ("cmsSetDeviceClass", "cmsSetColorSpace", "cmsSetPCS", "cmsWriteTag", "cmsPipelineInsertStage",
                 "cmsSaveProfileToMem", "cmsCloseProfile", "cmsPipelineFree", "cmsSetProfileVersion"):
        getattr(lcms, name).argtypes = None
    profile = ctypes.c_void_p(lcms.cmsCreateProfilePlaceholder(None))
    lcms.cmsSetProfileVersion(profile, ctypes.c_double(2.1))
    lcms.cmsSetDeviceClass(profile, ctypes.c_uint32(0x70727472))      # 'prtr'
    lcms.cmsSetColorSpace(profile, ctypes.c_uint32(0x434D594B))       # 'CMYK'
    lcms.cmsSetPCS(profile, ctypes.c_uint32(0x4C616220))              # 'Lab '

    def rgb_of_lab(L, a, b):
        fy = (L + 16) / 116
        f = [fy + a / 500, fy, fy - b / 200]
        x, y, z = [(t ** 3 if t > 6 / 29 else 3 * (6 / 29) ** 2 * (t - 4 / 29)) * w
                   for t, w in zip(f, (0.9642, 1.0, 0.8249))]
        lin = (3.1339 * x - 1.6169 * y - 0.4906 * z, -0.9788 * x + 1.9161 * y + 0.0335 * z,
               0.0719 * x - 0.2290 * y + 1.4052 * z)
        return [min(max(v, 0.0), 1.0) ** (1 / 2.2) for v in lin]

    def tag(signature, inputs, outputs, points, node):
        grid = [i / (points - 1) for i in range(points)]
        values = [round(min(max(v, 0.0), 1.0) * 65535) for n in itertools.product(grid, repeat=inputs) for v in node(n)]
        table = (ctypes.c_uint16 * len(values))(*values)
        pipeline = ctypes.c_void_p(lcms.cmsPipelineAlloc(None, ctypes.c_uint32(inputs), ctypes.c_uint32(outputs)))
        stage = ctypes.c_void_p(lcms.cmsStageAllocCLut16bit(None, ctypes.c_uint32(points), ctypes.c_uint32(inputs),
                                                             ctypes.c_uint32(outputs), table))
        lcms.cmsPipelineInsertStage(pipeline, ctypes.c_int(1), stage)
        assert lcms.cmsWriteTag(profile, ctypes.c_uint32(signature), pipeline)
        lcms.cmsPipelineFree(pipeline)

    def cmyk_of_lab(n):
        r, g, b = rgb_of_lab(n[0] * 100, n[1] * 255 - 128, n[2] * 255 - 128)
        c, m, y = 1 - r, 1 - g, 1 - b
        k = 0.8 * min(c, m, y)
        return [(v - k) / (1 - k) if k < 1 else 0 for v in (c, m, y)] + [k]

    def lab_of_cmyk(n):
        c, m, y, k = n
        return [(1 - max(c, m, y)) * (1 - k), 0.5, 0.5]

    tag(0x42324130, 3, 4, 9, cmyk_of_lab)                          # 'B2A0'
    tag(0x41324230, 4, 3, 5, lab_of_cmyk)                          # 'A2B0'
    size = ctypes.c_uint32(0)
    assert lcms.cmsSaveProfileToMem(profile, None, ctypes.byref(size))
    data = ctypes.create_string_buffer(size.value)
    assert lcms.cmsSaveProfileToMem(profile, data, ctypes.byref(size))
    lcms.cmsCloseProfile(profile)
    return data.raw[:size.value]


@pytest.fixture(scope="module")
def cmyk_profile(tmp_path_factory):
    path = tmp_path_factory.mktemp("profiles") / "cmyk.icc"
    path.write_bytes(cmyk_profile_bytes())
    return path


def separated(psd, source, target, setup):
    attributes = psd.ImageAttributes()
    setup(attributes)
    psd.Graphics(target).draw_image(source, psd.Rectangle(0, 0, 4, 3), psd.GraphicsUnit.PIXEL, attributes)
    return rgba(psd, target)[:3, :4]


CHANNELS = ["COLOR_CHANNEL_C", "COLOR_CHANNEL_M", "COLOR_CHANNEL_Y", "COLOR_CHANNEL_K"]


@pytest.mark.parametrize("index, channel", enumerate(CHANNELS))
def test_the_output_channel_shows_an_ink_split_naively_or_by_the_profile(psd, source, target, cmyk_profile,
                                                                         index, channel, tmp_path):
    from brimle.psd.fileformats.psd import PsdImage
    from PIL import ImageCms
    flag = getattr(psd.ColorChannelFlag, channel)
    rgb = rgba(psd, source)[..., :3].astype(float) / 255
    naive_ink = 1 - (rgb.max(axis=-1) if index == 3 else rgb[..., index])
    naive = separated(psd, source, target, lambda a: a.set_output_channel(flag))
    assert (naive[..., 0] == naive[..., 2]).all() and (naive[..., 3] == 255).all()
    assert abs(naive[..., 0] - numpy.round(255 * (1 - naive_ink))).max() <= 1
    # Through the profile: the inks LittleCMS gives through Pillow, from the profile file given.
    copy = tmp_path / "copy.icc"
    copy.write_bytes(cmyk_profile.read_bytes())
    image = Image.fromarray(rgba(psd, source)[..., :3].astype(numpy.uint8), "RGB")
    inks = numpy.asarray(ImageCms.profileToProfile(image, ImageCms.createProfile("sRGB"), str(copy),
                                                   outputMode="CMYK"))[..., index].astype(int)
    profiled = separated(psd, source, PsdImage(W, H), lambda a: (a.set_output_channel(flag),
                                                                 a.set_output_channel_color_profile(str(copy))))
    copy.unlink()                                    # the attributes keep the profile they read
    assert abs(profiled[..., 1] - (255 - inks)).max() <= 1 and (profiled[..., 3] == 255).all()
    assert abs(profiled[..., 1].astype(int) - naive[..., 1]).max() > 20   # the profile changes what shows


def test_a_profile_acts_for_its_adjust_type_and_is_cleared(psd, source, cmyk_profile):
    from brimle.psd.fileformats.psd import PsdImage
    k = psd.ColorChannelFlag.COLOR_CHANNEL_K
    def show(setup):
        return separated(psd, source, PsdImage(W, H), lambda a: (a.set_output_channel(k), setup(a)))
    naive = show(lambda a: None)
    profiled = show(lambda a: a.set_output_channel_color_profile(str(cmyk_profile)))
    assert (naive != profiled).any()
    assert (show(lambda a: (a.set_output_channel_color_profile(str(cmyk_profile)),
                            a.clear_output_channel_color_profile())) == naive).all()
    bitmap = psd.ColorAdjustType.BITMAP
    assert (show(lambda a: (a.set_output_channel(k, bitmap),
                            a.set_output_channel_color_profile(str(cmyk_profile), bitmap))) == profiled).all()
    assert (show(lambda a: a.set_output_channel_color_profile(str(cmyk_profile), psd.ColorAdjustType.BRUSH))
            == naive).all()


def written(tmp_path, name, data):
    path = tmp_path / name
    path.write_bytes(data)
    return str(path)


def big_file(tmp_path):
    path = tmp_path / "big.icc"
    with open(path, "wb") as f:                      # 100 MB, sparse: nothing of it is written
        f.write(cmyk_profile_bytes()[:128])
        f.truncate(100 << 20)
    return str(path)


@pytest.mark.parametrize("name, path, error", [
    ("missing", lambda t, p: str(t / "none.icc"), "FileNotFoundException"),
    ("a folder", lambda t, p: str(t), "IOException"),
    ("null", lambda t, p: None, "ArgumentNullException"),
    ("text", lambda t, p: written(t, "a.icc", b"not a profile at all\n" * 20), "ArgumentException.*not an ICC"),
    ("a PNG", lambda t, p: written(t, "a.png", open(p, "rb").read()), "ArgumentException.*not an ICC"),
    ("cut short", lambda t, p: written(t, "short.icc", cmyk_profile_bytes()[:400]), "ArgumentException"),
    ("an sRGB profile", lambda t, p: written(t, "srgb.icc", srgb_profile_bytes()), "ArgumentException.*not a CMYK"),
    ("100 MB", lambda t, p: big_file(t), "ArgumentException.*larger than a colour profile"),
])
def test_what_is_no_cmyk_profile_is_refused(psd, source, tmp_path, name, path, error):
    png = tmp_path / "s.png"
    Image.new("RGB", (2, 2)).save(png)
    attributes = psd.ImageAttributes()
    with pytest.raises(RuntimeError, match=error):
        attributes.set_output_channel_color_profile(path(tmp_path, str(png)))
    from brimle.psd.fileformats.psd import PsdImage
    k = psd.ColorChannelFlag.COLOR_CHANNEL_K
    plain = psd.ImageAttributes()
    for a in (plain, attributes):
        a.set_output_channel(k)

    def drawn(a):
        doc = PsdImage(W, H)
        psd.Graphics(doc).draw_image(source, psd.Rectangle(0, 0, 4, 3), psd.GraphicsUnit.PIXEL, a)
        return rgba(psd, doc)
    assert (drawn(attributes) == drawn(plain)).all()  # nothing was kept: the naive split


def srgb_profile_bytes():
    from PIL import ImageCms
    return ImageCms.ImageCmsProfile(ImageCms.createProfile("sRGB")).tobytes()
