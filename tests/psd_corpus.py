"""The PSD document corpus and the stand-in's document reader the file tests share: where the corpus and the
independent reader's reference facts lie, the psd_facts tool that drives the reader (one process per file),
small writers of hand-made documents, and the style runs of a text layer as the independent reader decodes
them."""

import hashlib
import json
import os
import struct
import subprocess

from conftest import BUILD, CORPUS
REFERENCE_FILE = CORPUS + "-reference.json"
TOOL = os.path.join(BUILD, "tests", "psd_facts")
REFERENCE = json.load(open(REFERENCE_FILE)) if os.path.exists(REFERENCE_FILE) else {}
READABLE = sorted(name for name, ref in REFERENCE.items() if "error" not in ref)
UNREADABLE = sorted(name for name, ref in REFERENCE.items() if "error" in ref)


def corpus_path(name):
    """The path of a corpus document; the test skips where the corpus does not hold it."""
    import pytest
    path = os.path.join(CORPUS, name)
    if not os.path.exists(path):
        pytest.skip("not in the corpus")
    return path


def facts(path, tmp_path=None, rewrite=None):
    """What the reader sees in a file, and the merged image's RGBA bytes when tmp_path is given; with
    `rewrite`, the document as the writer writes it back goes there."""
    argv = [TOOL, path] + ([str(tmp_path / "merged.rgba")] if tmp_path else []) + ([str(rewrite)] if rewrite else [])
    proc = subprocess.run(argv, capture_output=True, text=True, timeout=120)
    assert proc.returncode == 0, f"the reader died on {path}: {proc.returncode} {proc.stderr[-400:]}"
    got = json.loads(proc.stdout)
    rgba = (tmp_path / "merged.rgba").read_bytes() if tmp_path and "error" not in got else None
    return got, rgba


def merged_sha256(name):
    """The digest of a corpus file's merged image as RGBA, as the independent reader gives it, with the white
    matte taken out of a grayscale image's partly transparent pixels by the reader's own formula (it takes it
    out of RGB images only)."""
    ref = REFERENCE[name]
    if ref["color_mode"] != "GRAYSCALE" or ref["channels"] < 2:
        return ref["merged"]["rgba_sha256"]
    from psd_tools import PSDImage
    from psd_tools.api.pil_io import _remove_white_background
    image = PSDImage.open(os.path.join(CORPUS, name)).topil()
    return hashlib.sha256(_remove_white_background(image.convert("RGBA")).tobytes()).hexdigest()


def tool_rgba(name, tmp_path, composite):
    """The RGBA bytes of a corpus file's merged image (composite false) or of the composite of its layers."""
    out = tmp_path / ("composite" if composite else "merged")
    env = dict(os.environ, PSD_FACTS_COMPOSITE="1" if composite else "0")
    proc = subprocess.run([TOOL, os.path.join(CORPUS, name), str(out)], env=env, capture_output=True, timeout=120)
    assert proc.returncode == 0
    return out.read_bytes()


def rgba_of(argb):
    """RGBA bytes of a sequence of ARGB pixel values."""
    return b"".join(struct.pack("BBBB", v >> 16 & 255, v >> 8 & 255, v & 255, v >> 24 & 255) for v in argb)


def header(width=4, height=4, channels=3, depth=8, mode=3, version=1):
    return b"8BPS" + struct.pack(">H6xHIIHH", version, channels, height, width, depth, mode)


def document(head, layer_section=b"", merged=None, version=1):
    length = ">Q" if version == 2 else ">I"
    body = head + struct.pack(">I", 0) + struct.pack(">I", 0)
    body += struct.pack(length, len(layer_section)) + layer_section
    return body + (merged if merged is not None else b"")


def merged_raw(width=4, height=4, channels=3):
    return struct.pack(">H", 0) + bytes(width * height * channels)


def merged_rle(rows, data):
    return struct.pack(">H", 1) + b"".join(struct.pack(">H", len(r)) for r in rows) + data


def one_layer(channel_data, compression, top=0, left=0, bottom=4, right=4):
    """A layer section with one single-channel layer whose channel holds `channel_data`."""
    record = struct.pack(">iiiiH", top, left, bottom, right, 1) + struct.pack(">hI", 0, 2 + len(channel_data))
    record += b"8BIMnorm" + bytes([255, 0, 0, 0])
    extra = struct.pack(">I", 0) + struct.pack(">I", 0) + b"\x01a\x00\x00"
    record += struct.pack(">I", len(extra)) + extra
    info = struct.pack(">h", 1) + record + struct.pack(">H", compression) + channel_data
    return struct.pack(">I", len(info)) + info + struct.pack(">I", 0)


def crafted(resources=(), blocks=()):
    """A 4x4 RGB document with the image resource blocks (id, payload) and one layer whose record carries the
    tagged blocks (key, payload); the payloads' lengths are multiples of four."""
    section = b"".join(b"8BIM" + struct.pack(">H", rid) + b"\0\0" + struct.pack(">I", len(p)) + p for rid, p in resources)
    record = struct.pack(">iiiiH", 0, 0, 4, 4, 1) + struct.pack(">hI", 0, 2 + 16) + b"8BIMnorm" + bytes([255, 0, 0, 0])
    extra = struct.pack(">II", 0, 0) + b"\x01a\0\0" + b"".join(b"8BIM" + k + struct.pack(">I", len(p)) + p for k, p in blocks)
    record += struct.pack(">I", len(extra)) + extra
    info = struct.pack(">h", 1) + record + struct.pack(">H", 0) + bytes(16)
    layers = struct.pack(">I", len(info)) + info + struct.pack(">I", 0)
    return header() + struct.pack(">II", 0, len(section)) + section + struct.pack(">I", len(layers)) + layers + merged_raw()


def their_runs(layer):
    """(text, font name, size) of each style run, as the independent reader decodes the engine data."""
    engine_dict, fonts = layer.engine_dict, layer.resource_dict["FontSet"]
    text = str(engine_dict["Editor"]["Text"].value)
    out, at = [], 0
    for sheet, length in zip(engine_dict["StyleRun"]["RunArray"], engine_dict["StyleRun"]["RunLengthArray"]):
        data = sheet["StyleSheet"]["StyleSheetData"]
        out.append((text[at:at + int(length)].rstrip("\r"), str(fonts[int(data["Font"])]["Name"].value),
                    float(data["FontSize"])))
        at += int(length)
    return out


def record_blocks(path):
    """Each layer record's blocks as {key: the block's bytes as written}, as the independent reader reads them
    (a 16- or 32-bit document's records from its layer block)."""
    import io
    import warnings
    from psd_tools import PSDImage
    from psd_tools.constants import Tag
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        image = PSDImage.open(str(path))
    section = image._record.layer_and_mask_information
    info = section.layer_info
    for key in (Tag.LAYER_16, Tag.LAYER_32):
        if section.tagged_blocks is not None and key in section.tagged_blocks:
            info = section.tagged_blocks.get_data(key)
    out = []
    for record in (info.layer_records if info is not None else None) or []:
        blocks = {}
        for key, block in record.tagged_blocks.items():
            buf = io.BytesIO()
            block.write(buf)
            blocks[key.value] = buf.getvalue()
        out.append(blocks)
    return out


# The profiles of the modes and depths whose view is not their own samples unless a document embeds one.
_DEFAULT_PROFILES = {("GRAYSCALE", 8): "gray", ("GRAYSCALE", 16): "gray", ("GRAYSCALE", 32): "linear-gray",
                     ("RGB", 32): "linear-srgb"}
_PLANE_TYPES = {8: ">u1", 16: ">u2", 32: ">f4"}
# LittleCMS's 8- and 16-bit pipelines against the reference's doubles: measured one level at most on the corpus.
PROFILED_LEVELS = 1


def shown_through_profile(name):
    """True where the module shows a corpus document's merged image through its profile rather than as its
    own samples: float RGB or gray, and gray that embeds a profile of its own."""
    ref = REFERENCE[name]
    key = (ref["color_mode"], ref["depth"])
    if key not in _DEFAULT_PROFILES:
        return False
    return ref["depth"] == 32 or _embedded_profile(name) is not None


def _embedded_profile(name):
    import warnings
    from psd_tools import PSDImage
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return PSDImage.open(os.path.join(CORPUS, name)).image_resources.get_data(1039)


def profiled_merged(name):
    """The RGBA bytes of a corpus document's merged image as the independent reader holds its samples,
    converted to 8-bit sRGB through the document's embedded profile (the mode's default where it embeds none)
    by the LittleCMS reference; partly transparent pixels have the white matte taken out in the document's own
    samples first."""
    import warnings
    import numpy as np
    from psd_tools import PSDImage
    import icc_reference
    ref = REFERENCE[name]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        doc = PSDImage.open(os.path.join(CORPUS, name))
    depth, mode = doc.depth, ref["color_mode"]
    planes = [np.frombuffer(p, _PLANE_TYPES[depth])[:doc.width * doc.height].reshape(doc.height, doc.width)
              for p in doc._record.image_data.get_data(doc._record.header, True)]
    colours = 1 if mode == "GRAYSCALE" else 3
    one = 1.0 if depth == 32 else float((1 << depth) - 1)
    native = np.float32 if depth == 32 else (np.uint8 if depth == 8 else np.uint16)
    colour = np.stack(planes[:colours], -1).astype(np.float64)
    if depth == 32:
        colour = np.nan_to_num(colour, nan=0.0, posinf=np.finfo(np.float32).max, neginf=-np.finfo(np.float32).max)
    alpha = planes[colours].astype(np.float64) / one if len(planes) > colours else None
    if alpha is not None:
        a = alpha[..., None]
        soft = (a > 0) & (a < 1)
        unmatted = (colour - (1 - a) * one) / np.where(soft, a, 1)
        if depth != 32:
            unmatted = np.clip(np.floor(unmatted + 0.5), 0, one)
        colour = np.where(soft, unmatted, colour)
    source = _embedded_profile(name) or _DEFAULT_PROFILES[(mode, depth)]
    rgb = icc_reference.to_srgb(colour.astype(native), source, "GRAY" if colours == 1 else "RGB")
    a8 = np.full(rgb.shape[:2], 255.0) if alpha is None else np.floor(np.clip(alpha, 0, 1) * 255 + 0.5)
    return np.concatenate([rgb, a8[..., None].astype(np.uint8)], -1).tobytes()


def assert_shows_merged_image(rgba, name):
    """RGBA bytes are a corpus document's merged image as shown: the independent reader's bytes where the
    module shows the samples as they are, its samples through the document's profile otherwise."""
    import numpy as np
    if shown_through_profile(name):
        diff = np.abs(np.frombuffer(rgba, np.uint8).astype(int) - np.frombuffer(profiled_merged(name), np.uint8))
        assert diff.max() <= PROFILED_LEVELS, (name, int(diff.max()), float(diff.mean()))
    else:
        assert hashlib.sha256(rgba).hexdigest() == merged_sha256(name), name
