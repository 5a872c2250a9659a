"""Adjustment layers' settings as their blocks hold them: a loaded layer reads the values the independent
reader reads (every class the corpus holds, levels per channel, curves through the curves manager, hue and
saturation with its ranges), a changed setting is written into the layer's own block and read back by both
readers while every other block stays byte for byte, the PSD image's add methods write their layers with
their blocks, and the members that hand out channels, ranges and managers refuse indexes beyond them."""

import os

import pytest

from psd_corpus import CORPUS, record_blocks

psd_tools = pytest.importorskip("psd_tools")


@pytest.fixture(scope="module")
def al(psd):
    from brimle.psd.fileformats.psd.layers import adjustmentlayers
    return adjustmentlayers


@pytest.fixture(scope="module")
def lr(psd):
    from brimle.psd.fileformats.psd.layers import layerresources
    return layerresources


def corpus(name):
    path = os.path.join(CORPUS, name)
    if not os.path.exists(path):
        pytest.skip("not in the corpus")
    return path


def ours(fmt, al, path, cls):
    """The document and its layers of the class (cast), with their indexes in the flat list."""
    doc = fmt.PsdImage(path)
    kind = getattr(al, cls)
    return doc, [(k, kind._cast_to(l).value) for k, l in enumerate(doc.layers) if kind._is_assignable(l)]


def theirs(path):
    """The independent reader's layers, by their index among the records."""
    image = psd_tools.PSDImage.open(path)
    records = image._record.layer_and_mask_information.layer_info.layer_records
    index = {id(r): k for k, r in enumerate(records)}
    return {index[id(l._record)]: l for l in image.descendants()}


# (file, class, [(our property, the independent reader's value of the layer)])
READS = [
    ("layers/brightness-contrast.psd", "BrightnessContrastLayer",
     [("brightness", lambda t: t.brightness), ("contrast", lambda t: t.contrast)]),
    ("layers/exposure.psd", "ExposureLayer",
     [("exposure", lambda t: t.exposure), ("offset", lambda t: t.offset), ("gamma_correction", lambda t: t.gamma)]),
    ("adjustments/adjustment_nested_composition_4.psd", "ExposureLayer",
     [("exposure", lambda t: t.exposure), ("offset", lambda t: t.offset), ("gamma_correction", lambda t: t.gamma)]),
    ("adjustments/threshold_grayscale.psd", "ThresholdLayer", [("level", lambda t: t.threshold)]),
    ("layers/posterize.psd", "PosterizeLayer", [("levels", lambda t: t.posterize)]),
    ("layers/vibrance.psd", "VibranceLayer", [("vibrance", lambda t: t.vibrance), ("saturation", lambda t: t.saturation)]),
    ("layers/color-balance.psd", "ColorBalanceAdjustmentLayer",
     [("shadows_cyan_red_balance", lambda t: t.shadows[0]), ("midtones_magenta_green_balance", lambda t: t.midtones[1]),
      ("highlights_yellow_blue_balance", lambda t: t.highlights[2]), ("preserve_luminosity", lambda t: bool(t.luminosity))]),
    ("layers/black-and-white.psd", "BlackWhiteAdjustmentLayer",
     [("reds", lambda t: t.red), ("yellows", lambda t: t.yellow), ("greens", lambda t: t.green),
      ("cyans", lambda t: t.cyan), ("blues", lambda t: t.blue), ("magentas", lambda t: t.magenta),
      ("use_tint", lambda t: t.use_tint), ("bw_preset_kind", lambda t: t.preset_kind),
      ("tint_color_red", lambda t: float(t.tint_color.get(b"Rd  ")))]),
    ("clip-adjustment.psd", "HueSaturationLayer",
     [("hue", lambda t: t.master[0]), ("saturation", lambda t: t.master[1]), ("lightness", lambda t: t.master[2]),
      ("colorize", lambda t: bool(t.enable_colorization))]),
    ("layers/channel-mixer.psd", "ChannelMixerLayer", [("monochrome", lambda t: bool(t.monochrome))]),
    ("layers/selective-color.psd", "SelectiveColorLayer", [("correction_method", lambda t: t.method)]),
]


@pytest.mark.parametrize("name,cls,values", READS, ids=[f"{c}-{n.split('/')[-1]}" for n, c, _ in READS])
def test_loaded_settings_are_the_files(fmt, al, name, cls, values):
    path = corpus(name)
    _, layers = ours(fmt, al, path, cls)
    them = theirs(path)
    assert layers
    for index, layer in layers:
        for prop, value in values:
            got, want = getattr(layer, prop), value(them[index])
            got = int(got) if hasattr(got, "name") else got  # an enumeration member against its value
            assert got == pytest.approx(want, abs=1e-4), (index, prop)


def test_levels_channels_and_the_master_are_the_files_records(fmt, al):
    path = corpus("layers/levels.psd")
    _, [(index, layer)] = ours(fmt, al, path, "LevelsLayer")
    records = theirs(path)[index].data
    for k, record in enumerate(records[:5]):
        ch = layer.get_channel(k)
        assert (ch.input_shadow_level, ch.input_highlight_level, ch.output_shadow_level, ch.output_highlight_level) == \
            (record.input_floor, record.input_ceiling, record.output_floor, record.output_ceiling)
        assert ch.input_midtone_level == pytest.approx(record.gamma / 100)
    assert layer.master_channel == layer.get_channel(0)


def test_curves_read_through_the_manager_are_the_files_points(fmt, al, lr):
    path = corpus("adjustments/adjustment_clipping.psd")
    _, layers = ours(fmt, al, path, "CurvesLayer")
    them = theirs(path)
    for index, layer in layers:
        manager = lr.CurvesContinuousManager._cast_to(layer.get_curves_manager()).value
        assert layer.is_continuous_manager_used and not layer.is_discrete_manager_used
        for item in them[index].extra:  # the channel each curve is for, its points as (output, input)
            got = [manager.get_curve_point_by_index(item.channel_id, k) for k in range(manager.get_curve_point_count(item.channel_id))]
            assert [(p.y, p.x) for p in got] == [tuple(p) for p in item.points]


def test_hue_ranges_are_the_files(fmt, al):
    path = corpus("clip-adjustment.psd")
    _, layers = ours(fmt, al, path, "HueSaturationLayer")
    them = theirs(path)
    for index, layer in layers:
        for k, (borders, values) in enumerate(them[index].data):
            r = layer.get_range(k)
            assert (r.most_left_border, r.left_border, r.right_border, r.most_right_border) == tuple(borders)
            assert (r.hue, r.saturation, r.lightness) == tuple(values)


# (file, class, change, the block written, the independent reader's check of the saved layer)
WRITES = [
    ("layers/brightness-contrast.psd", "BrightnessContrastLayer", {"brightness": 22, "contrast": -7}, [b"CgEd", b"brit"],
     lambda t: (t.brightness, t.contrast) == (22, -7)),
    ("layers/exposure.psd", "ExposureLayer", {"exposure": 1.5, "gamma_correction": 0.8}, [b"expA"],
     lambda t: (t.exposure, round(t.gamma, 5)) == (1.5, 0.8)),
    ("adjustments/threshold_grayscale.psd", "ThresholdLayer", {"level": 99}, [b"thrs"], lambda t: t.threshold == 99),
    ("layers/posterize.psd", "PosterizeLayer", {"levels": 16}, [b"post"], lambda t: t.posterize == 16),
    ("layers/vibrance.psd", "VibranceLayer", {"vibrance": 30, "saturation": -12}, [b"vibA"],
     lambda t: (t.vibrance, t.saturation) == (30, -12)),
    ("layers/color-balance.psd", "ColorBalanceAdjustmentLayer",
     {"midtones_cyan_red_balance": 40, "highlights_yellow_blue_balance": -25, "preserve_luminosity": False}, [b"blnc"],
     lambda t: (t.midtones[0], t.highlights[2], t.luminosity) == (40, -25, 0)),
    ("layers/black-and-white.psd", "BlackWhiteAdjustmentLayer", {"reds": 75, "use_tint": True, "tint_color_green": 100.0},
     [b"blwh"], lambda t: (t.red, t.use_tint, float(t.tint_color.get(b"Grn "))) == (75, True, 100.0)),
    ("clip-adjustment.psd", "HueSaturationLayer", {"hue": -40, "saturation": 30}, [b"hue2"],
     lambda t: tuple(t.master[:2]) == (-40, 30)),
    ("layers/channel-mixer.psd", "ChannelMixerLayer", {"monochrome": True}, [b"mixr"], lambda t: t.monochrome == 1),
]


@pytest.mark.parametrize("name,cls,change,keys,check", WRITES, ids=[c for _, c, *_ in WRITES])
def test_a_changed_setting_is_written_into_its_block_alone(fmt, al, tmp_path, name, cls, change, keys, check):
    path = corpus(name)
    doc, layers = ours(fmt, al, path, cls)
    index, layer = layers[0]
    for prop, value in change.items():
        setattr(layer, prop, value)
    doc.save(str(tmp_path / "changed.psd"))
    assert check(theirs(str(tmp_path / "changed.psd"))[index])
    _, again = ours(fmt, al, str(tmp_path / "changed.psd"), cls)
    assert all(getattr(again[0][1], p) == pytest.approx(v) for p, v in change.items())
    before, after = record_blocks(path), record_blocks(str(tmp_path / "changed.psd"))
    for k, (b, a) in enumerate(zip(before, after)):
        changed = {key for key in b if b[key] != a.get(key)} | (a.keys() - b.keys())
        assert changed <= (set(keys) if k == index else set()), (k, changed)
    assert changed_somewhere(before[index], after[index], keys)


def changed_somewhere(before, after, keys):
    return any(before.get(k) != after.get(k) for k in keys if k in before)


def test_levels_curves_ranges_and_corrections_are_written(fmt, al, lr, tmp_path):
    doc = fmt.PsdImage(corpus("layers/levels.psd"))
    levels = al.LevelsLayer._cast_to(doc.layers[-1]).value
    red = levels.get_channel(1)
    red.input_shadow_level, red.input_midtone_level, red.output_highlight_level = 20, 1.5, 230
    doc.save(str(tmp_path / "levels.psd"))
    record = theirs(str(tmp_path / "levels.psd"))[len(doc.layers) - 1].data[1]
    assert (record.input_floor, record.gamma, record.output_ceiling) == (20, 150, 230)

    doc = fmt.PsdImage(corpus("layers/curves-with-vectormask.psd"))
    index = next(k for k, l in enumerate(doc.layers) if al.CurvesLayer._is_assignable(l))
    manager = lr.CurvesContinuousManager._cast_to(al.CurvesLayer._cast_to(doc.layers[index]).value.get_curves_manager()).value
    manager.add_curve_point(2, 64, 100)
    doc.save(str(tmp_path / "curves.psd"))
    curves = theirs(str(tmp_path / "curves.psd"))[index]
    green = next(item for item in curves.extra if item.channel_id == 2)
    assert [tuple(p) for p in green.points] == [(0, 0), (100, 64), (255, 255)]

    doc = fmt.PsdImage(corpus("clip-adjustment.psd"))
    index = next(k for k, l in enumerate(doc.layers) if al.HueSaturationLayer._is_assignable(l))
    hue = al.HueSaturationLayer._cast_to(doc.layers[index]).value
    hue.get_range(2).saturation = -60
    doc.save(str(tmp_path / "hue.psd"))
    assert list(theirs(str(tmp_path / "hue.psd"))[index].data[2][1]) == [0, -60, 0]

    doc = fmt.PsdImage(corpus("layers/selective-color.psd"))
    layer = al.SelectiveColorLayer._cast_to(doc.layers[-1]).value
    layer.get_cmyk_correction(al.SelectiveColorsTypes.BLUES).magenta = 35
    doc.save(str(tmp_path / "selective.psd"))
    assert list(theirs(str(tmp_path / "selective.psd"))[len(doc.layers) - 1].data[5]) == [0, 35, 0, 0]


def test_reading_every_setting_changes_nothing(fmt, al, lr, tmp_path):
    for name in ("layers/levels.psd", "layers/curves-with-vectormask.psd", "clip-adjustment.psd",
                 "layers/selective-color.psd", "layers/channel-mixer.psd", "layers/black-and-white.psd"):
        path = corpus(name)
        doc = fmt.PsdImage(path)
        for layer in doc.layers:
            for cls in (al.LevelsLayer, al.CurvesLayer, al.HueSaturationLayer, al.SelectiveColorLayer,
                        al.RgbChannelMixerLayer, al.BlackWhiteAdjustmentLayer):
                if cls._is_assignable(layer):
                    value = cls._cast_to(layer).value
                    for attr in dir(value):
                        if not attr.startswith("_") and not callable(getattr(value, attr)):
                            getattr(value, attr)
            if al.LevelsLayer._is_assignable(layer):
                [al.LevelsLayer._cast_to(layer).value.get_channel(k).input_midtone_level for k in range(29)]
            if al.CurvesLayer._is_assignable(layer):
                m = lr.CurvesContinuousManager._cast_to(al.CurvesLayer._cast_to(layer).value.get_curves_manager()).value
                [m.get_curve_point_count(k) for k in range(4)]
        doc.save(str(tmp_path / "same.psd"))
        assert (tmp_path / "same.psd").read_bytes() == open(path, "rb").read(), name


# (add method, arguments, the independent reader's kind, its check of the saved layer)
ADDED = [
    ("add_brightness_contrast_adjustment_layer", (12, -30), "brightnesscontrast", lambda t: (t.brightness, t.contrast) == (12, -30)),
    ("add_exposure_adjustment_layer", (1.25, 0.05, 0.9), "exposure", lambda t: (t.exposure, round(t.gamma, 4)) == (1.25, 0.9)),
    ("add_levels_adjustment_layer", (), "levels", lambda t: (t.master.input_ceiling, t.master.gamma) == (255, 100)),
    ("add_curves_adjustment_layer", (), "curves", lambda t: [tuple(p) for p in t.data.data[0]] == [(0, 0), (255, 255)]),
    ("add_hue_saturation_adjustment_layer", (), "huesaturation", lambda t: tuple(t.master) == (0, 0, 0) and len(t.data) == 6),
    ("add_vibrance_adjustment_layer", (), "vibrance", lambda t: (t.vibrance, t.saturation) == (0, 0)),
    ("add_color_balance_adjustment_layer", (), "colorbalance", lambda t: tuple(t.midtones) == (0, 0, 0)),
    ("add_invert_adjustment_layer", (), "invert", lambda t: True),
    ("add_black_white_adjustment_layer", (), "blackandwhite", lambda t: (t.red, t.magenta) == (40, 80)),
    ("add_selective_color_adjustment_layer", (), "selectivecolor", lambda t: len(t.data) == 10),
    ("add_threshold_adjustment_layer", (), "threshold", lambda t: t.threshold == 128),
    ("add_posterize_adjustment_layer", (), "posterize", lambda t: t.posterize == 4),
    ("add_channel_mixer_adjustment_layer", (), "channelmixer", lambda t: list(t.data) == [100, 0, 0, 0, 0]),
    ("add_gradient_map_adjustment_layer", (), "gradientmap", lambda t: [s.location for s in t.color_stops] == [0, 4096]),
    ("add_photo_filter_layer", ("color",), "photofilter", lambda t: [c >> 8 for c in t.color_components[:3]] == [10, 200, 30]),
]


@pytest.mark.parametrize("method,args,kind,check", ADDED, ids=[m for m, *_ in ADDED])
def test_added_adjustment_layers_are_written_with_their_block(psd, fmt, al, tmp_path, method, args, kind, check):
    doc = fmt.PsdImage(8, 8)
    doc.add_regular_layer()
    layer = getattr(doc, method)(*[psd.Color.from_argb(255, 10, 200, 30) if a == "color" else a for a in args])
    doc.save(str(tmp_path / "added.psd"))
    [saved] = [l for l in psd_tools.PSDImage.open(str(tmp_path / "added.psd")) if l.kind != "pixel"]
    assert saved.kind == kind and check(saved)
    again = fmt.PsdImage(str(tmp_path / "added.psd")).layers[-1]
    assert type(layer)._is_assignable(again)


def test_a_changed_new_layer_is_written_with_its_change(fmt, al, tmp_path):
    doc = fmt.PsdImage(8, 8)
    levels = doc.add_levels_adjustment_layer()
    levels.get_channel(0).output_shadow_level = 40
    threshold = doc.add_threshold_adjustment_layer()
    threshold.level = 128
    doc.save(str(tmp_path / "added.psd"))
    saved = list(psd_tools.PSDImage.open(str(tmp_path / "added.psd")))
    assert saved[0].master.output_floor == 40 and saved[1].threshold == 128


@pytest.mark.parametrize("call", [
    lambda al, lr, doc: doc.add_levels_adjustment_layer().get_channel(-1),
    lambda al, lr, doc: doc.add_levels_adjustment_layer().get_channel(29),
    lambda al, lr, doc: doc.add_hue_saturation_adjustment_layer().get_range(6),
    lambda al, lr, doc: lr.CurvesContinuousManager._cast_to(doc.add_curves_adjustment_layer().get_curves_manager()).value.get_curve_point_by_index(0, 2),
    lambda al, lr, doc: lr.CurvesContinuousManager._cast_to(doc.add_curves_adjustment_layer().get_curves_manager()).value.get_curve_point_count(9),
    lambda al, lr, doc: lr.CurvesContinuousManager._cast_to(doc.add_curves_adjustment_layer().get_curves_manager()).value.remove_curve_point(0, 0),
], ids=["levels-1", "levels-29", "range-6", "point-2", "channel-9", "last-two-points"])
def test_indexes_beyond_the_settings_are_refused(fmt, al, lr, call):
    doc = fmt.PsdImage(8, 8)
    with pytest.raises(RuntimeError, match="ArgumentOutOfRangeException|InvalidOperationException"):
        call(al, lr, doc)


def test_a_block_that_does_not_parse_keeps_its_values_as_read(fmt, al, tmp_path):
    from psd_corpus import crafted
    levels = b"\x00\x02" + b"\x00\x00\x00\xff\x00\x00\x00\xff\x00\x64" * 3  # 3 of the 29 records the format holds
    path = tmp_path / "short-levels.psd"
    path.write_bytes(crafted(blocks=[(b"levl", levels + b"\x00\x00")]))
    doc = fmt.PsdImage(str(path))
    layer = al.LevelsLayer._cast_to(doc.layers[0]).value
    with pytest.raises(RuntimeError, match="ArgumentOutOfRangeException"):
        layer.get_channel(0)
    doc.save(str(tmp_path / "same.psd"))
    assert (tmp_path / "same.psd").read_bytes() == path.read_bytes()
