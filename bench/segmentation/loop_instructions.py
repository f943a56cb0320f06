#!/usr/bin/env python3
"""The hot loop of each function in an object file whose demangled name
holds FUNCTION, from the object's disassembly (objdump -d -C): its
instructions per pass, its multiply-adds and the instructions per
multiply-add.

A loop runs from a backward branch's target to that branch. The hot loop is
the straight-line one (no branch inside but the one back) with the most
multiply-adds: in a register block, the pass over one input channel. A
multiply-add is one FMLA (Arm), one VFMADD...PS (x86 FMA) or one MULPS
(SSE2, whose multiply-add is a MULPS and an ADDPS).

    loop_instructions.py OBJDUMP OBJECT FUNCTION

e.g. loop_instructions.py aarch64-linux-gnu-objdump kernels_neon.cpp.o 'pointwise_block<'
(docs/benchmarks.md, "On Arm: the vectorised loops")."""
import re
import subprocess
import sys
from collections import Counter

MULTIPLY_ADD = re.compile(r"^(fmla|vfmadd\d+ps|mulps)$")
LABEL = re.compile(r"^[0-9a-f]+ <(.*)>:$")
LINE = re.compile(r"^\s*([0-9a-f]+):\s+(\S+)\s*(.*)$")
TARGET = re.compile(r"(?:^|[\s,])([0-9a-f]+) <")
# Arm: b, b.cond, cbz/cbnz, tbz/tbnz, br, ret; x86: jmp, jcc, ret.
BRANCH = re.compile(r"^(b|b\.\w+|cbn?z|tbn?z|br|ret|j\w+|loop\w*)$")


def functions(objdump, obj):
    text = subprocess.run([objdump, "-d", "-C", "--no-show-raw-insn", obj], check=True, capture_output=True,
                          text=True).stdout
    name, body = None, []
    for line in text.splitlines():
        label = LABEL.match(line)
        if label:
            if name is not None:
                yield name, body
            name, body = label.group(1), []
            continue
        insn = LINE.match(line)
        if insn and name is not None:
            body.append((int(insn.group(1), 16), insn.group(2), insn.group(3)))
    if name is not None:
        yield name, body


def straight_loops(body):
    """(first, last) indices of each loop with no other branch inside."""
    index = {address: i for i, (address, _, _) in enumerate(body)}
    for last, (address, mnemonic, operands) in enumerate(body):
        target = TARGET.search(operands)
        if not BRANCH.match(mnemonic) or not target:
            continue
        first = index.get(int(target.group(1), 16))
        if first is None or first >= last:
            continue
        if not any(BRANCH.match(m) for _, m, _ in body[first:last]):
            yield first, last


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    objdump, obj, pattern = sys.argv[1:]
    found = False
    for name, body in functions(objdump, obj):
        if pattern not in name:
            continue
        best = None
        for first, last in straight_loops(body):
            code = [mnemonic for _, mnemonic, _ in body[first:last + 1]]
            madds = sum(1 for m in code if MULTIPLY_ADD.match(m))
            if madds and (best is None or madds > best[0]):
                best = (madds, code)
        if best is None:
            continue
        found = True
        madds, code = best
        mix = ", ".join(f"{m} {n}" for m, n in Counter(code).most_common())
        print(f"{name}\n  {len(code)} instructions, {madds} multiply-adds: {len(code) / madds:.2f} per multiply-add"
              f" ({mix})")
    if not found:
        sys.exit(f"no function holding {pattern!r} with a straight-line loop of multiply-adds in {obj}")


if __name__ == "__main__":
    main()
