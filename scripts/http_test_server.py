#!/usr/bin/env python3
"""A small HTTP/1.1 server for tests, on 127.0.0.1 only (python3 standard library only).

Usage: http_test_server.py [--tls CERTFILE KEYFILE] [ROOT]

With --tls the server speaks HTTPS with the given PEM certificate and key.

Binds 127.0.0.1 on a port the system picks and prints that port alone on the first line of stdout
(flushed), then serves until it is terminated (SIGTERM/SIGINT). It also ends by itself when the
process that started it goes away, so a crashed test leaves no server behind.
Every request is logged to stderr as "METHOD PATH" followed by its headers, one per line indented by
two blanks, and once its answer is over by the line "  => STATUS, N body bytes" (N counts the body
bytes actually written, so a cut or abandoned answer shows what left the server).

Paths (GET and HEAD; query strings are ignored unless stated):
  /<file>                  a file under ROOT (no ROOT: 404); "..", absolute and symlinked paths that
                           leave ROOT answer 404. Content-Length is sent, with a strong ETag (from
                           the file's size and modification time) and Last-Modified. Range requests
                           "bytes=N-" and "bytes=N-M" answer 206 with Content-Range (416 past the
                           end); with If-Range the range is served only when it names the current
                           ETag or Last-Modified, else the whole file with 200. Query options:
                             cut=N        the answer's headers announce its full length, but only N
                                          body bytes follow, then the connection closes;
                             cuts=K       only the first K answers to this exact path and query are
                                          cut (later ones are whole); default: every one;
                             etag=V       send ETag "V" instead (etag=none: no ETag);
                             modified=none  send no Last-Modified;
                             range=ignore answer every Range request with the whole file (200);
                             if-range=ignore  serve the range even when If-Range does not match.
                           Several ranges ("bytes=A-B,C-D,…") answer 206 multipart/byteranges, one
                           part per range in the order asked; with the query option
                             multirange=first  only the first range, as a plain 206;
                             multirange=whole  the whole file (200).
  /status/<code>           answers <code> with the body "status <code>\n" (any code 100-599; 204 and
                           304 carry no body).
  /nul                     200, body "before" NUL "after" (a NUL in the body's first block).
  /nul-blocks              200, 70000 bytes in 32768-byte blocks: 'a' * 100, NUL, 'b' up to the end of
                           the first block; 'c' * 50, NUL, 'd' up to the end of the second; 'e' to the
                           end (a NUL in each of the first two blocks, none in the third).
                           Add ?chunk=N to send it with chunked transfer in N-byte chunks.
  /chunked?size=N&chunk=K  200, N bytes (a repeating 0-9 pattern) with chunked transfer encoding in
                           K-byte chunks (default N=1000, K=7).
  /no-length?size=N        200, N bytes (pattern), no Content-Length; the connection closes to end it.
  /truncated?size=N&sent=M 200, announces Content-Length N but sends M bytes (pattern), then closes
                           (defaults N=1000, M=100).
  /stall?size=N&sent=M     200, announces Content-Length N, sends M bytes (pattern), then sends nothing
                           more until the client leaves (defaults N=1000, M=100).
  /slow?size=N&delay=S&chunk=K   200, N bytes (pattern) in K-byte pieces with S seconds between them
                           (defaults N=10, S=0.2, K=1); Content-Length is sent.
  /endless?chunk=K         200 without Content-Length, the pattern in K-byte pieces (default 4096) without
                           end, until the client leaves.
  /redirect?to=URL&code=C  answers C (default 302) with Location URL (default /status/200) and the
                           body "redirecting\n". URL may be another path of this server (relative)
                           or an absolute address (another server, another scheme).
  /echo-headers            200, text/plain body listing the request's headers, "Name: value" per line.
  /set-cookie?name=N&value=V  200 with "Set-Cookie: N=V; Path=/" and the body "cookie set\n".
  /silent                  accepts and reads the request, then sends nothing until the client leaves.
Anything else answers 404 with the body "not found\n".
"""
import email.utils
import os
import re
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LOG_LOCK = threading.Lock()
# How many answers each cut path (path and query) has had, for cuts=K.
CUT_COUNTS = {}
CUT_LOCK = threading.Lock()


def log(text: str):
    with LOG_LOCK:
        sys.stderr.write(text)
        sys.stderr.flush()


class CountingWriter:
    """Wraps the connection's output and counts the bytes that went out."""

    def __init__(self, raw):
        self.raw = raw
        self.count = 0

    def write(self, data):
        written = self.raw.write(data)
        self.count += len(data) if written is None else written
        return written

    def flush(self):
        self.raw.flush()

    def __getattr__(self, name):
        return getattr(self.raw, name)


def pattern(size: int) -> bytes:
    return (b"0123456789" * (size // 10 + 1))[:size]


def nul_blocks() -> bytes:
    block = 32768
    first = b"a" * 100 + b"\0" + b"b" * (block - 101)
    second = b"c" * 50 + b"\0" + b"d" * (block - 51)
    return first + second + b"e" * (70000 - 2 * block)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "TestServer/1.0"
    root = None

    def log_message(self, fmt, *args):
        pass

    def setup(self):
        super().setup()
        self.wfile = CountingWriter(self.wfile)

    def send_response(self, code, message=None):
        self._status = code
        super().send_response(code, message)

    def end_headers(self):
        super().end_headers()
        self._body_start = self.wfile.count

    def _log_request(self):
        lines = [f"{self.command} {self.path}"] + [f"  {k}: {v}" for k, v in self.headers.items()]
        log("\n".join(lines) + "\n")

    def _send(self, code: int, body: bytes = b"", headers=(), length=True):
        self.send_response(code)
        self.send_header("Content-Type", "application/octet-stream")
        for name, value in headers:
            self.send_header(name, value)
        if length:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD" and body:
            self.wfile.write(body)

    def _chunked(self, body: bytes, chunk: int):
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        if self.command == "HEAD":
            return
        chunk = max(1, chunk)
        for i in range(0, len(body), chunk):
            piece = body[i:i + chunk]
            self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
            self.wfile.flush()
        self.wfile.write(b"0\r\n\r\n")

    def do_HEAD(self):
        self.do_GET()

    def do_GET(self):
        self._log_request()
        self._status, self._body_start = 0, None
        try:
            self._answer()
        finally:
            start = self._body_start if self._body_start is not None else self.wfile.count
            log("  => %d, %d body bytes\n" % (self._status, self.wfile.count - start))

    def _answer(self):
        url = urllib.parse.urlsplit(self.path)
        query = {k: v[-1] for k, v in urllib.parse.parse_qs(url.query).items()}
        path = urllib.parse.unquote(url.path)

        def num(name, default):
            try:
                return int(query.get(name, default))
            except ValueError:
                return default

        if path.startswith("/status/"):
            try:
                code = int(path[len("/status/"):])
            except ValueError:
                code = 400
            if not 100 <= code <= 599:
                code = 400
            if code in (204, 304):
                self._send(code, b"", length=False)
            else:
                self._send(code, b"status %d\n" % code)
        elif path == "/nul":
            self._send(200, b"before\0after")
        elif path == "/nul-blocks":
            if "chunk" in query:
                self._chunked(nul_blocks(), num("chunk", 7))
            else:
                self._send(200, nul_blocks())
        elif path == "/chunked":
            self._chunked(pattern(num("size", 1000)), num("chunk", 7))
        elif path == "/no-length":
            self.close_connection = True
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Connection", "close")
            self.end_headers()
            if self.command != "HEAD":
                self.wfile.write(pattern(num("size", 1000)))
        elif path in ("/truncated", "/stall"):
            # Announces `size` bytes and sends `sent`; then /truncated closes, /stall falls silent.
            self.close_connection = True
            size, sent = num("size", 1000), num("sent", 100)
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(size))
            self.end_headers()
            if self.command != "HEAD":
                self.wfile.write(pattern(min(sent, size)))
                self.wfile.flush()
                if path == "/stall":
                    self._wait_for_client_to_leave()
        elif path == "/slow":
            size, chunk = num("size", 10), max(1, num("chunk", 1))
            try:
                delay = float(query.get("delay", 0.2))
            except ValueError:
                delay = 0.2
            body = pattern(size)
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(size))
            self.end_headers()
            if self.command != "HEAD":
                for i in range(0, size, chunk):
                    if i:
                        time.sleep(delay)
                    self.wfile.write(body[i:i + chunk])
                    self.wfile.flush()
        elif path == "/endless":
            self.close_connection = True
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Connection", "close")
            self.end_headers()
            if self.command != "HEAD":
                piece = pattern(max(1, num("chunk", 4096)))
                try:
                    while True:
                        self.wfile.write(piece)
                        self.wfile.flush()
                except OSError:
                    pass  # the client left
        elif path == "/redirect":
            self._send(num("code", 302), b"redirecting\n", headers=[("Location", query.get("to", "/status/200"))])
        elif path == "/echo-headers":
            text = "".join(f"{k}: {v}\n" for k, v in self.headers.items())
            self._send(200, text.encode("utf-8"), headers=[("Content-Type", "text/plain")])
        elif path == "/set-cookie":
            cookie = "%s=%s; Path=/" % (query.get("name", "session"), query.get("value", "1"))
            self._send(200, b"cookie set\n", headers=[("Set-Cookie", cookie)])
        elif path == "/silent":
            self.close_connection = True
            self._wait_for_client_to_leave()
        else:
            file = self._file(path)
            if file is None:
                self._send(404, b"not found\n")
            else:
                self._serve_file(file, query, num)

    def _serve_file(self, file, query, num):
        size = os.path.getsize(file)
        mtime = os.stat(file).st_mtime_ns
        etag = query.get("etag", "%x-%x" % (size, mtime))
        validators = []
        if etag != "none":
            validators.append(("ETag", '"%s"' % etag))
        if query.get("modified") != "none":
            validators.append(("Last-Modified", email.utils.formatdate(mtime / 1e9, usegmt=True)))

        start, end, code = 0, size, 200
        wanted = self._range(size) if query.get("range") != "ignore" else None
        if isinstance(wanted, list):
            if query.get("multirange") == "first":
                wanted = wanted[0]
            elif query.get("multirange") == "whole":
                wanted = None
            else:
                self._send_ranges(file, size, wanted, validators)
                return
        if wanted == "unsatisfiable":
            self._send(416, b"", headers=[("Content-Range", "bytes */%d" % size)] + validators)
            return
        if wanted is not None:
            condition = self.headers.get("If-Range")
            current = [v for _, v in validators]
            if condition is None or condition in current or query.get("if-range") == "ignore":
                start, end, code = wanted[0], wanted[1], 206

        headers = list(validators)
        if code == 206:
            headers.append(("Content-Range", "bytes %d-%d/%d" % (start, end - 1, size)))
        # Streamed, so large packages (benchmarks) cost no memory.
        self.send_response(code)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Accept-Ranges", "bytes")
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(end - start))
        self.end_headers()
        if self.command == "HEAD":
            return
        left = end - start
        if "cut" in query and self._take_cut(query.get("cuts")):
            left = min(left, num("cut", left))
            self.close_connection = True
        with open(file, "rb") as f:
            f.seek(start)
            while left > 0:
                block = f.read(min(1 << 20, left))
                if not block:
                    break
                self.wfile.write(block)
                left -= len(block)
        self.wfile.flush()

    def _range(self, size):
        """(start, end) of a single "bytes=" range, a list of them for several, "unsatisfiable", or
        None (no usable Range)."""
        header = self.headers.get("Range", "").strip()
        if not header.startswith("bytes="):
            return None
        wanted = []
        for item in header[len("bytes="):].split(","):
            match = re.fullmatch(r"(\d+)-(\d*)", item.strip())
            if not match:
                return None
            start = int(match.group(1))
            end = min(int(match.group(2)) + 1, size) if match.group(2) else size
            if start < size and end > start:
                wanted.append((start, end))
        if not wanted:
            return "unsatisfiable"
        return wanted[0] if len(wanted) == 1 else wanted

    def _send_ranges(self, file, size, wanted, validators):
        """206 multipart/byteranges: one part per range, in the order asked."""
        boundary = "range-boundary-%x" % size
        body = bytearray()
        with open(file, "rb") as f:
            for start, end in wanted:
                f.seek(start)
                body += b"\r\n--%s\r\nContent-Type: application/octet-stream\r\n" % boundary.encode()
                body += b"Content-Range: bytes %d-%d/%d\r\n\r\n" % (start, end - 1, size)
                body += f.read(end - start)
        body += b"\r\n--%s--\r\n" % boundary.encode()
        self.send_response(206)
        self.send_header("Content-Type", "multipart/byteranges; boundary=" + boundary)
        for name, value in validators:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(bytes(body))

    def _take_cut(self, cuts):
        """Whether this answer is cut: always without cuts=K, else only the first K for this path."""
        if cuts is None:
            return True
        with CUT_LOCK:
            done = CUT_COUNTS.get(self.path, 0)
            CUT_COUNTS[self.path] = done + 1
        try:
            return done < int(cuts)
        except ValueError:
            return False

    def _wait_for_client_to_leave(self):
        try:
            while self.rfile.read(1):
                pass
        except OSError:
            pass

    def _file(self, path: str):
        if self.root is None:
            return None
        candidate = os.path.realpath(os.path.join(self.root, path.lstrip("/")))
        if os.path.commonpath([candidate, self.root]) != self.root or not os.path.isfile(candidate):
            return None
        return candidate


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = False

    def handle_error(self, request, client_address):
        pass  # clients that hang up early are part of the tests


def main() -> int:
    args = sys.argv[1:]
    tls = None
    if len(args) >= 3 and args[0] == "--tls":
        tls, args = (args[1], args[2]), args[3:]
    root = os.path.realpath(args[0]) if args else None
    Handler.root = root
    server = Server(("127.0.0.1", 0), Handler)
    if tls:
        import ssl

        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(tls[0], tls[1])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)

    parent = os.getppid()

    def watch_parent():
        while os.getppid() == parent:
            time.sleep(0.5)
        server.shutdown()

    threading.Thread(target=watch_parent, daemon=True).start()
    try:
        server.serve_forever(poll_interval=0.1)
    except KeyboardInterrupt:
        pass
    server.server_close()
    return 0


if __name__ == "__main__":
    import signal

    signal.signal(signal.SIGTERM, lambda *_: (_ for _ in ()).throw(KeyboardInterrupt()))
    sys.exit(main())
