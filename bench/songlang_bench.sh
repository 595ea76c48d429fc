#!/usr/bin/env bash
# The richer language's cost. Generates a song in the richer language (three
# voices of phrases inside repeats, tuplets, a gate, a key and bar checks;
# NOTES notes once expanded), writes its classic text with TarvComp --expand,
# and times TarvComp on the song against TarvComp on that classic text, both in
# the same run, alternating, the files in the page cache: the median of RUNS runs
# of each, as CPU time (user + system). Target: the song costs at most 2 times
# the classic text.
# Usage: bench/songlang_bench.sh [path/to/TarvComp]     (RUNS=5, NOTES=900000)
# Exits with status 1 when the target is missed.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
tarvcomp=$(realpath "${1:-$here/../build/tarvcomp/TarvComp}")
runs=${RUNS:-5}
notes=${NOTES:-900000}
[ -x "$tarvcomp" ] || { echo "songlang_bench: no TarvComp at $tarvcomp (build first)" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$work/rich.sng" "$notes" <<'PY'
import sys
path, notes = sys.argv[1], int(sys.argv[2])
# One pass of a voice's body is 61 notes in 9 bars of 4/4.
body_notes = 61
passes = max(1, notes // (3 * body_notes))
lines = ["! tarv 2 !", "T96 M4/4 S#FC",
         "@run = { C D E F G A B >C< }",
         "@turn = { {C D E}4 D4 E4 F4 | }"]
voice = ("[ @run | @run | @run+5 | @turn {G A B}4 A4 G F E D | @run-2 | @run |"
         " {C D E F G}2 G2 | C1 | ]%d" % passes)
for v, octave in ((1, 4), (2, 3), (3, 2)):
    lines.append("V%d O%d L8 Q7 %s" % (v, octave, voice))
lines.append("! end !")
open(path, "w").write("\n".join(lines) + "\n")
PY
"$tarvcomp" --expand "$work/rich.sng" >"$work/classic.sng"

python3 - "$tarvcomp" "$work" "$runs" <<'PY'
import os, statistics, subprocess, sys

tarvcomp, work, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])

def cpu(argv):
    child = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, cwd=work)
    _, status, usage = os.wait4(child.pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"songlang_bench: {argv} failed")
    return usage.ru_utime + usage.ru_stime

rich, classic = [], []
for _ in range(runs):
    rich.append(cpu([tarvcomp, "rich.sng", "rich.trv"]))
    classic.append(cpu([tarvcomp, "classic.sng", "classic.trv"]))
if open(os.path.join(work, "rich.trv"), "rb").read() != open(os.path.join(work, "classic.trv"), "rb").read():
    sys.exit("songlang_bench: the song and its classic text compile to different words")
r, c = statistics.median(rich) * 1000, statistics.median(classic) * 1000
size = os.path.getsize(os.path.join(work, "classic.sng"))
print(f"expanded text: {size / 1e6:.1f} MB")
print(f"CPU time (median of {runs}): classic text {c:.1f} ms, richer song {r:.1f} ms, ratio {r / c:.2f} (target <= 2)")
sys.exit(0 if r <= 2 * c else 1)
PY
