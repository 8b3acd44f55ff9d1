#!/usr/bin/env python3
"""Draws the application icons: one mark on a light and on a dark rounded tile.

Writes icons/variant-light-512.png and icons/variant-dark-512.png (512 x 512
RGBA, corners outside the tile fully transparent) and the icon set made from
the light design: 32x32.png, 128x128.png, 128x128@2x.png, icon.ico, icon.icns,
and 16x16.png, 24x24.png, 48x48.png, 64x64.png, which with the others give the
desktop's icon theme every size drawn here.
Pure standard library, deterministic output.
"""
import os
import struct
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "icons")

LIGHT = {"tile": (244, 246, 250), "mark": (20, 99, 255), "accent": (11, 18, 32)}
DARK = {"tile": (11, 18, 32), "mark": (76, 141, 255), "accent": (244, 246, 250)}


def inside_rounded(x, y, size, radius):
    """Whether (x, y) in [0, size) lies in the rounded square tile."""
    if radius <= x <= size - radius or radius <= y <= size - radius:
        return 0 <= x <= size and 0 <= y <= size
    cx = radius if x < radius else size - radius
    cy = radius if y < radius else size - radius
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius


def mark_colour(u, v):
    """Colour key of the mark at unit coordinates (u, v), or None.

    The mark is a "Z" whose diagonal doubles as a rising price line, with a
    small square dot at its top right end."""
    t = 0.11  # stroke thickness
    if 0.24 <= u <= 0.76 and 0.26 <= v <= 0.26 + t:
        return "mark"
    if 0.24 <= u <= 0.76 and 0.74 - t <= v <= 0.74:
        return "mark"
    # Diagonal from the top bar's right end down to the bottom bar's left end.
    x0, y0, x1, y1 = 0.76, 0.26 + t, 0.24, 0.74 - t
    dx, dy = x1 - x0, y1 - y0
    length = (dx * dx + dy * dy) ** 0.5
    s = ((u - x0) * dx + (v - y0) * dy) / (length * length)
    if 0 <= s <= 1:
        px, py = x0 + s * dx, y0 + s * dy
        if ((u - px) ** 2 + (v - py) ** 2) ** 0.5 <= t * 0.62:
            return "mark"
    if 0.80 <= u <= 0.88 and 0.12 <= v <= 0.20:
        return "accent"
    return None


def render(size, palette, samples=2):
    radius = size * 0.1875
    rows = []
    n = samples * samples
    for y in range(size):
        row = bytearray()
        for x in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(samples):
                for sx in range(samples):
                    px = x + (sx + 0.5) / samples
                    py = y + (sy + 0.5) / samples
                    if not inside_rounded(px, py, size, radius):
                        continue
                    key = mark_colour(px / size, py / size) or "tile"
                    r, g, b = palette[key]
                    acc[0] += r
                    acc[1] += g
                    acc[2] += b
                    acc[3] += 255
            covered = acc[3] // 255
            if covered == 0:
                row += b"\0\0\0\0"
            else:
                row += bytes((acc[0] // covered, acc[1] // covered, acc[2] // covered, acc[3] // n))
        rows.append(bytes(row))
    return rows


def png(rows, size):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\0" + r for r in rows)
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # RGBA, 8 bits, not interlaced
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def ico(images):
    """ICO with PNG-compressed entries; images: list of (size, png bytes)."""
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, blobs = b"", b""
    for size, data in images:
        dim = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
        blobs += data
    return out + entries + blobs


def icns(images):
    types = {32: b"ic11", 64: b"ic12", 128: b"ic07", 256: b"ic08", 512: b"ic09"}
    body = b"".join(types[s] + struct.pack(">I", len(d) + 8) + d for s, d in images if s in types)
    return b"icns" + struct.pack(">I", len(body) + 8) + body


def main():
    os.makedirs(OUT, exist_ok=True)
    write = lambda name, data: open(os.path.join(OUT, name), "wb").write(data)
    write("variant-light-512.png", png(render(512, LIGHT), 512))
    write("variant-dark-512.png", png(render(512, DARK), 512))
    sizes = {s: png(render(s, LIGHT, 4), s) for s in (16, 24, 32, 48, 64, 128, 256)}
    sizes[512] = open(os.path.join(OUT, "variant-light-512.png"), "rb").read()
    write("32x32.png", sizes[32])
    write("128x128.png", sizes[128])
    write("128x128@2x.png", sizes[256])
    for s in (16, 24, 48, 64):
        write(f"{s}x{s}.png", sizes[s])
    write("icon.ico", ico([(s, sizes[s]) for s in (16, 24, 32, 48, 64, 256)]))
    write("icon.icns", icns([(s, sizes[s]) for s in (32, 64, 128, 256, 512)]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
