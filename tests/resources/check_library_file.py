#!/usr/bin/env python3
"""Checks the built zelcam.dll from outside with objdump: it exports exactly
the eight functions of zelcam.h by their plain names, imports only Windows'
own DLLs, is hardened (pe_dump.hardening_failures), and its symbols (it
must not be stripped) hold nothing of the C++ stream runtime.

Usage: check_library_file.py OBJDUMP zelcam.dll
"""
import sys

import pe_dump

WINDOWS_DLLS = {"advapi32.dll", "kernel32.dll", "msvcrt.dll", "ole32.dll", "oleaut32.dll"}


def main():
    objdump, library = sys.argv[1:3]
    text = pe_dump.dump(objdump, library)
    failures = []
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
    return pe_dump.report(failures, "zelcam.dll: hardened, exports the eight functions, no C++ stream runtime, "
                          "imports " + ", ".join(sorted(tables)))


if __name__ == "__main__":
    sys.exit(main())
