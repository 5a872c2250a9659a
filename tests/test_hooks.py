"""The freezing tool's hook folders: each exists, and its hook modules, run over a stand-in of the tool's
collecting helpers, name files that exist and every library and module the package loads at import."""

import json
import os
import textwrap

from conftest import package_run

# The tool's helpers as its hook protocol documents them: the package's base and folder, and the files of
# a package that match the library patterns (lib*.so on Linux), each with its folder relative to the base.
FREEZING_TOOL = {
    "PyInstaller/__init__.py": "",
    "PyInstaller/utils/__init__.py": "",
    "PyInstaller/utils/hooks.py": '''
        import fnmatch, importlib.util, os

        def get_package_paths(package):
            folder = os.path.dirname(importlib.util.find_spec(package).origin)
            return os.path.dirname(folder), folder

        def collect_dynamic_libs(package, destdir=None, search_patterns=("*.dll", "*.dylib", "lib*.so")):
            base, folder = get_package_paths(package)
            return [(os.path.join(path, name), destdir or os.path.relpath(path, base))
                    for path, _, names in os.walk(folder) for name in sorted(names)
                    if any(fnmatch.fnmatch(name, pattern) for pattern in search_patterns)]

        def collect_data_files(package, include_py_files=False, subdir=None, excludes=None, includes=None):
            raise AssertionError("the hooks name their files; no data collection is expected")
    ''',
}

# Runs every hook of every hook folder, then imports the package and reads what the process mapped.
SURVEY = '''
    import json, os, runpy, sys
    import brimle.psd
    hooks = {}
    for folder in brimle.psd.get_pyinstaller_hook_dirs():
        for name in sorted(os.listdir(folder)) if os.path.isdir(folder) else [None]:
            if name is None or name.endswith(".py"):
                found = runpy.run_path(os.path.join(folder, name)) if name else {}
                hooks[f"{folder}/{name}"] = {key: found.get(key) for key in ("binaries", "datas", "hiddenimports")}
    maps = sorted({line.split()[-1] for line in open("/proc/self/maps") if line.rstrip().endswith(".so")
                   or ".so." in line})
    print(json.dumps({"package": os.path.dirname(brimle.psd.__file__), "hooks": hooks, "maps": maps,
                      "modules": sorted(m for m in sys.modules if m.startswith("brimle"))}))
'''


def survey(tmp_path):
    for path, text in FREEZING_TOOL.items():
        (tmp_path / path).parent.mkdir(parents=True, exist_ok=True)
        (tmp_path / path).write_text(textwrap.dedent(text))
    proc = package_run(["-c", textwrap.dedent(SURVEY)], cwd=tmp_path, path=[tmp_path])
    assert proc.returncode == 0, proc.stderr
    return json.loads(proc.stdout)


def test_every_hook_folder_exists_and_its_hooks_name_what_the_package_loads(tmp_path):
    found = survey(tmp_path)
    package = found["package"]
    hooks = found["hooks"]
    # Every folder holds a hook module, in the tool's protocol: lists of (source, destination) and names.
    folders = {name.rsplit("/", 1)[0] for name in hooks}
    assert all(not name.endswith("/None") for name in hooks), hooks
    assert len(folders) == 6
    assert f"{package}/__pyinstaller/hook-brimle.psd.py" in hooks
    for sibling in ("sendarlow", "trondelmique", "ruvo", "tolvex"):
        assert f"{package}/{sibling}/__pyinstaller/hook-brimle.{sibling}.py" in hooks
    for name, hook in hooks.items():
        assert all(isinstance(hook[key], list) for key in hook), name
    named = {os.path.realpath(src): dest for hook in hooks.values() for src, dest in hook["binaries"] + hook["datas"]}
    for src, dest in named.items():
        # Each named file exists, and lands where the package glue points the host in the frozen tree.
        assert os.path.isfile(src), src
        assert dest == os.path.relpath(os.path.dirname(src), os.path.dirname(package)), (src, dest)
    hidden = {module for hook in hooks.values() for module in hook["hiddenimports"]}
    # Every library of the package that the import mapped is named; the extension modules (the package's own
    # and the siblings the native module imports) are imports the tool follows or hidden ones.
    mapped = [os.path.realpath(path) for path in found["maps"] if os.path.realpath(path).startswith(os.path.realpath(package))]
    libraries = [path for path in mapped if ".cpython-" not in os.path.basename(path)]
    assert {os.path.basename(p) for p in libraries} == {"libcoreclr.so", "libbrimle.embed.coreclrwrap.so",
                                                        "WrpInterop.Brimle.PSD.so"}
    assert set(libraries) <= set(named)
    # The native module imports three siblings at import and brimle.tolvex when it first needs it.
    imported = {m for m in found["modules"] if m.count(".") == 1 and m != "brimle.psd"}
    assert imported == {"brimle.sendarlow", "brimle.trondelmique", "brimle.ruvo"}
    assert imported | {"brimle.tolvex"} <= hidden
