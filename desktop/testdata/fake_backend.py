#!/usr/bin/env python3
"""Stand-in backend for the shell's tests.

Reads the start-up line and records it (FAKE_BACKEND_RECORD), then by
FAKE_BACKEND_MODE: "healthy" serves /health (naming the start-up line's
data folder when asked, as the backend does) and the bootstrap routes on
127.0.0.1:41888, "exit1" exits with code 1, "fatal" says why on standard
error and exits with 101 (as the backend does when its port is held),
"silent" never answers, "waiting" says on standard error that it waits for
another backend on its folder, then serves as "healthy" once the file
FAKE_BACKEND_GO exists (30 s at most). It writes a line of output (to the shell log) and
ends when its input ends, or with exit code 7 on SIGUSR1.
"""
import http.server
import json
import os
import signal
import sys
import threading
import time

line = sys.stdin.readline()
record = os.environ.get("FAKE_BACKEND_RECORD")
if record:
    with open(record, "a") as f:
        f.write(line)
pid_file = os.environ.get("FAKE_BACKEND_PID")
if pid_file:
    with open(pid_file, "w") as f:
        f.write(str(os.getpid()))
signal.signal(signal.SIGUSR1, lambda *_: os._exit(7))
print("fake backend started", flush=True)
mode = os.environ.get("FAKE_BACKEND_MODE", "healthy")
try:
    data_folder = json.loads(line)["user_data_path"]
except (ValueError, KeyError, TypeError):
    data_folder = ""
if mode == "waiting":
    sys.stderr.write("waiting for another backend on data folder %s (pid 4242)\n" % data_folder)
    sys.stderr.flush()
    go = os.environ.get("FAKE_BACKEND_GO", "")
    until = time.monotonic() + 30
    while go and not os.path.exists(go) and time.monotonic() < until:
        time.sleep(0.05)
    mode = "healthy"
if mode == "exit1":
    sys.exit(1)
if mode == "fatal":
    sys.stderr.write("failed to bind backend listener at 127.0.0.1:41888: Address already in use\n")
    sys.exit(101)


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def reply(self, status, body):
        data = body.encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        path, _, query = self.path.partition("?")
        if path == "/health" and "data_folder" in query.split("&"):
            self.reply(200, json.dumps({"data": {"data_folder": data_folder, "status": "ok"}, "error": None}))
        elif path == "/health":
            self.reply(200, '{"data":{"status":"ok"},"error":null}')
        elif self.path == "/api/bootstrap/state":
            self.reply(200, '{"data":{"phase":"waiting"},"error":null}')
        else:
            self.reply(404, '{"data":null,"error":{"code":"NOT_FOUND","message":"not found"}}')

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        self.rfile.read(length)
        if self.path == "/api/bootstrap/start":
            self.reply(200, '{"data":{"phase":"starting"},"error":null,"invalidated_operations":[]}')
        else:
            self.reply(404, '{"data":null,"error":{"code":"NOT_FOUND","message":"not found"}}')


if mode == "healthy":
    http.server.ThreadingHTTPServer.allow_reuse_address = True
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 41888), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()

# Until the input ends.
while sys.stdin.read(65536):
    pass
print("fake backend stopped", flush=True)
