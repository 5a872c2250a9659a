"""A hue/saturation colour range: which hues lie in its big (outer) and small (inner) range, and the
coefficient that is 1 inside the small range, falls linearly to 0 at the outer borders, 0 beyond; ranges
that wrap round 360 degrees."""

import pytest


@pytest.fixture(scope="module")
def ColorRangeHsl(fmt):
    return fmt.layers.layerresources.ColorRangeHsl


def make(cls, *borders):
    r = cls()
    r.most_left_border, r.left_border, r.right_border, r.most_right_border = borders
    return r


CASES = [  # borders, hue, in big, in small, coefficient
    ((15, 45, 75, 105), 60, True, True, 1.0),
    ((15, 45, 75, 105), 30, True, False, 0.5),
    ((15, 45, 75, 105), 97.5, True, False, 0.25),
    ((15, 45, 75, 105), 15, True, False, 0.0),
    ((15, 45, 75, 105), 200, False, False, 0.0),
    ((15, 45, 75, 105), 420, True, True, 1.0),      # a whole turn further
    ((315, 345, 15, 45), 0, True, True, 1.0),       # reds wrap round 0
    ((315, 345, 15, 45), 330, True, False, 0.5),
    ((315, 345, 15, 45), 30, True, False, 0.5),
    ((315, 345, 15, 45), -30, True, False, 0.5),
    ((315, 345, 15, 45), 180, False, False, 0.0),
    ((10, 10, 20, 20), 10, True, True, 1.0),        # no falloff
    ((10, 10, 20, 20), 21, False, False, 0.0),
]


@pytest.mark.parametrize("borders, hue, big, small, coefficient", CASES)
def test_hue_in_range(ColorRangeHsl, borders, hue, big, small, coefficient):
    r = make(ColorRangeHsl, *borders)
    assert r.is_hue_in_big_range(hue) is big and r.is_hue_in_small_range(hue) is small
    assert r.get_range_coefficient(hue) == pytest.approx(coefficient)
