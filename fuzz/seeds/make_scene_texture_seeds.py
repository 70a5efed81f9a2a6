#!/usr/bin/python3
# Writes the seeds of fuzz_texture_jobs (a 4-byte settings prefix, then a small PNG file, or a JPEG 2000 stream
# when opj_compress is there) and of fuzz_raw_data (records of slots 2 and 7: 4 x 4 texels, 16 x 16 heights).
import os
import struct
import subprocess
import tempfile
import zlib

here = os.path.dirname(os.path.abspath(__file__))


def png(w, h, channels, colour_type):
    def chunk(t, d):
        return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d) & 0xffffffff)
    rows = b''.join(b'\0' + bytes((x * 7 + y * 13 + c) & 255 for x in range(w) for c in range(channels))
                    for y in range(h))
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, colour_type, 0, 0, 0)) +
            chunk(b'IDAT', zlib.compress(rows)) + chunk(b'IEND', b''))


jobs = os.path.join(here, 'fuzz_texture_jobs')
os.makedirs(jobs, exist_ok=True)
prefix = bytes([1, 0xF4, 0x00, 3])
with open(os.path.join(jobs, 'rgba.png'), 'wb') as f:
    f.write(prefix + png(40, 36, 4, 6))
with tempfile.TemporaryDirectory() as tmp:
    src = os.path.join(tmp, 'grey.png')
    with open(src, 'wb') as f:
        f.write(png(40, 36, 1, 0))
    out = os.path.join(tmp, 'grey.jp2')
    if subprocess.call(['opj_compress', '-i', src, '-o', out], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL) == 0:
        with open(out, 'rb') as f, open(os.path.join(jobs, 'grey.jp2'), 'wb') as g:
            g.write(prefix + f.read())

raw = os.path.join(here, 'fuzz_raw_data')
os.makedirs(raw, exist_ok=True)
data = b''
for slot in (2, 7):
    data += struct.pack('<3i', slot, 4, 4) + bytes(range(64)) + struct.pack('<2i', 16, 16) + bytes(256)
assert len(data) == 680
with open(os.path.join(raw, 'two_slots.bin'), 'wb') as f:
    f.write(data)
