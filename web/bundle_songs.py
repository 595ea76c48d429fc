#!/usr/bin/env python3
"""Writes the page's bundled songs as a script: songs/*.sng, and first the
finished song of the tutorial (docs/language.md, the text block under "Step 4"),
which is the start page. Usage: bundle_songs.py ROOT OUT.js"""
import json
import os
import re
import sys


def tutorial_song(root):
    with open(os.path.join(root, "docs", "language.md"), encoding="utf-8") as f:
        text = f.read()
    step = text.index("### Step 4")
    # The block's fence may name its file: ```sng twinkle.sng
    block = re.search(r"^```[^\n]*\n(.*?)^```", text[step:], re.S | re.M)
    return block.group(1)


def main():
    root, out = sys.argv[1], sys.argv[2]
    songs = [{"name": "twinkle.sng", "title": "Twinkle (the tutorial's song)",
              "text": tutorial_song(root)}]
    folder = os.path.join(root, "songs")
    for name in sorted(os.listdir(folder)):
        if name.endswith(".sng"):
            with open(os.path.join(folder, name), encoding="latin-1") as f:
                songs.append({"name": name, "title": name[:-4].replace("_", " "), "text": f.read()})
    with open(out + ".tmp", "w", encoding="utf-8") as f:
        f.write("window.TARV_SONGS=" + json.dumps(songs) + ";\n")
    os.replace(out + ".tmp", out)


if __name__ == "__main__":
    main()
