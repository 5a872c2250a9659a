"""Loads from streams whose positions stand near the ends of a 64-bit offset: whatever `tell()` answers, no
position is worked out past the range a stream's offsets hold (the sanitizer build reports any such
overflow), and no seek goes to a wrapped one. Each load either reads the file or fails with a clean error."""

import io
import struct

import pytest

Image = pytest.importorskip("PIL.Image")
np = pytest.importorskip("numpy")

TOP = 2 ** 63


class Shifted(io.BytesIO):
    """A stream whose positions are its bytes' offsets plus `base` (tell() and seek() alike), keeping every
    absolute seek it is asked for."""

    def __init__(self, data, base):
        super().__init__(data)
        self.base, self.asked = base, []

    def tell(self):
        return super().tell() + self.base

    def seek(self, offset, whence=0):
        if whence != 0:
            return super().seek(offset, whence) + self.base
        self.asked.append(offset)
        if offset < self.base:
            raise ValueError("a position before the stream's first byte")
        return super().seek(offset - self.base) + self.base


def raster_files():
    rgb = np.random.default_rng(3).integers(0, 256, (12, 16, 3), np.uint8)
    out = {}
    for name, fmt, mode in (("png", "PNG", "RGB"), ("jpeg", "JPEG", "RGB"), ("tiff", "TIFF", "RGB"), ("bmp", "BMP", "RGB"),
                            ("gif", "GIF", "P"), ("png palette", "PNG", "P")):
        b = io.BytesIO()
        Image.fromarray(rgb).convert(mode).save(b, fmt)
        out[name] = b.getvalue()
    header = b"8BPS" + struct.pack(">H6xHIIHH", 1, 3, 12, 16, 8, 3)
    out["psd"] = header + struct.pack(">III", 0, 0, 0) + struct.pack(">H", 0) + rgb.transpose(2, 0, 1).tobytes()
    return out


FILES = raster_files()
# The blocks the registries' loaders read: a layer resource (a Unicode name) and a descriptor structure (a
# number), each at the stream's position.
BLOCKS = {"layer resource": b"8BIMluni" + struct.pack(">II", 12, 2) + "Hi".encode("utf-16-be") + b"\0\0",
          "structure": struct.pack(">I", 4) + b"Wdthlong" + struct.pack(">i", -7)}
# Positions near both ends of a signed 64-bit offset, and beyond it.
BASES = [TOP - 1, TOP - 7, TOP - 100, TOP - 4096, TOP - (1 << 20), -TOP, -TOP + 64, -1, TOP, 2 ** 64 - 1]
def loaded_by(loader, psd, stream):
    """What the loader a registry found loads from a container over the stream (None where none was found)."""
    return loader.load(psd.StreamContainer(stream), None) if loader is not None else None


LOADS = {
    "Image.load": lambda psd, s: psd.Image.load(s),
    "Image.can_load": lambda psd, s: psd.Image.can_load(s),
    "Image.get_file_format": lambda psd, s: psd.Image.get_file_format(s),
    "PsdImage": lambda psd, s: psd.fileformats.psd.PsdImage(s),
    "Layer": lambda psd, s: psd.fileformats.psd.layers.Layer(s),
    "SmartObjectLayer": lambda psd, s: psd.fileformats.psd.layers.smartobjects.SmartObjectLayer(s),
    "Image.load with options": lambda psd, s: psd.Image.load(s, psd.LoadOptions()),
    "Image.can_load with options": lambda psd, s: psd.Image.can_load(s, psd.LoadOptions()),
    "a registry's loader": lambda psd, s: loaded_by(psd.ImageLoadersRegistry.create_first_supported_loader(s, None), psd, s),
    "layer resource": lambda psd, s: psd.fileformats.psd.layers.LayerResourcesRegistry.load_resource_by_first_supported_descriptor(s, 1),
    "structure": lambda psd, s: psd.fileformats.psd.layers.layerresources.OSTypeStructuresRegistry.load_resource_by_first_supported_descriptor(s),
}
ONLY = {"PsdImage": ["psd"], "layer resource": ["layer resource"], "structure": ["structure"]}
# A loader a registry gives reads its container's contents whole, from the stream's offset 0.
FROM_START = {"a registry's loader"}


@pytest.mark.parametrize("load", sorted(LOADS))
def test_loads_from_streams_at_the_ends_of_the_offset_range_never_wrap_a_position(psd, load):
    for name, data in sorted({**FILES, **BLOCKS}.items()):
        if name not in ONLY.get(load, FILES):
            continue
        for base in BASES:
            stream = Shifted(data, base)
            try:
                LOADS[load](psd, stream)
            except (RuntimeError, OverflowError, ValueError):
                pass  # refused cleanly
            wrapped = [at for at in stream.asked if not (base <= at <= base + len(data) or (at == 0 and load in FROM_START))]
            assert not wrapped, (load, name, base, wrapped)
