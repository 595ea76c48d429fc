"""What SDL's disk driver wrote, read back for the latency benchmarks.

The driver appends the device's stream to a file (32-bit float, one channel).
A benchmark notes, for each event it causes (a key, a save), when it caused it,
how long the stream was then, and the stream's size as it watched it grow. The
event's sound starts at the first sample after that point that differs from
the one before by more than ONSET; its delay is when the file first held that
sample less when the event was caused.
"""

import array
import statistics

SAMPLE_BYTES = 4  # 32-bit float, one channel
ONSET = 0.02  # a sample this far from the one before the event starts its sound


def read_samples(path):
    """The whole samples of the stream file at `path`."""
    samples = array.array("f")
    with open(path, "rb") as f:
        data = f.read()
    samples.frombytes(data[: len(data) // SAMPLE_BYTES * SAMPLE_BYTES])
    return samples


def onset_delays(samples, events):
    """Delays in ms of the events (t0, size_before, [(time, size), ...]) whose sound was found."""
    delays = []
    for t0, size_before, watch in events:
        first = size_before // SAMPLE_BYTES
        base = samples[first - 1] if first > 0 else 0.0
        onset = next((i for i in range(first, len(samples)) if abs(samples[i] - base) > ONSET), None)
        if onset is None:
            continue
        seen = next((t for t, size in watch if size >= (onset + 1) * SAMPLE_BYTES), None)
        if seen is not None:
            delays.append((seen - t0) * 1000)
    return delays


def report(delays, what, events):
    """Prints the line bench/run reads; gives the exit status."""
    if not delays:
        print("latency ms: no %s found in the device's stream" % what)
        return 1
    print(
        "latency ms: median %.1f, min %.1f, max %.1f, %s %d"
        % (statistics.median(delays), min(delays), max(delays), events, len(delays))
    )
    return 0
