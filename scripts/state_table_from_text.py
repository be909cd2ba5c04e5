#!/usr/bin/env python3
"""Turns the bit-history transition table, written as rows of
"| first-last | a/b a/b ... |" lines on standard input, into the C++ array
body of entropy/state_table.inc. Kept so the table is transcribed mechanically."""
import re, sys

entries = []
for line in sys.stdin:
    m = re.match(r"\|\s*(\d+)[^0-9](\d+)\s*\|(.*)\|", line)
    if not m:
        continue
    first, last = int(m.group(1)), int(m.group(2))
    pairs = re.findall(r"(\d+)/(\d+)", m.group(3))
    assert len(pairs) == last - first + 1 and first == len(entries), line
    entries += [(int(a), int(b)) for a, b in pairs]
assert len(entries) == 256
for lo in range(0, 256, 8):
    row = ", ".join("{%d, %d}" % e for e in entries[lo:lo + 8])
    print("    %s,  // %d-%d" % (row, lo, lo + 7))
