"""The payloads of adjustment layers' blocks, as a writer lays them out: levels, curves, exposure, posterize and
threshold, invert, brightness/contrast (the legacy block and its descriptor), hue/saturation, colour balance,
channel mixer, black and white, photo filter, vibrance, selective colour, gradient map and colour lookup."""

import struct

import psd_writer as w

IDENTITY_LEVELS = (0, 255, 0, 255, 1.0)


def levels(records):
    """29 records, {index: (input black, input white, output black, output white, gamma)} (0 the composite,
    1.. the document's channels), the rest identities."""
    out = struct.pack(">H", 2)
    for k in range(29):
        r = records.get(k, IDENTITY_LEVELS)
        out += struct.pack(">5H", r[0], r[1], r[2], r[3], int(round(r[4] * 100)))
    return out


def curves(*channels):
    """A point curve block (version 1): (channel, [(input, output) ...]) each."""
    bits = sum(1 << c for c, _ in channels)
    out = struct.pack(">BHI", 0, 1, bits)
    for _, points in sorted(channels):
        out += struct.pack(">H", len(points)) + b"".join(struct.pack(">HH", o, i) for i, o in points)
    return out


def exposure(value, offset=0.0, gamma=1.0):
    return struct.pack(">Hfff", 1, value, offset, gamma) + bytes(2)


def level(value):
    """Posterize's levels or threshold's level."""
    return struct.pack(">HH", value, 0)


def brightness_legacy(brightness, contrast, mean=127):
    return struct.pack(">hhHB", brightness, contrast, mean, 0) + bytes(1)


def brightness(brightness, contrast):
    return w.descriptor_block(b"null", [(b"Vrsn", ("long", 1)), (b"Brgh", ("long", brightness)),
                                        (b"Cntr", ("long", contrast)), (b"means", ("long", 127)),
                                        (b"Lab ", ("bool", False)), (b"useLegacy", ("bool", False))])


RANGES = [(315, 345, 15, 45), (15, 45, 75, 105), (75, 105, 135, 165), (135, 165, 195, 225), (195, 225, 255, 285),
          (255, 285, 315, 345)]


def hue_saturation(hue=0, saturation=0, lightness=0, colorize=None):
    """The master's changes, or `colorize` (hue, saturation, lightness)."""
    c = colorize or (0, 25, 0)
    out = struct.pack(">HBB3h3h", 2, colorize is not None, 0, *c, hue, saturation, lightness)
    return out + b"".join(struct.pack(">4h3h", *r, 0, 0, 0) for r in RANGES)


def colour_balance(shadows, midtones, highlights, preserve=False):
    return struct.pack(">9hB", *shadows, *midtones, *highlights, preserve) + bytes(1)


def mixer(rows, monochrome=False):
    """Output rows of (red, green, blue percent, constant)."""
    out = struct.pack(">HH", 1, monochrome)
    return out + b"".join(struct.pack(">5h", r, g, b, 0, k) for r, g, b, k in rows) + struct.pack(">5h", 0, 0, 0, 100, 0)


def black_white(reds=40, yellows=60, greens=40, cyans=60, blues=20, magentas=80):
    items = [(b"Rd  ", reds), (b"Yllw", yellows), (b"Grn ", greens), (b"Cyn ", cyans), (b"Bl  ", blues),
             (b"Mgnt", magentas)]
    return w.descriptor_block(b"null", [(k, ("long", v)) for k, v in items] + [(b"useTint", ("bool", False))])


def photo_filter(rgb, density, preserve=False):
    """A version 2 block of an RGB colour (three components 0..65535)."""
    return struct.pack(">HH4HIB", 2, 0, *rgb, 0, density, preserve) + bytes(1)


def vibrance(vibrance, saturation):
    return w.descriptor_block(b"null", [(b"vibrance", ("long", vibrance)), (b"Strt", ("long", saturation))])


def selective_colour(corrections, absolute=False):
    """{range index (reds, yellows, greens, cyans, blues, magentas, whites, neutrals, blacks): (c, m, y, k)}."""
    out = struct.pack(">HH4h", 1, absolute, 0, 0, 0, 0)
    return out + b"".join(struct.pack(">4h", *corrections.get(k, (0, 0, 0, 0))) for k in range(9))


def gradient_map(stops):
    """Stops of (location 0..4096, (r, g, b) 0..255), no smoothness: linear between them."""
    name = "map\0"
    out = struct.pack(">HBB", 1, 0, 0) + struct.pack(">I", len(name)) + name.encode("utf-16-be")
    out += struct.pack(">H", len(stops))
    for at, rgb in stops:
        out += struct.pack(">II", at, 50) + struct.pack(">H4H", 0, *(v * 257 for v in rgb), 0) + bytes(2)
    out += struct.pack(">H", 2) + struct.pack(">IIH", 0, 50, 255) + struct.pack(">IIH", 4096, 50, 255)
    return out + struct.pack(">HHHH", 2, 0, 32, 0) + bytes(30)


def colour_lookup(data=None, name="look.cube", lut_format=b"LUTFormatCUBE", profile=None):
    """A colour lookup block: the lookup file's bytes `data` under its name and format, and an ICC profile;
    neither given, the empty descriptor of a lookup not yet chosen."""
    items = []
    if data is not None:
        items = [(b"lookupType", ("enum", b"colorLookupType", b"3DLUT")), (b"Nm  ", ("TEXT", name)),
                 (b"Dthr", ("bool", True))]
        if profile is not None:
            items.append((b"profile", ("tdta", profile)))
        items += [(b"LUTFormat", ("enum", b"LUTFormatType", lut_format)),
                  (b"dataOrder", ("enum", b"colorLookupOrder", b"rgbOrder")),
                  (b"tableOrder", ("enum", b"colorLookupOrder", b"bgrOrder")),
                  (b"LUT3DFileData", ("tdta", data)), (b"LUT3DFileName", ("TEXT", name))]
    elif profile is not None:
        items = [(b"profile", ("tdta", profile))]
    return struct.pack(">H", 1) + w.descriptor_block(b"null", items)
