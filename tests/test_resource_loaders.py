"""The layer resource loaders' registry (a loader per resource class and key, found by type name or by the
block at a stream's position, loading that block and moving past it) and the image exporters, loaders and
creators the image registries make."""

import io
import re
import struct

import pytest



def fails(text, fn, *args):
    """fn(*args) raises the managed exception whose message holds `text`."""
    with pytest.raises(RuntimeError, match=re.escape(text)):
        fn(*args)


def block(key, payload, signature=b"8BIM", wide=False):
    return signature + key + struct.pack(">Q" if wide else ">I", len(payload)) + payload


LYID = block(b"lyid", struct.pack(">I", 77))
LUNI = block(b"luni", struct.pack(">I", 2) + "Hi".encode("utf-16-be") + b"\0\0")


@pytest.fixture(scope="module")
def layers(psd):
    import brimle.psd.fileformats.psd.layers
    return brimle.psd.fileformats.psd.layers


@pytest.fixture(scope="module")
def resources(psd):
    import brimle.psd.fileformats.psd.layers.layerresources
    return brimle.psd.fileformats.psd.layers.layerresources


def saved(psd, resource, version=1):
    out = io.BytesIO()
    container = psd.StreamContainer(out)
    resource.save(container, version)
    return out.getvalue()


def test_blocks_load_one_after_another_and_save_as_read(psd, layers, resources):
    R = layers.LayerResourcesRegistry
    stream = io.BytesIO(LYID + LUNI + b"8BIMzzzz\0\0\0\0")
    assert R.get_first_supported_descriptor(stream, 1) is not None and stream.tell() == 0  # a look leaves it
    first = R.load_resource_by_first_supported_descriptor(stream, 1)
    assert type(first) is layers.LayerResource and stream.tell() == len(LYID)
    assert resources.LyidResource._cast_to(first).value.value == 77
    second = R.load_resource_by_first_supported_descriptor(stream, 1)
    assert resources.LuniResource._cast_to(second).value.name == "Hi" and stream.tell() == len(LYID + LUNI)
    assert (saved(psd, first), saved(psd, second)) == (LYID, LUNI)
    # No loader reads an unknown key: nothing is read.
    assert R.load_resource_by_first_supported_descriptor(stream, 1) is None and stream.tell() == len(LYID + LUNI)


@pytest.mark.parametrize("data, version, loaded", [
    (block(b"lyid", b"\0\0\0\x05", b"8B64"), 2, 5),      # a large document's signature
    (block(b"lyid", b"\0\0\0\x05", b"8B64"), 1, None),   # which a version 1 document does not have
    (block(b"lyid", b"\0\0\0\x05")[:14], 1, None),       # a block cut short: refused, not read
])
def test_signatures_versions_and_short_blocks(psd, layers, resources, data, version, loaded):
    stream = io.BytesIO(data)
    R = layers.LayerResourcesRegistry
    if loaded is None and R.get_first_supported_descriptor(stream, version) is not None:
        fails("declared length", R.load_resource_by_first_supported_descriptor, stream, version)
    elif loaded is None:
        assert R.load_resource_by_first_supported_descriptor(stream, version) is None
    else:
        got = R.load_resource_by_first_supported_descriptor(stream, version)
        assert resources.LyidResource._cast_to(got).value.value == loaded and stream.tell() == len(data)
    if loaded is None:
        assert stream.tell() == 0
    fails("PSD version", R.load_resource_by_first_supported_descriptor, io.BytesIO(LYID), 3)


def test_loaders_by_type_name_and_registration(psd, layers):
    R = layers.LayerResourcesRegistry
    names = len(R.registered_descriptors)
    lyid = R.get_first_supported_descriptor_by_type_name("LyidResourceLoader")
    assert type(lyid) is layers.ILayerResourceLoader
    assert R.get_first_supported_descriptor_by_type_name("NoSuchLoader") is None
    container = psd.StreamContainer(io.BytesIO(LUNI + LYID))
    assert lyid.can_load(container, 1) is False
    fails("no 'lyid' layer resource block", lyid.load, container, 1)
    luni = R.get_first_supported_descriptor_by_type_name("LuniResourceLoader")
    assert luni.can_load(container, 1) is True and luni.load(container, 1).key == struct.unpack(">i", b"luni")[0]
    assert lyid.can_load(container, 1) is True  # the container moved past the first block
    R.unregister_opener(lyid)
    try:
        assert len(R.registered_descriptors) == names - 1
        assert R.load_resource_by_first_supported_descriptor(io.BytesIO(LYID), 1) is None
    finally:
        R.register_opener(lyid)
    R.register_opener(lyid)  # registered once
    assert len(R.registered_descriptors) == names
    fails("Value cannot be null", R.register_opener, None)


def test_exporters_loaders_and_creators(psd):
    from psd_tools import PSDImage
    from brimle.psd.fileformats.psd import PsdImage
    from brimle.psd.imageoptions import PngOptions, PsdOptions
    image = PsdImage(4, 3)
    image.save_argb_32_pixels(psd.Rectangle(0, 0, 4, 3), [0x7F102030] * 12)
    E = psd.ImageExportersRegistry
    descriptor = E.get_first_supported_descriptor(image, PsdOptions())
    assert descriptor.can_export(image, PsdOptions()) is True and descriptor.can_export(image, PngOptions()) is False
    assert E.get_first_supported_descriptor(image, PngOptions()) is None
    assert E.create_first_supported_exporter(image, PngOptions()) is None
    exporter = E.create_first_supported_exporter(image, PsdOptions())
    out = io.BytesIO()
    exporter.export(image, out, PsdOptions())
    read = PSDImage.open(io.BytesIO(out.getvalue()))
    assert read.size == (4, 3)
    fails("does not write the format", exporter.export, image, io.BytesIO(), PngOptions())
    fails("Value cannot be null", exporter.export, None, io.BytesIO(), PsdOptions())

    loader = psd.ImageLoadersRegistry.create_first_supported_loader(io.BytesIO(out.getvalue()), None)
    loaded = PsdImage._cast_to(loader.load(psd.StreamContainer(io.BytesIO(out.getvalue())), None)).value
    assert (loaded.width, loaded.height) == (4, 3)
    assert list(loaded.load_argb_32_pixels(psd.Rectangle(0, 0, 4, 3))) == \
        list(image.load_argb_32_pixels(psd.Rectangle(0, 0, 4, 3)))

    creator = psd.ImageCreatorsRegistry.create_first_supported_creator(PsdOptions())
    made = creator.create(None, PsdOptions(), 5, 6)
    assert PsdImage._is_assignable(made) and (made.width, made.height) == (5, 6)
    fails("", creator.create, None, PsdOptions(), 0, 6)


# ---- descriptor structure loaders ------------------------------------------------------------------------

def key(k):
    return struct.pack(">I", 0) + k if len(k) == 4 else struct.pack(">I", len(k)) + k


def uni(s):
    return struct.pack(">I", len(s) + 1) + (s + "\0").encode("utf-16-be")


LONG = key(b"Wdth") + b"long" + struct.pack(">i", -7)
DESCRIPTOR = (key(b"null") + b"Objc" + uni("nm") + key(b"Clr ") + struct.pack(">I", 3) +
              key(b"Rd  ") + b"doub" + struct.pack(">d", 12.5) + key(b"customName") + b"TEXT" + uni("Hello") +
              key(b"Lst ") + b"VlLs" + struct.pack(">I", 2) + b"bool\x01" + b"UntF#Pxl" + struct.pack(">d", 3.0))


def cast(cls, obj):
    return cls._cast_to(obj).value


def test_structures_load_one_after_another_with_their_items(psd, resources):
    tt = resources.typetoolinfostructures
    R = resources.OSTypeStructuresRegistry
    stream = io.BytesIO(LONG + DESCRIPTOR + key(b"none") + b"zzzz")
    assert R.get_first_supported_descriptor(stream) is not None and stream.tell() == 0
    first = R.load_resource_by_first_supported_descriptor(stream)
    assert type(first) is resources.OSTypeStructure and stream.tell() == len(LONG)
    assert (first.key, first.length, first.key_name.class_name) == (struct.unpack(">i", b"long")[0], 16, "Wdth")
    assert cast(tt.IntegerStructure, first).value == -7
    d = cast(tt.DescriptorStructure, R.load_resource_by_first_supported_descriptor(stream))
    assert stream.tell() == len(LONG + DESCRIPTOR)
    assert (d.class_name, d.class_id.class_name) == ("nm", "Clr ")
    assert [s.key_name.class_name for s in d.structures] == ["Rd  ", "customName", "Lst "]
    assert cast(tt.DoubleStructure, d.structures[0]).value == 12.5
    assert cast(tt.StringStructure, d.structures[1]).value == "Hello"
    items = cast(tt.ListStructure, d.structures[2])
    assert items.items_count == 2 and cast(tt.BooleanStructure, items.types[0]).value is True
    unit = cast(tt.UnitStructure, items.types[1])
    assert (unit.unit_type, unit.value) == (tt.UnitTypes.PIXELS, 3.0)
    assert R.load_resource_by_first_supported_descriptor(stream) is None and stream.tell() == len(LONG + DESCRIPTOR)


def test_a_cut_structure_is_refused_and_loaders_go_by_their_type(psd, resources):
    R = resources.OSTypeStructuresRegistry
    cut = io.BytesIO(DESCRIPTOR[:-4])
    fails("runs past the end", R.load_resource_by_first_supported_descriptor, cut)
    assert cut.tell() == 0
    integers = R.get_first_supported_descriptor_by_type_name("IntegerStructureLoader")
    container = psd.StreamContainer(io.BytesIO(DESCRIPTOR))
    assert integers.can_load(container) is False
    fails("no 'long' structure", integers.load, container)
    R.unregister_opener(integers)
    try:
        assert R.load_resource_by_first_supported_descriptor(io.BytesIO(LONG)) is None
    finally:
        R.register_opener(integers)
    assert R.load_resource_by_first_supported_descriptor(io.BytesIO(LONG)) is not None


def same_tree(tt, got, ref):
    """The structure `got` holds what psd-tools' descriptor value `ref` holds, item by item."""
    from psd_tools.psd import descriptor as d
    kind = type(ref)
    if kind in (d.Descriptor, d.ObjectArray):
        cls = tt.ObjectArrayStructure if kind is d.ObjectArray else tt.DescriptorStructure
        got = cast(cls, got)
        assert [s.key_name.class_name.encode() for s in got.structures] == list(ref.keys())
        if kind is d.ObjectArray:
            assert got.structure_count == ref.items_count
        for item, value in zip(got.structures, ref.values()):
            same_tree(tt, item, value)
    elif kind is d.List:
        got = cast(tt.ListStructure, got)
        assert got.items_count == len(ref)
        for item, value in zip(got.types, ref):
            same_tree(tt, item, value)
    elif kind in (d.Integer, d.Double, d.Bool):
        cls = {d.Integer: tt.IntegerStructure, d.Double: tt.DoubleStructure, d.Bool: tt.BooleanStructure}[kind]
        assert cast(cls, got).value == ref.value
    elif kind is d.String:
        assert cast(tt.StringStructure, got).value == ref.value.rstrip("\0")
    elif kind is d.UnitFloat:
        unit = cast(tt.UnitStructure, got)
        assert unit.value == ref.value and struct.pack(">i", int(unit.unit_type)) == ref.unit.value
    elif kind is d.UnitFloats:
        assert list(cast(tt.UnitArrayStructure, got).values) == list(ref.values)
    elif kind is d.Enumerated:
        got = cast(tt.EnumeratedDescriptorStructure, got)
        assert (got.type_id.class_name.encode(), got.enum_name.class_name.encode()) == (ref.typeID, ref.enum)


@pytest.mark.parametrize("name, tag, skip", [
    ("effects/effects-enabled.psd", b"lfx2", 8),  # the effects: their version and the descriptor's
    ("placedLayer.psd", b"SoLd", 12),             # a placed layer's: its key, versions; an object array
])
def test_a_documents_descriptor_loads_as_psd_tools_reads_it(psd, resources, name, tag, skip):
    """A document's block, its descriptor given the key and type of an item, loads with the items, nested
    ones too, that psd-tools reads in it."""
    import os
    from psd_tools.psd.descriptor import Descriptor
    from conftest import CORPUS
    path = os.path.join(CORPUS, name)
    if not os.path.exists(path):
        pytest.skip("the document corpus is not on this machine")
    data = open(path, "rb").read()
    at = data.index(b"8BIM" + tag)
    length = struct.unpack(">I", data[at + 8:at + 12])[0]
    payload = data[at + 12:at + 12 + length]
    reference = Descriptor.read(io.BytesIO(payload[skip:]))
    stream = io.BytesIO(key(b"null") + b"Objc" + payload[skip:])
    got = resources.OSTypeStructuresRegistry.load_resource_by_first_supported_descriptor(stream)
    same_tree(resources.typetoolinfostructures, got, reference)


def test_an_item_no_loader_reads_is_named(psd, resources):
    nested = key(b"null") + b"Objc" + uni("") + key(b"null") + struct.pack(">I", 1) + key(b"big ") + b"comp" + b"\0" * 8
    fails("holds an item of type 'comp'", resources.OSTypeStructuresRegistry.load_resource_by_first_supported_descriptor,
          io.BytesIO(nested))
