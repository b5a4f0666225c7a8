#!/usr/bin/env python3
"""The include matrix between the tree's folders, and the layer rule.

Prints, for every folder that includes (a row), how many of its #include
lines name a header of each folder (a column), then fails when a file of the
library includes a header of a layer above its own or beside it. The layers,
bottom first:

    util  <-  xml, logging  <-  ipc  <-  entry  <-  routing  <-  shell

The shell is entry/exports.cpp and entry/attach_hook.cpp, which make
libTrellis.so; "trellis" is the public ABI (include/trellis/), which every
layer may include. The library never includes its peers (kestrel, host), the
log reader (tools) nor the tests, benchmarks and fuzzers; their rows are
printed for the picture only. Usage: scripts/check-layers.py [repository root]
"""
import pathlib
import re
import sys

LAYERS = {"trellis": -1, "util": 0, "xml": 1, "logging": 1, "ipc": 2, "entry": 3,
          "routing": 4, "shell": 5}
SHELL = {"entry/exports.cpp", "entry/attach_hook.cpp"}
ROWS = ["shell", "routing", "entry", "ipc", "logging", "xml", "util", "trellis",
        "kestrel", "host", "tools", "tests", "bench", "fuzz"]
COLUMNS = ["trellis", "util", "xml", "logging", "ipc", "entry", "routing", "kestrel", "host",
           "tools", "tests"]
SOURCES = (".h", ".cpp", ".c")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def folder_of(path):
    """The matrix folder of a file path relative to the root."""
    if path in SHELL:
        return "shell"
    top = path.split("/", 1)[0]
    return "trellis" if top == "include" else top


def header_folder(name):
    """The matrix folder of an #include "name" (all names are root-relative)."""
    top = name.split("/", 1)[0]
    return "trellis" if top == "trellis" else top


def allowed(source, target):
    """Whether a library file in `source` may include a header of `target`."""
    if source not in LAYERS:
        return True  # a peer, a test or a benchmark: not checked
    if target == source:
        return True
    if target not in LAYERS:
        return False  # the library never includes its peers or its tests
    return LAYERS[target] < LAYERS[source]


def source_files(root):
    """The tree's C and C++ files, build folders and hidden ones left out."""
    for top in sorted(root.iterdir()):
        if not top.is_dir() or top.name.startswith(("build", ".")):
            continue
        for path in sorted(top.rglob("*")):
            if path.is_file() and path.name.endswith(SOURCES):
                yield path


def scan(root):
    """(matrix counts, list of offending include lines)."""
    counts = {}
    offences = []
    for path in source_files(root):
        relative = path.relative_to(root).as_posix()
        source = folder_of(relative)
        for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            target = header_folder(match.group(1))
            counts[(source, target)] = counts.get((source, target), 0) + 1
            if not allowed(source, target):
                offences.append(f"{relative}:{number}: {source} includes {match.group(1)}")
    return counts, offences


def print_matrix(counts):
    width = max(len(name) for name in ROWS + COLUMNS) + 1
    print("includes".ljust(width) + "".join(c.rjust(width) for c in COLUMNS))
    for row in ROWS:
        cells = []
        for column in COLUMNS:
            count = counts.get((row, column), 0)
            mark = "" if allowed(row, column) or count == 0 else "!"
            cells.append((f"{count}{mark}" if count else ".").rjust(width))
        print(row.ljust(width) + "".join(cells))


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parent.parent)
    counts, offences = scan(root.resolve())
    print_matrix(counts)
    if offences:
        print("\nIncludes that go up or sideways between the library's layers:")
        for offence in offences:
            print("  " + offence)
        return 1
    print("\nNo include goes up or sideways between the library's layers.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
