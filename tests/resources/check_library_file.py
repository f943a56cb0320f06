#!/usr/bin/env python3
"""Checks a built camera library, zelcam.dll or the 32-bit zelcam32.dll,
from outside with objdump: it is a file of the given kind; it exports exactly
the eight functions of zelcam.h and the COM server's four entry points by
their plain names (a 32-bit __stdcall export would carry a decoration such
as "@12"); at load time it imports only kernel32 and msvcrt (ntdll
allowed), so that every run of zelcam.exe, which links it at load time,
loads nothing more; advapi32 (the registry), ole32 and oleaut32 (COM, and
through it WIC and DirectShow) come in only as delay imports, loaded on a
first call; its sections are page-aligned in the file, so that Wine maps
them instead of reading the whole image at load; it is hardened
(pe_dump.hardening_failures), and its symbols (it must not be stripped) hold
nothing of the C++ stream runtime.

The delay imports are read from the file itself: binutils' linker leaves the
header's delay import directory empty for dlltool's delay-import libraries,
so the descriptors are found by their symbols (__DELAY_IMPORT_DESCRIPTOR_*)
and followed to the DLL names and the names imported from each.

Usage: check_library_file.py OBJDUMP LIBRARY KIND
KIND is x86-64 (a PE32+ file for 64-bit hosts) or i386 (PE32, 32-bit hosts).
"""
import os
import re
import struct
import subprocess
import sys

import pe_dump

LOAD_TIME_DLLS = {"kernel32.dll", "msvcrt.dll", "ntdll.dll"}
COM_DLLS = {"advapi32.dll", "ole32.dll", "oleaut32.dll"}
# mfplat.dll: only the 64-bit library has the Media Foundation source.
DELAY_LOADED_DLLS = COM_DLLS | {"mfplat.dll"}
# zelcam32.dll is never loaded by the tool, only by 32-bit hosts, which have
# COM loaded already: it imports these at load time and delay-loads nothing.
LOAD_TIME_DLLS_32 = LOAD_TIME_DLLS | COM_DLLS
PAGE = 4096
COM_SERVER_FUNCTIONS = ["DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer", "DllUnregisterServer"]


class Image:
    """A PE file's bytes, read by relative virtual address."""

    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = f.read()
        pe = struct.unpack_from("<I", self.data, 0x3C)[0]
        sections, optional_size = struct.unpack_from("<H12xH", self.data, pe + 6)
        table = pe + 24 + optional_size
        # (virtual address, virtual size, file offset, size in the file), in
        # the section table's order: objdump's "sec N" is the N-th.
        self.sections = [struct.unpack_from("<8xIIII", self.data, table + 40 * i)[0:4] for i in range(sections)]
        self.sections = [(address, size, offset, raw) for size, address, raw, offset in self.sections]
        # Import thunks are pointer-sized: 8 bytes in PE32+ (magic 0x20B), 4 in PE32.
        self.thunk_size = 8 if struct.unpack_from("<H", self.data, pe + 24)[0] == 0x20B else 4

    def offset(self, rva):
        for address, size, offset, raw in self.sections:
            if address <= rva < address + max(size, raw):
                return offset + rva - address
        raise ValueError("address %#x lies in no section" % rva)

    def u32(self, rva):
        return struct.unpack_from("<I", self.data, self.offset(rva))[0]

    def thunk(self, rva):
        return struct.unpack_from("<Q" if self.thunk_size == 8 else "<I", self.data, self.offset(rva))[0]

    def text(self, rva):
        start = self.offset(rva)
        return self.data[start:self.data.index(b"\0", start)].decode("ascii")


def delay_imports(objdump, path):
    """{dll name in lower case: [imported names]} from the delay-import
    descriptors that the file's symbol table names."""
    table = subprocess.run([objdump, "-t", path], check=True, capture_output=True, text=True).stdout
    image = Image(path)
    imports = {}
    pattern = r"\(sec +([0-9]+)\).* 0x([0-9a-f]+) __DELAY_IMPORT_DESCRIPTOR_\S+"
    for section, value in re.findall(pattern, table):
        # The symbol's value counts from the start of its section.
        descriptor = image.sections[int(section) - 1][0] + int(value, 16)
        # ImgDelayDescr: attributes, then the RVAs of the DLL's name, its
        # module handle, its address table and its name table.
        name_rva = image.u32(descriptor + 4)
        names_rva = image.u32(descriptor + 16)
        names = []
        while True:
            thunk = image.thunk(names_rva + image.thunk_size * len(names))
            if thunk == 0:
                break
            # An ordinal import has the top bit set; a named one points at a
            # two-byte hint followed by the name.
            ordinal = thunk >> (8 * image.thunk_size - 1)
            names.append("#%d" % (thunk & 0xFFFF) if ordinal else image.text((thunk & 0x7FFFFFFF) + 2))
        imports[image.text(name_rva).lower()] = names
    return imports
# KIND: (what the file must be, the test of objdump's text for it)
KINDS = {"x86-64": ("PE32+ x86-64", pe_dump.is_pe32_plus_x86_64), "i386": ("PE32 i386", pe_dump.is_pe32_i386)}


def main():
    objdump, library, kind = sys.argv[1:4]
    text = pe_dump.dump(objdump, library)
    failures = []
    if not KINDS[kind][1](text):
        failures.append("not a %s file" % KINDS[kind][0])
    exports = sorted(pe_dump.exports(text))
    expected = sorted(pe_dump.CAMERA_FUNCTIONS + COM_SERVER_FUNCTIONS)
    if exports != expected:
        failures.append("exports are %s, expected %s" % (exports, expected))
    tables = pe_dump.imports_by_dll(text)
    if not tables:
        failures.append("no imports found in the dump of " + library)
    load_time, delay_loaded = (LOAD_TIME_DLLS, DELAY_LOADED_DLLS) if kind == "x86-64" else (LOAD_TIME_DLLS_32, set())
    for dll in sorted(set(tables) - load_time):
        failures.append("imports %s at load time, which is not one of %s" % (dll, sorted(load_time)))
    delayed = delay_imports(objdump, library)
    if set(delayed) != delay_loaded:
        failures.append("delay-loads %s, expected %s" % (sorted(delayed), sorted(delay_loaded)))
    for dll, names in sorted(delayed.items()):
        if not names:
            failures.append("the delay import of %s names no function" % dll)
    alignment = re.search(r"\nFileAlignment\s+([0-9a-f]+)\n", text)
    if alignment is None or int(alignment.group(1), 16) % PAGE != 0:
        failures.append("file alignment is %s, expected a multiple of %d" % (alignment and alignment.group(1), PAGE))
    failures += pe_dump.hardening_failures(objdump, library, text)
    failures += pe_dump.stream_runtime_failures(objdump, library, "zel_cam_get_version")
    return pe_dump.report(failures, "%s: hardened %s file, exports the eight functions and the COM server's entry "
                          "points, page-aligned, no C++ stream runtime, imports %s at load time, %s"
                          % (os.path.basename(library), KINDS[kind][0], ", ".join(sorted(tables)),
                             "; ".join("%s (%s) delay-loaded" % (dll, ", ".join(names))
                                       for dll, names in sorted(delayed.items()))))


if __name__ == "__main__":
    sys.exit(main())
