#!/usr/bin/env python3
"""Holds the backend's whole connection table without credentials and checks that a till is still served.

Starts the backend on a private folder, initialises a shop and signs in, then
for each form of the attack holds --connections connections on loopback for
--seconds, opening a new one for every connection the backend closes:

    idle            connected, nothing sent
    dribbled-head   a request head, one byte a second
    kept-alive      a request, then the next one shortly before the idle limit
    slow-body       a 2 MiB body, one byte every 8 seconds
    unread-replies  a long run of GET /health in one go, with a small receive
                    buffer, and no reply ever read

Meanwhile a till opens a new connection twice a second for GET /health and
for a signed-in read; every one must be answered with 200 within one second.

Two more forms check bodies rather than the table:

    stopped-photo-body  --connections photo uploads (half of them signed in)
                        declaring 5 MiB and sending 1 MiB, then nothing: each
                        must be closed by the backend within the request limit
                        and a few seconds; prints the backend's memory before,
                        while they are held and once they should be ended
    trickling-uploads   two 512 MiB import uploads sending one byte every 5 s
                        for --seconds; meanwhile a 45-byte CSV upload every
                        second must be answered with 200 within one second,
                        and the two must stay open

    scripts/fuzz/connection_table.py build/src-backend/app/velmora-pos-backend --seconds 20

--cap, --idle-ms and --request-ms set the backend's VELMORA_HTTP_MAX_CONNECTIONS,
VELMORA_HTTP_IDLE_TIMEOUT_MS and VELMORA_HTTP_REQUEST_TIMEOUT_MS (defaults: the
backend's own, 256, 60 s and 30 s).
Loopback only; not run in CI: it holds the ports lock for the whole run.
"""

import argparse
import http.client
import os
import select
import selectors
import socket
import sys
import tempfile
import threading
import time
import types

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import backend_harness as bh  # noqa: E402

HOST = "127.0.0.1"
FORMS = ["idle", "dribbled-head", "kept-alive", "slow-body", "unread-replies"]
BODY_FORMS = ["stopped-photo-body", "trickling-uploads"]
# Requests an unread-replies connection sends at once.
PIPELINED = 600
MAX_CONNECTIONS = 4096
MAX_SECONDS = 300


class Holder:
    """Keeps `count` connections in one form until stopped."""

    def __init__(self, form, count, keep_alive_every):
        self.form = form
        self.count = count
        self.keep_alive_every = keep_alive_every
        self.selector = selectors.DefaultSelector()
        self.opened = 0
        self.closed_by_backend = 0
        self.stop = threading.Event()
        # unread-replies: sockets never read, only looked at for their end
        self.unread = []
        self.thread = threading.Thread(target=self.run, daemon=True)

    def head(self, method, target, extra=""):
        return ("%s %s HTTP/1.1\r\nHost: %s\r\n%s\r\n" % (method, target, HOST, extra)).encode()

    def first_bytes(self):
        if self.form == "dribbled-head":
            return b"GET /health HTTP/1.1\r\n"
        if self.form == "kept-alive":
            return self.head("GET", "/health")
        if self.form == "slow-body":
            return self.head("POST", "/api/init", "Content-Length: 2097152\r\n")
        if self.form == "unread-replies":
            return self.head("GET", "/health") * PIPELINED
        return b""

    def pace(self):
        return {"idle": None, "dribbled-head": 1.0, "kept-alive": self.keep_alive_every, "slow-body": 8.0,
                "unread-replies": None}[self.form]

    def next_bytes(self, state):
        if self.form == "dribbled-head":
            padding = b"X-Pad: 1\r\n"
            state["sent"] += 1
            return padding[state["sent"] % len(padding):][:1]
        if self.form == "kept-alive":
            return self.head("GET", "/health")
        return b" "

    def open_one(self):
        try:
            sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            sock.settimeout(1)
            if self.form == "unread-replies":
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            sock.connect((HOST, bh.API_PORT))
            sock.sendall(self.first_bytes())
        except OSError:
            return False
        sock.setblocking(False)
        pace = self.pace()
        state = {"next": time.monotonic() + pace if pace else None, "sent": 0}
        self.selector.register(sock, selectors.EVENT_READ, state)
        if self.form == "unread-replies":
            self.unread.append(sock)
        self.opened += 1
        return True

    def drop_ended(self):
        """Forgets the unread sockets the backend ended, without reading their replies."""
        watch = select.poll()
        for sock in self.unread:
            watch.register(sock, select.POLLRDHUP)
        ended = {fd for fd, _ in watch.poll(0)}
        for sock in [s for s in self.unread if s.fileno() in ended]:
            self.selector.unregister(sock)
            sock.close()
            self.closed_by_backend += 1
        self.unread = [s for s in self.unread if s.fileno() not in ended and s.fileno() >= 0]

    def run(self):
        while not self.stop.is_set():
            while len(self.selector.get_map()) < self.count and not self.stop.is_set():
                if not self.open_one():
                    break
            if self.form == "unread-replies":
                self.drop_ended()
                time.sleep(0.05)
                continue
            for key, _ in self.selector.select(timeout=0.05):
                try:
                    data = key.fileobj.recv(65536)
                except OSError:
                    data = b""
                if not data:
                    self.selector.unregister(key.fileobj)
                    key.fileobj.close()
                    self.closed_by_backend += 1
            now = time.monotonic()
            for key in list(self.selector.get_map().values()):
                state = key.data
                if state["next"] is None or now < state["next"]:
                    continue
                try:
                    key.fileobj.send(self.next_bytes(state))
                except OSError:
                    pass
                state["next"] = now + self.pace()
        for key in list(self.selector.get_map().values()):
            key.fileobj.close()
        self.selector.close()


def probe(method, target, body=None, headers=None):
    """(served within a second with 200, seconds taken)."""
    start = time.monotonic()
    try:
        connection = http.client.HTTPConnection(HOST, bh.API_PORT, timeout=1)
        try:
            connection.request(method, target, body=body, headers=headers or {})
            status = connection.getresponse().status
        finally:
            connection.close()
    except (OSError, http.client.HTTPException):
        status = None
    took = time.monotonic() - start
    return status == 200 and took < 1.0, took


def rss_mib(pid):
    """The process's resident memory in MiB, or None."""
    try:
        with open("/proc/%d/status" % pid) as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1]) / 1024.0
    except OSError:
        pass
    return None


def raw_connection(head, body=b""):
    sock = socket.create_connection((HOST, bh.API_PORT), timeout=5)
    sock.sendall(head + body)
    return sock


def head_bytes(method_and_target, headers, length):
    lines = "".join("%s: %s\r\n" % item for item in headers.items())
    return ("%s HTTP/1.1\r\nHost: %s\r\n%sContent-Length: %d\r\n\r\n" % (method_and_target, HOST, lines, length)).encode()


def closed_by_backend(sock, deadline):
    """Reads until the backend ends the connection or the deadline passes; whether it ended it."""
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            return False
        ready, _, _ = select.select([sock], [], [], min(left, 0.5))
        if ready:
            try:
                if not sock.recv(65536):
                    return True
            except OSError:
                return True


def stopped_photo_body(shop, run):
    """Every stopped photo body is ended within the request limit and a few seconds."""
    count = min(run.connections, 240)
    pid = run.pid
    request_limit = run.request_limit
    signed_in = shop.headers()
    del signed_in["X-Operation-ID"]
    before = rss_mib(pid)
    start = time.monotonic()
    socks = []
    for i in range(count):
        try:
            socks.append(raw_connection(head_bytes("POST /api/open-orders/photo", signed_in if i % 2 else {}, 5242880),
                                        b"x" * (1 << 20)))
        except OSError:
            pass
    held = rss_mib(pid)
    deadline = time.monotonic() + request_limit + 5
    ended = sum(closed_by_backend(sock, deadline) for sock in socks)
    took = time.monotonic() - start
    after = rss_mib(pid)
    for sock in socks:
        sock.close()
    print("%-18s %d of %d stopped photo bodies ended within %.0f s (last after %.1f s); backend memory %s MiB"
          " before, %s held, %s at the end" % ("stopped-photo-body", ended, count, request_limit + 5, took,
                                          "%.0f" % before if before else "?", "%.0f" % held if held else "?",
                                          "%.0f" % after if after else "?"))
    return ended == count == len(socks)


def trickling_uploads(shop, run):
    """A small upload is answered within a second beside two uploads trickling a byte every 5 s."""
    headers = shop.headers()
    del headers["X-Operation-ID"]
    target = "POST /api/items/import/raw-preview?file_name=lista.csv"
    slow = [raw_connection(head_bytes(target, headers, 512 << 20), b"a;b\n") for _ in range(2)]
    csv = b"nombre;precio;iva\nCamisa;12,50;21\nFalda;9;21\n"
    probes = served = 0
    worst = 0.0
    next_byte = time.monotonic() + 5
    end = time.monotonic() + run.seconds
    time.sleep(0.5)
    while time.monotonic() < end:
        if time.monotonic() >= next_byte:
            for sock in slow:
                try:
                    sock.send(b"c")
                except OSError:
                    pass
            next_byte += 5
        ok, took = probe("POST", "/api/items/import/raw-preview?file_name=lista.csv", csv, headers)
        probes += 1
        served += ok
        worst = max(worst, took)
        time.sleep(max(0.0, 1.0 - took))
    still_open = sum(not closed_by_backend(sock, time.monotonic() + 0.1) for sock in slow)
    for sock in slow:
        sock.close()
    print("%-18s %d of %d small uploads served within 1 s beside 2 trickling ones (slowest %.3f s); %d of 2 still"
          " open" % ("trickling-uploads", served, probes, worst, still_open))
    return served == probes and still_open == 2


BODY_CHECKS = {"stopped-photo-body": stopped_photo_body, "trickling-uploads": trickling_uploads}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("program")
    parser.add_argument("--seconds", type=float, default=20, help="per form, at most %d" % MAX_SECONDS)
    parser.add_argument("--connections", type=int, help="held connections (default: the cap), at most %d"
                        % MAX_CONNECTIONS)
    parser.add_argument("--cap", type=int, help="the backend's connection cap")
    parser.add_argument("--idle-ms", type=int, help="the backend's idle limit between requests")
    parser.add_argument("--request-ms", type=int, help="the backend's request limit (and a body's longest stall)")
    parser.add_argument("--forms", default=",".join(FORMS + BODY_FORMS))
    args = parser.parse_args()
    seconds = min(max(args.seconds, 1.0), MAX_SECONDS)
    cap = args.cap or 256
    connections = min(max(args.connections or cap, 1), MAX_CONNECTIONS)
    idle = (args.idle_ms or 60000) / 1000.0
    forms = [f for f in args.forms.split(",") if f]
    for form in forms:
        if form not in FORMS + BODY_FORMS:
            parser.error("unknown form %s" % form)
    if args.cap:
        os.environ["VELMORA_HTTP_MAX_CONNECTIONS"] = str(args.cap)
    if args.idle_ms:
        os.environ["VELMORA_HTTP_IDLE_TIMEOUT_MS"] = str(args.idle_ms)
    if args.request_ms:
        os.environ["VELMORA_HTTP_REQUEST_TIMEOUT_MS"] = str(args.request_ms)
    request_limit = (args.request_ms or 30000) / 1000.0

    folder = tempfile.mkdtemp(prefix="velmora-conn-")
    lock = bh.PortsLock()
    failed = False
    backend = bh.Backend(args.program, os.path.join(folder, "run0"))
    try:
        shop = bh.Shop.initialise()
        read_headers = shop.headers()
        del read_headers["X-Operation-ID"]
        for form in forms:
            if form in BODY_CHECKS:
                run = types.SimpleNamespace(connections=connections, request_limit=request_limit,
                                            pid=backend.process.pid, seconds=seconds)
                ok = BODY_CHECKS[form](shop, run)
                failed = failed or not ok
                continue
            holder = Holder(form, connections, idle * 55 / 60)
            holder.thread.start()
            deadline = time.monotonic() + 10
            while holder.opened < connections and time.monotonic() < deadline:
                time.sleep(0.05)
            time.sleep(0.3)
            probes = served = 0
            worst = 0.0
            end = time.monotonic() + seconds
            while time.monotonic() < end:
                for request in (("GET", "/health", None, None),
                                ("POST", "/api/locations/list", b"{}", read_headers)):
                    ok, took = probe(*request)
                    probes += 1
                    served += ok
                    worst = max(worst, took)
                time.sleep(0.5)
            holder.stop.set()
            holder.thread.join()
            print("%-14s held %d (opened %d, closed by the backend %d): %d of %d probes served within 1 s,"
                  " slowest %.3f s" % (form, connections, holder.opened, holder.closed_by_backend, served, probes,
                                       worst))
            failed = failed or served != probes
        if not backend.alive():
            print("backend died")
            failed = True
    finally:
        if backend.alive():
            backend.stop()
        lock.release()
    return bh.finish(folder, failed)


if __name__ == "__main__":
    sys.exit(main())
