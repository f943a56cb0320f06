"""A small reader of the .tflite FlatBuffer: the model's tensors, constant
buffers and operators as plain Python objects, for the reference forward pass.

FlatBuffers layout used here: a table starts with a signed 32-bit offset back
to its vtable; the vtable lists 16-bit offsets of the fields (0 = absent);
tables, vectors and strings are reached through unsigned 32-bit offsets
relative to where the offset is stored; a vector is a 32-bit count followed
by its elements.
"""
import struct

import numpy as np

# Operator codes of the builtin operators these models use.
BUILTIN = {0: "ADD", 1: "AVERAGE_POOL_2D", 3: "CONV_2D", 4: "DEPTHWISE_CONV_2D", 6: "DEQUANTIZE",
           14: "LOGISTIC", 18: "MUL", 19: "RELU", 23: "RESIZE_BILINEAR",
           32: "CUSTOM", 40: "MEAN", 117: "HARD_SWISH"}
TENSOR_TYPES = {0: np.float32, 1: np.float16, 2: np.int32}


class Table:
    def __init__(self, data, pos):
        self.data = data
        self.pos = pos
        self.vtable = pos - struct.unpack_from("<i", data, pos)[0]
        self.vsize = struct.unpack_from("<H", data, self.vtable)[0]

    def field(self, index):
        """The absolute position of field `index`, or None when absent."""
        at = 4 + 2 * index
        if at + 2 > self.vsize:
            return None
        off = struct.unpack_from("<H", self.data, self.vtable + at)[0]
        return self.pos + off if off else None

    def scalar(self, index, fmt, default=0):
        p = self.field(index)
        return default if p is None else struct.unpack_from("<" + fmt, self.data, p)[0]

    def _deref(self, p):
        return p + struct.unpack_from("<I", self.data, p)[0]

    def table(self, index):
        p = self.field(index)
        return None if p is None else Table(self.data, self._deref(p))

    def vector(self, index):
        """(count, position of the first element), or (0, None)."""
        p = self.field(index)
        if p is None:
            return 0, None
        v = self._deref(p)
        return struct.unpack_from("<I", self.data, v)[0], v + 4

    def tables(self, index):
        n, first = self.vector(index)
        return [Table(self.data, self._deref(first + 4 * i)) for i in range(n)]

    def ints(self, index, fmt="i"):
        n, first = self.vector(index)
        return list(struct.unpack_from("<%d%s" % (n, fmt), self.data, first)) if n else []

    def bytes(self, index):
        n, first = self.vector(index)
        return self.data[first:first + n] if n else b""

    def string(self, index):
        return self.bytes(index).decode()


class Operator:
    def __init__(self, kind, inputs, outputs, options, custom_options):
        self.kind, self.inputs, self.outputs = kind, inputs, outputs
        self.options, self.custom_options = options, custom_options


def read_model(path):
    """Returns (tensors, operators, input index, output index). A tensor is a
    dict with name, shape, type and, for constants, its numpy array."""
    data = open(path, "rb").read()
    if data[4:8] != b"TFL3":
        raise ValueError("not a TFLite model")
    model = Table(data, struct.unpack_from("<I", data, 0)[0])
    codes = []
    for c in model.tables(1):
        code = max(c.scalar(0, "b"), c.scalar(3, "i"))
        codes.append(c.string(1) if code == 32 else BUILTIN[code])
    buffers = [b.bytes(0) for b in model.tables(4)]
    (graph,) = model.tables(2)
    tensors = []
    for t in graph.tables(0):
        shape = t.ints(0)
        kind = TENSOR_TYPES[t.scalar(1, "b")]
        raw = buffers[t.scalar(2, "I")]
        value = np.frombuffer(raw, dtype=kind).reshape(shape) if raw else None
        tensors.append({"name": t.string(3), "shape": shape, "type": kind, "value": value})
    operators = []
    for o in graph.tables(3):
        opts = o.table(4)
        operators.append(Operator(codes[o.scalar(0, "I")], o.ints(1), o.ints(2), opts, o.bytes(5)))
    return tensors, operators, graph.ints(1)[0], graph.ints(2)[0]
