#!/usr/bin/env python3
"""Checks a built camera library, zelcam.dll or the 32-bit zelcam32.dll,
from outside with objdump: it is a file of the given kind, exports exactly
the eight functions of zelcam.h by their plain names (a 32-bit __stdcall
export would carry a decoration such as "@12"), imports only Windows' own
DLLs, is hardened (pe_dump.hardening_failures), and its symbols (it must not
be stripped) hold nothing of the C++ stream runtime.

Usage: check_library_file.py OBJDUMP LIBRARY KIND
KIND is x86-64 (a PE32+ file for 64-bit hosts) or i386 (PE32, 32-bit hosts).
"""
import os
import sys

import pe_dump

WINDOWS_DLLS = {"advapi32.dll", "kernel32.dll", "msvcrt.dll"}
# KIND: (what the file must be, the test of objdump's text for it)
KINDS = {"x86-64": ("PE32+ x86-64", pe_dump.is_pe32_plus_x86_64), "i386": ("PE32 i386", pe_dump.is_pe32_i386)}


def main():
    objdump, library, kind = sys.argv[1:4]
    text = pe_dump.dump(objdump, library)
    failures = []
    if not KINDS[kind][1](text):
        failures.append("not a %s file" % KINDS[kind][0])
    exports = sorted(pe_dump.exports(text))
    if exports != pe_dump.CAMERA_FUNCTIONS:
        failures.append("exports are %s, expected %s" % (exports, pe_dump.CAMERA_FUNCTIONS))
    tables = pe_dump.imports_by_dll(text)
    if not tables:
        failures.append("no imports found in the dump of " + library)
    for dll in sorted(set(tables) - WINDOWS_DLLS):
        failures.append("imports %s, which is not one of Windows' own DLLs %s" % (dll, sorted(WINDOWS_DLLS)))
    failures += pe_dump.hardening_failures(objdump, library, text)
    failures += pe_dump.stream_runtime_failures(objdump, library, "zel_cam_get_version")
    return pe_dump.report(failures, "%s: hardened %s file, exports the eight functions, no C++ stream runtime, "
                          "imports %s" % (os.path.basename(library), KINDS[kind][0], ", ".join(sorted(tables))))


if __name__ == "__main__":
    sys.exit(main())
