#!/usr/bin/env python3
"""Draws the stand-in web build's images (logo.png, splash-logo.png, logo.ico)
with the same mark as the window icon of config/window_icon.cpp.

Run by hand after changing the mark; the images are kept in web/.
Standard library only: zlib and struct make the PNG and ICO files.
"""
import math
import struct
import sys
import zlib
from pathlib import Path

FROM = (91, 91, 240)
TO = (34, 184, 207)
INK = (255, 255, 255)


def rounded_box(x, y, cx, cy, half_w, half_h, radius):
    qx = abs(x - cx) - (half_w - radius)
    qy = abs(y - cy) - (half_h - radius)
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    inside = min(max(qx, qy), 0.0)
    return outside + inside - radius


def coverage(d):
    return min(max(0.5 - d, 0.0), 1.0)


def mix(a, b, t):
    return a + (b - a) * t


def draw(w, h):
    s = min(w, h)
    cx, cy = w / 2, h / 2
    inset = s * 0.02
    rows = []
    for row in range(h):
        line = bytearray()
        for col in range(w):
            x, y = col + 0.5, row + 0.5
            card = coverage(rounded_box(x, y, cx, cy, w / 2 - inset, h / 2 - inset, s * 0.19))
            bar = rounded_box(x, y, cx, cy - s * 0.205, s * 0.25, s * 0.075, s * 0.04)
            stem = rounded_box(x, y, cx, cy, s * 0.08, s * 0.28, s * 0.04)
            ink = coverage(min(bar, stem))
            t = min(max((x / w + y / h) / 2, 0.0), 1.0)
            base = [mix(FROM[i], TO[i], t) for i in range(3)]
            line += bytes(round(mix(base[i], INK[i], ink)) for i in range(3))
            line.append(round(card * 255))
        rows.append(bytes(line))
    return rows


def png(w, h, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + r for r in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def ico(sizes):
    images = [png(n, n, draw(n, n)) for n in sizes]
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries = b""
    for n, data in zip(sizes, images):
        entries += struct.pack("<BBBBHHII", n % 256, n % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return header + entries + b"".join(images)


def main():
    web = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent / "web"
    (web / "logo.png").write_bytes(png(256, 256, draw(256, 256)))
    (web / "splash-logo.png").write_bytes(png(160, 160, draw(160, 160)))
    (web / "logo.ico").write_bytes(ico([16, 32, 48, 256]))


if __name__ == "__main__":
    main()
