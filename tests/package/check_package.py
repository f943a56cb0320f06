#!/usr/bin/env python3
"""Checks the release zip: exactly README.md, zelcam.dll and zelcam.exe; the
two binaries stripped and equal to the stripped build outputs; README.md as
in the sources; SHA256SUMS beside it naming it; and a second configure and
build of the same sources in a fresh binary folder, made under another umask,
packs a byte-identical zip.
Exits non-zero with one line per failure."""
import argparse
import os
import struct
import subprocess
import sys
import tempfile
import zipfile

import package_builds

ENTRIES = ["README.md", "zelcam.dll", "zelcam.exe"]
IMAGE_FILE_DLL = 0x2000


def pe_problems(name, data, want_dll):
    """Why `data` is not a stripped PE image of the wanted kind ([] if it is)."""
    if data[:2] != b"MZ":
        return [f"{name}: not a PE image"]
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        return [f"{name}: not a PE image"]
    _, sections, stamp, symbol_table, symbols, optional_size, flags = struct.unpack_from("<HHIIIHH", data, pe + 4)
    problems = []
    if stamp != 0:
        problems.append(f"{name}: carries a build time in its header ({stamp})")
    if symbol_table != 0 or symbols != 0:
        problems.append(f"{name}: not stripped: {symbols} symbols at offset {symbol_table}")
    # Section names longer than eight characters (".debug_info") live in the
    # symbol string table and show as "/<offset>".
    table = pe + 24 + optional_size
    names = [data[table + 40 * i:table + 40 * i + 8].rstrip(b"\0").decode("latin-1") for i in range(sections)]
    debug = [section for section in names if section.startswith((".debug", "/"))]
    if debug:
        problems.append(f"{name}: not stripped: sections {' '.join(debug)}")
    if bool(flags & IMAGE_FILE_DLL) != want_dll:
        problems.append(f"{name}: is {'not ' if want_dll else ''}a DLL")
    return problems


def stripped(strip, path, scratch):
    out = os.path.join(scratch, "stripped-" + os.path.basename(path))
    # As the package does it: without SOURCE_DATE_EPOCH, strip stamps the
    # current time into the header.
    subprocess.run([strip, "-o", out, path], check=True, env=dict(os.environ, SOURCE_DATE_EPOCH="0"))
    with open(out, "rb") as f:
        return f.read()


def second_build_problems(args, scratch):
    """Configures and builds the same sources afresh; compares its zip."""
    build = os.path.join(scratch, "second build")
    built, output = package_builds.configure_and_build(args.cmake, args.source_dir, build, umask=0o027)
    if not built:
        print(output)
        return ["second build failed"]
    second = os.path.join(build, os.path.basename(args.zip))
    if not os.path.isfile(second):
        return [f"second build made no {os.path.basename(args.zip)}"]
    return package_builds.zip_differences(args.zip, second)


def main():
    parser = argparse.ArgumentParser()
    for option in ("zip", "exe", "dll", "readme", "strip", "cmake", "source-dir"):
        parser.add_argument("--" + option, required=True)
    args = parser.parse_args()

    problems = []
    with zipfile.ZipFile(args.zip) as archive, tempfile.TemporaryDirectory() as scratch:
        names = [info.filename for info in archive.infolist()]
        if names != ENTRIES:
            problems.append(f"entries {names}, expected {ENTRIES}")
        contents = {name: archive.read(name) for name in ENTRIES if name in names}
        with open(args.readme, "rb") as f:
            if contents.get("README.md") != f.read():
                problems.append("README.md differs from the sources' README.md")
        for name, built, want_dll in (("zelcam.exe", args.exe, False), ("zelcam.dll", args.dll, True)):
            if name not in contents:
                continue
            problems += pe_problems(name, contents[name], want_dll)
            if contents[name] != stripped(args.strip, built, scratch):
                problems.append(f"{name} is not the stripped {built}")
        problems += package_builds.checksum_problems(args.zip)
        problems += second_build_problems(args, scratch)

    return package_builds.report(problems, f"{os.path.basename(args.zip)}: {', '.join(ENTRIES)}; stripped; "
                                           f"in {package_builds.SUMS}; a second build packs the same bytes")


if __name__ == "__main__":
    sys.exit(main())
