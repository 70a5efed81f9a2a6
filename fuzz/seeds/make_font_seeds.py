#!/usr/bin/python3
"""Writes the seeds of the bitmap-font fuzz target: glyph strips of a few runs under each cutting rule, a colour
key, the default set, a set longer than the glyph table, a picture taller than a page.

Run from anywhere: /usr/bin/python3 fuzz/seeds/make_font_seeds.py
"""
import os
import struct

here = os.path.dirname(os.path.abspath(__file__))
out = os.path.join(here, "fuzz_fonte_cut")
os.makedirs(out, exist_ok=True)


def strip(widths, h, gap=1):
    w = sum(widths) + gap * (len(widths) + 1)
    columns = []
    for width in widths:
        columns += [None] * gap + list(range(width))
    columns += [None] * gap
    px = bytearray()
    for y in range(h):
        for c, x in enumerate(columns):
            px += bytes(4) if x is None else bytes(((c * 7 + 1) & 255, (y * 29 + 3) & 255, c & 255, 60 + (c + y) % 190))
    return w, px


def seed(name, flags, charset, widths, h, gap=1):
    w, px = strip(widths, h, gap)
    length = len(charset)
    head = bytes((flags | (0x10 if length >= 256 else 0), length & 255)) + struct.pack("<HH", w, h)
    with open(os.path.join(out, name), "wb") as f:
        f.write(head + charset + px)


default = bytes(range(0x21, 0x100))
seed("file_default", 0, default[:20], [1 + i % 4 for i in range(20)], 4)
seed("file_split", 0, b"!\"#$", [2, 1, 1, 3, 2], 3)
seed("memory_short", 1, default[:10], [2] * 9, 3)
seed("memory_wide", 1, b"ab", [300, 260], 2)
seed("simple", 2, b"abc", [3, 4, 5], 5)
seed("colour_key", 4, b"xyz", [2, 2, 2], 3)
seed("tall", 0, b"ab", [2, 2], 600)
seed("long_set", 0, b"q" * 300, [1] * 8, 2)
seed("alpha2_copy", 0x20, b"abcd", [5, 5, 5, 5], 6, 2)

# Font-sheet scripts: DejaVu Sans by its Debian path, every keyword of both sub-blocks.
sheets = os.path.join(here, "fuzz_font_sheet_script")
os.makedirs(sheets, exist_ok=True)
font = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
scripts = {
    "full": ["# font sheet", "DATA", "{", "BODY", "{", "NAME = \"%s\"" % font, "SIZE = 10", "BOLD = 20",
             "COLOR = (255,128,0,255)", "UP=(0,0,255,0)", "DOWN=(256,0,0,0)", "SHADOW_X = 2", "SHADOW_Y = 3",
             "FORCE = 90", "BITMAP = \"tile.png\"", "}", "OUTLINE", "{", "COLOR=(0,255,0,0)", "SIZE = 2",
             "UP=(1,2,3,4)", "DOWN=(5,6,7,8)", "}", "}"],
    "shadow": ["DATA {", "BODY", "{", "NAME = \"%s\"" % font, "SIZE = 6", "SHADOW = 3", "}", "}"],
    "no_name": ["DATA", "{", "BODY", "{", "SIZE = 8", "}", "}"],
}
for name, lines in scripts.items():
    with open(os.path.join(sheets, name), "wb") as f:
        f.write("\r\n".join(lines).encode() + b"\r\n")

# 3D glyphs: the square test fonts of tests/fixtures/fonts (written by its make_square_font.py).
glyphs = os.path.join(here, "fuzz_font_3d_glyphs")
os.makedirs(glyphs, exist_ok=True)
fixtures = os.path.join(here, "..", "..", "tests", "fixtures", "fonts")
for name in ("square.ttf", "square_broken.ttf"):
    with open(os.path.join(fixtures, name), "rb") as src, open(os.path.join(glyphs, name), "wb") as dst:
        dst.write(src.read())
