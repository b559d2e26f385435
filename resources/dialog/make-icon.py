#!/usr/bin/env python3
"""Draws the application icon (a smart card with an open padlock) in the 16 standard colours
and writes it as oskerin.ico (two 16-colour images, 32x32 and 16x16, with transparency
masks) and as oskerin-32.png / oskerin-16.png for the desktop's icon theme.

Run it from anywhere; it writes next to itself. The outputs are committed, so the build does
not need Python."""

import os
import struct
import zlib

# The 16 colours of the standard palette, in their usual order.
PALETTE = [
    (0x00, 0x00, 0x00), (0x80, 0x00, 0x00), (0x00, 0x80, 0x00), (0x80, 0x80, 0x00),
    (0x00, 0x00, 0x80), (0x80, 0x00, 0x80), (0x00, 0x80, 0x80), (0xC0, 0xC0, 0xC0),
    (0x80, 0x80, 0x80), (0xFF, 0x00, 0x00), (0x00, 0xFF, 0x00), (0xFF, 0xFF, 0x00),
    (0x00, 0x00, 0xFF), (0xFF, 0x00, 0xFF), (0x00, 0xFF, 0xFF), (0xFF, 0xFF, 0xFF),
]
BLACK, OLIVE, NAVY, SILVER, GREY, YELLOW, BLUE, WHITE = 0, 3, 4, 7, 8, 11, 12, 15
CLEAR = None


class Canvas:
    def __init__(self, size):
        self.size = size
        self.px = [[CLEAR] * size for _ in range(size)]

    def rect(self, x0, y0, x1, y1, fill, outline=None, rounded=False):
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                corner = rounded and x in (x0, x1) and y in (y0, y1)
                if corner:
                    continue
                edge = x in (x0, x1) or y in (y0, y1)
                self.px[y][x] = outline if (edge and outline is not None) else fill

    def hline(self, x0, x1, y, colour):
        for x in range(x0, x1 + 1):
            self.px[y][x] = colour

    def vline(self, x, y0, y1, colour):
        for y in range(y0, y1 + 1):
            self.px[y][x] = colour


def draw32():
    c = Canvas(32)
    c.rect(1, 5, 28, 24, BLUE, NAVY, rounded=True)       # the card
    c.rect(4, 9, 11, 16, YELLOW, OLIVE)                    # its contact chip
    c.hline(4, 11, 12, OLIVE)
    c.vline(7, 9, 16, OLIVE)
    c.hline(4, 16, 20, WHITE)                              # printed lines
    c.hline(4, 12, 22, SILVER)
    # Open padlock: the shackle stands up from the right leg, the left leg is free.
    c.vline(25, 12, 18, BLACK)
    c.vline(26, 12, 18, GREY)
    c.vline(27, 11, 18, BLACK)
    c.hline(20, 27, 9, BLACK)
    c.hline(20, 26, 10, GREY)
    c.hline(20, 26, 11, BLACK)
    c.vline(19, 9, 14, BLACK)
    c.vline(20, 10, 13, GREY)
    c.vline(21, 11, 13, BLACK)
    c.rect(17, 18, 30, 30, YELLOW, BLACK)                  # the lock's body
    c.hline(18, 29, 19, WHITE)
    c.rect(23, 22, 24, 26, BLACK)                          # keyhole
    return c


def draw16():
    c = Canvas(16)
    c.rect(0, 2, 14, 12, BLUE, NAVY, rounded=True)
    c.rect(2, 5, 5, 8, YELLOW, OLIVE)
    c.hline(2, 8, 10, WHITE)
    c.vline(13, 6, 9, BLACK)
    c.hline(10, 13, 5, BLACK)
    c.vline(10, 5, 7, BLACK)
    c.rect(8, 9, 15, 15, YELLOW, BLACK)
    c.vline(11, 11, 13, BLACK)
    c.vline(12, 11, 13, BLACK)
    return c


def png(canvas):
    """Palette PNG: the 16 colours plus one transparent entry."""
    n = canvas.size
    palette = PALETTE + [(0, 0, 0)]
    transparent = len(PALETTE)
    raw = b"".join(
        b"\x00" + bytes(transparent if p is None else p for p in row) for row in canvas.px)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", n, n, 8, 3, 0, 0, 0))
            + chunk(b"PLTE", b"".join(bytes(rgb) for rgb in palette))
            + chunk(b"tRNS", b"\xff" * transparent + b"\x00")
            + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def dib(canvas):
    """4-bit device-independent bitmap with its AND mask, as an icon image holds it."""
    n = canvas.size
    header = struct.pack("<IiiHHIIiiII", 40, n, 2 * n, 1, 4, 0, 0, 0, 0, 16, 0)
    colours = b"".join(bytes((b, g, r, 0)) for (r, g, b) in PALETTE)
    xor_rows, and_rows = [], []
    for row in reversed(canvas.px):  # bottom-up
        idx = [0 if p is None else p for p in row]
        line = bytes((idx[i] << 4) | idx[i + 1] for i in range(0, n, 2))
        xor_rows.append(line + b"\x00" * (-len(line) % 4))
        bits = 0
        mask = bytearray()
        for i, p in enumerate(row):
            bits = (bits << 1) | (1 if p is None else 0)
            if i % 8 == 7:
                mask.append(bits)
                bits = 0
        and_rows.append(bytes(mask) + b"\x00" * (-len(mask) % 4))
    return header + colours + b"".join(xor_rows) + b"".join(and_rows)


def ico(canvases):
    images = [dib(c) for c in canvases]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for c, data in zip(canvases, images):
        out += struct.pack("<BBBBHHII", c.size, c.size, 16, 0, 1, 4, len(data), offset)
        offset += len(data)
    return out + b"".join(images)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    big, small = draw32(), draw16()
    with open(os.path.join(here, "oskerin.ico"), "wb") as f:
        f.write(ico([big, small]))
    for c in (big, small):
        with open(os.path.join(here, f"oskerin-{c.size}.png"), "wb") as f:
            f.write(png(c))


if __name__ == "__main__":
    main()
