"""The module version objects VERSION and _BACKWARD_COMPATIBILITY_THRESHOLD."""

import operator

import pytest


def test_parts_text_and_repr(psd):
    v = psd.VERSION
    assert (v.major, v.minor, v.patch, v.sub, v.view) == (25, 10, 0, 0, "25.10.0.0")
    assert str(v) is v.view
    assert repr(v) == "<brimle.psd._ModuleVersionType: 25.10.0.0>"
    assert str(psd._BACKWARD_COMPATIBILITY_THRESHOLD) == "22.6.0.0"
    assert type(v) is psd._ModuleVersionType


def test_hash_is_fnv1a_over_the_parts(psd):
    assert hash(psd.VERSION) == 676801462
    assert hash(psd._BACKWARD_COMPATIBILITY_THRESHOLD) == -310175499


@pytest.mark.parametrize("op, expected", [
    (operator.gt, True), (operator.ge, True), (operator.lt, False), (operator.le, False),
    (operator.eq, False), (operator.ne, True),
])
def test_ordering_by_parts(psd, op, expected):
    assert op(psd.VERSION, psd._BACKWARD_COMPATIBILITY_THRESHOLD) is expected
    assert op(psd.VERSION, psd.VERSION) is op(0, 0)


def test_foreign_operands_are_not_comparable(psd):
    import brimle.ruvo
    assert (psd.VERSION == (25, 10, 0, 0)) is False
    assert psd.VERSION != brimle.ruvo.VERSION  # another family module's type: identity only
    with pytest.raises(TypeError):
        psd.VERSION < (25, 10, 0, 0)


@pytest.mark.parametrize("attr", ["major", "minor", "patch", "sub", "view"])
def test_attributes_are_read_only(psd, attr):
    with pytest.raises(AttributeError):
        setattr(psd.VERSION, attr, 1)
    with pytest.raises(AttributeError):
        delattr(psd.VERSION, attr)


def test_type_cannot_be_called_or_subclassed(psd):
    with pytest.raises(TypeError):
        type(psd.VERSION)()
    with pytest.raises(TypeError):
        type("Sub", (psd._ModuleVersionType,), {})
