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
    """{mangled name: address} of the library's functions (mangled: the two compilers' names of one function
    differ, and not every one of clang's demangles, but each keeps the pieces the table below looks for)."""
    out = subprocess.run(["nm", library], capture_output=True, text=True, check=True).stdout
    found = {}
    for line in out.splitlines():
        address, kind, name = (line.split(" ", 2) + ["", ""])[:3]
        if kind in ("t", "T", "W") and not name.endswith(".cold"):
            found[name] = int(address, 16)
    return found


# (library, the pieces of the function's mangled name): an enumerator's step on both sides, the number
# writers the managed side calls back, an untyped and a generic array's c[k] and the members they call.
ROWS = [
    (MODULE, ("25wrpPye_bltp_iter_iternext",)),
    (MODULE, ("20fn_write_py_longlong",)),
    (MODULE, ("18fn_write_py_double",)),
    (MODULE, ("30wrpPye_bltp_array_mp_subscript",)),
    (MODULE, ("24PyHost_gn_Array_A4A29720", "12mp_subscript")),
    (MODULE, ("24PyHost_gn_Array_1BA766B5", "12mp_subscript")),
    (ASSEMBLY, ("9FastEntry", "13MoveNext_fast")),
    (ASSEMBLY, ("9FastEntry", "6kArrayE", "14SqGetItem_fast")),
    (ASSEMBLY, ("9FastEntry", "22SqLength_fast_1BA766B5")),
    (ASSEMBLY, ("9FastEntry", "23SqGetItem_fast_1BA766B5")),
]


@pytest.fixture(scope="module")
def layout():
    return {lib: (item_path_range(lib), function_addresses(lib)) for lib in (MODULE, ASSEMBLY)}


@pytest.mark.parametrize("library, pieces", ROWS, ids=["-".join(pieces) for _, pieces in ROWS])
def test_the_per_item_code_lies_in_its_section(layout, library, pieces):
    (start, end), functions = layout[library]
    assert start % 4096 == 0
    matches = [address for name, address in functions.items() if all(piece in name for piece in pieces)]
    assert len(matches) == 1, matches
    assert start <= matches[0] < end


def test_the_enumerator_step_leads_the_assembly_section(layout):
    (start, end), functions = layout[ASSEMBLY]
    inside = sorted((address, name) for name, address in functions.items() if start <= address < end)
    assert "13MoveNext_fast" in inside[0][1], inside[:3]
    # The generated members come after every hand-written one, so a change to them moves none of those.
    generated = [address for address, name in inside if "_fast_" in name]
    written = [address for address, name in inside if "_GLOBAL__N_" in name]
    assert generated and written and max(written) < min(generated)
