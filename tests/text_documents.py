"""Documents with one text layer as the writing program saves them, for the text tests: the layer's type tool
block (its text descriptor and engine data with the style and paragraph runs given, point or box text) and
its pixels, drawn by Pillow in the font the layer names' metric-compatible twin, one line a baseline the
auto leading below the one before, so that a test has the writer's pixels to compare a drawing with."""

import struct

import numpy

import psd_writer

LEADING = 1.2  # the auto leading, in ems


def _key(k):
    return struct.pack(">I", 0 if len(k) == 4 else len(k)) + k


def _unicode(text):
    return struct.pack(">I", len(text) + 1) + text.encode("utf-16-be") + b"\0\0"


def _ps(text):
    raw = b"\xfe\xff" + text.encode("utf-16-be")
    return b"(" + raw.replace(b"\\", b"\\\\").replace(b"(", b"\\(").replace(b")", b"\\)") + b")"


def engine_data(text, styles, paragraphs, box=None, fonts=("ArialMT",), lengths=None, resources=b""):
    """Engine data holding `text` (its closing return added), the style runs ((length, font index, size),
    ...), the paragraph runs ((length, properties as engine data), ...), box text in `box` (left, top, right,
    bottom) where given; `lengths` replaces the style runs' length array as written (a mutated file);
    `resources` the resource dictionary's entries after its font set, as engine data."""
    style_runs = b" ".join(b"<< /StyleSheet << /StyleSheetData << /Font %d /FontSize %.2f /AutoLeading true >> >> >>" % (f, s)
                           for _, f, s in styles)
    style_lengths = b" ".join(lengths if lengths is not None else [b"%d" % n for n, _, _ in styles])
    paragraph_runs = b" ".join(b"<< /ParagraphSheet << /Properties << %s >> >> >>" % props for _, props in paragraphs)
    paragraph_lengths = b" ".join(b"%d" % n for n, _ in paragraphs)
    shape = (b"/Rendered << /Shapes << /Children [ << /ShapeType %d /Cookie << /Photoshop << /ShapeType %d %s>> >> >> ] >> >> " %
             ((1, 1, b"/BoxBounds [ %f %f %f %f ] " % box) if box else (0, 0, b"/PointBase [ 0.0 0.0 ] ")))
    font_set = b" ".join(b"<< /Name " + _ps(name) + b" /Script 0 /FontType 1 /Synthetic 0 >>" for name in fonts)
    return (b"\n\n<<\n\t/EngineDict\n\t<<\n\t\t/Editor << /Text " + _ps(text + "\r") + b" >>\n\t\t/ParagraphRun << /RunArray [ " +
            paragraph_runs + b" ] /RunLengthArray [ " + paragraph_lengths + b" ] >>\n\t\t/StyleRun << /RunArray [ " + style_runs +
            b" ] /RunLengthArray [ " + style_lengths + b" ] >>\n\t\t" + shape + b"\n\t>>\n\t/ResourceDict << /FontSet [ " +
            font_set + b" ] " + resources + b">>\n>>")


def type_tool(text, engine, transform, bounds, text_index=None):
    """A type tool block: the transform, the text descriptor (text, orientation, anti-aliasing, bounds and
    engine data, its story's `text_index` in the document's text engine data where given) and an empty warp,
    and the bounds."""
    untf = lambda k, v: _key(k) + b"UntF#Pnt" + struct.pack(">d", v)  # noqa: E731
    enum = lambda k, t, v: _key(k) + b"enum" + _key(t) + _key(v)  # noqa: E731
    items = [_key(b"Txt ") + b"TEXT" + _unicode(text), enum(b"Ornt", b"Ornt", b"Hrzn"), enum(b"AntA", b"Annt", b"AnCr"),
             _key(b"bounds") + b"Objc" + _unicode("") + _key(b"bounds") + struct.pack(">I", 4) +
             b"".join(untf(k, v) for k, v in zip((b"Left", b"Top ", b"Rght", b"Btom"), bounds)),
             _key(b"EngineData") + b"tdta" + struct.pack(">I", len(engine)) + engine]
    if text_index is not None:
        items.append(_key(b"TextIndex") + b"long" + struct.pack(">i", text_index))
    descriptor = _unicode("") + _key(b"TxLr") + struct.pack(">I", len(items)) + b"".join(items)
    warp_items = [enum(b"warpStyle", b"warpStyle", b"warpNone"), _key(b"warpValue") + b"doub" + struct.pack(">d", 0.0),
                  _key(b"warpPerspective") + b"doub" + struct.pack(">d", 0.0),
                  _key(b"warpPerspectiveOther") + b"doub" + struct.pack(">d", 0.0), enum(b"warpRotate", b"Ornt", b"Hrzn")]
    warp = _unicode("") + _key(b"warp") + struct.pack(">I", len(warp_items)) + b"".join(warp_items)
    return (struct.pack(">H6d", 1, *transform) + struct.pack(">HI", 50, 16) + descriptor + struct.pack(">HI", 1, 16) + warp +
            struct.pack(">4i", *[int(round(v)) for v in bounds]))


def pillow_lines(lines, size, origin, canvas, font_file):
    """The writer's pixels of point text: each line drawn in `font_file` at `size` from `origin` (x and the
    first baseline), the next one the auto leading below; as an alpha plane of `canvas` (width, height)."""
    from PIL import Image, ImageDraw, ImageFont
    image = Image.new("L", canvas, 0)
    draw, font = ImageDraw.Draw(image), ImageFont.truetype(font_file, int(size))
    for k, line in enumerate(lines):
        draw.text((origin[0], origin[1] + k * LEADING * size), line, fill=255, font=font, anchor="ls")
    return numpy.asarray(image, numpy.uint8)


def text_on_path(text, segments, to, offset=0.0):
    """A document's text engine data (its Txt2 block) with one story of `text` set on a path: its frame the
    cubic `segments` (each start, control, control and end as x, y), the text running from the first one's
    start to `to` (segment index plus parameter), its baseline `offset` from the curve; the story holds one
    paragraph run and one style run over the text."""
    reals = b" ".join(b"%.5f" % v for segment in segments for point in segment for v in point)
    frame = (b"<< /0 << /1 << /0 [ " + reals + b" ] >> /2 << /0 2 /6 [ 0.0 %.5f ] /11 << /3 0 /5 %.5f /7 false >> >> >> >>" %
             (to, offset))
    runs = b"<< /0 [ << /0 << /0 0 >> /1 %d >> ] >>" % (len(text) + 1)  # one paragraph run and one style run
    story = (b"<< /0 << /0 " + _ps(text + "\r") + b" /5 " + runs + b" /6 " + runs + b" /10 << /0 2 /2 true >> >> "
             b"/1 << /0 [ << /0 0 >> ] >> >>")
    return b"\n\n<< /0 << /8 << /0 [ " + frame + b" ] >> >> /1 << /1 [ " + story + b" ] >> >>"


def document(text, alpha, transform=(1, 0, 0, 1, 20, 30), styles=None, paragraphs=None, box=None, lengths=None,
             size=20.0, fonts=("ArialMT",), name="Text", txt2=None, resources=b""):
    """A document of the size of `alpha` (its text layer's pixels: black of that alpha, cropped to the ink)
    whose text layer holds `text`: one style run of `size` points over the text unless `styles` are given,
    one paragraph a return-ended part of it unless `paragraphs` are; its merged image the layer over white;
    with the text engine data `txt2` (its layer the story 0) where given; `resources` as engine_data()
    takes them."""
    height, width = alpha.shape
    whole = len(text) + 1
    styles = styles or [(whole, 0, size)]
    if paragraphs is None:
        parts = text.split("\r")
        paragraphs = [(len(p) + 1, b"/Justification 0") for p in parts]
    engine = engine_data(text, styles, paragraphs, box, fonts, lengths, resources)
    ys, xs = numpy.nonzero(alpha) if alpha.any() else (numpy.array([0]), numpy.array([0]))
    top, left, bottom, right = int(ys.min()), int(xs.min()), int(ys.max()) + 1, int(xs.max()) + 1
    cut = alpha[top:bottom, left:right]
    bounds = box or (0.0, -size, float(right - left), float(bottom - top))
    block = type_tool(text, engine, transform, bounds, None if txt2 is None else 0)
    planes = {-1: cut.tobytes(), 0: bytes(cut.size), 1: bytes(cut.size), 2: bytes(cut.size)}
    layer = psd_writer.Layer(name, top, left, bottom, right, planes, blocks=psd_writer.tagged(b"TySh", block))
    white = (255 - alpha).astype(numpy.uint8).tobytes()
    txt2 = None if txt2 is None else txt2 + b"\n" * (-len(txt2) % 4)
    blocks = b"" if txt2 is None else b"8BIMTxt2" + struct.pack(">I", len(txt2)) + txt2
    return psd_writer.document(width, height, 3, psd_writer.merged_raw([white, white, white]), layers=[layer], blocks=blocks)
