#!/usr/bin/env python3
"""The far end of the simulated board's Ethernet for the tulip test programs.

Runs vorir-sim on one of the programs and plays the other side of the cable:
  --script tx   checks the frames tulip_tx sends (A, B, C padded, D, end, nothing else);
  --script rx   answers tulip_rx's "ready1"/"ready2" with the frames it expects;
over a Unix datagram socket the peer binds (the simulator connects to it), or:
  --tap NAME    over the tap NAME, watched with a raw packet socket (run it inside a
                network namespace of its own: frames go nowhere else);
  --pcap-only   the simulator writes a capture file, which tshark must read back.
--replay-check also records the run's journal and replays it: the replayed run must
pass and print exactly what the live one printed.
Exit status 0 on success, 77 when the test cannot run here, 1 on failure ("FAIL: ...").
"""
import argparse
import os
import shutil
import socket
import subprocess
import sys
import tempfile

BOARD = bytes.fromhex("020000000001")
PEER = bytes.fromhex("020000000002")
OTHER = bytes.fromhex("020000000099")
GROUP_A = bytes.fromhex("01005e000001")
GROUP_B = bytes.fromhex("01005e000002")
BCAST = b"\xff" * 6
TYPE = b"\x88\xb5"
TIMEOUT = 120


def fail(why):
    print("FAIL: " + why)
    sys.exit(1)


def frame(dst, src, text, length):
    """The test programs' frame layout: header, text, NUL, then bytes i & 0xff."""
    f = bytearray(dst + src + TYPE + text.encode() + b"\0")
    while len(f) < length:
        f.append(len(f) & 0xFF)
    return bytes(f[:length])


def sim_command(args, net, extra=()):
    return [args.sim, "--deterministic", "--quiet", "--max-insns", "2000000000",
            "--ethaddr", "02:00:00:00:00:01", *net, *extra,
            os.path.join(args.images, "tulip_" + args.script)]


def finish(proc, what):
    try:
        out, err = proc.communicate(timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        proc.kill()
        out, err = proc.communicate()
        fail(what + ": the simulator did not finish")
    sys.stdout.write(out.decode(errors="replace"))
    sys.stderr.write(err.decode(errors="replace"))
    if proc.returncode != 0:
        fail("%s: the simulator exited with status %d" % (what, proc.returncode))
    return out


def expected_tx():
    c = bytearray(frame(PEER, BOARD, "C", 30))
    c += bytes(60 - len(c))
    return [frame(PEER, BOARD, "A", 100), frame(PEER, BOARD, "B", 300), bytes(c),
            frame(PEER, BOARD, "D", 1514), frame(PEER, BOARD, "end", 64)]


def check_tx(frames):
    want = expected_tx()
    if len(frames) != len(want):
        fail("got %d frames from the board, expected %d" % (len(frames), len(want)))
    for i, (got, exp) in enumerate(zip(frames, want)):
        if got != exp:
            fail("frame %d differs: got %d bytes %s..., expected %d bytes %s..."
                 % (i, len(got), got[:20].hex(), len(exp), exp[:20].hex()))


def run_socket(args, tmp):
    path = os.path.join(tmp, "net.sock")
    s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    s.bind(path)
    s.settimeout(TIMEOUT)
    journal = os.path.join(tmp, "journal.pcap")
    extra = ["--net-record", journal] if args.replay_check else []
    proc = subprocess.Popen(sim_command(args, ["--net", "socket:" + path], extra),
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        data, board = s.recvfrom(65536)
        if data:
            fail("the simulator's first datagram is not its empty announcement")

        def recv():
            while True:
                try:
                    f, _ = s.recvfrom(65536)
                except socket.timeout:
                    fail("nothing more from the board")
                if f:
                    return f

        def send(f):
            s.sendto(f, board)

        if args.script == "tx":
            check_tx([recv() for _ in range(5)])
        else:
            def expect(text):
                f = recv()
                if f != frame(PEER, BOARD, text, 64):
                    fail("expected \"%s\" from the board, got %s" % (text, f[:24].hex()))
            expect("ready1")
            for dst, text, n in [(OTHER, "o1", 64), (BOARD, "m1", 64), (GROUP_A, "g1", 64),
                                 (GROUP_B, "g2", 64), (BCAST, "b1", 64), (BOARD, "end1", 100)]:
                send(frame(dst, PEER, text, n))
            expect("ready2")
            for text in ("x1", "x2", "x3"):
                send(frame(BOARD, PEER, text, 64))
            expect("done")
    finally:
        if proc.poll() is None and sys.exc_info()[0] is not None:
            proc.kill()
    live = finish(proc, "live run")
    s.close()
    if args.replay_check:
        proc = subprocess.Popen(sim_command(args, ["--net", "replay:" + journal]),
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        again = finish(proc, "replay")
        if again != live:
            fail("the replayed run printed something else than the live one")


def run_tap(args):
    try:
        raw = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(0x0003))
        raw.bind((args.tap, 0))
    except OSError as e:
        print("SKIP: no raw packet socket on %s: %s" % (args.tap, e))
        sys.exit(77)
    raw.settimeout(TIMEOUT)
    proc = subprocess.Popen(sim_command(args, ["--net", "tap:" + args.tap]),
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    frames = []
    try:
        while len(frames) < 5:
            try:
                f = raw.recv(65536)
            except socket.timeout:
                fail("only %d frames arrived on %s" % (len(frames), args.tap))
            # The host's own traffic on the interface is not the board's.
            if f[6:12] == BOARD:
                frames.append(f)
    finally:
        if len(frames) < 5 and proc.poll() is None:
            proc.kill()
    finish(proc, "tap run")
    check_tx(frames)


def run_pcap(args, tmp):
    tshark = shutil.which("tshark")
    if not tshark:
        fail("tshark is not installed (tools/setup.sh installs it)")
    cap = os.path.join(tmp, "tx.pcap")
    finish(subprocess.Popen(sim_command(args, ["--net", "pcap:" + cap]),
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE), "capture run")
    out = subprocess.run([tshark, "-r", cap, "-T", "fields", "-e", "frame.len", "-e", "eth.dst",
                          "-e", "eth.src", "-e", "eth.type"], capture_output=True, text=True,
                         timeout=TIMEOUT)
    if out.returncode != 0:
        fail("tshark could not read the capture: " + out.stderr.strip())
    rows = [line.split("\t") for line in out.stdout.splitlines() if line.strip()]
    want = [[str(len(f)), "02:00:00:00:00:02", "02:00:00:00:00:01", "0x88b5"] for f in expected_tx()]
    if rows != want:
        fail("tshark read %r, expected %r" % (rows, want))


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--sim", required=True)
    p.add_argument("--images", required=True)
    p.add_argument("--script", choices=["tx", "rx"], required=True)
    p.add_argument("--tap")
    p.add_argument("--pcap-only", action="store_true")
    p.add_argument("--replay-check", action="store_true")
    args = p.parse_args()
    with tempfile.TemporaryDirectory() as tmp:
        if args.tap:
            run_tap(args)
        elif args.pcap_only:
            run_pcap(args, tmp)
        else:
            run_socket(args, tmp)
    print("peer: ok")


if __name__ == "__main__":
    main()
