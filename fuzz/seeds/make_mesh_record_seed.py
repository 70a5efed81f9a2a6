#!/usr/bin/python3
# Writes fuzz_mesh_record/seed0: an extended mesh record (version 1001) of one triangle with one morph key and
# the key name "k", laid out field by field.
import os
import struct

here = os.path.dirname(os.path.abspath(__file__))
nv, nf, nk = 3, 1, 1
head = struct.pack('<6i', 1001, nv, nf, nk, 0, 0)
head += struct.pack('<6f', 0, 0, 0, 0, 0, 0) + struct.pack('<i', 0)
head += b'seed'.ljust(128, b'\0') + struct.pack('<i', 0) + struct.pack('<24f', *([0.0] * 24))
head += struct.pack('<16i', *([-1] * 16)) + struct.pack('<3i', 0, 0, -1)
head += struct.pack('<i', 1) + b'k'
assert len(head) == 361
pts = [(0, 0, 0), (1, 0, 0), (0, 1, 0)]
body = b''
for p in pts:
	body += struct.pack('<3f', *p) + struct.pack('<2f', 0, 0) + struct.pack('<2f', 0, 0)
	body += struct.pack('<4H', 0, 0, 0, 0) + struct.pack('<4f', 1, 0, 0, 0) + struct.pack('<2H', 0, 0)
body += struct.pack('<3i', 0, 1, 2) + struct.pack('<H3h2i2H', 0, 0, 0, 0, 0, 0, 0, 0)
for p in pts:
	body += struct.pack('<3f', p[0], p[1], 1.0) + struct.pack('<3f', 0, 0, 1)
os.makedirs(os.path.join(here, 'fuzz_mesh_record'), exist_ok=True)
with open(os.path.join(here, 'fuzz_mesh_record', 'seed0'), 'wb') as f:
	f.write(head + body)
