#!/usr/bin/python3
"""Writes small seed inputs for the picture fuzz targets into fuzz/seeds/.

Run from anywhere: /usr/bin/python3 fuzz/seeds/make_picture_seeds.py
Needs PIL and opj_compress (libopenjp2-tools).
"""
import os
import subprocess
import tempfile

from PIL import Image

here = os.path.dirname(os.path.abspath(__file__))


def folder(name):
    path = os.path.join(here, name)
    os.makedirs(path, exist_ok=True)
    return path


def picture(mode, w, h):
    im = Image.new(mode, (w, h))
    channels = len(mode) if mode != "P" else 1
    data = []
    for y in range(h):
        for x in range(w):
            v = (x * 37 + y * 11) & 255
            data.append(v if channels == 1 else tuple((v + 60 * c) & 255 for c in range(channels)))
    im.putdata(data)
    if mode == "P":
        im.putpalette([i for i in range(256) for _ in range(3)])
    return im


png = folder("fuzz_png_memory")
for mode in ("L", "RGB", "P", "RGBA"):
    picture(mode, 5, 3).save(os.path.join(png, f"{mode}.png"))

# The file reader's target takes its alpha mode from a last byte after the file: 9 picks the palette indices,
# 2 the brightness mode, 0x82 the same with the colour replaced.
png_file = folder("fuzz_png_file")
for mode, pick in (("L", 1), ("RGB", 2), ("RGB", 0x82), ("P", 9), ("RGBA", 7)):
    with open(os.path.join(png, f"{mode}.png"), "rb") as f:
        data = f.read()
    with open(os.path.join(png_file, f"{mode}_{pick}.bin"), "wb") as f:
        f.write(data + bytes([pick]))

tga = folder("fuzz_tga")
for mode in ("L", "RGB", "P", "RGBA"):
    for rle in (False, True):
        picture(mode, 6, 3).save(os.path.join(tga, f"{mode}{'_rle' if rle else ''}.tga"),
                                 compression="tga_rle" if rle else None)

j2k = folder("fuzz_jpeg2000_memory")
with tempfile.TemporaryDirectory() as tmp:
    for mode, ext in (("L", "pgm"), ("RGB", "ppm")):
        source = os.path.join(tmp, f"in.{ext}")
        picture(mode, 8, 8).save(source)
        for out in ("jp2", "j2k"):
            subprocess.run(["opj_compress", "-i", source, "-o", os.path.join(j2k, f"{mode}.{out}"), "-n", "2"],
                           check=True, stdout=subprocess.DEVNULL)

script = folder("fuzz_texture_script")
with open(os.path.join(script, "all_lines.txt"), "w") as f:
    f.write("FORMAT (16,12)\nMASK - 1\nIMAGE 1 BOIS\nIMAGE 2 RANDOM 50\nIMAGE 3 RAIN 40 9\nIMAGE 4 RAINX 30 5\n"
            "IMAGE 2 SMOOTH\nIMAGE 1 IMAGE 2 MUL\nIMAGE 3 IMAGE 4 ADD\nGRADIANT 1 DEGRADE (0,0,0) (99,99,99)\n"
            "GRADIANT 2 RANDOMIZE\nRESULT - 0 - 2 - 1 SHADOW BEVEL\nRESULT - 7 - 3 - 2 SHADOW2 BEVEL2 SHADOW\nEND\n")
