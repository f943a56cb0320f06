#!/usr/bin/env python3
"""Checks the release zip: exactly LICENSE-Apache-2.0.txt, NOTICE.txt,
README.md, zelcam-agent.exe, zelcam.dll, zelcam.exe and zelcam32.dll; the four
binaries stripped, of their machine (x86-64, and i386 for zelcam32.dll) and equal to
the stripped build outputs; README.md as in the sources; the notice as
written out below and the licence equal to the Apache-2.0 text given; SHA256SUMS beside it naming it; and a second configure and
build of the same sources in a fresh binary folder, made under another umask,
packs a byte-identical zip. The MSI beside it installs the zip's seven files,
byte for byte, and the second build makes a byte-identical MSI. With
--arm64, the build also makes the Arm package (check_arm64_package.py checks
its contents): SHA256SUMS names its zip and MSI too, and the second build
makes them byte-identical as well.
Exits non-zero with one line per failure."""
import argparse
import os
import struct
import subprocess
import sys
import tempfile
import zipfile

import package_builds

ENTRIES = ["LICENSE-Apache-2.0.txt", "NOTICE.txt", "README.md", "zelcam-agent.exe", "zelcam.dll", "zelcam.exe",
           "zelcam32.dll"]
# Written out on purpose: the model's package, version, licence and how it
# was converted cannot change unnoticed.
NOTICE = """ZelCam

zelcam.dll and zelcam32.dll contain the person-segmentation model
selfie_segmentation_landscape.tflite from the npm package
@mediapipe/selfie_segmentation, version 0.1.1675465747, licensed under the
Apache License, Version 2.0 (LICENSE-Apache-2.0.txt beside this file).

The model file is embedded in the libraries unchanged. It was converted for
ZelCam's own inference code: when a library loads the model, its float16
weights are widened to 32-bit floats and rearranged into that code's own
layout, and activation functions are folded into the convolutions before
them.
"""
IMAGE_FILE_DLL = 0x2000
MACHINE_X86_64 = 0x8664
MACHINE_I386 = 0x14C


def section_name(data, field, symbol_table, symbols):
    """A section's name from its eight-byte field: the field itself, or the
    string "/<offset>" points to in the string table (left as it is when
    there is none)."""
    text = field.rstrip(b"\0").decode("latin-1")
    if not text.startswith("/") or symbol_table == 0 or not text[1:].isdigit():
        return text
    start = symbol_table + 18 * symbols + int(text[1:])
    end = data.find(b"\0", start)
    return data[start:end].decode("latin-1") if start < len(data) and end > start else text


def pe_problems(name, data, want_dll, want_machine):
    """Why `data` is not a stripped PE image of the wanted kind and machine
    ([] if it is)."""
    if data[:2] != b"MZ":
        return [f"{name}: not a PE image"]
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        return [f"{name}: not a PE image"]
    machine, sections, stamp, symbol_table, symbols, optional_size, flags = struct.unpack_from("<HHIIIHH", data,
                                                                                               pe + 4)
    problems = []
    if machine != want_machine:
        problems.append(f"{name}: built for machine {machine:#x}, expected {want_machine:#x}")
    if stamp != 0:
        problems.append(f"{name}: carries a build time in its header ({stamp})")
    if symbols != 0:
        problems.append(f"{name}: not stripped: {symbols} symbols at offset {symbol_table}")
    # Section names longer than eight characters (".debug_info", and in a
    # 32-bit file the ".eh_frame" that its unwinding needs) live in the
    # string table after the symbols and show as "/<offset>"; a stripped file
    # keeps that table when it has such a section.
    table = pe + 24 + optional_size
    names = [section_name(data, data[table + 40 * i:table + 40 * i + 8], symbol_table, symbols)
             for i in range(sections)]
    debug = [section for section in names if section.startswith(".debug") or section.startswith("/")]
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
    problems = []
    for ours in package_builds.release_of(args.zip, args.arm64):
        second = os.path.join(build, os.path.basename(ours))
        if not os.path.isfile(second):
            problems.append(f"second build made no {os.path.basename(ours)}")
        elif ours.endswith(".msi"):
            problems += package_builds.msi_differences(ours, second)
        else:
            problems += package_builds.zip_differences(ours, second)
    return problems


def main():
    parser = argparse.ArgumentParser()
    for option in ("zip", "exe", "agent", "dll", "dll32", "readme", "apache-license", "strip", "strip32", "cmake",
                   "source-dir"):
        parser.add_argument("--" + option, required=True)
    parser.add_argument("--arm64", action="store_true")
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
        if contents.get("NOTICE.txt") != NOTICE.encode("ascii"):
            problems.append("NOTICE.txt is not the expected notice")
        with open(args.apache_license, "rb") as f:
            licence = f.read()
        if "Apache License\n                           Version 2.0" not in licence.decode("ascii", "replace"):
            problems.append(f"{args.apache_license} is not the Apache-2.0 text")
        if contents.get("LICENSE-Apache-2.0.txt") != licence:
            problems.append("LICENSE-Apache-2.0.txt is not the Apache-2.0 text")
        for name, built, want_dll, machine, strip in (
                ("zelcam.exe", args.exe, False, MACHINE_X86_64, args.strip),
                ("zelcam-agent.exe", args.agent, False, MACHINE_X86_64, args.strip),
                ("zelcam.dll", args.dll, True, MACHINE_X86_64, args.strip),
                ("zelcam32.dll", args.dll32, True, MACHINE_I386, args.strip32)):
            if name not in contents:
                continue
            problems += pe_problems(name, contents[name], want_dll, machine)
            if contents[name] != stripped(strip, built, scratch):
                problems.append(f"{name} is not the stripped {built}")
        installed = package_builds.msi_files(package_builds.msi_of(args.zip))
        if installed != contents:
            problems.append(f"the MSI installs {sorted(installed)}, not the zip's files byte for byte")
        problems += package_builds.checksum_problems(args.zip, args.arm64)
        problems += second_build_problems(args, scratch)

    return package_builds.report(problems, f"{os.path.basename(args.zip)}: {', '.join(ENTRIES)}; stripped; "
                                           f"the MSI installs the same files; both in {package_builds.SUMS}; "
                                           "a second build packs the same bytes")


if __name__ == "__main__":
    sys.exit(main())
