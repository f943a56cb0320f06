#!/usr/bin/env python3
"""Links a program or DLL of the ARM64 Windows tree: called by zig-tool as
`zig-link.py ZIG cc|c++ ARGS...` for every compiler command line without -c.

zig's compiler driver knows only some of GNU ld's options, and it links
libunwind with the `-export:` directives that make a DLL export
`_Unwind_*` and `unw_*` beside its own names. So the link runs twice: first
zig links as usual, with the options it does not know taken out, and prints
the lld-link command it ran (ZIG_VERBOSE_LINK); then that command runs again
through `zig lld-link`, with
  - a copy of zig's unwind.lib whose `-export:` directives are blanked out,
    so that a file exports exactly its own names;
  - `--delayload=DLL` (GNU ld has no such option; the x64 tree makes
    dlltool's delay-import libraries instead) as `-delayload:DLL`;
  - `--file-alignment,N` as `-filealign:N`;
  - `-mwindows` (a program without a console) as `-subsystem:windows`,
    which zig's driver leaves out;
and `--no-insert-timestamp` dropped: zig links with -BREPRO, which writes a
hash of the output instead of the time, so builds stay byte-identical.
zig's own import library of a program (`-IMPLIB:` for an .exe) is left out
unless one was asked for. In place of zig's PDB the file gets a COFF symbol
table, as GNU ld writes one (strip takes it out): a PDB's GUID, which lld
writes into the file, hashes the objects' absolute paths, and a build in
another folder would not give the same bytes.
"""
import hashlib
import os
import shlex
import struct
import subprocess
import sys

TARGET = "aarch64-windows-gnu"
IMAGE_FILE_MACHINE_ARM64 = 0xAA64


def expanded(args):
    """The arguments with response files (@FILE, as CMake writes them for
    long link lines) replaced by what they hold."""
    result = []
    for arg in args:
        if arg.startswith("@") and os.path.isfile(arg[1:]):
            with open(arg[1:], encoding="utf-8") as f:
                result += expanded(shlex.split(f.read()))
        else:
            result.append(arg)
    return result


def split_options(args):
    """(arguments for zig, extra lld-link options, whether an import library
    was asked for) from the compiler driver's arguments."""
    zig_args, extra, implib = [], [], False
    for arg in args:
        if arg == "-mwindows":
            extra.append("-subsystem:windows")
        if not arg.startswith("-Wl,"):
            zig_args.append(arg)
            continue
        tokens = arg[len("-Wl,"):].split(",")
        kept = []
        i = 0
        while i < len(tokens):
            token = tokens[i]
            if token.startswith("--delayload="):
                extra.append("-delayload:" + token.split("=", 1)[1])
            elif token == "--file-alignment" and i + 1 < len(tokens):
                extra.append("-filealign:" + tokens[i + 1])
                i += 1
            elif token.startswith("--file-alignment="):
                extra.append("-filealign:" + token.split("=", 1)[1])
            elif token == "--no-insert-timestamp":
                pass
            else:
                implib = implib or token.startswith("--out-implib")
                kept.append(token)
            i += 1
        if kept:
            zig_args.append("-Wl," + ",".join(kept))
    return zig_args, extra, implib


def output_of(args):
    for i, arg in enumerate(args):
        if arg == "-o" and i + 1 < len(args):
            return args[i + 1]
        if arg.startswith("-o") and len(arg) > 2:
            return arg[2:]
    return None


def blank_exports(archive):
    """The archive's bytes with every `-export:` directive of its ARM64
    objects overwritten by spaces (the .drectve sections keep their size, so
    nothing else in the archive moves), and how many were blanked."""
    if archive[:8] != b"!<arch>\n":
        raise ValueError("not an archive")
    data = bytearray(archive)
    blanked = 0
    position = 8
    while position + 60 <= len(data):
        name = bytes(data[position:position + 16])
        size = int(data[position + 48:position + 58].decode("ascii").strip())
        start = position + 60
        # The two linker members ("/") and the long names ("//") are no objects.
        if not (name.startswith(b"/ ") or name.startswith(b"// ")) and size >= 20:
            blanked += blank_object_exports(data, start)
        position = start + size + (size & 1)
    return bytes(data), blanked


def blank_object_exports(data, start):
    machine, sections = struct.unpack_from("<HH", data, start)
    if machine != IMAGE_FILE_MACHINE_ARM64:
        return 0
    optional_size = struct.unpack_from("<H", data, start + 16)[0]
    table = start + 20 + optional_size
    blanked = 0
    for i in range(sections):
        header = table + 40 * i
        if bytes(data[header:header + 8]).rstrip(b"\0") != b".drectve":
            continue
        size, pointer = struct.unpack_from("<II", data, header + 16)
        begin = start + pointer
        directives = bytes(data[begin:begin + size]).split()
        kept = [d for d in directives if not d.lower().startswith((b"-export:", b"/export:"))]
        blanked += len(directives) - len(kept)
        data[begin:begin + size] = b" ".join(kept).ljust(size, b" ")
    return blanked


def unwind_without_exports(library):
    """A copy of zig's unwind.lib without its export directives, kept in
    zig's cache beside the libraries zig builds, named after the original's
    contents."""
    with open(library, "rb") as f:
        original = f.read()
    digest = hashlib.sha256(original).hexdigest()[:32]
    folder = os.path.join(os.environ["ZIG_GLOBAL_CACHE_DIR"], "unwind-without-exports", digest)
    copy = os.path.join(folder, "unwind.lib")
    if not os.path.isfile(copy):
        patched, blanked = blank_exports(original)
        if blanked == 0:
            sys.exit("zig-link.py: %s holds no export directive to take out" % library)
        os.makedirs(folder, exist_ok=True)
        # Links run in parallel: each writes its own file and renames it.
        partial = "%s.%d" % (copy, os.getpid())
        with open(partial, "wb") as f:
            f.write(patched)
        os.replace(partial, copy)
    return copy


def main():
    zig, tool = sys.argv[1:3]
    args = expanded(sys.argv[3:])
    output = output_of(args)
    if output is None:
        os.execv(zig, [zig, tool, "-target", TARGET] + args)
    zig_args, extra, implib = split_options(args)
    # zig prints the lld-link command with its arguments joined by spaces.
    spaced = [arg for arg in zig_args if any(c.isspace() for c in arg)]
    if spaced:
        sys.exit("zig-link.py: arguments with spaces cannot be relinked: %s" % spaced)
    run = subprocess.run([zig, tool, "-target", TARGET] + zig_args, env=dict(os.environ, ZIG_VERBOSE_LINK="1"),
                         stderr=subprocess.PIPE, text=True)
    commands = [line for line in run.stderr.splitlines() if line.startswith("lld-link ")]
    sys.stderr.write("".join(line + "\n" for line in run.stderr.splitlines() if not line.startswith("lld-link ")))
    if run.returncode != 0:
        return run.returncode
    if len(commands) != 1:
        sys.exit("zig-link.py: zig printed %d lld-link commands for %s, expected one" % (len(commands), output))
    cache = os.environ["ZIG_GLOBAL_CACHE_DIR"]
    relink, pdbs = [], []
    for arg in commands[0].split()[1:]:
        if arg.startswith(cache) and os.path.basename(arg) == "unwind.lib":
            arg = unwind_without_exports(arg)
        elif arg.upper().startswith("-IMPLIB:") and not implib:
            continue
        elif arg.upper() == "-DEBUG":
            arg = "-DEBUG:SYMTAB"
        elif arg.upper().startswith("-PDB:"):
            pdbs.append(arg[len("-PDB:"):])
            continue
        elif arg.upper().startswith("-PDBALTPATH:"):
            continue
        relink.append(arg)
    status = subprocess.run([zig, "lld-link"] + relink + extra).returncode
    # The first link's PDB describes a file that is no more.
    for pdb in pdbs:
        if os.path.isfile(pdb):
            os.remove(pdb)
    return status


if __name__ == "__main__":
    sys.exit(main())
