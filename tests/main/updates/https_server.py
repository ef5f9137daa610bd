#!/usr/bin/env python3
"""A loopback HTTPS server for the updater's tests.

Usage: https_server.py --cert server.pem --key server.key --routes routes.json [--log requests.log]
       [--header-log headers.log] [--plain | --mixed]

Prints the port it listens on (127.0.0.1) as its first line. The routes file
is read again for every request, so a test may change it between requests. It
maps a path to what the answer does:

  {"/latest.json": {"status": 200, "body": "...", "headers": {"X": "y"}}}

  status       HTTP status (default 200)
  body         text of the body, or body_file: a file whose bytes are the body
  headers      extra headers (a "Location" makes a redirect with status 302)
  chunks       byte counts: the body is sent in these pieces, one at a time
  chunked      true: Transfer-Encoding chunked instead of a Content-Length
  truncate_at  announce the whole length, send this many bytes, then close
  stall_after  send this many bytes, then send nothing more for a long time
  announce     the Content-Length to announce instead of the body's (the body is cut to it)
  pad_to       the body goes on after its text up to this many bytes, with bytes 0 to 255
               over and over, sent as it is made (for bodies too large to hold)

Unknown paths answer 404. --plain serves plain http (for redirect targets);
--mixed serves https and plain http on the same port, told apart by the first
byte a client sends. Each request's path is appended to the log file; the
header log gets "SCHEME PATH AUTHORIZATION" ("-" for none) for each request.
"""

import argparse
import http.server
import json
import socket
import ssl
import sys
import threading
import time


def build_handler(options):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def do_GET(self):
            if options.log:
                with open(options.log, "a") as log:
                    log.write(self.path + "\n")
            if options.header_log:
                scheme = "https" if isinstance(self.connection, ssl.SSLSocket) else "http"
                with open(options.header_log, "a") as log:
                    log.write("%s %s %s\n" % (scheme, self.path, self.headers.get("Authorization", "-")))
            with open(options.routes) as file:
                routes = json.load(file)
            route = routes.get(self.path)
            if route is None:
                self.answer(404, b"not found", {})
                return
            if "body_file" in route:
                with open(route["body_file"], "rb") as file:
                    body = file.read()
            else:
                body = route.get("body", "").encode()
            headers = dict(route.get("headers", {}))
            if "pad_to" in route:
                self.send_padded(body, route["pad_to"])
                return
            status = route.get("status", 302 if "Location" in headers else 200)
            self.send_response(status)
            for name, value in headers.items():
                self.send_header(name, value)
            if route.get("chunked"):
                self.send_header("Transfer-Encoding", "chunked")
            else:
                self.send_header("Content-Length", str(route.get("announce", len(body))))
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.flush()
            pieces = route.get("chunks") or [len(body)]
            if "truncate_at" in route:
                pieces = [route["truncate_at"]]
            if "stall_after" in route:
                pieces = [route["stall_after"]]
            offset = 0
            for size in pieces:
                piece = body[offset : offset + size]
                offset += size
                if not piece:
                    continue
                if route.get("chunked"):
                    self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
                else:
                    self.wfile.write(piece)
                self.wfile.flush()
                # One TLS record per piece, and time for the client to read it.
                time.sleep(0.05)
            if "stall_after" in route:
                time.sleep(3600)
            if "truncate_at" in route:
                self.close_connection = True
                return
            if route.get("chunked") and offset >= len(body):
                self.wfile.write(b"0\r\n\r\n")
                self.wfile.flush()
            self.close_connection = True

        def send_padded(self, head, size):
            self.send_response(200)
            self.send_header("Content-Length", str(size))
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(head)
            block = bytes(range(256)) * 4096
            sent = len(head)
            while sent < size:
                piece = block[: min(len(block), size - sent)]
                self.wfile.write(piece)
                sent += len(piece)
            self.wfile.flush()
            self.close_connection = True

        def answer(self, status, body, headers):
            self.send_response(status)
            for name, value in headers.items():
                self.send_header(name, value)
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(body)
            self.close_connection = True

    return Handler


class MixedServer(http.server.ThreadingHTTPServer):
    """https and plain http on one port: a TLS client speaks first with a
    handshake record (0x16)."""

    tls = None

    def get_request(self):
        connection, address = self.socket.accept()
        try:
            first = connection.recv(1, socket.MSG_PEEK)
        except OSError:
            first = b""
        if first == b"\x16":
            connection = self.tls.wrap_socket(connection, server_side=True)
        return connection, address


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--routes", required=True)
    parser.add_argument("--log")
    parser.add_argument("--header-log")
    parser.add_argument("--plain", action="store_true")
    parser.add_argument("--mixed", action="store_true")
    options = parser.parse_args()

    kind = MixedServer if options.mixed else http.server.ThreadingHTTPServer
    server = kind(("127.0.0.1", 0), build_handler(options))
    server.daemon_threads = True
    if options.mixed:
        server.tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        server.tls.load_cert_chain(options.cert, options.key)
    elif not options.plain:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(options.cert, options.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    # Ends with its parent: when stdin closes.
    threading.Thread(target=lambda: (sys.stdin.read(), server.shutdown()), daemon=True).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
