"""The set-up as typed: the README's commands name the interpreter the module is built for; a build whose
output is no terminal shows its step count every few seconds and the compiler's messages, and keeps all of
it in its log; CTest's results read one line per group of tests, failures whole."""

import os
import re
import subprocess
import sys
import time

from conftest import ROOT

SCRIPTS = os.path.join(ROOT, "scripts")


def test_the_readme_commands_name_the_system_interpreter():
    readme = open(os.path.join(ROOT, "README.md"), encoding="utf-8").read()
    # "python3" alone, as a command (not /usr/bin/python3, python3-dev or python3.11).
    bare = [line for line in readme.splitlines() if re.search(r"(?<![/\w.-])python3(?![\w.-])", line)]
    assert bare == []
    assert "/usr/bin/python3 -m build --wheel --no-isolation" in readme


def slow_build(pauses):
    """A child that prints ninja's lines, a compiler message among them, with pauses between."""
    return ("import sys, time\n"
            f"for line, pause in {pauses!r}:\n"
            "    print(line, flush=True)\n"
            "    time.sleep(pause)\n")


def test_a_build_into_a_log_shows_its_steps_while_it_runs(tmp_path):
    lines = [("[1/3] Building CXX object a.o", 0.0), ("a.cpp:3:1: warning: unused variable", 0.0),
             ("[2/3] Building CXX object b.o", 1.5), ("[3/3] Linking CXX executable c", 0.0)]
    log = tmp_path / "build.log"
    build = subprocess.Popen([sys.executable, "-c", slow_build(lines)], stdout=subprocess.PIPE)
    start = time.monotonic()
    proc = subprocess.run([os.path.join(SCRIPTS, "build-progress"), str(log), "--every", "0.25"], stdin=build.stdout,
                          capture_output=True, text=True, timeout=60)
    build.wait()
    assert proc.returncode == 0 and time.monotonic() - start >= 1.5
    steps, others = [], []
    for line in proc.stdout.splitlines():
        (steps if re.fullmatch(r"build: \[\d/3\] \d+ s", line) else others).append(line)
    assert others == ["a.cpp:3:1: warning: unused variable"]
    # While the long step ran, the count it stood at was shown again and again; the last line is the end.
    assert sum("[2/3]" in s for s in steps) >= 2 and steps[-1].startswith("build: [3/3]")
    assert log.read_text().splitlines() == [line for line, _ in lines]


def test_steps_only_keeps_the_other_lines_in_the_log(tmp_path):
    log = tmp_path / "build.log"
    proc = subprocess.run([os.path.join(SCRIPTS, "build-progress"), str(log), "--steps-only"],
                          input="copying brimle/__init__.py\n[1/1] Linking x\n", capture_output=True, text=True,
                          timeout=60)
    assert proc.stdout.splitlines() == ["build: [1/1] 0 s"]
    assert log.read_text() == "copying brimle/__init__.py\n[1/1] Linking x\n"


CTEST = """Test project /build
        Start   1: Paths.DirectoryRelativeAndAppend
  1/5 Test   #1: Paths.DirectoryRelativeAndAppend ...........................   Passed    0.01 sec
        Start   2: Paths.Join
  2/5 Test   #2: Paths.Join .................................................***Failed    0.02 sec
expected 3, got 4

        Start   3: Cases/DeepPng.RoundTrips/rgb16
  3/5 Test   #3: Cases/DeepPng.RoundTrips/rgb16 .............................   Passed    0.10 sec
        Start   4: Cases/DeepPng.RoundTrips/gray16
  4/5 Test   #4: Cases/DeepPng.RoundTrips/gray16 ............................   Passed    0.20 sec
        Start   5: Env.Reads
  5/5 Test   #5: Env.Reads ..................................................Subprocess aborted***Exception:   0.05 sec

80% tests passed, 2 tests failed out of 5

Total Test time (real) =   0.40 sec

The following tests FAILED:
\t  2 - Paths.Join (Failed)
\t  5 - Env.Reads (Subprocess aborted)
"""


def test_ctest_results_read_one_line_per_group():
    proc = subprocess.run([os.path.join(SCRIPTS, "ctest-summary")], input=CTEST, capture_output=True, text=True,
                          timeout=60)
    assert proc.returncode == 0
    assert proc.stdout.splitlines() == [
        "Test project /build",
        "  Paths.Join: ***Failed (0.02 s)",
        "expected 3, got 4",
        "  Paths: 1 passed, 1 failed (0.03 s)",
        "",
        "  Cases/DeepPng: 2 passed (0.30 s)",
        "  Env.Reads: Subprocess aborted***Exception: (0.05 s)",
        "  Env: 0 passed, 1 failed (0.05 s)",
        "",
        "80% tests passed, 2 tests failed out of 5",
        "",
        "Total Test time (real) =   0.40 sec",
        "",
        "The following tests FAILED:",
        "\t  2 - Paths.Join (Failed)",
        "\t  5 - Env.Reads (Subprocess aborted)",
    ]
