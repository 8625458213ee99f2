#!/usr/bin/env python3
"""Draws the images carried by ORV.In.EH4.dll: a 32 x 32 24-bit bitmap (.bmp) and an icon
file (.ico) holding one 32 x 32 32-bit image. Both show the same picture: an electric (E) and
a magnetic (H) field trace over a dark tile marked "EH4". The output is byte-for-byte the same
on every run (no clock, no random source). Standard library only.

usage: make_resources.py --bitmap OUT.bmp --icon OUT.ico [--png OUT.png]
(--png writes an 8x enlarged preview for looking at the drawing.)
"""

import argparse
import math
import struct
import zlib

size_px = 32

# Colours as (red, green, blue).
tile_colour = (18, 28, 48)
grid_colour = (34, 48, 74)
border_colour = (70, 92, 130)
mark_colour = (236, 240, 246)
e_trace_colour = (255, 166, 48)   # electric field channel
h_trace_colour = (64, 214, 232)   # magnetic field channel

# 3 x 5 glyphs for the mark, rows top to bottom, '#' set.
glyphs = {
    "E": ["###", "#..", "##.", "#..", "###"],
    "H": ["#.#", "#.#", "###", "#.#", "#.#"],
    "4": ["#.#", "#.#", "###", "..#", "..#"],
}


class Canvas:
    """RGBA pixels, row 0 at the top."""

    def __init__(self):
        self.px = [[(0, 0, 0, 0)] * size_px for _ in range(size_px)]

    def set(self, x, y, rgb, alpha=255):
        if 0 <= x < size_px and 0 <= y < size_px:
            self.px[y][x] = (rgb[0], rgb[1], rgb[2], alpha)

    def get(self, x, y):
        return self.px[y][x]


def corner_cut(x, y, radius):
    """True where (x, y) lies outside a tile with corners rounded by `radius` pixels."""
    cx = radius - 0.5 if x < radius else (size_px - radius - 0.5 if x >= size_px - radius else None)
    cy = radius - 0.5 if y < radius else (size_px - radius - 0.5 if y >= size_px - radius else None)
    if cx is None or cy is None:
        return False
    return math.hypot(x - cx, y - cy) > radius


def trace(x, centre, amplitude, cycles, phase, wobble):
    """Height of a field trace at column x: a damped sine with a faster ripple on top."""
    t = x / (size_px - 1)
    envelope = 0.55 + 0.45 * math.cos(math.pi * t * 0.8)
    main = math.sin(2 * math.pi * cycles * t + phase)
    ripple = wobble * math.sin(2 * math.pi * 7.3 * t + 1.7 * phase)
    return centre - amplitude * envelope * (main + ripple)


def draw_trace(canvas, colour, ys, top, bottom):
    """Joins the column heights with vertical runs so that the line has no gaps."""
    for x in range(2, size_px - 2):
        y0 = ys[x]
        y1 = ys[x + 1] if x + 1 < size_px - 2 else y0
        lo = int(round(min(y0, y1)))
        hi = int(round(max(y0, y1)))
        for y in range(max(lo, top), min(hi, bottom) + 1):
            canvas.set(x, y, colour)


def draw(rounded):
    canvas = Canvas()
    radius = 4
    for y in range(size_px):
        for x in range(size_px):
            if rounded and corner_cut(x, y, radius):
                continue
            canvas.set(x, y, tile_colour)
    # Faint time grid and the two channel base lines.
    for x in range(7, size_px - 2, 8):
        for y in range(9, size_px - 2, 2):
            canvas.set(x, y, grid_colour)
    for y in (16, 25):
        for x in range(2, size_px - 2, 2):
            canvas.set(x, y, grid_colour)
    # One-pixel frame, lighter than the tile, following the rounded outline.
    for y in range(size_px):
        for x in range(size_px):
            if canvas.get(x, y)[3] == 0:
                continue
            edge = x in (0, size_px - 1) or y in (0, size_px - 1)
            if rounded and not edge:
                edge = any(corner_cut(x + dx, y + dy, radius)
                           for dx, dy in ((-1, 0), (1, 0), (0, -1), (0, 1)))
            if edge:
                canvas.set(x, y, border_colour)
    # "EH4" in the top left corner.
    left = 3
    for ch in "EH4":
        for row, bits in enumerate(glyphs[ch]):
            for col, bit in enumerate(bits):
                if bit == "#":
                    canvas.set(left + col, 2 + row, mark_colour)
        left += 4
    # E trace above, H trace below.
    e_ys = [trace(x, 15.5, 4.4, 3.1, 0.3, 0.22) for x in range(size_px)]
    h_ys = [trace(x, 24.5, 3.0, 1.8, 2.1, 0.2) for x in range(size_px)]
    draw_trace(canvas, e_trace_colour, e_ys, 9, 21)
    draw_trace(canvas, h_trace_colour, h_ys, 20, 29)
    return canvas


def bitmap_info_header(height, bits, image_bytes):
    """BITMAPINFOHEADER, 40 bytes little-endian, no compression."""
    return struct.pack("<IiiHHIIiiII", 40, size_px, height, 1, bits, 0, image_bytes, 2835, 2835, 0, 0)


def bmp_bytes(canvas):
    # 24-bit rows, blue-green-red, bottom row first; 32 * 3 = 96 bytes needs no row padding.
    rows = bytearray()
    for y in reversed(range(size_px)):
        for x in range(size_px):
            r, g, b, _ = canvas.get(x, y)
            rows += bytes((b, g, r))
    info = bitmap_info_header(size_px, 24, len(rows))
    # BITMAPFILEHEADER: "BM", file size, two reserved words, offset of the pixels.
    pixel_offset = 14 + len(info)
    file_header = struct.pack("<2sIHHI", b"BM", pixel_offset + len(rows), 0, 0, pixel_offset)
    return file_header + info + rows


def ico_bytes(canvas):
    # Colour part: 32-bit blue-green-red-alpha rows, bottom row first.
    colour = bytearray()
    for y in reversed(range(size_px)):
        for x in range(size_px):
            r, g, b, a = canvas.get(x, y)
            colour += bytes((b, g, r, a))
    # AND mask: 1 bit per pixel, set where transparent, rows of 4 bytes, bottom row first.
    mask = bytearray()
    for y in reversed(range(size_px)):
        bits = 0
        for x in range(size_px):
            if canvas.get(x, y)[3] == 0:
                bits |= 1 << (31 - x)
        mask += struct.pack(">I", bits)
    # The icon's DIB gives twice the height: colour part plus mask.
    image = bitmap_info_header(2 * size_px, 32, len(colour) + len(mask)) + colour + mask
    # ICONDIR (reserved, type 1 = icon, one image) and its one ICONDIRENTRY.
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", size_px, size_px, 0, 0, 1, 32, len(image), 6 + 16)
    return directory + entry + image


def png_bytes(canvas, scale):
    """Enlarged preview with transparency, for looking at the drawing only."""
    side = size_px * scale
    raw = bytearray()
    for y in range(side):
        raw.append(0)
        for x in range(side):
            raw += bytes(canvas.get(x // scale, y // scale))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", side, side, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bitmap", required=True, help="32 x 32 24-bit .bmp to write")
    parser.add_argument("--icon", required=True, help=".ico with one 32 x 32 32-bit image to write")
    parser.add_argument("--png", help="optional enlarged preview")
    args = parser.parse_args()
    write(args.bitmap, bmp_bytes(draw(rounded=False)))
    icon = draw(rounded=True)
    write(args.icon, ico_bytes(icon))
    if args.png:
        write(args.png, png_bytes(icon, 8))


if __name__ == "__main__":
    main()
