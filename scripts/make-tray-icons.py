#!/usr/bin/env python3
"""Draws the tray program's icons into app/ui/resources: the program's icons 133 (16 x 16) and
134 (32 x 32), 24-bit colour, and the tray icons 139 (idle), 140 (speech) and 141 to 147 (the
seven frames of the high-confidence animation), 16 x 16 in 16 colours."""
import math
import os
import struct

OUT = os.path.join(os.path.dirname(__file__), "..", "app", "ui", "resources")

# The standard 16-colour palette, as red, green, blue (stored blue first).
PALETTE = [(0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128),
           (0, 128, 128), (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0),
           (255, 255, 0), (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255)]
BLACK, DARK_YELLOW, TEAL, GREY, YELLOW, WHITE = 0, 3, 6, 8, 11, 15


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


STRIPE_PERIOD = 6
STRIPE_SHIFTS = [0, 1, 1, 2, 3, 4, 5]
STATE_CENTRE, STATE_RADIUS = 11.5, 4.3


def tray_icon(state_colour):
    """16 x 16, 16 colours: the mark (a teal disc with a white wave) in the upper left, and over
    it at the lower right a small disc with a black rim, filled by state_colour(x, y)."""
    pixels = []
    for y in range(16):
        row = []
        for x in range(16):
            state_r = math.hypot(x - STATE_CENTRE, y - STATE_CENTRE)
            mark_dx, mark_dy = x - 6.5, y - 6.5
            mark_r = math.hypot(mark_dx, mark_dy)
            if state_r <= STATE_RADIUS - 1:
                row.append(state_colour(x, y))
            elif state_r <= STATE_RADIUS:
                row.append(BLACK)
            elif mark_r <= 7:
                wave = abs(mark_dy - 2.5 * math.sin(mark_dx / 2)) < 1
                row.append(WHITE if wave else TEAL)
            else:
                row.append(None)
        pixels.append(row)
    return pixels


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
    # The tray icons: the program's mark, and a small disc at the lower right that tells the state.
    write("icon139.ico", ico(16, 4, *four_bit(tray_icon(lambda x, y: GREY))))
    write("icon140.ico", ico(16, 4, *four_bit(tray_icon(lambda x, y: YELLOW))))
    # High confidence: the yellow disc with white and dark yellow stripes that move one step a
    # frame (frames 1 and 2 alike), a whole period over the seven frames.
    for frame, shift in enumerate(STRIPE_SHIFTS):
        def striped(x, y, shift=shift):
            phase = (x + y - shift) % STRIPE_PERIOD
            return WHITE if phase == 0 else DARK_YELLOW if phase == 3 else YELLOW
        write(f"icon{141 + frame}.ico", ico(16, 4, *four_bit(tray_icon(striped))))


if __name__ == "__main__":
    main()
