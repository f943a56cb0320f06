#!/usr/bin/env python3
"""Checks a built file of the ARM64 tree from outside, read by a PE reader of
its own (binutils' objdump does not know ARM64 images):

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


class Pe:
    """The parts of a PE image that the checks read, by relative virtual
    address."""

    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = f.read()
        if self.data[:2] != b"MZ":
            raise ValueError("no MZ header")
        pe = self.u32_at(0x3C)
        if self.data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("no PE signature")
        self.machine, sections = struct.unpack_from("<HH", self.data, pe + 4)
        optional_size, self.characteristics = struct.unpack_from("<HH", self.data, pe + 20)
        optional = pe + 24
        self.magic = struct.unpack_from("<H", self.data, optional)[0]
        if self.magic != PE32_PLUS:
            raise ValueError("optional header magic %#x, not PE32+" % self.magic)
        self.image_base = struct.unpack_from("<Q", self.data, optional + 24)[0]
        self.file_alignment = self.u32_at(optional + 36)
        self.subsystem, self.dll_characteristics = struct.unpack_from("<HH", self.data, optional + 68)
        count = self.u32_at(optional + 108)
        self.directories = [struct.unpack_from("<II", self.data, optional + 112 + 8 * i) for i in range(count)]
        table = optional + optional_size
        self.sections = []
        for i in range(sections):
            header = table + 40 * i
            name = self.data[header:header + 8].rstrip(b"\0").decode("ascii", "replace")
            virtual_size, address, raw_size, raw_offset = struct.unpack_from("<IIII", self.data, header + 8)
            flags = self.u32_at(header + 36)
            self.sections.append((name, address, max(virtual_size, raw_size), raw_offset, flags))

    def u32_at(self, offset):
        return struct.unpack_from("<I", self.data, offset)[0]

    def offset(self, rva):
        for _, address, size, raw_offset, _ in self.sections:
            if address <= rva < address + size:
                return raw_offset + rva - address
        raise ValueError("address %#x lies in no section" % rva)

    def u32(self, rva):
        return self.u32_at(self.offset(rva))

    def u64(self, rva):
        return struct.unpack_from("<Q", self.data, self.offset(rva))[0]

    def text(self, rva):
        start = self.offset(rva)
        return self.data[start:self.data.index(b"\0", start)].decode("ascii")

    def symbols(self):
        """The names in the COFF symbol table (empty for a stripped file)."""
        pe = self.u32_at(0x3C)
        table, count = struct.unpack_from("<II", self.data, pe + 12)
        if table == 0:
            return []
        strings = table + 18 * count
        names = []
        i = 0
        while i < count:
            entry = table + 18 * i
            if self.data[entry:entry + 4] == b"\0\0\0\0":
                start = strings + self.u32_at(entry + 4)
                name = self.data[start:self.data.index(b"\0", start)]
            else:
                name = self.data[entry:entry + 8].rstrip(b"\0")
            names.append(name.decode("ascii", "replace"))
            i += 1 + self.data[entry + 17]
        return names

    def directory(self, index):
        return self.directories[index] if index < len(self.directories) else (0, 0)

    def exports(self):
        rva, size = self.directory(0)
        if size == 0:
            return []
        names, table = self.u32(rva + 24), self.u32(rva + 32)
        return [self.text(self.u32(table + 4 * i)) for i in range(names)]

    def names_from(self, table):
        """The names (or #ordinals) of a zero-ended table of 64-bit thunks."""
        names = []
        while True:
            thunk = self.u64(table + 8 * len(names))
            if thunk == 0:
                return names
            names.append("#%d" % (thunk & 0xFFFF) if thunk >> 63 else self.text((thunk & 0x7FFFFFFF) + 2))

    def imports(self):
        """{dll in lower case: [names]} of the load-time import table."""
        rva, size = self.directory(1)
        tables = {}
        while size:
            lookup, name, first = self.u32(rva), self.u32(rva + 12), self.u32(rva + 16)
            if lookup == 0 and name == 0 and first == 0:
                break
            tables[self.text(name).lower()] = self.names_from(lookup or first)
            rva += 20
        return tables

    def delay_imports(self):
        """{dll in lower case: [names]} of the delay-import descriptors
        (attributes, then the RVAs of the name, the module handle, the
        address table and the name table)."""
        rva, size = self.directory(13)
        tables = {}
        while size:
            name, names = self.u32(rva + 4), self.u32(rva + 16)
            if name == 0:
                break
            tables[self.text(name).lower()] = self.names_from(names)
            rva += 32
        return tables

    def resources(self, kind):
        """The data of every resource of the given type id, all names and
        languages."""
        root, size = self.directory(2)
        if size == 0:
            return []

        def entries(directory):
            named, numbered = struct.unpack_from("<HH", self.data, self.offset(directory + 12))
            for i in range(named + numbered):
                ident, target = struct.unpack_from("<II", self.data, self.offset(directory + 16 + 8 * i))
                yield ident, target

        def leaves(target):
            if target & 0x80000000:
                for _, below in entries(root + (target & 0x7FFFFFFF)):
                    yield from leaves(below)
            else:
                data_rva, data_size = struct.unpack_from("<II", self.data, self.offset(root + target))
                start = self.offset(data_rva)
                yield self.data[start:start + data_size]

        return [data for ident, target in entries(root) if ident == kind for data in leaves(target)]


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
    names = pe.symbols()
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
    for name, _, _, _, flags in pe.sections:
        if flags & SCN_EXECUTE and flags & SCN_WRITE:
            failures.append("section %s is both writable and executable" % name)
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
        pe = Pe(args.file)
    except (ValueError, struct.error) as e:
        print("FAIL: %s is no ARM64 PE32+ file: %s" % (args.file, e))
        return 1
    failures = common_failures(pe) + stream_runtime_failures(pe, args.kind)
    if args.kind == "camera":
        failures += camera_failures(pe)
    elif args.kind == "tool":
        failures += tool_failures(pe, args.version)
    else:
        failures += agent_failures(pe, args.version)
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
