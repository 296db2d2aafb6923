#!/usr/bin/env python3
"""Draws the program's icons and writes them as .ico files (32-bit images with
alpha, one per size), with no library beyond Python's own.

    tools/icons/make_icons.py [out-dir] [--png preview-dir]

Main.Ico (16, 32, 48): two overlapping letter tiles, a blue one with "A"
behind an orange one with a Cyrillic "Ya": typing in two layouts.
Tray8.Ico (16): the same tiles flat white, as the system's own tray icons of
Windows 8 and later are drawn.

The shapes are distance functions on a unit square, sampled 8x8 times per
pixel; the result is written out, so the build never runs this script."""

import math
import os
import struct
import sys
import zlib

SAMPLES = 8


def rounded_box(px, py, x0, y0, x1, y1, r):
    """Signed distance to a rounded rectangle (negative inside)."""
    cx, cy = (x0 + x1) / 2, (y0 + y1) / 2
    hx, hy = (x1 - x0) / 2 - r, (y1 - y0) / 2 - r
    qx, qy = abs(px - cx) - hx, abs(py - cy) - hy
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    return outside + min(max(qx, qy), 0.0) - r


def segment(px, py, ax, ay, bx, by, w):
    """Signed distance to a stroke of width w from a to b (round caps)."""
    dx, dy = bx - ax, by - ay
    t = ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)
    t = min(max(t, 0.0), 1.0)
    return math.hypot(px - ax - t * dx, py - ay - t * dy) - w / 2


def arc(px, py, cx, cy, rx, ry, a0, a1, w):
    """Signed distance to a stroke along an elliptic arc (angles in degrees),
    as a chain of short segments."""
    steps = 24
    pts = [(cx + rx * math.cos(math.radians(a0 + (a1 - a0) * i / steps)),
            cy + ry * math.sin(math.radians(a0 + (a1 - a0) * i / steps))) for i in range(steps + 1)]
    return min(segment(px, py, *pts[i], *pts[i + 1], w) for i in range(steps))


def strokes_distance(px, py, strokes):
    return min((s(px, py) for s in strokes), default=1.0)


def letter_a(x0, y0, x1, y1, w):
    """A Latin capital A inside the box."""
    mx = (x0 + x1) / 2
    return [
        lambda px, py: segment(px, py, x0, y1, mx, y0, w),
        lambda px, py: segment(px, py, mx, y0, x1, y1, w),
        lambda px, py: segment(px, py, x0 + (x1 - x0) * 0.25, y0 + (y1 - y0) * 0.62,
                               x1 - (x1 - x0) * 0.25, y0 + (y1 - y0) * 0.62, w * 0.9),
    ]


def letter_ya(x0, y0, x1, y1, w):
    """A Cyrillic capital Ya inside the box: the stem on the right, the bowl
    on its left, the leg down to the left."""
    h = y1 - y0
    bowl_bottom = y0 + h * 0.56
    ry = (bowl_bottom - y0) / 2
    cy = y0 + ry
    bowl_left = x0 + (x1 - x0) * 0.05
    rx = (x1 - bowl_left) * 0.55
    cx = x1 - rx * 0.9
    return [
        lambda px, py: segment(px, py, x1, y0, x1, y1, w),
        lambda px, py: segment(px, py, cx, y0, x1, y0, w),
        lambda px, py: segment(px, py, cx, bowl_bottom, x1, bowl_bottom, w),
        lambda px, py: arc(px, py, cx, cy, rx, ry, 90, 270, w),
        lambda px, py: segment(px, py, cx + rx * 0.1, bowl_bottom, x0 + (x1 - x0) * 0.02, y1, w),
    ]


BLUE = (0x2F, 0x6F, 0xD6)
ORANGE = (0xF2, 0x8C, 0x28)
WHITE = (0xFF, 0xFF, 0xFF)
SHADOW = (0x10, 0x20, 0x40)

# Tile boxes on the unit square.
BACK = (0.02, 0.02, 0.64, 0.64)
FRONT = (0.36, 0.36, 0.98, 0.98)


def tile_letter_box(tile, margin):
    x0, y0, x1, y1 = tile
    return (x0 + margin, y0 + margin, x1 - margin, y1 - margin)


def main_layers(size):
    """(colour, coverage function) pairs from back to front."""
    stroke = max(0.075, 1.6 / size)
    radius = 0.12
    gap = max(0.035, 1.0 / size)
    # The back tile's letter sits in its part left uncovered; too small to
    # read at 16 pixels, where the tile stays plain.
    a_strokes = letter_a(0.09, 0.08, 0.35, 0.30, stroke * 0.8) if size >= 32 else []
    front_box = tile_letter_box(FRONT, 0.16)
    ya_strokes = letter_ya(front_box[0], front_box[1], front_box[2], front_box[3], stroke)
    return [
        (BLUE, lambda x, y: rounded_box(x, y, *BACK, radius)),
        (WHITE, lambda x, y: strokes_distance(x, y, a_strokes) if a_strokes else 1.0),
        # The front tile's edge cut into the back one, so the two read apart.
        (None, lambda x, y: rounded_box(x, y, FRONT[0] - gap, FRONT[1] - gap, FRONT[2] + gap, FRONT[3] + gap,
                                        radius + gap)),
        (ORANGE, lambda x, y: rounded_box(x, y, *FRONT, radius)),
        (WHITE, lambda x, y: strokes_distance(x, y, ya_strokes)),
    ]


def tray_layers(size):
    """Flat white: the back tile as an outline, the front tile filled with
    its letter cut out."""
    stroke = max(0.09, 1.4 / size)
    radius = 0.12
    gap = max(0.06, 1.0 / size)
    front_box = tile_letter_box(FRONT, 0.15)
    ya_strokes = letter_ya(front_box[0], front_box[1], front_box[2], front_box[3], stroke)
    outline = 1.3 / size
    return [
        (WHITE, lambda x, y: abs(rounded_box(x, y, *BACK, radius)) - outline / 2 - outline / 2),
        (None, lambda x, y: rounded_box(x, y, FRONT[0] - gap, FRONT[1] - gap, FRONT[2] + gap, FRONT[3] + gap,
                                        radius + gap)),
        (WHITE, lambda x, y: rounded_box(x, y, *FRONT, radius)),
        (None, lambda x, y: max(strokes_distance(x, y, ya_strokes), rounded_box(x, y, *FRONT, radius))),
    ]


def render(size, layers):
    """RGBA rows, top first, premultiplication-free."""
    rows = []
    for j in range(size):
        row = []
        for i in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]  # premultiplied
            for sj in range(SAMPLES):
                for si in range(SAMPLES):
                    x = (i + (si + 0.5) / SAMPLES) / size
                    y = (j + (sj + 0.5) / SAMPLES) / size
                    r = g = b = a = 0.0
                    for colour, dist in layers:
                        if dist(x, y) > 0:
                            continue
                        if colour is None:
                            r = g = b = a = 0.0
                        else:
                            r, g, b, a = colour[0], colour[1], colour[2], 1.0
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            n = SAMPLES * SAMPLES
            a = acc[3] / n
            if a > 0:
                px = (round(acc[0] / acc[3]), round(acc[1] / acc[3]), round(acc[2] / acc[3]), round(a * 255))
            else:
                px = (0, 0, 0, 0)
            row.append(px)
        rows.append(row)
    return rows


def ico_image(rows):
    """One icon image: a BITMAPINFOHEADER of twice the height, BGRA rows
    bottom first, then the AND mask (1 where fully transparent)."""
    size = len(rows)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for (r, g, b, a) in row)
    mask_stride = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rows):
        bits = bytearray(mask_stride)
        for i, (_, _, _, a) in enumerate(row):
            if a == 0:
                bits[i // 8] |= 0x80 >> (i % 8)
        mask += bits
    return header + pixels + bytes(mask)


def write_ico(path, images):
    head = struct.pack("<HHH", 0, 1, len(images))
    entries = b""
    offset = 6 + 16 * len(images)
    blobs = []
    for rows in images:
        size = len(rows)
        blob = ico_image(rows)
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(blob), offset)
        offset += len(blob)
        blobs.append(blob)
    with open(path, "wb") as f:
        f.write(head + entries + b"".join(blobs))


def write_png(path, rows, background):
    """A preview over a background colour, scaled up 8 times."""
    scale = 8
    raw = bytearray()
    for row in rows:
        line = bytearray([0])
        for (r, g, b, a) in row:
            k = a / 255
            px = bytes(round(c * k + bg * (1 - k)) for c, bg in zip((r, g, b), background))
            line += px * scale
        raw += bytes(line) * scale
    size = len(rows) * scale

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 2, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def main(argv):
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "res", "Icon")
    preview = None
    args = list(argv)
    if "--png" in args:
        k = args.index("--png")
        preview = args[k + 1]
        del args[k:k + 2]
    if args:
        out = args[0]
    os.makedirs(out, exist_ok=True)
    main_images = [render(s, main_layers(s)) for s in (16, 32, 48)]
    tray_images = [render(16, tray_layers(16))]
    write_ico(os.path.join(out, "Main.Ico"), main_images)
    write_ico(os.path.join(out, "Tray8.Ico"), tray_images)
    if preview:
        os.makedirs(preview, exist_ok=True)
        for rows in main_images:
            write_png(os.path.join(preview, "Main%d.png" % len(rows)), rows, (0xF0, 0xF0, 0xF0))
        write_png(os.path.join(preview, "Tray8.png"), tray_images[0], (0x20, 0x20, 0x20))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
