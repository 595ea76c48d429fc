#!/usr/bin/env python3
"""Installs the build into a temporary prefix and checks what a user then has.

Usage: python3 tests/check_install.py BUILD_DIR

For every program installed in bin/: its manual page renders with `man -l`
without a warning and names the program, and the bash completion installed
under its name loads in bash and completes its options. TarvComp completes
song texts (.sng) and folders, TarvRun compiled songs (.trv) and song texts,
TarvDump compiled songs; --watch offers song texts, --diagnostics its forms,
--from and --to the markers of the compiled song on the line.
The README and docs/ keep their layout, so every relative link between them
leads to a file that is there; the bundled songs are in share/tarv/songs.
"""

import os
import re
import subprocess
import sys
import tempfile

LINK = re.compile(r"\]\(([^)#\s]+)(?:#[^)]*)?\)")
# What each program's completion offers in a folder holding the files below.
FILES = ["song.sng", "song.trv", "song.mid", "notes.txt", "sub/"]
COMPLETES = {
    "TarvComp": ["song.sng", "sub"],
    "TarvRun": ["song.sng", "song.trv", "sub"],
    "TarvDump": ["song.trv", "sub"],
    "TarvImport": ["song.mid", "sub"],
    "Zithrum": [],
}

# Values some options take: (program, words, what is offered). sub/marks.trv
# holds the markers K1 and K2.
VALUES = [
    ("TarvRun", ["--watch", ""], ["song.sng", "sub"]),
    ("TarvComp", ["--diagnostics", "=", ""], ["gcc", "json"]),
    ("TarvComp", ["--diagnostics", ""], ["gcc", "json"]),
    ("TarvComp", ["--diagnostics=j"], ["--diagnostics=json"]),
    ("TarvRun", ["sub/marks.trv", "--from", ""], ["K1", "K2"]),
    ("TarvRun", ["--to", ""], []),  # no song on the line yet
    ("TarvRun", ["song.sng", "--to", ""], []),  # a song text's markers need a compile
    ("Zithrum", ["--filter", "=", "sp"], ["speaker"]),
]


def complete(script, program, words, folder):
    """What the completion script offers for `words`, the last being completed."""
    line = " ".join([program] + words)
    cmd = (
        'source "$1"; COMP_WORDS=("${@:2}"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); '
        'COMP_LINE="%s"; f=$(complete -p "$2" | sed -E "s/.*-F ([^ ]+) .*/\\1/"); '
        '"$f" "$2" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"; '
        'printf "%%s\\n" "${COMPREPLY[@]}"' % line
    )
    p = subprocess.run(
        ["bash", "--norc", "--noprofile", "-c", cmd, "bash", script, program] + words,
        cwd=folder, capture_output=True, text=True, timeout=30,
    )
    return p.returncode, sorted(x for x in p.stdout.split("\n") if x), p.stderr


def main(argv):
    build = os.path.abspath(argv[1])
    problems = []
    with tempfile.TemporaryDirectory(prefix="tarv-install-") as prefix:
        p = subprocess.run(
            ["cmake", "--install", build, "--prefix", prefix], capture_output=True, text=True, timeout=120
        )
        if p.returncode != 0:
            print("FAIL cmake --install:\n" + p.stdout + p.stderr)
            return 1
        programs = sorted(os.listdir(os.path.join(prefix, "bin")))
        # Installed programs are on the PATH: completion asks them for their options.
        os.environ["PATH"] = os.path.join(prefix, "bin") + os.pathsep + os.environ["PATH"]
        if not programs:
            problems.append("no programs in bin/")
        folder = os.path.join(prefix, "work")
        for name in FILES:
            path = os.path.join(folder, name)
            os.makedirs(os.path.dirname(path) if not name.endswith("/") else path, exist_ok=True)
            if not name.endswith("/"):
                open(path, "w").close()
        with open(os.path.join(folder, "sub", "marks.sng"), "w") as f:
            f.write("V1 C4 K D4 K E4 !!")
        subprocess.run(["TarvComp", "marks.sng"], cwd=os.path.join(folder, "sub"),
                       capture_output=True, check=True, timeout=60)
        for program in programs:
            page = os.path.join(prefix, "share", "man", "man1", program + ".1")
            m = subprocess.run(
                ["man", "--warnings", "-l", page],
                capture_output=True, text=True, timeout=60, env=dict(os.environ, MANWIDTH="80"),
            )
            if m.returncode != 0 or m.stderr or program not in m.stdout or "SYNOPSIS" not in m.stdout:
                problems.append("man -l %s: status %d, %s" % (page, m.returncode, m.stderr.strip()))
            script = os.path.join(prefix, "share", "bash-completion", "completions", program)
            if not os.path.isfile(script):
                problems.append("no bash completion for %s" % program)
                continue
            status, offered, err = complete(script, program, ["--he"], folder)
            if status != 0 or err or offered != ["--help"]:
                problems.append("%s --he completes to %s (%s)" % (program, offered, err.strip()))
            for name, words, want in VALUES:
                if name != program:
                    continue
                status, offered, err = complete(script, program, words, folder)
                if status != 0 or err or offered != sorted(want):
                    problems.append("%s %s completes to %s, not %s" % (program, " ".join(words), offered, want))
            if program in COMPLETES:
                status, offered, err = complete(script, program, [""], folder)
                if status != 0 or err or offered != COMPLETES[program]:
                    problems.append("%s completes files to %s, not %s" % (program, offered, COMPLETES[program]))
        docs = os.path.join(prefix, "share", "doc", "tarv")
        documents = [os.path.join(docs, "README.md")] + [
            os.path.join(docs, "docs", d) for d in sorted(os.listdir(os.path.join(docs, "docs"))) if d.endswith(".md")
        ]
        for doc in documents:
            with open(doc, encoding="utf-8") as f:
                for target in LINK.findall(f.read()):
                    if "://" in target or target.startswith("mailto:"):
                        continue
                    if not os.path.exists(os.path.join(os.path.dirname(doc), target)):
                        problems.append("%s links to %s, not installed" % (os.path.relpath(doc, prefix), target))
        songs = os.path.join(prefix, "share", "tarv", "songs")
        if not os.path.isdir(songs) or not any(s.endswith(".sng") for s in os.listdir(songs)):
            problems.append("no bundled songs in share/tarv/songs")
    for problem in problems:
        print("FAIL " + problem)
    print("%d programs checked" % len(programs))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
