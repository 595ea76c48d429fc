#!/usr/bin/env python3
"""How long Zithrum takes to answer a key: from writing the key to its terminal
to the chord's first sample in the sound device's stream.

Usage: python3 bench/zithrum_latency.py ZITHRUM [KEYS]   (needs g++ for the preload)

Zithrum runs on a pseudo-terminal with SDL's disk driver, which hands each
device buffer to a file as the device would play it; bench/unbuffered_fopen.cpp,
preloaded, takes the stdio buffer off that file, so each device buffer reaches
it as it is handed over (with the buffer, a 4 KB block late). The size is watched
as fast as this script can look; a key is written, and the chord's first sample
is found in the file afterwards (the first sample after the key that stands out
from the held line). Its delay is the time the file first held that sample less
the time the key was written. Prints one line: "latency ms: median M, min A,
max B, keys N".
"""

import os
import pty
import select
import subprocess
import sys
import tempfile
import time

import disk_stream

KEYS = "1q2w3e4r5t6y7u8i9o0p"
RATE = 44100
LISTEN_SECONDS = 0.5  # after a key: watch the file this long
QUIET_SECONDS = 0.3  # then let the chord end and the line settle


def stream_size(path):
    """Bytes the device has written; 0 before the first chord opens it."""
    try:
        return os.path.getsize(path)
    except FileNotFoundError:
        return 0


def main(argv):
    zithrum = argv[1]
    count = int(argv[2]) if len(argv) > 2 else 20
    with tempfile.TemporaryDirectory(prefix="tarv-latency-") as folder:
        stream = os.path.join(folder, "device.raw")
        preload = os.path.join(folder, "unbuffered_fopen.so")
        source = os.path.join(os.path.dirname(os.path.abspath(__file__)), "unbuffered_fopen.cpp")
        subprocess.run(["g++", "-shared", "-fPIC", "-O2", "-o", preload, source, "-ldl"], check=True)
        env = dict(os.environ, SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=stream, LD_PRELOAD=preload)
        pid, fd = pty.fork()
        if pid == 0:
            os.execve(zithrum, [zithrum], env)
        screen = b""
        deadline = time.monotonic() + 10
        while b"ESC" not in screen and time.monotonic() < deadline:
            if select.select([fd], [], [], 0.1)[0]:
                screen += os.read(fd, 4096)
        time.sleep(0.5)  # the legend is drawn (the device opens at the first chord)
        keys = []  # (time the key was written, file size then, [(time, size)])
        for i in range(count):
            key = KEYS[i % len(KEYS)]
            size_before = stream_size(stream)
            watch = []
            t0 = time.monotonic()
            os.write(fd, key.encode())
            end = t0 + LISTEN_SECONDS
            while True:
                now = time.monotonic()
                if now > end:
                    break
                watch.append((now, stream_size(stream)))
                while select.select([fd], [], [], 0)[0]:
                    os.read(fd, 4096)
            keys.append((t0, size_before, watch))
            time.sleep(QUIET_SECONDS)
        os.write(fd, b"\x1b")
        os.waitpid(pid, 0)
        os.close(fd)
        samples = disk_stream.read_samples(stream)
    return disk_stream.report(disk_stream.onset_delays(samples, keys), "chord", "keys")


if __name__ == "__main__":
    sys.exit(main(sys.argv))
