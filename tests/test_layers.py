"""The layer model: the layer record read and written at its widths, the flag enumerations with combined
bits, bounds that size the pixels, the constructors and save's trial order, groups with their children,
masks, blending ranges, channel records, linked layers and the animation classes."""

import datetime

import pytest

from conftest import journal_fixture, refusals, short_names

SHORT = short_names(["Layer", "LayerGroup"], "fileformats.psd.layers") | short_names(["Image", "DataStreamSupporter"])


journal = journal_fixture(SHORT)


@pytest.fixture(scope="module")
def ly(psd):
    return psd.fileformats.psd.layers


@pytest.fixture
def doc(psd):
    return psd.fileformats.psd.PsdImage(8, 6)


@pytest.fixture
def layer(doc):
    return doc.add_regular_layer()


# ---- the record ------------------------------------------------------------------------------------

def test_a_new_layer_has_the_record_of_a_fresh_layer(ly, layer):
    assert (layer.name, layer.left, layer.top, layer.right, layer.bottom) == ("Layer 1", 0, 0, 8, 6)
    assert (layer.width, layer.height, layer.opacity, layer.clipping) == (8, 6, 255, 0)
    assert layer.is_visible is True and layer.blend_mode_signature == 0x3842494D
    assert layer.layer_mask_data is None and layer.resources is None


@pytest.mark.parametrize("name, value", [
    ("name", "sky"), ("name", None), ("display_name", "Sky"), ("fill_opacity", -5), ("fill_opacity", 2**31 - 1),
    ("opacity", 0), ("opacity", 255), ("clipping", 255), ("filler", 7), ("is_visible", False),
    ("blend_clipped_elements", True),
    ("layer_creation_date_time", datetime.datetime(2020, 5, 17, 10, 30)),
], ids=lambda v: repr(v) if not isinstance(v, str) else v)
def test_record_values_read_back(layer, name, value):
    setattr(layer, name, value)
    assert getattr(layer, name) == value


@pytest.mark.parametrize("name, value, error, text", [
    ("opacity", 256, OverflowError, "value '256' is out of the UINT8 range"),
    ("opacity", -1, OverflowError, None),
    ("top", True, TypeError, "integer argument expected, got 'bool'"),
    ("top", 2**31, OverflowError, "value '2147483648' is out of the INT32 range"),
    ("is_visible", 1, TypeError, "can't build bool from 'int'"),
    ("flags", 0, TypeError, "can't build LayerFlags value from 'int'"),
    ("name", b"x", TypeError, "can't build String from 'bytes'"),
    ("layer_mask_data", 3, TypeError, "can't build LayerMaskData value from 'int'"),
], ids=["uint8 over", "uint8 negative", "bool for int", "int32 over", "int for bool", "int for flags",
        "bytes for str", "mask"])
def test_record_setters_refuse_and_change_nothing(layer, journal, name, value, error, text):
    before = getattr(layer, name)
    journal.clear()
    with pytest.raises(error) as info:
        setattr(layer, name, value)
    assert text is None or str(info.value) == text
    assert journal() == [] and getattr(layer, name) == before


@pytest.mark.parametrize("name", ["has_alpha", "width", "height", "channels_count", "length", "is_visible_in_group"])
def test_read_only_record_values(layer, name):
    with pytest.raises(AttributeError):
        setattr(layer, name, 1)


def test_deleting_a_property_is_refused_without_a_call(layer, journal):
    journal.clear()
    with pytest.raises(AttributeError):
        del layer.name
    assert journal() == []


# ---- flags -----------------------------------------------------------------------------------------

@pytest.mark.parametrize("value", [2, 3, 0, 0x3F, 0xFF])
def test_layer_flags_combining_bits_read_and_write_back(ly, layer, journal, value):
    flags = ly.LayerFlags(value)
    assert isinstance(flags, ly.LayerFlags) and flags == value
    layer.flags = flags
    assert ("Layer", "set_Flags", f"#, {value}") in journal()
    got = layer.flags
    assert type(got) is ly.LayerFlags and got == value and got is flags


def test_flag_values_beyond_the_byte_are_no_members(ly):
    with pytest.raises(ValueError):
        ly.LayerFlags(256)
    with pytest.raises(ValueError):
        ly.LayerMaskFlags(-1)


def test_members_of_another_enumeration_are_refused(ly, layer):
    with pytest.raises(TypeError, match="can't build LayerFlags value from 'LayerMaskFlags'"):
        layer.flags = ly.LayerMaskFlags.DISABLED


def test_mask_flags_combine(ly):
    mask = ly.LayerMaskDataFull()
    mask.flags = ly.LayerMaskFlags(ly.LayerMaskFlags.DISABLED | ly.LayerMaskFlags.RELATIVE_TO_LAYER)
    mask.real_flags = ly.LayerMaskFlags.NONE
    assert mask.flags == 3 and mask.real_flags is ly.LayerMaskFlags.NONE


# ---- bounds and pixels -----------------------------------------------------------------------------

def test_bounds_size_the_pixels_and_keep_the_overlap(layer):
    layer.set_argb_32_pixel(2, 1, 0x11223344)
    layer.left = 2  # a move: the size and the pixels stay
    assert (layer.width, layer.height, layer.right) == (8, 6, 10)
    assert layer.get_argb_32_pixel(2, 1) == 0x11223344
    layer.right = 6  # the far edge: the pixels inside stay
    assert layer.width == 4 and layer.get_argb_32_pixel(2, 1) == 0x11223344
    with pytest.raises(RuntimeError, match="ArgumentOutOfRangeException"):
        layer.get_argb_32_pixel(4, 0)


def test_bounds_too_large_are_refused_and_change_nothing(layer):
    with pytest.raises(RuntimeError, match="ArgumentOutOfRangeException"):
        layer.right = 2**31 - 1
    assert (layer.right, layer.width) == (8, 8)


def test_an_extent_beyond_an_int32_at_the_edges_is_refused_and_changes_nothing(fmt):
    layer = fmt.PsdImage(16, 16).add_regular_layer()
    layer.left, layer.top = -2**31, -2**31
    layer.bottom = -2**31  # an empty layer: its area stays 0 whatever its width
    with pytest.raises(RuntimeError, match="ArgumentOutOfRangeException.*'value'"):
        layer.right = 2**31 - 1  # 2^32 - 1 wide
    assert (layer.left, layer.right, layer.width, layer.height) == (-2**31, -2**31 + 16, 16, 0)


def test_a_layer_from_channel_bytes(psd, ly):
    layer = ly.Layer(psd.Rectangle(1, 2, 2, 1), b"\x10\x20", bytearray(b"\x30\x40"), memoryview(b"\x50\x60"), "rgb")
    assert (layer.name, layer.left, layer.top, layer.width, layer.height) == ("rgb", 1, 2, 2, 1)
    assert [layer.get_argb_32_pixel(x, 0) & 0xFFFFFFFF for x in range(2)] == [0xFF103050, 0xFF204060]


@pytest.mark.parametrize("channels, error, text", [
    ((b"\x10", b"\x20\x30", b"\x40\x50"), RuntimeError, "ArgumentException"),
    ((b"\x10\x11", b"\x20\x30", None), RuntimeError, "ArgumentNullException"),
    ((memoryview(b"\x10\x00\x11\x00")[::2], b"\x20\x30", b"\x40\x50"), TypeError, "buffer"),
], ids=["wrong size", "none", "strided"])
def test_channel_bytes_refused(psd, ly, channels, error, text):
    with pytest.raises(error) as info:
        ly.Layer(psd.Rectangle(0, 0, 2, 1), *channels, "x")
    assert text in str(info.value)


def test_layer_constructor_refusals_list_four(ly):
    assert len(refusals(ly.Layer, 1.5)) == 4


@pytest.mark.parametrize("args, expected", [
    (("out.brsi", True), ("Layer", "call_002_Save")),
    (("out.brsi", None), ("Layer", "call_001_Save")),
    (("out.brsi",), ("DataStreamSupporter", "call_002_Save")),
    ((), ("Image", "call_000_Save")),
], ids=["overwrite", "null options", "path", "no arguments"])
def test_save_trial_order(layer, journal, tmp_path, monkeypatch, args, expected):
    monkeypatch.chdir(tmp_path)
    journal.clear()
    try:
        layer.save(*args)
    except RuntimeError:
        pass  # the stand-in may refuse what the call asks; the call is what is tested
    assert [(c, m) for c, m, _ in journal() if "Save" in m][0] == expected


def test_save_refusals_list_eight(layer):
    assert len(refusals(layer.save, 1)) == 8


def test_shallow_copy_of_a_group_is_a_layer(doc, ly):
    group = doc.add_layer_group("g", 0, True)
    copy = group.shallow_copy()
    assert type(copy) is ly.Layer and copy.name == "g" and copy != group


# ---- groups ----------------------------------------------------------------------------------------

def test_groups_own_their_children(doc, ly, journal):
    group = doc.add_layer_group("g", 0, False)
    child = ly.Layer()
    child.name = "child"
    group.add_layer(child)
    sub = group.add_layer_group("sub", 1)
    assert type(sub) is ly.LayerGroup
    assert [x.name for x in group.layers] == ["child", "sub"]
    assert [x.name for x in doc.layers] == ["</Layer group>", "child", "</Layer group>", "sub", "g"]
    group.is_open = True
    assert group.is_open is True
    with pytest.raises(RuntimeError, match="ArgumentNullException"):
        group.add_layer(None)
    assert len(group.layers) == 2


def test_group_properties_hide_the_layer_ones(ly):
    assert ly.LayerGroup.__dict__["width"] is not ly.Layer.__dict__["width"]
    assert "left" in ly.ArtboardLayer.__dict__ and "left" not in ly.LayerGroup.__dict__


@pytest.mark.parametrize("cls", ["LayerGroup", "ArtboardLayer", "SectionDividerLayer", "TextLayer",
                                 "LayerMaskData", "LinkedLayersManager", "LayerResource"])
def test_types_without_a_public_constructor(ly, cls):
    with pytest.raises(TypeError, match="type has no available constructor"):
        getattr(ly, cls)()


# ---- masks, blending ranges, channels, global mask --------------------------------------------------

def test_the_mask_comes_back_as_its_declared_type(ly, layer):
    full = ly.LayerMaskDataFull()
    full.enclosing_left = -3
    layer.add_layer_mask(full)
    mask = layer.layer_mask_data
    assert type(mask) is ly.LayerMaskData and mask == full
    assert ly.LayerMaskDataFull._cast_to(mask).value.enclosing_left == -3
    layer.layer_mask_data = None
    assert layer.layer_mask_data is None


def test_applying_a_mask_scales_the_alpha(ly, layer):
    layer.right, layer.bottom = 2, 1
    layer.set_argb_32_pixel(0, 0, -1)
    layer.set_argb_32_pixel(1, 0, -1)
    mask = ly.LayerMaskDataShort()
    mask.image_data = b"\x00\xff"
    layer.add_layer_mask(mask)
    layer.apply_layer_mask()
    assert [layer.get_argb_32_pixel(x, 0) & 0xFFFFFFFF for x in range(2)] == [0x00FFFFFF, 0xFFFFFFFF]
    assert layer.layer_mask_data is None


def test_mask_image_data_is_copied(ly):
    mask = ly.LayerMaskDataShort()
    data = bytearray(b"\x01\x02")
    mask.image_data = data
    data[0] = 9
    assert mask.image_data == bytearray(b"\x01\x02")


@pytest.mark.parametrize("name, value, error", [
    ("padding", -32768, None), ("padding", 32768, OverflowError),
], ids=["int16 low", "int16 over"])
def test_short_mask_padding_width(ly, name, value, error):
    mask = ly.LayerMaskDataShort()
    if error:
        with pytest.raises(error):
            setattr(mask, name, value)
    else:
        setattr(mask, name, value)
        assert getattr(mask, name) == value


def test_blending_ranges_and_channels(psd, ly, layer):
    data = ly.LayerBlendingRangesData()
    r = ly.BlendRange()
    r.source, r.destination = -1, 2**31 - 1
    data.composite_blend_range = r
    data.channel_blend_ranges = [r, ly.BlendRange()]
    layer.layer_blending_ranges_data = data
    got = layer.layer_blending_ranges_data
    assert got.composite_blend_range.destination == 2**31 - 1
    assert [type(x) for x in got.channel_blend_ranges] == [ly.BlendRange, ly.BlendRange]
    comp = psd.fileformats.psd.CompressionMethod
    info = ly.ChannelInformation(comp.RLE, 8, 1)
    assert info.compression_method is comp.RLE
    with pytest.raises(TypeError, match="can't build CompressionMethod value from 'int'"):
        ly.ChannelInformation(1, 8, 1)
    layer.channel_information = [info]
    assert layer.channel_information[0].compression_method is comp.RLE


def test_global_mask_widths(ly):
    info = ly.GlobalLayerMaskInfo()
    info.kind, info.opacity = 255, -32768
    assert (info.kind, info.opacity) == (255, -32768)
    with pytest.raises(OverflowError):
        info.kind = 256


# ---- linked layers ---------------------------------------------------------------------------------

def test_linked_layers(doc):
    a, b, c = doc.add_regular_layer(), doc.add_regular_layer(), doc.add_regular_layer()
    manager = doc.linked_layers_manager
    group = manager.link_layers([a, b])
    assert group == 1 and manager.get_link_group_id(a) == 1 and manager.get_link_group_id(c) == 0
    assert [x.name for x in manager.get_layers_by_link_group_id(1)] == ["Layer 1", "Layer 2"]
    manager.unlink_layer(a)
    assert [x.name for x in manager.get_layers_by_link_group_id(1)] == ["Layer 2"]
    with pytest.raises(TypeError, match="can't build Layer value from 'int'"):
        manager.link_layers([a, 1])
    assert manager.get_link_group_id(a) == 0


# ---- animation -------------------------------------------------------------------------------------

def test_timeline_frames_and_layer_states(psd, ly):
    anim = ly.animation
    state = anim.LayerState()
    state.opacity = 50
    state.position_offset = psd.Point(1, 2)
    frame = anim.Frame()
    frame.layer_states = [state]
    frame.disposal_method = anim.FrameDisposalMethod.DISPOSE
    timeline = anim.Timeline()
    timeline.frames = [frame]
    timeline.loopes_count = 65535
    got = timeline.frames[0]
    assert type(got) is anim.Frame and got.disposal_method is anim.FrameDisposalMethod.DISPOSE
    assert got.layer_states[0].opacity == 50.0 and timeline.loopes_count == 65535
    with pytest.raises(OverflowError, match="out of the UINT16 range"):
        timeline.loopes_count = 65536
    with pytest.raises(TypeError, match="can't build FrameDisposalMethod value from 'int'"):
        frame.disposal_method = 1


# ---- enumeration-valued record fields --------------------------------------------------------------

def test_enumeration_fields_cross_at_their_widths(psd, layer, journal):
    blend = psd.fileformats.core.blending.BlendMode
    res = psd.fileformats.psd.layers.layerresources
    assert layer.blend_mode_key is blend.NORMAL
    widest = max(blend, key=int)
    layer.blend_mode_key = widest
    layer.sheet_color_highlight = res.SheetColorHighlightEnum.GRAY
    layer.layer_lock = res.LayerLockType(3)
    sets = {m: a for _, m, a in journal() if m.startswith("set_")}
    assert sets["set_BlendModeKey"] == f"#, {int(widest)}"
    assert (sets["set_SheetColorHighlight"], sets["set_LayerLock"]) == ("#, 7", "#, 3")
    assert layer.blend_mode_key is widest and layer.sheet_color_highlight is res.SheetColorHighlightEnum.GRAY
    assert layer.layer_lock == 3 and type(layer.layer_lock) is res.LayerLockType
    with pytest.raises(TypeError, match="can't build BlendMode value from 'int'"):
        layer.blend_mode_key = int(widest)


def test_group_blend_mode_and_blending_options(psd, doc, ly):
    group = doc.add_layer_group("g", 0, True)
    blend = psd.fileformats.core.blending.BlendMode
    group.blend_mode_key = blend.NORMAL
    assert group.blend_mode_key is blend.NORMAL
    # The stand-in makes a layer's blending options on their first read and keeps them.
    options = group.blending_options
    assert type(options).__name__ == "BlendingOptions" and options == group.blending_options
