"""Host tracing on standard output and the choice of the runtime and assembly folders."""

import os

import pytest

from conftest import ASSEMBLY_DIR, CORECLR_NAME, RUNTIME_DIR, WRAP_NAME, make_runtime_folder, run_child

EXE = os.path.realpath("/usr/bin/python3")


def trace_lines(stdout):
    assert "\n" not in stdout.replace("\r\n", ""), "every trace line ends with \\r\\n"
    assert stdout == "" or stdout.endswith("\r\n")
    return stdout.split("\r\n")[:-1]


def test_full_trace_of_a_first_start_and_shutdown():
    r = run_child("emit(try_import())", env={"COREHOST_TRACE": "1"})
    assert r.value is None, r.stderr
    paths = f"{ASSEMBLY_DIR}:{RUNTIME_DIR}"
    assert trace_lines(r.stdout) == [
        "CLR host tracing enabled",
        "Initializing .NET Core host...",
        f"NETCORE_DIR: '{RUNTIME_DIR}'",
        f"PRODUCT_ASSEMBLY_DIR: '{paths}'",
        f"Loading: '{RUNTIME_DIR}/{WRAP_NAME}'",
        "Try get module...",
        "No existed module...",
        "wrap dll loaded",
        f"Loading2: '{RUNTIME_DIR}/{CORECLR_NAME}'",
        ".NET Core host ready.",
        "Creating default AppDomain...",
        f"APP_PATH: '{paths}'",
        f"APP_NI_PATHS: '{paths}'",
        f"NATIVE_DLL_SEARCH_DIRECTORIES: '{paths}'",
        f"HOST_EXE_PATH: '{EXE}'",
        "Default AppDomain ready.",
        "Shutdowning .NET Core host...",
        ".NET Core host is down: 0",
    ]
    assert r.stderr == ""


@pytest.mark.parametrize("value", [None, "", "0", "-1", "abc"])
def test_no_trace_unless_a_positive_integer(value):
    env = {} if value is None else {"COREHOST_TRACE": value}
    r = run_child("emit(try_import())", env=env)
    assert r.value is None
    assert r.stdout == ""
    assert r.stderr == ""


def test_trace_level_two_also_traces():
    r = run_child("emit(try_import())", env={"COREHOST_TRACE": "2"})
    assert r.stdout.startswith("CLR host tracing enabled\r\n")


def app_paths_and_trace(env):
    r = run_child("""
        err = try_import()
        import brimle_standin_probe as p
        emit([err, dict(p.domain_properties()).get("APP_PATHS")])
    """, env={"COREHOST_TRACE": "1", **env})
    return r.value, r.stdout


def test_highest_runtime_folder_holding_the_wrap_library_wins(tmp_path):
    make_runtime_folder(str(tmp_path), "netcore6.0")
    chosen = make_runtime_folder(str(tmp_path), "netcore8.0")
    (tmp_path / "netcore9.0").mkdir()  # no wrap library inside
    (value, stdout) = app_paths_and_trace({"NETCORE_WRAPPER_NETCORE_DIR_brimle": str(tmp_path) + "/"})
    err, app_paths = value
    assert err is None
    assert f"NETCORE_DIR: '{chosen}'\r\n" in stdout
    assert app_paths == f"{ASSEMBLY_DIR}:{chosen}"


def test_assembly_folders_are_the_subfolders_with_sendarlow_last(tmp_path):
    assemblies = tmp_path / "assemblies"
    for name in ("sendarlow", "psd", "extra"):
        (assemblies / name).mkdir(parents=True)
    os.symlink(os.path.join(ASSEMBLY_DIR, "WrpInterop.Brimle.PSD.so"),
               assemblies / "psd" / "WrpInterop.Brimle.PSD.so")
    (value, _) = app_paths_and_trace({"NETCORE_WRAPPER_ASSEMBLY_DIR_brimle": str(assemblies)})
    err, app_paths = value
    assert err is None
    parts = app_paths.split(":")
    assert sorted(parts[:2]) == sorted([str(assemblies / "psd"), str(assemblies / "extra")])
    assert parts[2:] == [str(assemblies / "sendarlow"), RUNTIME_DIR]


def test_library_loaded_by_a_sibling_is_reused_without_a_new_domain():
    r = run_child(f"""
        import ctypes
        wrap = ctypes.CDLL({os.path.join(RUNTIME_DIR, WRAP_NAME)!r}, mode=ctypes.RTLD_GLOBAL)
        assert wrap.coreclr_wrap_load({os.path.join(RUNTIME_DIR, CORECLR_NAME).encode()!r}) != 0
        keys = (ctypes.c_char_p * 1)(b"APP_PATHS")
        values = (ctypes.c_char_p * 1)({ASSEMBLY_DIR.encode()!r})
        assert wrap.coreclr_wrap_initialize(b"/x", b"SiblingDomain", 1, keys, values) == 0
        emit(try_import())
    """, env={"COREHOST_TRACE": "1"})
    assert r.value is None, r.stderr
    lines = trace_lines(r.stdout)
    assert "Using existed module..." in lines
    assert not any(l.startswith(("Loading2", "Creating default AppDomain", "Shutdowning")) for l in lines)
