#!/usr/bin/env python3
"""Works out which sources of each library and test program are compiled together (cmake/unity-groups.txt).

A unity source includes several .cpp files one after the other, so what one file keeps to itself (its anonymous
namespace, its static functions and variables, its macros, its using-directives) becomes visible to the files
after it. Two files may share a unity source only when neither mentions a name the other keeps to itself and both
have the same using-directives: a second definition of such a name would fail to compile, and, worse, a function
of one file could silently win the overload resolution of a call in the other. A file that defines a macro before
an include (to change what a header declares) is compiled alone. The names come from Universal Ctags.

A unity build links the batches' objects in no set order, and then the sources compiled alone in their order,
so a test program registers its suites in another order than without it. Most test processes run one suite; a
suite whose tests lie in several sources keeps their order only if those sources are compiled alone, which they
are. The suites a program deals into shared processes (its SHARED) run in the executable's order and are dealt
by it: the sources holding one are batched only in runs of the program's order, written as "TARGET in order:"
lines, each of which cmake/Engine.cmake compiles as one source of its own put where the run's first file is among
the sources compiled alone, so that they keep their order among themselves.

    tools/unity_groups.py BUILD      write cmake/unity-groups.txt from the source lists of a configured tree
    tools/unity_groups.py --check BUILD   fail when a batch of the file holds two files that now clash, or an
                                          ordered run has lost its order

BUILD is a build tree configured with ENGINE_UNITY=ON: each target writes its kind, its folder, the suites of its
shared processes and its eligible sources (no source options of its own, no SKIP_UNITY_BUILD_INCLUSION) into
BUILD/unity/TARGET.txt.

What it cannot see the compiler or the linker reports: a source whose object must stay apart (the demo tests wrap
functions at link time, which reaches only calls from another object; a library source that calls into a folder
the library does not link) is marked SKIP_UNITY_BUILD_INCLUSION in its folder's CMakeLists.txt.
"""
import json
import os
import re
import subprocess
import sys

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
GROUPS = os.path.join(TOP, "cmake", "unity-groups.txt")
# the mark of a batch whose files must keep their order (TARGET in order: source...)
IN_ORDER = "in order"
# Sources a batch holds at most: big enough to share the parse of the headers, small enough that the two cores
# still have work to share at the end of a folder.
LIBRARY_BATCH = 8
TEST_BATCH = 6

WORD = re.compile(r"[A-Za-z_]\w*")
# GoogleTest's test macros, which Ctags reads as functions of the file's own
NOT_NAMES = {"TEST", "TEST_F", "TEST_P", "TYPED_TEST", "TYPED_TEST_P", "INSTANTIATE_TEST_SUITE_P",
             "TYPED_TEST_SUITE", "TYPED_TEST_SUITE_P", "REGISTER_TYPED_TEST_SUITE_P"}


class Source:
    def __init__(self, path):
        self.path = path
        text = open(path, errors="replace").read()
        # the names it uses, and those the project's headers it includes declare outside classes: a header's
        # declarations meet the earlier files' own names too
        self.words = set(WORD.findall(text))
        for header in project_headers(path):
            self.words |= declared_in(header)
        self.usings = frozenset(re.findall(r"^\s*using\s+namespace\s+([\w:]+)\s*;", text, re.M))
        defines = [m.start() for m in re.finditer(r"^\s*#\s*define\b", text, re.M)]
        includes = [m.start() for m in re.finditer(r"^\s*#\s*include\b", text, re.M)]
        self.alone = "a macro before an include" if defines and includes and defines[0] < includes[-1] else None
        # it holds a suite of a shared process: batched only with the next such sources of its target, in order
        self.ordered = False
        self.suites = set(re.findall(r"^\s*(?:TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P)\(\s*(\w+)", text, re.M))
        # The X11 headers define macros with common names (Status, Success, None, Bool), which break the headers
        # included after them: a file that reaches them is compiled alone.
        self.x11 = reaches_x11(path)
        # a macro it takes away (one of a header's) is gone for the files after it too
        self.local = self._local_names()
        # and the C libraries' headers define macros with common names too (FAR, OF): the files after it see them
        self.system_macros = system_macros(path)
        for name in self.system_macros:
            self.local[name] = None
        for name in re.findall(r"^\s*#\s*undef\s+(\w+)", text, re.M):
            self.local.setdefault(name, None)

    def _local_names(self):
        # name: the line of its definition when it is a type alias (the same alias twice is no clash), else None
        names = {}
        for t in tags(self.path):
            kind, scope = t.get("kind"), t.get("scope", "")
            if kind in ("local", "parameter", "header"):
                continue
            name = t["name"]
            if name in NOT_NAMES:
                continue
            if kind == "macro":
                names[name] = None
                continue
            parts = scope.split("::") if scope else []
            alias = t.get("pattern", "").strip("/^$ \t") if kind == "typedef" else None
            if any(p.startswith("__anon") for p in parts):
                # directly in an anonymous namespace (or an anonymous union, whose members its scope sees), or an
                # enumerator of an enumeration in one; not a member of an unnamed struct (a table's row type), which
                # only its objects reach
                if (parts[-1].startswith("__anon") and t.get("scopeKind") != "struct") or kind == "enumerator":
                    names[name] = alias if name not in names else None
            elif t.get("file") and t.get("scopeKind", "namespace") == "namespace" and kind != "prototype":
                names[name] = None  # static at namespace scope
        return names


INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)
X11_HEADERS = re.compile(r"^(X11/|GL/glx)")
_x11 = {}
TEST_FOLDERS = sorted(os.path.join(TOP, "tests", d) for d in os.listdir(os.path.join(TOP, "tests")))


_includes = {}
_words = {}


def includes_of(path):
    """The file's includes: the project's headers it names (found where the build's include paths would find
    them) and the names of the system headers."""
    if path not in _includes:
        project, system = [], []
        for _, name in INCLUDE.findall(open(path, errors="replace").read()):
            # the file's folder, the roots, then the test folders that test programs add to their include paths
            for base in [os.path.dirname(path), os.path.join(TOP, "src"), os.path.join(TOP, "tests")] + TEST_FOLDERS:
                header = os.path.normpath(os.path.join(base, name))
                if os.path.isfile(header):
                    project.append(header)
                    break
            else:
                system.append(name)
        _includes[path] = (project, system)
    return _includes[path]


def project_headers(path):
    """Every project header the file includes, itself or through others."""
    seen, todo = set(), [path]
    while todo:
        for header in includes_of(todo.pop())[0]:
            if header not in seen:
                seen.add(header)
                todo.append(header)
    return seen


def tags(path):
    out = subprocess.run(["ctags", "--output-format=json", "--c++-kinds=+pl", "--fields=+sKSZ", "--extras=-q",
                          "-f", "-", path], capture_output=True, text=True, check=True).stdout
    return [t for t in map(json.loads, out.splitlines()) if t.get("_type") == "tag"]


def declared_in(header):
    """The names a header declares at namespace scope (its macros too)."""
    if header not in _words:
        _words[header] = {t["name"] for t in tags(header)
                          if t.get("kind") not in ("local", "parameter", "header", "member")
                          and t.get("scopeKind", "namespace") in ("namespace", "enum")}
    return _words[header]


# The system headers of C libraries whose macros the tool reads, and the headers of their own that those include
# (the C library's and the standard library's they include too are left out: a file of a batch that uses their
# names includes them itself). The preprocessor says which macros they define: only the branches of their
# conditions that hold.
MACRO_HEADERS = re.compile(r"^(zlib|png|jpeglib)\.h$")
MACRO_HEADER_FILES = re.compile(r"/(zlib|zconf|png|pngconf|pnglibconf|jpeglib|jmorecfg|jconfig|jerror)\.h$")
_macros = {}


def system_macros(path):
    """The macros that the MACRO_HEADERS the file includes (itself or through the project's headers) define."""
    names = set()
    for name in {n for f in [path, *project_headers(path)] for n in includes_of(f)[1] if MACRO_HEADERS.match(n)}:
        if name not in _macros:
            # jpeglib.h wants the declarations of <cstdio> before it
            text = subprocess.run(["c++", "-std=c++20", "-E", "-dD", "-x", "c++", "-"],
                                  input=f"#include <cstddef>\n#include <cstdio>\n#include <{name}>\n",
                                  capture_output=True, text=True, check=True).stdout
            found, inside = set(), False
            for line in text.splitlines():
                marker = re.match(r'^# \d+ "([^"]*)"', line)
                if marker:
                    inside = bool(MACRO_HEADER_FILES.search(marker.group(1)))
                elif inside and line.startswith("#define "):
                    found.add(WORD.match(line, len("#define ")).group(0))
            _macros[name] = found
        names |= _macros[name]
    return names


def reaches_x11(path):
    """Whether the file includes an X11 header, itself or through the project's headers."""
    if path not in _x11:
        _x11[path] = any(X11_HEADERS.match(name) for f in [path, *project_headers(path)] for name in includes_of(f)[1])
    return _x11[path]


def clash(a, b):
    """Why sources a and b cannot share a unity source, or None."""
    if a.alone or b.alone:
        return a.alone or b.alone
    if a.x11 or b.x11:
        return "the X11 headers' macros"
    if a.usings != b.usings:
        return "using namespace " + " ".join(sorted(a.usings ^ b.usings))
    for x, y in ((a, b), (b, a)):
        # (a library's macros that both files include are the same in both)
        shared = {n for n in x.local.keys() & y.words - (x.system_macros & y.system_macros)
                  if x.local[n] is None or y.local.get(n) != x.local[n]}
        if shared:
            return f"{os.path.basename(x.path)} keeps {', '.join(sorted(shared)[:3])}"
    return None


def targets(build):
    folder = os.path.join(build, "unity")
    for name in sorted(os.listdir(folder)):
        lines = open(os.path.join(folder, name)).read().split("\n")
        # a parameterised suite may be named with its instantiation's prefix; its source names the base
        shared = {s.split("/")[-1] for s in lines[2].split()}
        kind, directory, files = lines[0], lines[1], [f for f in lines[3:] if f]
        yield name[:-len(".txt")], kind, directory, shared, files


def split_suites(sources, shared):
    """Marks the sources holding tests of a suite that another source has tests of too, and those holding a suite
    of a shared process (which go into batches in order only)."""
    for a in sources:
        a.ordered = bool(a.suites & shared)
        if a.ordered:
            continue
        for b in sources:
            if a is not b and a.suites & b.suites:
                a.alone = "tests of a suite in another source too"


def batches(kind, sources):
    cap = LIBRARY_BATCH if kind == "library" else TEST_BATCH
    out = []
    for s in sources:
        if s.ordered:
            continue
        for b in out:
            if len(b) < cap and not any(clash(c, s) for c in b):
                b.append(s)
                break
        else:
            out.append([s])
    return out


def ordered_batches(sources):
    """The sources holding suites of shared processes, in runs of the target's order: a run is compiled as one source
    placed where its first file is, among the sources compiled alone, so that they keep their order."""
    out = []
    for s in sources:
        if not s.ordered:
            continue
        if out and len(out[-1]) < TEST_BATCH and not any(clash(c, s) for c in out[-1]):
            out[-1].append(s)
        else:
            out.append([s])
    return out


def write(build):
    lines = ["# Sources compiled together in unity builds (ENGINE_UNITY): one batch a line, TARGET: source...",
             "# Written by tools/unity_groups.py, which says which files may share a batch; a source named in no",
             "# batch is compiled alone. A batch of TARGET in order: keeps its files' order in the executable."]
    for name, kind, directory, shared, files in targets(build):
        sources = [Source(os.path.join(directory, f)) for f in files]
        split_suites(sources, shared)
        for b in batches(kind, sources):
            if len(b) > 1:
                lines.append(f"{name}: " + " ".join(os.path.relpath(s.path, directory) for s in b))
        for b in ordered_batches(sources):
            if len(b) > 1:
                lines.append(f"{name} {IN_ORDER}: " + " ".join(os.path.relpath(s.path, directory) for s in b))
    open(GROUPS, "w").write("\n".join(lines) + "\n")


def check(build):
    dirs = {name: directory for name, _, directory, _, _ in targets(build)}
    every = {}
    for name, _, directory, shared, files in targets(build):
        every[name] = {f: Source(os.path.join(directory, f)) for f in files}
        split_suites(list(every[name].values()), shared)
    bad = 0
    for line in open(GROUPS):
        if line.startswith("#") or not line.strip():
            continue
        name, files = line.split(":", 1)
        in_order = name.endswith(" " + IN_ORDER)
        name = name[:-len(IN_ORDER) - 1] if in_order else name
        if name not in dirs:
            print(f"unity groups: no target {name}")
            bad += 1
            continue
        sources = []
        for f in files.split():
            if f not in every[name]:
                print(f"unity groups: {name}: no source {f}, or one compiled alone")
                bad += 1
                continue
            sources.append(every[name][f])
        if in_order:
            # a run of the target's sources of shared processes, in their order, none of them left out between
            run = [s for s in every[name].values() if s.ordered]
            at = run.index(sources[0]) if sources and sources[0] in run else -1
            if at < 0 or run[at:at + len(sources)] != sources:
                print(f"unity groups: {name}: {' '.join(files.split())} is not a run of the sources of its shared"
                      " processes in their order")
                bad += 1
        else:
            for a in sources:
                if a.ordered:
                    print(f"unity groups: {name}: {os.path.basename(a.path)} holds a suite of a shared process:"
                          f" its batch goes in a line of its own ({name} {IN_ORDER}:)")
                    bad += 1
        for i, a in enumerate(sources):
            for b in sources[i + 1:]:
                why = clash(a, b)
                if why:
                    print(f"unity groups: {name}: {os.path.basename(a.path)} and {os.path.basename(b.path)}: {why}")
                    bad += 1
    if bad:
        print("unity groups: run tools/unity_groups.py on a configured tree to write the batches again")
    return 1 if bad else 0


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--check":
        sys.exit(check(sys.argv[2]))
    if len(sys.argv) == 2:
        write(sys.argv[1])
        sys.exit(0)
    print(__doc__)
    sys.exit(2)
