#!/usr/bin/python3
"""Writes animation files for fuzz_animation_file: python3 fuzz/seeds/make_animation_seeds.py OUTDIR

The layout: "ANM\\0"; active, info0, info1, keyCount, info2 (int32); 8,192 slot flags; a 4-byte tag; the world and
added counts (int32); the base eye, target and third point (3 floats each) and the base scalar; keyCount + 1
camera keys (eye, target, third, scalar); per world slot its two base points and, per key, two points and a
scalar; per added slot its two base points and, per key, two points, a rotation (w, x, y, z) and a scalar; a
4-byte end tag. Values are small and varied so that every field reads back as something other than zero.
"""
import os
import struct
import sys

SLOTS = 8192


def anim(key_count, world, added, flags=()):
    keys = key_count + 1
    out = bytearray(b'ANM\0')
    out += struct.pack('<5i', 1, 11, 12, key_count, 13)
    f = bytearray(SLOTS)
    for i in flags:
        f[i] = 1 + i % 250
    out += f + b'XXX\0' + struct.pack('<2i', world, added)
    v = [0.0]

    def floats(n):
        vals = []
        for _ in range(n):
            v[0] += 0.25
            vals.append(v[0])
        return struct.pack('<%df' % n, *vals)
    out += floats(10)
    for _ in range(max(keys, 0)):
        out += floats(10)
    for _ in range(world):
        out += floats(6)
        for _ in range(max(keys, 0)):
            out += floats(7)
    for _ in range(added):
        out += floats(6)
        for _ in range(max(keys, 0)):
            out += floats(6) + struct.pack('<4f', 1.0, 0.0, 0.0, 0.0) + floats(1)
    return bytes(out + b'END\0')


SEEDS = {
    # world and added slots with several keys each
    'world-added.anm': anim(2, 3, 2, flags=(0, 1, 2)),
    # slots across the first run of 256 (and flags at its edges)
    'run-edge.anm': anim(0, 257, 1, flags=(255, 256, 8191)),
    # counts without keys: no track gets an array
    'counts-no-keys.anm': anim(-1, 5, 5),
}


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(out, name), 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    main()
