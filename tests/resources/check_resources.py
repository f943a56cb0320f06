#!/usr/bin/env python3
"""Checks the resources of a built zelcam.exe from outside, with exiftool and
wrestool: the version record, the background picture (raw-data resource
1001), the application manifest, and that make_background.py still writes the
committed picture's pixels.

Usage: check_resources.py --exe zelcam.exe --version MAJOR.MINOR.PATCH
           --png background.png --generator make_background.py
           --exiftool PATH --wrestool PATH
Prints one line per failed check and exits 1 if there is any, else 0.
"""

import argparse
import os
import re
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET
import zlib

failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
    return ok


def run(*cmd):
    """Runs cmd and returns its standard output as bytes; raises on failure."""
    return subprocess.run(cmd, check=True, stdout=subprocess.PIPE).stdout


# --- PNG decoding (8-bit RGBA, not interlaced, any filter types) ----------

class Png:
    def __init__(self, width, height, rows):
        self.width, self.height = width, height
        self.rows = rows  # one bytes object per row, RGBA, unfiltered

    def pixel(self, x, y):
        return tuple(self.rows[y][4 * x:4 * x + 4])


def unfilter(kind, line, prev, bpp):
    if kind == 0:
        return line
    out = bytearray(line)
    for i in range(len(out)):
        a = out[i - bpp] if i >= bpp else 0
        b = prev[i]
        c = prev[i - bpp] if i >= bpp else 0
        if kind == 1:
            p = a
        elif kind == 2:
            p = b
        elif kind == 3:
            p = (a + b) // 2
        elif kind == 4:
            pa, pb, pc = abs(b - c), abs(a - c), abs(a + b - 2 * c)
            p = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
        else:
            raise ValueError("unknown PNG filter type %d" % kind)
        out[i] = (out[i] + p) & 0xFF
    return bytes(out)


def decode_png(data):
    """Returns a Png, or raises ValueError naming what is wrong, also for any
    layout other than 8-bit RGBA without interlacing."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("no PNG signature")
    pos, chunks = 8, []
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 4:pos + 8 + length]
        (crc,) = struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])
        if zlib.crc32(body) != crc:
            raise ValueError("bad CRC in %r chunk" % kind)
        chunks.append((kind, body[4:]))
        pos += 12 + length
    if not chunks or chunks[0][0] != b"IHDR" or chunks[-1][0] != b"IEND":
        raise ValueError("chunks do not start with IHDR and end with IEND")
    width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", chunks[0][1])
    if (depth, colour, interlace) != (8, 6, 0):
        raise ValueError("PNG has bit depth %d, colour type %d, interlace %d; expected 8, 6 "
                         "(RGBA), 0" % (depth, colour, interlace))
    raw = zlib.decompress(b"".join(body for kind, body in chunks if kind == b"IDAT"))
    stride = 4 * width
    if len(raw) != height * (stride + 1):
        raise ValueError("image data has %d bytes, expected %d" % (len(raw), height * (stride + 1)))
    rows, prev = [], bytes(stride)
    for y in range(height):
        start = y * (stride + 1)
        prev = unfilter(raw[start], raw[start + 1:start + 1 + stride], prev, 4)
        rows.append(prev)
    return Png(width, height, rows)


# --- The checks -------------------------------------------------------------

def check_version_record(args):
    fields = {}
    for line in run(args.exiftool, "-S", args.exe).decode("utf-8", "replace").splitlines():
        key, sep, value = line.partition(": ")
        if sep:
            fields[key] = value
    major, minor, patch = args.version.split(".")
    expected = {
        "FileVersionNumber": "%s.%s.%s.0" % (major, minor, patch),
        "ProductVersionNumber": "%s.%s.%s.0" % (major, minor, patch),
        "FileDescription": "Zelvora Virtual Camera",
        "ProductName": "ZelCam",
        "FileVersion": "%s.%s" % (major, minor),
        "ProductVersion": "%s.%s" % (major, minor),
        "CompanyName": "Zelvora Nimbrel",
        "LanguageCode": "English (U.S.)",
        "CharacterSet": "Unicode",
    }
    for key, value in expected.items():
        check(fields.get(key) == value,
              "version record: %s is %r, expected %r" % (key, fields.get(key), value))
    notice = fields.get("LegalCopyright", "")
    check(re.fullmatch(r"Copyright \(C\) \d{4} Zelvora Nimbrel", notice) is not None,
          "version record: LegalCopyright %r is not a copyright notice of Zelvora Nimbrel" % notice)


def check_resource_list(args):
    entries = re.findall(r"--type=(\d+) --name=(\S+)",
                         run(args.wrestool, "-l", args.exe).decode("ascii", "replace"))
    manifests = [name for kind, name in entries if kind == "24"]
    check(manifests == ["1"], "resources: manifests %s, expected exactly one, id 1" % manifests)
    pictures = [name for kind, name in entries if kind == "10" and name == "1001"]
    check(len(pictures) == 1, "resources: %d raw-data resources 1001, expected 1" % len(pictures))


def mark_box(png):
    """Returns the bounding box (x0, y0, x1, y1, inclusive) of the pixels whose
    colour differs from the corner's, or None if there are none, and the first
    such pixel that is not opaque white as (x, y, colour), or None."""
    field = png.pixel(0, 0)
    field_row = bytes(field) * png.width
    box, stray = None, None
    for y, row in enumerate(png.rows):
        if row == field_row:
            continue
        for x in range(png.width):
            p = tuple(row[4 * x:4 * x + 4])
            if p == field:
                continue
            if p != (255, 255, 255, 255) and stray is None:
                stray = (x, y, p)
            box = (x, y, x, y) if box is None else (
                min(box[0], x), min(box[1], y), max(box[2], x), max(box[3], y))
    return box, stray


def check_picture(args, committed):
    data = run(args.wrestool, "-x", "--raw", "--type=10", "--name=1001", args.exe)
    if not check(data == committed, "picture: resource 1001 (%d bytes) is not the committed "
                 "background.png (%d bytes)" % (len(data), len(committed))):
        return
    png = decode_png(data)
    if not check((png.width, png.height) == (2048, 1152),
                 "picture: is %dx%d, expected 2048x1152" % (png.width, png.height)):
        return
    w, h = png.width, png.height
    for x, y in ((0, 0), (w - 1, 0), (0, h - 1), (w - 1, h - 1)):
        r, g, b, a = png.pixel(x, y)
        check(a == 255 and b > r and b > g and max(r, g, b) < 0x80,
              "picture: corner (%d, %d) is %s, not an opaque dark blue" % (x, y, (r, g, b, a)))
    check(png.pixel(w // 2, h // 2) == (255, 255, 255, 255),
          "picture: centre pixel is %s, not opaque white" % (png.pixel(w // 2, h // 2),))
    box, stray = mark_box(png)
    if stray:
        check(False, "picture: pixel (%d, %d) is %s, neither field nor white" % stray)
    if not check(box is not None, "picture: no mark, the field is uniform"):
        return
    x0, y0, x1, y1 = box
    check(x1 - x0 + 1 <= w // 10 and y1 - y0 + 1 <= h // 10,
          "picture: mark spans %dx%d pixels, not small" % (x1 - x0 + 1, y1 - y0 + 1))
    # Twice the box's centre, so that an even-sized mark can be exactly centred.
    check(abs(x0 + x1 + 1 - w) <= 1 and abs(y0 + y1 + 1 - h) <= 1,
          "picture: mark (%d..%d, %d..%d) is not centred" % (x0, x1, y0, y1))


def check_manifest(args):
    data = run(args.wrestool, "-x", "--raw", "--type=24", args.exe)
    try:
        root = ET.fromstring(data)
    except ET.ParseError as e:
        check(False, "manifest: not well-formed XML: %s" % e)
        return
    asm1, asm3 = "{urn:schemas-microsoft-com:asm.v1}", "{urn:schemas-microsoft-com:asm.v3}"
    compat = "{urn:schemas-microsoft-com:compatibility.v1}"
    ws2016 = "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}"
    check(root.tag == asm1 + "assembly", "manifest: root element is %s" % root.tag)

    levels = root.findall("%strustInfo/%ssecurity/%srequestedPrivileges/%srequestedExecutionLevel"
                          % (asm3, asm3, asm3, asm3))
    check([(e.get("level"), e.get("uiAccess")) for e in levels] == [("asInvoker", "false")],
          "manifest: requestedExecutionLevel is %s, expected asInvoker, uiAccess false"
          % [e.attrib for e in levels])

    windows_10_11 = "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"
    ids = [e.get("Id", "").lower()
           for e in root.findall("%scompatibility/%sapplication/%ssupportedOS" % (compat, compat, compat))]
    check(windows_10_11 in ids, "manifest: supportedOS %s lacks Windows 10/11 %s" % (ids, windows_10_11))

    long_paths = root.findall("%sapplication/%swindowsSettings/%slongPathAware" % (asm3, asm3, ws2016))
    check([(e.text or "").strip() for e in long_paths] == ["true"],
          "manifest: longPathAware is %s, expected true" % [e.text for e in long_paths])

    code_pages = [e.tag for e in root.iter() if e.tag.endswith("}activeCodePage")]
    check(not code_pages, "manifest: sets activeCodePage; the tool works in the system code page")


def check_generator(args, committed):
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "background.png")
        run(sys.executable, args.generator, out)
        with open(out, "rb") as f:
            generated = decode_png(f.read())
    ours = decode_png(committed)
    if not check((generated.width, generated.height) == (ours.width, ours.height),
                 "generator: writes %dx%d, committed picture is %dx%d"
                 % (generated.width, generated.height, ours.width, ours.height)):
        return
    differing = [y for y in range(ours.height) if generated.rows[y] != ours.rows[y]]
    check(not differing, "generator: %d rows differ from the committed picture, first row %s"
          % (len(differing), differing[:1]))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    for name in ("exe", "version", "png", "generator", "exiftool", "wrestool"):
        parser.add_argument("--" + name, required=True)
    args = parser.parse_args()
    for tool in ("exiftool", "wrestool"):
        path = getattr(args, tool)
        if not os.access(path, os.X_OK):
            print("%s not found (%s): install exiftool and icoutils" % (tool, path))
            return 1
    with open(args.png, "rb") as f:
        committed = f.read()

    for name, step in (("version record", lambda: check_version_record(args)),
                       ("resources", lambda: check_resource_list(args)),
                       ("picture", lambda: check_picture(args, committed)),
                       ("manifest", lambda: check_manifest(args)),
                       ("generator", lambda: check_generator(args, committed))):
        try:
            step()
        except (ValueError, struct.error, zlib.error, subprocess.CalledProcessError) as e:
            check(False, "%s: %s" % (name, e))

    for failure in failures:
        print("FAIL: " + failure)
    if not failures:
        print("all resource checks passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
