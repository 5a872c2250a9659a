"""Conversions of the library's drawing objects into the drawing sibling's objects: each sibling object holds
the values converted (read back here from the sibling's side), arrays become arrays of the sibling's records
and objects, and a null object converts to None."""

import pytest

from conftest import raises


@pytest.fixture(scope="module")
def ext(psd):
    import brimle.psd.extensions
    return brimle.psd.extensions


@pytest.fixture(scope="module")
def shl(psd):
    import brimle.sendarlow
    return brimle.sendarlow


def argb(psd, a, r, g, b):
    return psd.Color.from_argb(a, r, g, b)


def test_brushes_pens_and_fonts_carry_their_settings(psd, ext, shl):
    solid = ext.BrushExtensions.to_gdi_brush(psd.brushes.SolidBrush(argb(psd, 255, 10, 20, 30)))
    assert type(solid) is shl.Brush and (solid.type, solid.color) == ("SolidBrush", 0xFF0A141E)
    hatch = psd.brushes.HatchBrush()
    hatch.hatch_style = psd.HatchStyle(3)
    hatch.foreground_color, hatch.background_color = argb(psd, 255, 1, 2, 3), argb(psd, 128, 4, 5, 6)
    got = ext.BrushExtensions.to_gdi_brush(hatch)
    assert (got.type, got.hatch_style, got.foreground_color, got.background_color) == \
        ("HatchBrush", 3, 0xFF010203, 0x80040506)

    pen = psd.Pen(argb(psd, 255, 1, 2, 3), 3.5)
    plain = ext.PenExtensions.to_gdi_pen(pen)
    assert (plain.width, plain.color, plain.dash_style, plain.miter_limit) == (3.5, 0xFF010203, 0, 10)
    pen.dash_style = psd.DashStyle(2)
    pen.width = 0.25
    dashed = ext.PenExtensions.to_gdi_pen(pen)
    assert (dashed.width, dashed.dash_style) == (0.25, 2)
    assert plain.width == 3.5, "a converted object is a snapshot"

    font = psd.Font("DejaVu Sans", 14.5)
    gdi = ext.FontExtensions.to_gdi_font(font)
    assert type(gdi) is shl.Font and (gdi.family, gdi.name, gdi.size, gdi.unit) == ("DejaVu Sans",) * 2 + (14.5, 3)
    in_pixels = ext.FontExtensions.to_gdi_font(font, 2)
    assert (in_pixels.size, in_pixels.unit) == (14.5, 2)
    raises(RuntimeError, None, ext.FontExtensions.to_gdi_font, font, 7)


def test_geometry_objects(psd, ext, shl):
    m = psd.Matrix(1.5, 2, 3, 4, 5, -6)
    gdi = ext.MatrixExtensions.to_gdi_matrix(m)
    assert type(gdi) is shl.Matrix
    assert gdi.elements == [1.5, 2, 3, 4, 5, -6]

    from brimle.psd.shapes import PolygonShape, RectangleShape
    figure = psd.Figure()
    figure.add_shape(RectangleShape(psd.RectangleF(1, 2, 3, 4)))
    open_line = psd.Figure()
    open_line.add_shape(PolygonShape([psd.PointF(0, 0), psd.PointF(5, 5), psd.PointF(9, 0)], False))
    path = psd.GraphicsPath([figure, open_line], psd.FillMode(1))
    got = ext.GraphicsPathExtensions.to_gdi_graphics_path(path)
    assert got.fill_mode == 1
    assert got.points == [[1, 2], [4, 2], [4, 6], [1, 6], [0, 0], [5, 5], [9, 0]]
    assert got.types == [0, 1, 1, 0x81, 0, 1, 1]


@pytest.mark.parametrize("steps, area, rectangles", [
    ([("union", (0, 0, 10, 10)), ("union", (5, 5, 10, 10))], 175,
     [[0, 0, 10, 5], [0, 5, 15, 5], [5, 10, 10, 5]]),
    ([("union", (0, 0, 10, 10)), ("exclude", (2, 2, 6, 6))], 64,
     [[0, 0, 10, 2], [0, 2, 2, 6], [8, 2, 2, 6], [0, 8, 10, 2]]),
    ([("union", (0, 0, 4, 4)), ("intersect", (2, 2, 4, 4))], 4, [[2, 2, 2, 2]]),
    ([("union", (0, 0, 4, 4)), ("xor", (0, 0, 4, 4))], 0, []),
    ([("union", (0, 0, 4, 2)), ("union", (0, 2, 4, 2))], 16, [[0, 0, 4, 4]]),  # equal bands merge
])
def test_region_rectangles(psd, ext, steps, area, rectangles):
    region = psd.Region()
    region.make_empty()
    for op, rect in steps:
        getattr(region, op)(psd.Rectangle(*rect))
    got = ext.RegionExtensions.to_gdi_region(region).rectangles
    assert got == rectangles
    assert sum(w * h for _, _, w, h in got) == area
    for x, y, w, h in got:  # each rectangle lies within the region, and its cells are the region's
        assert region.is_visible(psd.PointF(x + w / 2, y + h / 2))


def test_an_infinite_region_and_a_path_region(psd, ext):
    assert ext.RegionExtensions.to_gdi_region(psd.Region()).rectangles == [[-4194304, -4194304, 8388608, 8388608]]
    from brimle.psd.shapes import EllipseShape
    figure = psd.Figure()
    figure.add_shape(EllipseShape(psd.RectangleF(0, 0, 20, 20)))
    region = psd.Region(psd.GraphicsPath([figure]))
    got = ext.RegionExtensions.to_gdi_region(region).rectangles
    cells = {(x, y) for rx, ry, w, h in got for x in range(rx, rx + w) for y in range(ry, ry + h)}
    expected = {(x, y) for x in range(20) for y in range(20) if (x + 0.5 - 10) ** 2 + (y + 0.5 - 10) ** 2 < 100}
    assert len(cells ^ expected) <= 8  # the circle's pixels, to its edge's samples


def test_colour_settings_and_images(psd, ext):
    cm = psd.ColorMatrix()
    cm.matrix03 = 0.5
    assert ext.ColorMatrixExtensions.to_gdi_color_matrix(cm).matrix[0] == [1, 0, 0, 0.5, 0]
    blend = psd.ColorBlend(2)
    blend.colors = [argb(psd, 255, 1, 1, 1), argb(psd, 255, 2, 2, 2)]
    blend.positions = [0.0, 1.0]
    got = ext.ColorBlendExtensions.to_gdi_color_blend(blend)
    assert (got.colors, got.positions) == ([0xFF010101, 0xFF020202], [0, 1])
    cmap = psd.ColorMap()
    cmap.old_color, cmap.new_color = argb(psd, 255, 1, 1, 1), argb(psd, 255, 9, 9, 9)
    maps = ext.ColorMapExtensions.to_gdi_color_maps([cmap, cmap])
    assert [(m.old_color, m.new_color) for m in maps] == [(0xFF010101, 0xFF090909)] * 2
    attributes = psd.ImageAttributes()
    attributes.set_gamma(2.0)
    attributes.set_threshold(0.5, psd.ColorAdjustType(3))
    got = ext.ImageAttributesExtensions.to_gdi_image_attributes(attributes)
    assert (got.default, got.bitmap, got.pen) == ({"gamma": 2}, {}, {"threshold": 0.5})
    fmt = psd.StringFormat()
    fmt.alignment = psd.StringAlignment(1)
    assert ext.StringFormatExtensions.to_gdi_string_format(fmt).alignment == 1

    from brimle.psd.fileformats.psd import PsdImage
    image = PsdImage(3, 2)
    pixels = [0x7F102030, 0x01020304, 0, 5, 6, 0x7FFFFFFF]
    image.save_argb_32_pixels(psd.Rectangle(0, 0, 3, 2), pixels)
    gdi = ext.ImageExtensions.to_gdi_image(image)
    assert (gdi.width, gdi.height, gdi.pixels) == (3, 2, pixels)


def test_arrays_and_nulls(psd, ext, shl):
    colours = ext.ColorExtensions.to_gdi_colors([argb(psd, 1, 2, 3, 4), argb(psd, 255, 0, 0, 9)])
    assert [type(c) for c in colours] == [shl.Color] * 2 and [c.argb for c in colours] == [0x01020304, 0xFF000009]
    points = ext.PointExtensions.to_gdi_points([psd.PointF(1.5, 2), psd.PointF(-3, 0.25)])
    assert [(p.x, p.y) for p in points] == [(1.5, 2.0), (-3.0, 0.25)]
    library = ext.PointExtensions.to_points_array([psd.Point(1, 2), psd.Point(-4, 5)])
    assert [(p.x, p.y) for p in library] == [(1.0, 2.0), (-4.0, 5.0)] and type(library[0]) is psd.PointF
    for convert in (ext.BrushExtensions.to_gdi_brush, ext.PenExtensions.to_gdi_pen, ext.MatrixExtensions.to_gdi_matrix,
                    ext.RegionExtensions.to_gdi_region, ext.ImageExtensions.to_gdi_image,
                    ext.ColorExtensions.to_gdi_colors, ext.PointExtensions.to_points_array):
        assert convert(None) is None
    # A sibling object shows only what was converted into it.
    gdi = ext.MatrixExtensions.to_gdi_matrix(psd.Matrix())
    raises(AttributeError, None, getattr, gdi, "no_such_value")
