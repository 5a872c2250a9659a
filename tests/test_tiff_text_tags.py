"""The text of the TIFF options: every string property reads back the string it was set to, whatever its
characters; the text tags are kept as their UTF-8 bytes and a saved TIFF holds those bytes, which tifffile
reads as the same text (Pillow decodes every ASCII tag byte by byte as Latin-1: its bytes are the same)."""

import io

import pytest

Image = pytest.importorskip("PIL.Image")
tifffile = pytest.importorskip("tifffile")

TEXT = "\u00dcn\u00efcode \u2713"  # "Ünïcode ✓": Latin-1 letters and one beyond it
TEXTS = [TEXT, "plain ASCII", "\u00e9t\u00e9", "\U0001f600 wide", ""]

# The string properties that are views of a text tag, by tag number.
TAGGED = {"document_name": 269, "image_description": 270, "scanner_manufacturer": 271, "scanner_model": 272,
          "page_name": 285, "software_type": 305, "date_time": 306, "artist": 315, "target_printer": 337,
          "copyright": 33432}
OTHERS = ["ink_names", "xp_title", "xp_comment", "xp_author", "xp_keywords", "xp_subject"]


def tiff_options(psd):
    tiff = psd.fileformats.tiff.enums
    return psd.imageoptions.TiffOptions(tiff.TiffExpectedFormat.TIFF_NO_COMPRESSION_RGBA)


@pytest.mark.parametrize("name", list(TAGGED) + OTHERS)
@pytest.mark.parametrize("text", TEXTS, ids=["unicode", "ascii", "latin-1", "astral", "empty"])
def test_every_string_property_reads_back_the_string_set(psd, name, text):
    options = tiff_options(psd)
    setattr(options, name, text)
    assert getattr(options, name) == text
    setattr(options, name, None)
    assert getattr(options, name) is None


@pytest.mark.parametrize("name, tag", TAGGED.items())
def test_a_text_tag_holds_the_texts_utf8(psd, name, tag):
    options = tiff_options(psd)
    setattr(options, name, TEXT)
    entry = options.get_tag_by_type(psd.fileformats.tiff.enums.TiffTags(tag))
    assert entry.value == TEXT and entry.count == len(TEXT.encode()) + 1


def test_a_saved_tiffs_text_tags_read_as_the_text_set(psd, tmp_path):
    options = tiff_options(psd)
    texts = {name: f"{TEXT} {name}" for name in TAGGED}
    texts["date_time"] = "2026:01:02 03:04:05"
    for name, text in texts.items():
        setattr(options, name, text)
    path = tmp_path / "texts.tif"
    psd.fileformats.psd.PsdImage(8, 4).save(str(path), options)
    with tifffile.TiffFile(str(path)) as theirs:
        tags = theirs.pages[0].tags
        assert {name: tags[tag].value for name, tag in TAGGED.items()} == texts
    pillow = Image.open(str(path)).tag_v2
    assert {name: pillow[tag].encode("latin-1").decode("utf-8") for name, tag in TAGGED.items()} == texts


@pytest.mark.parametrize("text", TEXTS, ids=["unicode", "ascii", "latin-1", "astral", "empty"])
def test_an_ascii_entry_given_a_string_holds_its_utf8(psd, text):
    options = tiff_options(psd)
    options.artist = "x"
    entry = options.get_tag_by_type(psd.fileformats.tiff.enums.TiffTags(315))
    entry.value = text
    assert entry.value == text and entry.count == len(text.encode()) + 1
    options.add_tag(entry)
    assert options.artist == text
