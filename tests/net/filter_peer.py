#!/usr/bin/env python3
"""The two hosts of the filter cases over the tap: inside the harness's namespace a bridge
joins vtap0 and one end of two veth pairs, whose other ends live in two network
namespaces of their own, each held open by an `unshare -n` process and entered with
nsenter:

    inside   203.0.113.1/24 at INSIDE_MAC, default route via 203.0.113.254 (the board)
    outside  198.51.100.1/24 at OUTSIDE_MAC, 203.0.113.0/24 via 198.51.100.2 (the board;
             without outside_route no way to the inside: only translated packets return)

The same file runs inside a namespace as the hosts' tools (their results on standard
output, one line):

    filter_peer.py serve PORT...          TCP servers: each connection read to its end
                                          of file and answered with what came (uPORT: a
                                          UDP echo); runs until killed
    filter_peer.py connect ADDR PORT SECS a connection, "hello" sent, its echo read:
                                          "ok", "refused", "timeout" or "error N"
    filter_peer.py udp ADDR PORT SIZE SECS a datagram of SIZE bytes on a connected socket,
                                          then a read: "echo N", "error N" or "timeout"
    filter_peer.py exchange ADDR PORT OUT IN   tcp_peer.py's half-close: OUT bytes of the
                                          pattern (seed 1) sent, the write side shut, IN
                                          bytes read back checked against seed 2
"""
import ctypes
import errno
import os
import socket
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
INSIDE_IP, OUTSIDE_IP = "203.0.113.1", "198.51.100.1"
BOARD_INSIDE, BOARD_OUTSIDE = "203.0.113.254", "198.51.100.2"
INSIDE_MAC, OUTSIDE_MAC = "02:00:00:00:00:11", "02:00:00:00:00:12"
BRIDGE = "vbr0"


def run(cmd, check=True, timeout=60):
    r = subprocess.run(cmd, capture_output=True, text=True, timeout=timeout)
    if check and r.returncode != 0:
        raise RuntimeError("%s: %s" % (" ".join(cmd), (r.stderr or r.stdout).strip()))
    return r


def die_with_parent():
    """In a child before its exec: killed when the harness goes, however it goes."""
    ctypes.CDLL(None, use_errno=True).prctl(1, 9)	# PR_SET_PDEATHSIG, SIGKILL


class Unavailable(RuntimeError):
    """This host's kernel cannot make the bridge, a veth pair or a namespace."""


def make_link(cmd):
    try:
        run(cmd)
    except RuntimeError as e:
        raise Unavailable(str(e))


class Topology:
    """The bridge and the two host namespaces (call close to end them)."""

    def __init__(self, tap, outside_route=True):
        self.holders = {}
        self.servers = []
        self.outside_route = outside_route
        try:
            self.make(tap)
        except BaseException:
            self.close()
            raise

    def make(self, tap):
        run(["ip", "addr", "flush", "dev", tap])
        make_link(["ip", "link", "add", BRIDGE, "type", "bridge"])
        run(["ip", "link", "set", BRIDGE, "up"])
        run(["ip", "link", "set", tap, "master", BRIDGE])
        for name, mac, cidr, route in (
                ("inside", INSIDE_MAC, INSIDE_IP + "/24", ["default", "via", BOARD_INSIDE]),
                ("outside", OUTSIDE_MAC, OUTSIDE_IP + "/24", ["203.0.113.0/24", "via", BOARD_OUTSIDE])):
            holder = subprocess.Popen(["unshare", "-n", "sleep", "100000"], stdin=subprocess.DEVNULL,
                                      preexec_fn=die_with_parent)
            self.holders[name] = holder
            # The new namespace exists once the holder runs sleep.
            deadline = time.monotonic() + 10
            me = os.readlink("/proc/self/ns/net")
            while os.readlink("/proc/%d/ns/net" % holder.pid) == me:
                if holder.poll() is not None or time.monotonic() > deadline:
                    raise Unavailable("unshare -n: the %s namespace was not made" % name)
                time.sleep(0.02)
            near, far = "v" + name[:3], "v" + name[:3] + "0"
            make_link(["ip", "link", "add", near, "type", "veth", "peer", "name", far])
            run(["ip", "link", "set", far, "netns", str(holder.pid)])
            run(["ip", "link", "set", near, "master", BRIDGE])
            run(["ip", "link", "set", near, "up"])
            # No IPv6 chatter from the hosts: off before their links come up.
            self.sh(name, "echo 1 > /proc/sys/net/ipv6/conf/all/disable_ipv6; "
                          "echo 1 > /proc/sys/net/ipv6/conf/default/disable_ipv6; "
                          "echo 1 > /proc/sys/net/ipv6/conf/%s/disable_ipv6" % far)
            for cmd in (["ip", "link", "set", "lo", "up"],
                        ["ip", "link", "set", far, "address", mac],
                        ["ip", "addr", "add", cidr, "dev", far],
                        ["ip", "link", "set", far, "up"]) + \
                    ((["ip", "route", "add"] + route,) if name == "inside" or self.outside_route else ()):
                self.run(name, cmd)

    def enter(self, name):
        return ["nsenter", "-t", str(self.holders[name].pid), "-n"]

    def run(self, name, cmd, check=True, timeout=60):
        return run(self.enter(name) + cmd, check, timeout)

    def sh(self, name, text):
        return self.run(name, ["sh", "-c", text])

    def tool(self, name, *args, timeout=120):
        """This file's tool in a host's namespace: its line."""
        r = self.run(name, [sys.executable, os.path.abspath(__file__)] + [str(a) for a in args],
                     check=False, timeout=timeout)
        if r.returncode != 0:
            raise RuntimeError("filter_peer.py %s in %s: %s" % (" ".join(map(str, args)), name,
                                                                 r.stderr.strip()[-300:]))
        return r.stdout.strip()

    def serve(self, name, *ports):
        """This file's servers in a host's namespace, until close."""
        return self.background(name, [os.path.abspath(__file__), "serve"] + [str(x) for x in ports],
                               "listening")

    def background(self, name, args, ready):
        """A Python script in a host's namespace, once its first line is ready; until close."""
        p = subprocess.Popen(self.enter(name) + [sys.executable] + args, stdout=subprocess.PIPE,
                             stdin=subprocess.DEVNULL, text=True, preexec_fn=die_with_parent)
        line = p.stdout.readline().strip()
        if not line.startswith(ready):
            raise RuntimeError("%s in %s did not start: %r" % (os.path.basename(args[0]), name, line))
        self.servers.append(p)
        return p

    def close(self):
        for p in self.servers + list(self.holders.values()):
            if p.poll() is None:
                p.kill()
                p.wait()


# ---- The tools, run inside a namespace ----

def echo_conn(conn):
    with conn:
        conn.settimeout(60)
        got = b""
        try:
            while True:
                b = conn.recv(65536)
                if not b:
                    break
                got += b
            conn.sendall(got)
        except OSError:
            pass


def udp_echo(s):
    while True:
        data, peer = s.recvfrom(65536)
        s.sendto(data, peer)


def serve(ports):
    socks = []
    for port in ports:
        if port.startswith("u"):
            u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            u.bind(("0.0.0.0", int(port[1:])))
            threading.Thread(target=udp_echo, args=(u,), daemon=True).start()
            continue
        port = int(port)
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind(("0.0.0.0", port))
        s.listen(8)
        socks.append(s)
    print("listening", flush=True)

    def accept(s):
        while True:
            conn, _ = s.accept()
            threading.Thread(target=echo_conn, args=(conn,), daemon=True).start()
    for s in socks[1:]:
        threading.Thread(target=accept, args=(s,), daemon=True).start()
    accept(socks[0])


def connect(addr, port, secs):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.settimeout(secs)
    try:
        s.connect((addr, port))
        s.sendall(b"hello")
        s.shutdown(socket.SHUT_WR)
        got = b""
        while True:
            b = s.recv(100)
            if not b:
                break
            got += b
        return "ok" if got == b"hello" else "echo %r" % got
    except ConnectionRefusedError:
        return "refused"
    except socket.timeout:
        return "timeout"
    except OSError as e:
        return "error %s" % errno.errorcode.get(e.errno, e.errno)
    finally:
        s.close()


def udp(addr, port, size, secs):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.settimeout(secs)
    try:
        s.connect((addr, port))
        s.send(bytes(i & 0xff for i in range(size)))
        got = s.recv(65536)
        return "echo %d" % len(got)
    except socket.timeout:
        return "timeout"
    except OSError as e:
        return "error %s" % errno.errorcode.get(e.errno, e.errno)
    finally:
        s.close()


def exchange(addr, port, out_n, in_n):
    sys.path.insert(0, HERE)
    import tcp_peer
    s = socket.create_connection((addr, port), timeout=60)
    try:
        s.sendall(tcp_peer.pattern(out_n, 1))
        s.shutdown(socket.SHUT_WR)
        got = tcp_peer.read_all(s)
    except OSError as e:
        return "error %s" % errno.errorcode.get(e.errno, e.errno)
    finally:
        s.close()
    if got != tcp_peer.pattern(in_n, 2):
        return "read %d bytes, not the %d of the pattern" % (len(got), in_n)
    return "ok %d" % len(got)


def main(argv):
    what = argv[0]
    if what == "serve":
        serve(argv[1:])
    elif what == "connect":
        print(connect(argv[1], int(argv[2]), float(argv[3])))
    elif what == "udp":
        print(udp(argv[1], int(argv[2]), int(argv[3]), float(argv[4])))
    elif what == "exchange":
        print(exchange(argv[1], int(argv[2]), int(argv[3]), int(argv[4])))
    else:
        raise SystemExit("no tool %r" % what)


if __name__ == "__main__":
    main(sys.argv[1:])
