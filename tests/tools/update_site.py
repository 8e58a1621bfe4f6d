#!/usr/bin/env python3
"""A small update site for the updater's tests.

Serves the files under --root on 127.0.0.1 and a free port, and prints "PORT <n>" once it
listens. It also answers proxy-form requests ("GET http://host:port/path HTTP/1.1") from the same
folder, so a test can point the updater's proxy at it and see the proxy path used.

Switches, each naming a URL path (for example /Tarvix/Tarvix.exe) and repeatable:
  --status PATH=CODE     answer with this status (3xx: with a Location header) and no file
  --truncate PATH=BYTES  announce the whole length but send only BYTES, then close
  --slow PATH=MS         send the body in 1000-byte pieces, MS milliseconds apart
  --stall PATH           send the headers, then nothing until the client goes away
  --no-length PATH       send no Content-Length (the body ends when the connection closes)
  --endless PATH         send the file again and again, without Content-Length, until the
                         client goes away
--log FILE appends every request line, as received, one per line.
--tls CERT KEY serves https with that certificate and key (PEM files).
"""

import argparse
import os
import posixpath
import socket
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def pairs(items, convert):
    table = {}
    for item in items or []:
        path, _, value = item.rpartition("=")
        table[path] = convert(value)
    return table


class Site:
    def __init__(self, args):
        self.root = os.path.abspath(args.root)
        self.status = pairs(args.status, int)
        self.truncate = pairs(args.truncate, int)
        self.slow = pairs(args.slow, int)
        self.stall = set(args.stall or [])
        self.no_length = set(args.no_length or [])
        self.endless = set(args.endless or [])
        self.log_path = args.log
        self.log_lock = threading.Lock()

    def log(self, line):
        if not self.log_path:
            return
        with self.log_lock, open(self.log_path, "a", encoding="utf-8") as f:
            f.write(line + "\n")


class Handler(BaseHTTPRequestHandler):
    site = None  # set before serving
    protocol_version = "HTTP/1.0"

    def log_message(self, fmt, *args):  # keep the test output quiet
        pass

    def url_path(self):
        target = self.path
        if target.startswith("http://") or target.startswith("https://"):
            target = urllib.parse.urlsplit(target).path or "/"
        return urllib.parse.unquote(target.split("?", 1)[0])

    def file_for(self, path):
        clean = posixpath.normpath(path)
        if clean.startswith("..") or "/../" in clean:
            return None
        full = os.path.join(self.site.root, clean.lstrip("/"))
        return full if os.path.isfile(full) else None

    def do_GET(self):
        self.site.log(self.requestline)
        path = self.url_path()
        code = self.site.status.get(path)
        if code is not None:
            self.send_response(code)
            if 300 <= code < 400:
                self.send_header("Location", path + "?moved")
            body = b"<html><body>status %d</body></html>" % code
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        full = self.file_for(path)
        if full is None:
            self.send_error(404, "File not found")
            return
        with open(full, "rb") as f:
            body = f.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        if path not in self.site.no_length and path not in self.site.endless:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        try:
            if path in self.site.stall:
                self.wfile.flush()
                self.wait_for_close()
                return
            if path in self.site.endless:
                self.send_endlessly(body)
                return
            if path in self.site.truncate:
                self.wfile.write(body[: self.site.truncate[path]])
                self.wfile.flush()
                self.connection.shutdown(socket.SHUT_RDWR)
                return
            delay = self.site.slow.get(path)
            if delay is None:
                self.wfile.write(body)
                return
            for start in range(0, len(body), 1000):
                self.wfile.write(body[start : start + 1000])
                self.wfile.flush()
                time.sleep(delay / 1000.0)
        except (BrokenPipeError, ConnectionResetError):
            pass

    def send_endlessly(self, body):
        body = body or b"x"
        chunk = body * max(1, 65536 // len(body))
        while True:
            self.wfile.write(chunk)

    def wait_for_close(self):
        self.connection.settimeout(0.2)
        while True:
            try:
                if not self.connection.recv(1):
                    return
            except socket.timeout:
                continue
            except OSError:
                return


def exit_with_parent(parent):
    # A test that dies without stopping the site must not leave it behind.
    while os.getppid() == parent:
        time.sleep(0.5)
    os._exit(0)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--log")
    parser.add_argument("--status", action="append")
    parser.add_argument("--truncate", action="append")
    parser.add_argument("--slow", action="append")
    parser.add_argument("--stall", action="append")
    parser.add_argument("--no-length", action="append")
    parser.add_argument("--endless", action="append")
    parser.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"))
    args = parser.parse_args()

    Handler.site = Site(args)
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if args.tls:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.tls[0], args.tls[1])
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print("PORT %d" % server.server_address[1], flush=True)
    threading.Thread(target=exit_with_parent, args=(os.getppid(),), daemon=True).start()
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
