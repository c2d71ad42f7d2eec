#!/usr/bin/env python3
"""Draws the account wizard's pictures (brand picture, data-protection shield, external-link
mark in black and white) as PNG files under src/gui/theme. Plain Python: shapes are sampled
4 x 4 per pixel for smooth edges."""
import math
import os
import struct
import zlib

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src", "gui", "theme")
SAMPLES = 4


def write_png(path, width, height, pixel):
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    r, g, b, a = pixel(x + (sx + 0.5) / SAMPLES, y + (sy + 0.5) / SAMPLES)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            n = SAMPLES * SAMPLES
            alpha = acc[3] / n
            if alpha > 0:
                rows += bytes(int(round(c / acc[3])) for c in acc[:3])
            else:
                rows += b"\0\0\0"
            rows.append(int(round(alpha * 255)))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b"")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(png)


def rounded_rect(x, y, left, top, right, bottom, radius):
    cx = min(max(x, left + radius), right - radius)
    cy = min(max(y, top + radius), bottom - radius)
    return left <= x <= right and top <= y <= bottom and (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def circle(x, y, cx, cy, r):
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


BLUE = (0, 130, 201)
NAVY = (16, 73, 150)
TRANSPARENT = (0, 0, 0, 0)


def brand(x, y):
    # a cloud of three circles over a base, and three bars of "text" beside it
    cloud = circle(x, y, 52, 52, 22) or circle(x, y, 80, 42, 28) or circle(x, y, 108, 54, 20) or \
        rounded_rect(x, y, 40, 50, 120, 76, 12)
    if cloud:
        inner = circle(x, y, 80, 58, 9) and not circle(x, y, 80, 58, 5)
        return (255, 255, 255, 1) if inner else (*BLUE, 1)
    for i, length in enumerate((120, 96, 72)):
        if rounded_rect(x, y, 140, 30 + i * 18, 140 + length, 40 + i * 18, 5):
            return (*NAVY, 1)
    return TRANSPARENT


def shield(x, y):
    # a shield with a tick
    cx, top, bottom, half = 48, 8, 90, 36
    if top <= y <= bottom:
        width = half if y < 50 else half * math.sqrt(max(0.0, 1 - ((y - 50) / (bottom - 50)) ** 2))
        if abs(x - cx) <= width:
            d1 = abs((x - 32) - (y - 50)) / math.sqrt(2) if 32 <= x <= 44 else 99
            d2 = abs((x - 44) + (y - 62)) / math.sqrt(2) if 44 <= x <= 66 else 99
            return (255, 255, 255, 1) if min(d1, d2) <= 3.5 else (*BLUE, 1)
    return TRANSPARENT


def external(colour):
    def draw(x, y):
        box = rounded_rect(x, y, 6, 12, 36, 42, 4) and not rounded_rect(x, y, 10, 16, 32, 38, 1)
        gap = x > 20 and y < 28
        arrow_shaft = abs((x - 20) + (y - 28)) / math.sqrt(2) <= 2 and 18 <= x <= 40
        head = rounded_rect(x, y, 28, 6, 42, 10, 1) or rounded_rect(x, y, 38, 6, 42, 20, 1)
        return (*colour, 1) if (box and not gap) or arrow_shaft or head else TRANSPARENT
    return draw


write_png(os.path.join(ROOT, "colored", "VARENTA_logo_w_suffix_frontend.png"), 280, 100, brand)
write_png(os.path.join(ROOT, "colored", "varenta-data-protection-logo.png"), 96, 96, shield)
write_png(os.path.join(ROOT, "black", "external.png"), 48, 48, external((0, 0, 0)))
write_png(os.path.join(ROOT, "white", "external.png"), 48, 48, external((255, 255, 255)))
