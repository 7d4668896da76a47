#!/usr/bin/env python3
"""Capture programs against two peers on the host.

Programs come from capture expressions compiled by the host's capture library (through
ctypes) and from a seeded generator of random programs over the codes the host kernel's
socket filter also accepts. Each must pass our validator and run in our interpreter (the
host build, bpf_peer_run) flat and as chains cut anywhere; the expected verdicts come
from the host kernel: inside a user and network namespace, frames written into a tap are
received by a raw packet socket carrying the same program, with length
min(result, frame length), or not at all for 0. Link-type-0 programs, which no tap
carries, must accept exactly the packets of their family word.

bpf_peer.py RUNNER      the comparison; 77 when the capture library is absent, or when
                        no namespace or tap can be made (after the checks that need
                        neither have passed).
bpf_peer.py --peer      (inside the namespace) reads cases as JSON on stdin, writes
                        what the socket received as JSON on stdout.
"""
import ctypes
import ctypes.util
import fcntl
import json
import os
import random
import select
import socket
import struct
import subprocess
import sys

SKIP = 77

# ---- The capture library ----

class Insn(ctypes.Structure):
    _fields_ = [('code', ctypes.c_ushort), ('jt', ctypes.c_ubyte),
                ('jf', ctypes.c_ubyte), ('k', ctypes.c_uint)]


class Prog(ctypes.Structure):
    _fields_ = [('bf_len', ctypes.c_uint), ('bf_insns', ctypes.POINTER(Insn))]


def load_capture_library():
    for name in (ctypes.util.find_library('pcap'), 'libpcap.so.1', 'libpcap.so.0.8'):
        if not name:
            continue
        try:
            lib = ctypes.CDLL(name)
            lib.pcap_compile_nopcap.argtypes = [ctypes.c_int, ctypes.c_int,
                                                ctypes.POINTER(Prog), ctypes.c_char_p,
                                                ctypes.c_int, ctypes.c_uint]
            lib.pcap_compile_nopcap.restype = ctypes.c_int
            lib.pcap_freecode.argtypes = [ctypes.POINTER(Prog)]
            return lib
        except (OSError, AttributeError):
            continue
    return None


def compile_expr(lib, expr, dlt, snaplen):
    p = Prog()
    if lib.pcap_compile_nopcap(snaplen, dlt, ctypes.byref(p), expr.encode(), 1,
                               0xffffffff) != 0:
        raise RuntimeError('the capture library refused %r' % expr)
    out = [(p.bf_insns[i].code, p.bf_insns[i].jt, p.bf_insns[i].jf, p.bf_insns[i].k)
           for i in range(p.bf_len)]
    lib.pcap_freecode(ctypes.byref(p))
    return out

# ---- Frames ----

MAC_A = bytes.fromhex('020000000001')
MAC_B = bytes.fromhex('020000000002')
BCAST = b'\xff' * 6
MCAST = bytes.fromhex('01005e000001')


def eth(dst, src, etype, payload):
    return dst + src + struct.pack('>H', etype) + payload


def ipv4(src, dst, proto, payload, opts=b'', frag=0, mf=False, totlen=None, ihl=None):
    if ihl is None:
        ihl = 5 + len(opts) // 4
    tl = totlen if totlen is not None else 4 * ihl + len(payload)
    flags = (0x2000 if mf else 0) | (frag & 0x1fff)
    return struct.pack('>BBHHHBBH4s4s', 0x40 | ihl, 0, tl, 1, flags, 64, proto, 0,
                       bytes(src), bytes(dst)) + opts + payload


def ipv6(src, dst, nh, payload):
    return struct.pack('>IHBB16s16s', 0x60000000, len(payload), nh, 64, src, dst) + payload


def tcp(sport, dport, flags=0x10, data=b''):
    return struct.pack('>HHIIBBHHH', sport, dport, 1, 0, 0x50, flags, 1024, 0, 0) + data


def udp(sport, dport, data=b''):
    return struct.pack('>HHHH', sport, dport, 8 + len(data), 0) + data


def arp():
    return struct.pack('>HHBBH6s4s6s4s', 1, 0x800, 6, 4, 1, MAC_A, bytes([198, 51, 100, 1]),
                       b'\0' * 6, bytes([198, 51, 100, 2]))


V6A = bytes.fromhex('20010db8000000000000000000000001')
V6B = bytes.fromhex('20010db8000000000000000000000002')
NET = [198, 51, 100, 7]
OTHER = [203, 0, 113, 9]
OTHER2 = [192, 0, 2, 1]


def corpus():
    """Each expression's true and false cases, fragments, options, short frames."""
    f = []
    f.append(eth(BCAST, MAC_A, 0x0806, arp()))
    f.append(eth(MAC_B, MAC_A, 0x0800, ipv4(OTHER, OTHER2, 6, tcp(1234, 80))))
    f.append(eth(MAC_B, MAC_A, 0x0800, ipv4(OTHER, OTHER2, 6, tcp(80, 1234, 0x12))))
    f.append(eth(MAC_B, MAC_A, 0x0800, ipv4(OTHER, OTHER2, 6, tcp(1234, 81, 0x02))))
    f.append(eth(MAC_B, MAC_A, 0x0800, ipv4(OTHER, OTHER2, 17, udp(5353, 53, b'q' * 20))))
    f.append(eth(MAC_B, MAC_A, 0x0800, ipv4(OTHER, OTHER2, 17, udp(53, 5353, b'r' * 20))))
    f.append(eth(MAC_B, MAC_A, 0x0800, ipv4(OTHER, OTHER2, 1, b'\x08\x00\x00\x00' + b'p' * 40)))
    # A fragment carrying bytes that look like port 80, with MF and with an offset.
    f.append(eth(MAC_B, MAC_A, 0x0800, ipv4(OTHER, OTHER2, 6, tcp(80, 80), frag=100)))
    f.append(eth(MAC_B, MAC_A, 0x0800, ipv4(OTHER, OTHER2, 6, tcp(1, 80), mf=True)))
    f.append(eth(MAC_B, MAC_A, 0x0800, ipv4(OTHER, OTHER2, 17, udp(1, 53), frag=3)))
    # Options: the transport header moves.
    f.append(eth(MAC_B, MAC_A, 0x0800, ipv4(OTHER, OTHER2, 6, tcp(9, 80, 0x02), opts=b'\x01' * 4)))
    f.append(eth(MAC_B, MAC_A, 0x0800, ipv4(OTHER, OTHER2, 6, tcp(9, 80), opts=b'\x01' * 40)))
    f.append(eth(MAC_B, MAC_A, 0x0800, ipv4(OTHER, OTHER2, 17, udp(7, 53), opts=b'\x01' * 8)))
    # Headers that claim more than the frame holds.
    f.append(eth(MAC_B, MAC_A, 0x0800, ipv4(OTHER, OTHER2, 6, b'\x00\x50', ihl=15)[:30]))
    f.append(eth(MAC_B, MAC_A, 0x0800, ipv4(OTHER, OTHER2, 6, b'')[:20] + b'\x00'))
    f.append(eth(MAC_B, MAC_A, 0x0800, ipv4(OTHER, OTHER2, 6, tcp(80, 80))[:22]))
    f.append(eth(MAC_B, MAC_A, 0x0800, ipv4(OTHER, OTHER2, 6, tcp(5, 6, 0x02))[:33]))
    f.append(eth(MAC_B, MAC_A, 0x0800, b''))
    f.append(eth(MAC_B, MAC_A, 0x0800, b'\x45'))
    f.append(eth(MAC_B, MAC_A, 0x86dd, ipv6(V6A, V6B, 6, tcp(4, 80))[:30]))
    # IPv6
    f.append(eth(MAC_B, MAC_A, 0x86dd, ipv6(V6A, V6B, 6, tcp(4000, 80, 0x02))))
    f.append(eth(MAC_B, MAC_A, 0x86dd, ipv6(V6A, V6B, 17, udp(4000, 53))))
    f.append(eth(MAC_B, MAC_A, 0x86dd, ipv6(V6A, V6B, 58, b'\x80\x00\x00\x00' + b'x' * 8)))
    # Addresses: broadcast, the host of the list, multicast, the net both ways.
    f.append(eth(BCAST, MAC_B, 0x0800, ipv4(OTHER, [255] * 4, 17, udp(68, 67, b'd' * 30))))
    f.append(eth(MAC_A, MAC_B, 0x0800, ipv4(OTHER, OTHER2, 17, udp(9, 9))))
    f.append(eth(MCAST, MAC_B, 0x0800, ipv4(OTHER, [224, 0, 0, 1], 2, b'\x11' * 8)))
    f.append(eth(MAC_B, MAC_A, 0x0800, ipv4(NET, OTHER2, 6, tcp(22, 2222))))
    f.append(eth(MAC_B, MAC_A, 0x0800, ipv4(OTHER, NET, 6, tcp(2222, 22))))
    f.append(eth(MAC_B, MAC_A, 0x0800, ipv4([198, 51, 101, 7], OTHER2, 6, tcp(22, 2222))))
    # Sizes round "greater 1000" and "less 64".
    for n in (20, 63, 64, 65, 999, 1000, 1001, 1514):
        pay = b'z' * max(0, n - 14 - 20 - 8)
        f.append(eth(MAC_B, MAC_A, 0x0800, ipv4(OTHER, OTHER2, 17, udp(1, 2, pay)))[:n])
    f.append(eth(MAC_B, MAC_A, 0x0800, ipv4(OTHER, OTHER2, 6, tcp(80, 443, 0x10, b'w' * 1400))))
    # Other link-layer types, and a bare header.
    f.append(eth(MAC_B, MAC_A, 0x88cc, b'\x02\x07' + b'l' * 40))
    f.append(eth(MAC_B, MAC_A, 0x0842, b'\xff' * 102))
    f.append(eth(MAC_B, MAC_A, 0x0600, b'x' * 50))
    return [fr for fr in f if len(fr) >= 14]


EXPRESSIONS = ['arp', 'ip', 'ip6', 'tcp port 80', 'udp and dst port 53', 'icmp',
               'ether broadcast', 'ether host 02:00:00:00:00:01', 'ip[6:2] & 0x1fff = 0',
               'tcp[tcpflags] & tcp-syn != 0', 'greater 1000', 'less 64',
               'net 198.51.100.0/24', 'not ip', 'ip and tcp port 80']

# Two frames that end every program's batch at the tap (see peer()).
END1 = eth(MAC_B, MAC_A, 0x88b5, b'end-one' + b'\0' * 40)
END2 = eth(MAC_B, MAC_A, 0x88b6, b'end-two' + b'\0' * 41)

# ---- Random programs over the codes both sides accept ----

def random_program(r):
    """Scratch words written before any read, constant shifts below 32, packet offsets
    that stay positive as signed numbers (the host gives negative ones other meanings)."""
    prog = []
    written = sorted(r.sample(range(16), r.randint(0, 3)))
    for i in written:
        prog.append([0x00, 0, 0, r.getrandbits(32)])
        prog.append([0x02, 0, 0, i])
    body = []
    noland = set()		# indices no jump may land on (an indexed load after its X)

    def small():
        return r.choice([0, 1, 2, 6, 12, 13, 14, 16, 20, 23, 26, 30, 34, 36, 40, 54, 60,
                         r.randint(0, 120), r.randint(0, 1600)])
    for _ in range(r.randint(1, 24)):
        kind = r.randint(0, 13)
        if kind == 0:
            body.append([r.choice([0x20, 0x28, 0x30]), 0, 0, small()])
        elif kind == 1:
            body.append([0x01, 0, 0, small()] if r.random() < 0.7 else [0xb1, 0, 0, small()])
            noland.add(len(prog) + len(body))
            body.append([r.choice([0x40, 0x48, 0x50]), 0, 0, small()])
        elif kind == 2:
            op = r.choice([0x04, 0x14, 0x24, 0x34, 0x44, 0x54, 0x64, 0x74])
            if op in (0x64, 0x74):
                k = r.randint(0, 31)
            elif op == 0x34:
                k = r.randint(1, 0xffffffff) if r.random() < 0.3 else r.randint(1, 16)
            else:
                k = r.getrandbits(32) if r.random() < 0.3 else r.randint(0, 0x1fff)
            body.append([op, 0, 0, k])
        elif kind == 3:
            body.append([r.choice([0x0c, 0x1c, 0x2c, 0x3c, 0x4c, 0x5c, 0x6c, 0x7c, 0x84]),
                         0, 0, 0])
        elif kind == 4:
            body.append([r.choice([0x00, 0x01]), 0, 0, r.getrandbits(32) if r.random() < 0.3
                         else small()])
        elif kind == 5 and written:
            body.append([r.choice([0x60, 0x61]), 0, 0, r.choice(written)])
        elif kind == 6:
            body.append([r.choice([0x02, 0x03]), 0, 0, r.randint(0, 15)])
        elif kind == 7:
            body.append([r.choice([0x80, 0x81]), 0, 0, 0])
        elif kind == 8:
            body.append([r.choice([0x07, 0x87]), 0, 0, 0])
        elif kind in (9, 10, 11):
            op = r.choice([0x15, 0x25, 0x35, 0x45, 0x1d, 0x2d, 0x3d, 0x4d])
            body.append([op, None, None, small() if r.random() < 0.8 else r.getrandbits(32)])
        elif kind == 12:
            body.append([0x05, 0, 0, None])
        else:
            body.append([0x06, 0, 0, r.choice([0, 1, 14, 54, 96, 65535, 0xffffffff])])
    prog += body
    prog.append([0x16, 0, 0, 0] if r.random() < 0.5 else [0x06, 0, 0, r.choice([0, 60, 96, 262144])])
    n = len(prog)

    def target(i):
        while True:
            off = r.randint(0, min(255, n - i - 2))
            if i + 1 + off not in noland:
                return off
    for i, ins in enumerate(prog):
        if ins[0] == 0x05:
            ins[3] = target(i)
        elif ins[1] is None:
            ins[1], ins[2] = target(i), target(i)
    return [tuple(x) for x in prog]

# ---- Our interpreter ----

def ours(runner, cases):
    """cases: [(program, [frames])] -> [(valid, [verdict or 'split-mismatch c'])]"""
    lines = []
    for prog, frames in cases:
        lines.append('P %d %s' % (len(prog), ' '.join('%d,%d,%d,%d' % tuple(i) for i in prog)))
        lines += ['F ' + fr.hex() for fr in frames]
    out = subprocess.run([runner], input='\n'.join(lines) + '\n', capture_output=True,
                         text=True, check=True).stdout.split('\n')
    res = []
    it = iter(out)
    for prog, frames in cases:
        valid = next(it).split()[1] == '1'
        verdicts = []
        for _ in frames:
            v = next(it)[2:]
            verdicts.append(int(v) if v.isdigit() else v)
        res.append((valid, verdicts))
    return res

# ---- The host kernel, inside the namespace ----

TUNSETIFF = 0x400454ca
IFF_TAP = 0x0002
IFF_NO_PI = 0x1000
SO_ATTACH_FILTER = 26
PACKET_OUTGOING = 4


def attach(sock, prog):
    arr = (Insn * len(prog))(*[Insn(*i) for i in prog])
    fprog = struct.pack('HL', len(prog), ctypes.addressof(arr))
    sock.setsockopt(socket.SOL_SOCKET, SO_ATTACH_FILTER, fprog)


def drain(sock):
    got = []
    while True:
        try:
            data, addr = sock.recvfrom(65536, socket.MSG_DONTWAIT)
        except BlockingIOError:
            return got
        if addr[2] != PACKET_OUTGOING:
            got.append(data)


def wait_for(sock, count):
    got = []
    while len(got) < count:
        r, _, _ = select.select([sock], [], [], 30)
        if not r:
            raise RuntimeError('the tap lost frames')
        got += drain(sock)
    return got


def peer():
    cases = json.load(sys.stdin)
    name = 'vtap0'
    try:
        with open('/proc/sys/net/ipv6/conf/default/disable_ipv6', 'w') as f:
            f.write('1')
    except OSError:
        pass
    tap = os.open('/dev/net/tun', os.O_RDWR)
    fcntl.ioctl(tap, TUNSETIFF, struct.pack('16sH', name.encode(), IFF_TAP | IFF_NO_PI))
    subprocess.run(['ip', 'link', 'set', name, 'up'], check=True)
    mine = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(3))
    every = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(3))
    for s in (mine, every):
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
        s.bind((name, 0))
    out = []
    for prog, frames in cases:
        try:
            attach(mine, prog)
        except OSError as e:
            out.append({'refused': str(e)})
            continue
        drain(mine)
        drain(every)
        frames = [bytes.fromhex(f) for f in frames] + [END1]
        for f in frames:
            os.write(tap, f)
        wait_for(every, len(frames))
        # Once the second end frame has come, every frame before it has passed the
        # program too; it may or may not have reached this socket yet.
        os.write(tap, END2)
        wait_for(every, 1)
        out.append({'got': [g.hex() for g in drain(mine)]})
    json.dump(out, sys.stdout)

# ---- The comparison ----

def main():
    if len(sys.argv) > 1 and sys.argv[1] == '--peer':
        peer()
        return 0
    runner = sys.argv[1]
    lib = load_capture_library()
    if lib is None:
        print('no capture library on this host')
        return SKIP
    fails = []
    frames = corpus()
    named = []
    for e in EXPRESSIONS:
        for snap in (96, 65535):
            named.append(('%s/%d' % (e, snap), compile_expr(lib, e, 1, snap)))
    # Link type 0: the family word in the host's order (the board's, little-endian). The
    # library writes the family numbers of the host it runs on: IPv4 is 2 everywhere,
    # IPv6 the host's own (10 on this one), not the board's 24.
    null_frames = []
    for fam in (0, 1, 2, 10, 17, 18, 24, 28, 30, 0x02000000, 0x18000000):
        for body in (ipv4(OTHER, OTHER2, 6, tcp(1, 2)), ipv6(V6A, V6B, 6, tcp(1, 2)), b''):
            null_frames.append((fam, struct.pack('<I', fam) + body))
    null_cases = [('ip', 2), ('ip6', int(socket.AF_INET6))]
    null_progs = [compile_expr(lib, e, 0, 65535) for e, _ in null_cases]
    res = ours(runner, [(p, [f for _, f in null_frames]) for p in null_progs])
    for (e, fam), (valid, verdicts) in zip(null_cases, res):
        if not valid:
            fails.append('link type 0 %r: refused by the validator' % e)
            continue
        for (f, fr), v in zip(null_frames, verdicts):
            if (v != 0) != (f == fam) or (v != 0 and not isinstance(v, int)):
                fails.append('link type 0 %r, family %#x, %d bytes: %r' % (e, f, len(fr), v))

    cases = [(p, frames + [END1, END2]) for _, p in named]
    labels = [n for n, _ in named]
    for seed in (1, 2, 3):
        r = random.Random(seed)
        for i in range(300):
            p = random_program(r)
            cases.append((p, r.sample(frames, 20) + [END1, END2]))
            labels.append('seed %d program %d' % (seed, i))
    res = ours(runner, cases)
    for label, (prog, _), (valid, verdicts) in zip(labels, cases, res):
        if not valid:
            fails.append('%s: refused by the validator: %r' % (label, prog))
        for v in verdicts:
            if not isinstance(v, int):
                fails.append('%s: %s' % (label, v))
                break

    if fails:
        print('\n'.join(fails[:40]))
        print('%d failures before the host peer' % len(fails))
        return 1

    payload = json.dumps([(p, [f.hex() for f in fr[:-2]]) for p, fr in cases])
    try:
        proc = subprocess.run(['unshare', '-rn', sys.executable, os.path.abspath(__file__),
                               '--peer'], input=payload, capture_output=True, text=True,
                              timeout=900)
    except (OSError, subprocess.TimeoutExpired) as e:
        print('no namespace: %s' % e)
        return SKIP
    if proc.returncode != 0:
        print('no namespace or tap: %s' % proc.stderr.strip()[-400:])
        return SKIP
    host = json.loads(proc.stdout)
    compared = 0
    for label, (prog, fr), (valid, verdicts), h in zip(labels, cases, res, host):
        if 'refused' in h:
            fails.append('%s: the host refused the program: %s' % (label, h['refused']))
            continue
        def copy(f, v):
            return f[:min(v, len(f))].hex()
        want = [copy(f, v) for f, v in zip(fr[:-1], verdicts[:-1]) if v != 0]
        extra = [copy(fr[-1], verdicts[-1])] if verdicts[-1] != 0 else []
        got = h['got']
        compared += len(fr) - 2
        if got != want and got != want + extra:
            fails.append('%s: ours %r, host received %d frames (%s)' % (
                label, verdicts[:-2], len(got), [len(g) // 2 for g in got]))
    print('%d programs, %d frames compared with the host' % (len(cases), compared))
    if fails:
        print('\n'.join(fails[:40]))
        print('%d programs differ' % len(fails))
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main())
