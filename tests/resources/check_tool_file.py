#!/usr/bin/env python3
"""Checks the built zelcam.exe from outside with objdump: a 64-bit console
program that imports only Windows' own DLLs and zelcam.dll, and from
zelcam.dll exactly the camera library's eight functions by name.

Usage: check_tool_file.py OBJDUMP zelcam.exe
"""
import re
import subprocess
import sys

CAMERA_FUNCTIONS = sorted([
    "zel_cam_get_version", "zel_cam_enumerate_cameras", "zel_cam_register", "zel_cam_unregister",
    "zel_cam_select_camera", "zel_cam_set_blur_level", "zel_cam_set_bg_image", "zel_cam_can_blur",
])
WINDOWS_DLLS = {"kernel32.dll", "msvcrt.dll"}


def imports_by_dll(dump):
    """{dll name: [imported names]} from the import tables of `objdump -p`."""
    tables = {}
    for block in re.split(r"\n\s*DLL Name: ", dump)[1:]:
        name, _, rest = block.partition("\n")
        members = []
        for line in rest.splitlines()[1:]:
            fields = line.split()
            if len(fields) < 3 or not re.fullmatch(r"[0-9a-f]+", fields[0]):
                break
            members.append(fields[2])
        tables[name.strip().lower()] = members
    return tables


def main():
    objdump, exe = sys.argv[1:3]
    dump = subprocess.run([objdump, "-p", exe], check=True, capture_output=True, text=True).stdout
    failures = []
    if "file format pei-x86-64" not in dump or not re.search(r"Magic\s+020b\s+\(PE32\+\)", dump):
        failures.append("not a PE32+ x86-64 file")
    if not re.search(r"Subsystem\s+00000003\s+\(Windows CUI\)", dump):
        failures.append("not a console program")
    tables = imports_by_dll(dump)
    others = set(tables) - WINDOWS_DLLS - {"zelcam.dll"}
    if others:
        failures.append("imports DLLs that are neither Windows' own nor zelcam.dll: %s" % sorted(others))
    if sorted(tables.get("zelcam.dll", [])) != CAMERA_FUNCTIONS:
        failures.append("imports from zelcam.dll %s, expected %s" % (sorted(tables.get("zelcam.dll", [])),
                                                                     CAMERA_FUNCTIONS))
    for failure in failures:
        print("FAIL: " + failure)
    if not failures:
        print("zelcam.exe: PE32+ console program importing %s" % ", ".join(sorted(tables)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
