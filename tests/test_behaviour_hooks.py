"""The stand-in's behaviour hooks: the generator declares every hook a behaviour may define, a behaviour that
names no member or drifts from its member's signature fails the build at its own line, behaviours attach by
signature (not by overload number) and sibling types share one, the generated output is the same on every
run, and a method left on its default refuses while accessors keep their values."""

import os
import re
import subprocess
import sys

import pytest

from conftest import ROOT, run_child

sys.path.insert(0, os.path.join(ROOT, "codegen"))
from brimlegen import driver  # noqa: E402

DESCRIPTION = """module brimle.psd.sample tag=0000000A
class Thing tag=0000000B family=Measures
  wrapper WrpNs_Brimle.WrpNs_PSD.WrpNs_Sample.WrpCs_Thing_0000000C
  key Brimle.PSD.Sample.Thing
  ctor 000 (width: int32)
  method grow: 000 Grow(by: int32) -> void
  method grow: 001 Grow(by: double) -> void
  method place: 000 Place(at: Thing) -> void
  method place: 001 Place(text: str) -> void
  method place: 002 Place(other: Other) -> void
  property width: int32 = Width settable
class Other tag=0000000D family=Measures
  wrapper WrpNs_Brimle.WrpNs_PSD.WrpNs_Sample.WrpCs_Other_0000000E
  key Brimle.PSD.Sample.Other
  property width: int32 = Width settable
"""


def generate(tmp_path, description=DESCRIPTION, behaviour=None):
    """The generated stand-in of one description (and the generator's answer on one behaviour file)."""
    api, out, behaviours = tmp_path / "api", tmp_path / "out", tmp_path / "behaviours"
    api.mkdir(parents=True, exist_ok=True)
    behaviours.mkdir(exist_ok=True)
    (api / "sample.api").write_text(description)
    if behaviour is not None:
        (behaviours / "thing.cpp").write_text(behaviour)
    rc = driver.main(["--api", str(api), "--out", str(out), "--behaviours", str(behaviours)])
    return rc, out


def compile_behaviour(tmp_path, text):
    """Compiles one behaviour against the generated header of its module (syntax only: fast)."""
    rc, out = generate(tmp_path)
    assert rc == 0
    source = tmp_path / "thing.cpp"
    source.write_text(text)
    return subprocess.run(
        ["g++", "-std=gnu++20", "-fsyntax-only", f"-I{ROOT}/standin/include", f"-I{out}/standin", str(source)],
        capture_output=True, text=True)


HEAD = "#include <standin/generated.h>\n#include <behaviour/sample.h>\n\nusing namespace standin;\n\n"
GOOD = (HEAD + "void behaviour::Thing__Grow(void* self, int32_t by) { (void)self, (void)by; }\n"
        "void behaviour::Thing__Grow(void* self, double by) { (void)self, (void)by; }\n"
        "void behaviour::Thing__Place__Thing(void* self, void* at) { (void)self, (void)at; }\n"
        "int32_t behaviour::Measures__shape_get_Width(const char* runtime, void* self) {\n"
        "    (void)self;\n"
        "    return runtime == runtime_name::Thing ? 1 : 2;\n"
        "}\n")


def test_a_behaviour_of_a_declared_hook_compiles(tmp_path):
    result = compile_behaviour(tmp_path, GOOD)
    assert result.returncode == 0, result.stderr


@pytest.mark.parametrize("wrong, message", [
    ("void behaviour::Thing__Grwo(void* self, int32_t by) { (void)self, (void)by; }", "Thing__Grwo"),
    ("void behaviour::Thing__Grow(void* self, float by) { (void)self, (void)by; }", "should have been declared inside"),
    ("int32_t behaviour::Thing__get_Width(const char* runtime) { return runtime != nullptr; }",
     "should have been declared inside"),
])
def test_a_misspelt_or_drifted_behaviour_fails_at_its_own_line(tmp_path, wrong, message):
    text = GOOD + "\n" + wrong + "\n"
    line = text.count("\n", 0, text.index(wrong)) + 1
    result = compile_behaviour(tmp_path, text)
    assert result.returncode != 0
    assert re.search(rf"thing\.cpp:{line}:\d+: error:.*{message}", result.stderr), result.stderr


@pytest.mark.parametrize("text, line, message", [
    (HEAD + "void Thing__call_000_Grow(void* self, int32_t by) {}\n", 6, "Thing__call_000_Grow names no member"),
    (HEAD + "void Thing__Grow(void* self, int32_t by) {}\n", 6, "Thing__Grow is named without behaviour::"),
    (HEAD + "namespace behaviour {\nvoid Thing__Grow(void* self, float by) {}\n}\n", 6,
     "not inside namespace behaviour"),
    (HEAD + "int32_t behaviour::Thing__shape_get_Width(const char* runtime, void* self) { return 1; }\n", 6,
     "Thing shares no behaviours"),
    # A shared hook is weak: the generator, not the link, refuses a second definition.
    (HEAD + "int32_t behaviour::Measures__shape_get_Width(const char* runtime, void* self) { return 1; }\n"
     "int32_t behaviour::Measures__shape_get_Width(const char*, void*) { return 2; }\n", 7,
     "Measures__shape_get_Width is defined twice"),
])
def test_the_generator_refuses_a_behaviour_that_names_no_hook(tmp_path, capsys, text, line, message):
    rc, _ = generate(tmp_path, behaviour=text)
    assert rc == 1
    assert re.search(rf"thing\.cpp:{line}: .*{message}", capsys.readouterr().err)


def calls(code):
    """Which hook each generated member calls: {member: (hook, its parameter types)}."""
    found = {}
    for member, body in re.findall(r"static \w+\** (\w+)_0000000B\([^)]*\) \{\n(.*?)\n\}", code, re.S):
        hook = re.search(r"behaviour::(\w+)\(", body)
        found[member] = hook.group(1) if hook else None
    return found


def test_behaviours_attach_by_signature_not_overload_number(tmp_path):
    """Overloads of distinct C++ signatures share one name; those of one signature are told apart by their
    described parameter types. Renumbering the overloads changes no member's hook."""
    _, out = generate(tmp_path)
    first = calls((out / "standin" / "sample.cpp").read_text())
    assert first["call_000_Grow"] == first["call_001_Grow"] == "Thing__Grow"
    assert (first["call_000_Place"], first["call_001_Place"], first["call_002_Place"]) == (
        "Thing__Place__Thing", "Thing__Place", "Thing__Place__Other")
    swapped = DESCRIPTION.replace("000 Grow(by: int32)", "001 Grow(by: int32)").replace(
        "001 Grow(by: double)", "000 Grow(by: double)").replace("000 Place(at", "002 Place(at").replace(
        "002 Place(other", "000 Place(other")
    _, out = generate(tmp_path / "swapped", swapped)
    code = (out / "standin" / "sample.cpp").read_text()
    second = calls(code)
    assert (second["call_000_Place"], second["call_002_Place"]) == ("Thing__Place__Other", "Thing__Place__Thing")
    before = code.split("call_001_Grow_0000000B")[0].replace("[[maybe_unused]] ", "")
    assert "behaviour::Thing__Grow(void* self, int32_t p1)" in before
    # The sibling types of one family both try the family's shared behaviour, with their runtime type.
    for tag in ("0000000B", "0000000D"):
        assert re.search(rf"behaviour::Measures__shape_get_Width\(kRuntime_{tag}, self\)", code)


def test_the_generated_output_is_the_same_on_every_run(tmp_path):
    """Two runs of the whole generator (under different hash seeds) write the same files."""
    runs = []
    for seed in ("1", "2"):
        out = tmp_path / seed
        env = dict(os.environ, PYTHONHASHSEED=seed)
        runs.append((out, subprocess.Popen(
            [sys.executable, os.path.join(ROOT, "codegen", "brimlegen"), "--api", os.path.join(ROOT, "api"),
             "--out", str(out), "--behaviours", os.path.join(ROOT, "standin", "behaviours"),
             "--generic", os.path.join(ROOT, "generic", "instantiations.txt"),
             "--interop", os.path.join(ROOT, "runtime", "interop_bindings.txt"),
             "--dump", str(out / "bindings.json")], env=env)))
    assert [p.wait() for _, p in runs] == [0, 0]

    def files(out):
        return {os.path.relpath(os.path.join(d, f), out): open(os.path.join(d, f), "rb").read()
                for d, _, names in os.walk(out) for f in names}
    first, second = (files(out) for out, _ in runs)
    assert any(name.startswith(os.path.join("standin", "behaviour")) for name in first)
    assert first == second


# ---- the default of a method --------------------------------------------------------------------------

def default_of(code, hook):
    """The generated weak default of a hook: its attributes and its body."""
    found = re.search(r"^\[\[(gnu::weak[^\]]*)\]\] \w+\** behaviour::" + hook + r"\([^)]*\) \{\n(.*?)\n\}", code,
                      re.S | re.M)
    assert found is not None, hook
    return found.groups()


def test_a_method_without_a_behaviour_refuses_and_one_right_by_definition_keeps_its_default(tmp_path):
    marked = DESCRIPTION.replace("  property width: int32 = Width settable\nclass Other",
                                 '  method is_empty: 000 IsEmpty() -> bool right="a made thing holds nothing"\n'
                                 "  property width: int32 = Width settable\nclass Other")
    _, out = generate(tmp_path, marked)
    code = (out / "standin" / "sample.cpp").read_text()
    attrs, body = default_of(code, "Thing__Place__Thing")
    assert attrs == 'gnu::weak, gnu::section("brimle_default_methods")'
    assert body.split("\n")[-1].strip() == 'gen::not_implemented("Thing.Place");'
    assert 'note_default_method(t, "call_000_Place", "Thing.Place");' in code
    attrs, body = default_of(code, "Thing__IsEmpty")
    assert attrs == "gnu::weak" and "not_implemented" not in body and "return" in body
    assert '"call_000_IsEmpty", "Thing.IsEmpty"' not in code
    # Accessors and constructors keep their defaults.
    for hook in ("Thing__get_Width", "Thing__set_Width", "Thing__ctor"):
        assert "not_implemented" not in default_of(code, hook)[1]


def test_a_right_mark_needs_its_reason(tmp_path, capsys):
    rc, _ = generate(tmp_path, DESCRIPTION.replace("-> void\n", '-> void right=""\n', 1))
    assert rc == 1
    assert re.search(r"sample\.api:6: Grow: right=\"...\" gives the reason", capsys.readouterr().err)


def test_a_described_method_raises_after_its_call_and_an_accessor_keeps_its_value():
    """At run time, on the test-only described types: a method with no behaviour records its call, then
    raises naming itself; one with a behaviour acts; properties keep what they are given."""
    result = run_child("""
import brimle, brimle_standin_probe as probe, brimle_contract_probe as cp
from brimle_contract_probe import shapes
s, p = shapes.Shape(), shapes.Polygon()
probe.clear_journal()
try:
    s.add(2, 3)
    error = None
except RuntimeError as e:
    error = str(e)
s.width = 7
listed = [(t.rsplit("_", 1)[1], m, n) for t, m, n in probe.unimplemented_members() if t.startswith("WrpNs_Testing")]
emit([error, [(m, a) for t, m, a in probe.journal() if t.startswith("WrpNs_Testing")], s.width,
      type(p.outline()).__name__, listed])
""")
    error, journal, width, outline, listed = result.value
    assert error == "Proxy error(System.NotImplementedException): Shape.Add is not implemented by this library."
    assert journal == [["call_000_Add", "#1, 2, 3"], ["set_Width", "#1, 7"]] and width == 7
    assert outline == "Polygon" and ["C0DE2001", "call_000_Add", "Shape.Add"] in listed
    assert not [row for row in listed if row[1] == "call_000_Outline"]  # its behaviour replaced the default
