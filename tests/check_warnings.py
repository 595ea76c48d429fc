#!/usr/bin/env python3
"""Every song we ship or show, through the warnings a composer sees by default.

Usage: python3 tests/check_warnings.py SOURCE_DIR BUILD_DIR

Compiles with TarvComp --diagnostics=json (the losses are told there by
default): every bundled song (songs/*.sng), every song block of README.md and
docs/*.md, and what TarvImport makes of each tune of bench/abc (through
abc2midi, when it is installed). Each warning given must be listed in DESERVED
below with the reason it is deserved; a listed warning that is no longer given
is reported too, so the list stays true.
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_docs  # noqa: E402  (the same reading of the documents' blocks)

# (source, code): why the text deserves it. A source is a song's path from the
# top of the repository, "DOCUMENT:LINE" for a document's block, or
# "import:TUNE" for an imported tune.
DESERVED = {
    ("docs/dump.md:10 example.sng", "unequal-voices"):
        "the format's worked example: its voices end apart to show how the words read",
}


def warnings_of(tarvcomp, text, name, scratch):
    """The codes of the warnings the default compile of `text` gives."""
    path = os.path.join(scratch, name)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    p = subprocess.run(
        [tarvcomp, "--diagnostics=json", path, os.path.join(scratch, "out.trv")],
        stdout=subprocess.DEVNULL,
        stderr=subprocess.PIPE,
        text=True,
        timeout=60,
    )
    codes = []
    for line in p.stderr.splitlines():
        d = json.loads(line)
        if d["severity"] != "error":
            codes.append((d["code"], "%d:%d %s" % (d["line"], d["column"], d["message"])))
    return p.returncode, codes


def sources(top, build, scratch):
    """(source, text) of every song to look at."""
    for name in sorted(os.listdir(os.path.join(top, "songs"))):
        if name.endswith(".sng"):
            with open(os.path.join(top, "songs", name), encoding="utf-8") as f:
                yield "songs/" + name, f.read()
    documents = ["README.md"] + sorted("docs/" + d for d in os.listdir(os.path.join(top, "docs")) if d.endswith(".md"))
    for doc in documents:
        for b in check_docs.read_blocks(os.path.join(top, doc)):
            if b.skip is None:
                for name, text in check_docs.songs_of(b):
                    yield "%s:%d %s" % (doc, b.line, name), text
    if not shutil.which("abc2midi"):
        print("skip imported tunes: abc2midi is not installed")
        return
    importer = os.path.join(build, "importer", "TarvImport")
    for name in sorted(os.listdir(os.path.join(top, "bench", "abc"))):
        tune = os.path.splitext(name)[0]
        midi = os.path.join(scratch, tune + ".mid")
        song = os.path.join(scratch, tune + ".sng")
        subprocess.run(["abc2midi", os.path.join(top, "bench", "abc", name), "-o", midi],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        subprocess.run([importer, midi, song], stdout=subprocess.DEVNULL, check=True)
        with open(song, encoding="utf-8") as f:
            yield "import:" + tune, f.read()


def main(argv):
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    top, build = os.path.abspath(argv[1]), os.path.abspath(argv[2])
    tarvcomp = os.path.join(build, "tarvcomp", "TarvComp")
    problems, given, count = [], set(), 0
    with tempfile.TemporaryDirectory(prefix="tarv-warnings-") as scratch:
        for source, text in sources(top, build, scratch):
            count += 1
            status, codes = warnings_of(tarvcomp, text, "song.sng", scratch)
            if status != 0:
                problems.append("%s does not compile" % source)
            for code, where in codes:
                given.add((source, code))
                if (source, code) not in DESERVED:
                    problems.append("%s: %s at %s is not listed as deserved" % (source, code, where))
    for (source, code) in sorted(set(DESERVED) - given):
        problems.append("%s: %s is listed as deserved but no longer given" % (source, code))
    for p in problems:
        print("FAIL " + p)
    print("%s %d songs, %d warnings, all deserved" % ("FAIL" if problems else "ok  ", count, len(given))
          if not problems else "FAIL %d songs, %d problems" % (count, len(problems)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
