#!/usr/bin/env python3
"""The host's TCP servers for the board's `tcpx` (tests/userland/tcpx.c holds the board's
side of every constant here), over the host's own stack inside the harness's namespace,
or over pystack.py's scripted TCP where there is no tap.

    7001 exchange   reads 1 MiB, checks its SHA-256 against the pattern (seed 1), sends
                    1 MiB of the pattern (seed 2) and closes;
    7002 halfclose  reads to the end of file (64 KiB), then sends 256 KiB and closes;
    7003            reads one byte and closes with linger 0 (a reset);
    7004            reads one byte, answers one, and must then see its read reset;
    7006 zerowin    a 4096-byte receive buffer, not read for a while; then reads to the
                    end of file and answers with the count it took.

    tcp_peer.py [--address A]   runs the servers until interrupted.
"""
import argparse
import hashlib
import socket
import struct
import threading
import time

HOST = "198.51.100.1"
EXCHANGE_PORT, HALFCLOSE_PORT = 7001, 7002
SERVER_RESET_PORT, CLIENT_RESET_PORT = 7003, 7004
ZEROWIN_PORT = 7006
REFUSED_PORT = 7009
KIB = 1024
EXCHANGE_BYTES = 1024 * KIB
HALFCLOSE_IN, HALFCLOSE_OUT = 64 * KIB, 256 * KIB
ZEROWIN_BYTES = 256 * KIB
ZEROWIN_RCVBUF = 4096
ZEROWIN_PAUSE = 15.0	# seconds the zero-window server does not read, at least
ZEROWIN_PROBES = 2	# ... and until the capture holds this many window probes
ZEROWIN_WAIT = 120.0	# host seconds at most for them
IO_TIMEOUT = 120.0


def pattern(n, seed, start=0):
    """tcpx.c's stream: byte i is i*131 + (i >> 11)*7 + (i >> 19) + seed, modulo 256."""
    return bytes((i * 131 + (i >> 11) * 7 + (i >> 19) + seed) & 0xff for i in range(start, start + n))


def read_all(conn):
    """Everything up to the end of file."""
    parts = []
    while True:
        b = conn.recv(65536)
        if not b:
            return b"".join(parts)
        parts.append(b)


def linger0(conn):
    conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))


class Servers:
    """The listeners and one thread per accepted connection; what each server found is
    in `results` (port -> text, "ok" when the server's checks passed) and failures in
    `errors`."""

    def __init__(self, address=HOST, tcp=None):
        """tcp: a pystack.Tcp to listen on instead of the host's stack."""
        self.address = address
        self.results, self.errors = {}, []
        self.lock = threading.Lock()
        self.stopped = False
        self.zerowin_pause = ZEROWIN_PAUSE
        # Counts the board's window probes so far (the case reads its capture); the pause
        # is host time, and a loaded host runs the board slower.
        self.probes_seen = None
        self.listeners = []
        for port, fn in ((EXCHANGE_PORT, self.exchange), (HALFCLOSE_PORT, self.halfclose),
                         (SERVER_RESET_PORT, self.server_reset),
                         (CLIENT_RESET_PORT, self.client_reset), (ZEROWIN_PORT, self.zerowin)):
            if tcp is not None:
                s = tcp.listen(port, ZEROWIN_RCVBUF if port == ZEROWIN_PORT else 65535)
            else:
                # An IPv6 address (the IPv6 cases' "::") listens for IPv6 peers.
                s = socket.socket(socket.AF_INET6 if ":" in address else socket.AF_INET, socket.SOCK_STREAM)
                s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
                if port == ZEROWIN_PORT:
                    # Before listen: the accepted socket inherits it, and its window with it.
                    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, ZEROWIN_RCVBUF)
                s.bind((address, port))
                s.listen(4)
                s.settimeout(0.2)
            self.listeners.append(s)
            threading.Thread(target=self.accept, args=(s, port, fn), daemon=True).start()

    def note(self, port, text):
        with self.lock:
            self.results.setdefault(port, []).append(text)

    def fail(self, port, text):
        with self.lock:
            self.errors.append("port %d: %s" % (port, text))

    def accept(self, s, port, fn):
        while not self.stopped:
            try:
                conn, _ = s.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            conn.settimeout(IO_TIMEOUT)
            threading.Thread(target=self.serve, args=(conn, port, fn), daemon=True).start()

    def serve(self, conn, port, fn):
        try:
            fn(conn, port)
        except Exception as e:  # noqa: BLE001 (reported through errors)
            self.fail(port, "%s: %s" % (type(e).__name__, e))
        finally:
            conn.close()

    def exchange(self, conn, port):
        got = b""
        while len(got) < EXCHANGE_BYTES:
            b = conn.recv(65536)
            if not b:
                break
            got += b
        want = hashlib.sha256(pattern(EXCHANGE_BYTES, 1)).hexdigest()
        if len(got) != EXCHANGE_BYTES or hashlib.sha256(got).hexdigest() != want:
            self.fail(port, "received %d bytes with SHA-256 %s, want %d with %s" % (
                len(got), hashlib.sha256(got).hexdigest(), EXCHANGE_BYTES, want))
            return
        conn.sendall(pattern(EXCHANGE_BYTES, 2))
        conn.shutdown(socket.SHUT_WR)
        # The board's end of file: its close, once it has read ours.
        rest = read_all(conn)
        self.note(port, "ok" if not rest else "%d bytes after the MiB" % len(rest))

    def halfclose(self, conn, port):
        got = read_all(conn)
        if got != pattern(HALFCLOSE_IN, 1):
            self.fail(port, "read %d bytes to the end of file, want the %d of the pattern" % (
                len(got), HALFCLOSE_IN))
            return
        # Our side is still open after theirs was shut down.
        conn.sendall(pattern(HALFCLOSE_OUT, 2))
        self.note(port, "ok")

    def server_reset(self, conn, port):
        if conn.recv(1) != b"x":
            self.fail(port, "no byte before the reset")
            return
        linger0(conn)
        self.note(port, "ok")

    def client_reset(self, conn, port):
        if conn.recv(1) != b"y":
            self.fail(port, "no byte from the board")
            return
        conn.sendall(b"k")
        try:
            b = conn.recv(1)
        except ConnectionResetError:
            self.note(port, "ok")
            return
        self.fail(port, "read %r, want ConnectionResetError" % b)

    def zerowin(self, conn, port):
        # The window closes while we sleep; the board probes it.
        time.sleep(self.zerowin_pause)
        end = time.monotonic() + ZEROWIN_WAIT
        while (self.probes_seen is not None and self.probes_seen() < ZEROWIN_PROBES
               and time.monotonic() < end and not self.stopped):
            time.sleep(0.5)
        got = read_all(conn)
        if got != pattern(ZEROWIN_BYTES, 1):
            self.fail(port, "read %d bytes, want the %d of the pattern" % (len(got), ZEROWIN_BYTES))
        conn.sendall(str(len(got)).encode())
        self.note(port, "ok")

    def stop(self):
        self.stopped = True
        for s in self.listeners:
            s.close()


BOARD = "198.51.100.2"
BOARD_PORT = 7002	# tests/userland/tcpd.c's listener


class Clients:
    """Clients of the board's `tcpd serve` (tests/userland/tcpd.c): each sends 1 MiB of
    the pattern (seed 1), shuts its side down and reads the board's 1 MiB (seed 2) to the
    end of file. `run(n)` runs n at once and waits for them; a connect refused (nobody
    listening yet) or unanswered (no address yet) is tried again until `deadline`.
    `results` holds "ok" or a failure per client, in the order they ended; `hold`, when
    set to a threading.Event, keeps each client from shutting its side down until it is
    set."""

    def __init__(self, tcp=None, deadline=240.0):
        """tcp: a pystack.Tcp to connect from instead of the host's stack."""
        self.tcp = tcp
        self.end = time.monotonic() + deadline
        self.results = []
        self.lock = threading.Lock()
        self.hold = None

    def connect(self):
        while True:
            try:
                if self.tcp is not None:
                    return self.tcp.connect(socket.inet_aton(BOARD), BOARD_PORT)
                return socket.create_connection((BOARD, BOARD_PORT), timeout=5.0)
            except (ConnectionRefusedError, socket.timeout, OSError):
                if time.monotonic() > self.end:
                    raise
                time.sleep(0.5)

    def one(self):
        try:
            conn = self.connect()
            conn.settimeout(IO_TIMEOUT)
            conn.sendall(pattern(EXCHANGE_BYTES, 1))
            if self.hold is not None and not self.hold.wait(IO_TIMEOUT):
                raise socket.timeout("held too long")
            conn.shutdown(socket.SHUT_WR)
            got = read_all(conn)
            conn.close()
            if got != pattern(EXCHANGE_BYTES, 2):
                text = "read %d bytes with SHA-256 %s, want the pattern's %d" % (
                    len(got), hashlib.sha256(got).hexdigest(), EXCHANGE_BYTES)
            else:
                text = "ok"
        except Exception as e:  # noqa: BLE001 (reported through results)
            text = "%s: %s" % (type(e).__name__, e)
        with self.lock:
            self.results.append(text)

    def run(self, n):
        threads = [threading.Thread(target=self.one, daemon=True) for _ in range(n)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(max(1.0, self.end - time.monotonic() + IO_TIMEOUT))


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--address", default=HOST)
    args = p.parse_args()
    servers = Servers(args.address)
    print("tcp_peer: serving on %s" % args.address, flush=True)
    try:
        while True:
            time.sleep(1)
            for e in servers.errors:
                print("tcp_peer: " + e, flush=True)
            servers.errors.clear()
    except KeyboardInterrupt:
        servers.stop()


if __name__ == "__main__":
    main()
