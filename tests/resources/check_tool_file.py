#!/usr/bin/env python3
"""Checks the built zelcam.exe from outside with objdump: a 64-bit console
program that imports only Windows' own DLLs and zelcam.dll, and from
zelcam.dll exactly the camera library's eight functions by name; hardened
(pe_dump.hardening_failures), with its image base above 4 GiB, so that ASLR
can place it anywhere in the 64-bit address space; and its symbols (it must
not be stripped) hold nothing of the C++ stream runtime.

Usage: check_tool_file.py OBJDUMP zelcam.exe
"""
import sys

import pe_dump

WINDOWS_DLLS = {"kernel32.dll", "msvcrt.dll"}
FOUR_GIB = 1 << 32


def main():
    objdump, exe = sys.argv[1:3]
    text = pe_dump.dump(objdump, exe)
    failures = []
    if not pe_dump.is_pe32_plus_x86_64(text):
        failures.append("not a PE32+ x86-64 file")
    if not pe_dump.is_console_program(text):
        failures.append("not a console program")
    tables = pe_dump.imports_by_dll(text)
    others = set(tables) - WINDOWS_DLLS - {"zelcam.dll"}
    if others:
        failures.append("imports DLLs that are neither Windows' own nor zelcam.dll: %s" % sorted(others))
    if sorted(tables.get("zelcam.dll", [])) != pe_dump.CAMERA_FUNCTIONS:
        failures.append("imports from zelcam.dll %s, expected %s" % (sorted(tables.get("zelcam.dll", [])),
                                                                     pe_dump.CAMERA_FUNCTIONS))
    failures += pe_dump.hardening_failures(objdump, exe, text)
    failures += pe_dump.stream_runtime_failures(objdump, exe, "wmain")
    base = pe_dump.image_base(text)
    if base is None or base <= FOUR_GIB:
        failures.append("image base %s, expected one above 4 GiB" % (hex(base) if base is not None else "not found"))
    return pe_dump.report(failures, "zelcam.exe: hardened PE32+ console program without the C++ stream runtime, "
                          "based at %#x, importing %s"
                          % (base, ", ".join(sorted(tables))))


if __name__ == "__main__":
    sys.exit(main())
