"""A motion blur of length L at any angle is the mean along a line of length L centred on each pixel: along its
main axis the line spans L |cos| columns (or L |sin| rows), the pixel's own and h either side, the two end
ones counted by the share of them the line covers. Measured against a numpy mean of that line, sampled
linearly across its axis, over smooth contents (whose second differences are small, so that the way the
sample between two pixels is taken does not show), at 8 and at 16 bits."""

import math

import numpy
import pytest
from PIL import Image

from test_smart_drawing import on_canvas, rgba, smart_objects
from test_smart_filter_drawing import D, document, stack_of
from test_smart_object_blocks import CANVAS, SQUARE, premultiplied

pytest.importorskip("psd_tools")
pytest.importorskip("scipy")

BOX = 200  # the canvas's corner compared: the contents lie at (20, 20)-(84, 68)


def smooth_image(path, size=(64, 48), full=255):
    """Waves of colour under an alpha that rises from nothing at the edges: no sharp step anywhere. As 16-bit
    samples where `full` is 65535."""
    w, h = size
    y, x = numpy.mgrid[0:h, 0:w] + 0.5
    img = numpy.zeros((h, w, 4))
    img[..., 0] = 0.5 + 0.5 * numpy.sin(x / 8.0) * numpy.cos(y / 11.0)
    img[..., 1] = x / w
    img[..., 2] = 0.5 + 0.5 * numpy.cos((x + 2 * y) / 16.0)
    img[..., 3] = numpy.sin(numpy.pi * x / w) ** 2 * numpy.sin(numpy.pi * y / h) ** 2
    if full == 255:
        Image.fromarray(numpy.rint(img * 255).astype(numpy.uint8), "RGBA").save(path)
    else:
        cv2 = pytest.importorskip("cv2")
        cv2.imwrite(str(path), numpy.rint(img[..., [2, 1, 0, 3]] * 65535).astype(numpy.uint16))


def line_mean(pre, length, angle):
    """The mean along the line of `length` at `angle` degrees clockwise (y down) round each pixel of the box:
    one sample a column of its main axis, linear between the two pixels across it, the end columns weighed by
    the share the line covers."""
    c, s = math.cos(math.radians(angle)), math.sin(math.radians(angle))
    steep = abs(s) > abs(c)
    half = length / 2 * abs(s if steep else c)
    h = max(0, math.ceil(half - 0.5 - 1e-9))
    if h == 0:
        return pre[:BOX, :BOX].copy()
    share = min(1.0, half - (h - 0.5))
    slope = c / s if steep else s / c
    m = h + 2 + int(abs(h * slope)) + 2
    pad = numpy.pad(pre[:BOX + 100, :BOX + 100], ((m, m), (m, m), (0, 0)))
    out = numpy.zeros((BOX, BOX, 4))
    for i in range(-h, h + 1):
        weight = share if abs(i) == h else 1.0
        across = i * slope
        whole = math.floor(across)
        f = across - whole
        for k, part in ((whole, 1 - f), (whole + 1, f)):
            dx, dy = (k, i) if steep else (i, k)
            out += weight * part * pad[m + dy:m + dy + BOX, m + dx:m + dx + BOX]
    return out / (2 * half)


# Every angle the blur is asked at, with lengths from a pixel to the longest.
CASES = [(0, 1), (0, 2), (0, 6), (0, 999), (15, 3), (15, 150), (30, 2), (30, 5), (45, 2), (45, 3), (45, 4),
         (45, 5), (60, 7), (60, 999), (90, 2), (90, 32), (-45, 10), (-45, 999)]


@pytest.mark.parametrize("angle, length", CASES)
def test_a_motion_blur_is_the_mean_along_a_line_of_its_length(psd, fmt, tmp_path, angle, length):
    from psd_tools.psd.descriptor import Integer, UnitFloat
    from psd_tools.terminology import Unit
    smooth_image(tmp_path / "contents.png")
    doc = fmt.PsdImage(str(document(tmp_path, "plain.psd", SQUARE)))
    (plain,) = smart_objects(fmt, doc).values()
    plain.replace_contents(str(tmp_path / "contents.png"))
    base = on_canvas(CANVAS, plain.left, plain.top, rgba(psd, plain))
    settings = D("MtnB", Angl=Integer(angle), Dstn=UnitFloat(float(length), Unit.Pixels))
    doc = fmt.PsdImage(str(document(tmp_path, "blurred.psd", SQUARE, stack_of(settings))))
    (layer,) = smart_objects(fmt, doc).values()
    layer.replace_contents(str(tmp_path / "contents.png"))
    ours = premultiplied(on_canvas(CANVAS, layer.left, layer.top, rgba(psd, layer))[:BOX, :BOX])
    # The descriptor's angle counts anticlockwise on the screen; 8-bit colour is blurred premultiplied to whole
    # levels, as 8-bit pixels are.
    diff = numpy.abs(ours - line_mean(numpy.rint(premultiplied(base)), length, -angle))
    assert diff.max() <= 1.5, (diff.max(), numpy.unravel_index(diff.argmax(), diff.shape))


@pytest.mark.parametrize("angle, length", [(0, 2), (15, 3), (30, 5), (45, 4), (60, 33), (90, 999), (-45, 2)])
def test_a_16_bit_motion_blur_is_the_mean_along_a_line_of_its_length(psd, fmt, tmp_path, angle, length):
    import deep_documents as dd
    import psd_tools
    from psd_tools.psd.descriptor import Integer, UnitFloat
    from psd_tools.terminology import Unit
    from brimle.psd.fileformats.psd import ColorModes
    from brimle.psd.imageoptions import PsdOptions
    smooth_image(tmp_path / "contents.png", full=65535)

    def drawn(name, stack=None):
        """The smart object of a 16-bit document drawn from the contents: its samples on the canvas, as floats
        of 0..65535 premultiplied."""
        doc = fmt.PsdImage(str(document(tmp_path, name, SQUARE, stack)))
        options = PsdOptions()
        options.channel_bits_count, options.color_mode = 16, ColorModes.RGB
        doc.convert(options)
        doc.save(str(tmp_path / ("deep-" + name)))
        doc = fmt.PsdImage(str(tmp_path / ("deep-" + name)))
        (layer,) = smart_objects(fmt, doc).values()
        layer.replace_contents(str(tmp_path / "contents.png"))
        doc.save(str(tmp_path / ("drawn-" + name)))
        image = psd_tools.PSDImage.open(str(tmp_path / ("drawn-" + name)))
        (theirs,) = [l for l in image.descendants() if l.kind == "smartobject"]
        colour, alpha = dd.raw_layer(image, theirs, 3)
        left, top, _, _ = theirs.bbox
        layer = numpy.dstack([colour * alpha[..., None] / 65535.0, alpha]).astype(float)
        n, (ph, pw) = BOX + 100, layer.shape[:2]
        out = numpy.zeros((n, n, 4))
        x0, y0, x1, y1 = max(0, left), max(0, top), min(n, left + pw), min(n, top + ph)
        out[y0:y1, x0:x1] = layer[y0 - top:y1 - top, x0 - left:x1 - left]
        return out

    base = drawn("plain.psd")
    settings = D("MtnB", Angl=Integer(angle), Dstn=UnitFloat(float(length), Unit.Pixels))
    ours = drawn("blurred.psd", stack_of(settings))[:BOX, :BOX]
    diff = numpy.abs(ours - line_mean(base, length, -angle)) / 257  # in 8-bit levels
    assert diff.max() <= 1.5, (diff.max(), numpy.unravel_index(diff.argmax(), diff.shape))
