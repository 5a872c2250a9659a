"""The package's root enumerations: IntEnum classes built from their member tables, with the eight
casting services and the castable mark."""

import enum

import pytest


@pytest.fixture(scope="module")
def root(psd):
    return psd


def test_every_root_enumeration_is_a_plain_intenum(root):
    names = [k for k, v in vars(root).items() if isinstance(v, type) and issubclass(v, enum.Enum)]
    assert len(names) == 41 and names[0] == "CacheType"
    for name in names:
        cls = getattr(root, name)
        assert cls.__bases__ == (enum.IntEnum,) and cls.__name__ == cls.__qualname__ == name
        assert cls.__dict__["_brimle_clr_castable_obj"] is Ellipsis and "_brimle_clr_host" not in cls.__dict__


@pytest.mark.parametrize("check", [
    lambda p: len(p.ColorCompareMethod) == 1,
    lambda p: (len(p.CharacterSet.__members__), len(p.CharacterSet)) == (20, 19),
    lambda p: p.CharacterSet.HANGUL is p.CharacterSet.HANGEUL and p.CharacterSet(129) is p.CharacterSet.HANGEUL,
    lambda p: p.HatchStyle.MIN is p.HatchStyle.HORIZONTAL,
    lambda p: p.HatchStyle.LARGE_GRID is p.HatchStyle.MAX is p.HatchStyle.CROSS,
    lambda p: (len(p.HatchStyle), len(p.HatchStyle.__members__)) == (53, 56),
    lambda p: p.CompositingQuality.INVALID == -1 and p.InterpolationMode.INVALID == -1,
    lambda p: p.FileFormat.TGA == 33554432,
    lambda p: (p.FontStyle.BOLD | p.FontStyle.ITALIC) == 3 and type(p.FontStyle.BOLD | p.FontStyle.ITALIC) is int,
    lambda p: len(p.KnownColor) == 141 and p.KnownColor.BLACK == 35 and p.KnownColor.WHITE == 164,
], ids=["single member", "aliases counted", "alias identity", "hatch min", "hatch max", "hatch counts",
        "signed", "uint64", "flags stay ints", "known colours"])
def test_member_tables(root, check):
    assert check(root)


def test_value_without_member_raises(root):
    # A plain enumeration refuses a value that names no member (a bit set takes it, see test_drawing_tools).
    with pytest.raises(ValueError):
        root.GraphicsUnit(7)


def test_builtins_are_descriptors_on_the_class_and_members(root, probe):
    CacheType = root.CacheType
    assert CacheType._type_of is CacheType.AUTO._type_of  # the prebuilt static method object
    with pytest.raises(TypeError):
        CacheType.get_type()
    probe.clear_journal()
    CacheType.AUTO.get_type()
    CacheType.CACHE_IN_MEMORY_ONLY._as_uni_enum()
    calls = [(m, a) for t, m, a in probe.journal() if t.endswith("9D446083")]
    assert calls == [("btp_GetType", "0, out"), ("btp_AsUniEnum", "2, out")]


def test_unsigned_values_reach_the_managed_side_unsigned(root, probe):
    probe.clear_journal()
    root.FileFormat.TGA.get_type()
    root.ResolutionUnit(list(root.ResolutionUnit)[-1].value).get_type()
    args = [a for t, m, a in probe.journal() if m == "btp_GetType"]
    assert args[0] == "33554432, out"
