#!/usr/bin/env python3
"""Draws the tray program's icons into app/ui/resources: the program's icons 133 (16 x 16) and
134 (32 x 32), 24-bit colour, and the tray icons 139 (idle), 140 (speech) and 141 to 147 (the
seven frames of the high-confidence animation), 16 x 16 in 16 colours."""
import math
import os
import struct

OUT = os.path.join(os.path.dirname(__file__), "..", "app", "ui", "resources")

# The standard 16-colour palette (blue, green, red order as stored).
PALETTE = [(0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128),
           (0, 128, 128), (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0),
           (255, 255, 0), (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255)]
BLACK, GREY, GREEN, BLUE, LIGHT_GREEN, YELLOW, WHITE = 0, 8, 2, 12, 10, 11, 15


def ico(size, bits, rows_xor, mask):
    """One-image .ico: BITMAPINFOHEADER, palette for 4 bits, XOR rows bottom-up, AND mask."""
    xor_stride = ((size * bits + 31) // 32) * 4
    and_stride = ((size + 31) // 32) * 4
    xor = b"".join(rows_xor[y].ljust(xor_stride, b"\0") for y in reversed(range(size)))
    and_rows = []
    for y in reversed(range(size)):
        row = 0
        for x in range(size):
            if mask[y][x]:
                row |= 1 << (size - 1 - x) if size <= 32 else 0
        and_rows.append(row.to_bytes(size // 8, "big").ljust(and_stride, b"\0"))
    palette = b"".join(bytes((b, g, r, 0)) for (r, g, b) in PALETTE) if bits == 4 else b""
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, bits, 0, 0, 0, 0,
                         16 if bits == 4 else 0, 0)
    image = header + palette + xor + b"".join(and_rows)
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", size % 256, size % 256, 16 if bits == 4 else 0, 0, 1, bits,
                        len(image), 6 + 16)
    return directory + entry + image


def disc(size, inside):
    """Per pixel: a colour function of (dx, dy, r) inside the disc, None (transparent) outside."""
    c = (size - 1) / 2
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            dx, dy = x - c, y - c
            r = math.hypot(dx, dy)
            row.append(inside(dx, dy, r) if r <= size / 2 - 0.5 else None)
        rows.append(row)
    return rows


def four_bit(pixels):
    rows, mask = [], []
    for row in pixels:
        nibbles = [p if p is not None else 0 for p in row]
        rows.append(bytes((nibbles[i] << 4) | nibbles[i + 1] for i in range(0, len(row), 2)))
        mask.append([p is None for p in row])
    return rows, mask


def true_colour(pixels):
    rows, mask = [], []
    for row in pixels:
        rows.append(b"".join(bytes((b, g, r)) if p else b"\0\0\0" for p in row
                             for (r, g, b) in [p or (0, 0, 0)]))
        mask.append([p is None for p in row])
    return rows, mask


def write(name, data):
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)


def program_icon(dx, dy, r):
    # A teal disc with a white wave through its middle.
    if abs(dy - 3 * math.sin(dx / 2.5) * (r > 0)) < 1.2:
        return (255, 255, 255)
    return (0, 120, 140)


def main():
    for size, resource in ((16, 133), (32, 134)):
        scale = size / 16
        rows, mask = true_colour(disc(size, lambda dx, dy, r: program_icon(dx / scale, dy / scale, r)))
        write(f"icon{resource}.ico", ico(size, 24, rows, mask))
    write("icon139.ico", ico(16, 4, *four_bit(disc(16, lambda dx, dy, r: GREY if r > 6 else GREEN))))
    write("icon140.ico", ico(16, 4, *four_bit(
        disc(16, lambda dx, dy, r: GREY if r > 6 else (LIGHT_GREEN if r > 3 else YELLOW)))))
    # Animation: a bright sector turning once around the disc in seven frames.
    for frame in range(7):
        def sector(dx, dy, r, frame=frame):
            angle = (math.atan2(dy, dx) / (2 * math.pi) * 7 - frame) % 7
            if r > 6:
                return BLUE if angle < 1.5 else GREY
            return WHITE if r < 2 else LIGHT_GREEN
        write(f"icon{141 + frame}.ico", ico(16, 4, *four_bit(disc(16, sector))))


if __name__ == "__main__":
    main()
