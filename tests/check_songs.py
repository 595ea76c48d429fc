#!/usr/bin/env python3
"""Compiles every song text of the songs folder and checks what comes out.

Usage: python3 tests/check_songs.py BUILD_DIR

BUILD_DIR/tarvcomp/TarvComp compiles each .sng into a temporary folder, and
BUILD_DIR/dump/TarvDump --summary tells how the player reads the words: at its
default tempo count and 44,100 passes a second, with every TempoChange word
applied. This script reads no words itself. A song fails when it does not
compile, has no End word, keeps a voice silent throughout, or lasts less than
20 s or more than 4 minutes. When BUILD_DIR/player/TarvRun is there, each song
is also rendered to a WAV file, which must last as long as the summary says
(plus the tenth of a second in which the line settles) and must not be silent.
"""

import array
import os
import re
import shutil
import subprocess
import sys
import tempfile
import wave

SHORTEST_SECONDS = 20.0
LONGEST_SECONDS = 240.0
COMPILE_TIMEOUT_SECONDS = 60
DUMP_TIMEOUT_SECONDS = 60
RENDER_TIMEOUT_SECONDS = 120
SETTLE_SECONDS = 0.1  # the file ends with the line held this long
# The summary gives seconds to the millisecond.
LENGTH_TOLERANCE_SECONDS = 0.01
QUIETEST_RMS = 0.02  # of full scale

# The summary lines this script reads, and the names their values take.
SUMMARY_LINES = {
    "words": re.compile(r"^  words: (?P<words>\d+) "),
    "end": re.compile(r"^  end: (?P<end>End word|no End word)"),
    "length": re.compile(r"^  length: (?P<units>\d+) units? \((?P<seconds>[\d.]+) s\)"),
    "notes": re.compile(
        r"^  notes: \d+ \(voice 1: (?P<v1>\d+), voice 2: (?P<v2>\d+), voice 3: (?P<v3>\d+)\)"
        r" in (?P<durations>\d+) Duration words"
    ),
    "tempo changes": re.compile(r"^  tempo changes: (?P<tempo_changes>\d+)"),
    "markers": re.compile(r"^  markers: (?P<markers>\d+)"),
}


def run_program(argv, folder, timeout, name):
    """Runs `argv` in `folder` with no input; gives (its output, problem)."""
    try:
        run = subprocess.run(
            argv, cwd=folder, stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout
        )
    except subprocess.TimeoutExpired:
        return None, "%s did not finish" % name
    if run.returncode != 0:
        report = run.stderr.decode("latin-1").strip()
        return None, "%s status %d: %s" % (name, run.returncode, report)
    return run.stdout, None


def summarize(dump, trv, folder):
    """Runs TarvDump --summary on `trv`; gives (summary, problem)."""
    output, problem = run_program(
        [dump, "--summary", os.path.basename(trv)], folder, DUMP_TIMEOUT_SECONDS, "TarvDump"
    )
    if problem:
        return None, problem
    summary = {}
    for line in output.decode("latin-1").splitlines():
        for pattern in SUMMARY_LINES.values():
            found = pattern.match(line)
            if found:
                summary.update(found.groupdict())
    missing = [name for name, pattern in SUMMARY_LINES.items()
               if not set(pattern.groupindex) <= set(summary)]
    if missing:
        return None, "TarvDump's summary has no %s line" % ", ".join(missing)
    summary["ended"] = summary.pop("end") == "End word"
    summary["seconds"] = float(summary["seconds"])
    summary["notes"] = [int(summary.pop(v)) for v in ("v1", "v2", "v3")]
    for name in ("words", "units", "durations", "tempo_changes", "markers"):
        summary[name] = int(summary[name])
    return summary, None


def compile_song(compiler, song, folder):
    """Runs the compiler in `folder` on a copy of `song`; gives (trv path, problem)."""
    # Short relative names: the compiler keeps names in small buffers, and an
    # argument that begins with "/" would be read as its pitch option.
    shutil.copyfile(song, os.path.join(folder, "song.sng"))
    _, problem = run_program(
        [compiler, "song.sng", "song.trv"], folder, COMPILE_TIMEOUT_SECONDS, "the compiler"
    )
    if problem:
        return None, problem
    trv = os.path.join(folder, "song.trv")
    if not os.path.exists(trv):
        return None, "no compiled file was written"
    return trv, None


def render_song(player, trv, folder):
    """Renders `trv` with the player; gives (seconds, rms of full scale, problem)."""
    wav = os.path.join(folder, "song.wav")
    _, problem = run_program(
        [player, "--output", "song.wav", os.path.basename(trv)],
        folder,
        RENDER_TIMEOUT_SECONDS,
        "the player",
    )
    if problem:
        return 0, 0, problem
    with wave.open(wav, "rb") as w:
        if w.getsampwidth() != 2 or w.getnchannels() != 1:
            return 0, 0, "the player wrote an unexpected sample format"
        rate, frames = w.getframerate(), w.getnframes()
        samples = array.array("h", w.readframes(frames))
    if sys.byteorder != "little":
        samples.byteswap()
    power = sum(x * x for x in samples) / max(1, len(samples))
    return frames / rate, (power ** 0.5) / 32768.0, None


def check_song(compiler, dump, player, song):
    """Gives a list of problems (empty when the song is fine) and a summary line."""
    rendered = None
    with tempfile.TemporaryDirectory(prefix="tarv-songs-") as folder:
        trv, problem = compile_song(compiler, song, folder)
        if problem:
            return [problem], ""
        summary, problem = summarize(dump, trv, folder)
        if problem:
            return [problem], ""
        if player:
            rendered = render_song(player, trv, folder)
    problems = []
    if rendered:
        seconds, rms, problem = rendered
        if problem:
            problems.append(problem)
        else:
            expected = summary["seconds"] + SETTLE_SECONDS
            if abs(seconds - expected) > LENGTH_TOLERANCE_SECONDS:
                problems.append("renders to %.3f s, not %.3f s" % (seconds, expected))
            if rms < QUIETEST_RMS:
                problems.append("renders nearly silent (rms %.4f)" % rms)
    if not summary["ended"]:
        problems.append("no End word")
    for voice, count in enumerate(summary["notes"], start=1):
        if count == 0:
            problems.append("voice %d is silent throughout" % voice)
    if summary["seconds"] < SHORTEST_SECONDS:
        problems.append("shorter than %d s" % SHORTEST_SECONDS)
    if summary["seconds"] > LONGEST_SECONDS:
        problems.append("longer than %d s" % LONGEST_SECONDS)
    line = (
        ("rendered, " if rendered else "")
        + "%d units, %.1f s, %d words, %d Duration words; notes in voice 1/2/3: "
        "%d/%d/%d; %d markers, %d tempo changes"
        % (
            summary["units"],
            summary["seconds"],
            summary["words"],
            summary["durations"],
            *summary["notes"],
            summary["markers"],
            summary["tempo_changes"],
        )
    )
    return problems, line


def main(argv):
    if len(argv) != 2:
        print("usage: python3 tests/check_songs.py BUILD_DIR", file=sys.stderr)
        return 2
    compiler = os.path.abspath(os.path.join(argv[1], "tarvcomp", "TarvComp"))
    dump = os.path.abspath(os.path.join(argv[1], "dump", "TarvDump"))
    for program in (compiler, dump):
        if not os.access(program, os.X_OK):
            print("no program at %s" % program, file=sys.stderr)
            return 2
    player = os.path.abspath(os.path.join(argv[1], "player", "TarvRun"))
    if not os.access(player, os.X_OK):
        player = None
    here = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "songs")
    songs = sorted(name for name in os.listdir(here) if name.endswith(".sng"))
    if not songs:
        print("no .sng files in %s" % here, file=sys.stderr)
        return 1
    failed = 0
    for name in songs:
        problems, line = check_song(compiler, dump, player, os.path.join(here, name))
        if problems:
            failed += 1
            print("FAIL %s: %s" % (name, "; ".join(problems)))
        else:
            print("ok   %s: %s" % (name, line))
    print("%d passed, %d failed" % (len(songs) - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
