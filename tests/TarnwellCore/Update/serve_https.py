#!/usr/bin/env python3
"""HTTPS server for the update tests.

    serve_https.py <root> <certificate.pem> <key.pem>

Binds to 127.0.0.1 on a free port and prints the port on its first line of output. Routes:
    /<file>                 the file below <root>, with Content-Length
    /nolength/<file>        the file without Content-Length, ended by closing the connection
    /status/<code>          that status with a short body
    /announce/<length>      a 200 response announcing <length> bytes, then a few bytes and the end
    /redirect?<url>         a 302 to <url>
    /trickle/<length>       a 200 response announcing <length> bytes, sent one byte every 50 ms
"""
import http.server
import os
import ssl
import sys
import time
import urllib.parse


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):
        pass

    def do_GET(self):
        parsed = urllib.parse.urlsplit(self.path)
        path = parsed.path
        if path.startswith("/status/"):
            body = b"status body"
            self.send_response(int(path[len("/status/"):]))
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        if path.startswith("/announce/"):
            self.send_response(200)
            self.send_header("Content-Length", path[len("/announce/"):])
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(b"x" * 16)
            self.close_connection = True
            return
        if path.startswith("/trickle/"):
            length = int(path[len("/trickle/"):])
            self.send_response(200)
            self.send_header("Content-Length", str(length))
            self.send_header("Connection", "close")
            self.end_headers()
            self.close_connection = True
            try:
                for _ in range(length):
                    self.wfile.write(b" ")
                    self.wfile.flush()
                    time.sleep(0.05)
            except OSError:
                pass
            return
        if path == "/redirect":
            self.send_response(302)
            self.send_header("Location", urllib.parse.unquote(parsed.query))
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        announce = True
        if path.startswith("/nolength/"):
            announce = False
            path = path[len("/nolength"):]
        file_path = os.path.join(sys.argv[1], urllib.parse.unquote(path).lstrip("/"))
        try:
            with open(file_path, "rb") as f:
                body = f.read()
        except OSError:
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        self.send_response(200)
        if announce:
            self.send_header("Content-Length", str(len(body)))
        else:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        self.wfile.write(body)


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[2], sys.argv[3])
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
