"""A raw colour's components: their summed bit depth, packed into an int or a long (the first component in
the highest bits) and unpacked back into the components' values; the name of its colour mode."""

import pytest

from conftest import raises


@pytest.fixture(scope="module")
def rc(fmt):
    return fmt.core.rawcolor


def argb(rc):
    return rc.RawColor([rc.ColorComponent(8, name) for name in ("Alpha", "Red", "Green", "Blue")])


def test_int_packs_the_components(rc):
    color = argb(rc)
    color.set_as_int(-16711936)  # 0xFF00FF00
    assert [c.value for c in color.components] == [0xFF, 0x00, 0xFF, 0x00]
    assert color.get_as_int() == -16711936 and color.get_as_long() == 0xFF00FF00 and color.get_bit_depth() == 32
    color.components[2].value = 0x12
    assert color.get_as_int() & 0xFFFFFFFF == 0xFF001200


def test_long_and_mixed_depths(rc):
    color = rc.RawColor([rc.ColorComponent(16, "Cyan"), rc.ColorComponent(4, "Key"), rc.ColorComponent(12, "Lab")])
    assert color.get_bit_depth() == 32
    color.set_as_long(0x1234_5_678)
    assert [c.value for c in color.components] == [0x1234, 0x5, 0x678] and color.get_as_int() == 0x12345678
    wide = rc.RawColor([rc.ColorComponent(16, n) for n in ("Red", "Green", "Blue")])
    wide.set_as_long(0x1111_2222_3333)
    assert [c.value for c in wide.components] == [0x1111, 0x2222, 0x3333] and wide.get_as_long() == 0x111122223333
    # Bits above a component's depth are not its own.
    wide.components[0].value = 0x1_FFFF
    assert wide.get_as_long() == 0xFFFF_2222_3333
    before = [c.value for c in wide.components]
    raises(RuntimeError, "Proxy error(System.InvalidOperationException): The colour's components take 48 bits, "
           "more than the 32 of the value.", wide.get_as_int)
    raises(RuntimeError, None, wide.set_as_int, 1)
    assert [c.value for c in wide.components] == before


def test_empty_colour(rc):
    empty = rc.RawColor(None)
    assert empty.get_bit_depth() == 0 and empty.get_as_int() == 0 and empty.get_as_long() == 0
    empty.set_as_int(5)
    assert empty.get_as_int() == 0


@pytest.mark.parametrize("mode, name", [(0, "Bitmap"), (1, "Grayscale"), (3, "Rgb"), (4, "Cmyk"), (7, "Multichannel"),
                                        (9, "Lab"), (5, "5"), (-2, "-2")])
def test_colour_mode_name(rc, mode, name):
    color = argb(rc)
    color.color_mode = mode
    assert color.get_color_mode_name() == name


@pytest.mark.parametrize("make, names, depth", [
    (lambda p: p.PixelDataFormat.get_rgb(8), ["Red", "Green", "Blue"], 24),
    (lambda p: p.PixelDataFormat.get_rgba(5, 6, 5, 1), ["Red", "Green", "Blue", "Alpha"], 17),
    (lambda p: p.PixelDataFormat.get_cmyk(16), ["Cyan", "Magenta", "Yellow", "Black"], 64),
    (lambda p: p.PixelDataFormat.grayscale, ["Gray"], 8),
], ids=["rgb 8", "rgba 5-6-5-1", "cmyk 16", "grayscale"])
def test_a_colour_made_for_a_pixel_format_has_a_component_per_channel(psd, rc, make, names, depth):
    color = rc.RawColor(make(psd), 3)
    assert [c.full_name for c in color.components] == names and color.get_bit_depth() == depth
    assert [c.bit_depth for c in color.components] == list(make(psd).channel_bits) and color.color_mode == 3
    value = 0xA5A5A5A5 & ((1 << depth) - 1) if depth <= 32 else None
    if value is not None:
        color.set_as_int(value - (1 << 32) if value >= 1 << 31 else value)
        assert color.get_as_long() == value
    else:
        color.set_as_long(0x0102_0304_0506_0708)
        assert [c.value for c in color.components] == [0x0102, 0x0304, 0x0506, 0x0708]


def test_a_colour_needs_a_pixel_format(rc):
    raises(RuntimeError, "Proxy error(System.ArgumentNullException): Value cannot be null. (Parameter 'pixelDataFormat')",
           rc.RawColor, None, 3)
