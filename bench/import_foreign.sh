#!/usr/bin/env bash
# How TarvImport does on MIDI files nobody here wrote: each tune of bench/abc
# (public-domain tunes written out in ABC) is rendered by abc2midi, with its
# chord accompaniment, imported, and compiled. Prints, per tune, the notes in the
# file, the notes kept and dropped, and the largest timing error in units.
# Usage: bench/import_foreign.sh [BUILD]   (BUILD defaults to build)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build}
command -v abc2midi >/dev/null || { echo "import_foreign: abc2midi missing (scripts/install-deps)" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

printf '%-16s %6s %6s %8s %10s %s\n' tune notes kept dropped "error(u)" compiles
total_notes=0 total_kept=0 total_dropped=0
for abc in "$top"/bench/abc/*.abc; do
  name=$(basename "$abc" .abc)
  abc2midi "$abc" -o "$work/$name.mid" >/dev/null 2>&1
  "$build/importer/TarvImport" "$work/$name.mid" "$work/$name.sng"
  kept=$(grep -o 'voice [123]: .*, [0-9]* notes\?' "$work/$name.sng" | grep -o '[0-9]* notes\?$' |
         grep -o '^[0-9]*' | paste -sd+ | bc)
  dropped=$(grep -o 'Dropped: [0-9]*' "$work/$name.sng" | grep -o '[0-9]*$')
  err=$(grep -o 'largest timing error [0-9.]*' "$work/$name.sng" | grep -o '[0-9.]*$')
  compiles=no
  "$build/tarvcomp/TarvComp" "$work/$name.sng" "$work/$name.trv" >/dev/null 2>&1 && compiles=yes
  # The notes in the file, counted here from its bytes, apart from the importer.
  notes=$(python3 - "$work/$name.mid" <<'PY'
import sys
b = open(sys.argv[1], 'rb').read()
i, count = 14, 0
while i + 8 <= len(b):
    n = int.from_bytes(b[i + 4:i + 8], 'big'); t, end, i = i + 8, i + 8 + n, i + 8 + n
    status = 0
    while t < end:
        while b[t] & 0x80: t += 1
        t += 1
        if b[t] & 0x80: status = b[t]; t += 1
        if status == 0xFF:
            t += 1; ln = 0
            while b[t] & 0x80: ln = (ln << 7) | (b[t] & 0x7F); t += 1
            ln = (ln << 7) | b[t]; t += 1 + ln; status = 0
        elif status in (0xF0, 0xF7):
            ln = 0
            while b[t] & 0x80: ln = (ln << 7) | (b[t] & 0x7F); t += 1
            ln = (ln << 7) | b[t]; t += 1 + ln; status = 0
        else:
            size = 1 if status & 0xE0 == 0xC0 else 2
            if status & 0xF0 == 0x90 and b[t + 1] > 0 and status & 0x0F != 9: count += 1
            t += size
print(count)
PY
)
  total_notes=$((total_notes + notes)) total_kept=$((total_kept + kept))
  total_dropped=$((total_dropped + dropped))
  printf '%-16s %6d %6d %8d %10s %s\n' "$name" "$notes" "$kept" "$dropped" "$err" "$compiles"
done
printf '%-16s %6d %6d %8d\n' all "$total_notes" "$total_kept" "$total_dropped"
