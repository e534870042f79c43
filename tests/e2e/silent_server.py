#!/usr/bin/python3
"""A loopback server that takes connections and never answers: prints its port, writes one
line to FILE for each connection it takes, and ends after 120 s or at SIGTERM."""
import signal
import socket
import sys
import time

signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
listener.bind(("127.0.0.1", 0))
listener.listen(8)
listener.settimeout(0.2)
print(listener.getsockname()[1], flush=True)
held = []
end = time.monotonic() + 120
while time.monotonic() < end:
    try:
        connection, _ = listener.accept()
    except socket.timeout:
        continue
    held.append(connection)
    with open(sys.argv[1], "a") as log:
        log.write("connected\n")
