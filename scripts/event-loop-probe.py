#!/usr/bin/env python3
"""Measures how long the desktop program's event loop stops, from outside: asks the program's
shell-integration socket for its version every 20 ms and times each answer, which the program
gives from its event loop. Runs until it is ended (SIGTERM) or the program closes the socket.
Each answer's wait in milliseconds goes to the output file as "<time asked> <ms>" (the time in
seconds since the epoch), the first answer's (which waits for the program's whole set-up before
its loop runs) marked "first".
  event-loop-probe.py <socket path> <output file>"""
import signal
import socket
import sys
import time

path, output = sys.argv[1], sys.argv[2]
signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
started = time.monotonic()
connection = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
while True:
    try:
        connection.connect(path)
        break
    except OSError:
        if time.monotonic() - started > 60:
            sys.exit("event-loop-probe: no socket at " + path)
        time.sleep(0.01)
pending = b""
first = True
with open(output, "w", buffering=1) as out:
    while True:
        asked = time.monotonic()
        asked_at = time.time()
        connection.sendall(b"VERSION:\n")
        while b"\nVERSION:" not in b"\n" + pending:
            data = connection.recv(65536)
            if not data:
                sys.exit(0)
            pending += data
        waited = (time.monotonic() - asked) * 1000
        # Everything up to the answer's line end is read; broadcasts after it stay.
        line_start = (b"\n" + pending).index(b"\nVERSION:")
        line_end = pending.find(b"\n", line_start)
        while line_end < 0:
            data = connection.recv(65536)
            if not data:
                sys.exit(0)
            pending += data
            line_end = pending.find(b"\n", line_start)
        pending = pending[line_end + 1:]
        out.write("%.3f %.1f%s\n" % (asked_at, waited, " first" if first else ""))
        first = False
        time.sleep(0.02)
