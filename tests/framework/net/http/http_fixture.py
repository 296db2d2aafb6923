#!/usr/bin/env python3
"""The HTTP client tests' server: plain HTTP and two HTTPS ports on 127.0.0.1,
each bound to port 0, run in the background for one CTest run.

  http_fixture.py start <folder>   certificates made with openssl, servers
                                   started, <folder>/server.txt written
  http_fixture.py stop <folder>    the servers stopped

server.txt holds key=value lines: pid, http_port, https_port (a certificate
of the test CA, which the HTTPS test trusts for itself), https_untrusted_port
(a certificate of a CA nobody trusts) and ca_der_base64 (the test CA).

Paths the server answers (every request is logged; /log?tag=T returns and
drops the lines holding T, so that tests running at once keep apart):
  /status/N            status N
  /redirect?to=U[&cookie=C]   302 to U, with "Set-Cookie: C"
  /disposition?cd=V[&lm=1]    Content-Disposition V, no Content-Length,
                       Last-Modified when lm is given
  /slow?ms=N           the headers after N ms
  /parts?n=N&parts=P   N bytes (i mod 251) sent in P pieces with pauses
  /upload (POST)       a body over 1 MiB is not read, only logged
  anything else        200, the request's line, Cookie, User-Agent and X-Extra
"""
import base64
import http.server
import os
import signal
import socket
import ssl
import subprocess
import sys
import threading
import time
import urllib.parse

LOCK = threading.Lock()
LOG = []


def openssl(*args, cwd):
    subprocess.run(["openssl", *args], cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_ca(folder, name):
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", name + "-ca.key", "-out", name + "-ca.pem",
            "-days", "3", "-subj", "/CN=Tavrel " + name + " test CA",
            "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign",
            cwd=folder)


def make_server_cert(folder, name):
    with open(os.path.join(folder, name + ".ext"), "w") as f:
        f.write("subjectAltName=DNS:localhost,IP:127.0.0.1\nextendedKeyUsage=serverAuth\n"
                "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,keyEncipherment\n")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", name + ".key", "-out", name + ".csr",
            "-subj", "/CN=localhost", cwd=folder)
    openssl("x509", "-req", "-in", name + ".csr", "-CA", name + "-ca.pem", "-CAkey", name + "-ca.key",
            "-CAcreateserial", "-out", name + ".pem", "-days", "3", "-extfile", name + ".ext", cwd=folder)


class Handler(http.server.BaseHTTPRequestHandler):
    server_version = "TavrelTest/1"

    def log_message(self, *args):
        pass

    def note(self):
        with LOCK:
            LOG.append("%s %s | cookie=%s | length=%s | agent=%s" % (
                self.command, self.path, self.headers.get("Cookie", "-"),
                self.headers.get("Content-Length", "-"), self.headers.get("User-Agent", "-")))

    def answer(self, status, body, headers=()):
        data = body.encode()
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query)
        if url.path == "/log":
            tag = query.get("tag", [""])[0]
            with LOCK:
                mine = [line for line in LOG if tag and tag in line]
                LOG[:] = [line for line in LOG if line not in mine]
            self.answer(200, "\n".join(mine))
            return
        self.note()
        if url.path.startswith("/status/"):
            self.answer(int(url.path[8:]), "status")
        elif url.path == "/redirect":
            headers = [("Location", query["to"][0])]
            if "cookie" in query:
                headers.append(("Set-Cookie", query["cookie"][0]))
            self.answer(302, "moved", headers)
        elif url.path == "/disposition":
            self.send_response(200)
            self.send_header("Content-Disposition", query["cd"][0])
            if "lm" in query:
                self.send_header("Last-Modified", "Wed, 21 Oct 2015 07:28:00 GMT")
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(b"zip bytes")
            self.close_connection = True
        elif url.path == "/parts":
            # The body in pieces with pauses: each reaches the client alone.
            n, parts = int(query["n"][0]), int(query["parts"][0])
            data = bytes(i % 251 for i in range(n))
            self.send_response(200)
            self.send_header("Content-Length", str(n))
            self.end_headers()
            step = (n + parts - 1) // parts
            for i in range(0, n, step):
                self.wfile.write(data[i:i + step])
                self.wfile.flush()
                time.sleep(0.05)
        elif url.path == "/slow":
            time.sleep(int(query["ms"][0]) / 1000.0)
            self.answer(200, "late")
        else:
            self.answer(200, "line=%s %s\ncookie=%s\nagent=%s\nextra=%s\n" % (
                self.command, self.path, self.headers.get("Cookie", "-"), self.headers.get("User-Agent", "-"),
                self.headers.get("X-Extra", "-")))

    def do_POST(self):
        self.note()
        length = int(self.headers.get("Content-Length", "0"))
        if length > (1 << 20):
            self.close_connection = True
            self.answer(200, "not read")
            return
        body = self.rfile.read(length)
        self.answer(200, "got=%d:%s" % (len(body), body.decode(errors="replace")))


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # refused handshakes and dropped uploads are part of the tests


def serve(folder):
    servers = []
    plain = Server(("127.0.0.1", 0), Handler)
    servers.append(plain)
    ports = {"http_port": plain.server_address[1]}
    for key, name in (("https_port", "trusted"), ("https_untrusted_port", "stranger")):
        s = Server(("127.0.0.1", 0), Handler)
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(os.path.join(folder, name + ".pem"), os.path.join(folder, name + ".key"))
        s.socket = ctx.wrap_socket(s.socket, server_side=True)
        servers.append(s)
        ports[key] = s.server_address[1]
    with open(os.path.join(folder, "trusted-ca.pem")) as f:
        pem = f.read()
    der = ssl.PEM_cert_to_DER_cert(pem)
    lines = ["pid=%d" % os.getpid()] + ["%s=%d" % kv for kv in ports.items()]
    lines.append("ca_der_base64=" + base64.b64encode(der).decode())
    tmp = os.path.join(folder, "server.txt.tmp")
    with open(tmp, "w") as f:
        f.write("\n".join(lines) + "\n")
    os.replace(tmp, os.path.join(folder, "server.txt"))
    for s in servers[1:]:
        threading.Thread(target=s.serve_forever, daemon=True).start()
    signal.signal(signal.SIGTERM, lambda *a: os._exit(0))
    plain.serve_forever()


def stop(folder):
    info = os.path.join(folder, "server.txt")
    try:
        with open(info) as f:
            pid = int([l for l in f if l.startswith("pid=")][0][4:])
        os.kill(pid, signal.SIGTERM)
    except (OSError, IndexError, ValueError):
        pass
    for name in ("server.txt",):
        try:
            os.remove(os.path.join(folder, name))
        except OSError:
            pass


def start(folder):
    os.makedirs(folder, exist_ok=True)
    stop(folder)  # a server a killed run left behind
    for name in ("trusted", "stranger"):
        make_ca(folder, name)
        make_server_cert(folder, name)
    pid = os.fork()
    if pid == 0:
        os.setsid()
        # Nothing of CTest's may stay open here: it waits for the pipes' end.
        devnull = os.open(os.devnull, os.O_RDWR)
        for fd in (0, 1, 2):
            os.dup2(devnull, fd)
        os.closerange(3, 256)
        try:
            serve(folder)
        finally:
            os._exit(1)
    deadline = time.time() + 30
    while time.time() < deadline:
        if os.path.exists(os.path.join(folder, "server.txt")):
            print("http fixture: serving, pid %d" % pid)
            return 0
        if os.waitpid(pid, os.WNOHANG)[0]:
            print("http fixture: the server ended at start", file=sys.stderr)
            return 1
        time.sleep(0.05)
    print("http fixture: no server.txt after 30 s", file=sys.stderr)
    return 1


if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] not in ("start", "stop"):
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(start(sys.argv[2]) if sys.argv[1] == "start" else stop(sys.argv[2]) or 0)
