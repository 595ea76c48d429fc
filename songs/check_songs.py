#!/usr/bin/env python3
"""Compiles every song text in this folder and checks what comes out.

Usage: python3 songs/check_songs.py BUILD_DIR

BUILD_DIR/compiler/TarvComp compiles each .sng into a temporary folder. The
compiled words are then walked as the player reads them, at the player's
default tempo count of 1024 passes a unit and 44,100 passes a second, with
every TempoChange word applied. A song fails when it does not compile, has no
End word, keeps a voice silent throughout, or lasts less than 20 s or more
than 4 minutes. When BUILD_DIR/player/TarvRun is there, each song is also
rendered to a WAV file, which must last as long as the words say (plus the
tenth of a second in which the line settles) and must not be silent.
"""

import array
import os
import shutil
import subprocess
import sys
import tempfile
import wave

START_TEMPO = 1024
PASSES_PER_SECOND = 44100
SHORTEST_SECONDS = 20.0
LONGEST_SECONDS = 240.0
COMPILE_TIMEOUT_SECONDS = 60
RENDER_TIMEOUT_SECONDS = 120
SETTLE_SECONDS = 0.1  # the file ends with the line held this long
LENGTH_TOLERANCE_SECONDS = 0.01
QUIETEST_RMS = 0.02  # of full scale

END, DURATION, TEMPO_CHANGE, MARKER = 0, 1, 2, 3


def read_words(path):
    """The file's 16-bit little-endian words; a last odd byte is ignored."""
    with open(path, "rb") as f:
        data = f.read()
    return [data[i] | (data[i + 1] << 8) for i in range(0, len(data) - 1, 2)]


def apply_tempo_change(tempo, value):
    # Values above 4095 add their low 12 bits (slower); the others are
    # subtracted (faster). Both wrap at 16 bits.
    if value > 0x0FFF:
        return (tempo + (value & 0x0FFF)) & 0xFFFF
    return (tempo - value) & 0xFFFF


def walk_song(words):
    """Reads the words as the player does and sums up what it would play."""
    tempo = START_TEMPO
    increments = [0, 0, 0]
    summary = {
        "units": 0,
        "passes": 0,
        "durations": 0,
        "sounding": [0, 0, 0],
        "markers": 0,
        "tempo_changes": 0,
        "ended": False,
    }
    for word in words:
        kind, value = word >> 13, word & 0x1FFF
        if kind == END:
            summary["ended"] = True
            break
        if kind == DURATION:
            units = value or 65536
            summary["units"] += units
            summary["passes"] += units * (tempo or 65536)
            summary["durations"] += 1
            for voice in range(3):
                if increments[voice]:
                    summary["sounding"][voice] += 1
        elif kind == TEMPO_CHANGE:
            tempo = apply_tempo_change(tempo, value)
            summary["tempo_changes"] += 1
        elif kind == MARKER:
            summary["markers"] += 1
        else:
            # Kinds 4, 5 and 6 are voices 1, 2 and 3; kind 7 is read as voice 3.
            increments[min(kind - 4, 2)] = value
    summary["seconds"] = summary["passes"] / PASSES_PER_SECOND
    return summary


def compile_song(compiler, song, folder):
    """Runs the compiler in `folder` on a copy of `song`; gives (trv path, problem)."""
    # Short relative names: the compiler keeps names in small buffers, and an
    # argument that begins with "/" would be read as its pitch option.
    shutil.copyfile(song, os.path.join(folder, "song.sng"))
    try:
        run = subprocess.run(
            [compiler, "song.sng", "song.trv"],
            cwd=folder,
            stdin=subprocess.DEVNULL,
            capture_output=True,
            timeout=COMPILE_TIMEOUT_SECONDS,
        )
    except subprocess.TimeoutExpired:
        return None, "the compiler did not finish"
    if run.returncode != 0:
        report = run.stderr.decode("latin-1").strip()
        return None, "compiler status %d: %s" % (run.returncode, report)
    trv = os.path.join(folder, "song.trv")
    if not os.path.exists(trv):
        return None, "no compiled file was written"
    return trv, None


def render_song(player, trv, folder):
    """Renders `trv` with the player; gives (seconds, rms of full scale, problem)."""
    wav = os.path.join(folder, "song.wav")
    try:
        run = subprocess.run(
            [player, "--output", "song.wav", os.path.basename(trv)],
            cwd=folder,
            stdin=subprocess.DEVNULL,
            capture_output=True,
            timeout=RENDER_TIMEOUT_SECONDS,
        )
    except subprocess.TimeoutExpired:
        return 0, 0, "the player did not finish"
    if run.returncode != 0:
        report = run.stderr.decode("latin-1").strip()
        return 0, 0, "player status %d: %s" % (run.returncode, report)
    with wave.open(wav, "rb") as w:
        if w.getsampwidth() != 2 or w.getnchannels() != 1:
            return 0, 0, "the player wrote an unexpected sample format"
        rate, frames = w.getframerate(), w.getnframes()
        samples = array.array("h", w.readframes(frames))
    if sys.byteorder != "little":
        samples.byteswap()
    power = sum(x * x for x in samples) / max(1, len(samples))
    return frames / rate, (power ** 0.5) / 32768.0, None


def check_song(compiler, player, song):
    """Gives a list of problems (empty when the song is fine) and a summary line."""
    rendered = None
    with tempfile.TemporaryDirectory(prefix="tarv-songs-") as folder:
        trv, problem = compile_song(compiler, song, folder)
        if problem:
            return [problem], ""
        words = read_words(trv)
        if player:
            rendered = render_song(player, trv, folder)
    summary = walk_song(words)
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
    for voice, count in enumerate(summary["sounding"], start=1):
        if count == 0:
            problems.append("voice %d is silent throughout" % voice)
    if summary["seconds"] < SHORTEST_SECONDS:
        problems.append("shorter than %d s" % SHORTEST_SECONDS)
    if summary["seconds"] > LONGEST_SECONDS:
        problems.append("longer than %d s" % LONGEST_SECONDS)
    line = (
        ("rendered, " if rendered else "")
        + "%d units, %.1f s, %d words, %d Duration words; sounding in voice 1/2/3: "
        "%d/%d/%d; %d markers, %d tempo changes"
        % (
            summary["units"],
            summary["seconds"],
            len(words),
            summary["durations"],
            *summary["sounding"],
            summary["markers"],
            summary["tempo_changes"],
        )
    )
    return problems, line


def main(argv):
    if len(argv) != 2:
        print("usage: python3 songs/check_songs.py BUILD_DIR", file=sys.stderr)
        return 2
    compiler = os.path.abspath(os.path.join(argv[1], "compiler", "TarvComp"))
    if not os.access(compiler, os.X_OK):
        print("no compiler at %s" % compiler, file=sys.stderr)
        return 2
    player = os.path.abspath(os.path.join(argv[1], "player", "TarvRun"))
    if not os.access(player, os.X_OK):
        player = None
    here = os.path.dirname(os.path.abspath(__file__))
    songs = sorted(name for name in os.listdir(here) if name.endswith(".sng"))
    if not songs:
        print("no .sng files in %s" % here, file=sys.stderr)
        return 1
    failed = 0
    for name in songs:
        problems, line = check_song(compiler, player, os.path.join(here, name))
        if problems:
            failed += 1
            print("FAIL %s: %s" % (name, "; ".join(problems)))
        else:
            print("ok   %s: %s" % (name, line))
    print("%d passed, %d failed" % (len(songs) - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
