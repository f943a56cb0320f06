#!/usr/bin/env python3
"""Checks a built file of the ARM64 tree from outside, read by the tests' PE
reader, tests/support/pe_image.py (binutils' objdump does not know ARM64
images):

  camera   zelcam.dll: an ARM64 DLL that exports exactly the eight functions
           of zelcam.h and the COM server's four entry points (nothing of
           libunwind, `_Unwind_*` or `unw_*`, which Zig's runtime would
           export); at load time it imports only kernel32 (ntdll allowed) and
           the UCRT's api-ms-win-crt-* DLLs, so that every run of zelcam.exe
           loads nothing more; advapi32, ole32, oleaut32 and mfplat come in
           only as delay imports, each naming its functions; its sections are
           page-aligned in the file
  tool     zelcam.exe: an ARM64 console program that exports nothing and
           imports Windows' own DLLs, the UCRT and, from zelcam.dll, exactly
           the eight functions by name; based above 4 GiB; version record
  agent    zelcam-agent.exe: an ARM64 program without a console that exports
           nothing and imports only Windows' own DLLs and the UCRT; version
           record

Every kind: machine 0xAA64 in a PE32+ file, ASLR (also above 4 GiB) and DEP,
no section both writable and executable, no import of another C runtime
(msvcrt, the Visual C++ runtime) or of a DLL of Zig's runtime (libc++,
libunwind), which Windows would not have, and in its symbol table (it must
not be stripped) nothing of libc++'s streams.

Usage: check_arm64_files.py KIND FILE [--version MAJOR.MINOR.PATCH]
Prints one line per failed check (or a summary) and exits 1 on any failure.
"""
import argparse
import os
import re
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import pe_image

MACHINE_ARM64 = 0xAA64
PE32_PLUS = 0x20B
SUBSYSTEM_GUI, SUBSYSTEM_CONSOLE = 2, 3
HIGH_ENTROPY_VA, DYNAMIC_BASE, NX_COMPAT = 0x20, 0x40, 0x100
FILE_DLL = 0x2000
SCN_EXECUTE, SCN_WRITE = 0x20000000, 0x80000000
RT_VERSION, RT_MANIFEST = 16, 24
FOUR_GIB = 1 << 32
PAGE = 4096

CAMERA_FUNCTIONS = sorted([
    "zel_cam_get_version", "zel_cam_enumerate_cameras", "zel_cam_register", "zel_cam_unregister",
    "zel_cam_select_camera", "zel_cam_set_blur_level", "zel_cam_set_bg_image", "zel_cam_can_blur",
])
COM_SERVER_FUNCTIONS = ["DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer", "DllUnregisterServer"]
# Windows' own DLLs that our programs may import (each ships with every
# Windows 10 and 11 on Arm), and the UCRT's API sets.
WINDOWS_DLLS = {"kernel32.dll", "ntdll.dll", "advapi32.dll", "ole32.dll", "oleaut32.dll", "user32.dll",
                "shell32.dll", "mfplat.dll"}
LOAD_TIME_DLLS_CAMERA = {"kernel32.dll", "ntdll.dll"}
DELAY_LOADED_DLLS_CAMERA = {"advapi32.dll", "ole32.dll", "oleaut32.dll", "mfplat.dll"}


def is_ucrt(dll):
    return re.fullmatch(r"api-ms-win-crt-[a-z]+-l1-1-0\.dll", dll) is not None


def file_version(record):
    """(major, minor, patch, build) from a version record's VS_FIXEDFILEINFO."""
    at = record.find(struct.pack("<I", 0xFEEF04BD))
    if at < 0:
        return None
    high, low = struct.unpack_from("<II", record, at + 8)
    return (high >> 16, high & 0xFFFF, low >> 16, low & 0xFFFF)


# What only libc++'s streams bring into a file, as its mangled names hold it:
# the streams' start-up object, the string streams and the locale.
STREAM_RUNTIME_NAMES = ["ios_base4Init", "basic_ostringstream", "NSt3__16locale"]
# A name each kind's file is known to hold, so that a stripped file (which
# would hold none of them) cannot pass the check of its symbols.
OWN_SYMBOL = {"camera": "zel_cam_get_version", "tool": "wmain", "agent": "wWinMain"}


def stream_runtime_failures(pe, kind):
    names = pe.symbol_names()
    if OWN_SYMBOL[kind] not in names:
        return ["no symbol %s: the check needs the unstripped file" % OWN_SYMBOL[kind]]
    return ["holds libc++'s streams: %s" % name
            for name in sorted({n for n in names if any(part in n for part in STREAM_RUNTIME_NAMES)})]


def common_failures(pe):
    failures = []
    if pe.machine != MACHINE_ARM64:
        failures.append("machine %#06x, expected ARM64 (%#06x)" % (pe.machine, MACHINE_ARM64))
    for flag, name in ((HIGH_ENTROPY_VA, "HIGH_ENTROPY_VA"), (DYNAMIC_BASE, "DYNAMIC_BASE"),
                       (NX_COMPAT, "NX_COMPAT")):
        if not pe.dll_characteristics & flag:
            failures.append("DllCharacteristics lacks " + name)
    for section in pe.sections:
        if section.flags & SCN_EXECUTE and section.flags & SCN_WRITE:
            failures.append("section %s is both writable and executable" % section.name)
    every = set(pe.imports()) | set(pe.delay_imports())
    foreign = sorted(dll for dll in every if dll not in WINDOWS_DLLS and not is_ucrt(dll) and dll != "zelcam.dll")
    if foreign:
        failures.append("imports DLLs that are neither Windows' own nor the UCRT: %s" % foreign)
    return failures


def program_failures(pe, subsystem, version):
    failures = []
    if pe.characteristics & FILE_DLL:
        failures.append("a DLL, expected a program")
    if pe.subsystem != subsystem:
        failures.append("subsystem %d, expected %d" % (pe.subsystem, subsystem))
    if pe.exports():
        failures.append("exports %s, expected nothing" % sorted(pe.exports()))
    if pe.image_base <= FOUR_GIB:
        failures.append("image base %#x, expected one above 4 GiB" % pe.image_base)
    versions = [file_version(record) for record in pe.resources(RT_VERSION)]
    expected = tuple(int(part) for part in version.split(".")) + (0,)
    if versions != [expected]:
        failures.append("version records %s, expected one of file version %s" % (versions, expected))
    if len(pe.resources(RT_MANIFEST)) != 1:
        failures.append("%d application manifests, expected one" % len(pe.resources(RT_MANIFEST)))
    return failures


def camera_failures(pe):
    failures = []
    if not pe.characteristics & FILE_DLL:
        failures.append("not a DLL")
    exports = sorted(pe.exports())
    expected = sorted(CAMERA_FUNCTIONS + COM_SERVER_FUNCTIONS)
    if exports != expected:
        failures.append("exports %s, expected %s" % (exports, expected))
    imports = pe.imports()
    if not imports:
        failures.append("no load-time imports found")
    for dll in sorted(imports):
        if dll not in LOAD_TIME_DLLS_CAMERA and not is_ucrt(dll):
            failures.append("imports %s at load time, which is neither kernel32, ntdll nor the UCRT" % dll)
    delayed = pe.delay_imports()
    if set(delayed) != DELAY_LOADED_DLLS_CAMERA:
        failures.append("delay-loads %s, expected %s" % (sorted(delayed), sorted(DELAY_LOADED_DLLS_CAMERA)))
    failures += ["the delay import of %s names no function" % dll for dll, names in sorted(delayed.items())
                 if not names]
    if pe.file_alignment % PAGE != 0:
        failures.append("file alignment %#x, expected a multiple of %d" % (pe.file_alignment, PAGE))
    return failures


def tool_failures(pe, version):
    failures = program_failures(pe, SUBSYSTEM_CONSOLE, version)
    from_camera = sorted(pe.imports().get("zelcam.dll", []))
    if from_camera != CAMERA_FUNCTIONS:
        failures.append("imports from zelcam.dll %s, expected %s" % (from_camera, CAMERA_FUNCTIONS))
    return failures


def agent_failures(pe, version):
    failures = program_failures(pe, SUBSYSTEM_GUI, version)
    if "zelcam.dll" in pe.imports():
        failures.append("imports zelcam.dll at load time; the agent loads the library itself")
    return failures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("kind", choices=["camera", "tool", "agent"])
    parser.add_argument("file")
    parser.add_argument("--version", default="0.0.0")
    args = parser.parse_args()
    try:
        pe = pe_image.read(args.file)
        if pe.magic != PE32_PLUS:
            raise pe_image.NotAnImage("optional header magic %#x, not PE32+" % pe.magic)
        failures = common_failures(pe) + stream_runtime_failures(pe, args.kind)
        if args.kind == "camera":
            failures += camera_failures(pe)
        elif args.kind == "tool":
            failures += tool_failures(pe, args.version)
        else:
            failures += agent_failures(pe, args.version)
    except (pe_image.NotAnImage, struct.error) as e:
        print("FAIL: %s is no ARM64 PE32+ file: %s" % (args.file, e))
        return 1
    for failure in failures:
        print("FAIL: " + failure)
    if not failures:
        imports = sorted(dll for dll in pe.imports() if not is_ucrt(dll))
        ucrt = len([dll for dll in pe.imports() if is_ucrt(dll)])
        print("%s: hardened ARM64 %s, exports %s, imports %s and %d of the UCRT's DLLs at load time%s" % (
            os.path.basename(args.file), args.kind, ", ".join(sorted(pe.exports())) or "nothing",
            ", ".join(imports), ucrt,
            "".join("; %s delay-loaded (%d functions)" % (dll, len(names))
                    for dll, names in sorted(pe.delay_imports().items()))))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
