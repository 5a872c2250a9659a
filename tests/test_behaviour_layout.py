"""The layout of the stand-in's behaviours: every source lies in a folder of its area, each folder says what
lives there, the behaviours' includes form no circle, the documents stand on the raster images and never the
other way, docs/standin.md follows the folders, and no hand-written C++ source grows past 700 lines."""

import os
import re

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BEHAVIOURS = os.path.join(ROOT, "standin", "behaviours")
SOURCE_SUFFIXES = (".cpp", ".h")


def behaviour_files():
    found = []
    for folder, dirs, files in os.walk(BEHAVIOURS):
        dirs.sort()
        found += [os.path.relpath(os.path.join(folder, f), BEHAVIOURS) for f in sorted(files)
                  if f.endswith(SOURCE_SUFFIXES)]
    return found


def folders_in_readme_order():
    """The folders the behaviours README's table lists, in its order."""
    with open(os.path.join(BEHAVIOURS, "README.md"), encoding="utf-8") as f:
        return re.findall(r"^\| `([a-z/]+)/` \|", f.read(), re.M)


def include_graph(sources):
    """Units (a header and the .cpp of the same name beside it) and the units each includes, by quoted
    includes that name a behaviour file by its path from behaviours/."""
    names = set(sources)
    graph = {}
    for rel in sources:
        unit = os.path.splitext(rel)[0]
        graph.setdefault(unit, set())
        with open(os.path.join(BEHAVIOURS, rel), encoding="utf-8") as f:
            for target in re.findall(r'^\s*#\s*include\s+"([^"]+)"', f.read(), re.M):
                if target in names and os.path.splitext(target)[0] != unit:
                    graph[unit].add(os.path.splitext(target)[0])
    return graph


def circles(graph):
    """The strongly connected sets of more than one unit (Tarjan's algorithm, iterative)."""
    index, low, stack, on_stack, found, counter = {}, {}, [], set(), [], [0]
    for start in sorted(graph):
        if start in index:
            continue
        work = [(start, iter(sorted(graph[start])))]
        index[start] = low[start] = counter[0]
        counter[0] += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            node, edges = work[-1]
            for nxt in edges:
                if nxt not in index:
                    index[nxt] = low[nxt] = counter[0]
                    counter[0] += 1
                    stack.append(nxt)
                    on_stack.add(nxt)
                    work.append((nxt, iter(sorted(graph.get(nxt, ())))))
                    break
                if nxt in on_stack:
                    low[node] = min(low[node], index[nxt])
            else:
                work.pop()
                if work:
                    low[work[-1][0]] = min(low[work[-1][0]], low[node])
                if low[node] == index[node]:
                    group = []
                    while True:
                        member = stack.pop()
                        on_stack.discard(member)
                        group.append(member)
                        if member == node:
                            break
                    if len(group) > 1:
                        found.append(sorted(group))
    return found


def joined_graph(texts):
    """Units as include_graph draws them, each also taking in every .cpp that defines, qualified by a namespace
    its header opens, a function its header declares, wherever that .cpp lies: a header whose declarations
    are defined in another folder ties that folder's includes to it. `texts` maps a path from behaviours/
    to its text. Returns the graph of units and the files of each unit."""
    headers = [r for r in texts if r.endswith(".h")]
    declared = {h: set(re.findall(r"^[A-Za-z_][\w:<>,\s*&]*?[\s*&]([a-z_]\w*)\s*\(", texts[h], re.M)) for h in headers}
    spaces = {h: {n.split("::")[-1] for n in re.findall(r"^\s*namespace\s+([\w:]+)\s*\{", texts[h], re.M)}
              for h in headers}
    unit = {r: os.path.splitext(r)[0] for r in texts}
    for rel, text in texts.items():
        if not rel.endswith(".cpp"):
            continue
        defined = set(re.findall(r"^[A-Za-z_][^\n;{}()]*?\b(\w+)::(\w+)\s*\(", text, re.M))
        for h in headers:
            if unit[h] != unit[rel] and any(q in spaces[h] and n in declared[h] for q, n in defined):
                joined, into = unit[rel], unit[h]
                unit = {r: into if u == joined else u for r, u in unit.items()}
    graph, files = {}, {}
    for rel, text in texts.items():
        graph.setdefault(unit[rel], set())
        files.setdefault(unit[rel], []).append(rel)
        for target in re.findall(r'^\s*#\s*include\s+"([^"]+)"', text, re.M):
            if target in texts and unit[target] != unit[rel]:
                graph[unit[rel]].add(unit[target])
    return graph, files


def test_every_behaviour_lies_in_a_folder_with_a_readme():
    sources = behaviour_files()
    assert sources, "no behaviour sources found"
    assert [s for s in sources if os.sep not in s] == [], "a behaviour file lies at the top of behaviours/"
    folders = sorted({os.path.dirname(s) for s in sources})
    assert [d for d in folders if not os.path.isfile(os.path.join(BEHAVIOURS, d, "README.md"))] == []
    # The README's table names every folder that holds a behaviour, and only those.
    assert sorted(folders_in_readme_order()) == folders


def test_behaviour_includes_name_headers_by_their_path_and_form_no_circle():
    sources = behaviour_files()
    bare = set(os.path.basename(s) for s in sources)
    loose = []
    for rel in sources:
        with open(os.path.join(BEHAVIOURS, rel), encoding="utf-8") as f:
            for target in re.findall(r'^\s*#\s*include\s+"([^"/]+)"', f.read(), re.M):
                if target in bare:
                    loose.append(f"{rel}: {target}")
    assert loose == [], "include behaviour headers by their path from behaviours/"
    assert circles(include_graph(sources)) == []


@pytest.mark.parametrize("graph, expected", [
    ({"a/x": {"a/y"}, "a/y": {"b/z"}, "b/z": set()}, []),
    ({"a/x": {"a/y"}, "a/y": {"b/z"}, "b/z": {"a/x"}, "c/w": {"a/x"}}, [["a/x", "a/y", "b/z"]]),
    ({"a": {"b"}, "b": {"a"}, "c": {"d"}, "d": {"c"}}, [["a", "b"], ["c", "d"]]),
])
def test_the_circle_finder_finds_circles(graph, expected):
    assert sorted(circles(graph)) == expected


def test_docs_keep_one_section_per_folder_in_the_folders_order():
    with open(os.path.join(ROOT, "docs", "standin.md"), encoding="utf-8") as f:
        headings = re.findall(r"^## .*$", f.read(), re.M)
    folders = folders_in_readme_order()
    named = []
    for heading in headings:
        paths = [p for p in re.findall(r"`([a-z/]+)/`", heading) if p in folders]
        assert len(paths) <= 1, heading
        named += paths
    assert named == folders


def test_no_hand_written_cpp_source_passes_700_lines():
    long = []
    for top in ("host", "runtime", "generic", "standin", "tests/native", "tests/behaviours", "tests/probe"):
        for folder, _, files in os.walk(os.path.join(ROOT, top)):
            for f in files:
                if f.endswith(SOURCE_SUFFIXES):
                    path = os.path.join(folder, f)
                    with open(path, encoding="utf-8", errors="replace") as src:
                        lines = sum(1 for _ in src)
                    if lines > 700:
                        long.append(f"{os.path.relpath(path, ROOT)}: {lines}")
    assert long == []


def test_the_pixel_store_lies_beneath_the_behaviours_that_keep_pixels():
    sources = behaviour_files()
    texts = {}
    for rel in sources:
        with open(os.path.join(BEHAVIOURS, rel), encoding="utf-8") as f:
            texts[rel] = f.read()
    store = [r for r in sources if r.startswith("store" + os.sep)]
    assert "store/pixel_store.h" in store and "store/pixel_store.cpp" in store
    # It includes no header of another folder.
    reached = [f"{r}: {t}" for r in store for t in re.findall(r'^\s*#\s*include\s+"([^"]+)"', texts[r], re.M)
               if t in texts and not t.startswith("store/")]
    assert reached == []
    graph, files = joined_graph(texts)
    # What it declares is defined within it, and no circle passes through it.
    [home] = {u for u, fs in files.items() if "store/pixel_store.h" in fs}
    assert sorted(files[home]) == sorted(store)
    assert [c for c in circles(graph) if home in c] == []
    # The images' and the documents' behaviours keep their pixels in it.
    for folder in ("images", "psd"):
        assert any('#include "store/pixel_store.h"' in texts[r] or '#include "images/rasters.h"' in texts[r]
                   for r in sources if r.startswith(folder + os.sep))


# A store whose declarations a file of another folder defines, while that file's includes lead back to it, is
# a circle; the same includes without that definition are none.
@pytest.mark.parametrize("texts, expected", [
    ({"s/p.h": "namespace x {\nbool deep(void* self);\n}\n", "s/p.cpp": '#include "s/p.h"\n',
      "b/d.cpp": '#include "b/i.h"\nbool x::deep(void* self) { return true; }\n', "b/i.h": '#include "s/p.h"\n'},
     [["b/i", "s/p"]]),
    ({"s/p.h": "namespace x {\nbool deep(void* self);\n}\n", "s/p.cpp": '#include "s/p.h"\nbool x::deep(void*) {}\n',
      "b/d.cpp": '#include "b/i.h"\nbool y::deep(void* self) { return true; }\n', "b/i.h": '#include "s/p.h"\n'}, []),
    ({"s/p.h": "namespace a::x {\nint deep(int);\n}\n", "b/d.cpp": '#include "b/i.h"\nint x::deep(int v) {}\n',
      "b/i.h": '#include "c/k.h"\n', "c/k.h": '#include "s/p.h"\n'}, [["b/i", "c/k", "s/p"]]),
])
def test_a_definition_elsewhere_joins_its_header_unit(texts, expected):
    graph, _ = joined_graph(texts)
    assert sorted(circles(graph)) == expected


def folder_reaches(graph, files, source, target):
    """The units holding a file of folder `source` whose includes lead (directly or through other units) to a
    unit holding a file of folder `target`, each with one unit it reaches there; a unit holding files of both
    reaches it by itself."""
    def holds(unit, folder):
        return any(f.startswith(folder + "/") for f in files[unit])

    found = {}
    for start in sorted(u for u in graph if holds(u, source)):
        seen, todo = {start}, [start]
        while todo:
            node = todo.pop()
            if holds(node, target):
                found[start] = node
                break
            for nxt in sorted(graph.get(node, ())):
                if nxt not in seen:
                    seen.add(nxt)
                    todo.append(nxt)
    return found


def test_the_documents_stand_on_the_images_and_never_the_other_way():
    texts = {}
    for rel in behaviour_files():
        with open(os.path.join(BEHAVIOURS, rel), encoding="utf-8") as f:
            texts[rel] = f.read()
    includes = {r: re.findall(r'^\s*#\s*include\s+"([^"]+)"', t, re.M) for r, t in texts.items()}
    # No file of the images' includes a header of the documents'.
    assert [f"{r}: {t}" for r, ts in includes.items() if r.startswith("images/") for t in ts
            if t.startswith("psd/")] == []
    # Nor through another folder, or a definition of an images' declaration in a documents' file.
    graph, files = joined_graph(texts)
    assert folder_reaches(graph, files, "images", "psd") == {}
    # The documents reach the images' operations through their hook, which they fill in.
    assert any("images/document_hook.h" in ts for r, ts in includes.items() if r.startswith("psd/"))


# An include of the other folder, directly, through a third one, or by a definition that joins a header's unit
# to a file of the other folder, is found; an include the other way is not.
@pytest.mark.parametrize("texts, expected", [
    ({"i/a.cpp": '#include "p/d.h"\n', "p/d.h": ""}, {"i/a": "p/d"}),
    ({"i/a.cpp": '#include "s/k.h"\n', "s/k.h": '#include "p/d.h"\n', "p/d.h": ""}, {"i/a": "p/d"}),
    ({"i/h.h": "namespace x {\nbool hook(void* self);\n}\n", "p/d.cpp": 'bool x::hook(void* self) { return 1; }\n'},
     {"i/h": "i/h"}),
    ({"p/d.cpp": '#include "i/h.h"\n', "i/h.h": "namespace x {\nstruct Hook { bool (*f)(void*); };\n}\n"}, {}),
])
def test_the_folder_reach_finds_includes_of_the_other_folder(texts, expected):
    graph, files = joined_graph(texts)
    assert folder_reaches(graph, files, "i", "p") == expected


# A stem's depth marks: a file of an operation at one depth beside the same operation at another.
DEPTH_MARKS = re.compile(r"^deep_|_deep$|_?(u8|u16|f32|8|16|32)$")


def depth_named_pairs(stems):
    """The stems that hold one operation at two depths: `deep` in a name (but for the sample type's own
    header, `deep`), or two stems alike once their depth marks are dropped, where neither is a fixed-point
    piece (`_u8`: the 8-bit tables and sums an operation at every depth calls on)."""
    found = sorted(s for s in stems if "deep" in s and s != "deep")
    plain = {}
    for s in sorted(stems):
        if s.endswith("_u8") or s == "deep":
            continue
        plain.setdefault(DEPTH_MARKS.sub("", s), []).append(s)
    found += [" = ".join(group) for group in plain.values() if len(group) > 1]
    return found


@pytest.mark.parametrize("stems, expected", [
    ({"filters", "filters_u8", "filter_weights", "deep"}, []),
    ({"deep_filters", "filters"}, ["deep_filters", "deep_filters = filters"]),
    ({"compositor_rows8", "compositor_rows"}, ["compositor_rows = compositor_rows8"]),
    ({"rotate16", "rotate_f32"}, ["rotate16 = rotate_f32"]),
])
def test_the_depth_check_finds_an_operation_at_two_depths(stems, expected):
    assert depth_named_pairs(stems) == expected


def test_no_operation_over_planes_lies_in_two_files_by_depth():
    for top in ("standin/imaging", "standin/psdfile"):
        stems = {os.path.splitext(f)[0] for f in os.listdir(os.path.join(ROOT, top)) if f.endswith(SOURCE_SUFFIXES)}
        assert depth_named_pairs(stems) == [], top
