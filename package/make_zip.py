#!/usr/bin/env python3
"""Writes a zip archive whose bytes depend only on the given files' contents.

    make_zip.py ARCHIVE FILE...

Each file is stored, deflated, under its base name; the entries are sorted by
name and carry a fixed time and fixed permissions, so neither the build's
moment nor the machine's umask or owners reach the archive. The archive is
written beside its final name and then moved there, so an interrupted run
leaves no half-written file that a build would take as up to date.
"""
import argparse
import os
import sys
import zipfile

# The earliest time a zip entry can hold.
ENTRY_TIME = (1980, 1, 1, 0, 0, 0)
# A regular file readable by all, as Unix unzip tools read external_attr.
ENTRY_MODE = 0o100644


def write_archive(archive, files):
    entries = sorted((os.path.basename(path), path) for path in files)
    names = [name for name, _ in entries]
    if len(set(names)) != len(names):
        sys.exit(f"make_zip.py: two files share a name: {names}")
    partial = archive + ".partial"
    with zipfile.ZipFile(partial, "w") as out:
        for name, path in entries:
            info = zipfile.ZipInfo(name, ENTRY_TIME)
            info.create_system = 3  # Unix, so that external_attr means a mode
            info.external_attr = ENTRY_MODE << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            with open(path, "rb") as source:
                out.writestr(info, source.read(), compresslevel=9)
    os.replace(partial, archive)


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("archive")
    parser.add_argument("files", nargs="+")
    args = parser.parse_args()
    write_archive(args.archive, args.files)
