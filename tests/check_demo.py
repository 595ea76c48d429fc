#!/usr/bin/env python3
"""Checks what `make demo` does and says on a machine without a sound device.

Usage: python3 tests/check_demo.py SOURCE_DIR BUILD_DIR

`make -n demo` must build the CMake target `programs` and nothing more before
scripts/demo runs. scripts/demo, run with an SDL driver that opens no device,
must say so in its first line, never offer a key to stop what is not playing,
write the song to the file it names, and end with the line that puts the
programs on the PATH.
"""

import os
import subprocess
import sys
import tempfile
import wave


def main(argv):
    source, build = os.path.abspath(argv[1]), os.path.abspath(argv[2])
    problems = []

    plan = subprocess.run(
        ["make", "-n", "-C", source, "demo", "BUILD=" + build],
        capture_output=True, text=True, timeout=60,
    ).stdout
    builds = [line for line in plan.splitlines() if "cmake --build" in line]
    if len(builds) != 1 or not builds[0].rstrip().endswith("--target programs"):
        problems.append("make demo builds %r, not the programs alone" % builds)

    with tempfile.TemporaryDirectory(prefix="tarv-demo-") as folder:
        wav = os.path.join(folder, "demo.wav")
        env = dict(os.environ, SDL_AUDIODRIVER="no-such-driver", DEMO_WAV=wav, DEMO_SONG="frere_jacques")
        p = subprocess.run(
            [os.path.join(source, "scripts", "demo"), build],
            stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120, env=env,
        )
        lines = p.stdout.splitlines()
        if p.returncode != 0:
            problems.append("status %d" % p.returncode)
        if p.stderr:
            problems.append("wrote to stderr: %r" % p.stderr)
        if not lines or "No sound device" not in lines[0]:
            problems.append("the first line does not say there is no device")
        if "press any key" in p.stdout.lower():
            problems.append("offers a key to stop while nothing plays")
        if not any(wav in line and "aplay" in line for line in lines):
            problems.append("does not say where the file is and how to play it")
        if not lines or lines[-1].strip() != "export PATH=%s/bin:$PATH" % build:
            problems.append("does not end with the PATH line")
        try:
            with wave.open(wav) as w:
                if w.getnframes() < w.getframerate() * 20:
                    problems.append("%s holds %d frames, not the song" % (wav, w.getnframes()))
        except (OSError, wave.Error) as e:
            problems.append("no readable %s: %s" % (wav, e))
        if problems:
            print("output was:\n" + p.stdout)
    for problem in problems:
        print("FAIL " + problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
