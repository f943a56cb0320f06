#!/usr/bin/env python3
"""The innermost loops of one function in an object file, from its
disassembly: for each, its instructions per pass, its multiply-adds and the
instructions per multiply-add. A loop is the code from a backward branch's
target to the branch; innermost when no other backward branch lies inside
it. A multiply-add is one FMLA (Arm), one VFMADD...PS (x86 FMA) or one
MULPS (SSE2, whose multiply-add is a MULPS and an ADDPS).

    loop_instructions.py OBJDUMP OBJECT FUNCTION [--top N]

FUNCTION: a part of the function's demangled name, e.g.
"conv<zelcam::segmentation::(anonymous namespace)::Neon>(". Prints the
loops with the most multiply-adds first; the first line is the hot loop of
a register block (docs/benchmarks.md)."""
import argparse
import re
import subprocess
import sys

MULTIPLY_ADD = re.compile(r"^(fmla|vfmadd\d+ps|mulps)$")
LABEL = re.compile(r"^([0-9a-f]+) <(.*)>:$")
LINE = re.compile(r"^\s*([0-9a-f]+):\s+(\S+)\s*(.*)$")
# A branch and its target: "b.ne 1a4 <...>", "jne 1a4 <...>", "cbnz x1, 1a4 <...>".
TARGET = re.compile(r"(?:^|[\s,])([0-9a-f]+) <")


def functions(objdump, obj):
    text = subprocess.run([objdump, "-d", "-C", "--no-show-raw-insn", obj], check=True, capture_output=True,
                          text=True).stdout
    name, body = None, []
    for line in text.splitlines():
        m = LABEL.match(line)
        if m:
            if name is not None:
                yield name, body
            name, body = m.group(2), []
            continue
        m = LINE.match(line)
        if m and name is not None:
            body.append((int(m.group(1), 16), m.group(2), m.group(3)))
    if name is not None:
        yield name, body


def is_branch(mnemonic):
    return mnemonic.startswith(("b", "cb", "tb", "j", "loop")) and mnemonic not in ("bl", "blr", "bic", "bics",
                                                                                   "bif", "bit", "bsl", "bfi",
                                                                                   "bfxil", "bswap", "bsf", "bsr",
                                                                                   "bt", "btr", "bts", "btc")


def innermost_loops(body):
    index = {address: i for i, (address, _, _) in enumerate(body)}
    loops = []
    for i, (address, mnemonic, operands) in enumerate(body):
        if not is_branch(mnemonic):
            continue
        m = TARGET.search(operands)
        if not m:
            continue
        target = int(m.group(1), 16)
        if target < address and target in index:
            loops.append((index[target], i))
    inner = []
    for start, end in loops:
        if not any(s > start and e < end or (s >= start and e < end) for s, e in loops if (s, e) != (start, end)):
            inner.append((start, end))
    return inner


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("objdump")
    parser.add_argument("object")
    parser.add_argument("function")
    parser.add_argument("--top", type=int, default=3)
    args = parser.parse_args()
    found = False
    for name, body in functions(args.objdump, args.object):
        if args.function not in name:
            continue
        found = True
        rows = []
        for start, end in innermost_loops(body):
            code = body[start:end + 1]
            madds = sum(1 for _, mnemonic, _ in code if MULTIPLY_ADD.match(mnemonic))
            if madds:
                rows.append((madds, len(code), body[start][0], code))
        rows.sort(key=lambda r: (-r[0], r[2]))
        print(name)
        for madds, count, address, code in rows[:args.top]:
            kinds = {}
            for _, mnemonic, _ in code:
                kinds[mnemonic] = kinds.get(mnemonic, 0) + 1
            mix = ", ".join(f"{k} {v}" for k, v in sorted(kinds.items(), key=lambda kv: -kv[1]))
            print(f"  loop at {address:#x}: {count} instructions, {madds} multiply-adds, "
                  f"{count / madds:.2f} per multiply-add ({mix})")
    if not found:
        sys.exit(f"no function matching {args.function!r} in {args.object}")


if __name__ == "__main__":
    main()
