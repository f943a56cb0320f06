#!/usr/bin/env python3
"""check_arm64_files.py on broken copies of the ARM64 tree's built files: each
copy has one fault written into its bytes (another machine, a libunwind
export, an import of msvcrt, a delay import gone, writable code, no DEP, no
symbols, a PE32 header, a cut file, the agent importing zelcam.dll) and the
check must fail on it, naming the fault.

Usage: check_arm64_files_faults.py --camera DLL --tool EXE --agent EXE --version MAJOR.MINOR.PATCH
Prints one line per fault the check let through and exits 1 on any.
"""
import argparse
import os
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import pe_image

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_arm64_files.py")
SCN_WRITE = 0x80000000
NX_COMPAT = 0x100


def put(data, at, layout, *values):
    struct.pack_into(layout, data, at, *values)


def rename(data, at, old, new):
    """Writes `new` over the text `old` at `at`, padded with zeros."""
    assert data[at:at + len(old)] == old.encode() and len(new) <= len(old)
    data[at:at + len(old)] = new.encode().ljust(len(old), b"\0")


def descriptors(image, directory, size):
    """The file offsets of an import or delay-import table's descriptors."""
    rva, _ = image.directory(directory)
    at = []
    while True:
        offset = image.offset(rva + size * len(at))
        name = struct.unpack_from("<I", image.data, offset + (12 if size == 20 else 4))[0]
        if name == 0:
            return at
        at.append(offset)


def dll_name_offset(image, dll):
    for at in descriptors(image, 1, 20):
        name_rva = struct.unpack_from("<I", image.data, at + 12)[0]
        if image.text(name_rva).lower() == dll:
            return image.offset(name_rva)
    raise LookupError("no load-time import of " + dll)


def export_name_offset(image, name):
    rva, _ = image.directory(0)
    names, name_table = image.at_rva("<I", rva + 24)[0], image.at_rva("<I", rva + 32)[0]
    for i in range(names):
        name_rva = image.at_rva("<I", name_table + 4 * i)[0]
        if image.text(name_rva) == name:
            return image.offset(name_rva)
    raise LookupError("no export " + name)


def other_machine(image, data):
    put(data, image.pe + 4, "<H", 0x8664)


def libunwind_export(image, data):
    rename(data, export_name_offset(image, "zel_cam_can_blur"), "zel_cam_can_blur", "_Unwind_Resume")


def msvcrt_import(image, data):
    ucrt = next(dll for dll in image.imports() if dll.startswith("api-ms-win-crt-"))
    at = dll_name_offset(image, ucrt)
    rename(data, at, image.data[at:at + len(ucrt)].decode(), "msvcrt.dll")


def delay_import_gone(image, data):
    # The last descriptor's name zeroed ends the table one DLL early.
    put(data, descriptors(image, 13, 32)[-1] + 4, "<I", 0)


def writable_code(image, data):
    optional_size = struct.unpack_from("<H", image.data, image.pe + 20)[0]
    index = next(i for i, section in enumerate(image.sections) if section.name == ".text")
    at = image.pe + 24 + optional_size + 40 * index + 36
    put(data, at, "<I", image.sections[index].flags | SCN_WRITE)


def no_dep(image, data):
    put(data, image.pe + 24 + 70, "<H", image.dll_characteristics & ~NX_COMPAT)


def stripped(image, data):
    put(data, image.pe + 12, "<II", 0, 0)


def pe32_header(image, data):
    put(data, image.pe + 24, "<H", 0x10B)


def cut(image, data):
    del data[image.sections[0].raw_offset + 16:]


def agent_imports_camera(image, data):
    dll = next(dll for dll in image.imports() if len(dll) >= len("zelcam.dll") and not dll.startswith("api-ms"))
    at = dll_name_offset(image, dll)
    rename(data, at, image.data[at:at + len(dll)].decode(), "zelcam.dll")


# (kind, fault, what the check's output must say)
CASES = [
    ("camera", other_machine, "machine 0x8664, expected ARM64"),
    ("tool", other_machine, "machine 0x8664, expected ARM64"),
    ("camera", libunwind_export, "'_Unwind_Resume'"),
    ("camera", msvcrt_import, "imports msvcrt.dll at load time"),
    ("tool", msvcrt_import, "neither Windows' own nor the UCRT: ['msvcrt.dll']"),
    ("camera", delay_import_gone, "delay-loads"),
    ("agent", writable_code, "section .text is both writable and executable"),
    ("camera", no_dep, "DllCharacteristics lacks NX_COMPAT"),
    ("tool", stripped, "no symbol wmain"),
    ("camera", pe32_header, "not PE32+"),
    ("agent", cut, "is no ARM64 PE32+ file"),
    ("agent", agent_imports_camera, "imports zelcam.dll at load time"),
]


def main():
    parser = argparse.ArgumentParser()
    for option in ("camera", "tool", "agent", "version"):
        parser.add_argument("--" + option, required=True)
    args = parser.parse_args()
    files = {"camera": args.camera, "tool": args.tool, "agent": args.agent}
    failures = []
    with tempfile.TemporaryDirectory() as scratch:
        for kind, fault, expected in CASES:
            image = pe_image.read(files[kind])
            data = bytearray(image.data)
            fault(image, data)
            broken = os.path.join(scratch, "%s-%s" % (kind, fault.__name__))
            with open(broken, "wb") as f:
                f.write(data)
            run = subprocess.run([sys.executable, CHECK, kind, broken, "--version", args.version],
                                 capture_output=True, text=True)
            if run.returncode != 1 or expected not in run.stdout or run.stderr:
                failures.append("%s with %s: exit %d, output %r, errors %r, expected exit 1 saying %r" % (
                    kind, fault.__name__, run.returncode, run.stdout, run.stderr, expected))
    for failure in failures:
        print("FAIL: " + failure)
    if not failures:
        print("check_arm64_files.py fails on each of %d broken copies, naming the fault" % len(CASES))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
