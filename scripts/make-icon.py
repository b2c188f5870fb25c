#!/usr/bin/env python3
"""Draws the application icon (src/resources/brivex-printer.ico): a white receipt with
printed lines on a blue rounded square, in 16, 32 and 48 pixels, 32-bit colour.
Standard library only; run again after changing the drawing."""
import struct
import sys

BLUE = (0x1F, 0x5F, 0xBF, 0xFF)
WHITE = (0xFF, 0xFF, 0xFF, 0xFF)
INK = (0x33, 0x33, 0x33, 0xFF)
CLEAR = (0, 0, 0, 0)


def pixel(x, y, n):
    """RGBA of pixel (x, y), y from the top, in an n x n icon."""
    u, v = (x + 0.5) / n, (y + 0.5) / n
    r = 0.18
    cx = min(max(u, r), 1 - r)
    cy = min(max(v, r), 1 - r)
    if (u - cx) ** 2 + (v - cy) ** 2 > r * r:
        return CLEAR
    # The receipt: a paper strip with a zig-zag tear at the bottom.
    if 0.27 <= u <= 0.73 and 0.14 <= v <= 0.86:
        tooth = 0.06
        phase = ((u - 0.27) / tooth) % 2
        edge = 0.86 - tooth * (phase if phase <= 1 else 2 - phase)
        if v <= edge:
            for line in (0.30, 0.44, 0.58):
                if line <= v <= line + max(0.07, 1.5 / n) and 0.34 <= u <= (0.66 if line != 0.58 else 0.52):
                    return INK
            return WHITE
    return BLUE


def image(n):
    rows = []
    for y in reversed(range(n)):  # bottom-up, as BMP stores them
        for x in range(n):
            r, g, b, a = pixel(x, y, n)
            rows.append(struct.pack("BBBB", b, g, r, a))
    xor = b"".join(rows)
    mask_row = ((n + 31) // 32) * 4
    and_mask = b"\0" * (mask_row * n)  # the alpha channel decides transparency
    header = struct.pack("<IiiHHIIiiII", 40, n, 2 * n, 1, 32, 0, len(xor) + len(and_mask), 0, 0, 0, 0)
    return header + xor + and_mask


def main(path):
    sizes = (16, 32, 48)
    images = [image(n) for n in sizes]
    out = struct.pack("<HHH", 0, 1, len(sizes))
    offset = 6 + 16 * len(sizes)
    for n, data in zip(sizes, images):
        out += struct.pack("<BBBBHHII", n, n, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    with open(path, "wb") as f:
        f.write(out + b"".join(images))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "src/resources/brivex-printer.ico")
