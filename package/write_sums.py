#!/usr/bin/env python3
"""Writes a checksum file naming the given release files.

    write_sums.py SUMS FILE...

SUMS holds one line per file, sorted by name, in the format of `sha256sum`
(the SHA-256, two spaces, the base name), so `sha256sum -c SUMS` checks them
in their folder. It is written beside its final name and then moved there.
"""
import hashlib
import os
import sys


def main(sums, files):
    lines = []
    for path in sorted(files, key=os.path.basename):
        with open(path, "rb") as f:
            lines.append(f"{hashlib.sha256(f.read()).hexdigest()}  {os.path.basename(path)}\n")
    partial = sums + ".partial"
    with open(partial, "w", newline="\n") as out:
        out.writelines(lines)
    os.replace(partial, sums)


if __name__ == "__main__":
    if len(sys.argv) < 3:
        sys.exit("usage: write_sums.py SUMS FILE...")
    main(sys.argv[1], sys.argv[2:])
