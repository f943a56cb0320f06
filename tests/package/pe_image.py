#!/usr/bin/env python3
"""Reads what the package checks need from a PE image of any machine (the
binutils of the build read x86-64 and i386 images only, not ARM64 ones):
the file header, the sections, the export directory with its forwarders,
the names of the imported DLLs, and whether the load configuration points
at hybrid (CHPE) metadata and at a dynamic relocation table, which an
ARM64X image must have for an x64 process to load it.

    pe_image.py FILE...

prints each file's machine, its exports (a forwarder as NAME -> DLL.NAME),
its imported DLLs and its hybrid metadata, for reading a file by hand.
"""
import struct
import sys

MACHINES = {0x14C: "i386", 0x8664: "x86-64", 0xAA64: "ARM64", 0xA641: "ARM64EC", 0xA64E: "ARM64X"}
EXPORT_DIRECTORY, IMPORT_DIRECTORY, LOAD_CONFIG_DIRECTORY = 0, 1, 10
PE32_PLUS = 0x20B
# In the 64-bit load configuration: CHPEMetadataPointer (a virtual
# address), and DynamicValueRelocTableOffset and DynamicValueRelocTableSection.
CHPE_METADATA_POINTER = 0xC8
DYNAMIC_RELOCATION_OFFSET = 0xE0
DYNAMIC_RELOCATION_SECTION = 0xE4


class NotAnImage(ValueError):
    pass


class Image:
    """A PE image read from `data`; raises NotAnImage when it is none."""

    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ" or len(data) < 0x40:
            raise NotAnImage("no MZ header")
        self.pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[self.pe:self.pe + 4] != b"PE\0\0":
            raise NotAnImage("no PE signature")
        (self.machine, count, self.timestamp, self.symbol_table, self.symbols, optional_size,
         self.characteristics) = struct.unpack_from("<HHIIIHH", data, self.pe + 4)
        optional = self.pe + 24
        self.magic = struct.unpack_from("<H", data, optional)[0]
        directories = optional + (112 if self.magic == PE32_PLUS else 96)
        directory_count = struct.unpack_from("<I", data, directories - 4)[0]
        self.image_base = (struct.unpack_from("<Q", data, optional + 24)[0] if self.magic == PE32_PLUS
                           else struct.unpack_from("<I", data, optional + 28)[0])
        self.directories = [struct.unpack_from("<II", data, directories + 8 * i) for i in range(min(directory_count, 16))]
        table = optional + optional_size
        self.sections = []
        for i in range(count):
            at = table + 40 * i
            name = data[at:at + 8].rstrip(b"\0").decode("latin-1")
            virtual_size, address, raw_size, raw_offset = struct.unpack_from("<IIII", data, at + 8)
            self.sections.append((name, address, max(virtual_size, raw_size), raw_offset, raw_size))

    def offset(self, rva):
        """The file offset of the byte at `rva`; NotAnImage when no section's
        file data holds it."""
        for _, address, size, raw_offset, raw_size in self.sections:
            if address <= rva < address + min(size, raw_size):
                return raw_offset + rva - address
        raise NotAnImage(f"RVA {rva:#x} lies in no section's data")

    def text(self, rva):
        at = self.offset(rva)
        end = self.data.index(b"\0", at)
        return self.data[at:end].decode("latin-1")

    def directory(self, index):
        return self.directories[index] if index < len(self.directories) else (0, 0)

    def exports(self):
        """{name: None for code or data, or "DLL.NAME" for a forwarder}."""
        rva, size = self.directory(EXPORT_DIRECTORY)
        if rva == 0:
            return {}
        at = self.offset(rva)
        functions, names, address_table, name_table, ordinal_table = struct.unpack_from("<IIIII", self.data, at + 20)
        found = {}
        for i in range(names):
            name = self.text(struct.unpack_from("<I", self.data, self.offset(name_table) + 4 * i)[0])
            ordinal = struct.unpack_from("<H", self.data, self.offset(ordinal_table) + 2 * i)[0]
            if ordinal >= functions:
                raise NotAnImage(f"export {name} has ordinal index {ordinal} of {functions}")
            target = struct.unpack_from("<I", self.data, self.offset(address_table) + 4 * ordinal)[0]
            # A forwarder's address lies inside the export directory and
            # names the target as text.
            found[name] = self.text(target) if rva <= target < rva + size else None
        return found

    def imported_dlls(self):
        rva, _ = self.directory(IMPORT_DIRECTORY)
        if rva == 0:
            return []
        dlls = []
        at = self.offset(rva)
        while True:
            lookup, _, _, name, first_thunk = struct.unpack_from("<IIIII", self.data, at)
            if name == 0 and first_thunk == 0 and lookup == 0:
                return dlls
            dlls.append(self.text(name))
            at += 20

    def hybrid_metadata(self):
        """(the CHPE metadata's RVA or 0, the dynamic relocation table's
        (offset, section number) or None), from the load configuration."""
        rva, size = self.directory(LOAD_CONFIG_DIRECTORY)
        if rva == 0 or self.magic != PE32_PLUS:
            return 0, None
        at = self.offset(rva)
        declared = struct.unpack_from("<I", self.data, at)[0]
        metadata = 0
        if declared >= CHPE_METADATA_POINTER + 8:
            address = struct.unpack_from("<Q", self.data, at + CHPE_METADATA_POINTER)[0]
            metadata = address - self.image_base if address else 0
        relocations = None
        if declared >= DYNAMIC_RELOCATION_SECTION + 2:
            offset, section = struct.unpack_from("<IH", self.data, at + DYNAMIC_RELOCATION_OFFSET)
            relocations = (offset, section) if section else None
        return metadata, relocations


def read(path):
    with open(path, "rb") as f:
        return Image(f.read())


def describe(path):
    image = read(path)
    lines = [f"{path}: machine {MACHINES.get(image.machine, hex(image.machine))}"]
    for name, forwarder in sorted(image.exports().items()):
        lines.append(f"  export {name}" + (f" -> {forwarder}" if forwarder else ""))
    for dll in image.imported_dlls():
        lines.append(f"  imports {dll}")
    metadata, relocations = image.hybrid_metadata()
    lines.append(f"  hybrid metadata: {f'at {metadata:#x}' if metadata else 'none'}; "
                 f"dynamic relocations: {relocations if relocations else 'none'}")
    return "\n".join(lines)


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: pe_image.py FILE...")
    for path in sys.argv[1:]:
        print(describe(path))
