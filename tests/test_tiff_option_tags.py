"""The tags a TIFF options object holds of its own: added (replacing a tag of the same identifier), listed,
looked up, removed and counted, and written by a TIFF save, read back by Pillow and tifffile; a tag the writer
writes from an option of its own fails the save naming it; validate and is_valid say whether the writer takes
the options."""

import io
import struct

import pytest

Image = pytest.importorskip("PIL.Image")


def entry_bytes(tag, kind, count, value):
    return struct.pack("<HHI", tag, kind, count) + value


@pytest.fixture
def tiff(psd):
    return psd.fileformats.tiff


@pytest.fixture
def tags(psd, tiff):
    """A private SHORT tag (50000 = 9), an ASCII tag libtiff knows (Artist), a private LONG array of three
    and XResolution (a rational the writer writes from its own option)."""
    data = (entry_bytes(50000, 3, 1, struct.pack("<HH", 9, 0)) + entry_bytes(315, 2, 4, b"Ann\0")
            + entry_bytes(50001, 4, 3, struct.pack("<I", 48)) + entry_bytes(282, 5, 1, struct.pack("<I", 60))
            + struct.pack("<III", 1, 2, 3) + struct.pack("<II", 72, 1))
    reader = psd.fileformats.tiff.filemanagement.TiffStreamReader(data)
    return [tiff.TiffDataType.read_tag(reader, 12 * k) for k in range(4)]


def options(psd):
    return psd.imageoptions.TiffOptions(psd.fileformats.tiff.enums.TiffExpectedFormat.TIFF_LZW_RGB)


def saved(psd, opts):
    out = io.BytesIO()
    psd.fileformats.psd.PsdImage(8, 4).save(out, opts)
    return out.getvalue()


def test_tags_are_added_looked_up_and_removed(psd, tiff, tags):
    enums = tiff.enums
    o = options(psd)
    short, artist, longs, _ = tags
    assert o.is_tag_present(enums.TiffTags.ARTIST) is False and o.get_tag_by_type(enums.TiffTags.ARTIST) is None
    o.add_tag(artist)
    o.add_tags([short, longs])
    assert o.is_tag_present(enums.TiffTags.ARTIST) is True
    assert o.get_tag_by_type(enums.TiffTags.ARTIST).value == "Ann"
    assert [t.id for t in o.tags] == [315, 50000, 50001]
    o.add_tag(artist)  # the same identifier again replaces it
    assert [t.id for t in o.tags] == [315, 50000, 50001]
    assert o.remove_tag(enums.TiffTags.ARTIST) is True and o.remove_tag(enums.TiffTags.ARTIST) is False
    assert [t.id for t in o.tags] == [50000, 50001]
    assert psd.imageoptions.TiffOptions.get_valid_tags_count(tags) == 4
    assert psd.imageoptions.TiffOptionsUtils.get_valid_tags_count(tags[:2]) == 2


def test_added_tags_are_written_by_the_save(psd, tags):
    o = options(psd)
    o.add_tags(tags[:3])
    data = saved(psd, o)
    image = Image.open(io.BytesIO(data))
    assert image.tag_v2[50000] == 9 and image.tag_v2[315] == "Ann" and tuple(image.tag_v2[50001]) == (1, 2, 3)
    tifffile = pytest.importorskip("tifffile")
    page = tifffile.TiffFile(io.BytesIO(data)).pages[0]
    assert page.tags[50000].value == 9 and page.tags["Artist"].value == "Ann"


def test_a_tag_the_writer_writes_itself_fails_the_save(psd, tags):
    o = options(psd)
    o.add_tag(tags[3])
    with pytest.raises(RuntimeError, match=r"ImageSaveException.*TIFF setting Tags cannot be written: tag 282 "
                                           r"\(XResolution\)"):
        saved(psd, o)


def test_bad_arguments_are_managed_exceptions(psd):
    o = options(psd)
    with pytest.raises(RuntimeError, match="ArgumentNullException.*tagToAdd"):
        o.add_tag(None)
    with pytest.raises(RuntimeError, match="ArgumentNullException.*tagsToAdd"):
        o.add_tags([None])
    assert o.remove_tag(psd.fileformats.tiff.enums.TiffTags.ARTIST) is False


def test_validate_says_whether_the_writer_takes_the_options(psd):
    o = options(psd)
    o.validate()
    assert o.is_valid is True
    o.photometric = psd.fileformats.tiff.enums.TiffPhotometrics.PALETTE
    assert o.is_valid is False
    with pytest.raises(RuntimeError, match="TiffImageException.*TIFF options are not valid.*Photometric"):
        o.validate()


@pytest.mark.parametrize("prop, tag", [("artist", 315), ("copyright", 33432), ("image_description", 270),
                                       ("document_name", 269), ("software_type", 305), ("date_time", 306)])
def test_a_text_property_is_a_view_of_its_tag(psd, tags, prop, tag):
    enums = psd.fileformats.tiff.enums
    key = enums.TiffTags(tag)
    o = options(psd)
    setattr(o, prop, "Zed")
    assert o.is_tag_present(key) is True and o.get_tag_by_type(key).value == "Zed" and [t.id for t in o.tags] == [tag]
    assert Image.open(io.BytesIO(saved(psd, o))).tag_v2[tag] == "Zed"
    assert o.remove_tag(key) is True and getattr(o, prop) is None and o.is_tag_present(key) is False
    assert tag not in Image.open(io.BytesIO(saved(psd, o))).tag_v2
    if tag == 315:                                   # a tag added is the property's value, and replaces it
        o.artist = "Zed"
        o.add_tag(tags[1])
        assert o.artist == "Ann" and [t.id for t in o.tags] == [315]
        o.artist = None
        assert o.tags == [] or len(o.tags) == 0
