"""Opens a PSD or PSB document, prints its size, colour mode and layer list, renames its top layer and hides
the one below it, saves the document and a PNG of it, and opens the saved document again to show that the
change held.

The layer list is flat, bottom first: every layer record of the file, each group as its divider (the
"</Layer group>" record that ends it) before its children and the group's own record after them. Items
come as Layer; the casting services reach a layer's own class.

    open_document.py FILE.psd [OUTPUT_STEM]     (default stem: build/example-output/FILE-edited)
"""

import os
import sys

from brimle.psd.fileformats.psd import PsdImage
from brimle.psd.fileformats.psd.layers import LayerGroup, SectionDividerLayer, TextLayer
from brimle.psd.imageoptions import PngOptions

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def kind(layer):
    for cls in (LayerGroup, SectionDividerLayer, TextLayer):
        if cls._is_assignable(layer):
            return cls.__name__
    return str(layer).rsplit(".", 1)[-1]


def show(layers):
    depth = 0
    for index, layer in enumerate(layers):
        if LayerGroup._is_assignable(layer):
            depth -= 1
        print(f"{index:3} {'  ' * depth}{kind(layer)} {layer.name!r}: ({layer.left}, {layer.top})-({layer.right}, "
              f"{layer.bottom}), opacity {layer.opacity}, {'visible' if layer.is_visible else 'hidden'}, "
              f"{layer.blend_mode_key.name}")
        if SectionDividerLayer._is_assignable(layer):
            depth += 1


def own_layers(layers):
    """The layers that are neither groups nor their dividers."""
    return [l for l in layers if not (LayerGroup._is_assignable(l) or SectionDividerLayer._is_assignable(l))]


source = sys.argv[1]
stem = sys.argv[2] if len(sys.argv) > 2 else os.path.join(
    ROOT, "build", "example-output", os.path.splitext(os.path.basename(source))[0] + "-edited")
os.makedirs(os.path.dirname(os.path.abspath(stem)), exist_ok=True)
doc = PsdImage(source)
print(f"{source}: {doc.width}x{doc.height}, {doc.color_mode.name}, {doc.bits_per_channel} bits per channel, "
      f"{len(doc.layers)} layer record(s)")
show(doc.layers)

layers = own_layers(doc.layers)
if layers:
    top = layers[-1]
    print(f"renaming {top.name!r} to 'Edited top layer'")
    top.name = "Edited top layer"
    if len(layers) > 1:
        print(f"hiding {layers[-2].name!r}")
        layers[-2].is_visible = False

doc.save(stem + ".psd")
doc.save(stem + ".png", PngOptions())
print(f"saved {stem}.psd and {stem}.png")

again = PsdImage(stem + ".psd")
layers = own_layers(again.layers)
print(f"reopened {stem}.psd: top layer {layers[-1].name!r}" if layers else f"reopened {stem}.psd")
show(again.layers)
