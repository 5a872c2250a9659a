"""The GIF palette of a save: an image of at most 256 colours keeps every one of them (256 where no pixel is
transparent), and an adaptive palette for more comes within 1.25 times the error of Pillow's median cut
(`quantize(256)`), on bright photographs and on dim ones whose colours lie close together; read back with
Pillow."""

import io

import pytest

np = pytest.importorskip("numpy")
Image = pytest.importorskip("PIL.Image")


def photo(size, dim=False, seed=4):
    """Smooth colour fields with grain: far more than 256 colours (`dim`: all of them below 64)."""
    y, x = np.mgrid[0:size, 0:size].astype(float) / size
    rgb = np.dstack([255 * x, 255 * y, 255 * (1 - x) * y + 60 * np.sin(9 * x)])
    if dim:
        rgb = 6 + rgb / 5 + 8 * np.sin(17 * x * y)[..., None]
    rgb += np.random.default_rng(seed).normal(0, 2 if dim else 6, rgb.shape)
    return np.clip(rgb, 0, 255).astype(np.uint8)


def saved_gif(psd, image, fmt):
    data = io.BytesIO()
    image.save(data, fmt)
    out = io.BytesIO()
    psd.Image.load(io.BytesIO(data.getvalue())).save(out, psd.imageoptions.GifOptions())
    return Image.open(io.BytesIO(out.getvalue()))


@pytest.mark.parametrize("colours, transparent", [(256, False), (255, True), (255, False)])
def test_a_gif_of_few_enough_colours_is_saved_again_with_every_colour(psd, colours, transparent):
    source = Image.fromarray(photo(128)).quantize(colours)
    if transparent:
        source.info["transparency"] = 0
    rgba = np.asarray(source.convert("RGBA"))
    assert len(np.unique(rgba.reshape(-1, 4), axis=0)) == colours  # (one of them the transparent one)
    got = np.asarray(saved_gif(psd, source, "GIF").convert("RGBA"))
    opaque = rgba[..., 3] == 255
    assert np.array_equal(got[opaque], rgba[opaque])  # was a mean of 1.6 apart for 256 colours
    assert (got[~opaque][..., 3] == 0).all()


@pytest.mark.parametrize("dim", [False, True], ids=["bright", "dim"])
def test_an_adaptive_palette_is_about_as_close_as_pillows_median_cut(psd, dim):
    pixels = photo(128, dim)
    pillow = np.abs(np.asarray(Image.fromarray(pixels).quantize(256).convert("RGB"), int) - pixels).mean()
    ours = np.abs(np.asarray(saved_gif(psd, Image.fromarray(pixels), "PNG").convert("RGB"), int) - pixels).mean()
    assert ours <= 1.25 * pillow, (ours, pillow)
