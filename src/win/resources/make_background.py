#!/usr/bin/env python3
"""Writes background.png, the picture embedded in zelcam.exe as raw-data
resource 1001: a 2048 x 1152 field of dark blue, 8-bit RGBA, with a small
white disc in the centre.

The PNG is committed beside this script, so the build does not depend on the
zlib at hand; tests/resources checks that this script still reproduces its
pixels. Usage: make_background.py [OUTPUT] (default: background.png next to
this script). Python 3 standard library only.
"""

import pathlib
import struct
import sys
import zlib

WIDTH = 2048
HEIGHT = 1152
FIELD = (0x0C, 0x1B, 0x42, 0xFF)  # dark blue, opaque
MARK = (0xFF, 0xFF, 0xFF, 0xFF)   # white, opaque
MARK_RADIUS = 48                  # pixels


def scanlines():
    """Yields each row as PNG filter type 0 (none) followed by RGBA bytes."""
    cx, cy = WIDTH / 2, HEIGHT / 2
    field_row = bytes(FIELD) * WIDTH
    for y in range(HEIGHT):
        # Pixel (x, y) covers [x, x+1) x [y, y+1); test its centre so the disc
        # is symmetric about the picture's centre.
        dy = y + 0.5 - cy
        if abs(dy) > MARK_RADIUS:
            yield b"\x00" + field_row
            continue
        row = bytearray(field_row)
        for x in range(WIDTH):
            dx = x + 0.5 - cx
            if dx * dx + dy * dy <= MARK_RADIUS * MARK_RADIUS:
                row[4 * x:4 * x + 4] = bytes(MARK)
        yield b"\x00" + bytes(row)


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))


def png_bytes():
    # Bit depth 8, colour type 6 (RGBA), compression 0, filter method 0, no interlace.
    ihdr = struct.pack(">IIBBBBB", WIDTH, HEIGHT, 8, 6, 0, 0, 0)
    idat = zlib.compress(b"".join(scanlines()), 9)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", idat)
            + chunk(b"IEND", b""))


def main(argv):
    if len(argv) > 2:
        sys.stderr.write("usage: make_background.py [OUTPUT]\n")
        return 2
    out = pathlib.Path(argv[1]) if len(argv) == 2 else (
        pathlib.Path(__file__).resolve().parent / "background.png")
    out.write_bytes(png_bytes())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
