#!/usr/bin/env python3
"""Draws the program icon (a rounded square with a prompt chevron and a cursor bar) as PNG files
icons/vesk/vesk-SIZE.png. Pure Python: run it again after changing the drawing."""
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def inside(x, y):
    """Colour (r, g, b, a) of the point (x, y) in the unit square."""
    r = 0.18
    # rounded square
    cx = min(max(x, r), 1 - r)
    cy = min(max(y, r), 1 - r)
    if (x - cx) ** 2 + (y - cy) ** 2 > r * r:
        return None
    # chevron ">" from (0.25,0.28) to (0.52,0.5) to (0.25,0.72), stroke 0.09
    def seg(ax, ay, bx, by, w):
        dx, dy = bx - ax, by - ay
        t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
        px, py = ax + t * dx, ay + t * dy
        return (x - px) ** 2 + (y - py) ** 2 <= w * w
    if seg(0.26, 0.27, 0.52, 0.5, 0.07) or seg(0.52, 0.5, 0.26, 0.73, 0.07):
        return (255, 255, 255, 255)
    if 0.58 <= x <= 0.8 and 0.66 <= y <= 0.76:
        return (120, 220, 140, 255)
    # vertical gradient, deep blue
    g = int(70 + 40 * (1 - y))
    return (30, g, 150, 255)


def render(size):
    ss = 4
    rows = []
    for j in range(size):
        row = bytearray([0])
        for i in range(size):
            acc = [0, 0, 0, 0]
            for sj in range(ss):
                for si in range(ss):
                    c = inside((i + (si + 0.5) / ss) / size, (j + (sj + 0.5) / ss) / size)
                    if c:
                        for k in range(3):
                            acc[k] += c[k] * c[3]
                        acc[3] += c[3]
            n = ss * ss
            a = acc[3] / n
            if acc[3]:
                row += bytes([int(acc[0] / acc[3]), int(acc[1] / acc[3]), int(acc[2] / acc[3]), int(a)])
            else:
                row += bytes([0, 0, 0, 0])
        rows.append(bytes(row))
    raw = b"".join(rows)

    def chunk(tag, data):
        return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data) & 0xffffffff)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


if __name__ == "__main__":
    os.makedirs(os.path.join(HERE, "vesk"), exist_ok=True)
    for s in (16, 32, 48, 64):
        with open(os.path.join(HERE, "vesk", "vesk-%d.png" % s), "wb") as f:
            f.write(render(s))
