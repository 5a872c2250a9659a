"""Opens a PSD or PSB document, prints its size, colour mode and layer tree, renames its top layer and hides
the one below it, saves the document and a PNG of it next to the output name, and opens the saved document
again to show that the change held.

    open_document.py FILE.psd [OUTPUT_STEM]     (default stem: FILE beside the input, with "-edited")
"""

import os
import sys

from brimle.psd.fileformats.psd import PsdImage
from brimle.psd.fileformats.psd.layers import LayerGroup
from brimle.psd.imageoptions import PngOptions


def tree(layers, depth=0):
    for layer in layers:
        print(f"{'  ' * depth}- {layer.name!r}: ({layer.left}, {layer.top})-({layer.right}, {layer.bottom}), "
              f"opacity {layer.opacity}, {'visible' if layer.is_visible else 'hidden'}, {layer.blend_mode_key.name}")
        if LayerGroup._is_assignable(layer):
            tree(LayerGroup._cast_to(layer).value.layers, depth + 1)


source = sys.argv[1]
stem = sys.argv[2] if len(sys.argv) > 2 else os.path.splitext(source)[0] + "-edited"
doc = PsdImage(source)
print(f"{source}: {doc.width}x{doc.height}, {doc.color_mode.name}, {doc.bits_per_channel} bits per channel, "
      f"{len(doc.layers)} top-level layer(s)")
tree(doc.layers)

if doc.layers:
    top = doc.layers[-1]
    print(f"renaming {top.name!r} to 'Edited top layer'")
    top.name = "Edited top layer"
    if len(doc.layers) > 1:
        print(f"hiding {doc.layers[-2].name!r}")
        doc.layers[-2].is_visible = False

doc.save(stem + ".psd")
doc.save(stem + ".png", PngOptions())
print(f"saved {stem}.psd and {stem}.png")

again = PsdImage(stem + ".psd")
print(f"reopened {stem}.psd: top layer {again.layers[-1].name!r}" if again.layers else f"reopened {stem}.psd")
tree(again.layers)
