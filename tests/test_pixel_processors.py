"""Pixel processors and caches: the 64-bit and raw-data loaders and the row-finishing buffer processor keep
what they are handed (the stand-in's test worker hands it back), raster images decode and keep their
pixels, the font cache reads its folders again, and a renderer draws its smart filter over a pixel block
as the filter draws it over a layer."""

import os

import pytest

from conftest import CORPUS, CORPUS_MISSING, run_child, type_key

WORKER = "Brimle.Kovrin.Testing.PixelWorker"
RENDERER = "Brimle.PSD.FileFormats.Psd.Layers.SmartFilters.Rendering.ISmartFilterRenderer"
GAUSSIAN = "Brimle.Kovrin.Testing.GaussianBlurSmartFilter"  # a blur filter that is a renderer


@pytest.fixture
def worker(psd, probe):
    """(as_(interface) -> the test worker as that interface, received() -> the lists of numbers its members
    kept, one a call)."""
    hid = probe.make_object(WORKER)
    source, err = probe.entry("olist.write_ilist", hid)
    assert err is None
    return (lambda interface: getattr(psd, interface)._cast_to(source).value,
            lambda: probe.call(WORKER, "Received", None, None, hid))


def piece(rect, start, end):
    return [*rect, *start, *end]


# (id, interface, call(loader, psd), the numbers kept)
KEPT = [
    ("argb64", "IPartialArgb64PixelLoader",
     lambda l, p: l.process64(p.Rectangle(1, 2, 3, 1), [-1, 2 ** 40 + 5, -(2 ** 62)], p.Point(1, 2), p.Point(4, 3)),
     [piece((1, 2, 3, 1), (1, 2), (4, 3)) + [-1, 2 ** 40 + 5, -(2 ** 62)]]),
    ("argb64-none", "IPartialArgb64PixelLoader",
     lambda l, p: l.process64(p.Rectangle(0, 0, 0, 0), None, p.Point(0, 0), p.Point(0, 0)), [[0] * 8]),
    ("raw-with-options", "IPartialRawDataLoader",
     lambda l, p: l.process(p.Rectangle(0, 5, 2, 1), b"\x00\x7f\xff", p.Point(0, 5), p.Point(2, 6), p.LoadOptions()),
     [piece((0, 5, 2, 1), (0, 5), (2, 6)) + [0, 127, 255]]),
    ("rows", "IAdvancedBufferProcessor", lambda l, p: (l.finish_row(), l.finish_rows(3), l.finish_rows(0)),
     [[1], [3], [0]]),
]


@pytest.mark.parametrize("interface, call, kept", [k[1:] for k in KEPT], ids=[k[0] for k in KEPT])
def test_processors_keep_what_they_are_handed(psd, worker, interface, call, kept):
    as_, received = worker
    call(as_(interface), psd)
    assert received() == kept


def test_negative_rows_are_refused_and_nothing_is_kept(psd, worker):
    as_, received = worker
    with pytest.raises(RuntimeError, match=r"ArgumentOutOfRangeException.*rowsCount"):
        as_("IAdvancedBufferProcessor").finish_rows(-1)
    assert received() == []


# ---- caching --------------------------------------------------------------------------------------------

@pytest.mark.parametrize("name", ["hidden-layer.psd", "32bit5x5.psd"])
def test_cache_data_decodes_a_document_and_its_layers(psd, fmt, name):
    path = os.path.join(CORPUS, name)
    if not os.path.exists(path):
        pytest.skip(CORPUS_MISSING)
    doc = fmt.PsdImage(path)
    layers = list(doc.layers)
    assert doc.is_cached is False and not any(l.is_cached for l in layers)
    doc.cache_data()
    assert doc.is_cached is True and all(l.is_cached for l in layers)
    # What the cache keeps is what a read without it gives.
    box = psd.Rectangle(0, 0, doc.width, doc.height)
    assert list(doc.load_argb_32_pixels(box)) == list(fmt.PsdImage(path).load_argb_32_pixels(box))


def test_a_layer_caches_alone_and_a_made_image_is_cached(fmt):
    path = os.path.join(CORPUS, "hidden-layer.psd")
    if not os.path.exists(path):
        pytest.skip(CORPUS_MISSING)
    doc = fmt.PsdImage(path)
    first, second = list(doc.layers)[:2]
    first.cache_data()
    assert (first.is_cached, second.is_cached) == (True, False)
    assert fmt.PsdImage(3, 2).is_cached is True


# ---- the font cache -------------------------------------------------------------------------------------

EXTRA_FONT = "/usr/share/matplotlib/mpl-data/fonts/ttf/STIXGeneral.ttf"  # one the system's font folders lack


@pytest.mark.skipif(not os.path.exists(EXTRA_FONT), reason="no font outside the system's font folders")
@pytest.mark.parametrize("update", ["OpenTypeFontsCache.update_cache", "FontSettings.update_fonts"])
def test_an_update_finds_fonts_added_to_the_folders_as_they_were_set(tmp_path, update):
    flat, deep = tmp_path / "flat", tmp_path / "deep"
    for folder in (flat, deep):
        (folder / "sub").mkdir(parents=True)
    result = run_child(f"""
import shutil
import brimle.psd as psd
# The family itself (or None) when a font of it is installed, else the substitute's.
found = lambda: psd.FontSettings.get_replacement_font("STIXGeneral") in (None, "STIXGeneral")
out = []
for folder, recursive in (({str(flat)!r}, False), ({str(deep)!r}, True)):
    psd.FontSettings.set_fonts_folders([folder], recursive)
    shutil.copy({EXTRA_FONT!r}, folder + "/sub/STIXGeneral.ttf")
    before = found()
    psd.{update}()
    out.append([before, found()])
shutil.copy({EXTRA_FONT!r}, {str(flat)!r} + "/STIXGeneral.ttf")
psd.FontSettings.set_fonts_folders([{str(flat)!r}], False)
psd.{update}()
out.append(found())
emit(out)
""")
    assert result.returncode == 0, result.stderr
    # Not read before the update; after it, a subfolder's font only where the folders were set recursive.
    assert result.value == [[False, False], [False, True], True]


# ---- renderers ------------------------------------------------------------------------------------------

def renderer_over(psd, probe, runtime):
    """A renderer over a new managed object of the runtime type."""
    if runtime == RENDERER:
        obj, err = probe.entry("tpo.write", probe.make_object(runtime), type_key(RENDERER))
        assert err is None
        return obj
    source, err = probe.entry("olist.write_ilist", probe.make_object(runtime))
    assert err is None
    cast = psd.fileformats.psd.layers.smartfilters.rendering.ISmartFilterRenderer._cast_to(source)
    assert cast.status != 0
    return cast.value


DOT = [-16777216] * 12 + [-1] + [-16777216] * 12  # a white pixel amid black, 5 x 5


def test_a_renderer_draws_its_filter_as_the_filter_draws_a_layer(psd, fmt, probe):
    sf = psd.fileformats.psd.layers.smartfilters
    block = psd.PixelsData(DOT, psd.Rectangle(2, 3, 5, 5))
    drawn = renderer_over(psd, probe, GAUSSIAN).render(block)
    assert (drawn.bounds.x, drawn.bounds.y, drawn.bounds.width, drawn.bounds.height) == (2, 3, 5, 5)
    assert list(block.pixels) == DOT  # the block given is left as it was
    layer = fmt.PsdImage(5, 5).add_regular_layer()
    layer.save_argb_32_pixels(psd.Rectangle(0, 0, 5, 5), DOT)
    blur = sf.GaussianBlurSmartFilter()
    blur.radius = 1.0
    blur.apply(layer)
    expected = list(layer.load_argb_32_pixels(psd.Rectangle(0, 0, 5, 5)))
    assert list(drawn.pixels) == expected and expected != DOT


@pytest.mark.parametrize("runtime, block, exception", [
    (GAUSSIAN, None, "ArgumentNullException"),
    (GAUSSIAN, lambda p: p.PixelsData([0] * 3, p.Rectangle(0, 0, 2, 2)), "ArgumentException"),
    (GAUSSIAN, lambda p: p.PixelsData(), "ArgumentException"),
    (RENDERER, lambda p: p.PixelsData(DOT, p.Rectangle(0, 0, 5, 5)), "NotSupportedException"),
], ids=["null", "short", "empty", "no-filter"])
def test_render_refusals(psd, probe, runtime, block, exception):
    with pytest.raises(RuntimeError, match=exception):
        renderer_over(psd, probe, runtime).render(block(psd) if block else None)
