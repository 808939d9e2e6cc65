#!/usr/bin/env python3
"""Draws Pealwick's icon: a white restart arrow on a blue disk, as one .ico file with 16 x 16, 32 x 32 and
256 x 256 images of 32 bits per pixel (uncompressed DIBs with their AND masks).

    usage: make_icon.py OUTPUT.ico
"""
import math
import struct
import sys

SIZES = (16, 32, 256)
DISK = (0x1F, 0x5F, 0xB0)
ARROW = (0xFF, 0xFF, 0xFF)
RING_RADIUS, RING_HALF_WIDTH = 0.55, 0.13
GAP_FROM, GAP_TO = 60.0, 110.0  # degrees, counter-clockwise from the right; the arrow ends at GAP_FROM
HEAD = ((0.28, GAP_FROM), (0.82, GAP_FROM), (RING_RADIUS, 97.0))  # arrowhead corners as (radius, degrees)


def polar(radius, degrees):
    return radius * math.cos(math.radians(degrees)), radius * math.sin(math.radians(degrees))


def inside_triangle(x, y, corners):
    signs = []
    for (ax, ay), (bx, by) in zip(corners, corners[1:] + corners[:1]):
        signs.append((bx - ax) * (y - ay) - (by - ay) * (x - ax) >= 0)
    return all(signs) or not any(signs)


def sample(x, y, head):
    """The colour and opacity of one point of the unit square (y up)."""
    radius = math.hypot(x, y)
    if radius > 0.94:
        return None
    angle = math.degrees(math.atan2(y, x)) % 360.0
    on_ring = abs(radius - RING_RADIUS) <= RING_HALF_WIDTH and not (GAP_FROM < angle < GAP_TO)
    if on_ring or inside_triangle(x, y, head):
        return ARROW
    return DISK


def render(size):
    """Rows top to bottom of (b, g, r, a) pixels, each averaged over a grid of samples."""
    head = [polar(r, a) for r, a in HEAD]
    grid = 4 if size < 64 else 2
    rows = []
    for row in range(size):
        pixels = []
        for column in range(size):
            red = green = blue = covered = 0
            for sy in range(grid):
                for sx in range(grid):
                    x = ((column + (sx + 0.5) / grid) / size) * 2.0 - 1.0
                    y = 1.0 - ((row + (sy + 0.5) / grid) / size) * 2.0
                    colour = sample(x, y, head)
                    if colour is not None:
                        red += colour[0]; green += colour[1]; blue += colour[2]; covered += 1
            if covered:
                pixels.append((blue // covered, green // covered, red // covered, covered * 255 // (grid * grid)))
            else:
                pixels.append((0, 0, 0, 0))
        rows.append(pixels)
    return rows


def dib(size):
    rows = render(size)
    mask_stride = ((size + 31) // 32) * 4
    colour = b"".join(bytes(channel for pixel in row for channel in pixel) for row in reversed(rows))
    mask = bytearray()
    for row in reversed(rows):
        bits = bytearray(mask_stride)
        for column, pixel in enumerate(row):
            if pixel[3] == 0:
                bits[column // 8] |= 0x80 >> (column % 8)
        mask += bits
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(colour) + len(mask), 0, 0, 0, 0)
    return header + colour + bytes(mask)


def main():
    images = [dib(size) for size in SIZES]
    offset = 6 + 16 * len(images)
    directory = struct.pack("<HHH", 0, 1, len(images))
    for size, image in zip(SIZES, images):
        side = 0 if size == 256 else size
        directory += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    with open(sys.argv[1], "wb") as out:
        out.write(directory + b"".join(images))


if __name__ == "__main__":
    main()
