#!/usr/bin/env python3
"""FTP ends for the board's FTP proxy case (cases_filter_ftp.py), over the host's sockets
in a namespace of the tap or over pystack.py's scripted TCP on the socket cable.

    ftp_peer.py pyftpd ADDR DIR     pyftpdlib on ADDR:21 serving DIR (anonymous, read-only),
                                    foreign PORT addresses refused; its 227 text is the
                                    usual "227 Entering Passive Mode (...)";
    ftp_peer.py serve ADDR DIR      the same from this file's own server (no pyftpdlib);
    ftp_peer.py client MODE ADDR    ftplib against ADDR:21; MODE "map": an active RETR, LIST
                                    and a passive RETR of BIG_FILE; "rdr": a passive RETR
                                    trusting the 227 address. One JSON line of results.

The server refuses a PORT whose address is not the control connection's peer, so only a
correctly rewritten PORT gets a data connection."""
import hashlib
import json
import os
import socket
import sys
import threading
import time

FTP_PORT = 21
BIG_FILE = "big.bin"
BIG_SIZE = 1024 * 1024
IO_TIMEOUT = 60.0


def big_body():
    return bytes((i * 13 + (i >> 9) + 5) & 0xff for i in range(BIG_SIZE))


def sha(b):
    return hashlib.sha256(b).hexdigest()


def ip_text(b):
    return ".".join(str(x) for x in b)


# ---- Where connections come from: the host's sockets or pystack's TCP ----

class RealNet:
    def __init__(self, addr):
        self.addr = addr	# 4 bytes

    def listen(self, port):
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind((ip_text(self.addr), port))
        s.listen(4)
        return RealListener(s)

    def connect(self, addr, port):
        s = socket.create_connection((ip_text(addr), port), timeout=IO_TIMEOUT)
        s.settimeout(IO_TIMEOUT)
        return s


class RealListener:
    def __init__(self, s):
        self.s = s

    def port(self):
        return self.s.getsockname()[1]

    def accept(self, timeout):
        self.s.settimeout(timeout)
        c, a = self.s.accept()
        c.settimeout(IO_TIMEOUT)
        return c, a

    def close(self):
        self.s.close()


class PyNet:
    """pystack's TCP of one host; passive listeners on ports from 50000."""

    def __init__(self, stack):
        self.stack, self.addr = stack, stack.ip
        self.next_listen = 50000

    def listen(self, port):
        if port == 0:
            self.next_listen += 1
            port = self.next_listen
        return PyListener(self.stack.tcp.listen(port), port)

    def connect(self, addr, port):
        c = self.stack.tcp.connect(addr, port, 10)
        c.settimeout(IO_TIMEOUT)
        return c


class PyListener:
    def __init__(self, lst, port):
        self.lst, self._port = lst, port

    def port(self):
        return self._port

    def accept(self, timeout):
        c, a = self.lst.accept(timeout)
        c.settimeout(IO_TIMEOUT)
        return c, a

    def close(self):
        self.lst.close()


def read_all(conn):
    parts = []
    while True:
        b = conn.recv(65536)
        if not b:
            return b"".join(parts)
        parts.append(b)


class Lines:
    """CR LF lines of a connection."""

    def __init__(self, conn):
        self.conn, self.buf = conn, b""

    def line(self):
        while b"\r\n" not in self.buf:
            b = self.conn.recv(4096)
            if not b:
                raise EOFError("connection closed")
            self.buf += b
        ln, _, self.buf = self.buf.partition(b"\r\n")
        return ln.decode("latin-1")


# ---- The server ----

class Server:
    """Anonymous, read-only, one directory of files (name -> bytes)."""

    def __init__(self, net, files):
        self.net, self.files = net, files
        self.stop = False
        self.errors = []
        self.lst = net.listen(FTP_PORT)
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while not self.stop:
            try:
                conn, peer = self.lst.accept(0.5)
            except (socket.timeout, OSError):
                continue
            threading.Thread(target=self.session, args=(conn, peer[0]), daemon=True).start()

    def session(self, conn, peer):
        rd = Lines(conn)
        say = lambda text: conn.sendall(text.encode("latin-1") + b"\r\n")  # noqa: E731
        port_to, pasv = None, None
        try:
            say("220 ftp_peer ready")
            while True:
                ln = rd.line()
                cmd, _, arg = ln.partition(" ")
                cmd = cmd.upper()
                if cmd == "USER":
                    say("331 Password, please")
                elif cmd == "PASS":
                    say("230 Logged in")
                elif cmd == "SYST":
                    say("215 UNIX Type: L8")
                elif cmd == "TYPE":
                    say("200 Type set")
                elif cmd == "PWD":
                    say('257 "/" is the directory')
                elif cmd == "PORT":
                    n = [int(x) for x in arg.split(",")] if arg.count(",") == 5 else []
                    if len(n) != 6 or any(x > 255 for x in n):
                        say("501 Bad PORT")
                    elif ".".join(map(str, n[:4])) != peer:
                        say("501 Rejected data connection to foreign address %s" % ".".join(map(str, n[:4])))
                    else:
                        port_to, pasv = (bytes(n[:4]), n[4] * 256 + n[5]), None
                        say("200 PORT command successful")
                elif cmd == "PASV":
                    if pasv is not None:
                        pasv.close()
                    pasv, port_to = self.net.listen(0), None
                    a, p = self.net.addr, pasv.port()
                    say("227 Entering Passive Mode (%d,%d,%d,%d,%d,%d)." % (a[0], a[1], a[2], a[3], p >> 8, p & 0xff))
                elif cmd in ("LIST", "NLST", "RETR"):
                    if cmd == "RETR" and arg not in self.files:
                        say("550 No such file")
                        continue
                    if cmd == "RETR":
                        body = self.files[arg]
                    else:
                        body = "".join("-r--r--r-- 1 ftp ftp %d Jan 1 00:00 %s\r\n" % (len(v), k)
                                       for k, v in sorted(self.files.items())).encode()
                    if port_to is None and pasv is None:
                        say("425 Use PORT or PASV first")
                        continue
                    say("150 Opening data connection")
                    if pasv is not None:
                        data, _ = pasv.accept(IO_TIMEOUT)
                        pasv.close()
                        pasv = None
                    else:
                        data = self.net.connect(*port_to)
                        port_to = None
                    data.sendall(body)
                    data.shutdown(socket.SHUT_WR)
                    try:
                        read_all(data)
                    except (OSError, socket.timeout):
                        pass
                    data.close()
                    say("226 Transfer complete")
                elif cmd == "QUIT":
                    say("221 Goodbye")
                    conn.shutdown(socket.SHUT_WR)
                    return
                else:
                    say("502 Not implemented")
        except EOFError:
            pass
        except (OSError, socket.timeout) as e:
            self.errors.append("session of %s: %s" % (peer, e))

    def close(self):
        self.stop = True
        self.lst.close()


# ---- The client of the socket cable (ftplib's part over pystack) ----

class Client:
    def __init__(self, net, addr):
        self.net = net
        self.conn = net.connect(addr, FTP_PORT)
        self.rd = Lines(self.conn)
        self.reply()

    def reply(self):
        ln = self.rd.line()
        code = ln[:3]
        while ln[3:4] == "-" or ln[:3] != code:
            ln = self.rd.line()
        return ln

    def cmd(self, text):
        self.conn.sendall(text.encode() + b"\r\n")
        return self.reply()

    def login(self):
        if not self.cmd("USER anonymous").startswith("331") or not self.cmd("PASS x@").startswith("230"):
            raise RuntimeError("login refused")
        self.cmd("TYPE I")

    def transfer(self, what, passive, trust=True):
        if passive:
            r = self.cmd("PASV")
            if not r.startswith("227"):
                return "PASV: " + r
            n = [int(x) for x in r[r.index("(") + 1:r.index(")")].split(",")]
            addr = bytes(n[:4]) if trust else None
            r = self.cmd(what)
            if not r.startswith("150"):
                return "%s: %s" % (what, r)
            data = self.net.connect(addr, n[4] * 256 + n[5])
        else:
            lst = self.net.listen(0)
            a, p = self.net.addr, lst.port()
            r = self.cmd("PORT %d,%d,%d,%d,%d,%d" % (a[0], a[1], a[2], a[3], p >> 8, p & 0xff))
            if not r.startswith("200"):
                lst.close()
                return "PORT: " + r
            r = self.cmd(what)
            if not r.startswith("150"):
                lst.close()
                return "%s: %s" % (what, r)
            data, _ = lst.accept(IO_TIMEOUT)
            lst.close()
        got = read_all(data)
        data.close()
        r = self.reply()
        if not r.startswith("226"):
            return "after %s: %s" % (what, r)
        return got

    def quit(self):
        try:
            self.cmd("QUIT")
        except (OSError, EOFError, socket.timeout):
            pass


def results(mode, get):
    """The client's runs as a dict: what each got (a SHA-256 or a listing), or an error."""
    out = {}
    plan = [("active", "RETR " + BIG_FILE, False), ("list", "LIST", False),
            ("passive", "RETR " + BIG_FILE, True)] if mode == "map" else [("passive", "RETR " + BIG_FILE, True)]
    for name, what, passive in plan:
        try:
            got = get(what, passive)
        except (OSError, EOFError, socket.timeout, RuntimeError, ValueError) as e:
            got = "error %s" % e
        if isinstance(got, str):
            out[name] = got
        elif what == "LIST":
            out[name] = "list " + " ".join(ln.split()[-1] for ln in got.decode(errors="replace").splitlines() if ln)
        else:
            out[name] = "sha %s %d" % (sha(got), len(got))
    return out


def pystack_client(stack, mode, addr):
    net = PyNet(stack)
    try:
        c = Client(net, addr)
        c.login()
    except (OSError, EOFError, socket.timeout, RuntimeError) as e:
        return {"login": "error %s" % e}
    out = results(mode, lambda what, passive: c.transfer(what, passive))
    c.quit()
    return out


def ftplib_client(mode, addr):
    import ftplib
    f = ftplib.FTP()
    f.trust_server_pasv_ipv4_address = True
    try:
        f.connect(addr, FTP_PORT, timeout=IO_TIMEOUT)
        f.login()
        f.voidcmd("TYPE I")
    except (OSError, EOFError, ftplib.Error) as e:
        return {"login": "error %s" % e}

    def get(what, passive):
        f.set_pasv(passive)
        parts = []
        try:
            f.retrbinary(what, parts.append)
        except ftplib.Error as e:
            return "%s: %s" % (what, e)
        return b"".join(parts)
    out = results(mode, get)
    try:
        f.quit()
    except (OSError, EOFError, ftplib.Error):
        pass
    return out


def pyftpd(addr, root):
    from pyftpdlib.authorizers import DummyAuthorizer
    from pyftpdlib.handlers import FTPHandler
    from pyftpdlib.servers import FTPServer

    class Handler(FTPHandler):
        permit_foreign_addresses = False

        def respond(self, resp, logfun=None):
            # The usual capitals, which are what the proxy looks for.
            if resp.startswith("227 Entering passive mode"):
                resp = "227 Entering Passive Mode" + resp[len("227 Entering passive mode"):]
            return super().respond(resp, logfun) if logfun else super().respond(resp)
    auth = DummyAuthorizer()
    auth.add_anonymous(root)
    Handler.authorizer = auth
    server = FTPServer((addr, FTP_PORT), Handler)
    print("ftp_peer: serving", flush=True)
    server.serve_forever()


def main(argv):
    if argv[1] in ("pyftpd", "serve"):
        addr, root = argv[2], argv[3]
        if argv[1] == "pyftpd":
            import logging
            logging.disable(logging.CRITICAL)
            return pyftpd(addr, root)
        files = {n: open(os.path.join(root, n), "rb").read() for n in os.listdir(root)}
        srv = Server(RealNet(bytes(int(x) for x in addr.split("."))), files)
        print("ftp_peer: serving", flush=True)
        while True:
            time.sleep(3600)
        srv.close()
    if argv[1] == "client":
        print(json.dumps(ftplib_client(argv[2], argv[3])), flush=True)
        return 0
    raise SystemExit("usage: ftp_peer.py pyftpd|serve ADDR DIR | client map|rdr ADDR")


if __name__ == "__main__":
    sys.exit(main(sys.argv))
