#!/usr/bin/env python3
"""Runs every example of README.md and docs/*.md exactly as it is written.

Usage: python3 tests/check_docs.py SOURCE_DIR BIN_DIR [DOCUMENT...]

BIN_DIR holds the built programs (build/bin); it is put first on the PATH, as
the README tells its readers to do. Each document gets its own temporary
folder, and its fenced blocks are taken in order:

  ```sh (or bash, shell)  run there by bash with -e and -o pipefail: every
                          command must succeed. Standard input is empty, and
                          the sound device is SDL's dummy driver, so playing
                          takes the song's time and makes no sound.
  ```output (or console)  right after a shell block: what that block prints,
                          standard output and error together. A line "..."
                          stands for any number of lines.
  ```sng NAME.sng         a song: written to NAME.sng in the folder, for the
                          shell blocks after it, and compiled by TarvComp.
  ```sng                  a song with no name: compiled on its own.

Blocks of any other kind (plain ```, text, ...) are shown, not run. A block
followed at once by the comment <!-- doc-test: skip REASON --> is not run; the
reason must be given, and is printed. New documents and new blocks are picked up
with no change here.

Every song a document shows (a sng block, or a song a shell block writes with
cat > NAME.sng <<'END') must compile with no warning of those TarvComp tells by
default (TarvComp --diagnostics=json), unless the block is followed at once by
<!-- doc-test: warns CODE... --> naming each code it is there to show; a code
named that is not given fails too.
"""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

BLOCK_TIMEOUT_SECONDS = 120
FENCE = re.compile(r"^(?P<indent> {0,3})(?P<fence>```+|~~~+)\s*(?P<info>[^`]*)$")
SKIP = re.compile(r"^\s*<!--\s*doc-test:\s*skip\b(?P<reason>.*?)-->\s*$")
WARNS = re.compile(r"^\s*<!--\s*doc-test:\s*warns\b(?P<codes>.*?)-->\s*$")
HEREDOC = re.compile(r"^cat > (?P<name>[\w./-]+\.sng) <<-?'?(?P<end>\w+)'?\s*$")
SHELL_KINDS = {"sh", "bash", "shell"}
OUTPUT_KINDS = {"output", "console"}


class Block:
    def __init__(self, kind, name, text, line, skip, warns=None):
        self.kind = kind  # the first word of the info string
        self.name = name  # the second word, if any
        self.text = text
        self.line = line  # where the opening fence stands, from 1
        self.skip = skip  # the reason given, or None
        self.warns = warns or []  # the warning codes its songs are there to show


def songs_of(block):
    """(name, text) of each song a block shows: a sng block's own text, or what a
    shell block writes with cat > NAME.sng <<'END'."""
    if block.kind == "sng":
        return [(block.name or "example.sng", block.text)]
    if block.kind not in SHELL_KINDS:
        return []
    songs, lines, i = [], block.text.split("\n"), 0
    while i < len(lines):
        m = HEREDOC.match(lines[i].strip())
        i += 1
        if not m:
            continue
        body = []
        while i < len(lines) and lines[i].strip() != m.group("end"):
            body.append(lines[i])
            i += 1
        songs.append((m.group("name"), "\n".join(body) + "\n"))
    return songs


def default_warnings(song, folder, env):
    """The codes of the warnings TarvComp tells by default for the song file `song`."""
    status, out = run(["TarvComp", "--diagnostics=json", song, song + ".trv"], folder, env)
    codes = []
    for line in (out or "").split("\n"):
        if line.startswith("{"):
            d = json.loads(line)
            if d["severity"] != "error":
                codes.append((d["code"], "%d:%d %s" % (d["line"], d["column"], d["message"])))
    return codes


def read_blocks(path):
    """The fenced blocks of a Markdown file, with their skip marks."""
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    blocks = []
    i = 0
    while i < len(lines):
        m = FENCE.match(lines[i])
        if not m:
            i += 1
            continue
        fence = m.group("fence")
        words = m.group("info").split()
        start = i
        body = []
        i += 1
        while i < len(lines) and not (
            lines[i].strip().startswith(fence[0] * len(fence)) and lines[i].strip().strip(fence[0]) == ""
        ):
            body.append(lines[i][len(m.group("indent")):] if lines[i].startswith(m.group("indent")) else lines[i])
            i += 1
        i += 1
        skip = None
        warns = []
        j = i
        while j < len(lines) and lines[j].strip() == "":
            j += 1
        if j < len(lines):
            s = SKIP.match(lines[j])
            if s:
                skip = s.group("reason").strip()
            w = WARNS.match(lines[j])
            if w:
                warns = w.group("codes").split()
        blocks.append(
            Block(
                words[0].lower() if words else "",
                words[1] if len(words) > 1 else None,
                "\n".join(body) + "\n",
                start + 1,
                skip,
                warns,
            )
        )
    return blocks


def output_matches(expected, actual):
    """Whether the printed lines match the shown ones, "..." standing for any lines."""
    want = expected.rstrip("\n").split("\n")
    got = [line.rstrip() for line in actual.rstrip("\n").split("\n")] if actual.strip() else []
    want = [line.rstrip() for line in want]

    def match(w, g):
        if w == len(want):
            return g == len(got)
        if want[w] == "...":
            return any(match(w + 1, k) for k in range(g, len(got) + 1))
        return g < len(got) and want[w] == got[g] and match(w + 1, g + 1)

    return match(0, 0)


def run(argv, folder, env):
    try:
        p = subprocess.run(
            argv,
            cwd=folder,
            env=env,
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT,
            timeout=BLOCK_TIMEOUT_SECONDS,
            text=True,
            errors="replace",
        )
    except subprocess.TimeoutExpired:
        return None, "did not finish within %d s" % BLOCK_TIMEOUT_SECONDS
    return p.returncode, p.stdout


# Folders of the repository that examples may use as they stand, as a reader
# running them from the repository's top folder would: copied into each
# document's folder, so that nothing an example writes lands in the repository.
SHARED_FOLDERS = ["songs", os.path.join("bench", "abc")]


def check_document(path, env):
    """Runs one document's examples; gives (runs, skips, problems)."""
    blocks = read_blocks(path)
    runs, skips, problems = 0, [], []
    top = os.path.dirname(os.path.dirname(os.path.abspath(path)))
    if os.path.basename(os.path.dirname(os.path.abspath(path))) != "docs":
        top = os.path.dirname(os.path.abspath(path))
    with tempfile.TemporaryDirectory(prefix="tarv-docs-") as folder:
        for shared in SHARED_FOLDERS:
            if os.path.isdir(os.path.join(top, shared)):
                shutil.copytree(os.path.join(top, shared), os.path.join(folder, shared))
        for n, b in enumerate(blocks):
            where = "%s:%d" % (os.path.basename(path), b.line)
            if b.kind not in SHELL_KINDS and b.kind != "sng":
                continue
            if b.skip is not None:
                if not b.skip:
                    problems.append("%s: a skipped block must say why" % where)
                skips.append("%s: %s" % (where, b.skip))
                continue
            runs += 1
            given = set()
            with tempfile.TemporaryDirectory(prefix="tarv-song-") as scratch:
                for name, text in songs_of(b):
                    song = os.path.join(scratch, os.path.basename(name))
                    with open(song, "w", encoding="utf-8") as f:
                        f.write(text)
                    for code, place in default_warnings(song, scratch, env):
                        given.add(code)
                        if code not in b.warns:
                            problems.append("%s: %s warns (%s) %s; say <!-- doc-test: warns %s --> "
                                            "if it is there to show it" % (where, name, code, place, code))
            for code in b.warns:
                if code not in given:
                    problems.append("%s: the block says it warns %s, and it does not" % (where, code))
            if b.kind == "sng":
                name = b.name or "example.sng"
                target = os.path.join(folder, name) if b.name else None
                with tempfile.TemporaryDirectory(prefix="tarv-song-") as scratch:
                    song = os.path.join(scratch, os.path.basename(name))
                    with open(song, "w", encoding="utf-8") as f:
                        f.write(b.text)
                    status, out = run(["TarvComp", song], scratch, env)
                if status != 0:
                    problems.append("%s: the song does not compile: %s" % (where, out.strip()))
                if target:
                    with open(target, "w", encoding="utf-8") as f:
                        f.write(b.text)
                continue
            # The block is read from a file: standard input is the programs' keyboard.
            with tempfile.NamedTemporaryFile("w", suffix=".sh", delete=False) as f:
                f.write(b.text)
            try:
                status, out = run(["bash", "-e", "-o", "pipefail", f.name], folder, env)
            finally:
                os.unlink(f.name)
            if status != 0:
                problems.append("%s: status %s\n%s" % (where, status, out))
                continue
            following = blocks[n + 1] if n + 1 < len(blocks) else None
            if following and following.kind in OUTPUT_KINDS and not output_matches(following.text, out):
                problems.append(
                    "%s: printed\n%s\ninstead of (%s)\n%s"
                    % (where, out, following.line, following.text)
                )
    return runs, skips, problems


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    source, bin_dir = os.path.abspath(argv[1]), os.path.abspath(argv[2])
    documents = argv[3:] or [os.path.join(source, "README.md")] + sorted(
        os.path.join(source, "docs", d) for d in os.listdir(os.path.join(source, "docs")) if d.endswith(".md")
    )
    env = dict(os.environ)
    env["PATH"] = bin_dir + os.pathsep + env.get("PATH", "")
    env["SDL_AUDIODRIVER"] = "dummy"
    env.pop("DISPLAY", None)
    for program in ("TarvComp", "bash"):
        if not shutil.which(program, path=env["PATH"]):
            print("%s is not on the PATH %s" % (program, env["PATH"]), file=sys.stderr)
            return 2
    failed = 0
    for doc in documents:
        runs, skips, problems = check_document(doc, env)
        for s in skips:
            print("skip %s" % s)
        for p in problems:
            print("FAIL %s" % p)
        failed += len(problems)
        print("%s %s: %d examples run, %d skipped" % ("FAIL" if problems else "ok  ", os.path.relpath(doc, source), runs, len(skips)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
