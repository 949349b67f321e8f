#!/usr/bin/env python3
"""Draws the program's action icons (icons32/*.png, icons16/*.png) from simple shapes: pages,
arrows, letters. Pure Python; run it again after changing a drawing."""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))

INK = (50, 60, 80, 255)
PAPER = (250, 250, 245, 255)
BLUE = (40, 100, 190, 255)
GREEN = (40, 150, 70, 255)
RED = (200, 50, 40, 255)
GOLD = (220, 170, 50, 255)


def seg_dist(x, y, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    l = dx * dx + dy * dy
    t = 0.0 if l == 0 else max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / l))
    px, py = ax + t * dx, ay + t * dy
    return math.hypot(x - px, y - py)


class Canvas:
    """Shapes in a unit square; later shapes paint over earlier ones."""

    def __init__(self):
        self.shapes = []

    def rect(self, x0, y0, x1, y1, fill, outline=None, w=0.04):
        self.shapes.append(('rect', x0, y0, x1, y1, fill, outline, w))

    def line(self, pts, color, w=0.06):
        for a, b in zip(pts, pts[1:]):
            self.shapes.append(('line', a[0], a[1], b[0], b[1], color, w))

    def circle(self, cx, cy, r, color, ring=None):
        self.shapes.append(('circle', cx, cy, r, color, ring))

    def poly(self, pts, color):
        self.shapes.append(('poly', pts, color))

    def color_at(self, x, y):
        col = None
        for s in self.shapes:
            kind = s[0]
            if kind == 'rect':
                _, x0, y0, x1, y1, fill, outline, w = s
                if x0 <= x <= x1 and y0 <= y <= y1:
                    col = fill
                    if outline and (x - x0 < w or x1 - x < w or y - y0 < w or y1 - y < w):
                        col = outline
            elif kind == 'line':
                _, ax, ay, bx, by, c, w = s
                if seg_dist(x, y, ax, ay, bx, by) <= w / 2:
                    col = c
            elif kind == 'circle':
                _, cx, cy, r, c, ring = s
                d = math.hypot(x - cx, y - cy)
                if ring is None and d <= r or ring is not None and abs(d - r) <= ring / 2:
                    col = c
            elif kind == 'poly':
                _, pts, c = s
                inside = False
                for (ax, ay), (bx, by) in zip(pts, pts[1:] + pts[:1]):
                    if (ay > y) != (by > y) and x < (bx - ax) * (y - ay) / (by - ay) + ax:
                        inside = not inside
                if inside:
                    col = c
        return col

    def png(self, size):
        ss = 4
        raw = b''
        for j in range(size):
            row = bytearray([0])
            for i in range(size):
                acc = [0.0, 0.0, 0.0, 0.0]
                for sj in range(ss):
                    for si in range(ss):
                        c = self.color_at((i + (si + .5) / ss) / size, (j + (sj + .5) / ss) / size)
                        if c:
                            a = c[3] / 255.0
                            acc[0] += c[0] * a
                            acc[1] += c[1] * a
                            acc[2] += c[2] * a
                            acc[3] += a
                n = ss * ss
                if acc[3] > 0:
                    row += bytes([int(acc[0] / acc[3]), int(acc[1] / acc[3]), int(acc[2] / acc[3]),
                                  int(255 * acc[3] / n)])
                else:
                    row += bytes(4)
            raw += bytes(row)

        def chunk(tag, data):
            return struct.pack('>I', len(data)) + tag + data + struct.pack('>I', zlib.crc32(tag + data) & 0xffffffff)
        return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', size, size, 8, 6, 0, 0, 0))
                + chunk(b'IDAT', zlib.compress(raw, 9)) + chunk(b'IEND', b''))


def page(c):
    c.rect(0.2, 0.1, 0.8, 0.9, PAPER, INK)
    for y in (0.35, 0.5, 0.65):
        c.line([(0.32, y), (0.68, y)], (150, 150, 160, 255), 0.04)


def icon_new(c):
    page(c)
    c.circle(0.75, 0.25, 0.14, GOLD)


def icon_open(c):
    c.poly([(0.08, 0.3), (0.4, 0.3), (0.45, 0.38), (0.9, 0.38), (0.9, 0.85), (0.08, 0.85)], GOLD)
    c.poly([(0.08, 0.85), (0.2, 0.5), (0.98, 0.5), (0.9, 0.85)], (240, 200, 90, 255))


def icon_save(c):
    c.rect(0.12, 0.12, 0.88, 0.88, BLUE, INK)
    c.rect(0.28, 0.14, 0.72, 0.42, PAPER)
    c.rect(0.3, 0.6, 0.7, 0.86, (220, 225, 235, 255))


def icon_save_as(c):
    icon_save(c)
    c.line([(0.55, 0.95), (0.95, 0.55)], GOLD, 0.1)


def icon_close(c):
    c.line([(0.25, 0.25), (0.75, 0.75)], RED, 0.14)
    c.line([(0.75, 0.25), (0.25, 0.75)], RED, 0.14)


def arrow_curve(c, flip):
    pts = []
    for k in range(13):
        a = math.pi * (0.1 + 0.8 * k / 12)
        x = 0.5 + 0.3 * math.cos(a)
        y = 0.55 - 0.28 * math.sin(a)
        pts.append((1 - x if flip else x, y))
    c.line(pts, BLUE, 0.1)
    end = pts[-1]
    d = -1 if flip else 1
    c.poly([(end[0] - 0.14 * d, end[1] - 0.02), (end[0] + 0.1 * d, end[1] - 0.02),
             (end[0] - 0.02 * d, end[1] + 0.2)], BLUE)


def icon_undo(c):
    arrow_curve(c, True)


def icon_redo(c):
    arrow_curve(c, False)


def icon_cut(c):
    c.line([(0.3, 0.1), (0.62, 0.62)], INK, 0.07)
    c.line([(0.7, 0.1), (0.38, 0.62)], INK, 0.07)
    c.circle(0.3, 0.75, 0.13, RED, 0.07)
    c.circle(0.7, 0.75, 0.13, RED, 0.07)


def icon_copy(c):
    c.rect(0.12, 0.08, 0.6, 0.68, PAPER, INK)
    c.rect(0.4, 0.32, 0.88, 0.92, PAPER, INK)


def icon_paste(c):
    c.rect(0.18, 0.15, 0.82, 0.92, (190, 140, 80, 255), INK)
    c.rect(0.35, 0.08, 0.65, 0.22, (160, 160, 170, 255), INK)
    c.rect(0.3, 0.35, 0.75, 0.85, PAPER, INK)


def icon_prefs(c):
    c.circle(0.5, 0.5, 0.3, INK, 0.14)
    for k in range(8):
        a = k * math.pi / 4
        c.line([(0.5 + 0.3 * math.cos(a), 0.5 + 0.3 * math.sin(a)),
                (0.5 + 0.44 * math.cos(a), 0.5 + 0.44 * math.sin(a))], INK, 0.12)
    c.circle(0.5, 0.5, 0.1, PAPER)


def icon_print(c):
    c.rect(0.28, 0.1, 0.72, 0.45, PAPER, INK)
    c.rect(0.1, 0.4, 0.9, 0.75, (150, 155, 165, 255), INK)
    c.rect(0.28, 0.62, 0.72, 0.92, PAPER, INK)


def icon_preview(c):
    page(c)
    c.circle(0.55, 0.55, 0.2, BLUE, 0.07)
    c.line([(0.69, 0.69), (0.88, 0.88)], INK, 0.1)


def letter(c, strokes, color=INK, w=0.13):
    for s in strokes:
        c.line(s, color, w)


def icon_bold(c):
    letter(c, [[(0.32, 0.15), (0.32, 0.85)], [(0.32, 0.15), (0.58, 0.15), (0.68, 0.25), (0.68, 0.38),
                                             (0.58, 0.48), (0.32, 0.48)],
               [(0.32, 0.48), (0.62, 0.48), (0.72, 0.6), (0.72, 0.73), (0.62, 0.85), (0.32, 0.85)]], w=0.16)


def icon_italic(c):
    letter(c, [[(0.58, 0.15), (0.42, 0.85)], [(0.45, 0.15), (0.72, 0.15)], [(0.28, 0.85), (0.55, 0.85)]])


def icon_underline(c):
    letter(c, [[(0.3, 0.12), (0.3, 0.55), (0.38, 0.68), (0.62, 0.68), (0.7, 0.55), (0.7, 0.12)],
               [(0.22, 0.88), (0.78, 0.88)]])


def justify(c, mode):
    rows = [0.2, 0.38, 0.56, 0.74]
    for k, y in enumerate(rows):
        short = k % 2 == 1
        if mode == 'fill' or not short:
            x0, x1 = 0.12, 0.88
        elif mode == 'left':
            x0, x1 = 0.12, 0.6
        elif mode == 'right':
            x0, x1 = 0.4, 0.88
        else:
            x0, x1 = 0.26, 0.74
        c.line([(x0, y), (x1, y)], INK, 0.09)


def icon_folder(c):
    c.poly([(0.08, 0.22), (0.42, 0.22), (0.5, 0.32), (0.92, 0.32), (0.92, 0.85), (0.08, 0.85)], GOLD)


def icon_add(c):
    c.line([(0.5, 0.18), (0.5, 0.82)], GREEN, 0.2)
    c.line([(0.18, 0.5), (0.82, 0.5)], GREEN, 0.2)


def icon_remove(c):
    c.line([(0.18, 0.5), (0.82, 0.5)], RED, 0.2)


def icon_up(c):
    c.poly([(0.5, 0.12), (0.88, 0.55), (0.12, 0.55)], BLUE)
    c.rect(0.38, 0.5, 0.62, 0.88, BLUE)


def icon_down(c):
    c.poly([(0.5, 0.88), (0.88, 0.45), (0.12, 0.45)], BLUE)
    c.rect(0.38, 0.12, 0.62, 0.5, BLUE)


def icon_bookmark(c):
    c.poly([(0.28, 0.1), (0.72, 0.1), (0.72, 0.9), (0.5, 0.7), (0.28, 0.9)], RED)
    c.line([(0.62, 0.3), (0.9, 0.3)], GREEN, 0.1)
    c.line([(0.76, 0.16), (0.76, 0.44)], GREEN, 0.1)


def icon_home(c):
    c.poly([(0.5, 0.1), (0.92, 0.5), (0.08, 0.5)], RED)
    c.rect(0.2, 0.48, 0.8, 0.9, PAPER, INK)
    c.rect(0.42, 0.62, 0.58, 0.9, (160, 110, 60, 255))


def icon_previous(c):
    c.poly([(0.1, 0.5), (0.5, 0.12), (0.5, 0.35), (0.9, 0.35), (0.9, 0.65), (0.5, 0.65), (0.5, 0.88)], BLUE)


def icon_next(c):
    c.poly([(0.9, 0.5), (0.5, 0.12), (0.5, 0.35), (0.1, 0.35), (0.1, 0.65), (0.5, 0.65), (0.5, 0.88)], BLUE)


def icon_find(c):
    c.circle(0.42, 0.42, 0.25, INK, 0.09)
    c.circle(0.42, 0.42, 0.2, (210, 230, 250, 255))
    c.line([(0.6, 0.6), (0.88, 0.88)], INK, 0.14)


def icon_file(c):
    c.poly([(0.2, 0.08), (0.62, 0.08), (0.82, 0.3), (0.82, 0.92), (0.2, 0.92)], PAPER)
    c.line([(0.2, 0.08), (0.62, 0.08), (0.82, 0.3), (0.82, 0.92), (0.2, 0.92), (0.2, 0.08)], INK, 0.08)


ICONS32 = {
    'bookmark-new': icon_bookmark, 'go-home': icon_home, 'go-previous': icon_previous,
    'go-next': icon_next, 'edit-find': icon_find,
    'document-new': icon_new, 'document-open': icon_open, 'document-save': icon_save,
    'document-save-as': icon_save_as, 'close': icon_close, 'edit-undo': icon_undo,
    'edit-redo': icon_redo, 'edit-cut': icon_cut, 'edit-copy': icon_copy, 'edit-paste': icon_paste,
    'preferences': icon_prefs, 'document-print': icon_print,
    'document-print-preview': icon_preview, 'bold': icon_bold, 'italic': icon_italic,
    'underline': icon_underline,
    'justify-left': lambda c: justify(c, 'left'), 'justify-center': lambda c: justify(c, 'center'),
    'justify-right': lambda c: justify(c, 'right'), 'justify-fill': lambda c: justify(c, 'fill'),
}
ICONS16 = {'folder': icon_folder, 'close': icon_close, 'file': icon_file, 'list-add': icon_add, 'list-remove': icon_remove,
           'go-up': icon_up, 'go-down': icon_down}

if __name__ == '__main__':
    for folder, size, table in (('icons32', 32, ICONS32), ('icons16', 16, ICONS16)):
        os.makedirs(os.path.join(HERE, folder), exist_ok=True)
        for name, draw in table.items():
            c = Canvas()
            draw(c)
            with open(os.path.join(HERE, folder, name + '.png'), 'wb') as f:
                f.write(c.png(size))
