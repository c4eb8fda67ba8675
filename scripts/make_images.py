#!/usr/bin/env python3
"""Generates the hub's embedded pictures: the launch picture, the menu and no-avatar icons and
the product banners. The output depends only on this file, so every build embeds the same bytes.

Usage: make_images.py OUTPUT_DIR
"""
import math
import os
import struct
import sys
import zlib

# Banner file names (without .png) with their size and base colour. The embedded names are the
# file names with the dot replaced by an underscore, e.g. corvina_background.png ->
# Resources::corvina_background_png.
BANNERS = [
    ("moxter3_background", 1000, 200, (38, 52, 96)),
    ("brisa_background", 1000, 200, (20, 110, 140)),
    ("corvina_background", 1000, 200, (120, 40, 60)),
    ("dunelight_background", 1000, 200, (170, 120, 50)),
    ("embra_background", 1000, 200, (150, 60, 30)),
    ("fjordan_background", 1000, 200, (30, 80, 120)),
    ("galevoxbanner", 1000, 200, (70, 70, 130)),
    ("istra_background", 1000, 200, (60, 120, 90)),
    ("jovell_background", 1000, 200, (110, 50, 120)),
    ("kestrin_background", 1000, 200, (90, 90, 40)),
    ("lumorabanner", 1000, 200, (225, 215, 190)),
    ("mirelle_background", 1000, 200, (130, 30, 90)),
    ("ostrel_background", 1000, 200, (40, 100, 60)),
    ("pavline_background", 800, 200, (100, 60, 40)),
    ("quillon_background", 1000, 200, (50, 50, 90)),
    ("rendalobanner", 1000, 200, (140, 90, 30)),
    ("sylvar_background", 1000, 200, (70, 110, 120)),
    ("tessaly_background", 1000, 200, (120, 80, 140)),
    ("velwyn_background", 1000, 200, (30, 60, 70)),
    ("wrenna_background", 1000, 250, (150, 70, 80)),
    ("xyloe_background", 1000, 200, (60, 40, 100)),
    ("yarrowby_background", 1000, 200, (80, 120, 40)),
    ("zephine_background", 1000, 200, (20, 40, 80)),
]


def write_png(path, width, height, rows, alpha):
    """rows: a list of bytes objects, each width * (4 if alpha else 3) bytes."""
    colour_type = 6 if alpha else 2
    raw = b"".join(b"\x00" + r for r in rows)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def clamp(v):
    return 0 if v < 0 else 255 if v > 255 else int(v)


def banner(width, height, base, seed):
    r0, g0, b0 = base
    rows = []
    for y in range(height):
        fy = y / height
        row = bytearray(width * 3)
        for x in range(width):
            fx = x / width
            wave = math.sin(fx * 9.0 + seed + math.sin(fy * 4.0 + seed) * 1.5)
            shade = 0.65 + 0.35 * fx + 0.12 * wave - 0.2 * fy
            grain = ((x * 7 + y * 13 + seed * 31) % 17) - 8
            i = x * 3
            row[i] = clamp(r0 * shade + grain)
            row[i + 1] = clamp(g0 * shade + grain)
            row[i + 2] = clamp(b0 * shade + grain)
        rows.append(bytes(row))
    return rows


def launch_image(width, height):
    rows = []
    cx, cy = width * 0.5, height * 0.38
    for y in range(height):
        row = bytearray(width * 3)
        for x in range(width):
            dx, dy = x - cx, y - cy
            d = math.sqrt(dx * dx + dy * dy)
            ring = 1.0 if (d % 120) < 6 and d < 420 else 0.0
            glow = max(0.0, 1.0 - d / 700.0)
            i = x * 3
            row[i] = clamp(30 + 200 * glow * 0.9 + 180 * ring)
            row[i + 1] = clamp(30 + 70 * glow * 0.9 + 60 * ring)
            row[i + 2] = clamp(38 + 93 * glow * 0.9 + 80 * ring)
        rows.append(bytes(row))
    return rows


def menu_icon(size):
    rows = []
    for y in range(size):
        row = bytearray(size * 4)
        on = any(top <= y < top + 6 for top in (10, 20, 30))
        for x in range(size):
            if on and 8 <= x < size - 8:
                row[x * 4:x * 4 + 4] = bytes((230, 230, 230, 255))
        rows.append(bytes(row))
    return rows


def no_avatar(size):
    rows = []
    c = size / 2.0
    for y in range(size):
        row = bytearray(size * 4)
        for x in range(size):
            dx, dy = x - c, y - c
            inside = dx * dx + dy * dy <= c * c
            head = dx * dx + (y - size * 0.38) ** 2 <= (size * 0.17) ** 2
            body = dx * dx + (y - size * 0.95) ** 2 <= (size * 0.38) ** 2
            if inside:
                v = 235 if (head or body) else 170
                row[x * 4:x * 4 + 4] = bytes((v, v, v, 255))
        rows.append(bytes(row))
    return rows


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    write_png(os.path.join(out, "launchimage.png"), 1000, 1780, launch_image(1000, 1780), False)
    write_png(os.path.join(out, "humberger.png"), 46, 46, menu_icon(46), True)
    write_png(os.path.join(out, "noavatar.png"), 242, 242, no_avatar(242), True)
    for seed, (name, w, h, base) in enumerate(BANNERS):
        write_png(os.path.join(out, name + ".png"), w, h, banner(w, h, base, seed), False)


if __name__ == "__main__":
    main()
