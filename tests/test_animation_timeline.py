"""A document's animation timeline: the frames its file's animation resource and its layers' frame states hold
(read back against psd-tools' descriptor reader), switching the active frame (the layers, the composite and a
saved file show it), and saving the frames as an animated GIF (read back with Pillow)."""

import gc
import io
import logging
import os
import struct
import warnings

import pytest

from conftest import CORPUS, CORPUS_MISSING, handles_left

logging.getLogger("psd_tools").setLevel(logging.CRITICAL)


# ---- descriptors written by hand, read by psd-tools -----------------------------------------------------

def _key(k):
    return struct.pack(">I", 0) + k if len(k) == 4 else struct.pack(">I", len(k)) + k


def _desc(items, cls=b"null"):
    return (struct.pack(">I", 1) + b"\0\0" + _key(cls) + struct.pack(">I", len(items)) +
            b"".join(_key(k) + v for k, v in items))


def _long(n):
    return b"long" + struct.pack(">i", n)


def _bool(b):
    return b"bool" + bytes([b])


def _list(values):
    return b"VlLs" + struct.pack(">I", len(values)) + b"".join(values)


def _obj(items, cls=b"null"):
    return b"Objc" + _desc(items, cls)


def _percent(x):
    return b"UntF#Prc" + struct.pack(">d", x)


# (frame id, delay in hundredths of a second)
FRAMES = [(101, 10), (102, 50)]
LOOPS = 3
# The states of hidden-layer.psd's layers (by layer id) in the second frame: "Shape 1" hidden, "Shape 2"
# shown, moved by (10, 5) at half opacity. In the first both are as the file holds them.
SECOND = {2: dict(enabled=False, offset=(0, 0), opacity=100.0), 3: dict(enabled=True, offset=(10, 5), opacity=50.0)}


def _double(x):
    return b"doub" + struct.pack(">d", x)


def animation_resource(items=None):
    body = struct.pack(">I", 16) + _desc(items or [
        (b"AFSt", _long(0)),
        (b"FrIn", _list([_obj([(b"FrID", _long(i)), (b"FrDl", _long(d))]) for i, d in FRAMES])),
        (b"FSts", _list([_obj([(b"FsID", _long(7)), (b"AFrm", _long(0)),
                               (b"FsFr", _list([_long(i) for i, _ in FRAMES])), (b"LCnt", _long(LOOPS))])]))])
    section = b"8BIMAnDs" + struct.pack(">I", len(body)) + body
    return b"maniIRFR" + struct.pack(">I", len(section)) + section


def frame_states(layer_id, first_enabled):
    from psd_tools.psd.tagged_blocks import MetadataSetting, MetadataSettings
    second = SECOND[layer_id]
    items = [(b"enab", _bool(second["enabled"]))]
    if second["offset"] != (0, 0):
        items.append((b"Ofst", _obj([(b"Hrzn", _long(second["offset"][0])), (b"Vrtc", _long(second["offset"][1]))], b"Pnt ")))
    items.append((b"blendOptions", _obj([(b"Opct", _percent(second["opacity"]))])))
    states = [[(b"enab", _bool(first_enabled)), (b"FrLs", _list([_long(FRAMES[0][0])]))],
              items + [(b"FrLs", _list([_long(FRAMES[1][0])]))]]
    body = struct.pack(">I", 16) + _desc([(b"LaID", _long(layer_id)), (b"LaSt", _list([_obj(s) for s in states]))])
    return MetadataSettings([MetadataSetting(key=b"mlst", data=body)])


@pytest.fixture(scope="module")
def two_frames(tmp_path_factory):
    """hidden-layer.psd made a two-frame animation by psd-tools: its path."""
    source = os.path.join(CORPUS, "hidden-layer.psd")
    if not os.path.exists(source):
        pytest.skip(CORPUS_MISSING)
    import attr
    from psd_tools import PSDImage
    from psd_tools.constants import Tag
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        doc = PSDImage.open(source)
        doc.image_resources[4000] = attr.evolve(doc.image_resources[4000], data=animation_resource())
        records = doc._record.layer_and_mask_information.layer_info.layer_records
        for record, layer_id, shown in ((records[1], 2, True), (records[2], 3, False)):
            record.tagged_blocks.set_data(Tag.METADATA_SETTING, frame_states(layer_id, shown))
        path = tmp_path_factory.mktemp("animation") / "two-frames.psd"
        doc.save(str(path))
    return str(path)


def psd_tools_animation(path):
    """(the AnDs descriptor, {layer id: its mlst descriptor}) as psd-tools reads the file."""
    from psd_tools import PSDImage
    from psd_tools.constants import Tag
    from psd_tools.psd.descriptor import DescriptorBlock
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        doc = PSDImage.open(path)
        raw = next(r.data for k, r in doc.image_resources.items() if 4000 <= int(k) <= 4999 and r.data[:4] == b"mani")
        at = raw.index(b"8BIMAnDs")
        length = struct.unpack(">I", raw[at + 8:at + 12])[0]
        anim = DescriptorBlock.frombytes(raw[at + 12:at + 12 + length])
        states = {}
        for layer in doc.descendants():
            meta = layer.tagged_blocks.get_data(Tag.METADATA_SETTING)
            for item in meta or []:
                if item.key == b"mlst":
                    states[layer.layer_id] = item.data
    return anim, states, doc


def shown(doc):
    return [(l.name, l.is_visible, l.left, l.top, l.opacity) for l in doc.layers]


def png_of(psd, doc):
    out = io.BytesIO()
    doc.save(out, psd.imageoptions.PngOptions())
    return out.getvalue()


def rgba(data):
    import numpy
    from PIL import Image
    return numpy.asarray(Image.open(io.BytesIO(data)).convert("RGBA"))


# ---- the frames a file holds ---------------------------------------------------------------------------

def test_the_frames_are_the_resource_and_the_layers_states(fmt, two_frames):
    anim, states, reference = psd_tools_animation(two_frames)
    timeline = fmt.PsdImage(two_frames).timeline
    frames = list(timeline.frames)
    frame_set = anim[b"FSts"][0]
    assert [(f.id, f.delay) for f in frames] == [(int(i[b"FrID"]), int(i[b"FrDl"])) for i in anim[b"FrIn"]] == FRAMES
    assert (timeline.loopes_count, timeline.fs_id, timeline.active_frame_index, timeline.af_st) == (
        int(frame_set[b"LCnt"]), int(frame_set[b"FsID"]), int(frame_set[b"AFrm"]), int(anim[b"AFSt"]))
    visible = {l.layer_id: l.visible for l in reference.descendants()}
    for frame in frames:
        got = {s.id: (s.enabled, (s.position_offset.x, s.position_offset.y), round(s.opacity, 3)) for s in frame.layer_states}
        assert sorted(got) == sorted(visible)
        for layer_id, (enabled, offset, opacity) in got.items():
            state = next((s for s in states.get(layer_id, {}).get(b"LaSt", [])
                          if frame.id in [int(x) for x in s[b"FrLs"]]), None)
            if state is None:  # no state of its own: the layer as it is
                assert (enabled, offset, opacity) == (visible[layer_id], (0, 0), 100.0)
                continue
            ofst = state.get(b"Ofst")
            assert enabled == bool(state[b"enab"])
            assert offset == ((int(ofst[b"Hrzn"]), int(ofst[b"Vrtc"])) if ofst else (0, 0))
            assert opacity == (float(state[b"blendOptions"][b"Opct"].value) if b"blendOptions" in state else 100.0)


# Small animated documents of the corpus, one frame each.
CORPUS_ANIMATED = ["32bit5x5.psd", "group.psd", "hidden-layer.psd", "note.psd"]


@pytest.mark.parametrize("name", CORPUS_ANIMATED)
def test_a_corpus_animation_reads_switches_and_saves_its_frame(psd, fmt, name):
    from PIL import Image
    path = os.path.join(CORPUS, name)
    if not os.path.exists(path):
        pytest.skip(CORPUS_MISSING)
    anim, _, reference = psd_tools_animation(path)
    doc = fmt.PsdImage(path)
    timeline = doc.timeline
    assert [f.id for f in timeline.frames] == [int(i[b"FrID"]) for i in anim[b"FrIn"]]
    assert timeline.active_frame_index == int(anim[b"FSts"][0][b"AFrm"])
    (frame,) = timeline.frames
    assert {s.id: s.enabled for s in frame.layer_states} == {l.layer_id: l.visible for l in reference.descendants()}
    before = shown(doc)
    timeline.switch_active_frame(0)  # the frame the file shows: nothing moves
    assert shown(doc) == before
    out = io.BytesIO()
    timeline.save(out, psd.imageoptions.GifOptions())
    gif = Image.open(io.BytesIO(out.getvalue()))
    assert gif.n_frames == 1 and gif.info["loop"] == int(anim[b"FSts"][0][b"LCnt"])
    assert abs(rgba_of(gif).astype(int) - rgba(png_of(psd, doc)).astype(int)).max() <= 8


def test_numbers_beyond_the_fields_read_clamped(fmt, tmp_path):
    """A resource whose numbers are doubles no field holds (NaN, beyond int32) reads without a fault."""
    source = os.path.join(CORPUS, "hidden-layer.psd")
    if not os.path.exists(source):
        pytest.skip(CORPUS_MISSING)
    import attr
    from psd_tools import PSDImage
    nan, big = float("nan"), 1e300
    items = [(b"AFSt", _double(nan)),
             (b"FrIn", _list([_obj([(b"FrID", _double(-big)), (b"FrDl", _double(nan)), (b"FrDs", _double(big))])])),
             (b"FSts", _list([_obj([(b"FsID", _double(big)), (b"AFrm", _double(nan)), (b"LCnt", _double(big))])]))]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        doc = PSDImage.open(source)
        doc.image_resources[4000] = attr.evolve(doc.image_resources[4000], data=animation_resource(items))
        doc.save(str(tmp_path / "odd.psd"))
    odd = fmt.PsdImage(str(tmp_path / "odd.psd"))
    timeline = odd.timeline
    (frame,) = timeline.frames
    assert (frame.id, frame.delay, int(frame.disposal_method)) == (-2 ** 31, 0, 0)
    assert (timeline.af_st, timeline.fs_id, timeline.active_frame_index, timeline.loopes_count) == (0, 2 ** 31 - 1, 0, 65535)
    timeline.switch_active_frame(0)


def test_a_document_without_animation_has_no_frames(fmt):
    doc = fmt.PsdImage(4, 4)
    frames = doc.timeline.frames
    assert frames is not None and len(frames) == 0 and list(frames) == []
    assert doc.timeline.active_frame_index == 0


def _enum(kind, value):
    return b"enum" + _key(kind) + _key(value)


@pytest.fixture(scope="module")
def disposed(tmp_path_factory, two_frames):
    """The two-frame document with each frame's disposal as the writer keeps it: 'None', then 'Disp'."""
    import attr
    from psd_tools import PSDImage
    items = [(b"AFSt", _long(0)),
             (b"FrIn", _list([_obj([(b"FrID", _long(i)), (b"FrDl", _long(d)), (b"FrDs", _enum(b"FrDs", v))])
                              for (i, d), v in zip(FRAMES, (b"None", b"Disp"))])),
             (b"FSts", _list([_obj([(b"FsID", _long(7)), (b"AFrm", _long(0)),
                                    (b"FsFr", _list([_long(i) for i, _ in FRAMES])), (b"LCnt", _long(LOOPS))])]))]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        doc = PSDImage.open(two_frames)
        doc.image_resources[4000] = attr.evolve(doc.image_resources[4000], data=animation_resource(items))
        path = tmp_path_factory.mktemp("disposal") / "disposed.psd"
        doc.save(str(path))
    return str(path)


def test_frame_disposal_is_read_saved_and_drawn_into_the_gif(psd, fmt, disposed, tmp_path):
    from PIL import Image, ImageSequence
    method = psd.fileformats.psd.layers.animation.FrameDisposalMethod
    doc = fmt.PsdImage(disposed)
    assert [f.disposal_method for f in doc.timeline.frames] == [method.DO_NOT_DISPOSE, method.DISPOSE]
    gif = tmp_path / "anim.gif"
    doc.timeline.save(str(gif), psd.imageoptions.GifOptions())
    seen = []
    with Image.open(gif) as image:
        for frame in ImageSequence.Iterator(image):
            seen.append(frame.disposal_method)
    assert seen == [1, 2]
    # A change is written over the frame's own value, read back by psd-tools; the rest of the file is kept.
    doc.timeline.frames[0].disposal_method = method.DISPOSE
    doc.save(str(tmp_path / "changed.psd"))
    anim, _, _ = psd_tools_animation(str(tmp_path / "changed.psd"))
    assert [i[b"FrDs"].enum for i in anim[b"FrIn"]] == [b"Disp", b"Disp"]
    assert [f.disposal_method for f in fmt.PsdImage(str(tmp_path / "changed.psd")).timeline.frames] == [method.DISPOSE] * 2
    # AUTOMATIC has no written form any file here shows: the save says so rather than drop the change.
    doc.timeline.frames[1].disposal_method = method.AUTOMATIC
    with pytest.raises(RuntimeError, match="ImageSaveException.*disposal method"):
        doc.save(io.BytesIO())
    back = fmt.PsdImage(str(tmp_path / "changed.psd"))
    back.timeline.frames[0].disposal_method = method.DO_NOT_DISPOSE
    back.save(str(tmp_path / "back.psd"))
    anim, _, _ = psd_tools_animation(str(tmp_path / "back.psd"))
    assert [i[b"FrDs"].enum for i in anim[b"FrIn"]] == [b"None", b"Disp"]


def test_a_disposal_set_where_the_resource_holds_none_is_not_dropped_in_silence(psd, fmt, two_frames):
    method = psd.fileformats.psd.layers.animation.FrameDisposalMethod
    doc = fmt.PsdImage(two_frames)
    assert [f.disposal_method for f in doc.timeline.frames] == [method.AUTOMATIC] * 2
    doc.timeline.frames[1].disposal_method = method.DISPOSE
    with pytest.raises(RuntimeError, match="ImageSaveException.*disposal method"):
        doc.save(io.BytesIO())


# ---- switching ------------------------------------------------------------------------------------------

def test_switching_makes_the_layers_what_the_frame_says_and_back(psd, fmt, two_frames):
    doc = fmt.PsdImage(two_frames)
    first, picture = shown(doc), png_of(psd, doc)
    doc.timeline.switch_active_frame(1)
    second = shown(doc)
    assert doc.timeline.active_frame_index == 1
    assert second == [first[0], ("Shape 1", False, 20, 5, 255), ("Shape 2", True, 30, 63, 128)]
    assert (rgba(png_of(psd, doc)) != rgba(picture)).any()
    doc.timeline.switch_active_frame(0)
    assert shown(doc) == first and (rgba(png_of(psd, doc)) == rgba(picture)).all()


def test_a_saved_switch_is_read_back_by_psd_tools(fmt, two_frames, tmp_path):
    doc = fmt.PsdImage(two_frames)
    doc.timeline.switch_active_frame(1)
    doc.timeline.loopes_count = 9
    doc.timeline.frames[1].delay = 77
    doc.save(str(tmp_path / "switched.psd"))
    anim, _, reference = psd_tools_animation(str(tmp_path / "switched.psd"))
    assert (int(anim[b"FSts"][0][b"AFrm"]), int(anim[b"FSts"][0][b"LCnt"])) == (1, 9)
    assert [int(i[b"FrDl"]) for i in anim[b"FrIn"]] == [10, 77]
    assert [(l.name, l.visible, l.left, l.top, l.opacity) for l in reference.descendants()][1:] == [
        ("Shape 1", False, 20, 5, 255), ("Shape 2", True, 30, 63, 128)]
    again = fmt.PsdImage(str(tmp_path / "switched.psd"))
    assert again.timeline.active_frame_index == 1 and [f.delay for f in again.timeline.frames] == [10, 77]
    again.timeline.switch_active_frame(0)  # moved back by the offset of the frame it showed
    assert shown(again) == shown(fmt.PsdImage(two_frames))


def test_an_unchanged_animation_saves_byte_for_byte(fmt, two_frames, tmp_path):
    fmt.PsdImage(two_frames).save(str(tmp_path / "same.psd"))
    assert (tmp_path / "same.psd").read_bytes() == open(two_frames, "rb").read()


# ---- saving the animation -------------------------------------------------------------------------------

def test_gif_options_save_every_frame_with_its_delay(psd, fmt, two_frames, tmp_path):
    from PIL import Image, ImageSequence
    doc = fmt.PsdImage(two_frames)
    expected = []
    for k in range(2):
        doc.timeline.switch_active_frame(k)
        expected.append(rgba(png_of(psd, doc)))
    doc.timeline.switch_active_frame(0)
    path = tmp_path / "anim.gif"
    doc.timeline.save(str(path), psd.imageoptions.GifOptions())
    stream = io.BytesIO()
    doc.timeline.save(stream, psd.imageoptions.GifOptions())
    assert stream.getvalue() == path.read_bytes()
    gif = Image.open(path)
    assert gif.n_frames == 2 and gif.info["loop"] == LOOPS
    frames = [(f.info["duration"], rgba_of(f)) for f in ImageSequence.Iterator(gif)]
    assert [d for d, _ in frames] == [10 * d for _, d in FRAMES]  # hundredths of a second, read in ms
    for (_, got), want in zip(frames, expected):
        assert got.shape == want.shape and abs(got.astype(int) - want.astype(int)).max() <= 8
    assert doc.timeline.active_frame_index == 0 and (rgba(png_of(psd, doc)) == expected[0]).all()


def rgba_of(frame):
    import numpy
    return numpy.asarray(frame.convert("RGBA"))


def test_other_options_save_the_active_frame(psd, fmt, two_frames):
    doc = fmt.PsdImage(two_frames)
    doc.timeline.switch_active_frame(1)
    out = io.BytesIO()
    doc.timeline.save(out, psd.imageoptions.PngOptions())
    assert out.getvalue() == png_of(psd, doc)


def save_empty(psd, doc):
    doc.timeline.save(io.BytesIO(), psd.imageoptions.GifOptions())


def refuse_frames(fmt, doc):
    doc.timeline.frames = [doc.timeline.frames[0]]
    doc.save(io.BytesIO())


# (call(psd, fmt, document of two frames), managed exception, words of its message)
REFUSED = [
    (lambda p, f, d: d.timeline.switch_active_frame(2), "ArgumentOutOfRangeException", "targetActiveFrameIndex"),
    (lambda p, f, d: d.timeline.switch_active_frame(-1), "ArgumentOutOfRangeException", "targetActiveFrameIndex"),
    (lambda p, f, d: f.layers.animation.Timeline().switch_active_frame(0), "InvalidOperationException", "no document"),
    (lambda p, f, d: f.layers.animation.Timeline().save(io.BytesIO(), p.imageoptions.GifOptions()),
     "InvalidOperationException", "no document"),
    (lambda p, f, d: d.timeline.save(io.BytesIO(), None), "ArgumentNullException", "options"),
    (lambda p, f, d: save_empty(p, f.PsdImage(4, 4)), "InvalidOperationException", "no frame"),
    (lambda p, f, d: refuse_frames(f, d), "ImageSaveException", "not the frames its animation resource holds"),
]


@pytest.mark.parametrize("call, exception, words", REFUSED, ids=[f"{e}-{k}" for k, (_, e, _) in enumerate(REFUSED)])
def test_refusals(psd, fmt, two_frames, call, exception, words):
    doc = fmt.PsdImage(two_frames)
    before = shown(doc)
    with pytest.raises(RuntimeError, match=exception) as info:
        call(psd, fmt, doc)
    assert words in str(info.value)
    assert shown(doc) == before and doc.timeline.active_frame_index == 0


# ---- the document a timeline was read from ------------------------------------------------------------

@pytest.mark.parametrize("use", [
    lambda p, t: t.switch_active_frame(1),
    lambda p, t: t.save(io.BytesIO(), p.imageoptions.GifOptions()),
], ids=["switch", "save"])
def test_a_timeline_keeps_its_document_while_it_lives(psd, fmt, probe, two_frames, use):
    use(psd, fmt.PsdImage(two_frames).timeline)
    held = fmt.PsdImage(two_frames).timeline
    gc.collect()
    use(psd, held)
    assert handles_left(probe, lambda: use(psd, fmt.PsdImage(two_frames).timeline)) == 0


def test_a_document_and_its_timeline_are_freed_once_both_are_released(fmt, two_frames):
    doc = fmt.PsdImage(two_frames)
    timeline = doc.timeline
    bare = fmt.layers.animation.Timeline._cast_to(timeline).value  # a handle that holds no document
    del doc
    gc.collect()
    bare.switch_active_frame(1)  # the document lives while `timeline` does
    del timeline
    gc.collect()
    with pytest.raises(RuntimeError, match="InvalidOperationException.*no document"):
        bare.switch_active_frame(0)


# ---- many frames ----------------------------------------------------------------------------------------

def animated_document(count):
    """A flat 4 x 4 document whose animation resource holds `count` frames, its frame set naming them in the
    reverse of the order the frame list holds them (ids 1..count, delay = id % 97)."""
    ids = list(range(1, count + 1))
    resource = animation_resource([
        (b"AFSt", _long(0)),
        (b"FrIn", _list([_obj([(b"FrID", _long(i)), (b"FrDl", _long(i % 97))]) for i in ids])),
        (b"FSts", _list([_obj([(b"FsID", _long(7)), (b"AFrm", _long(0)), (b"FsFr", _list([_long(i) for i in ids[::-1]])),
                               (b"LCnt", _long(0))])]))])
    block = b"8BIM" + struct.pack(">H", 4000) + b"\0\0" + struct.pack(">I", len(resource)) + resource
    block += bytes(len(resource) % 2)
    header = b"8BPS" + struct.pack(">H6xHIIHH", 1, 3, 4, 4, 8, 3)
    return header + struct.pack(">I", 0) + struct.pack(">I", len(block)) + block + struct.pack(">I", 0) + \
        struct.pack(">H", 0) + bytes(3 * 16)


def test_the_frame_order_of_many_frames_is_read_in_time_near_linear(fmt):
    import time

    def opened(count):
        data = animated_document(count)
        best = float("inf")
        for _ in range(3):
            start = time.perf_counter()
            frames = fmt.PsdImage(io.BytesIO(data)).timeline.frames
            best = min(best, time.perf_counter() - start)
        return frames, best

    few, few_time = opened(2000)
    many, many_time = opened(16000)
    assert [f.id for f in many] == list(range(16000, 0, -1)) and [f.delay for f in many[:3]] == [16000 % 97, 15999 % 97, 15998 % 97]
    assert len(few) == 2000
    # Eight times the frames: about eight times the time, where a walk of the list for each frame takes 64.
    assert many_time < 20 * few_time + 0.05, (few_time, many_time)
