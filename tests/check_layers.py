#!/usr/bin/env python3
"""The floors of the code: a folder includes headers only from the floors below
its own, so no folder reaches up and no two folders include each other. The
table is the one docs/architecture.md draws; a folder missing from it fails."""
import pathlib
import re
import sys

FLOORS = [
    ["song"],
    ["cli", "outfile", "pcio"],
    ["platform", "tarvfunc", "compiler"],
    ["songlang"],
    ["compile"],
    # The programs' folders: a thin main beside each one's library.
    ["tarvcomp", "player", "chordkeys", "dump", "importer"],
    # The studio's module, beside the programs, made of the libraries below it.
    ["wasm"],
]
FLOOR = {folder: n for n, folders in enumerate(FLOORS) for folder in folders}
SOURCES = ("*.cpp", "*.h")
OUTSIDE = {"tests", "bench", "web", "build", "docs", "songs", "scripts", "man", "completion",
           "node_modules"}

root = pathlib.Path(sys.argv[1])
include = re.compile(r'^\s*#\s*include\s+"([a-z_0-9]+)/', re.M)
faults = []
for folder in sorted(p for p in root.iterdir() if p.is_dir() and not p.name.startswith(".")):
    if folder.name in OUTSIDE:
        continue
    # A library's folder has its CMakeLists.txt; build folders and the like do not.
    files = [f for pattern in SOURCES for f in folder.rglob(pattern)]
    if not files or not (folder / "CMakeLists.txt").exists() and folder.name != "wasm":
        continue
    if folder.name not in FLOOR:
        faults.append(f"{folder.name}/ has no floor in the table")
        continue
    for f in files:
        for used in include.findall(f.read_text(errors="replace")):
            if used == folder.name:
                continue
            if used not in FLOOR:
                faults.append(f"{f.relative_to(root)} includes from {used}/, which has no floor")
            elif FLOOR[used] >= FLOOR[folder.name]:
                faults.append(f"{f.relative_to(root)} includes from {used}/, "
                              f"not below {folder.name}/")
for fault in faults:
    print(fault)
print(f"{'0' if faults else '1'} passed, {len(faults) and 1} failed")
sys.exit(1 if faults else 0)
