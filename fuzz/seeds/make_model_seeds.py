#!/usr/bin/python3
# Writes the seeds of the model-file targets:
#   fuzz_model_chunks/seed0: a chunked model file of two meshes (the second skinned, child of the first), packed
#     morph keys, transform keys, one texture and one material, laid out as the writer lays them out;
#   fuzz_model_chunks/seed1: the reader-only chunks (INFO, TE2_, ANI3, ANIM, CAM_, LIGH, ENDF);
#   fuzz_model_chunks/skin-then-header-chunks: a mesh with its four skin records, then a light, a camera, a
#     header-only MESH and a MESH of no vertex count under its key, none of which brings geometry (a save once
#     dropped the records: the later flags took the skinned bit away);
#   fuzz_model_load/: a "B!" file with two morph frames, a "3Dv1.0" file, and seed0 of the chunked target.
import os
import struct
import zlib

here = os.path.dirname(os.path.abspath(__file__))


def header(name, parent):
    return (name + b'\0' + struct.pack('<i', parent) + struct.pack('<3f', 1, 2, 3) + struct.pack('<4f', 0, 0, 0, 1) +
            struct.pack('<3f', 1, 1, 1) + struct.pack('<3f', 0, 0, 0) + struct.pack('<4f', 0, 0, 0, 1) +
            struct.pack('<3f', 1, 1, 1))


def mesh(key, flags, name, parent, skin=b''):
    pts = [(0, 0, 0), (1, 0, 0), (0, 1, 0), (1, 1, 0)]
    b = b'MESH' + struct.pack('<2i', flags, key) + header(name, parent) + struct.pack('<2i', len(pts), 2)
    for i, p in enumerate(pts):
        b += struct.pack('<3f', *p) + struct.pack('<2f', i / 4, 1 - i / 4)
    b += struct.pack('<5i', 0, 1, 2, 0, 0) + struct.pack('<5i', 1, 3, 2, 0, 1)
    return b + skin


def chunked(stream):
    z = zlib.compress(stream, 9)[2:]
    return (b'XXX3Dv1.1HDR_' + struct.pack('<6i', 2, 0, 0, 0, 1, 1) + struct.pack('<2I', len(z), len(stream)) + z +
            struct.pack('<2I', 0, 0))


skin = struct.pack('<i', 0)
for v in range(4):
    skin += struct.pack('<i', 2) + struct.pack('<6f', v, 0, 0, 0, v, 0) + struct.pack('<iif', 1, 0, 0.5) * 2
skin += struct.pack('<i', -1)
ani2 = b'ANI2' + struct.pack('<4i', 1, 2, 0, 64) + struct.pack('<2i', 3, 4) + b'a\0b'
ani2 += struct.pack('<3f', -1, -1, -1) + struct.pack('<3f', 2, 2, 2)
ani2 += b''.join(struct.pack('<I', (5 + k * 100 + v) << 20 | 500 << 10 | 1017) for k in range(2) for v in range(4))
material = struct.pack('<4i', 7, 0, -1, 0) + struct.pack('<9f', *[0.5] * 9)
seed0 = mesh(1, 0, b'root', -1) + mesh(2, 4, b'skinned', 1, skin) + ani2 + b'TEX_' + struct.pack('<i', 3)
seed0 += b'maps/skin.png\0' + b'MAT_' + material

anim = b'ANIM' + struct.pack('<4i', 1, 3, 0, 0)
for f in (0, 10, 20):
    anim += struct.pack('<i', f) + struct.pack('<3f', f, 0, 0) + struct.pack('<4f', 0, 0, 0, 1)
ani3 = b'ANI3' + struct.pack('<4i', 1, 1, 0, 64) + struct.pack('<2i', 0, 4) + struct.pack('<12f', *range(12))
seed1 = b'INFO' + struct.pack('<3i', 1, 2, 3) + mesh(1, 2, b'm', -1) + ani3 + anim
seed1 += b'TE2_' + struct.pack('<i', 4) + b't.png\0' + struct.pack('<2i', 1, 2) + struct.pack('<20f', *range(20))
seed1 += b'CAM_' + struct.pack('<2if', 8, 0, 0) + struct.pack('<i', 5) + header(b'cam', -1) + struct.pack('<i2f', 0, 0, 0)
seed1 += b'LIGH' + struct.pack('<2i', 64, 6) + header(b'lamp', 5) + struct.pack('<3i3f', 0, 0, 0, 0, 0, 0)
seed1 += b'ENDF'

skin_then_headers = mesh(2, 4, b'skinned', -1, skin)
skin_then_headers += b'LIGH' + struct.pack('<2i', 0, 2) + header(b'lamp', -1) + struct.pack('<2i3f', 0, 0, 0, 0, 0)
skin_then_headers += b'CAM_' + struct.pack('<2if', 0, 0, 0) + struct.pack('<i', 2) + header(b'cam', -1)
skin_then_headers += struct.pack('<i2f', 0, 0, 0)
skin_then_headers += b'MESH' + struct.pack('<2i', 8, 2) + header(b'again', -1)
skin_then_headers += b'MESH' + struct.pack('<2i', 0, 2) + header(b'again', -1) + struct.pack('<i', -1)

os.makedirs(os.path.join(here, 'fuzz_model_chunks'), exist_ok=True)
for name, stream in (('seed0', seed0), ('seed1', seed1), ('skin-then-header-chunks', skin_then_headers)):
    with open(os.path.join(here, 'fuzz_model_chunks', name), 'wb') as f:
        f.write(chunked(stream))

# "B!": uint16 V and F, 16-byte vertex records (int16 x, y, z in 8.8, 3 unused, texture word, unused), 16-byte
# face records (unused, three indices, 8 unused), then morph frames of V records
verts = [(0, 0, 0, 0x0000), (256, 0, 0, 0x00FF), (0, 256, -512, 0xFF00)]
b = b'B!\0\0' + struct.pack('<2H', 3, 1)
for x, y, z, t in verts:
    b += struct.pack('<3h3hHh', x, y, z, 0, 0, 0, t, 0)
b += struct.pack('<4H', 0, 0, 1, 2) + bytes(8)
for k in range(2):
    for x, y, z, t in verts:
        b += struct.pack('<3h3hHh', x + k, y, z, 0, 0, 0, t, 0)
v10 = b'3Dv1.0' + struct.pack('<3i', 0, 3, 1) + struct.pack('<15f', 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1)
v10 += struct.pack('<3i', 0, 1, 2)
os.makedirs(os.path.join(here, 'fuzz_model_load'), exist_ok=True)
for name, data in (('seed0', b), ('seed1', v10), ('seed2', chunked(seed0))):
    with open(os.path.join(here, 'fuzz_model_load', name), 'wb') as f:
        f.write(data)
