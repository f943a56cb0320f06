#!/usr/bin/env python3
"""Instructions per multiply-add in the hot loop of the inference's register
blocks, from the object's disassembly, over the loops bench/loop-instructions
finds:

    bench/segmentation/loop_instructions.py OBJDUMP OBJECT FUNCTION

For each function whose demangled name holds FUNCTION (e.g.
'pointwise_block<'), the hot loop is the innermost loop that runs straight
through (no branch inside but the one back) with the most multiply-adds: in
a register block, the pass over one input channel. A multiply-add is one
FMLA (Arm), one VFMADD...PS (x86 FMA) or one MULPS (SSE2, whose multiply-add
is a MULPS and an ADDPS). Printed: its instructions, its multiply-adds, the
instructions per multiply-add and the instructions by mnemonic
(docs/benchmarks.md, "On Arm: the vectorised loops")."""
import importlib.machinery
import importlib.util
import os
import re
import sys
from collections import Counter

MULTIPLY_ADD = re.compile(r"^(fmla|vfmadd\d+ps|mulps)$")


def loop_tool():
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "loop-instructions")
    loader = importlib.machinery.SourceFileLoader("loop_instructions_tool", path)
    module = importlib.util.module_from_spec(importlib.util.spec_from_loader(loader.name, loader))
    loader.exec_module(module)
    return module


def main(argv):
    if len(argv) != 4:
        sys.stderr.write(__doc__)
        return 2
    objdump, path, pattern = argv[1:]
    tool = loop_tool()
    matched = False
    for name, body in tool.functions(objdump, path):
        if pattern not in name:
            continue
        found = tool.loops(body)
        best = None
        for first, last, count, _, (fewest, most) in found:
            inner = not any((f[0], f[1]) != (first, last) and first <= f[0] and f[1] <= last for f in found)
            if not inner or fewest != count or most != count:
                continue
            code = [mnemonic for address, mnemonic, _ in body if first <= address <= last]
            madds = sum(1 for m in code if MULTIPLY_ADD.match(m))
            if madds and (best is None or madds > best[0]):
                best = (madds, code)
        if best is None:
            continue
        matched = True
        madds, code = best
        mix = ", ".join(f"{m} {n}" for m, n in Counter(code).most_common())
        print(f"{name}\n  {len(code)} instructions, {madds} multiply-adds: {len(code) / madds:.2f} per multiply-add"
              f" ({mix})")
    if not matched:
        sys.stderr.write(f"no function named like {pattern} with a straight loop of multiply-adds in {path}\n")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
