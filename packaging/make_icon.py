#!/usr/bin/env python3
"""Draws the hub's application icon for the desktop's icon theme: a rounded square in the
hub's blue holding a white ring and dot (a product "in the hub"). The output depends only on
this file, so every package carries the same bytes.

Usage: make_icon.py OUTPUT_DIR SIZE...   writes OUTPUT_DIR/SIZExSIZE/apps/sandolo.png
"""
import os
import struct
import sys
import zlib

SUPERSAMPLE = 4
TOP = (52, 92, 160)
BOTTOM = (24, 44, 96)


def write_png(path, size, pixels):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + bytes(pixels[y * size * 4:(y + 1) * size * 4]) for y in range(size))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
                  + chunk(b"IEND", b""))


def coverage(x, y, size):
    """(background alpha, white alpha) of one sample point in a unit square scaled to size."""
    u, v = x / size, y / size
    radius, margin = 0.2, 0.04
    inner = min(max(u, margin + radius), 1 - margin - radius), min(max(v, margin + radius), 1 - margin - radius)
    if (u - inner[0]) ** 2 + (v - inner[1]) ** 2 > radius ** 2 or not (margin <= u <= 1 - margin and margin <= v <= 1 - margin):
        return 0.0, 0.0
    d = ((u - 0.5) ** 2 + (v - 0.5) ** 2) ** 0.5
    white = 1.0 if (0.22 <= d <= 0.30) or d <= 0.09 else 0.0
    return 1.0, white


def icon(size):
    pixels = bytearray(size * size * 4)
    n = SUPERSAMPLE
    for y in range(size):
        t = y / max(size - 1, 1)
        base = tuple(round(TOP[i] + (BOTTOM[i] - TOP[i]) * t) for i in range(3))
        for x in range(size):
            back = white = 0.0
            for sy in range(n):
                for sx in range(n):
                    b, w = coverage(x + (sx + 0.5) / n, y + (sy + 0.5) / n, size)
                    back += b
                    white += w
            back /= n * n
            white /= n * n
            if back == 0:
                continue
            mix = white / back
            colour = [round(base[i] * (1 - mix) + 255 * mix) for i in range(3)]
            pixels[(y * size + x) * 4:(y * size + x) * 4 + 4] = bytes(colour + [round(255 * back)])
    return pixels


def main(argv):
    if len(argv) < 2:
        sys.stderr.write(__doc__)
        return 2
    for size in (int(s) for s in argv[1:]):
        folder = os.path.join(argv[0], "%dx%d" % (size, size), "apps")
        os.makedirs(folder, exist_ok=True)
        write_png(os.path.join(folder, "sandolo.png"), size, icon(size))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
