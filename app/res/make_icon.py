#!/usr/bin/env python3
"""Draws the project's 32x32, 16-colour icons and writes them as .ico files.

usage: make_icon.py brimvault|quillmark OUT.ico

The pictures are drawn here from simple shapes, so the icons are our own and
can be redrawn at any time. The standard 16-colour palette is used; pixels left
unpainted are transparent (set in the AND mask).
"""
import struct
import sys

PALETTE = [  # (r, g, b), the standard VGA order Windows uses for 4-bit icons
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128),
    (0, 128, 128), (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0),
    (255, 255, 0), (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255)]
BLACK, MAROON, GREEN, OLIVE, NAVY, PURPLE, TEAL, SILVER, GREY, RED, LIME, YELLOW, \
    BLUE, FUCHSIA, AQUA, WHITE = range(16)
N = 32


def blank():
    return [[None] * N for _ in range(N)]


def rect(img, x0, y0, x1, y1, c):
    for y in range(y0, y1 + 1):
        for x in range(x0, x1 + 1):
            img[y][x] = c


def disc(img, cx, cy, r, c):
    for y in range(N):
        for x in range(N):
            if (x - cx) ** 2 + (y - cy) ** 2 <= r * r:
                img[y][x] = c


def brimvault():
    """A vault door with a dial and a downward arrow: files come out of it."""
    img = blank()
    rect(img, 2, 3, 29, 27, BLACK)          # outline
    rect(img, 3, 4, 28, 26, NAVY)           # body
    rect(img, 3, 4, 28, 5, BLUE)            # lit top edge
    rect(img, 5, 7, 26, 24, GREY)           # door
    rect(img, 6, 8, 25, 23, SILVER)
    disc(img, 15.5, 15.5, 6.5, BLACK)       # dial
    disc(img, 15.5, 15.5, 5.5, YELLOW)
    disc(img, 15.5, 15.5, 2.5, OLIVE)
    for x, y in [(15, 9), (16, 9), (15, 22), (16, 22), (9, 15), (9, 16), (22, 15), (22, 16)]:
        img[y][x] = BLACK                   # dial marks
    rect(img, 4, 28, 9, 29, BLACK)          # feet
    rect(img, 22, 28, 27, 29, BLACK)
    # Arrow at the lower right, leaving the vault.
    rect(img, 25, 17, 28, 24, GREEN)
    for i in range(5):
        rect(img, 22 + i, 24 + i, 31 - i, 24 + i, LIME if i else GREEN)
    return img


def quillmark():
    """A sheet of paper with a quill across it."""
    img = blank()
    rect(img, 5, 2, 24, 29, BLACK)          # sheet outline
    rect(img, 6, 3, 23, 28, WHITE)
    for y in (8, 12, 16, 20):               # written lines
        rect(img, 9, y, 20, y, GREY)
    for i in range(22):                     # quill shaft, lower left to upper right
        x, y = 6 + i, 28 - i
        if 0 <= x < N and 0 <= y < N:
            img[y][x] = MAROON
    for i in range(4, 20):                  # vane
        w = 3 if 6 < i < 18 else 2
        for d in range(1, w + 1):
            x, y = 6 + i + d, 28 - i + d - 1
            if 0 <= x < N and 0 <= y < N:
                img[y][x] = TEAL if d < w else AQUA
    img[29][5] = BLACK                      # nib and ink dot
    img[30][4] = BLUE
    return img


def write_ico(img, path):
    xor = bytearray()
    andm = bytearray()
    for y in reversed(range(N)):            # bottom-up rows
        row = img[y]
        for x in range(0, N, 2):
            hi = row[x] if row[x] is not None else 0
            lo = row[x + 1] if row[x + 1] is not None else 0
            xor.append(hi << 4 | lo)
        bits = 0
        for x in range(N):
            bits = bits << 1 | (1 if row[x] is None else 0)
        andm += bits.to_bytes(4, 'big')
    header = struct.pack('<IiiHHIIiiII', 40, N, 2 * N, 1, 4, 0, len(xor) + len(andm), 0, 0, 16, 0)
    pal = b''.join(struct.pack('BBBB', b, g, r, 0) for r, g, b in PALETTE)
    image = header + pal + bytes(xor) + bytes(andm)
    icondir = struct.pack('<HHH', 0, 1, 1)
    entry = struct.pack('<BBBBHHII', N, N, 16, 0, 1, 4, len(image), 6 + 16)
    with open(path, 'wb') as f:
        f.write(icondir + entry + image)


if __name__ == '__main__':
    designs = {'brimvault': brimvault, 'quillmark': quillmark}
    if len(sys.argv) != 3 or sys.argv[1] not in designs:
        sys.exit(__doc__)
    write_ico(designs[sys.argv[1]](), sys.argv[2])
