#!/usr/bin/env python3
"""nfsserve: the project's NFS server for the board's tests, in plain Python.

NFS versions 2 and 3, MOUNT versions 1 to 3 and the portmapper version 2, over UDP and
TCP (host sockets) or UDP alone (the simulator's socket: cable), serving a tree held in
memory: a host directory read once, and/or image manifests. Writes stay in memory;
--dump-manifest prints the final tree at exit in the checker's manifest form. With
--client it answers BOOTP and DHCP too; --hub joins two simulators' cables. docs/nfs.md
has the details.

    nfsserve.py [--manifest FILE]... [--tree DIR] [--export PATH] [--capacity BYTES]
                (--host ADDR | --frames PATH | --hub PATH PATH) [--ip ADDR] [--mac MAC]
                [--portmap-port N] [--mount-port N] [--nfs-port N]
                [--drop N[:SEL]] [--drop-for SECONDS[:SEL]] [--delay SECONDS[:SEL]]
                [--twice N[:SEL]] [--other-xid N[:SEL]] [--status SEL=STATUS]
                [--refuse PROG.VERS] [--dump-manifest FILE] [--verbose]
                [--client MAC=ADDR[,NAME]]... [--bootp] [--netmask MASK] [--domain NAME]
                [--root-path PATH] [--next-server ADDR] [--drop-every N] [--dup-every N]

SEL names calls: PROG[.VERS][.PROC], PROG nfs, mount, portmap or a number, PROC a name
(getattr, mnt, getport, ...) or a number; no SEL is every call. A count of 0 is every
matching call.
"""
import argparse
import heapq
import os
import select
import signal
import socket
import struct
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "netframe"))

import frames  # noqa: E402
from progs import MOUNT_PROG, NFS_PROG, PMAP_PROG, PROG_NAMES, TCP, UDP, Programs  # noqa: E402
from rpc import RecordReader, RpcServer, parse_rule, record_marks  # noqa: E402
from tree import Tree, TreeError  # noqa: E402
from bootp import BootServer, parse_client  # noqa: E402

MAX_RECORD = 1 << 20		# a stream call longer than this closes its connection
DEFAULT_IP = "198.51.100.1"
DEFAULT_MAC = "02:00:00:00:00:02"
BOOTPS, BOOTPC = 67, 68


class Loop:
    """One thread: readers by descriptor and timers by due time."""

    def __init__(self):
        self.readers = {}
        self.timers = []
        self.seq = 0
        self.running = True

    def reader(self, fd, fn):
        self.readers[fd] = fn

    def forget(self, fd):
        self.readers.pop(fd, None)

    def later(self, delay, fn):
        self.seq += 1
        heapq.heappush(self.timers, (time.monotonic() + delay, self.seq, fn))

    def run(self):
        while self.running:
            wait = None
            if self.timers:
                wait = max(0.0, self.timers[0][0] - time.monotonic())
            ready = select.select(list(self.readers), [], [], wait)[0]
            due = [self.readers.get(fd) for fd in ready]
            t = time.monotonic()
            while self.timers and self.timers[0][0] <= t:
                due.append(heapq.heappop(self.timers)[2])
            for fn in due:
                if fn is None:
                    continue
                try:
                    fn()
                except (KeyboardInterrupt, SystemExit):
                    raise
                except Exception as e:  # one bad message must not end the server
                    print("nfsserve: %r" % e, file=sys.stderr, flush=True)


def answer(loop, rpc, data, peer, send):
    """Runs one call and sends its answers, each after its delay."""
    for delay, reply in rpc.handle(data, peer):
        if delay > 0:
            loop.later(delay, lambda r=reply: send(r))
        else:
            send(reply)


# ---- Host sockets ----

class HostFront:
    def __init__(self, loop, rpc, addr, ports):
        self.loop, self.rpc = loop, rpc
        self.bound = {}
        for service, port in ports.items():
            u, t = self.bind_pair(addr, port)
            self.bound[service] = u.getsockname()[1]
            loop.reader(u.fileno(), lambda s=u: self.udp(s))
            loop.reader(t.fileno(), lambda s=t: self.accept(s))

    @staticmethod
    def bind_pair(addr, port):
        """UDP and TCP sockets on one port (a free one for 0)."""
        for _ in range(50):
            u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            u.bind((addr, port))
            t = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            t.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            try:
                t.bind((addr, u.getsockname()[1]))
            except OSError:
                u.close()
                t.close()
                if port:
                    raise
                continue
            t.listen(16)
            return u, t
        raise OSError("no port free for both UDP and TCP")

    def udp(self, s):
        data, peer = s.recvfrom(65536)
        def send(r):
            try:
                s.sendto(r, peer)
            except OSError as e:
                self.rpc.log("%s: reply not sent: %s" % (peer[0], e))
        answer(self.loop, self.rpc, data, peer[0], send)

    def accept(self, s):
        c, peer = s.accept()
        reader = RecordReader(MAX_RECORD)
        state = {"open": True}

        def close():
            if state["open"]:
                state["open"] = False
                self.loop.forget(c.fileno())
                c.close()

        def send(r):
            if state["open"]:
                try:
                    c.sendall(record_marks(r))
                except OSError:
                    close()

        def readable():
            try:
                data = c.recv(65536)
            except OSError:
                data = b""
            if not data:
                close()
                return
            try:
                records = reader.feed(data)
            except ValueError as e:
                self.rpc.log("%s: %s; closed" % (peer[0], e))
                close()
                return
            for rec in records:
                answer(self.loop, self.rpc, rec, peer[0], send)

        self.loop.reader(c.fileno(), readable)


# ---- The simulator's cable ----

class Station:
    """This server's address on a cable: ARP for it, UDP datagrams to it (reassembled)
    handed to the services by port, answers cut into pieces for the cable."""

    def __init__(self, link, ip, mac):
        self.link, self.ip, self.mac = link, ip, mac
        self.services = {}		# port -> fn(data, (ip, port, mac), reply)
        self.broadcast_services = {}	# port -> fn, for datagrams to 255.255.255.255
        self.reasm = frames.Reassembler()
        self.ident = 0x5000

    def send_udp(self, dst_ip, dst_mac, sport, dport, data):
        self.ident = (self.ident + 1) & 0xffff
        seg = frames.udp_segment(self.ip, dst_ip, sport, dport, data)
        for d in frames.fragments(self.ip, dst_ip, 17, seg, self.ident):
            self.link.send_now(frames.padded(dst_mac + self.mac + b"\x08\x00" + d))

    def handle(self, f):
        """True when the frame was for this station."""
        arp = frames.parse_arp(f)
        if arp is not None:
            op, sha, spa, _, tpa = arp
            if op == 1 and tpa == self.ip:
                self.link.send_now(frames.arp_frame(2, self.mac, self.ip, sha, spa, sha))
                return True
            return False
        got = frames.parse_ipv4(f)
        if got is None:
            return False
        ip, ihl = got
        dst = ip[16:20]
        table = self.services if dst == self.ip else self.broadcast_services if dst == b"\xff" * 4 else None
        if table is None or ip[9] != 17:
            return False
        ip = self.reasm.add(ip, ihl)
        if ip is None:
            return True
        udp = frames.parse_udp(ip, ihl)
        if udp is None:
            return True
        sport, dport, data = udp
        fn = table.get(dport)
        if fn is None:
            return dst == self.ip
        src_ip, src_mac = ip[12:16], f[6:12]
        fn(data, (src_ip, sport, src_mac),
           lambda r, dport=dport: self.send_udp(src_ip, src_mac, dport, sport, r))
        return True


def bootp_service(station, boot):
    """Port 67 on a station: replies go to the whole cable (the client has no address yet)."""
    def serve(data, src, reply):
        r = boot.answer(data)
        if r is not None:
            station.send_udp(b"\xff" * 4, frames.BCAST, BOOTPS, BOOTPC, r)
    station.services[BOOTPS] = station.broadcast_services[BOOTPS] = serve


class Cable:
    """One socket: cable at PATH, removed again at exit."""

    def __init__(self, loop, path, on_frame):
        self.link = frames.SocketLink(path)
        self.path = path
        self.on_frame = on_frame
        loop.reader(self.link.fileno(), self.readable)

    def readable(self):
        data = self.link.take()
        if data:
            self.on_frame(data)

    def close(self):
        self.link.close()
        try:
            os.unlink(self.path)
        except OSError:
            pass


class FramesFront:
    def __init__(self, loop, rpc, path, ip, mac, ports, boot):
        self.loop, self.rpc = loop, rpc
        self.cable = Cable(loop, path, lambda f: self.station.handle(f))
        self.station = Station(self.cable.link, ip, mac)
        for port in set(ports.values()):
            self.station.services[port] = self.call
        if boot is not None:
            bootp_service(self.station, boot)

    def call(self, data, src, reply):
        answer(self.loop, self.rpc, data, socket.inet_ntoa(src[0]), reply)

    def close(self):
        self.cable.close()


class HubFront:
    """Two cables joined: every frame of one goes out on the other (but those for this
    station alone); every drop_every-th frame passed is lost and every dup_every-th sent
    twice. The station answers ARP and BOOTP on either side."""

    def __init__(self, loop, paths, ip, mac, boot, drop_every, dup_every, log):
        self.cables = []
        self.stations = []
        self.passed = 0
        self.drop_every, self.dup_every = drop_every, dup_every
        self.log = log
        for i, path in enumerate(paths):
            self.cables.append(Cable(loop, path, lambda f, i=i: self.frame(i, f)))
        for c in self.cables:
            st = Station(c.link, ip, mac)
            if boot is not None:
                bootp_service(st, boot)
            self.stations.append(st)

    def frame(self, side, f):
        if len(f) < 14:
            return
        mine = self.stations[side].handle(f)
        if f[:6] == self.stations[side].mac or (mine and f[:6] != frames.BCAST):
            return
        self.passed += 1
        n = self.passed
        if self.drop_every and n % self.drop_every == 0:
            self.log("hub: frame %d dropped" % n)
            return
        other = self.cables[1 - side].link
        other.send_now(f)
        if self.dup_every and n % self.dup_every == 0:
            self.log("hub: frame %d sent twice" % n)
            other.send_now(f)

    def close(self):
        for c in self.cables:
            c.close()


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                formatter_class=argparse.RawDescriptionHelpFormatter, epilog=__doc__)
    p.add_argument("--manifest", action="append", default=[], help="an image manifest to serve (repeatable)")
    p.add_argument("--tree", help="a host directory to serve, read once at start")
    p.add_argument("--export", default="/", help="the path MOUNT answers for (default /)")
    p.add_argument("--capacity", type=int, default=256 << 20, help="bytes the tree may hold (default 256 MiB)")
    front = p.add_mutually_exclusive_group(required=True)
    front.add_argument("--host", metavar="ADDR", help="serve on host sockets bound to ADDR")
    front.add_argument("--frames", metavar="PATH", help="serve on the simulator's socket: cable at PATH")
    front.add_argument("--hub", nargs=2, metavar="PATH", help="join two simulators' cables (ARP and BOOTP only)")
    p.add_argument("--ip", default=DEFAULT_IP, help="this server's address on the cable (default %s)" % DEFAULT_IP)
    p.add_argument("--mac", default=DEFAULT_MAC, help="its hardware address (default %s)" % DEFAULT_MAC)
    p.add_argument("--portmap-port", type=int, default=111)
    p.add_argument("--mount-port", type=int, default=635)
    p.add_argument("--nfs-port", type=int, default=2049)
    for kind in ("drop", "drop-for", "delay", "twice", "other-xid", "status"):
        p.add_argument("--" + kind, action="append", default=[], metavar="ARG")
    p.add_argument("--refuse", action="append", default=[], metavar="PROG.VERS",
                   help="answer this version of a program with a version mismatch")
    p.add_argument("--client", action="append", default=[], metavar="MAC=ADDR[,NAME]",
                   help="answer BOOTP/DHCP for this hardware address with ADDR (repeatable)")
    p.add_argument("--bootp", action="store_true", help="answer every request with a plain BOOTP reply")
    p.add_argument("--netmask", default="255.255.255.0", help="option 1 (default 255.255.255.0)")
    p.add_argument("--domain", default="vorlix.test", help="option 15 (default vorlix.test)")
    p.add_argument("--root-path", help="option 17 (default the export path)")
    p.add_argument("--next-server", help="the root server named in replies (default this server)")
    p.add_argument("--drop-every", type=int, default=0, metavar="N", help="hub: lose every Nth frame passed")
    p.add_argument("--dup-every", type=int, default=0, metavar="N", help="hub: send every Nth frame passed twice")
    p.add_argument("--dump-manifest", metavar="FILE", help="write the final tree here at exit")
    p.add_argument("--verbose", action="store_true", help="one line per call")
    args = p.parse_args(argv)

    try:
        rules = [parse_rule(kind, text) for kind in ("drop", "drop-for", "delay", "twice", "other-xid", "status")
                 for text in getattr(args, kind.replace("-", "_"))]
        refuse = []
        for text in args.refuse:
            prog, _, vers = text.partition(".")
            refuse.append((PROG_NAMES.get(prog) or int(prog), int(vers)))
        clients = {}
        for text in args.client:
            mac, ip, name = parse_client(text)
            clients[mac] = (ip, name)
        ip = socket.inet_pton(socket.AF_INET, args.host if args.host and args.host != "0.0.0.0" else args.ip)
        mac = frames.mac_bytes(args.mac)
        next_server = socket.inet_pton(socket.AF_INET, args.next_server) if args.next_server else ip
        netmask = socket.inet_pton(socket.AF_INET, args.netmask)
        if clients and args.host:
            raise ValueError("--client: BOOTP is served on the cable (--frames, --hub)")
        if args.drop_every < 0 or args.dup_every < 0:
            raise ValueError("--drop-every and --dup-every take N >= 1")
    except (ValueError, KeyError, OSError) as e:
        p.error(str(e))

    tree = Tree(args.capacity)
    try:
        if args.tree:
            tree.load_host(args.tree)
        for m in args.manifest:
            tree.load_manifest(m)
    except (TreeError, OSError) as e:
        print("nfsserve: %s" % e, file=sys.stderr)
        return 2
    programs = Programs(tree, os.fsencode(args.export), refuse)
    rpc = RpcServer(programs, rules, args.verbose)
    boot = None
    if clients:
        root_path = os.fsencode(args.root_path if args.root_path is not None else args.export)
        boot = BootServer(ip, clients, netmask, ip, args.domain.encode(), root_path, next_server,
                          args.bootp, rpc.log)
    loop = Loop()
    ports = {"portmap": args.portmap_port, "mount": args.mount_port, "nfs": args.nfs_port}
    closers = []
    try:
        if args.host:
            fe = HostFront(loop, rpc, args.host, ports)
            bound, protos = fe.bound, (UDP, TCP)
            where = args.host
        elif args.frames:
            fe = FramesFront(loop, rpc, args.frames, ip, mac, ports, boot)
            closers.append(fe.close)
            bound, protos = ports, (UDP,)
            where = "%s as %s at %s" % (args.frames, args.ip, args.mac)
        else:
            fe = HubFront(loop, args.hub, ip, mac, boot, args.drop_every, args.dup_every, rpc.log)
            closers.append(fe.close)
            bound, protos = None, ()
            where = "%s and %s as %s at %s" % (args.hub[0], args.hub[1], args.ip, args.mac)
    except OSError as e:
        print("nfsserve: %s" % e, file=sys.stderr)
        return 2
    for prot in protos:
        programs.ports[(PMAP_PROG, 2, prot)] = bound["portmap"]
        for v in (1, 2, 3):
            programs.ports[(MOUNT_PROG, v, prot)] = bound["mount"]
        for v in (2, 3):
            programs.ports[(NFS_PROG, v, prot)] = bound["nfs"]

    def stop(*_):
        loop.running = False
        raise KeyboardInterrupt

    signal.signal(signal.SIGTERM, stop)
    if bound is None:
        print("nfsserve: hub on %s%s" % (where, ", bootp" if boot else ""), flush=True)
    else:
        print("nfsserve: serving on %s: portmap %d mount %d nfs %d (%s)%s" % (
            where, bound["portmap"], bound["mount"], bound["nfs"], "udp tcp" if args.host else "udp",
            ", bootp" if boot else ""), flush=True)
    try:
        loop.run()
    except KeyboardInterrupt:
        pass
    finally:
        for c in closers:
            c()
        if args.dump_manifest:
            with open(args.dump_manifest, "w", encoding="latin-1") as f:
                f.write(tree.manifest())
    return 0


if __name__ == "__main__":
    sys.exit(main())
