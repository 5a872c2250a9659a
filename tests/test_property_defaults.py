"""A freshly made object of every class with a no-argument constructor reads every property: an
enumeration property never set reads as a member of its enumeration (its natural default, else the
first member), never a ValueError."""

import enum
import inspect
import types

import pytest


def classes_of(psd):
    seen, out = set(), []

    def walk(module):
        for name in dir(module):
            if name.startswith("_"):
                continue
            value = getattr(module, name)
            if isinstance(value, types.ModuleType) and value.__name__.startswith("brimle.psd") and id(value) not in seen:
                seen.add(id(value))
                walk(value)
            elif isinstance(value, type) and not issubclass(value, enum.Enum) and id(value) not in seen:
                seen.add(id(value))
                out.append(value)

    walk(psd)
    return out


def test_every_property_of_every_new_object_reads(psd):
    made, read, failures = 0, 0, []
    for cls in classes_of(psd):
        try:
            obj = cls()
        except TypeError:
            continue  # no constructor without arguments
        made += 1
        for klass in cls.__mro__:
            for name, member in vars(klass).items():
                if name.startswith("_") or not inspect.isdatadescriptor(member):
                    continue
                try:
                    value = getattr(obj, name)
                except Exception as e:  # noqa: BLE001 - every failure is one to report
                    failures.append(f"{cls.__module__}.{cls.__name__}.{name}: {type(e).__name__}: {e}")
                    continue
                read += 1
                if isinstance(value, enum.Enum):
                    assert type(value)(value.value) is value
    assert made > 200 and read > 1000, (made, read)
    assert failures == []


def test_enumeration_defaults_are_the_natural_members(psd):
    colorant = psd.xmp.types.complex.colorant
    exif = psd.exif
    units = psd.fileformats.psd.layers.layerresources.typetoolinfostructures.UnitTypes
    cases = [
        (psd.imageoptions.PsdOptions().psd_version, psd.fileformats.psd.PsdVersion.PSD),
        (colorant.ColorantCmyk().mode, colorant.ColorMode.CMYK),
        (colorant.ColorantRgb().mode, colorant.ColorMode.RGB),
        (colorant.ColorantLab().mode, colorant.ColorMode.LAB),
        (colorant.ColorantRgb().color_type, colorant.ColorType.PROCESS),
        (exif.JpegExifData().resolution_unit, exif.enums.ExifUnit.INCH),
        (exif.JpegExifData().orientation, exif.enums.ExifOrientation.TOP_LEFT),
        (exif.ExifData().color_space, exif.enums.ExifColorSpace.S_RGB),
        (psd.fileformats.core.vectorpaths.VectorShapeBoundingBox().points_unit_type, units.PIXELS),
        (psd.fileformats.psd.layers.gradient.NoiseGradient().color_model,
         psd.fileformats.psd.layers.gradient.NoiseColorModel.RGB),
    ]
    for got, expected in cases:
        assert got is expected


def test_a_value_set_reads_back_over_the_default(psd):
    options = psd.imageoptions.PsdOptions()
    options.psd_version = psd.fileformats.psd.PsdVersion.PSB
    assert options.psd_version is psd.fileformats.psd.PsdVersion.PSB
