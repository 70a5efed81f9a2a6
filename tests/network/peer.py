#!/usr/bin/python3
"""A raw peer of the engine's TCP session, written from the frame's description alone.

A frame is: int16 length n (0 to 1023), int16 type, 8 tag bytes, n data bytes, all little-endian; the keep-alive
is the int16 -666 alone (bytes 66 FD).

Usage: peer.py PORT STEP...   (connects to 127.0.0.1:PORT, or, with PORT as "listen:PORT", accepts one link)
Steps, run in order:
  send:TYPE:DATAHEX[:TAGHEX]   one frame
  login                        a LOGIN frame carrying "127.0.0.1"
  raw:HEX                      bytes as they are
  split:TYPE:N:PIECES:MS       one frame of N data bytes (byte i = i & 255) sent in PIECES parts, MS apart
  many:TYPE:N:COUNT            COUNT frames of N data bytes, each data starting with its index (int32)
  read:MS                      read for MS milliseconds
  until:TYPE:COUNT:MS          read until COUNT frames of TYPE came (or MS passed)
  sleep:MS
  hold                         wait until killed
  close
Prints what it received, one line each: "FIRST <hex of the first 2 bytes>", "K" for a keep-alive,
"F <length> <type> <taghex> <datahex> <ms>" for a frame (ms: when the kernel received its last bytes, CLOCK_REALTIME), "BAD <length>" for a length no frame may have, "EOF" when the
other side closed, and "END" last.
"""
import socket
import struct
import sys
import time

SO_TIMESTAMPNS = 35  # Linux: each receive reports when the kernel received the data


class Peer:
    def __init__(self, sock):
        self.sock = sock
        self.buf = b""
        self.first = None
        self.eof = False
        self.bad = False
        self.frames = []
        self.stamp = 0.0
        sock.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)

    def frame(self, type_, data, tag=b"\0" * 8):
        return struct.pack("<hh8s", len(data), type_, tag) + data

    def pump(self, seconds):
        end = time.monotonic() + seconds
        while not self.eof and not self.bad:
            left = end - time.monotonic()
            if left <= 0:
                return
            self.sock.settimeout(left)
            try:
                chunk, ancillary, _, _ = self.sock.recvmsg(65536, 256)
                for level, kind, value in ancillary:
                    if level == socket.SOL_SOCKET and kind == SO_TIMESTAMPNS:
                        seconds, nanoseconds = struct.unpack("qq", value[:16])
                        self.stamp = seconds * 1000.0 + nanoseconds / 1e6
            except socket.timeout:
                return
            except ConnectionResetError:
                chunk = b""
            if not chunk:
                self.eof = True
                print("EOF", flush=True)
                return
            if self.first is None and len(self.buf) + len(chunk) >= 2:
                self.first = (self.buf + chunk)[:2]
                print("FIRST", self.first.hex(), flush=True)
            self.buf += chunk
            self.parse()

    def parse(self):
        while len(self.buf) >= 2:
            (n,) = struct.unpack_from("<h", self.buf)
            if n == -666:
                self.buf = self.buf[2:]
                print("K", flush=True)
                continue
            if n < 0 or n > 1023:
                print("BAD", n, flush=True)
                self.bad = True
                return
            if len(self.buf) < 12 + n:
                return
            _, type_, tag = struct.unpack_from("<hh8s", self.buf)
            data = self.buf[12:12 + n]
            self.buf = self.buf[12 + n:]
            self.frames.append(type_)
            print("F", n, type_, tag.hex(), data.hex() or "-", "%.3f" % self.stamp, flush=True)

    def until(self, type_, count, seconds):
        end = time.monotonic() + seconds
        while self.frames.count(type_) < count and time.monotonic() < end and not self.eof:
            self.pump(min(0.05, end - time.monotonic()))


def main():
    where = sys.argv[1]
    if where.startswith("listen:"):
        server = socket.socket()
        server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        server.bind(("127.0.0.1", int(where[7:])))
        server.listen(1)
        server.settimeout(10)
        sock, _ = server.accept()
        server.close()
    else:
        sock = socket.create_connection(("127.0.0.1", int(where)), timeout=10)
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    peer = Peer(sock)
    try:
        for step in sys.argv[2:]:
            f = step.split(":")
            if f[0] == "send":
                tag = bytes.fromhex(f[3]) if len(f) > 3 else b"\0" * 8
                sock.sendall(peer.frame(int(f[1]), bytes.fromhex(f[2]), tag.ljust(8, b"\0")))
            elif f[0] == "login":
                sock.sendall(peer.frame(1, b"127.0.0.1\0"))
            elif f[0] == "raw":
                sock.sendall(bytes.fromhex(f[1]))
            elif f[0] == "split":
                n, pieces, ms = int(f[2]), int(f[3]), int(f[4])
                whole = peer.frame(int(f[1]), bytes(i & 255 for i in range(n)))
                size = (len(whole) + pieces - 1) // pieces
                for k in range(0, len(whole), size):
                    sock.sendall(whole[k:k + size])
                    peer.pump(ms / 1000.0)
            elif f[0] == "many":
                n, count = int(f[2]), int(f[3])
                for i in range(count):
                    data = struct.pack("<i", i) + bytes(max(0, n - 4))
                    sock.sendall(peer.frame(int(f[1]), data[:n]))
            elif f[0] == "read":
                peer.pump(int(f[1]) / 1000.0)
            elif f[0] == "until":
                peer.until(int(f[1]), int(f[2]), int(f[3]) / 1000.0)
            elif f[0] == "sleep":
                time.sleep(int(f[1]) / 1000.0)
            elif f[0] == "hold":
                print("HOLD", flush=True)
                while True:
                    peer.pump(1.0)
                    if peer.eof:
                        break
            elif f[0] == "close":
                sock.close()
                break
    except (BrokenPipeError, ConnectionResetError):
        print("EOF", flush=True)
    print("END", flush=True)


main()
