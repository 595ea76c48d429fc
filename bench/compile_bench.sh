#!/usr/bin/env bash
# Compiler benchmark: compiles a generated dense song of three voices (six million
# notes, about 23 MB of text) and compares
#   - the compile time with that of `wc -w` on the same file, timed in the same run
#     (median of RUNS alternating runs each, the file in the page cache for both);
#     target: at most 3 times;
#   - the peak memory (max RSS) with that of a tiny song, per voice event;
#     target: at most 16 bytes per event above the tiny song's.
# Usage: bench/compile_bench.sh [path/to/TarvComp]   (RUNS=5 NOTES=6000000 by default)
# Exits with status 1 when a target is missed.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
tarvcomp=${1:-$here/../build/compiler/TarvComp}
runs=${RUNS:-5}
notes=${NOTES:-6000000}
[ -x "$tarvcomp" ] || { echo "compile_bench: no TarvComp at $tarvcomp (build first)" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "compile_bench: /usr/bin/time is needed" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
song=$work/dense.sng
events=$(python3 "$here/gen_dense_song.py" --notes "$notes" --out "$song")
printf 'V1 C4 D4\n' > "$work/tiny.sng"
bytes=$(stat -c %s "$song")

now_ns() { date +%s%N; }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# One untimed run of each, to bring the text into the page cache.
wc -w "$song" > /dev/null
"$tarvcomp" "$song" "$work/dense.trv" > /dev/null

: > "$work/wc.times"
: > "$work/comp.times"
for _ in $(seq "$runs"); do
  t0=$(now_ns); wc -w "$song" > /dev/null; t1=$(now_ns)
  echo $((t1 - t0)) >> "$work/wc.times"
  t0=$(now_ns); "$tarvcomp" "$song" "$work/dense.trv" > /dev/null; t1=$(now_ns)
  echo $((t1 - t0)) >> "$work/comp.times"
done
wc_ns=$(median < "$work/wc.times")
comp_ns=$(median < "$work/comp.times")

rss_kb() { /usr/bin/time -f %M -o "$work/rss" "$@" > /dev/null; cat "$work/rss"; }
dense_kb=$(rss_kb "$tarvcomp" "$song" "$work/dense.trv")
tiny_kb=$(rss_kb "$tarvcomp" "$work/tiny.sng" "$work/tiny.trv")

awk -v wc="$wc_ns" -v comp="$comp_ns" -v dense="$dense_kb" -v tiny="$tiny_kb" \
    -v events="$events" -v bytes="$bytes" -v runs="$runs" '
BEGIN {
  ratio = comp / wc
  per_event = (dense - tiny) * 1024 / events
  printf "song: %d bytes, %d voice events\n", bytes, events
  printf "time (median of %d): wc -w %.1f ms, TarvComp %.1f ms, ratio %.2f (target <= 3)\n",
         runs, wc / 1e6, comp / 1e6, ratio
  printf "peak memory: dense %d KiB, tiny %d KiB, %.2f bytes per event above the tiny song (target <= 16)\n",
         dense, tiny, per_event
  failed = (ratio > 3) || (per_event > 16)
  print failed ? "compile_bench: FAILED" : "compile_bench: passed"
  exit failed
}'
