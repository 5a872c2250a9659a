"""A colour operation on a document whose colours lie in a fill's settings is one edit: the fill's settings
object reads the colours the save writes into its block (read back with psd-tools), the picture draws them
as the same colours set through `fill_settings` draw (a fill whose record holds no pixels at once, one that
holds pixels after `update()`), and the saved merged image is psd-tools' composite of the saved layers."""

import io

import pytest

from psd_corpus import corpus_path

np = pytest.importorskip("numpy")
Image = pytest.importorskip("PIL.Image")
psd_tools = pytest.importorskip("psd_tools")

FILES = ["colorprofiles/north_america_newspaper.psd",  # an empty pixel layer under a gradient fill with pixels
         "layers-minimal/solid-color-fill.psd", "layers-minimal/gradient-fill.psd"]
GREEN = (0, 200, 0)

# (id, the operation given the document and the fill's first colour as its settings read it)
OPERATIONS = [
    ("replacement", lambda psd, d, first: d.replace_color(psd.Color.from_argb(255, *first), 20, psd.Color.from_argb(255, *GREEN))),
    ("non-transparent", lambda psd, d, first: d.replace_non_transparent_colors(psd.Color.from_argb(255, 32, 80, 160))),
    ("dithering", lambda psd, d, first: d.dither(psd.DitheringMethod.THRESHOLD_DITHERING, 1)),
]


def the_fill(psd, doc):
    ly = psd.fileformats.psd.layers
    (layer,) = [ly.filllayers.FillLayer._cast_to(l).value for l in doc.layers if ly.filllayers.FillLayer._is_assignable(l)]
    return layer


def colours(psd, layer):
    """The colours the fill's settings read: its colour, or its gradient's colour points."""
    fs = psd.fileformats.psd.layers.fillsettings
    s = layer.fill_settings
    if fs.ColorFillSettings._is_assignable(s):
        c = fs.ColorFillSettings._cast_to(s).value.color
        return [(c.r, c.g, c.b)]
    gradient = fs.GradientFillSettings._cast_to(s).value.gradient
    return [(p.color.r, p.color.g, p.color.b)
            for p in psd.fileformats.psd.layers.gradient.SolidGradient._cast_to(gradient).value.color_points]


def set_colours(psd, layer, rgbs):
    """The same colours given through the settings object, as a user sets them."""
    fs = psd.fileformats.psd.layers.fillsettings
    s = layer.fill_settings
    if fs.ColorFillSettings._is_assignable(s):
        fs.ColorFillSettings._cast_to(s).value.color = psd.Color.from_argb(255, *rgbs[0])
        return
    gradient = fs.GradientFillSettings._cast_to(s).value.gradient
    for p, rgb in zip(psd.fileformats.psd.layers.gradient.SolidGradient._cast_to(gradient).value.color_points, rgbs):
        p.color = psd.Color.from_argb(255, *rgb)


def saved_colours(path):
    """The colours of the saved fill's block, as psd-tools reads them."""
    from psd_tools.constants import Tag
    (layer,) = [l for l in psd_tools.PSDImage.open(str(path)) if l.kind in ("solidcolorfill", "gradientfill")]
    if layer.kind == "solidcolorfill":
        items = [layer.tagged_blocks.get_data(Tag.SOLID_COLOR_SHEET_SETTING)[b"Clr "]]
    else:
        items = [stop[b"Clr "] for stop in layer.tagged_blocks.get_data(Tag.GRADIENT_FILL_SETTING)[b"Grad"][b"Clrs"]]
    return [tuple(int(round(float(c[k]))) for k in (b"Rd  ", b"Grn ", b"Bl  ")) for c in items]


def exported(psd, doc):
    out = io.BytesIO()
    doc.save(out, psd.imageoptions.PngOptions())
    return np.asarray(Image.open(io.BytesIO(out.getvalue())).convert("RGBA")).astype(int)


def composite_vs_merged(path):
    """The largest difference between psd-tools' composite of the saved layers and the saved merged image."""
    theirs = psd_tools.PSDImage.open(str(path))
    composite = np.asarray(theirs.composite().convert("RGBA")).astype(int)
    return np.abs(composite - np.asarray(theirs.topil().convert("RGBA")).astype(int)).max()


@pytest.mark.parametrize("name", FILES)
@pytest.mark.parametrize("row", OPERATIONS, ids=[r[0] for r in OPERATIONS])
def test_a_colour_operation_on_a_fill_is_one_edit(psd, tmp_path, name, row):
    doc = psd.fileformats.psd.PsdImage(corpus_path(name))
    fill = the_fill(psd, doc)
    before_colours, before = colours(psd, fill), exported(psd, doc)
    row[1](psd, doc, before_colours[0])
    after = colours(psd, fill)
    assert after != before_colours
    # The same colours set through the settings of the file read again: the path the operation follows.
    twin = psd.fileformats.psd.PsdImage(corpus_path(name))
    twin_fill = the_fill(psd, twin)
    set_colours(psd, twin_fill, after)
    assert np.abs(exported(psd, doc) - exported(psd, twin)).max() <= 1
    path = tmp_path / "op.psd"
    doc.save(str(path))
    assert saved_colours(path) == after
    assert composite_vs_merged(path) <= 1
    # Drawn anew from its settings, the fill shows what they read.
    fill.update()
    twin_fill.update()
    picture = exported(psd, doc)
    assert np.abs(picture - exported(psd, twin)).max() <= 1 and np.abs(picture - before).max() > 20
    doc.save(str(path))
    assert saved_colours(path) == after
    assert composite_vs_merged(path) <= 1


def test_a_colour_set_in_the_settings_before_the_operation_is_the_one_it_changes(psd, tmp_path):
    doc = psd.fileformats.psd.PsdImage(corpus_path("layers-minimal/solid-color-fill.psd"))
    fill = the_fill(psd, doc)
    set_colours(psd, fill, [GREEN])
    doc.replace_color(psd.Color.from_argb(255, *GREEN), 0, psd.Color.from_argb(255, 20, 40, 220))
    assert colours(psd, fill) == [(20, 40, 220)]
    doc.save(str(tmp_path / "op.psd"))
    assert saved_colours(tmp_path / "op.psd") == [(20, 40, 220)]
    assert tuple(exported(psd, doc)[-1, -1, :3]) == (20, 40, 220)


def test_the_layers_own_call_recolours_its_gradient_settings(psd, tmp_path):
    doc = psd.fileformats.psd.PsdImage(corpus_path("layers-minimal/gradient-fill.psd"))
    fill = the_fill(psd, doc)
    fill.replace_non_transparent_colors(psd.Color.from_argb(255, 32, 80, 160))
    assert colours(psd, fill) == [(32, 80, 160)] * 2
    doc.save(str(tmp_path / "op.psd"))
    assert saved_colours(tmp_path / "op.psd") == [(32, 80, 160)] * 2


@pytest.mark.parametrize("name", FILES)
def test_an_operation_that_changes_no_colour_keeps_the_file(psd, tmp_path, name):
    doc = psd.fileformats.psd.PsdImage(corpus_path(name))
    fill = the_fill(psd, doc)
    kept = colours(psd, fill)
    doc.replace_color(psd.Color.from_argb(255, 1, 2, 3), 0, psd.Color.from_argb(255, *GREEN))
    assert colours(psd, fill) == kept
    doc.save(str(tmp_path / "same.psd"))
    assert (tmp_path / "same.psd").read_bytes() == open(corpus_path(name), "rb").read()
