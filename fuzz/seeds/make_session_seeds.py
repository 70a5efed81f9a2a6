#!/usr/bin/python3
# Writes the mesh and move seeds of fuzz_session_packets (the star seeds beside them were written by hand). The first
# byte picks the session (bit 0 the numbering participant, bit 1 its links logged in, bit 7 the mesh protocol,
# bits 2-5 the link); frames follow: int16 length, int16 type, 8 tag bytes, the data, little-endian.
#   mesh_client_connections: a mesh client is numbered and told of the others, with a count at the edge of 32 bits
#     and then one in range;
#   mesh_client_departures: a mesh client loses participant 1 and then the first participant (LOGOUT on links 1, 0);
#   mesh_first_login: the first participant of a mesh logs in its three links and loses one;
#   star_client_moved: a star client is told the server moved to participant 1, then goes on with the new server;
#   mesh_client_migrated_here: a mesh client is told it is the server now.
import os
import struct

here = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'fuzz_session_packets')
PARTICIPANT1 = b'192.0.2.2\0'


def frame(kind, data=b'', tag=b''):
    return struct.pack('<hh', len(data), kind) + tag.ljust(8, b'\0') + data


def ints(*values):
    return struct.pack('<%di' % len(values), *values)


def connections(count, entries):
    texts = b''.join((b'127.0.0.%d' % (i + 3)).ljust(16, b'\0') for i in range(entries))
    return ints(count) + texts + ints(*range(1, entries + 1))


seeds = {
    'mesh_client_connections': bytes([0x80]) + frame(7, ints(2, 0)) + frame(9, ints(4)) +
    frame(12, connections(-0x80000000, 2)) + frame(12, connections(0x7fffffff, 2)) + frame(12, connections(3, 2)) +
    frame(13, b'data'),
    'mesh_client_departures': bytes([0x80 | (1 << 2)]) + frame(4) + frame(20, ints(1) + b'127.0.0.9\0') +
    frame(4),
    'mesh_first_login': bytes([0x80 | 0x01 | (2 << 2)]) + frame(1, b'127.0.0.4\0') + frame(8, ints(1), b'one') +
    frame(10) + frame(13, b'x') + frame(4),
    'star_client_moved': bytes([0x00]) + frame(5, PARTICIPANT1) + frame(7, ints(1, 0)) + frame(14) + frame(19, b'm') +
    frame(16, ints(1)),
    'mesh_client_migrated_here': bytes([0x80]) + frame(3, PARTICIPANT1) + frame(6, ints(-1, 1)) + frame(15, ints(1)),
}
os.makedirs(here, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(here, name), 'wb') as f:
        f.write(data)
