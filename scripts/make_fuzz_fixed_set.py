#!/usr/bin/env python3
"""Writes the fixed input set of the decompression fuzz target's speed
measurement (scripts/bench_fuzz.sh): compressed files of short texts cut from
the Canterbury files, and copies of them with one byte of the coded stream
changed that still pass the header, count and length-table checks, so that
every input reaches the coded body.

Usage: make_fuzz_fixed_set.py SCRIMP CORPUS_DIR OUT_DIR
"""
import os
import random
import subprocess
import sys
import tempfile

# (file, offset, length): texts of 8 to 160 bytes.
CUTS = [
    ("alice29.txt", 5000, 8), ("alice29.txt", 20000, 12), ("alice29.txt", 60000, 16),
    ("alice29.txt", 90000, 24), ("alice29.txt", 120000, 32), ("alice29.txt", 140000, 48),
    ("fields.c", 1000, 16), ("fields.c", 4000, 32), ("fields.c", 8000, 64),
    ("xargs.1", 500, 20), ("xargs.1", 2000, 40), ("xargs.1", 3000, 96),
    ("grammar.lsp", 100, 24), ("grammar.lsp", 1500, 56), ("grammar.lsp", 3000, 128),
    ("cp.html", 2000, 28), ("cp.html", 12000, 72), ("cp.html", 20000, 160),
    ("sum", 3000, 16), ("sum", 20000, 48), ("ptt5", 1000, 24), ("ptt5", 100000, 64),
    ("kennedy.xls", 4000, 32), ("kennedy.xls", 500000, 80),
]
# Verdicts of inputs whose checks before the body all passed.
BODY_VERDICTS = ("bytes follow the end", "its last byte is not", "does not invert",
                 "has no code in its rank-code")


def run(scrimp, *args):
    return subprocess.run([scrimp, *args], capture_output=True, text=True)


def main():
    scrimp, corpus, out = sys.argv[1:4]
    os.makedirs(out, exist_ok=True)
    rng = random.Random(15)
    with tempfile.TemporaryDirectory() as tmp:
        text, packed, restored = (os.path.join(tmp, n) for n in ("t", "t.sc", "t.out"))
        for name, offset, length in CUTS:
            with open(os.path.join(corpus, name), "rb") as f:
                whole = f.read()
            # A cut of one repeated value codes no body: move on to one that does.
            while len(set(whole[offset:offset + length])) < 3:
                offset += 1000
            data = whole[offset:offset + length]
            with open(text, "wb") as f:
                f.write(data)
            if os.path.exists(packed):
                os.remove(packed)
            assert run(scrimp, "e", "-t1", text, packed).returncode == 0
            with open(packed, "rb") as f:
                good = f.read()
            stem = "%s-%d-%d" % (name.split(".")[0], offset, length)
            with open(os.path.join(out, stem + ".sc"), "wb") as f:
                f.write(good)
            # One changed byte in the second half of the file (past the header
            # and, for these sizes, mostly past the tables), kept when the
            # decoder got into the body.
            for attempt in range(200):
                damaged = bytearray(good)
                at = rng.randrange(len(good) // 2, len(good))
                damaged[at] ^= rng.randrange(1, 256)
                with open(packed, "wb") as f:
                    f.write(damaged)
                if os.path.exists(restored):
                    os.remove(restored)
                r = run(scrimp, "d", "-t1", packed, restored)
                if r.returncode == 0 or any(v in r.stderr for v in BODY_VERDICTS):
                    with open(os.path.join(out, stem + "-x%d.sc" % at), "wb") as f:
                        f.write(damaged)
                    break


if __name__ == "__main__":
    main()
