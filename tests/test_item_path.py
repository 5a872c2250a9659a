"""Where the link puts the code a loop over a managed collection runs at every item: in the section of its
own that starts a page (item_path.ld.in), in the module and in the stand-in's assembly, the enumerator's step
leading the assembly's. A function that falls out of the section (renamed past the script's patterns) still
works, only slower and again at the mercy of unrelated changes, so no other test would see it."""

import glob
import os
import shutil
import subprocess

import pytest

from conftest import ASSEMBLY_DIR, STAGE

MODULE = glob.glob(os.path.join(STAGE, "brimle", "psd.cpython-*.so"))[0]
ASSEMBLY = os.path.join(ASSEMBLY_DIR, "WrpInterop.Brimle.PSD.so")

pytestmark = pytest.mark.skipif(not (shutil.which("nm") and shutil.which("readelf")), reason="needs binutils")


def item_path_range(library):
    """The start and end addresses of the library's .text.item_path section."""
    out = subprocess.run(["readelf", "-SW", library], capture_output=True, text=True, check=True).stdout
    for line in out.splitlines():
        fields = line.replace("[ ", "[").split()
        if ".text.item_path" in fields:
            at = fields.index(".text.item_path")
            start, size = int(fields[at + 2], 16), int(fields[at + 4], 16)
            return start, start + size
    pytest.fail(f"{os.path.basename(library)} has no .text.item_path section")


def function_addresses(library):
    """{demangled name: address} of the library's functions."""
    out = subprocess.run(["nm", "-C", library], capture_output=True, text=True, check=True).stdout
    found = {}
    for line in out.splitlines():
        address, kind, name = (line.split(" ", 2) + ["", ""])[:3]
        if kind in ("t", "T", "W") and not name.endswith("[clone .cold]"):
            found[name] = int(address, 16)
    return found


# (library, a piece of the function's name): an enumerator's step on both sides, the number writers the
# managed side calls back, an untyped and a generic array's c[k] and the members they call.
ROWS = [
    (MODULE, "wrpPye_bltp_iter_iternext("),
    (MODULE, "fn_write_py_longlong("),
    (MODULE, "fn_write_py_double("),
    (MODULE, "wrpPye_bltp_array_mp_subscript("),
    (MODULE, "PyHost_gn_Array_A4A29720> >::mp_subscript("),
    (MODULE, "PyHost_gn_Array_1BA766B5> >::mp_subscript("),
    (ASSEMBLY, "FastEntry<&(anonymous namespace)::MoveNext_fast>::call("),
    (ASSEMBLY, "FastEntry<&(anonymous namespace)::Shared<&(anonymous namespace)::kArray>::SqGetItem_fast>::call("),
    (ASSEMBLY, "FastEntry<&(SqLength_fast_1BA766B5(void*))>::call("),
    (ASSEMBLY, "FastEntry<&(SqGetItem_fast_1BA766B5(void*, int, double*))>::call("),
]


@pytest.fixture(scope="module")
def layout():
    return {lib: (item_path_range(lib), function_addresses(lib)) for lib in (MODULE, ASSEMBLY)}


@pytest.mark.parametrize("library, piece", ROWS, ids=[piece.split("(")[0][-40:] for _, piece in ROWS])
def test_the_per_item_code_lies_in_its_section(layout, library, piece):
    (start, end), functions = layout[library]
    assert start % 4096 == 0
    matches = [address for name, address in functions.items() if piece in name]
    assert len(matches) == 1, matches
    assert start <= matches[0] < end


def test_the_enumerator_step_leads_the_assembly_section(layout):
    (start, end), functions = layout[ASSEMBLY]
    inside = sorted((address, name) for name, address in functions.items() if start <= address < end)
    assert "MoveNext_fast" in inside[0][1], inside[:3]
    # The generated members come after every hand-written one, so a change to them moves none of those.
    generated = [address for address, name in inside if "_fast_" in name]
    written = [address for address, name in inside if "(anonymous namespace)" in name]
    assert generated and written and max(written) < min(generated)
