#!/usr/bin/env python3
"""How long TarvRun --watch takes to let a save be heard: from the moment the
new song text is in place (renamed over the old one, as editors save) to the
first sample of the new version in the sound device's stream.

Usage: python3 bench/watch_latency.py TARVRUN [SAVES]   (needs g++ for the preload)

TarvRun runs on a pseudo-terminal with SDL's disk driver, which hands each
device buffer to a file as the device would play it; bench/unbuffered_fopen.cpp,
preloaded, takes the stdio buffer off that file. The song playing is silent
(rests); each measured save turns it into a tone from its first marker. The
file's size is watched as fast as this script can look; the tone's first
sample is found in the file afterwards (the first sample after the save that
stands out from the held line). Its delay is the time the file first held that
sample less the time the rename returned. Between measurements the silent
song is saved again. Prints one line: "latency ms: median M, min A, max B,
saves N".
"""

import os
import pty
import select
import subprocess
import sys
import tempfile
import time

import disk_stream

LISTEN_SECONDS = 0.6  # after a save: watch the file this long
QUIET_SECONDS = 0.5  # after the silent song is back
SILENT = "V1 L1 K " + "R " * 64 + "\n"
TONE = "V1 L1 K " + "A " * 64 + "\n"


def save(path, text):
    with open(path + ".new", "w") as f:
        f.write(text)
    os.rename(path + ".new", path)


def drain(fd):
    while select.select([fd], [], [], 0)[0]:
        try:
            os.read(fd, 4096)
        except OSError:
            return


def main(argv):
    tarvrun = argv[1]
    count = int(argv[2]) if len(argv) > 2 else 20
    with tempfile.TemporaryDirectory(prefix="tarv-watch-") as folder:
        stream = os.path.join(folder, "device.raw")
        song = os.path.join(folder, "song.sng")
        preload = os.path.join(folder, "unbuffered_fopen.so")
        source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "unbuffered_fopen.cpp")
        subprocess.run(["g++", "-shared", "-fPIC", "-O2", "-o", preload, source, "-ldl"], check=True)
        with open(song, "w") as f:
            f.write(SILENT)
        env = dict(os.environ, SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=stream, LD_PRELOAD=preload)
        pid, fd = pty.fork()
        if pid == 0:
            os.execve(tarvrun, [tarvrun, "--watch", song], env)
        screen = b""
        deadline = time.monotonic() + 10
        while b"playing" not in screen and time.monotonic() < deadline:
            if select.select([fd], [], [], 0.1)[0]:
                screen += os.read(fd, 4096)
        time.sleep(0.5)  # the device runs, the line settles
        saves = []  # (time the save was in place, file size then, [(time, size)])
        for _ in range(count):
            size_before = os.path.getsize(stream)
            watch = []
            save(song, TONE)
            t0 = time.monotonic()
            end = t0 + LISTEN_SECONDS
            while True:
                now = time.monotonic()
                if now > end:
                    break
                watch.append((now, os.path.getsize(stream)))
                drain(fd)
            saves.append((t0, size_before, watch))
            save(song, SILENT)
            quiet_end = time.monotonic() + QUIET_SECONDS
            while time.monotonic() < quiet_end:
                drain(fd)
                time.sleep(0.01)
        os.write(fd, b"q")
        os.waitpid(pid, 0)
        os.close(fd)
        samples = disk_stream.read_samples(stream)
    return disk_stream.report(disk_stream.onset_delays(samples, saves), "tone", "saves")


if __name__ == "__main__":
    sys.exit(main(sys.argv))
