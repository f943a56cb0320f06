#!/usr/bin/env python3
"""Reads what the checks of built files need from a PE image of any machine
(the binutils of the build read x86-64 and i386 images only, not ARM64 ones):
the file and optional headers, the sections, the COFF symbol table's names,
the export directory with its forwarders, the load-time and delay imports
with the names they import, the resources of a type, and whether the load
configuration points at hybrid (CHPE) metadata and at a dynamic relocation
table, which an ARM64X image must have for an x64 process to load it.

Any read outside the file or outside a section's data raises NotAnImage.

    pe_image.py FILE...

prints each file's machine, its exports (a forwarder as NAME -> DLL.NAME),
its imported DLLs and its hybrid metadata, for reading a file by hand.
"""
import collections
import struct
import sys

MACHINES = {0x14C: "i386", 0x8664: "x86-64", 0xAA64: "ARM64", 0xA641: "ARM64EC", 0xA64E: "ARM64X"}
EXPORT_DIRECTORY, IMPORT_DIRECTORY, RESOURCE_DIRECTORY, LOAD_CONFIG_DIRECTORY, DELAY_IMPORT_DIRECTORY = 0, 1, 2, 10, 13
PE32_PLUS = 0x20B
# In the 64-bit load configuration: CHPEMetadataPointer (a virtual
# address), and DynamicValueRelocTableOffset and DynamicValueRelocTableSection.
CHPE_METADATA_POINTER = 0xC8
DYNAMIC_RELOCATION_OFFSET = 0xE0
DYNAMIC_RELOCATION_SECTION = 0xE4

# virtual_size: the section's size in memory; raw_size: how much of it the
# file holds (rounded up to the file alignment, so it may be the larger).
Section = collections.namedtuple("Section", "name address virtual_size raw_offset raw_size flags")


class NotAnImage(ValueError):
    pass


class Image:
    """A PE image read from `data`; raises NotAnImage when it is none."""

    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ" or len(data) < 0x40:
            raise NotAnImage("no MZ header")
        self.pe = self.unpack("<I", 0x3C)[0]
        if data[self.pe:self.pe + 4] != b"PE\0\0":
            raise NotAnImage("no PE signature")
        (self.machine, count, self.timestamp, self.symbol_table, self.symbol_count, optional_size,
         self.characteristics) = self.unpack("<HHIIIHH", self.pe + 4)
        optional = self.pe + 24
        self.magic = self.unpack("<H", optional)[0]
        directories = optional + (112 if self.magic == PE32_PLUS else 96)
        directory_count = self.unpack("<I", directories - 4)[0]
        self.image_base = (self.unpack("<Q", optional + 24)[0] if self.magic == PE32_PLUS
                           else self.unpack("<I", optional + 28)[0])
        self.file_alignment = self.unpack("<I", optional + 36)[0]
        self.subsystem, self.dll_characteristics = self.unpack("<HH", optional + 68)
        self.directories = [self.unpack("<II", directories + 8 * i) for i in range(min(directory_count, 16))]
        table = optional + optional_size
        self.sections = []
        for i in range(count):
            at = table + 40 * i
            name = data[at:at + 8].rstrip(b"\0").decode("latin-1")
            virtual_size, address, raw_size, raw_offset = self.unpack("<IIII", at + 8)
            flags = self.unpack("<I", at + 36)[0]
            self.sections.append(Section(name, address, virtual_size, raw_offset, raw_size, flags))

    def unpack(self, layout, at):
        try:
            return struct.unpack_from(layout, self.data, at)
        except struct.error:
            raise NotAnImage(f"{struct.calcsize(layout)} bytes at {at:#x} lie outside the file") from None

    def offset(self, rva):
        """The file offset of the byte at `rva`; NotAnImage when no section's
        file data holds it."""
        for section in self.sections:
            if section.address <= rva < section.address + section.raw_size:
                return section.raw_offset + rva - section.address
        raise NotAnImage(f"RVA {rva:#x} lies in no section's data")

    def at_rva(self, layout, rva):
        return self.unpack(layout, self.offset(rva))

    def text(self, rva):
        at = self.offset(rva)
        end = self.data.find(b"\0", at)
        if end < 0:
            raise NotAnImage(f"the text at RVA {rva:#x} has no end")
        return self.data[at:end].decode("latin-1")

    def directory(self, index):
        return self.directories[index] if index < len(self.directories) else (0, 0)

    def symbol_names(self):
        """The names in the COFF symbol table (empty for a stripped file)."""
        if self.symbol_table == 0:
            return []
        strings = self.symbol_table + 18 * self.symbol_count
        names = []
        i = 0
        while i < self.symbol_count:
            entry = self.symbol_table + 18 * i
            zeroes, string_offset = self.unpack("<II", entry)
            if zeroes == 0:
                start = strings + string_offset
                end = self.data.find(b"\0", start)
                if end < 0:
                    raise NotAnImage(f"symbol {i}'s name has no end")
                name = self.data[start:end]
            else:
                name = self.data[entry:entry + 8].rstrip(b"\0")
            names.append(name.decode("latin-1"))
            auxiliary = self.unpack("<B", entry + 17)[0]
            i += 1 + auxiliary
        return names

    def exports(self):
        """{name: None for code or data, or "DLL.NAME" for a forwarder}."""
        rva, size = self.directory(EXPORT_DIRECTORY)
        if rva == 0:
            return {}
        functions, names, address_table, name_table, ordinal_table = self.at_rva("<IIIII", rva + 20)
        found = {}
        for i in range(names):
            name = self.text(self.at_rva("<I", name_table + 4 * i)[0])
            if name in found:
                raise NotAnImage(f"export {name} is named twice")
            ordinal = self.at_rva("<H", ordinal_table + 2 * i)[0]
            if ordinal >= functions:
                raise NotAnImage(f"export {name} has ordinal index {ordinal} of {functions}")
            target = self.at_rva("<I", address_table + 4 * ordinal)[0]
            # A forwarder's address lies inside the export directory and
            # names the target as text.
            found[name] = self.text(target) if rva <= target < rva + size else None
        return found

    def names_from(self, table):
        """The names (or #ordinals) of a zero-ended table of thunks, 64-bit
        in a PE32+ image and 32-bit in a PE32 one."""
        layout, by_ordinal = ("<Q", 1 << 63) if self.magic == PE32_PLUS else ("<I", 1 << 31)
        step = struct.calcsize(layout)
        names = []
        while True:
            thunk = self.at_rva(layout, table + step * len(names))[0]
            if thunk == 0:
                return names
            # A name's thunk holds the RVA of a hint (2 bytes), then the name.
            names.append(f"#{thunk & 0xFFFF}" if thunk & by_ordinal else self.text((thunk & 0x7FFFFFFF) + 2))

    def imports(self):
        """{DLL in lower case: [names]} of the load-time import table."""
        rva, size = self.directory(IMPORT_DIRECTORY)
        tables = {}
        while rva and size:
            lookup, _, _, name, first_thunk = self.at_rva("<IIIII", rva)
            if lookup == 0 and name == 0 and first_thunk == 0:
                break
            tables[self.text(name).lower()] = self.names_from(lookup or first_thunk)
            rva += 20
        return tables

    def delay_imports(self):
        """{DLL in lower case: [names]} of the delay-import descriptors
        (attributes, then the RVAs of the name, the module handle, the
        address table and the name table)."""
        rva, size = self.directory(DELAY_IMPORT_DIRECTORY)
        tables = {}
        while rva and size:
            _, name, _, _, names = self.at_rva("<IIIII", rva)
            if name == 0:
                break
            tables[self.text(name).lower()] = self.names_from(names)
            rva += 32
        return tables

    def resources(self, kind):
        """The data of every resource of the type id `kind`, of all names
        and languages."""
        root, size = self.directory(RESOURCE_DIRECTORY)
        if root == 0 or size == 0:
            return []

        def entries(directory):
            named, numbered = self.at_rva("<HH", directory + 12)
            for i in range(named + numbered):
                yield self.at_rva("<II", directory + 16 + 8 * i)

        def leaves(target, depth):
            # Type, name and language: a tree deeper than that loops.
            if depth > 3:
                raise NotAnImage("the resource tree is deeper than three levels")
            if target & 0x80000000:
                for _, below in entries(root + (target & 0x7FFFFFFF)):
                    yield from leaves(below, depth + 1)
            else:
                data_rva, data_size = self.at_rva("<II", root + target)
                start = self.offset(data_rva)
                yield self.data[start:start + data_size]

        return [data for ident, target in entries(root) if ident == kind for data in leaves(target, 1)]

    def hybrid_metadata(self):
        """(the CHPE metadata's RVA or 0, the dynamic relocation table's
        (offset, section number) or None), from the load configuration."""
        rva, size = self.directory(LOAD_CONFIG_DIRECTORY)
        if rva == 0 or self.magic != PE32_PLUS:
            return 0, None
        declared = self.at_rva("<I", rva)[0]
        metadata = 0
        if declared >= CHPE_METADATA_POINTER + 8:
            address = self.at_rva("<Q", rva + CHPE_METADATA_POINTER)[0]
            metadata = address - self.image_base if address else 0
        relocations = None
        if declared >= DYNAMIC_RELOCATION_SECTION + 2:
            offset, section = self.at_rva("<IH", rva + DYNAMIC_RELOCATION_OFFSET)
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
    for dll in image.imports():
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
