#!/usr/bin/env python3
"""Writes res/Data/ClipTxtObjects.bmp: the two 16x16 pictures of the
clipboard-history text list, side by side in one 32x16 strip (24 bits per
pixel, bottom-up). Pure red is the strip's transparent colour.

  picture 0  plain text: a sheet with grey lines
  picture 1  formatted text: a sheet with a bold blue heading and coloured lines

Run from anywhere: tools/images/clip_txt_objects.py [output path]
"""
import os
import struct
import sys

W, H = 32, 16
MASK = (255, 0, 0)

# Rows top to bottom; each character is one pixel of one picture.
PLAIN = [
    "................",
    "..##########....",
    "..#........##...",
    "..#.........##..",
    "..#..######..#..",
    "..#..........#..",
    "..#..#######.#..",
    "..#..........#..",
    "..#..######..#..",
    "..#..........#..",
    "..#..#######.#..",
    "..#..........#..",
    "..#..#####...#..",
    "..#..........#..",
    "..############..",
    "................",
]
FORMATTED = [
    "................",
    "..##########....",
    "..#........##...",
    "..#.........##..",
    "..#.BBBBBBB..#..",
    "..#.BBBBBBB..#..",
    "..#..........#..",
    "..#..gggggg..#..",
    "..#..........#..",
    "..#..oooo.ggg#..",
    "..#..........#..",
    "..#..gggggg..#..",
    "..#..........#..",
    "..#..........#..",
    "..############..",
    "................",
]
COLOURS = {
    ".": MASK,            # transparent
    "#": (64, 64, 64),    # sheet outline
    "B": (0, 64, 192),    # heading
    "g": (128, 128, 128), # text line
    "o": (224, 128, 0),   # emphasis
}


def inside_sheet(picture, row, col):
    # The sheet's paper: between two outline pixels of the same row.
    line = picture[row]
    return 2 <= row <= 13 and "#" in line[:col] and "#" in line[col + 1:]


def pixel(picture, row, col):
    ch = picture[row][col]
    if ch == "." and inside_sheet(picture, row, col):
        return (255, 255, 255)  # paper
    return COLOURS[ch]


def build():
    rows = []
    for row in range(H):
        line = [pixel(PLAIN, row, c) for c in range(16)] + [pixel(FORMATTED, row, c) for c in range(16)]
        rows.append(line)
    stride = (W * 3 + 3) & ~3
    bits = bytearray()
    for line in reversed(rows):  # bottom-up
        for r, g, b in line:
            bits += bytes((b, g, r))
        bits += b"\0" * (stride - W * 3)
    info = struct.pack("<IiiHHIIiiII", 40, W, H, 1, 24, 0, len(bits), 2835, 2835, 0, 0)
    header = struct.pack("<2sIHHI", b"BM", 14 + len(info) + len(bits), 0, 0, 14 + len(info))
    return header + info + bytes(bits)


def main():
    top = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(top, "res", "Data", "ClipTxtObjects.bmp")
    with open(out, "wb") as f:
        f.write(build())
    print(out)


if __name__ == "__main__":
    main()
