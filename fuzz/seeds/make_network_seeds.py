#!/usr/bin/python3
"""Writes seed inputs for the network fuzz targets into fuzz/seeds/.

Run from anywhere: /usr/bin/python3 fuzz/seeds/make_network_seeds.py
A frame is int16 length, int16 type, 8 tag bytes and the data, little-endian; the keep-alive is int16 -666.
"""
import os
import struct

here = os.path.dirname(os.path.abspath(__file__))


def folder(name):
    path = os.path.join(here, name)
    os.makedirs(path, exist_ok=True)
    return path


def frame(type_, data=b"", tag=b"\0" * 8):
    return struct.pack("<hh8s", len(data), type_, tag) + data


KEEP_ALIVE = struct.pack("<h", -666)


def write(path, name, data):
    with open(os.path.join(path, name), "wb") as f:
        f.write(data)


# fuzz_frame_reader: two bytes of cutting seed, then a stream
reader = folder("fuzz_frame_reader")
write(reader, "frames", b"\x07\x01" + frame(19, b"hello", b"TAG") + KEEP_ALIVE + frame(2, bytes(range(200))))
write(reader, "longest", b"\x30\x00" + frame(13, bytes(1023)) + KEEP_ALIVE + frame(4))
write(reader, "bad_length", b"\x01\x02" + frame(19, b"ok") + struct.pack("<hh8s", 1024, 19, b"") + bytes(40))
write(reader, "negative", b"\x11\x11" + KEEP_ALIVE * 3 + struct.pack("<h", -1) + frame(19, b"never"))

# fuzz_session_packets: one byte choosing the session (bit 0: server) and link, then frames
packets = folder("fuzz_session_packets")
i32 = lambda *v: struct.pack("<%di" % len(v), *v)
write(packets, "server_login", b"\x01" + frame(1, b"127.0.0.1\0") + frame(8, i32(1), b"name") + frame(10) +
      frame(11, i32(1) + b"data") + frame(18, i32(0) + b"all") + frame(2, b"relay") + frame(4))
write(packets, "server_hostile", b"\x03" + frame(1, b"x\0") * 3 + frame(11, b"\1") + frame(18) +
      frame(6, i32(0, 64)) + frame(6, i32(-1, 2)) + frame(17) + frame(17) + frame(15, i32(1)))
write(packets, "client", b"\x00" + frame(7, i32(2, 0)) + frame(9, i32(4)) + frame(20, i32(1) + b"127.0.0.2\0") +
      frame(8, i32(3), b"three") + frame(16, i32(1)) + frame(14) + frame(19, b"msg") + frame(5, b"127.0.0.2\0"))
write(packets, "client_bad", b"\x00" + frame(9, i32(65)) + frame(20, i32(1) + b"nonul") + frame(16, i32(-1)) +
      frame(99, b"?") + frame(3, b"x" * 600 + b"\0") + frame(12, i32(3) + bytes(40)))

# fuzz_discovery_datagram: datagrams, each a length byte, a source byte and the bytes
datagrams = folder("fuzz_discovery_datagram")


def datagram(source, data):
    return bytes([len(data), source]) + data


write(datagrams, "announcements", datagram(1, b"\x0c\0\0\0") + datagram(2, b"\x0dNamed" + bytes(14)) +
      datagram(1, b"\x0c\0\0\0") + datagram(3, b"\x0d" + b"N" * 19))
write(datagrams, "not_announcements", datagram(4, b"\x0b\0\0\0") + datagram(5, b"\x0c\0") + datagram(6, b"\x0dshort") +
      datagram(7, b"") + datagram(8, b"\x0c" * 30))
