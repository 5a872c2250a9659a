"""The document's layer list is flat: every layer record in file order (bottom first), each group as its
divider (its end marker, a SectionDividerLayer named as its record) before its children and its own record
after them. A group lists its direct children, a divider answers its group, and a layer's visibility in its
group comes from the groups above it. Edits through the list, the add methods and the group methods keep
every group's divider and record paired, and a save writes them in that order (read back by psd-tools)."""

import pytest

psd_tools = pytest.importorskip("psd_tools")

END = "</Layer group>"


@pytest.fixture(scope="module")
def ly(fmt):
    return fmt.layers


def named(ly, name):
    layer = ly.Layer()
    layer.name = name
    return layer


def kinds(layers):
    return [str(x).rsplit(".", 1)[-1] for x in layers]


def as_group(ly, layer):
    return ly.LayerGroup._cast_to(layer).value


def as_divider(ly, layer):
    return ly.SectionDividerLayer._cast_to(layer).value


@pytest.fixture
def nested(fmt, ly):
    """Layer 1, then the open group "outer" holding the closed group "inner" (holding "a") and "b"."""
    doc = fmt.PsdImage(16, 12)
    doc.add_regular_layer()
    outer = doc.add_layer_group("outer", 1, True)
    inner = doc.add_layer_group("inner", 2, False)  # between outer's divider and its record: inside outer
    inner.add_layer(named(ly, "a"))
    outer.add_layer(named(ly, "b"))
    return doc, outer, inner


FLAT = ["Layer 1", END, END, "a", "inner", "b", "outer"]
KINDS = ["Layer", "SectionDividerLayer", "SectionDividerLayer", "Layer", "LayerGroup", "Layer", "LayerGroup"]


def check_nested(ly, doc):
    """The nested document's list, children and related groups; its two groups."""
    layers = list(doc.layers)
    assert [x.name for x in layers] == FLAT and kinds(layers) == KINDS
    outer, inner = as_group(ly, layers[6]), as_group(ly, layers[4])
    assert [x.name for x in outer.layers] == ["inner", "b"] and [x.name for x in inner.layers] == ["a"]
    assert list(outer.layers) == [layers[4], layers[5]] and list(inner.layers) == [layers[3]]
    assert as_divider(ly, layers[1]).get_related_layer_group() == outer
    assert as_divider(ly, layers[2]).get_related_layer_group() == inner
    assert type(as_divider(ly, layers[2]).get_related_layer_group()) is ly.LayerGroup
    return outer, inner


def independent_tree(group):
    return [(l.name, independent_tree(l)) if l.is_group() else l.name for l in group]


def record_names(path):
    with open(path, "rb") as f:
        records = psd_tools.psd.PSD.read(f).layer_and_mask_information.layer_info.layer_records
    return [r.name for r in records]


def test_nested_groups_stand_in_file_order_and_are_saved_so(fmt, ly, nested, tmp_path):
    doc, outer, inner = nested
    assert check_nested(ly, doc) == (outer, inner)
    out = tmp_path / "nested.psd"
    doc.save(str(out))
    seen = psd_tools.PSDImage.open(str(out))
    assert independent_tree(seen) == ["Layer 1", ("outer", [("inner", ["a"]), "b"])]
    assert record_names(out) == FLAT
    assert [seen[1].is_group(), seen[1].visible] == [True, True]
    check_nested(ly, fmt.PsdImage(str(out)))


def test_an_edit_inside_a_group_is_saved(fmt, ly, nested, tmp_path):
    doc, _, _ = nested
    first = tmp_path / "first.psd"
    doc.save(str(first))
    doc = fmt.PsdImage(str(first))
    layers = list(doc.layers)
    layers[3].name = "a edited"
    layers[3].opacity = 100
    layers[5].is_visible = False
    as_divider(ly, layers[2]).name = "</inner>"
    added = named(ly, "c")
    as_group(ly, layers[4]).add_layer(added)
    out = tmp_path / "edited.psd"
    doc.save(str(out))
    seen = psd_tools.PSDImage.open(str(out))
    assert independent_tree(seen) == ["Layer 1", ("outer", [("inner", ["a edited", "c"]), "b"])]
    inner = seen[1][0]
    assert (inner[0].opacity, seen[1][1].visible) == (100, False)
    assert record_names(out) == ["Layer 1", END, "</inner>", "a edited", "c", "inner", "b", "outer"]
    again = fmt.PsdImage(str(out))
    assert [x.name for x in again.layers] == record_names(out)
    assert [x.name for x in as_group(ly, again.layers[5]).layers] == ["a edited", "c"]


def test_visibility_in_a_group_comes_from_the_groups_above(ly, nested):
    doc, outer, inner = nested
    layers = list(doc.layers)
    a, b, inner_end = layers[3], layers[5], as_divider(ly, layers[2])
    assert [a.is_visible_in_group, b.is_visible_in_group, inner_end.is_visible_in_group] == [True, True, True]
    outer.is_visible = False
    assert [a.is_visible, a.is_visible_in_group, b.is_visible_in_group, inner_end.is_visible_in_group] == \
        [True, False, False, False]
    assert layers[0].is_visible_in_group is True
    outer.is_visible = True
    inner.is_visible = False
    assert [a.is_visible_in_group, b.is_visible_in_group, inner_end.is_visible_in_group] == [False, True, False]
    # A layer taken out of its group answers for itself alone.
    doc.layers = [x for x in doc.layers if x != inner and x != layers[2]]
    assert [x.name for x in doc.layers] == ["Layer 1", END, "a", "b", "outer"]
    assert a.is_visible_in_group is True and inner_end.get_related_layer_group() == inner


@pytest.mark.parametrize("index, where", [
    (0, None), (1, None), (2, "outer"), (3, "inner"), (4, "inner"), (5, "outer"), (6, "outer"), (7, None),
])
def test_add_layer_group_counts_its_index_in_the_flat_list(ly, nested, index, where):
    doc, outer, inner = nested
    made = doc.add_layer_group("new", index, False)
    layers = list(doc.layers)
    assert [x.name for x in layers[index:index + 2]] == [END, "new"]
    assert as_divider(ly, layers[index]).get_related_layer_group() == made
    holders = {"outer": outer, "inner": inner}
    for name, group in holders.items():
        assert (made in list(group.layers)) == (name == where)
    assert len(layers) == len(FLAT) + 2


def test_add_layer_group_out_of_the_list_changes_nothing(nested):
    doc, _, _ = nested
    for index in (-1, len(FLAT) + 1):
        with pytest.raises(RuntimeError, match="ArgumentOutOfRangeException"):
            doc.add_layer_group("g", index, True)
    assert [x.name for x in doc.layers] == FLAT


def test_a_list_given_or_edited_in_place_keeps_groups_and_dividers_paired(ly, nested):
    doc, outer, inner = nested
    layers = list(doc.layers)
    # A group left out with its divider: its children stand where they stood.
    doc.layers = [x for k, x in enumerate(layers) if k not in (2, 4)]
    assert [x.name for x in doc.layers] == ["Layer 1", END, "a", "b", "outer"]
    assert [x.name for x in outer.layers] == ["a", "b"]
    # A group given without its divider keeps its children, and gets its divider back.
    doc.layers = [layers[0], layers[6]]
    assert [x.name for x in doc.layers] == ["Layer 1", END, "a", "b", "outer"]
    # A divider left without its group: the layers it opened stand at the level above; the divider goes.
    doc.layers = [layers[0], layers[1], layers[3]]
    assert [x.name for x in doc.layers] == ["Layer 1", "a"]
    # An item replaced in the array the document gave out is taken into the tree.
    doc.layers = layers
    given = doc.layers
    given[3] = named(ly, "z")
    assert [x.name for x in doc.layers] == ["Layer 1", END, END, "z", "inner", "b", "outer"]
    assert [x.name for x in inner.layers] == ["z"]


def test_a_long_list_given_at_once_stands_each_layer_once(ly, nested):
    doc, outer, inner = nested
    # Many more layers than the list held before, then a group's child replaced in place by one of them: it
    # stands once, at its first place (in the group), and leaves the top level.
    extra = [named(ly, f"n{k}") for k in range(150)]
    doc.layers = list(doc.layers) + extra
    assert [x.name for x in doc.layers] == FLAT + [f"n{k}" for k in range(150)]
    kids = inner.layers
    kids[0] = extra[120]
    names = [x.name for x in doc.layers]
    assert names == [n if n != "a" else "n120" for n in FLAT] + [f"n{k}" for k in range(150) if k != 120]
    assert [x.name for x in inner.layers] == ["n120"]


def test_refused_edits_change_nothing(ly, nested):
    doc, outer, inner = nested
    layers = list(doc.layers)
    cases = [
        (lambda: setattr(doc, "layers", layers + [layers[4]]), "ArgumentException.*stands once"),
        (lambda: doc.add_layer(inner), "ArgumentException.*stands once"),
        (lambda: outer.add_layer(inner), "ArgumentException.*stands once"),
        (lambda: inner.add_layer(outer), "ArgumentException.*cannot hold itself"),
        (lambda: inner.add_layer(inner), "ArgumentException.*cannot hold itself"),
        (lambda: outer.add_layer(layers[2]), "ArgumentException.*section divider"),
    ]
    for edit, error in cases:
        with pytest.raises(RuntimeError, match=error):
            edit()
        assert [x.name for x in doc.layers] == FLAT
    check_nested(ly, doc)


def test_group_add_layer_group_counts_in_its_children(ly, nested):
    doc, outer, _ = nested
    made = outer.add_layer_group("mid", 1)
    assert [x.name for x in outer.layers] == ["inner", "mid", "b"]
    assert [x.name for x in doc.layers] == ["Layer 1", END, END, "a", "inner", END, "mid", "b", "outer"]
    assert as_divider(ly, doc.layers[5]).get_related_layer_group() == made
    with pytest.raises(RuntimeError, match="ArgumentOutOfRangeException"):
        outer.add_layer_group("late", 4)


def test_merging_a_group_into_a_layer_takes_its_divider_along(nested):
    doc, _, inner = nested
    layers = list(doc.layers)
    doc.merge_layers(layers[0], inner)
    assert [x.name for x in doc.layers] == ["Layer 1", END, "a", "b", "outer"]


def test_a_copied_group_gets_a_divider_of_its_own(ly, nested):
    doc, _, inner = nested
    copy = as_group(ly, inner.shallow_copy())
    doc.add_layer(copy)
    layers = list(doc.layers)
    # The copy shares its children with the group: a layer has one place, so "a" stands in the group alone.
    assert [x.name for x in layers[-2:]] == [END, "inner"] and [x.name for x in layers].count("a") == 1
    assert as_divider(ly, layers[-2]).get_related_layer_group() == copy
    assert as_divider(ly, layers[2]).get_related_layer_group() == inner


def test_a_divider_outlives_its_group_without_answering_it(fmt, ly):
    import gc
    doc = fmt.PsdImage(4, 4)
    doc.add_layer_group("g", 0, True)
    divider = as_divider(ly, doc.layers[0])
    doc.layers = []
    del doc
    gc.collect()
    assert divider.get_related_layer_group() is None and divider.is_visible_in_group is False


@pytest.mark.parametrize("picks, flat, holder", [
    ([3], ["Layer 1", END, END, "a", "inner", "b", "outer"], "inner"),
    ([4], ["Layer 1", END, "inner", "b", "outer"], "outer"),
    ([2], ["Layer 1", END, "inner", "b", "outer"], "outer"),  # a divider stands for its group
    ([0, 5], [END, END, "a", "inner", "b", "outer"], "outer"),
], ids=["layer in a group", "group", "divider", "two layers"])
def test_convert_to_smart_object_counts_in_the_flat_list(fmt, ly, nested, picks, flat, holder):
    doc, outer, inner = nested
    made = doc.smart_object_provider.convert_to_smart_object(picks)
    assert type(made) is ly.smartobjects.SmartObjectLayer
    layers = list(doc.layers)
    assert [x.name for x in layers] == flat
    assert [kinds([x]) for x in layers].count(["SmartObjectLayer"]) == 1 and made in layers
    assert made in list({"outer": outer, "inner": inner}[holder].layers)


def test_convert_to_smart_object_holds_the_composite_of_its_layers(psd, fmt, ly, nested):
    doc, _, _ = nested
    a = doc.layers[3]
    a.right, a.bottom = 4, 3
    a.set_argb_32_pixel(1, 1, -0x10000)  # opaque red at (1, 1)
    made = doc.smart_object_provider.convert_to_smart_object(layers=[a])
    assert (made.left, made.top, made.right, made.bottom, made.name) == (0, 0, 4, 3, "a")
    assert made.get_argb_32_pixel(1, 1) & 0xFFFFFFFF == 0xFFFF0000
    with pytest.raises(RuntimeError, match="ArgumentOutOfRangeException"):
        doc.smart_object_provider.convert_to_smart_object([len(doc.layers)])
    with pytest.raises(RuntimeError, match="ArgumentException.*not a layer of this image"):
        doc.smart_object_provider.convert_to_smart_object(layers=[ly.Layer()])
    assert len(doc.layers) == len(FLAT)


def block_value(layer, key):
    """The value psd-tools reads from a layer's block of `key` (None without the block)."""
    data = layer.tagged_blocks.get_data(psd_tools.constants.Tag(key))
    return None if data is None else int(getattr(data, "kind", getattr(data, "value", data)))


# (property, block key, a first value, a second value, the layer): each value as the property gives it and as
# its block holds it.
FIELD_BLOCKS = [
    ("fill_opacity", b"iOpa", (77, 77), (12, 12), "a"),
    ("blend_clipped_elements", b"clbl", (False, 0), (True, 1), "a"),
    ("layer_lock", b"lspf", ("LOCK_ALL", 7), ("LOCK_POSITION", 4), "a"),
    ("sheet_color_highlight", b"lclr", ("BLUE", 5), ("GRAY", 7), "a"),
    ("is_open", b"lsct", (True, 1), (False, 2), "inner"),  # a group's section type: open or closed folder
]


@pytest.mark.parametrize("prop, key, first, second, name", FIELD_BLOCKS, ids=[f[0] for f in FIELD_BLOCKS])
def test_a_field_block_change_is_saved(fmt, ly, nested, tmp_path, prop, key, first, second, name):
    enums = {"layer_lock": fmt.layers.layerresources.LayerLockType,
             "sheet_color_highlight": fmt.layers.layerresources.SheetColorHighlightEnum}
    value = lambda v: getattr(enums[prop], v) if prop in enums else v
    doc, _, _ = nested
    path = tmp_path / "0.psd"
    doc.save(str(path))
    others = {l.name: block_value(l, key) for l in psd_tools.PSDImage.open(str(path)).descendants() if l.name != name}
    at = FLAT.index(name)
    target = (lambda d: as_group(ly, d.layers[at])) if prop == "is_open" else (lambda d: d.layers[at])
    counts = []
    for k, (given, stored) in enumerate([first, second]):  # the block added (or read), then changed again
        doc = fmt.PsdImage(str(path))
        setattr(target(doc), prop, value(given))
        path = tmp_path / f"{k + 1}.psd"
        doc.save(str(path))
        read = {l.name: l for l in psd_tools.PSDImage.open(str(path)).descendants()}
        assert block_value(read[name], key) == stored
        assert {n: block_value(l, key) for n, l in read.items() if n != name} == others
        assert getattr(target(fmt.PsdImage(str(path))), prop) == value(given)
        counts.append(path.read_bytes().count(b"8BIM" + key))
    assert counts[0] == counts[1]  # the second change rewrote the block the first one wrote


def test_a_fill_opacity_the_block_cannot_hold_fails_the_save(fmt, nested, tmp_path):
    doc, _, _ = nested
    first = tmp_path / "first.psd"
    doc.save(str(first))
    doc = fmt.PsdImage(str(first))
    doc.layers[3].fill_opacity = 300
    with pytest.raises(RuntimeError, match="ImageSaveException.*fill opacity 300 of layer 'a' cannot be written "
                                           r"into its 'iOpa' block \(it holds 0 to 255\)"):
        doc.save(str(tmp_path / "bad.psd"))


def test_a_new_closed_group_is_saved_closed(fmt, nested, tmp_path):
    doc, _, _ = nested
    doc.save(str(tmp_path / "new.psd"))
    read = {l.name: l for l in psd_tools.PSDImage.open(str(tmp_path / "new.psd")).descendants()}
    assert (block_value(read["outer"], b"lsct"), block_value(read["inner"], b"lsct")) == (1, 2)


@pytest.mark.parametrize("cls, prop, key", [("InfxResource", "blend_interior_elements", b"infx"),
                                            ("KnkoResource", "knockout", b"knko")])
def test_a_flag_resource_change_on_a_loaded_layer_is_saved(fmt, ly, nested, tmp_path, cls, prop, key):
    typed = getattr(ly.layerresources, cls)
    doc, _, _ = nested
    doc.layers[3].resources = [typed(False)]
    doc.save(str(tmp_path / "0.psd"))
    doc = fmt.PsdImage(str(tmp_path / "0.psd"))
    (resource,) = [typed._cast_to(r).value for r in doc.layers[3].resources if str(r).endswith(cls)]
    setattr(resource, prop, True)
    doc.save(str(tmp_path / "1.psd"))
    (a,) = [l for l in psd_tools.PSDImage.open(str(tmp_path / "1.psd")).descendants() if l.name == "a"]
    assert block_value(a, key) == 1
    (again,) = [typed._cast_to(r).value for r in fmt.PsdImage(str(tmp_path / "1.psd")).layers[3].resources
                if str(r).endswith(cls)]
    assert getattr(again, prop) is True
