#!/usr/bin/env python3
"""An HTTPS server on 127.0.0.1 for the catalog tests, with a certificate
from a CA made for this run: catalog_server.py ROOT CERTS [PORTFILE].
With CERTS "plain", plain HTTP instead (a loopback address may serve it).
With PORTFILE, the port is written there instead of to stdout.

Makes CERTS/ca.pem (the CA to trust) and a server certificate for
127.0.0.1 signed by it, and CERTS/other-ca.pem (a CA that signed nothing
here), then serves ROOT and prints the port on a line of its own. Paths
that start with a fault's name act it out on the rest of the path:
  /moved/P          a redirect to /P on the same origin
  /to-other-host/P  a redirect to https://localhost:PORT/P
  /to-http/P        a redirect to http://127.0.0.1:PORT/P
  /cut/P            P served, but a .dat file is cut off half way
"""
import http.server
import os
import ssl
import subprocess
import sys


def make_certificates(folder):
    def openssl(*args):
        subprocess.run(["openssl", *args], check=True, cwd=folder,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    for ca in ("ca", "other-ca"):
        openssl("req", "-x509", *ec, "-keyout", ca + ".key", "-out", ca + ".pem",
                "-days", "2", "-subj", "/CN=Korvex test " + ca)
    openssl("req", *ec, "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1")
    with open(os.path.join(folder, "server.ext"), "w") as ext:
        ext.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n")
    openssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
            "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "server.ext")


class Handler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def redirect(self, location):
        self.send_response(302)
        self.send_header("Location", location)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def do_GET(self):
        port = self.server.server_address[1]
        scheme = "https" if isinstance(self.request, ssl.SSLSocket) else "http"
        for prefix, target in (("/moved/", "/"),
                               ("/to-other-host/", "%s://localhost:%d/" % (scheme, port)),
                               ("/to-http/", "http://127.0.0.1:%d/" % port)):
            if self.path.startswith(prefix):
                return self.redirect(target + self.path[len(prefix):])
        if self.path.startswith("/cut/") and self.path.endswith(".dat"):
            path = self.translate_path(self.path[len("/cut"):])
            with open(path, "rb") as f:
                data = f.read()
            self.send_response(200)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data[: len(data) // 2])
            self.wfile.flush()
            self.close_connection = True
            return None
        if self.path.startswith("/cut/"):
            self.path = self.path[len("/cut"):]
        return super().do_GET()


def main():
    root, certs = sys.argv[1], sys.argv[2]
    handler = lambda *a, **k: Handler(*a, directory=root, **k)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    if certs != "plain":
        make_certificates(certs)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(os.path.join(certs, "server.pem"),
                                os.path.join(certs, "server.key"))
        server.socket = context.wrap_socket(server.socket, server_side=True)
    port = str(server.server_address[1])
    if len(sys.argv) > 3:
        with open(sys.argv[3] + ".new", "w") as f:
            f.write(port + "\n")
        os.replace(sys.argv[3] + ".new", sys.argv[3])
    else:
        print(port, flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
