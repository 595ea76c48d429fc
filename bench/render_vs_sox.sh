#!/usr/bin/env bash
# Times, in one run, our render of a ten-minute three-voice song to WAV (synthesizer,
# band-limited renderer, file output) and sox synthesizing ten minutes of three
# square waves to WAV (not band-limited), and prints both in seconds and times
# real time. sox writes three channels of 32-bit samples at 48 kHz; ours is one
# channel of 16-bit samples at 44.1 kHz. Usage: bench/render_vs_sox.sh [build-dir]
set -euo pipefail
build=${1:-build}
bench="$build/bench/render_bench"
[ -x "$bench" ] || { echo "no $bench: build the benchmarks first" >&2; exit 1; }
command -v sox >/dev/null || { echo "sox is not installed (scripts/install-deps)" >&2; exit 1; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

seconds() {  # wall-clock seconds of a command, to the millisecond
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null
  end=$(date +%s.%N)
  echo "$start $end" | awk '{printf "%.3f", $2 - $1}'
}

ours=$(seconds "$bench" --write "$dir/ours.wav")
theirs=$(seconds sox -n "$dir/sox.wav" synth 600 square 440 square 554.37 square 659.25)
awk -v a="$ours" -v b="$theirs" 'BEGIN {
  printf "ours (band-limited, 44100 Hz WAV): %.3f s, %.0f x real time\n", a, 600 / a
  printf "sox  (square waves, not band-limited): %.3f s, %.0f x real time\n", b, 600 / b
}'
