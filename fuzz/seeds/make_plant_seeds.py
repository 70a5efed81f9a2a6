#!/usr/bin/python3
# Writes the seeds of fuzz_plant_record: plant records (28 four-byte values) laid out field by field. The target
# builds with the second builder when the input's length is odd, so each record is also written one byte longer.
import os
import struct

here = os.path.dirname(os.path.abspath(__file__))
out = os.path.join(here, 'fuzz_plant_record')


def record(levels, extra, length_ratio, radius_ratio, branching, leaf_size, segments, spread, child_start, size,
           leaf_level, wave):
	b = struct.pack('<i9f', levels, extra, length_ratio, radius_ratio, branching, leaf_size, segments, spread,
	                child_start, size)
	b += struct.pack('<if', leaf_level, wave) + struct.pack('<6f', *([0.0] * 6))
	b += struct.pack('<5i', 0, 1, 2, 3, 4) + struct.pack('<5i', 0, 1, 2, 3, 4)
	assert len(b) == 112
	return b


plants = {
	# three levels of tubes with leaves on the last
	'plant': record(3, 0, 0.6, 0.05, 0.8, 0.3, 10, 40, 0.3, 5, 3, 0),
	'trunk': record(0, 0, 0.5, 0.1, 0, 0.2, 12, 0, 0, 4, 0, 0),
	'wavy': record(2, 0.5, 0.7, 0.06, 1.2, 0.4, 8, 25, 0.5, 3, 2, 0.6),
	'leafy': record(4, 0.2, 0.5, 0.04, 0.4, 0.5, 6, 60, 0.2, 2, 1, 0),
	# more segments than a level holds: the tube is refused before it is built
	'segments': record(1, 0, 0.6, 0.05, 0.5, 0.3, 60000, 10, 0.3, 5, 1, 0),
	# all ten levels, and more children per branch than the builder tries (the level below fills at once); the
	# target builds them within its lowered level capacity and try bound
	'deep': record(9, 0, 0.7, 0.05, 0.5, 0.3, 8, 30, 0.3, 5, 9, 0),
	'thicket': record(2, 0, 0.6, 0.05, 20000, 0.3, 8, 40, 0.3, 5, 2, 0),
	# the lowest int as the segment count (a scene file's finding: its difference with the level overflowed),
	# and every other int field at an end of its range
	'lowest-segments': record(2, 0, 0.6, 0.05, 0.8, 0.3, -2147483648.0, 40, 0.3, 5, 2, 0),
	'int-ends': record(-2147483647 - 1, 0, 0.6, 0.05, 0.8, 0.3, 2147483648.0, -2147483648.0, 0.3, 5, 2147483647, 0),
}
os.makedirs(out, exist_ok=True)
for name, b in plants.items():
	with open(os.path.join(out, name + '.bin'), 'wb') as f:
		f.write(b)
	with open(os.path.join(out, name + '-odd.bin'), 'wb') as f:
		f.write(b + b'\0')
