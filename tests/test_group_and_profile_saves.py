"""A layer group saved or exported on its own writes its layers' composite, as psd-tools composites the
group; a layer saved without options writes a document of its one layer; the README's example works on a
document whose top record is a group; and a document's colour profile properties give the profile its file
holds (the ICC profile resource), byte for byte as psd-tools reads it, a lying profile refused."""

import functools
import io
import os
import struct

import numpy as np
import pytest

from psd_corpus import CORPUS, REFERENCE

Image = pytest.importorskip("PIL.Image")
psd_tools = pytest.importorskip("psd_tools")

pytestmark = [pytest.mark.skipif(not REFERENCE, reason="the document corpus is not on this machine"),
              pytest.mark.filterwarnings("ignore")]


def first_group(fmt, doc):
    from brimle.psd.fileformats.psd.layers import LayerGroup
    return next(LayerGroup._cast_to(l).value for l in doc.layers if LayerGroup._is_assignable(l))


def premultiplied(image):
    rgba = np.asarray(image.convert("RGBA"), float)
    return np.dstack([rgba[..., :3] * rgba[..., 3:] / 255, rgba[..., 3]])


# documents whose first group psd-tools composites (the group within the canvas)
GROUPS = ["group.psd", "masks3.psd", "passthrough_blendmodes2.psd", "effects/shape-fx.psd"]


@pytest.mark.parametrize("name", GROUPS)
def test_a_group_exports_its_composite(psd, fmt, name, tmp_path):
    doc = fmt.PsdImage(os.path.join(CORPUS, name))
    group = first_group(fmt, doc)
    path = tmp_path / "group.png"
    group.save(str(path), psd.imageoptions.PngOptions())
    ours = Image.open(path)
    theirs = next(l for l in psd_tools.PSDImage.open(os.path.join(CORPUS, name)).descendants()
                  if l.is_group() and l.name == group.name).composite()
    assert ours.size == theirs.size
    assert np.abs(premultiplied(ours) - premultiplied(theirs)).mean() <= 3


def test_a_group_saved_without_options_is_a_document_of_its_composite(psd, fmt, tmp_path):
    doc = fmt.PsdImage(os.path.join(CORPUS, "group.psd"))
    group = first_group(fmt, doc)
    png, saved = io.BytesIO(), tmp_path / "group.psd"
    group.save(png, psd.imageoptions.PngOptions())
    group.save(str(saved))
    theirs = psd_tools.PSDImage.open(str(saved))
    assert len(theirs) == 1 and theirs.size == Image.open(png).size
    assert theirs[0].topil().convert("RGBA").tobytes() == Image.open(png).convert("RGBA").tobytes()


def test_an_empty_group_fails_the_export_and_writes_nothing(psd, fmt, tmp_path):
    group = first_group(fmt, fmt.PsdImage(os.path.join(CORPUS, "empty-group.psd")))
    path = tmp_path / "empty.png"
    with pytest.raises(RuntimeError, match="ImageSaveException.*group holds no pixels"):
        group.save(str(path), psd.imageoptions.PngOptions())
    assert not path.exists()


def test_the_readme_example_runs_on_a_document_whose_top_record_is_a_group(psd, fmt, tmp_path):
    from brimle.psd.imageoptions import PngOptions
    doc = fmt.PsdImage(os.path.join(CORPUS, "group.psd"))
    top = doc.layers[-1]
    assert top.name == "Group 1"
    count = top.width * top.height
    pixels = top.load_argb_32_pixels(psd.Rectangle(0, 0, top.width, top.height))
    np.fromiter(pixels, np.int32, count).reshape(top.height, top.width)
    top.left += 10
    top.save(str(tmp_path / "title.png"), PngOptions())
    assert Image.open(tmp_path / "title.png").size == (41, 74)


# ---- the colour profile ----------------------------------------------------------------------------------

@functools.lru_cache(maxsize=None)
def profiled():
    from psd_tools.constants import Resource
    out = []
    for name in sorted(REFERENCE):
        if REFERENCE[name].get("color_mode") not in ("RGB", "CMYK", "GRAYSCALE"):
            continue
        try:
            resources = psd_tools.PSDImage.open(os.path.join(CORPUS, name)).image_resources
        except Exception:
            continue
        if Resource.ICC_PROFILE in resources:
            out.append((name, REFERENCE[name]["color_mode"], resources.get_data(Resource.ICC_PROFILE)))
    return out


PROPERTY = {"RGB": "rgb_color_profile", "CMYK": "cmyk_color_profile", "GRAYSCALE": "gray_color_profile"}


def test_the_profile_property_of_the_documents_mode_gives_its_profile(psd, fmt):
    cases = profiled()
    assert len(cases) > 10 and {m for _, m, _ in cases} >= {"RGB", "GRAYSCALE"}
    for name, mode, data in cases:
        doc = fmt.PsdImage(os.path.join(CORPUS, name))
        source = getattr(doc, PROPERTY[mode])
        assert bytes(source.get_stream_container().to_bytes()) == data, name
        assert all(getattr(doc, p) is None for m, p in PROPERTY.items() if m != mode), name


def test_a_profile_set_is_the_propertys_and_none_is_none(psd, fmt):
    name, mode, _ = next(c for c in profiled() if c[1] == "RGB")
    doc = fmt.PsdImage(os.path.join(CORPUS, name))
    mine = psd.sources.StreamSource(io.BytesIO(b"mine"))
    doc.rgb_color_profile = mine
    assert doc.rgb_color_profile == mine
    doc.rgb_color_profile = None
    assert doc.rgb_color_profile is None
    assert fmt.PsdImage(2, 2).rgb_color_profile is None  # a document made here holds none


def test_a_profile_whose_size_lies_is_refused(psd, fmt, tmp_path):
    import psd_writer
    profile = struct.pack(">I", 4000) + bytes(200)  # declares 4000 bytes, holds 204
    path = tmp_path / "lying.psd"
    path.write_bytes(psd_writer.document(2, 2, 3, psd_writer.merged_raw([bytes(4)] * 3),
                                         resources=psd_writer.resource(1039, profile)))
    with pytest.raises(RuntimeError, match="ICC profile resource holds 204 bytes where its profile declares 4000"):
        fmt.PsdImage(str(path)).rgb_color_profile
