"""The document-level text engine data ('Txt2') in every form the writer writes: its top dictionary with or
without its own brackets (the writer's blocks open with ' /98 << /0 7 >> /0 << ...', no '<<' of their own),
numbered or named keys. Each form read (the stories' texts, a text set on a path drawn along its path),
saved unchanged byte for byte, and changed in the form it was read in: a layer's changed text lands in its
type tool block and in its story, as psd-tools reads them back. And the block read only when a member asks
for a text, into an index of a few times its size."""

import json
import os
import struct
import subprocess
import sys

import numpy
import pytest

import text_documents
from psd_corpus import corpus_path

psd_tools = pytest.importorskip("psd_tools")
from psd_tools.psd import PSD  # noqa: E402

PS = text_documents._ps
SEGMENT = [(0.0, 0.0), (60.0, -60.0), (140.0, -60.0), (200.0, 0.0)]


def story(text, named, n=None):
    """A story of `text` (its closing return added) with one paragraph run and one style run, its view's
    frame the frame set's first."""
    n = len(text) + 1 if n is None else n
    if named:
        runs = b"<< /RunArray [ << /RunData << >> /Length %d >> ] >>" % n
        return (b"<< /Model << /Text " + PS(text + "\r") + b" /ParagraphRun " + runs + b" /StyleRun " + runs +
                b" >> /View << /Frames [ << /Resource 0 >> ] >> >>")
    runs = b"<< /0 [ << /0 << /0 0 >> /1 %d >> ] >>" % n
    return b"<< /0 << /0 " + PS(text + "\r") + b" /5 " + runs + b" /6 " + runs + b" >> /1 << /0 [ << /0 0 >> ] >> >>"


def frame(named, on_path):
    """A frame: the cubic SEGMENT with the text running to 0.9 of it where `on_path`, else a point frame."""
    reals = b" ".join(b"%.5f" % v for point in SEGMENT for v in point)
    kind, to = (2, 0.9) if on_path else (0, 0.0)
    if named:
        return (b"<< /Resource << /Bezier << /Points [ " + reals + b" ] >> /Data << /Type %d /TextOnPathTRange [ 0.0 %.5f ] "
                b">> >> >>" % (kind, to))
    return b"<< /0 << /1 << /0 [ " + reals + b" ] >> /2 << /0 %d /6 [ 0.0 %.5f ] /11 << /3 0 /7 false >> >> >> >>" % (kind, to)


def txt2(text, bare, named, on_path=False):
    """Document-level engine data with one story of `text`: bare as the writer writes it (no brackets of
    its top dictionary, the numbered form opening with its version entry), else in brackets."""
    if named:
        body = (b"/DocumentResources << /TextFrameSet << /Resources [ " + frame(True, on_path) + b" ] >> >> "
                b"/DocumentObjects << /TextObjects [ " + story(text, True) + b" ] >>")
    else:
        body = b"/0 << /8 << /0 [ " + frame(False, on_path) + b" ] >> >> /1 << /1 [ " + story(text, False) + b" ] >>"
    if bare:
        return b" " + (b"" if named else b"/98 << /0 7 >> ") + body
    return b"\n\n<< " + body + b" >>"


FORMS = [(bare, named) for bare in (True, False) for named in (False, True)]
FORM_IDS = ["%s-%s" % ("bare" if b else "bracketed", "named" if n else "numbered") for b, n in FORMS]


def made(tmp_path, bare, named, text="some text on a curve", on_path=False):
    pixels = numpy.zeros((300, 300), numpy.uint8)
    pixels[150:160, 150:160] = 255  # the writer's pixels, kept where nothing is drawn anew
    path = tmp_path / "made.psd"
    path.write_bytes(text_documents.document(text, pixels, transform=(1, 0, 0, 1, 50, 150), size=20.0,
                                             box=(0.0, -45.0, 200.0, 0.0), txt2=txt2(text, bare, named, on_path)))
    return path


def raw_txt2(path):
    """The bytes of the document's 'Txt2' block, as the file holds them."""
    data = open(path, "rb").read()
    at = data.index(b"8BIMTxt2")
    (n,) = struct.unpack(">I", data[at + 8:at + 12])
    return data[at + 12:at + 12 + n]


def their_stories(path):
    """The stories' texts psd-tools reads from the document's 'Txt2', numbered or named keys."""
    with open(path, "rb") as f:
        blocks = PSD.read(f).layer_and_mask_information.tagged_blocks
    (data,) = [v.data for k, v in blocks.items() if (k.value if hasattr(k, "value") else k) == b"Txt2"]
    if "DocumentObjects" in data:
        return [o["Model"]["Text"].value for o in data["DocumentObjects"]["TextObjects"]]
    return [o["0"]["0"].value for o in data["1"]["1"]]


def their_layer_text(path):
    (layer,) = [l for l in psd_tools.PSDImage.open(str(path)).descendants() if l.kind == "type"]
    return layer.text


def text_layer(fmt, doc):
    (layer,) = [fmt.layers.TextLayer._cast_to(l).value for l in doc.layers if fmt.layers.TextLayer._is_assignable(l)]
    return layer


def txt2_resource(psd, doc):
    lr = psd.fileformats.psd.layers.layerresources
    return next(lr.Txt2Resource._cast_to(r).value for r in doc.global_layer_resources if lr.Txt2Resource._is_assignable(r))


def form_of(data):
    """(bare, named) as the bytes show them."""
    head = data.lstrip(b" \t\r\n\0")
    return not head.startswith(b"<<"), head.lstrip(b"<< \t\r\n").startswith(b"/D")


@pytest.mark.parametrize("bare, named", FORMS, ids=FORM_IDS)
def test_every_form_reads_saves_unchanged_byte_for_byte_and_takes_a_record_in_its_form(psd, fmt, tmp_path, bare, named):
    source = made(tmp_path, bare, named)
    doc = fmt.PsdImage(str(source))
    resource = txt2_resource(psd, doc)
    assert list(resource.get_text_data()) == their_stories(source) == ["some text on a curve\r"]
    untouched = tmp_path / "untouched.psd"
    doc.save(str(untouched))
    assert untouched.read_bytes() == source.read_bytes()
    assert resource.add_text_record("one more", psd.RectangleF(0, 0, 10, 10)) == 1
    doc.save(str(tmp_path / "added.psd"))
    assert their_stories(tmp_path / "added.psd") == ["some text on a curve\r", "one more\r"]
    written, read = raw_txt2(tmp_path / "added.psd"), raw_txt2(source)
    assert form_of(written) == form_of(read) == (bare, named)
    # A splice: the bytes up to the stories' end are the ones read, the record copies the last story.
    close = read.rstrip(b"\n").rindex(b"]")
    assert written[:close] == read[:close]


def changed_in_both(fmt, source, tmp_path, text):
    """The document's text layer given `text`, saved: the saved file's path, its Txt2 bytes and the source's."""
    doc = fmt.PsdImage(str(source))
    text_layer(fmt, doc).update_text(text)
    saved = tmp_path / "changed.psd"
    doc.save(str(saved))
    return saved, raw_txt2(saved), raw_txt2(source)


@pytest.mark.parametrize("bare, named", FORMS, ids=FORM_IDS)
def test_a_changed_text_lands_in_its_type_tool_block_and_its_story_in_the_form_read(fmt, tmp_path, bare, named):
    saved, written, read = changed_in_both(fmt, made(tmp_path, bare, named), tmp_path, "new words")
    assert their_layer_text(saved) == "new words"
    assert their_stories(saved) == ["new words\r"]
    assert form_of(written) == (bare, named)
    # The frames before the story are the bytes read; the runs cover the new text.
    at = read.index(PS("some text")[:-1])
    assert written[:at] == read[:at]
    lengths = b"/Length 10" if named else b"/1 10"
    assert written.count(lengths) == 2 and read.count(lengths) == 0


CORPUS_TXT2 = ["clip-adjustment.psd", "text.psd", "transparency/fill-opacity.psd"]


@pytest.mark.parametrize("name", CORPUS_TXT2)
def test_a_writers_document_takes_a_changed_text_into_both_blocks(fmt, tmp_path, name):
    source = corpus_path(name)
    saved, written, read = changed_in_both(fmt, source, tmp_path, "changed words")
    assert their_layer_text(saved) == "changed words"
    assert their_stories(saved) == ["changed words\r"]
    assert form_of(written) == form_of(read) and form_of(read)[0]  # the writer's form, bare, kept
    # The document's resources before the stories stay byte for byte.
    assert written[:300] == read[:300]


@pytest.mark.parametrize("name, texts", [("text.psd", ["Line 1\rLine 2\rLine 3 and text\r"]),
                                         ("clip-adjustment.psd", ["a\r"])])
def test_the_writers_stories_read_with_named_and_numbered_keys(psd, fmt, name, texts):
    path = corpus_path(name)
    assert list(txt2_resource(psd, fmt.PsdImage(path)).get_text_data()) == their_stories(path) == texts


@pytest.mark.parametrize("data, texts", [
    (b"", []),                                            # no data: no stories
    (b" /98 << /0 7 >> /0 << >> /1 << /1 [ ] >>", []),  # a block whose stories list is empty
    (b" /98 << /0 7 >> /1 << /1 [ << /0 << /5 << >> >> >> ] >>", [""]),  # a story without a text
    (b" /DocumentObjects << /TextObjects [ << /Model << /Text " + PS("x\r") + b" >> >> ] >>", ["x\r"]),
])
def test_texts_of_small_blocks(psd, data, texts):
    resource = psd.fileformats.psd.layers.layerresources.Txt2Resource()
    resource.data = data
    assert list(resource.get_text_data()) == texts


@pytest.mark.parametrize("data", [b" /0 << /1 2", b" /0 1 >>", b"<< /0 [ 1 2 >>", b"[ 1 ]", b" /0 (" + b"\xfe\xff\x00a"])
def test_bytes_that_are_no_engine_data_are_refused(psd, data):
    resource = psd.fileformats.psd.layers.layerresources.Txt2Resource()
    resource.data = data
    with pytest.raises(RuntimeError, match="FormatException"):
        resource.get_text_data()


@pytest.mark.parametrize("bare, named", FORMS, ids=FORM_IDS)
def test_a_text_on_a_path_is_read_in_every_form_and_drawn_along_it(fmt, tmp_path, bare, named):
    layer = text_layer(fmt, fmt.PsdImage(str(made(tmp_path, bare, named, on_path=True))))
    layer.update_text(layer.text)  # drawn anew from its type data: along the path, not as box text
    # The curve rises 45 px over 200: a line along it is taller than a straight line of 20 pt text.
    assert layer.width > 120 and layer.height > 40, (layer.width, layer.height)


LAZY = r"""
import json, sys
import brimle.psd as psd
fmt = psd.fileformats.psd
# The peak resident size of this process's own memory (VmHWM): getrusage's ru_maxrss keeps the peak of the
# process that started this one across the exec (a test worker's), which would hide what is measured here.
def rss():
    line = next(l for l in open("/proc/self/status") if l.startswith("VmHWM:"))
    return int(line.split()[1]) * 1024
before = rss()
doc = fmt.PsdImage(sys.argv[1])
names = [l.display_name for l in doc.layers]
opened = rss()
print(json.dumps([opened - before, names]), flush=True)
lr = psd.fileformats.psd.layers.layerresources
(txt2,) = [lr.Txt2Resource._cast_to(r).value for r in doc.global_layer_resources if lr.Txt2Resource._is_assignable(r)]
texts = list(txt2.get_text_data())
print(json.dumps([rss() - opened, texts]))
"""


@pytest.fixture(scope="module")
def numbers():
    return b" ".join(b"%d" % (k % 10) for k in range(2_500_000))


@pytest.mark.parametrize("bare", [True, False], ids=["bare", "bracketed"])
def test_a_big_text_engine_block_is_read_only_when_asked_and_in_a_few_times_its_size(tmp_path, numbers, bare):
    from conftest import STAGE
    # A block of five megabytes, most of it a list of numbers, and a text layer whose story it holds.
    data = txt2("a few words", bare=bare, named=False).replace(b"/8 << /0 [", b"/7 [ " + numbers + b" ] /8 << /0 [")
    pixels = numpy.zeros((20, 20), numpy.uint8)
    pixels[5:10, 5:10] = 255
    path = tmp_path / "big.psd"
    path.write_bytes(text_documents.document("a few words", pixels, txt2=data))
    env = dict(os.environ, PYTHONPATH=STAGE)
    out = subprocess.run([sys.executable, "-c", LAZY, str(path)], env=env, capture_output=True, text=True, timeout=120)
    lines = out.stdout.splitlines()
    opened, names = json.loads(lines[0])
    # Opening and listing the layers: the file's bytes and its blocks, not its engine data parsed (that took
    # 70 bytes a byte).
    assert names == ["Text"] and opened < 4 * len(data), (opened, len(data))
    assert out.returncode == 0, out.stderr
    asked, texts = json.loads(lines[1])
    assert texts == ["a few words\r"]
    # Asked for its texts: an index of a few times the block's size (and the resource's copy of its bytes).
    assert asked < 8 * len(data), (asked, len(data))
