"""A small writer of PSD and PSB documents for test fixtures: header, image resources, 8-bit layers with raw
channels, document-level tagged blocks and a raw, run-length or deflated merged image, each as given."""

import struct
import zlib

# The tagged block keys whose length field has 8 bytes in a PSB (the ones the fixtures use).
LONG_KEYS = {b"cinf", b"FMsk", b"Lr16", b"Lr32", b"Layr", b"Mt16", b"Mt32", b"Mtrn", b"Alph", b"LMsk", b"lnk2",
             b"FEid", b"FXid", b"PxSD"}


def resource(rid, data, name=b""):
    block = b"8BIM" + struct.pack(">H", rid) + bytes([len(name)]) + name + (b"\0" if len(name) % 2 == 0 else b"")
    return block + struct.pack(">I", len(data)) + data + (b"\0" if len(data) % 2 else b"")


def version_info(has_real_merged_data):
    """Resource 1057: version 1, the has-real-merged-data byte, writer and reader names, file version."""
    text = b"\0\0\0\1\0a"  # one UTF-16 character
    return resource(1057, struct.pack(">I?", 1, has_real_merged_data) + text + text + struct.pack(">I", 1))


def resolution(h_dpi, v_dpi, unit=1):
    """Resource 1005: each resolution as 16.16 fixed point with its display units."""
    fixed = lambda v: struct.pack(">I", int(round(v * 65536)))  # noqa: E731
    return resource(1005, fixed(h_dpi) + struct.pack(">HH", unit, 1) + fixed(v_dpi) + struct.pack(">HH", unit, 1))


def alpha_names(*names):
    """Resource 1006: the saved selections' names as Pascal strings."""
    return resource(1006, b"".join(bytes([len(n)]) + n for n in names))


def alpha_ids(*ids):
    """Resource 1053: an id for each extra channel (0 for the transparency)."""
    return resource(1053, b"".join(struct.pack(">I", i) for i in ids))


def tagged(key, data, version=1, signature=b"8BIM"):
    long = version == 2 and key in LONG_KEYS
    data = data + b"\0" * (-len(data) % 4)
    return signature + key + struct.pack(">Q" if long else ">I", len(data)) + data


class Layer:
    """A layer: its rectangle, its planes (channel id -> bytes over the rectangle, or over the mask's for -2;
    or their data encoded as `compression` says), its name, its mask data (bytes: a user mask's rectangle,
    default colour and flags), and its blend key, clipping and flags bytes."""

    def __init__(self, name, top, left, bottom, right, planes, opacity=255, blocks=b"", mask=b"", compression=0,
                 blend=b"norm", clipping=0, flags=0):
        self.name, self.rect, self.planes, self.opacity, self.blocks = name, (top, left, bottom, right), planes, opacity, blocks
        self.mask = mask
        self.compression = compression
        self.blend, self.clipping, self.flags = blend, clipping, flags


def user_mask(top, left, bottom, right, default=0):
    """A layer's mask data for a user mask over the rectangle."""
    return struct.pack(">iiii", top, left, bottom, right) + bytes([default, 0, 0, 0])


def layer_info(layers, version=1, merged_alpha=False):
    if not layers:
        return b""
    count = -len(layers) if merged_alpha else len(layers)
    # Grown in place and joined once: documents of thousands of layers are written in linear time.
    records, data = bytearray(struct.pack(">h", count)), []
    length = ">Q" if version == 2 else ">I"
    for layer in layers:
        records += struct.pack(">iiiiH", *layer.rect, len(layer.planes))
        for cid, plane in layer.planes.items():
            records += struct.pack(">h", cid) + struct.pack(length, 2 + len(plane))
            data += [struct.pack(">H", layer.compression), plane]
        records += b"8BIM" + layer.blend + bytes([layer.opacity, layer.clipping, layer.flags, 0])
        name = layer.name.encode("latin-1")
        padded = bytes([len(name)]) + name
        padded += b"\0" * (-len(padded) % 4)
        extra = struct.pack(">I", len(layer.mask)) + layer.mask + struct.pack(">I", 0) + padded + layer.blocks
        records += struct.pack(">I", len(extra)) + extra
    info = bytes(records) + b"".join(data)
    return info + b"\0" * (-len(info) % 4)


def merged_raw(planes):
    return struct.pack(">H", 0) + b"".join(planes)


def merged_rle(planes, width, height, version=1, runs=False):
    """The merged image with run lengths: every row a literal run of up to 128 bytes at a time, or with `runs`
    packed as a writer packs it (repeats of three bytes and more, literals between)."""
    counts, rows = b"", b""
    for plane in planes:
        for y in range(height):
            row = plane[y * width:(y + 1) * width]
            packed = pack_bits(row) if runs else b"".join(
                bytes([len(row[at:at + 128]) - 1]) + row[at:at + 128] for at in range(0, len(row), 128))
            counts += struct.pack(">I" if version == 2 else ">H", len(packed))
            rows += packed
    return struct.pack(">H", 1) + counts + rows


def pack_bits(row):
    """PackBits of one row: repeats of 3 to 128 bytes, literals of up to 128 between them."""
    out, literal, at = b"", b"", 0
    while at < len(row):
        run = 1
        while at + run < len(row) and run < 128 and row[at + run] == row[at]:
            run += 1
        if run >= 3 or len(literal) == 128:
            if literal:
                out, literal = out + bytes([len(literal) - 1]) + literal, b""
        if run >= 3:
            out += bytes([(257 - run) & 0xFF, row[at]])
            at += run
        else:
            literal += row[at:at + 1]
            at += 1
    return out + (bytes([len(literal) - 1]) + literal if literal else b"")


def merged_zip(planes, width, predicted=False):
    """The merged image deflated whole, each row as differences to the sample before it when `predicted`."""
    data = b"".join(planes)
    if predicted:
        data = bytes((v - data[k - 1]) & 0xFF if k % width else v for k, v in enumerate(data))
    return struct.pack(">H", 3 if predicted else 2) + zlib.compress(data)


def document(width, height, channels, merged, mode=3, version=1, resources=b"", layers=(), merged_alpha=False,
             blocks=b"", depth=8):
    length = ">Q" if version == 2 else ">I"
    out = b"8BPS" + struct.pack(">H6xHIIHH", version, channels, height, width, depth, mode)
    out += struct.pack(">I", 0) + struct.pack(">I", len(resources)) + resources
    info = layer_info(list(layers), version, merged_alpha)
    section = struct.pack(length, len(info)) + info + struct.pack(">I", 0) + blocks
    return out + struct.pack(length, len(section)) + section + merged


def solid(width, height, value):
    return bytes([value]) * (width * height)


def constant_rle(values, width, height, version=1):
    """The merged image with run lengths of planes whose every sample is one value each (repeat runs of up to
    128): a large image in few bytes."""
    planes = []
    for v in values:
        # A repeat run: 257 - n (as a byte) and the byte repeated n times.
        planes.append(b"".join(bytes([(257 - min(128, width - at)) & 0xFF, v]) for at in range(0, width, 128)))
    counts = b"".join(struct.pack(">I" if version == 2 else ">H", len(p)) for p in planes for _ in range(height))
    return struct.pack(">H", 1) + counts + b"".join(p * height for p in planes)


def _key(k):
    return struct.pack(">I", 0) + k if len(k) == 4 else struct.pack(">I", len(k)) + k


def _unicode(s):
    return struct.pack(">I", len(s) + 1) + (s + "\0").encode("utf-16-be")


def _value(v):
    """A descriptor value: (type, ...) as the format's types take them (doub, long, bool, enum, UntF, TEXT,
    Objc, tdta (raw bytes), VlLs; raw: a value's bytes as they stand, its type key first)."""
    kind = v[0]
    if kind == "doub":
        return b"doub" + struct.pack(">d", v[1])
    if kind == "long":
        return b"long" + struct.pack(">i", v[1])
    if kind == "bool":
        return b"bool" + bytes([bool(v[1])])
    if kind == "enum":
        return b"enum" + _key(v[1]) + _key(v[2])
    if kind == "UntF":
        return b"UntF" + v[1] + struct.pack(">d", v[2])
    if kind == "TEXT":
        return b"TEXT" + _unicode(v[1])
    if kind == "Objc":
        return b"Objc" + descriptor(v[1], v[2])
    if kind == "tdta":
        return b"tdta" + struct.pack(">I", len(v[1])) + v[1]
    if kind == "VlLs":
        return b"VlLs" + struct.pack(">I", len(v[1])) + b"".join(_value(x) for x in v[1])
    if kind == "raw":
        return v[1]
    raise ValueError(kind)


def descriptor(klass, items):
    """A descriptor of class `klass` (bytes) and its items [(key bytes, value)], values as _value takes them."""
    return _unicode("") + _key(klass) + struct.pack(">I", len(items)) + b"".join(_key(k) + _value(v) for k, v in items)


def descriptor_block(klass, items, versions=()):
    """A tagged block's descriptor: the version numbers given, the descriptor version 16, the descriptor."""
    return b"".join(struct.pack(">I", v) for v in versions) + struct.pack(">I", 16) + descriptor(klass, items)


def rgb_color(r, g, b):
    return ("Objc", b"RGBC", [(b"Rd  ", ("doub", r)), (b"Grn ", ("doub", g)), (b"Bl  ", ("doub", b))])


def pattern_block(patterns):
    """A 'Patt' block's data: [(identifier, width, height, planes)] of 8-bit RGB patterns, planes the red,
    green and blue (and optionally alpha) samples, each raw."""
    out = b""
    for ident, width, height, planes in patterns:
        arrays = b""
        for plane in list(planes) + [None] * (3 + 2 - len(planes)):
            if plane is None:
                arrays += struct.pack(">I", 0)
                continue
            body = struct.pack(">I", 8) + struct.pack(">4I", 0, 0, height, width) + struct.pack(">HB", 8, 0) + plane
            arrays += struct.pack(">II", 1, len(body)) + body
        vmal = struct.pack(">4I", 0, 0, height, width) + struct.pack(">I", 3) + arrays
        name = ident.encode("ascii")
        record = struct.pack(">II", 1, 3) + struct.pack(">hh", height, width) + _unicode("p")
        record += bytes([len(name)]) + name + struct.pack(">II", 3, len(vmal)) + vmal
        out += struct.pack(">I", len(record)) + record + b"\0" * (-len(record) % 4)
    return out
