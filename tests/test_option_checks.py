"""Options and checks: multi-page options take their pages from ranges, the rate-distortion settings'
factory gives the settings a new object holds, resource blocks refuse the values a save could not write,
naming the field, and a loaded thumbnail gives its file's pixels."""

import pytest


@pytest.mark.parametrize("ranges, pages", [
    ([(0, 3)], [0, 1, 2]),
    ([(5, 2), (1, 2)], [5, 6, 1, 2]),
    ([(0, 3, 2), (2, 2)], [0, 2, 4, 3]),  # a page in two ranges is kept once, where it first stands
    ([(4, 0)], []),
    ([], []),
])
def test_multi_page_options_take_the_pages_of_ranges(psd, ranges, pages):
    io_ = psd.imageoptions
    made = [psd.IntRange(*r) for r in ranges]
    m = io_.MultiPageOptions()
    m.pages, m.mode = [9], io_.MultiPageMode(1)
    m.init_pages(made)
    assert list(m.pages) == pages and m.mode == io_.MultiPageMode(0)


def test_multi_page_options_refuse_no_ranges(psd):
    m = psd.imageoptions.MultiPageOptions()
    with pytest.raises(RuntimeError, match="ArgumentNullException"):
        m.init_pages(None)
    assert m.pages is None


def test_rate_distortion_settings_factory(psd):
    io_ = psd.imageoptions
    made, plain = io_.RdOptimizerSettings.create(), io_.RdOptimizerSettings()
    assert type(made) is io_.RdOptimizerSettings and made is not io_.RdOptimizerSettings.create()
    names = ["bpp_scale", "bpp_max", "max_q", "min_q", "max_pixel_value", "psnr_max", "discretized_bpp_max"]
    assert [getattr(made, n) for n in names] == [getattr(plain, n) for n in names]


def thumbnail(res, **values):
    t = res.ThumbnailResource()
    t.format, t.width, t.height = res.ThumbnailFormat.K_JPEG_RGB, 4, 2
    for name, value in values.items():
        setattr(t, name, value)
    return t


@pytest.mark.parametrize("values, field", [
    ({}, None),
    ({"width": -1}, "Width"),
    ({"height": -3}, "Height"),
    ({"bits_pixel": 32}, "BitsPixel"),
    ({"planes_count": 3}, "PlanesCount"),
    ({"thumbnail_argb_32_data": [0] * 7}, "ThumbnailArgb32Data"),
    ({"thumbnail_argb_32_data": [0] * 8}, None),
    ({"name": "x" * 256}, "Name"),
    ({"name": "Ω"}, "Name"),
    ({"name": "é" * 255}, None),
])
def test_thumbnail_values_a_save_cannot_write_are_refused_by_name(psd, values, field):
    res = psd.fileformats.psd.resources
    t = thumbnail(res, **values)
    assert (t.bits_pixel, t.planes_count) == (values.get("bits_pixel", 24), values.get("planes_count", 1))
    if field is None:
        assert t.validate_values() is None
    else:
        with pytest.raises(RuntimeError, match=rf"ArgumentException.*\(Parameter '{field}'\)"):
            t.validate_values()


def test_every_resource_block_checks_its_name(psd):
    res = psd.fileformats.psd.resources
    for cls in (res.ResolutionInfoResource, res.GlobalAngleResource, res.Thumbnail4Resource):
        r = cls()
        r.name = "ok"
        assert r.validate_values() is None
        r.name = "☃"
        with pytest.raises(RuntimeError, match=r"\(Parameter 'Name'\)"):
            r.validate_values()


# ---- a loaded thumbnail ---------------------------------------------------------------------------------------

def test_a_loaded_thumbnail_is_a_thumbnail_resource_with_the_files_pixels(psd, tmp_path):
    import os
    from conftest import CORPUS
    path = os.path.join(CORPUS, "clip-adjustment.psd")
    if not os.path.exists(path):
        pytest.skip("not in the corpus")
    psd_tools = pytest.importorskip("psd_tools")
    res = psd.fileformats.psd.resources
    doc = psd.fileformats.psd.PsdImage(path)
    (block,) = [r for r in doc.image_resources if res.ThumbnailResource._is_assignable(r)]
    thumb = res.ThumbnailResource._cast_to(block).value
    theirs = psd_tools.PSDImage.open(path).thumbnail().convert("RGB")
    assert (thumb.width, thumb.height, thumb.format) == (*theirs.size, res.ThumbnailFormat.K_JPEG_RGB)
    expected = [0xFF000000 | r << 16 | g << 8 | b for r, g, b in theirs.getdata()]
    assert [v & 0xFFFFFFFF for v in thumb.thumbnail_argb_32_data] == expected
    assert [c.to_argb() & 0xFFFFFFFF for c in thumb.thumbnail_data] == expected
    assert thumb.validate_values() is None
    # Reading the pixels changes nothing a save writes.
    doc.save(str(tmp_path / "read.psd"))
    psd.fileformats.psd.PsdImage(path).save(str(tmp_path / "untouched.psd"))
    assert (tmp_path / "read.psd").read_bytes() == (tmp_path / "untouched.psd").read_bytes()
