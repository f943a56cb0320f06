#!/usr/bin/python3
"""Writes the pictures the frame tests decode, and what each should decode to.

Usage: make_pictures.py OUTPUT_FOLDER

For every usable picture NAME it writes NAME and NAME.bgra: the pixels as
Pillow decodes NAME, flattened over black (colour times alpha), as a header of
two little-endian 32-bit numbers (width, height) and then 4 bytes a pixel in
the order blue, green, red, alpha, rows top-down. It also writes files that no
picture decoder should accept.
"""

import pathlib
import struct
import sys
import warnings
import zlib

from PIL import Image, ImageOps

WIDTH, HEIGHT = 37, 23  # odd, so that padded rows and strides show


def pattern(mode):
    """A picture whose every pixel differs from its neighbours."""
    image = Image.new(mode, (WIDTH, HEIGHT))
    pixels = image.load()
    for y in range(HEIGHT):
        for x in range(WIDTH):
            r = (x * 7 + y * 3) % 256
            g = (x * 5 + y * 11 + 40) % 256
            b = (255 - x * 6 - y * 2) % 256
            if mode == "RGBA":
                a = (0, 255, 128, 37)[(x + y) % 4]
                pixels[x, y] = (r, g, b, a)
            else:
                pixels[x, y] = (r, g, b)
    return image


def smooth():
    """Soft gradients, as a lossy codec keeps them."""
    image = Image.new("RGB", (WIDTH, HEIGHT))
    pixels = image.load()
    for y in range(HEIGHT):
        for x in range(WIDTH):
            pixels[x, y] = (40 + x * 4, 60 + y * 6, 200 - x * 2 - y * 2)
    return image


def expected(path):
    """What the decoder should give for `path`, premultiplied BGRA, upright."""
    write_expected(ImageOps.exif_transpose(Image.open(path)).convert("RGBA"), path)


def write_expected(image, path):
    out = bytearray(struct.pack("<II", image.width, image.height))
    for r, g, b, a in image.getdata():
        # Rounded to the nearest, as an exact premultiplication gives.
        out += bytes(((b * a + 127) // 255, (g * a + 127) // 255, (r * a + 127) // 255, a))
    path.with_name(path.name + ".bgra").write_bytes(bytes(out))


def exif_with_orientation(orientation):
    exif = Image.Exif()
    exif[274] = orientation
    return exif.tobytes()


def png_chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))


def declared_png(width, height):
    """A PNG whose header declares width x height RGB pixels and holds one row."""
    ihdr = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    idat = zlib.compress(b"\x00" + b"\x80" * 3 * 16)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", ihdr) + png_chunk(b"IDAT", idat)
            + png_chunk(b"IEND", b""))


def main(argv):
    if len(argv) != 2:
        sys.stderr.write("usage: make_pictures.py OUTPUT_FOLDER\n")
        return 2
    # Pillow warns about the damaged Exif block it is asked to write.
    warnings.simplefilter("ignore")
    out = pathlib.Path(argv[1])
    out.mkdir(parents=True, exist_ok=True)

    usable = {
        "alpha.png": lambda p: pattern("RGBA").save(p),
        "photo.jpg": lambda p: smooth().save(p, quality=95, subsampling=0),
        "plain.bmp": lambda p: pattern("RGB").save(p),
        "palette.gif": lambda p: pattern("RGB").quantize(64).save(p),
        "lzw.tif": lambda p: pattern("RGB").save(p, compression="tiff_lzw"),
    }
    # A photo marked with each of the eight ways to turn it upright.
    for orientation in range(1, 9):
        usable["turned%d.jpg" % orientation] = lambda p, o=orientation: smooth().save(
            p, quality=95, subsampling=0, exif=exif_with_orientation(o))
    for name, write in usable.items():
        write(out / name)
        expected(out / name)

    # Four quadrants (red, green / blue, white) larger than what the loader
    # keeps: it scales them to 3840 x 2160 while decoding.
    big = Image.new("RGB", (7680, 4320), (255, 0, 0))
    big.paste((0, 255, 0), (3840, 0, 7680, 2160))
    big.paste((0, 0, 255), (0, 2160, 3840, 4320))
    big.paste((255, 255, 255), (3840, 2160, 7680, 4320))
    big.save(out / "quadrants.png")
    # Slow to decode (about a second under Wine): two halves, 10240 x 5760.
    slow = Image.new("RGB", (10240, 5760), (30, 60, 90))
    slow.paste((200, 100, 50), (0, 0, 5120, 5760))
    slow.save(out / "slow.png")

    # The same quadrants on a photo held upright, 4800 x 2400, stored on its
    # side and marked to be turned clockwise: scaled by 0.9 to 4320 x 2160.
    upright = Image.new("RGB", (4800, 2400), (255, 0, 0))
    upright.paste((0, 255, 0), (2400, 0, 4800, 1200))
    upright.paste((0, 0, 255), (0, 1200, 2400, 2400))
    upright.paste((255, 255, 255), (2400, 1200, 4800, 2400))
    upright.transpose(Image.Transpose.ROTATE_90).save(out / "sideways_quadrants.jpg", quality=95, subsampling=0,
                                                      exif=exif_with_orientation(6))

    # Pillow 9 does not turn a TIFF by its mark; orientation 6 is shown
    # turned 90 degrees clockwise (Pillow's ROTATE_270: 270 anticlockwise).
    pattern("RGB").save(out / "turned6.tif", exif=exif_with_orientation(6))
    write_expected(pattern("RGB").transpose(Image.Transpose.ROTATE_270).convert("RGBA"),
                   out / "turned6.tif")

    # An Exif block whose directory claims more entries than it holds: the
    # photo shows as stored.
    damaged = b"Exif\0\0MM\0\x2a\0\0\0\x08\0\x09\x01\x12\0\x03"
    smooth().save(out / "damaged_exif.jpg", quality=95, subsampling=0, exif=damaged)
    write_expected(Image.open(out / "damaged_exif.jpg").convert("RGBA"), out / "damaged_exif.jpg")

    (out / "empty.png").write_bytes(b"")
    (out / "corrupt.png").write_bytes(b"\x89PNG\r\n\x1a\n" + bytes(range(256)) * 8)
    (out / "huge.png").write_bytes(declared_png(60000, 60000))
    (out / "over_limit.png").write_bytes(declared_png(9000, 8000))
    (out / "stamp").write_text("done\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
