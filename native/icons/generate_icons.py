#!/usr/bin/env python3
"""Draws the program's icon and writes every size the program and its packages use.

The icon: a rounded square with an indigo-to-teal gradient carrying two sine waves of slightly
different frequency, one per ear. Run from anywhere; writes beside this file:
  32x32.png 128x128.png 128x128@2x.png icon.icns icon.ico  (packaging)
  32x32.rgba                                                (the default window icon, raw RGBA)
Only the Python standard library is needed, so the output is the same on every machine.
"""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLES = 4  # supersampling per axis


def lerp(a, b, t):
    return a + (b - a) * t


def coverage_rounded_square(x, y, radius):
    """1 inside the unit square with rounded corners, else 0 (x, y in 0..1)."""
    cx = min(max(x, radius), 1 - radius)
    cy = min(max(y, radius), 1 - radius)
    return 1.0 if (x - cx) ** 2 + (y - cy) ** 2 <= radius * radius else 0.0


def wave_distance(x, y, freq, phase, amp, mid):
    """Approximate distance from (x, y) to the curve mid + amp * sin(...)."""
    arg = 2 * math.pi * freq * x + phase
    fy = mid + amp * math.sin(arg)
    slope = amp * 2 * math.pi * freq * math.cos(arg)
    return abs(y - fy) / math.sqrt(1 + slope * slope)


def pixel(x, y):
    """Straight-alpha RGBA colour of one sample point (x, y in 0..1)."""
    if coverage_rounded_square(x, y, 0.22) == 0:
        return (0.0, 0.0, 0.0, 0.0)
    top, bottom = (0.29, 0.20, 0.66), (0.07, 0.62, 0.60)
    t = min(max((y - 0.05) / 0.9, 0.0), 1.0)
    colour = [lerp(top[i], bottom[i], t) for i in range(3)]
    margin = 0.14
    if margin < x < 1 - margin:
        fade = min((x - margin) / 0.06, (1 - margin - x) / 0.06, 1.0)
        for freq, phase, amp, ink, width in (
            (2.0, 0.0, 0.16, (1.0, 1.0, 1.0), 0.055),
            (2.25, 0.6, 0.16, (0.70, 0.95, 1.0), 0.045),
        ):
            if wave_distance(x, y, freq, phase, amp, 0.5) < width / 2:
                colour = [lerp(colour[i], ink[i], 0.92 * fade) for i in range(3)]
    return (colour[0], colour[1], colour[2], 1.0)


def render(size):
    """Rows from the top, 8-bit straight RGBA."""
    out = bytearray()
    n = SAMPLES * SAMPLES
    for py in range(size):
        for px in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    r, g, b, a = pixel((px + (sx + 0.5) / SAMPLES) / size,
                                       (py + (sy + 0.5) / SAMPLES) / size)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            alpha = acc[3] / n
            if alpha > 0:
                rgb = [acc[i] / acc[3] for i in range(3)]
            else:
                rgb = [0.0, 0.0, 0.0]
            out += bytes(round(v * 255) for v in (*rgb, alpha))
    return bytes(out)


def png(size, rgba):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    rows = b"".join(b"\x00" + rgba[y * size * 4:(y + 1) * size * 4] for y in range(size))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


def ico(images):
    """Windows icon holding PNG-encoded images: [(size, png_bytes)]."""
    head = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, blobs = b"", b""
    for size, data in images:
        dim = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        blobs += data
        offset += len(data)
    return head + entries + blobs


def icns(images):
    """Apple icon holding PNG-encoded images: [(type, png_bytes)]."""
    body = b"".join(kind + struct.pack(">I", len(data) + 8) + data for kind, data in images)
    return b"icns" + struct.pack(">I", len(body) + 8) + body


def main():
    pngs = {size: png(size, render(size)) for size in (16, 32, 48, 128, 256, 512)}
    write = lambda name, data: open(os.path.join(HERE, name), "wb").write(data)
    write("32x32.png", pngs[32])
    write("128x128.png", pngs[128])
    write("128x128@2x.png", pngs[256])
    write("icon.ico", ico([(s, pngs[s]) for s in (16, 32, 48, 256)]))
    write("icon.icns", icns([(b"ic07", pngs[128]), (b"ic08", pngs[256]), (b"ic09", pngs[512])]))
    write("32x32.rgba", render(32))


if __name__ == "__main__":
    main()
