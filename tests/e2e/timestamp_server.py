#!/usr/bin/env python3
"""An RFC 3161 time-stamping authority on 127.0.0.1 for the signing test: each request posted to
it is answered by `openssl ts -reply`, signed with the given certificate and key. Prints its port
once it listens, then serves until it is killed.

timestamp_server.py CERTIFICATE KEY FOLDER (FOLDER: its configuration and serial numbers)"""
import http.server
import pathlib
import subprocess
import sys

certificate, key, folder = sys.argv[1:4]
config = pathlib.Path(folder) / "tsa.cnf"
config.write_text(f"""[ tsa ]
default_tsa = tsa_config
[ tsa_config ]
serial = {folder}/tsa.serial
signer_cert = {certificate}
signer_key = {key}
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256, sha384, sha512
accuracy = secs:1
ess_cert_id_alg = sha256
""")
(pathlib.Path(folder) / "tsa.serial").write_text("01\n")


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        query = self.rfile.read(int(self.headers["Content-Length"]))
        reply = subprocess.run(["openssl", "ts", "-reply", "-config", str(config), "-queryfile", "/dev/stdin",
                                "-out", "/dev/stdout"], input=query, capture_output=True)
        if reply.returncode != 0 or not reply.stdout:
            sys.stderr.write(reply.stderr.decode(errors="replace"))
            self.send_error(500, "openssl ts -reply failed")
            return
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(reply.stdout)))
        self.end_headers()
        self.wfile.write(reply.stdout)

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
