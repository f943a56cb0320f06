#!/usr/bin/env python3
"""Checks the built zelcam.dll from outside with objdump: it exports exactly
the eight functions of zelcam.h and the COM server's entry points by their
plain names, imports only Windows' own DLLs, is hardened
(pe_dump.hardening_failures), and its symbols (it must not be stripped) hold
nothing of the C++ stream runtime.

Usage: check_library_file.py OBJDUMP zelcam.dll
"""
import sys

import pe_dump

WINDOWS_DLLS = {"advapi32.dll", "kernel32.dll", "msvcrt.dll", "ole32.dll", "oleaut32.dll"}
# An in-process COM server's entry points; registration adds its own two.
COM_SERVER_FUNCTIONS = ["DllCanUnloadNow", "DllGetClassObject"]
REGISTRATION_FUNCTIONS = {"DllRegisterServer", "DllUnregisterServer"}


def main():
    objdump, library = sys.argv[1:3]
    text = pe_dump.dump(objdump, library)
    failures = []
    exports = sorted(set(pe_dump.exports(text)) - REGISTRATION_FUNCTIONS)
    expected = sorted(pe_dump.CAMERA_FUNCTIONS + COM_SERVER_FUNCTIONS)
    if exports != expected:
        failures.append("exports are %s, expected %s" % (exports, expected))
    tables = pe_dump.imports_by_dll(text)
    if not tables:
        failures.append("no imports found in the dump of " + library)
    for dll in sorted(set(tables) - WINDOWS_DLLS):
        failures.append("imports %s, which is not one of Windows' own DLLs %s" % (dll, sorted(WINDOWS_DLLS)))
    failures += pe_dump.hardening_failures(objdump, library, text)
    failures += pe_dump.stream_runtime_failures(objdump, library, "zel_cam_get_version")
    return pe_dump.report(failures, "zelcam.dll: hardened, exports the eight functions and the COM server, "
                          "no C++ stream runtime, imports " + ", ".join(sorted(tables)))


if __name__ == "__main__":
    sys.exit(main())
