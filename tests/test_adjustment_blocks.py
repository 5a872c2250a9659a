"""The adjustment blocks as the stand-in's block parses read them (through the adjustment_facts tool): every
block of the corpus parses, encodes back to its bytes as read, and reads the values the independent reader
reads; blocks whose counts lie are refused without reading past their bytes."""

import glob
import json
import os
import subprocess

import pytest

from conftest import BUILD, CORPUS, CORPUS_MISSING

TOOL = os.path.join(BUILD, "tests", "adjustment_facts")
KEYS = {"levl", "curv", "expA", "hue2", "hue ", "mixr", "blnc", "blwh", "phfl", "post", "thrs", "vibA", "selc", "grdm",
        "brit", "CgEd"}


def tool(*argv):
    proc = subprocess.run([TOOL, *argv], capture_output=True, text=True, timeout=60)
    assert proc.returncode == 0, proc.stderr[-400:]
    return [json.loads(line) for line in proc.stdout.splitlines()]


def corpus_blocks():
    """(file, record index, key, payload) of every adjustment block of the corpus, as the independent reader
    gives the records."""
    from psd_tools import PSDImage
    out = []
    for path in sorted(glob.glob(os.path.join(CORPUS, "**", "*.ps[db]"), recursive=True)):
        try:
            psd = PSDImage.open(path)
        except Exception:
            continue
        records = psd._record.layer_and_mask_information.layer_info.layer_records
        for index, record in enumerate(records or []):
            for key, block in record.tagged_blocks.items():
                if key.value.decode("latin-1") in KEYS:
                    out.append((os.path.relpath(path, CORPUS), index, key.value.decode("latin-1"), block.data))
    return out


@pytest.fixture(scope="module")
def blocks():
    if not os.path.isdir(CORPUS):
        pytest.skip(CORPUS_MISSING)
    found = corpus_blocks()
    ours = {}
    for name in sorted({f for f, *_ in found}):
        for row in tool(os.path.join(CORPUS, name)):
            ours[(name, row["layer"], row["key"])] = row
    return [(f, i, k, data, ours.get((f, i, k))) for f, i, k, data in found]


def test_every_corpus_block_parses_and_encodes_as_read(blocks):
    assert len({k for *_, k, _, _ in blocks}) >= 14, "the corpus holds most kinds of adjustment block"
    bad = [(f, i, k) for f, i, k, _, row in blocks if row is None or not row["parsed"] or not row["same"]]
    assert not bad


def _theirs(key, data):
    """The values the independent reader gives for a block, laid out as the tool prints them."""
    if key == "levl":
        return {"records": [[r.input_floor, r.input_ceiling, r.output_floor, r.output_ceiling, r.gamma / 100] for r in data]}
    if key == "curv":
        curves = [[list(p) for p in points] for points in data.data]
        extra = [[list(p) for p in item.points] for item in data.extra] if data.extra is not None else []
        return {"curves": curves, "extra": extra}
    if key == "expA":
        return {"exposure": data.exposure, "offset": data.offset, "gamma": data.gamma}
    if key in ("hue2", "hue "):
        return {"colorize": data.enable, "colorization": list(data.colorization), "master": list(data.master),
                "ranges": [list(r) + list(s) for r, s in data.items]}
    if key == "blnc":
        return {"shadows": list(data.shadows), "midtones": list(data.midtones), "highlights": list(data.highlights),
                "luminosity": data.luminosity}
    if key == "mixr":
        return {"monochrome": data.monochrome, "first": list(data.data)}
    if key in ("post", "thrs"):
        return {"value": data.value}
    if key == "selc":
        return {"method": data.method, "corrections": [list(p) for p in data.data[1:]]}
    if key == "grdm":
        return {"reversed": data.is_reversed, "dithered": data.is_dithered, "name": data.name,
                "color_stops": [[s.location, s.midpoint, s.mode, *s.color] for s in data.color_stops],
                "transparency_stops": [[s.location, s.midpoint, s.opacity] for s in data.transparency_stops],
                "interpolation": data.interpolation, "mode": data.mode, "min": list(data.minimum_color),
                "max": list(data.maximum_color)}
    if key == "brit":  # the independent reader takes the two signed values as unsigned
        signed = lambda v: (v ^ 0x8000) - 0x8000
        return {"brightness": signed(data.brightness), "contrast": signed(data.contrast), "mean": data.mean,
                "lab": data.lab_only}
    if key == "CgEd":
        return {"brightness": int(data.get(b"Brgh", 0)), "contrast": int(data.get(b"Cntr", 0)),
                "mean": int(data.get(b"means", 127)), "lab": int(bool(data.get(b"Lab ", False))),
                "use_legacy": int(bool(data.get(b"useLegacy", False))), "auto": int(bool(data.get(b"Auto", False)))}
    if key == "blwh":
        tint = data.get(b"tintColor")
        return {"colors": [int(data.get(k)) for k in (b"Rd  ", b"Yllw", b"Grn ", b"Cyn ", b"Bl  ", b"Mgnt")],
                "use_tint": int(bool(data.get(b"useTint"))),
                "tint": [float(tint.get(k)) for k in (b"Rd  ", b"Grn ", b"Bl  ")],
                "preset_kind": int(data.get(b"bwPresetKind")),
                "preset_file_name": data.get(b"blackAndWhitePresetFileName", "").value.strip("\x00")}
    if key == "vibA":
        return {"vibrance": int(data.get(b"vibrance", 0)), "saturation": int(data.get(b"Strt", 0))}
    return None


def _ours(key, values):
    if key == "curv":
        pick = lambda cs: [c["points"] for c in cs]
        return {"curves": pick(values["curves"]), "extra": pick(values["extra"])}
    if key == "mixr":  # the independent reader reads the first output channel only
        return {"monochrome": values["monochrome"], "first": values["outputs"][0]}
    if key in ("grdm",):
        return dict(values, name=values["name"])
    if key == "brit":
        return {k: values[k] for k in ("brightness", "contrast", "mean", "lab")}
    if key == "blwh":
        return dict(values, preset_file_name=values["preset_file_name"].strip("\x00"))
    return values


def _rounded(value):
    """Floats to three places, through lists and dicts (the tool prints six significant digits)."""
    if isinstance(value, float):
        return round(value, 3)
    if isinstance(value, (list, tuple)):
        return [_rounded(v) for v in value]
    if isinstance(value, dict):
        return {k: _rounded(v) for k, v in value.items()}
    return value


def test_corpus_values_are_the_independent_readers(blocks):
    compared = set()
    for name, index, key, data, row in blocks:
        theirs = _theirs(key, data)
        if theirs is None or row is None:
            continue
        ours = _ours(key, row["values"])
        assert _rounded(ours) == _rounded(theirs), (name, index, key)
        compared.add(key)
    assert compared >= {"levl", "curv", "expA", "hue2", "mixr", "blnc", "post", "thrs", "selc", "grdm", "CgEd", "blwh", "vibA"}


# Blocks whose counts say more than their bytes hold: refused, nothing read past them.
LYING = [
    ("curv", "0000040000ffffffff0002"),                          # a million-and-more curves of version 4
    ("curv", "00000100000001" + "ffff" + "00000000"),            # one curve of 65,535 points, two given
    ("levl", "0002" + "0000" * 5 * 29 + "4c766c730003ffff"),     # levels of 65,535 records, none past the 29
    ("levl", "0002" + "0000" * 5 * 3),                           # fewer than the 29 records the format holds
    ("grdm", "000100000000ffff"),                                # a name of 65,535 characters, none given
    ("grdm", "00010000000000000000ffff"),                        # 65,535 colour stops, none given
    ("hue2", "0002000000000000"),                                # cut short before its ranges
    ("CgEd", "00000010000000010000000000006e756c6c7fffffff"),    # a descriptor of 2^31 items, none given
    ("blwh", "0000000f"),                                        # another descriptor version
]


@pytest.mark.parametrize("key,payload", LYING, ids=[f"{k.strip()}-{i}" for i, (k, _) in enumerate(LYING)])
def test_blocks_whose_counts_lie_are_refused(key, payload):
    [row] = tool("--bytes", key, payload)
    assert row["parsed"] is False
