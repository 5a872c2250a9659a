"""The downscale palette of an image: its colours when 256 or fewer, else 256 averages of a median cut; and its
uniform palette: evenly spaced levels (grays for a grayscale document)."""

from PIL import Image as PILImage

from conftest import raises


def loaded(psd, tmp_path, pixels):
    path = tmp_path / "colours.png"
    im = PILImage.new("RGBA", (len(pixels), 1))
    im.putdata(pixels)
    im.save(path)
    return psd.RasterImage._cast_to(psd.Image.load(str(path))).value


def test_few_colours_are_kept(psd, tmp_path):
    image = loaded(psd, tmp_path, [(255, 0, 0, 255)] * 3 + [(0, 0, 255, 255), (9, 9, 9, 255)])
    entries = [e & 0xFFFFFFFF for e in psd.ColorPaletteHelper.get_downscale_palette(image).argb_32_entries]
    assert entries[0] == 0xFFFF0000 and sorted(entries) == [0xFF0000FF, 0xFF090909, 0xFFFF0000]


def test_many_colours_are_cut_to_256(psd, tmp_path):
    pixels = [(k % 256, k // 256 * 40, 7, 255) for k in range(600)]
    image = loaded(psd, tmp_path, pixels)
    entries = [e & 0xFFFFFFFF for e in psd.ColorPaletteHelper.get_downscale_palette(image).argb_32_entries]
    assert len(entries) == 256 and len(set(entries)) > 200
    # Every pixel has an entry close to it: the boxes of the cut are small.
    rgb = [((e >> 16) & 255, (e >> 8) & 255, e & 255) for e in entries]
    worst = max(min(sum(abs(a - b) for a, b in zip(p[:3], q)) for q in rgb) for p in pixels)
    assert worst <= 24


def test_null_image(psd):
    for member in (psd.ColorPaletteHelper.get_downscale_palette, psd.ColorPaletteHelper.get_uniform_color_palette):
        raises(RuntimeError, "Proxy error(System.ArgumentNullException): Value cannot be null. (Parameter 'image')",
               member, None)


def test_the_uniform_palette_spaces_levels_evenly(psd, tmp_path):
    entries = [e & 0xFFFFFFFF for e in psd.ColorPaletteHelper.get_uniform_color_palette(
        loaded(psd, tmp_path, [(1, 2, 3, 255)])).argb_32_entries]
    assert len(set(entries)) == 256 and entries[0] == 0xFF000000 and entries[-1] == 0xFFFFFFFF
    assert sorted({(e >> 16) & 255 for e in entries}) == [k * 255 // 7 for k in range(8)]
    assert sorted({e & 255 for e in entries}) == [0, 85, 170, 255]
    fmt = psd.fileformats.psd
    gray = fmt.PsdImage(4, 4, None, fmt.ColorModes.GRAYSCALE, 8, 1, 1, fmt.CompressionMethod.RAW)
    entries = [e & 0xFFFFFFFF for e in psd.ColorPaletteHelper.get_uniform_color_palette(gray).argb_32_entries]
    assert entries == [0xFF000000 | k << 16 | k << 8 | k for k in range(256)]
