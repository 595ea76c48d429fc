#!/usr/bin/env python3
"""Writes a dense song text of three voices for the compiler benchmark.

Notes are drawn at random (fixed seed) the way a busy score looks: mostly notes
of a scale, some sharps, flats and rests, lengths written on most notes, a few
dots, bar lines, octave steps, and now and then a marker or a tempo change.
Prints the number of voice events (notes, rests, markers, tempo changes) that
the compiler will hold, so the benchmark can give memory per event.
"""
import argparse
import random


def voice_text(rng, voice, notes, octave, default_length):
    out = [f"V{voice} O{octave} L{default_length}\n"]
    events = 0
    n = 0
    # Attributes are drawn in blocks: much faster than one call per note.
    block = 100_000
    while n < notes:
        k = min(block, notes - n)
        letters = rng.choices("cdefgabrCDEFGAB", weights=[6, 6, 6, 6, 6, 6, 6, 3, 2, 2, 2, 2, 2, 2, 2], k=k)
        accidentals = rng.choices(["", "#", "-"], weights=[80, 12, 8], k=k)
        lengths = rng.choices(["", "1", "2", "4", "8", "16", "32"], weights=[20, 3, 10, 25, 25, 14, 3], k=k)
        dots = rng.choices(["", "."], weights=[92, 8], k=k)
        extras = rng.random
        parts = []
        for i in range(k):
            j = n + i
            if j % 500 == 499 and voice == 1:
                parts.append(" K")
                events += 1
            if j % 1000 == 999 and voice == 2:
                parts.append(f" T{rng.randint(1, 200)}")
                events += 1
            r = extras()
            if r < 0.01 and octave < 6:
                parts.append(" >")
                octave += 1
            elif r < 0.02 and octave > 1:
                parts.append(" <")
                octave -= 1
            parts.append(" " + letters[i] + accidentals[i] + lengths[i] + dots[i])
            if j % 4 == 3:
                parts.append(" |")
            if j % 16 == 15:
                parts.append("\n")
        out.append("".join(parts))
        events += k
        n += k
    out.append("\n")
    return "".join(out), events


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--notes", type=int, default=6_000_000, help="notes in all three voices")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--out", required=True, help="song text to write")
    args = parser.parse_args()

    rng = random.Random(args.seed)
    per_voice = args.notes // 3
    counts = [per_voice, per_voice, args.notes - 2 * per_voice]
    events = 0
    with open(args.out, "w", encoding="ascii", newline="\n") as f:
        f.write("! A dense song for the compiler benchmark !\nT100\n")
        for voice, (count, octave, length) in enumerate(zip(counts, (4, 3, 2), (8, 4, 2)), start=1):
            text, n = voice_text(rng, voice, count, octave, length)
            f.write(text)
            events += n
    print(events)


if __name__ == "__main__":
    main()
