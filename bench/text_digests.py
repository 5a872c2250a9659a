"""A digest of the bytes every save makes of documents whose text layers are drawn anew: each corpus document
with text layers, every text layer given a new text with `update_text` (once, then again in another size and
colour), saved as PSD and exported as PNG after each; the same documents saved at 16 bits and opened again,
their text layers' pixels read before they are drawn anew with their own text (and again once saved and
opened, over channels of their own size); and made documents in RGB, gray, CMYK and Lab at 8, 16 and 32 bits,
a text layer added and drawn in one colour, then in two (a second portion in another colour), then drawn again
with the same text, saved after each, with the layer's pixels as a member reads them. Run it against two
builds and compare the outputs line by line: a change meant to keep every save's bytes gives the same lines.

    PYTHONPATH=build/stage python3 bench/text_digests.py > new.txt
    PYTHONPATH=OTHER/stage python3 bench/text_digests.py > old.txt && diff old.txt new.txt
"""

import hashlib
import io
import os
import sys

import numpy

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests"))

import deep_documents as dd  # noqa: E402

import brimle.psd as psd  # noqa: E402
from brimle.psd.fileformats.psd import PsdImage  # noqa: E402
from brimle.psd.fileformats.psd.layers import LayerGroup, TextLayer  # noqa: E402
from brimle.psd.imageoptions import PngOptions  # noqa: E402

CORPUS = os.environ.get("BRIMLE_PSD_CORPUS", os.path.normpath(os.path.join(HERE, "..", "..", "shared", "data", "psd-corpus")))


def digest(data):
    return hashlib.sha256(data).hexdigest()[:24]


def text_layers(layers):
    for layer in layers:
        if TextLayer._is_assignable(layer):
            yield TextLayer._cast_to(layer).value
        elif LayerGroup._is_assignable(layer):
            yield from text_layers(LayerGroup._cast_to(layer).value.layers)


def saved(doc, png=False):
    out = io.BytesIO()
    try:
        doc.save(out, PngOptions()) if png else doc.save(out)
    except Exception as e:  # noqa: BLE001 - the failure is part of what is compared
        return f"{type(e).__name__}: {e}"[:120]
    return digest(out.getvalue())


def pixels(layer):
    if layer.width <= 0 or layer.height <= 0:
        return "empty"
    px = layer.load_argb_32_pixels(psd.Rectangle(0, 0, layer.width, layer.height))
    return f"{layer.left},{layer.top},{layer.width}x{layer.height} " + digest(numpy.array(px, numpy.int64).tobytes())


def corpus_documents():
    for folder, _, files in sorted(os.walk(CORPUS)):
        for name in sorted(files):
            if name.lower().endswith((".psd", ".psb")):
                yield os.path.join(folder, name)


def corpus_lines():
    for path in corpus_documents():
        rel = os.path.relpath(path, CORPUS)
        try:
            doc = PsdImage(path)
            layers = list(text_layers(doc.layers))
        except Exception:  # noqa: BLE001 - documents that do not open have no text to draw
            continue
        if not layers:
            continue
        for step in range(2):
            try:
                for k, layer in enumerate(layers):
                    if step == 0:
                        layer.update_text(f"Changed text {k}: Zq Example")
                    else:
                        layer.update_text(f"Changed text {k}: Zq Example", 19.0, psd.Color.from_argb(255, 30, 140, 200))
                drawn = " ".join(pixels(layer) for layer in layers)
            except Exception as e:  # noqa: BLE001
                drawn = f"{type(e).__name__}: {e}"[:120]
            print(f"{rel} step {step}: psd {saved(doc)} png {saved(doc, True)} pixels {drawn}")


def deep_corpus_lines():
    """Each corpus document with text layers saved at 16 bits and opened again, every text layer's pixels read
    (its planes made from the file's channels) before its text is drawn anew."""
    from brimle.psd.fileformats.psd import ColorModes
    from brimle.psd.imageoptions import PsdOptions
    for path in corpus_documents():
        rel = os.path.relpath(path, CORPUS)
        try:
            doc = PsdImage(path)
            if not list(text_layers(doc.layers)):
                continue
            options = PsdOptions()
            options.channel_bits_count, options.color_mode = 16, ColorModes.RGB
            out = io.BytesIO()
            doc.save(out, options)
            doc = PsdImage(io.BytesIO(out.getvalue()))
            layers = list(text_layers(doc.layers))
            before = " ".join(pixels(layer) for layer in layers)
            for layer in layers:
                layer.update_text(layer.text_data.text)
            drawn = " ".join(pixels(layer) for layer in layers)
            first = saved(doc)
            # Opened again, its layers' channels are the drawing: drawn anew over their own size.
            out = io.BytesIO()
            doc.save(out)
            doc = PsdImage(io.BytesIO(out.getvalue()))
            layers = list(text_layers(doc.layers))
            for layer in layers:
                pixels(layer)
                layer.update_text(layer.text_data.text)
            again = " ".join(pixels(layer) for layer in layers)
        except Exception as e:  # noqa: BLE001
            print(f"{rel} at 16 bits: {type(e).__name__}: {e}"[:160])
            continue
        print(f"{rel} at 16 bits: read {before} drawn {drawn} psd {first} again {again} psd {saved(doc)} "
              f"png {saved(doc, True)}")


def made_lines():
    for mode in ("rgb", "gray", "cmyk", "lab"):
        for depth in (8, 16, 32):
            if mode in ("cmyk", "lab") and depth == 32:
                continue
            colours = dd.colours_of(mode)
            background = numpy.stack([dd.full_depth((60, 220), depth, k) for k in range(colours)], axis=2)
            data = dd.document(220, 60, dd.NAMES[mode], depth, [dd.planes_layer("picture", 0, 0, background)])
            doc = PsdImage(io.BytesIO(data))
            text = TextLayer._cast_to(doc.add_text_layer("Text", psd.Rectangle(4, 4, 200, 40))).value
            text.update_text("Deep Text", 24.0, psd.Color.from_argb(255, 30, 140, 200))
            lines = [f"one colour: {saved(doc)} {pixels(text)}"]
            data = text.text_data
            portion = data.produce_portion()
            portion.text = " Two"
            portion.style.font_size = 24.0
            portion.style.fill_color = psd.Color.from_argb(255, 220, 40, 10)
            data.add_portion(portion)
            data.update_layer_data()
            lines.append(f"two colours: {saved(doc)} {pixels(text)}")
            text.update_text(text.text_data.text)
            lines.append(f"again: {saved(doc)} {pixels(text)}")
            for line in lines:
                print(f"made {mode} {depth}: {line}")


def main():
    made_lines()
    if os.path.isdir(CORPUS):
        corpus_lines()
        deep_corpus_lines()
    return 0


if __name__ == "__main__":
    sys.exit(main())
