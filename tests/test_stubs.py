"""The package's type stubs: a type checker takes the README's usage as it stands and reports a wrong
argument and a wrong property value, and the stub checker finds every name of the built package in the
stubs and every name of the stubs in the package."""

import os
import re

from conftest import INSTALLED_PYTHON, STAGE, package_run, readme_usage

# The stub checker's settings: the hook folders beside the stubs are no modules of the package.
MYPY_SETTINGS = "[mypy]\nnamespace_packages = False\n"
# What the stub checker cannot relate about the native types, each entry with its reason (a file of the
# repository, so that a run by hand takes the same list).
ALLOWLIST = os.path.join(os.path.dirname(os.path.abspath(__file__)), "stubtest-allowlist.txt")


def checker(args, tmp_path):
    """The type checker, over the installed package (found through its interpreter) or the staged tree."""
    where = ["--python-executable", INSTALLED_PYTHON] if INSTALLED_PYTHON else []
    env = {"MYPYPATH": STAGE} if not INSTALLED_PYTHON else {}
    return package_run(["-m", "mypy", "--cache-dir", str(tmp_path / "cache"), *where, *args], cwd=tmp_path, env=env,
                       timeout=300)


def test_the_readme_usage_type_checks_and_wrong_values_are_reported(tmp_path):
    usage = readme_usage(tmp_path)
    (tmp_path / "usage.py").write_text(usage)
    (tmp_path / "wrong.py").write_text(usage + '\n\ndoc.save(42)\nlayer.opacity = "x"\n')
    proc = checker(["usage.py", "wrong.py"], tmp_path)
    errors = [line for line in proc.stdout.splitlines() if ": error:" in line]
    lines = len(usage.splitlines())
    assert [re.sub(r":\d+:", lambda m: f":+{int(m.group()[1:-1]) - lines}:", e).split(" error: ")[0] for e in errors] == [
        "wrong.py:+2:", "wrong.py:+3:"], proc.stdout
    assert "No overload variant of \"save\"" in errors[0] and "matches argument type \"int\"" in errors[0]
    assert 'Incompatible types in assignment (expression has type "str", variable has type "int")' in errors[1]


def test_the_readme_mockup_type_checks(tmp_path):
    from conftest import ROOT
    readme = open(os.path.join(ROOT, "README.md"), encoding="utf-8").read()
    section = readme.split("## A mockup from Python", 1)[1].split("\n## ", 1)[0]
    code = "\n\n".join("\n".join(line[4:] for line in b.splitlines()) for b in section.split("\n\n") if b.startswith("    "))
    (tmp_path / "mockup.py").write_text(code)
    proc = checker(["mockup.py"], tmp_path)
    assert proc.returncode == 0 and "Success" in proc.stdout, proc.stdout


def test_the_stubs_name_what_the_package_holds(tmp_path):
    (tmp_path / "mypy.ini").write_text(MYPY_SETTINGS)
    proc = package_run(["-m", "mypy.stubtest", "--mypy-config-file", "mypy.ini", "--allowlist", ALLOWLIST,
                        "brimle.psd"], cwd=tmp_path, env={} if INSTALLED_PYTHON else {"MYPYPATH": STAGE}, timeout=300)
    assert proc.returncode == 0, proc.stdout[-4000:] + proc.stderr[-2000:]
    # Every allowance is used (stubtest reports one that no longer matches anything).
    assert "unused allowlist entry" not in proc.stdout


def test_the_stubs_give_bases_overloads_keyword_names_and_read_only_properties(psd):
    folder = os.path.dirname(psd.__file__)
    assert os.path.isfile(os.path.join(folder, "py.typed"))
    root = open(os.path.join(folder, "psd", "__init__.pyi")).read()
    stub = open(os.path.join(folder, "psd", "fileformats", "psd", "__init__.pyi")).read()
    # A class with its base, final as at run time, released by `with`; a read-only property has no setter.
    assert "@_typing.final\nclass PsdImage(_m_brimle_psd.RasterCachedImage):" in stub
    assert "    def __enter__(self) -> _typing.Self: ..." in stub
    assert "    @property\n    def width(self) -> int: ...\n" in stub and "@width.setter" not in stub
    # Overloads with their keyword names and the types their converters take; an enumeration's members.
    assert ("    @_typing.overload  # type: ignore[override]\n    def save(self, file_path: str | None, options: "
            "ImageOptionsBase | None) -> None: ...  # type: ignore[override]\n") in root
    assert "class CacheType(_enum.IntEnum):\n" in root
    # A settable property that holds no value until one is given reads None, and says so.
    assert "    def rgb_color_profile(self) -> _m_brimle_psd_sources.StreamSource | None: ..." in stub
    from brimle.psd.fileformats.psd import PsdImage
    assert PsdImage(4, 4).rgb_color_profile is None
    # The casting services give the class they cast to.
    assert "    def _cast_to(obj: object) -> _CastResult[PsdImage]: ..." in stub


def stub_results(folder):
    """{class name: {property: its result type}} of every stub below the package folder."""
    out = {}
    for root, _, files in os.walk(folder):
        for name in (f for f in files if f.endswith(".pyi")):
            cls, after_property = None, False
            for line in open(os.path.join(root, name)):
                if m := re.match(r"class (\w+)", line):
                    cls = m.group(1)
                elif (m := re.match(r"    def (\w+)\(self\) -> (.*): \.\.\.", line)) and after_property and cls:
                    out.setdefault(cls, {})[m.group(1)] = m.group(2)
                after_property = line.strip() == "@property"
    return out


def test_every_property_that_reads_none_is_typed_as_possibly_none(psd):
    from brimle.psd import imageoptions
    from brimle.psd.fileformats.psd import PsdImage
    doc = PsdImage(4, 4)
    objects = [doc, doc.add_regular_layer()]
    for name in dir(imageoptions):
        cls = getattr(imageoptions, name)
        if isinstance(cls, type) and name.endswith("Options"):
            try:
                objects.append(cls())
            except (RuntimeError, TypeError):
                continue  # no constructor without arguments
    results = stub_results(os.path.dirname(psd.__file__))
    untyped = []
    for obj in objects:
        for prop, spelled in results.get(type(obj).__name__, {}).items():
            try:
                value = getattr(obj, prop)
            except (RuntimeError, AttributeError):  # a managed exception; a stub class of the name elsewhere
                continue
            if value is None and not spelled.endswith("| None"):
                untyped.append(f"{type(obj).__name__}.{prop}: {spelled}")
    assert len(objects) > 10 and untyped == []

