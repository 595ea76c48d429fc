#!/usr/bin/env bash
# Compiler benchmark. Compiles a generated dense song of three voices (six million
# notes, about 23 MB of text; see gen_dense_song.py) and checks two targets:
#   - time: TarvComp on the song takes at most 3 times as long as `wc -w` on the same
#     file, both timed in the same run, alternating, the file in the page cache;
#     the median of RUNS runs of each, as CPU time (user + system) and as wall time.
#     The target is judged on CPU time, which other work on a shared machine does
#     not inflate; the wall-time ratio is printed beside it.
#   - memory: TarvComp's peak memory (max RSS) on the song is at most 16 bytes per
#     voice event above its peak on a tiny song.
# Usage: bench/compile_bench.sh [path/to/TarvComp]     (RUNS=5, NOTES=6000000)
# Exits with status 1 when a target is missed.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
tarvcomp=${1:-$here/../build/tarvcomp/TarvComp}
runs=${RUNS:-5}
notes=${NOTES:-6000000}
[ -x "$tarvcomp" ] || { echo "compile_bench: no TarvComp at $tarvcomp (build first)" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "compile_bench: /usr/bin/time is needed (package time)" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
events=$(python3 "$here/gen_dense_song.py" --notes "$notes" --out "$work/dense.sng")
printf 'V1 C4 D4\n' > "$work/tiny.sng"

python3 - "$tarvcomp" "$work" "$runs" "$events" <<'PY'
import os, statistics, subprocess, sys, time

tarvcomp, work, runs, events = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
song = os.path.join(work, "dense.sng")

def measure(argv):
    """Runs argv with its output thrown away; gives its wall and CPU seconds."""
    start = time.perf_counter()
    child = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"compile_bench: {argv[0]} failed")
    return wall, usage.ru_utime + usage.ru_stime


def peak_kib(argv):
    """Max RSS of argv, through /usr/bin/time: a child forked from this Python
    would carry Python's own pages into its figure."""
    out = os.path.join(work, "rss")
    subprocess.run(["/usr/bin/time", "-f", "%M", "-o", out] + argv, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(out) as f:
        return int(f.read().split()[-1])

wc = ["wc", "-w", song]
comp = [tarvcomp, song, os.path.join(work, "dense.trv")]
measure(wc)  # brings the text into the page cache
measure(comp)
wc_runs, comp_runs = [], []
for _ in range(runs):
    wc_runs.append(measure(wc))
    comp_runs.append(measure(comp))

def median(rows, i):
    return statistics.median(r[i] for r in rows)

wc_wall, wc_cpu = median(wc_runs, 0), median(wc_runs, 1)
comp_wall, comp_cpu = median(comp_runs, 0), median(comp_runs, 1)
dense_kib = peak_kib(comp)
tiny_kib = peak_kib([tarvcomp, os.path.join(work, "tiny.sng"), os.path.join(work, "tiny.trv")])
per_event = (dense_kib - tiny_kib) * 1024 / events
cpu_ratio = comp_cpu / wc_cpu

print(f"song: {os.path.getsize(song)} bytes, {events} voice events")
print(f"CPU time (median of {runs}): wc -w {wc_cpu * 1e3:.1f} ms, TarvComp {comp_cpu * 1e3:.1f} ms,"
      f" ratio {cpu_ratio:.2f} (target <= 3)")
print(f"wall time (median of {runs}): wc -w {wc_wall * 1e3:.1f} ms, TarvComp {comp_wall * 1e3:.1f} ms,"
      f" ratio {comp_wall / wc_wall:.2f}")
print(f"peak memory: dense {dense_kib} KiB, tiny {tiny_kib} KiB,"
      f" {per_event:.2f} bytes per event above the tiny song (target <= 16)")
failed = cpu_ratio > 3 or per_event > 16
print("compile_bench: FAILED" if failed else "compile_bench: passed")
sys.exit(1 if failed else 0)
PY
