"""Fills a template from rows and exports a PSD and a PNG per row: one after the other, on a pool of processes
(concurrent.futures) or on a local cluster of worker processes (the `distributed` package, where installed).

    batch.py TEMPLATE.psd ROWS.json OUT [--engine serial|processes|distributed] [--workers N]
             [--send paths|bytes] [--png-color-type NAME]
    batch.py --demo OUT [the same options]     writes a small template, pictures and rows into OUT and runs them

ROWS.json is a list of objects. Each row's "name" names its outputs, OUT/NAME.psd and OUT/NAME.png; every other
key names a layer of the template: a text layer takes the value as its text, a smart object the picture file the
value names (a relative path from the rows file's folder). A row that names no such layer fails the batch.

Every call into the module holds the interpreter's lock, so the work is spread over processes, not threads, and
each document is opened inside the worker that fills it. Only paths, bytes and plain values cross between
processes: with `--send paths` the workers read the template and pictures and write the outputs themselves
(they share the file system), with `--send bytes` they get the files' bytes and hand the outputs back as bytes
(a cluster whose workers see none of the files). The PNG colour type crosses as its int and is made a member
of its enumeration again in the worker: members and wrapper objects do not pickle.
"""

import argparse
import io
import json
import multiprocessing
import os
import re
import sys
from concurrent.futures import ProcessPoolExecutor

# The names below are reached through the module's attributes at call time: a worker of a cluster that is sent
# this script's functions by value imports the module by name.
import brimle.psd as psd

ENGINES = ("serial", "processes", "distributed")
SAFE_NAME = re.compile(r"[A-Za-z0-9_][A-Za-z0-9_.-]*")


def open_document(source):
    """A document from a path or from a PSD file's bytes."""
    PsdImage = psd.fileformats.psd.PsdImage
    return PsdImage(source) if isinstance(source, str) else PsdImage(io.BytesIO(source))


def fillable_layers(doc):
    """The template's text layers and smart objects by name, each cast to its own class."""
    layers = psd.fileformats.psd.layers
    kinds = (layers.TextLayer, layers.smartobjects.SmartObjectLayer)
    found = {}
    for layer in doc.layers:
        for kind in kinds:
            if kind._is_assignable(layer):
                found[layer.name] = kind._cast_to(layer).value
    return found


def refuse_unknown_layers(row, names):
    """Fails on a key of the row that names none of the template's fillable layers."""
    for key in row:
        if key != "name" and key not in names:
            raise ValueError(f"row {row['name']!r}: the template has no text layer or smart object named {key!r}")


def fill(template, row, png_color_type, out=None):
    """Fills one row into the template (a path, or a PSD file's bytes) and exports it: with `out`, writes
    OUT/NAME.psd and OUT/NAME.png and gives back their paths; without, gives back their bytes. A row's texts
    are str, its pictures paths or a file's bytes; `png_color_type` is the int of a `PngColorType` member."""
    layers = psd.fileformats.psd.layers
    with open_document(template) as doc:
        targets = fillable_layers(doc)
        refuse_unknown_layers(row, targets)
        for key, value in row.items():
            if key == "name":
                continue
            layer = targets[key]
            if layers.TextLayer._is_assignable(layer):
                layer.update_text(value)
            elif isinstance(value, str):
                layer.replace_contents(value)
            else:
                with psd.Image.load(io.BytesIO(value)) as picture:
                    layer.replace_contents(picture)
        options = psd.imageoptions.PngOptions()
        options.color_type = psd.fileformats.png.PngColorType(png_color_type)
        if out is not None:
            stem = os.path.join(out, row["name"])
            doc.save(stem + ".psd")
            doc.save(stem + ".png", options)
            return stem + ".psd", stem + ".png"
        psd_file, png_file = io.BytesIO(), io.BytesIO()
        doc.save(psd_file)
        doc.save(png_file, options)
        return psd_file.getvalue(), png_file.getvalue()


def run(engine, workers, jobs):
    """Each job's fill(*job), in the jobs' order."""
    if engine == "serial":
        return [fill(*job) for job in jobs]
    columns = list(zip(*jobs))
    if engine == "processes":
        # Fresh interpreters: a worker carries nothing over from this process but the job it is sent.
        with ProcessPoolExecutor(workers, mp_context=multiprocessing.get_context("spawn")) as pool:
            return list(pool.map(fill, *columns))
    import logging
    from distributed import Client, LocalCluster
    # One thread a worker: a second one would only wait for the interpreter's lock.
    with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, dashboard_address=None,
                      silence_logs=logging.ERROR) as cluster, Client(cluster) as client:
        return client.gather(client.map(fill, *columns, pure=False))


def read_rows(path):
    """The rows of a rows file, checked: a list of objects with distinct names fit for a file name."""
    with open(path, encoding="utf-8") as f:
        rows = json.load(f)
    if not isinstance(rows, list) or not all(isinstance(r, dict) for r in rows):
        raise ValueError(f"{path}: the rows must be a list of objects")
    names = set()
    for k, row in enumerate(rows):
        name = row.get("name")
        if not isinstance(name, str) or not SAFE_NAME.fullmatch(name) or name in names:
            raise ValueError(f"{path}: row {k} needs a distinct \"name\" of letters, digits, '_', '.' and '-' "
                             f"(not starting with '.' or '-'), got {name!r}")
        if not all(isinstance(v, str) for v in row.values()):
            raise ValueError(f"{path}: row {name!r}: every value must be a string")
        names.add(name)
    return rows


def jobs_of(template, rows, rows_folder, layers_of_template, send, out, png_color_type):
    """One job a row: pictures as paths from the rows file's folder or as their bytes, the template likewise."""
    def read(path):
        with open(path, "rb") as f:
            return f.read()
    source = read(template) if send == "bytes" else os.path.abspath(template)
    jobs = []
    for row in rows:
        sent = {"name": row["name"]}
        for key, value in row.items():
            if key != "name" and layers_of_template.get(key) == "smart object":
                path = os.path.join(rows_folder, value)
                value = read(path) if send == "bytes" else os.path.abspath(path)
            sent[key] = value
        jobs.append((source, sent, png_color_type, None if send == "bytes" else out))
    return jobs


def template_kinds(template):
    """What each fillable layer of the template is: "text" or "smart object", by name."""
    text = psd.fileformats.psd.layers.TextLayer
    with open_document(template) as doc:
        return {name: "text" if text._is_assignable(layer) else "smart object"
                for name, layer in fillable_layers(doc).items()}


def make_demo(folder, count=6):
    """A 320x200 template (a background, a title, a subtitle and a smart object "Photo"), `count` pictures
    and the rows that fill it, in `folder`; the template's and the rows file's paths."""
    fmt = psd.fileformats.psd
    os.makedirs(os.path.join(folder, "pictures"), exist_ok=True)

    def picture(path, width, height, colour):
        doc = fmt.PsdImage(width, height)
        psd.Graphics(doc).fill_rectangle(psd.brushes.SolidBrush(colour), 0, 0, width, height)
        doc.save(path, psd.imageoptions.PngOptions())

    template = os.path.join(folder, "template.psd")
    doc = fmt.PsdImage(320, 200)
    background = doc.add_regular_layer()
    background.name = "Background"
    psd.Graphics(doc).fill_rectangle(psd.brushes.SolidBrush(psd.Color.light_gray), 0, 0, 320, 200)
    placeholder = os.path.join(folder, "pictures", "placeholder.png")
    picture(placeholder, 120, 90, psd.Color.gray)
    with open(placeholder, "rb") as f:
        photo = fmt.layers.smartobjects.SmartObjectLayer(io.BytesIO(f.read()))
    doc.add_layer(photo)
    photo.name, photo.left, photo.top = "Photo", 180, 90
    for name, top, size in (("Title", 16, 28.0), ("Subtitle", 56, 16.0)):
        layer = doc.add_text_layer(name, psd.Rectangle(16, top, 288, 36))
        layer.update_text(name, size)
    doc.save(template)
    colours = (psd.Color.red, psd.Color.green, psd.Color.blue, psd.Color.orange, psd.Color.purple, psd.Color.teal)
    rows = []
    for k in range(count):
        name = f"card-{k + 1:03}"
        picture(os.path.join(folder, "pictures", name + ".png"), 120, 90, colours[k % len(colours)])
        rows.append({"name": name, "Title": f"Card number {k + 1}", "Subtitle": f"Made by worker task {k + 1}",
                     "Photo": os.path.join("pictures", name + ".png")})
    rows_path = os.path.join(folder, "rows.json")
    with open(rows_path, "w", encoding="utf-8") as f:
        json.dump(rows, f, indent=1)
    return template, rows_path


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("paths", nargs="+", metavar="TEMPLATE.psd ROWS.json OUT | --demo OUT")
    parser.add_argument("--demo", action="store_true")
    parser.add_argument("--engine", choices=ENGINES, default="processes")
    parser.add_argument("--workers", type=int, default=min(4, os.cpu_count() or 1))
    parser.add_argument("--send", choices=("paths", "bytes"), default="paths")
    parser.add_argument("--png-color-type", default="TRUECOLOR_WITH_ALPHA",
                        help="a member of PngColorType (TRUECOLOR, TRUECOLOR_WITH_ALPHA, ...)")
    args = parser.parse_args(argv)
    if len(args.paths) != (1 if args.demo else 3) or args.workers < 1:
        parser.error("give TEMPLATE.psd ROWS.json OUT, or --demo OUT, and at least one worker")
    PngColorType = psd.fileformats.png.PngColorType
    if args.png_color_type not in PngColorType.__members__:
        parser.error(f"--png-color-type: one of {', '.join(PngColorType.__members__)}")
    out = args.paths[-1]
    os.makedirs(out, exist_ok=True)
    template, rows_path = make_demo(out) if args.demo else args.paths[:2]
    if args.engine == "distributed":
        try:
            import distributed  # noqa: F401
        except ImportError:
            print("batch.py: --engine distributed needs the distributed package (Debian: python3-distributed)",
                  file=sys.stderr)
            return 1
    color_type = int(PngColorType[args.png_color_type])  # an int crosses; the member does not pickle
    try:
        rows = read_rows(rows_path)
        kinds = template_kinds(template)
        for row in rows:
            refuse_unknown_layers(row, kinds)
        jobs = jobs_of(template, rows, os.path.dirname(os.path.abspath(rows_path)), kinds, args.send, out, color_type)
        # A managed exception of a row (a picture that is no image, ...) comes back as the RuntimeError it was.
        results = run(args.engine, args.workers, jobs)
    except (OSError, ValueError, RuntimeError) as error:
        print(f"batch.py: {error}", file=sys.stderr)
        return 1
    for row, (psd_result, png_result) in zip(rows, results):
        if args.send == "bytes":
            stem = os.path.join(out, row["name"])
            for suffix, data in ((".psd", psd_result), (".png", png_result)):
                with open(stem + suffix, "wb") as f:
                    f.write(data)
        print(os.path.join(out, row["name"]) + ".psd", os.path.join(out, row["name"]) + ".png")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
