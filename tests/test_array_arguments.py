"""The stand-in reads every array argument when its member is called, as the library does: a list or
sequence with a wrong element fails the call with that element's conversion error (a TypeError or an
OverflowError), whatever the member (a method, a static method, a constructor, a setter) and whether or not
it has a behaviour of its own, and what the object held stays as it was."""

import pytest

from conftest import handles_left, raises, result_or_refusal


@pytest.fixture(scope="module")
def lr(psd):
    return psd.fileformats.psd.layers.layerresources


def subject_package(psd, lr=None):
    from brimle.psd.xmp.schemas.dublincore import DublinCorePackage
    package = DublinCorePackage()
    package.set_subject(["kept"])
    return package


def owners_package(psd, lr=None):
    from brimle.psd.xmp.schemas.xmprm import XmpRightsManagementPackage
    package = XmpRightsManagementPackage()
    package.set_owners(("kept",))
    return package


def int_range(psd, lr=None):
    return psd.IntRange(1, 3)


# (what makes the object, the call with a wrong element, exception, text, what the object holds)
WRONG = [
    ("ImageAttributes.set_remap_table", lambda psd, lr: psd.ImageAttributes(),
     lambda psd, lr, o: o.set_remap_table([psd.ColorMap(), 5]), TypeError, "can't build ColorMap value from 'int'", None),
    ("ImageAttributes.set_remap_table(type)", lambda psd, lr: psd.ImageAttributes(),
     lambda psd, lr, o: o.set_remap_table((psd.ColorMap(), None, "x"), psd.ColorAdjustType.BITMAP), TypeError,
     "can't build ColorMap value from 'str'", None),
    ("XmpArray", lambda psd, lr: None,
     lambda psd, lr, o: psd.xmp.XmpArray(psd.xmp.XmpArrayType.ORDERED, ["a", 1]), TypeError,
     "can't build String from 'int'", None),
    ("VectorPath.set_items", lambda psd, lr: lr.VectorPath(),
     lambda psd, lr, o: o.set_items([5]), TypeError, "can't build IPathShape value from 'int'", None),
    ("VectorPath.set_items(wrapper)", lambda psd, lr: lr.VectorPath(),
     lambda psd, lr, o: o.set_items((lr.PathShape(), lr.LyidResource(1))), TypeError,
     "can't build IPathShape value from "
     "'brimle.psd.fileformats.psd.layers.layerresources.LyidResource'", None),
    ("ColorExtensions.to_gdi_colors", lambda psd, lr: None,
     lambda psd, lr, o: psd.extensions.ColorExtensions.to_gdi_colors([psd.Color.red, 5]), TypeError,
     "can't build Color value from 'int'", None),
    ("CmykColorHelper.to_argb32", lambda psd, lr: None,
     lambda psd, lr, o: psd.CmykColorHelper.to_argb32([1, 2 ** 31]), OverflowError,
     "value '2147483648' is out of the INT32 range", None),
    ("DublinCorePackage.set_subject", subject_package,
     lambda psd, lr, o: o.set_subject(["a", None, 5]), TypeError, "can't build String from 'int'",
     lambda o: o.get_xml_value()),
    ("XmpRightsManagementPackage.set_owners", owners_package,
     lambda psd, lr, o: o.set_owners(["a", b"b"]), TypeError, "can't build String from 'bytes'",
     lambda o: o.get_xml_value()),
    ("IntRange.range", int_range,
     lambda psd, lr, o: setattr(o, "range", [7, 2 ** 40]), OverflowError,
     "value '1099511627776' is out of the INT32 range", lambda o: list(o.range)),
    ("LnkeResource", lambda psd, lr: None,
     lambda psd, lr, o: lr.LnkeResource([lr.LiFeDataSource(), 5]), TypeError,
     "can't build LinkDataSource value from 'int'", None),
]


@pytest.mark.parametrize("make, call, error, text, held", [w[1:] for w in WRONG], ids=[w[0] for w in WRONG])
def test_a_wrong_element_fails_the_call_and_changes_nothing(psd, lr, probe, make, call, error, text, held):
    obj = make(psd, lr)
    before = held(obj) if held else None
    raises(error, text, call, psd, lr, obj)
    if held:
        assert held(obj) == before
    # The managed array read for the call is released with it, on failure as on success.
    assert handles_left(probe, lambda: pytest.raises(error, call, psd, lr, obj)) == 0


def test_good_lists_and_sequences_still_reach_the_members(psd, lr, probe):
    package = subject_package(psd)
    package.set_subject(("x", "y"))
    assert "<rdf:li>x</rdf:li><rdf:li>y</rdf:li>" in package.get_xml_value()
    r = int_range(psd)
    r.range = (4, 5, 6)
    assert list(r.range) == [4, 5, 6]
    assert list(psd.xmp.XmpArray(psd.xmp.XmpArrayType.ORDERED, ["a", "b"]).values) == ["a", "b"]
    assert handles_left(probe, lambda: result_or_refusal(psd.ImageAttributes().set_remap_table, [psd.ColorMap()])) == 0
