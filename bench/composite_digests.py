"""Digests of what the compositor makes, so that two builds can be compared document by document: every corpus
document (up to 60 MP) saved and exported after an empty layer is added on top (its merged image made anew),
saved after its top visible layer is hidden, after its top two layers are merged and after it is flattened; and documents written here of every blend mode, masks,
clipping, groups (isolated, passing through, at an opacity, a fill opacity, under a mask), layer effects
(shadows, glows, bevel, satin, stroke, overlays), fill layers and adjustment layers, in 8-bit RGB and gray,
16- and 32-bit RGB, CMYK at 8 and 16 bits and Lab at 8 and 16, saved and exported the same ways. A change
meant to keep the composite shows no digest that differs.

    PYTHONPATH=build/stage python3 bench/composite_digests.py save new.json
    PYTHONPATH=OTHER/stage python3 bench/composite_digests.py save old.json
    python3 bench/composite_digests.py compare old.json new.json
"""

import concurrent.futures
import hashlib
import json
import os
import struct
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests"))
sys.path.insert(0, HERE)

CORPUS = "/work/shared/data/psd-corpus"
LIMIT = 60_000_000
W, H = 96, 80


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def made_anew(path, stem, folder):
    """The digests of a document saved and exported with an empty layer on top, and saved with its top visible
    layer hidden (a failure's type where one fails)."""
    import brimle.psd as psd
    out = {}

    def attempt(key, run):
        try:
            out[key] = run()
        except Exception as e:  # noqa: BLE001 - what fails is part of what a build does
            out[key] = "failed: " + type(e).__name__

    def anew():
        doc = psd.fileformats.psd.PsdImage(path)
        doc.add_regular_layer()
        saved, png = os.path.join(folder, stem + ".psd"), os.path.join(folder, stem + ".png")
        doc.save(saved)
        doc.save(png, psd.imageoptions.PngOptions())
        return digest(saved) + " " + digest(png)

    def hidden():
        doc = psd.fileformats.psd.PsdImage(path)
        layer = next((layer for layer in reversed(list(doc.layers)) if layer.is_visible), None)
        if layer is None:
            return "no layer"
        layer.is_visible = False
        saved = os.path.join(folder, stem + "-hidden.psd")
        doc.save(saved)
        return digest(saved)

    def merged():
        doc = psd.fileformats.psd.PsdImage(path)
        layers = list(doc.layers)
        if len(layers) < 2:
            return "no layers"
        doc.merge_layers(layers[-2], layers[-1])
        saved = os.path.join(folder, stem + "-merged.psd")
        doc.save(saved)
        return digest(saved)

    def flattened():
        doc = psd.fileformats.psd.PsdImage(path)
        doc.flatten_image()
        saved = os.path.join(folder, stem + "-flat.psd")
        doc.save(saved)
        return digest(saved)

    attempt("anew", anew)
    attempt("hidden", hidden)
    attempt("merged", merged)
    attempt("flattened", flattened)
    return out


def corpus_one(name):
    with tempfile.TemporaryDirectory() as tmp:
        return name, made_anew(os.path.join(CORPUS, name), "doc", tmp)


def corpus_names():
    ref = json.load(open("/work/shared/data/psd-corpus-reference.json"))
    names = []
    for name in sorted(ref):
        r = ref[name]
        if (r.get("width") or 0) * (r.get("height") or 0) <= LIMIT and os.path.exists(os.path.join(CORPUS, name)):
            names.append(name)
    return names


# ---- documents written here ----

def trees(planes, depth):
    """The layers of a document of `planes` colour planes (bottom first, deep_documents_merged's Layer)."""
    import numpy as np
    import deep_documents_merged as dd
    from psd_composite import MODES, gradient_fill
    from test_psd_effect_models import bevel, effects_block, glow, satin, shadow
    import adjustment_writer as aw
    import psd_writer as w

    y, x = np.mgrid[0:H, 0:W].astype(np.float64)
    top_value = 1.3 if depth == 32 else 1.0

    def ramp(h, wd, seed):
        ly, lx = np.mgrid[0:h, 0:wd].astype(np.float64)
        return np.stack([0.03 + (top_value - 0.06) * (np.sin(lx * 0.21 + ly * 0.13 + seed + k * 1.7) + 1) / 2
                         for k in range(planes)])

    def alpha(h, wd, seed):
        ly, lx = np.mgrid[0:h, 0:wd].astype(np.float64)
        return np.clip(1.25 - lx / wd * 0.7 - ly / h * 0.6 + 0.1 * np.sin(seed + lx * 0.5), 0, 1)

    stroke = ("Objc", b"FrFX", [(b"enab", ("bool", True)), (b"Md  ", ("enum", b"BlnM", b"Nrml")),
                                (b"Clr ", w.rgb_color(200, 30, 90)), (b"Opct", ("UntF", b"#Prc", 80.0)),
                                (b"Styl", ("enum", b"FStl", b"OutF")), (b"PntT", ("enum", b"FrFl", b"SClr")),
                                (b"Sz  ", ("UntF", b"#Pxl", 2.0))])
    overlay = ("Objc", b"SoFi", [(b"enab", ("bool", True)), (b"Md  ", ("enum", b"BlnM", b"Mltp")),
                                 (b"Clr ", w.rgb_color(20, 200, 90)), (b"Opct", ("UntF", b"#Prc", 60.0))])
    fx = [effects_block(shadow(distance=4.0, size=3.0), glow(size=4.0)),
          effects_block(stroke, glow(b"IrGl", size=3.0, colour=(40, 80, 250))),
          effects_block(overlay, bevel(size=3.0), satin(distance=3.0, size=2.0)),
          effects_block(shadow(b"IrSh", angle=60.0, distance=3.0, size=2.0), stroke)]
    layers = [dd.Layer("background", (0, 0, H, W), ramp(H, W, 0.5), np.ones((H, W)))]
    side_h, side_w = 36, 44
    for i, key in enumerate(MODES):
        top, left = (i * 13) % (H - side_h + 8) - 4, (i * 29) % (W - side_w + 8) - 4
        rect = (top, left, top + side_h, left + side_w)
        kw = dict(opacity=255 if i % 3 else 200, blend=key, clipping=int(i % 5 == 4), fill=170 if i % 4 == 1 else 255)
        if i % 3 == 2:
            ly = np.mgrid[0:side_h, 0:side_w][0] / side_h
            kw.update(mask=np.abs(ly - 0.5) * 2, mask_rect=rect, mask_default=0 if i % 2 else 255)
        if i % 6 == 1:
            kw["blocks"] = fx[(i // 6) % len(fx)]
        layers.append(dd.Layer(f"{key.decode().strip()} {i}", rect, ramp(side_h, side_w, i), alpha(side_h, side_w, i), **kw))
    for i, (kind, key) in enumerate(((b"Lnr ", b"scrn"), (b"Rdl ", b"mul "), (b"Dmnd", b"norm"))):
        layers.append(dd.Layer(f"gradient {i}", opacity=180, blend=key, blocks=gradient_fill(kind, 30.0 * i)))
    solid = w.tagged(b"SoCo", w.descriptor_block(b"null", [(b"Clr ", w.rgb_color(30, 160, 220))]))
    layers.append(dd.Layer("solid", (10, 12, 40, 50), opacity=150, blend=b"over", blocks=solid))

    def inside(prefix, modes, with_fx=False):
        out = []
        for k, m in enumerate(modes):
            rect = (8 + 9 * k, 6 + 11 * k, 8 + 9 * k + 30, 6 + 11 * k + 40)
            out.append(dd.Layer(f"{prefix} {m.decode().strip()}", rect, ramp(30, 40, 7 + k), alpha(30, 40, k), blend=m,
                                clipping=int(k == 2), blocks=fx[k % len(fx)] if with_fx and k == 0 else b""))
        return out

    gmask = np.clip(np.mgrid[0:H, 0:W][1] / W * 1.5, 0, 1)
    layers.append(dd.Layer("pass", children=inside("p", (b"mul ", b"scrn", b"lum ")), blend=b"pass"))
    layers.append(dd.Layer("pass op", children=inside("q", (b"over", b"hue ", b"norm")), blend=b"pass", opacity=190,
                           mask=gmask, mask_rect=(0, 0, H, W)))
    layers.append(dd.Layer("iso", children=inside("i", (b"over", b"diff", b"norm"), True), blend=b"norm", opacity=200))
    layers.append(dd.Layer("iso fx", children=inside("j", (b"dark", b"norm")), blend=b"mul ",
                           blocks=fx[0] + w.tagged(b"iOpa", bytes([120, 0, 0, 0]))))
    layers.append(dd.Layer("clipped to group", (20, 20, 60, 70), ramp(40, 50, 3), alpha(40, 50, 3), clipping=1))
    layers.append(dd.Layer("pass fx", children=inside("f", (b"scrn", b"norm")), blend=b"pass", blocks=fx[1]))
    layers.append(dd.Layer("curves", blocks=w.tagged(b"curv", aw.curves((0, [(0, 0), (80, 120), (200, 190), (255, 255)])))))
    layers.append(dd.Layer("levels", blocks=w.tagged(b"levl", aw.levels({0: (10, 240, 0, 255, 1.3)})), clipping=1,
                           opacity=200))
    layers.append(dd.Layer("hue", blocks=w.tagged(b"hue2", aw.hue_saturation(40, 20, 0)), mask=gmask[::-1].copy(),
                           mask_rect=(0, 0, H, W), blend=b"mul "))
    layers.append(dd.Layer("pass adj", children=[
        dd.Layer("inner", (5, 5, 45, 60), ramp(40, 55, 9), alpha(40, 55, 9)),
        dd.Layer("inner curves", blocks=w.tagged(b"curv", aw.curves((0, [(0, 30), (255, 220)]))))], blend=b"pass",
        blocks=w.tagged(b"iOpa", bytes([150, 0, 0, 0]))))
    layers.append(dd.Layer("top", (50, 50, 78, 94), ramp(28, 44, 11), alpha(28, 44, 11), blend=b"dkCl", blocks=fx[2]))
    return layers


DOCUMENTS = [("rgb", 8), ("gray", 8), ("rgb", 16), ("rgb", 32), ("gray", 16), ("cmyk", 8), ("cmyk", 16), ("lab", 8),
             ("lab", 16)]


def written_one(case):
    import deep_documents_merged as dd
    mode, depth = case
    planes = dd.MODES[mode][1]
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "w.psd")
        with open(path, "wb") as f:
            f.write(dd.document(W, H, mode, depth, trees(planes, depth)))
        return f"written {mode}{depth}", made_anew(path, "w", tmp)


def written_rgb8(effects):
    from psd_composite import write_document
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "b.psd")
        write_document(path, 160, effects)
        return f"bench document{' with effects' if effects else ''}", made_anew(path, "b", tmp)


def save(path):
    out = {}
    with concurrent.futures.ProcessPoolExecutor(4) as pool:
        jobs = [pool.submit(corpus_one, n) for n in corpus_names()]
        jobs += [pool.submit(written_one, c) for c in DOCUMENTS]
        jobs += [pool.submit(written_rgb8, e) for e in (False, True)]
        for job in jobs:
            name, digests = job.result()
            for key, value in digests.items():
                out[f"{name} {key}"] = value
    with open(path, "w") as f:
        json.dump(out, f, indent=0, sort_keys=True)
    print(f"{len(out)} digests")


def compare(old_path, new_path):
    old, new = json.load(open(old_path)), json.load(open(new_path))
    differ = [k for k in sorted(old) if new.get(k) != old[k]]
    for k in differ:
        print(f"{k}: {old[k][:16]} -> {str(new.get(k))[:16]}")
    failed = sum(1 for v in old.values() if v.startswith("failed"))
    print(f"all: {len(differ)} of {len(old)} digests differ ({failed} cases fail alike in the first); "
          f"{len(set(new) - set(old))} new keys")
    return 1 if differ else 0


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "save":
        save(sys.argv[2])
    elif len(sys.argv) == 4 and sys.argv[1] == "compare":
        sys.exit(compare(sys.argv[2], sys.argv[3]))
    else:
        sys.exit(__doc__)
