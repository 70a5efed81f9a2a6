#!/usr/bin/python3
"""Writes the seeds of fuzz_deflate_encoder: small inputs of the kinds that are hard on its match finder (runs
broken by single bytes, periods of a few bytes, a pattern copied from the window's reach, counts that are mostly
zero), each as the target reads it: tries, window, mode, then the data or the program that makes it."""
import os
import random
import struct

top = os.path.dirname(os.path.abspath(__file__))
out = os.path.join(top, "fuzz_deflate_encoder")
rng = random.Random(1951)

RAW, RUNS, PIECES = 0, 1, 2


def head(tries, window, mode, quick=0):
    return bytes([tries]) + struct.pack("<H", window - 1) + bytes([quick | (mode << 1)])


def literal(data):
    """pieces: the bytes as they are, 128 at most per piece"""
    b = b""
    for i in range(0, len(data), 128):
        part = data[i:i + 128]
        b += bytes([len(part) - 1]) + part
    return b


def copy(length, distance=None, reach=None):
    """pieces: a copy of length bytes (1-64, or 16-1024 in steps of 16) from distance back (1-240 in one byte,
    else two), or from the window plus reach (-4 to 3)"""
    if length <= 64:
        op = 0x80 | (length - 1)
    else:
        assert length % 16 == 0 and length <= 1024
        op = 0xC0 | (length // 16 - 1)
    if reach is not None:
        return bytes([op, 0xF8 + reach + 4])
    if distance <= 240:
        return bytes([op, distance - 1])
    return bytes([op, 0xF0]) + struct.pack("<H", distance - 1)


def rand(n):
    return bytes(rng.randrange(256) for _ in range(n))


seeds = {}

# runs of zeros broken by one byte, and by one of two values
b = b""
for _ in range(120):
    b += bytes([0, rng.randrange(1, 90), rng.randrange(1, 256), 0])
seeds["runs-broken-by-single-bytes"] = head(12, 8192, RUNS) + b
b = b""
for _ in range(120):
    b += bytes([0, rng.randrange(10, 40), rng.choice([1, 2]), 0])
seeds["runs-broken-by-one-of-two"] = head(40, 1024, RUNS) + b

# periods of 1 to 7 bytes, each broken by a byte, copied over themselves
b = b""
for period in range(1, 8):
    b += literal(rand(period)) + copy(480, period) + literal(rand(1)) + copy(64, period + 1)
seeds["small-periods"] = head(12, 8192, PIECES) + b
b = literal(b"ab") + copy(1024, 2) + literal(b"c") + copy(1024, 3) + copy(512, 2)
seeds["self-overlapping-periods"] = head(5, 1024, PIECES) + b

# a piece at the start copied from the window's reach, before it and past it, among random bytes
for window in (64, 300, 1024):
    b = literal(rand(40))
    filler = window - 40 - 1
    while filler > 0:
        n = min(filler, 128)
        b += literal(rand(n))
        filler -= n
    b += copy(32, reach=-1) + literal(rand(3)) + copy(16, reach=0) + copy(16, reach=-2)
    seeds["copy-at-the-window-reach-%d" % window] = head(12, window, PIECES) + b

# Eight bytes from position 1, units of their first seven with another eighth and of five other bytes with their
# last three, and the eight bytes again at the window's size, from the window's reach: every chain a walk takes
# before the one of the eight bytes (the first three, the last three, the three seen least recently) has more than
# its turn of the units, and only the eight bytes' chain, from the window's far end, has the one longer match.
for tries, quick in ((12, 0), (2, 1)):
    start = literal(b"\x80ABCDEFGHY")
    units = literal(b"ABCDEFGxqqqqqFGH\x81") + copy(1024, 17) + copy(1024, 17)
    window = 10 + 17 + 2048 + 1
    b = start + units + literal(b"\x01") + copy(8, reach=-1) + literal(b"Z\x82\x83\x84\x85")
    seeds["eight-bytes-at-the-window-reach-%d" % tries] = head(tries, window, PIECES, quick) + b

# little-endian 32-bit counts, seven in eight zero
b = b""
for _ in range(600):
    b += struct.pack("<I", rng.randrange(1, 300) if rng.randrange(8) == 0 else 0)
seeds["sparse-counts"] = head(12, 8192, RAW) + b

# the quick setting on a few words
text = b" ".join(rng.choice([b"the", b"light", b"map", b"vertex", b"mesh"]) for _ in range(300))
seeds["quick-words"] = head(2, 256, RAW, quick=1) + text

os.makedirs(out, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(out, name + ".bin"), "wb") as f:
        f.write(data)
