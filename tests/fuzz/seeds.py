"""Writes the fuzz targets' seed inputs: every literal value of the converter test tables, in the input
format of harness.h (a kind byte, then the payload), and small raster files of each format the raster
target reads.

    python3 tests/fuzz/seeds.py OUT-DIR [RASTER-OUT-DIR]
"""

import ast
import decimal
import hashlib
import os
import pathlib
import struct
import sys

TESTS = pathlib.Path(__file__).resolve().parent.parent
TABLES = ["test_conv_strings.py", "test_conv_numbers.py", "test_conv_decimal.py", "test_conv_datetime.py",
          "test_variant.py", "test_callback_tables.py"]


def signed(n):
    return n.to_bytes((n.bit_length() + 8) // 8 or 1, "little", signed=True)


def fields(values, offsets):
    """The int fields of a date or time, so that the maker's modulo steps give them back."""
    return b"".join(struct.pack("<i", (v - o) % 2**31) for v, o in zip(values, offsets))


def encodings(node):
    """The inputs for one literal (ast node) of a test table."""
    if isinstance(node, ast.Constant):
        v = node.value
        if v is None:
            yield b"\x00"
        elif isinstance(v, bool):
            yield bytes([1, int(v)])
        elif isinstance(v, int):
            yield b"\x02" + signed(v)
            yield b"\x11" + signed(v)
        elif isinstance(v, float):
            yield b"\x03" + struct.pack("<d", v)
            yield b"\x12" + struct.pack("<d", v)
        elif isinstance(v, str):
            yield b"\x04" + v.encode("utf-8", "surrogatepass")
            yield b"\x13" + v.encode("latin-1", "replace")
            try:
                decimal.Decimal(v)
                yield b"\x09" + v.encode("latin-1", "replace")
            except (decimal.InvalidOperation, ValueError):
                pass
        elif isinstance(v, bytes):
            for kind in (6, 7, 8):
                yield bytes([kind]) + v
    elif isinstance(node, ast.Call):
        name = node.func.attr if isinstance(node.func, ast.Attribute) else getattr(node.func, "id", "")
        args = [a.value for a in node.args if isinstance(a, ast.Constant) and isinstance(a.value, int)]
        if name == "datetime" and len(args) >= 3:
            yield b"\x0b" + fields((args + [0] * 7)[:7], (1, 1, 1, 0, 0, 0, 0)) + struct.pack("<i", 0)
            yield b"\x0b" + fields((args + [0] * 7)[:7], (1, 1, 1, 0, 0, 0, 0)) + struct.pack("<i", 1440)
        elif name == "date" and len(args) == 3:
            yield b"\x0c" + fields(args, (1, 1, 1))
        elif name == "time" and args:
            yield b"\x0d" + fields((args + [0] * 4)[:4], (0, 0, 0, 0)) + struct.pack("<i", 1)
        elif name == "timedelta" and args:
            yield b"\x0e" + fields((args + [0] * 3)[:3], (-999999999, 0, 0))


def raster_files():
    """Small raster files of each kind the decoders read (written by Pillow), and the signatures of the
    formats told apart but not opened: the raster target's seeds."""
    import io
    from PIL import Image

    picture = Image.new("RGBA", (6, 5))
    for y in range(5):
        for x in range(6):
            picture.putpixel((x, y), (x * 40, y * 50, (x * y * 30) % 256, 255 if x else 100))
    kinds = [("RGBA", "PNG", {}), ("RGB", "PNG", {}), ("L", "PNG", {}), ("LA", "PNG", {}), ("P", "PNG", {}),
             ("1", "PNG", {}), ("RGB", "JPEG", {}), ("RGB", "JPEG", {"progressive": True}), ("L", "JPEG", {}),
             ("CMYK", "JPEG", {}), ("1", "BMP", {}), ("P", "BMP", {}), ("RGB", "BMP", {}), ("RGBA", "BMP", {}),
             ("P", "GIF", {"transparency": 0}), ("RGB", "TIFF", {}), ("RGBA", "TIFF", {"compression": "tiff_lzw"}),
             ("L", "TIFF", {"compression": "tiff_deflate"}), ("P", "TIFF", {"compression": "packbits"}),
             ("I;16", "TIFF", {}), ("I;16", "PNG", {}), ("RGB", "TIFF", {"compression": "tiff_adobe_deflate"})]
    for mode, fmt, options in kinds:
        if mode == "P":
            image = picture.convert("RGB").quantize(8)
        elif mode == "I;16":
            image = Image.frombytes("I;16", picture.size, bytes(range(60)))
        else:
            image = picture.convert(mode)
        out = io.BytesIO()
        image.save(out, fmt, **options)
        yield out.getvalue()
    yield b"\0\0\0\x0cjP  \r\n\x87\n" + bytes(20)
    yield b"RIFF\x10\0\0\0WEBPVP8 " + bytes(8)
    yield b"%!PS-Adobe-3.0 EPSF-3.0\n"
    yield b'<?xml version="1.0"?><svg/>'
    yield bytes(128) + b"DICM"


def profiles():
    """The ICC profiles the profile target starts from: the library's press profile, the corpus documents'
    (their ICC profile resources), and LittleCMS's sRGB as Pillow writes it."""
    found = [(TESTS.parent / "standin" / "imaging" / "profiles" / "FOGRA39L.icc").read_bytes()]
    corpus = pathlib.Path(os.environ.get("BRIMLE_PSD_CORPUS", TESTS.parent.parent / "shared" / "data" / "psd-corpus"))
    try:
        import psd_tools
        for path in sorted(corpus.glob("**/*.psd")):
            try:
                data = psd_tools.PSDImage.open(path).image_resources.get_data(1039)
            except Exception:
                continue
            if data and data not in found:
                found.append(data)
    except ImportError:
        pass
    try:
        from PIL import ImageCms
        found.append(ImageCms.ImageCmsProfile(ImageCms.createProfile("sRGB")).tobytes())
    except ImportError:
        pass
    return found


def main(out, raster_out=None, icc_out=None):
    os.makedirs(out, exist_ok=True)
    written = set()
    for table in TABLES:
        path = TESTS / table
        if not path.exists():
            continue
        for node in ast.walk(ast.parse(path.read_text())):
            for data in encodings(node):
                if len(data) > 4096 or data in written:
                    continue
                written.add(data)
                (pathlib.Path(out) / hashlib.sha1(data).hexdigest()).write_bytes(data)
    print(f"{len(written)} seeds in {out}")
    if raster_out is not None:
        os.makedirs(raster_out, exist_ok=True)
        files = list(raster_files())
        for data in files:
            (pathlib.Path(raster_out) / hashlib.sha1(data).hexdigest()).write_bytes(data)
        print(f"{len(files)} seeds in {raster_out}")
    if icc_out is not None:
        os.makedirs(icc_out, exist_ok=True)
        found = profiles()
        for data in found:
            (pathlib.Path(icc_out) / hashlib.sha1(data).hexdigest()).write_bytes(data)
        print(f"{len(found)} seeds in {icc_out}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2] if len(sys.argv) > 2 else None, sys.argv[3] if len(sys.argv) > 3 else None))
