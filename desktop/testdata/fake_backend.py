#!/usr/bin/env python3
"""Stand-in backend for the shell's tests.

Reads the start-up line and records it (FAKE_BACKEND_RECORD), then by
FAKE_BACKEND_MODE: "healthy" serves /health (naming the start-up line's
data folder when asked, as the backend does) and the bootstrap routes on
127.0.0.1:41888, "exit1" exits with code 1, "fatal" says why on standard
error and exits with 101 (as the backend does when its port is held),
"silent" never answers, "waiting" says on standard error that it waits for
another backend on its folder, then serves as "healthy" once the file
FAKE_BACKEND_GO exists (30 s at most). A signed call (the certificate
import) is refused 403 unless signed with the start-up line's secret, and an
incomplete one 400, as the backend does. The start-up state reads the phase
FAKE_BACKEND_STATE_PHASE ("waiting" by default). It writes a line of output (to the shell log) and
ends when its input ends, or with exit code 7 on SIGUSR1.
"""
import hashlib
import hmac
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
try:
    secret = json.loads(line)["backend_hmac_secret"]
except (ValueError, KeyError, TypeError):
    secret = ""
IMPORT_PATH = "/api/desktop/fiscal/certificate/import"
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
            phase = os.environ.get("FAKE_BACKEND_STATE_PHASE", "waiting")
            self.reply(200, json.dumps({"data": {"phase": phase}, "error": None}, separators=(",", ":")))
        else:
            self.reply(404, '{"data":null,"error":{"code":"NOT_FOUND","message":"not found"}}')

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        if self.path == IMPORT_PATH:
            mac = hmac.new(secret.encode(), b"POST\n" + IMPORT_PATH.encode() + b"\n" + body, hashlib.sha256)
            given = self.headers.get("X-Velmora-Desktop-Signature", "").strip()
            if not secret or not hmac.compare_digest(given, mac.hexdigest()):
                self.reply(403, '{"data":null,"error":{"code":"FORBIDDEN","message":"desktop internal request is required"}}')
            else:
                self.reply(400, '{"data":null,"error":{"code":"INVALID_INPUT","message":"certificate import payload is incomplete"}}')
        elif self.path == "/api/bootstrap/start":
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
