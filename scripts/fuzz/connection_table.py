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

Two forms check a till's long transfers instead of probes:

    head-churn      --connections + 24 partial heads ("GET /health HTTP/1.1\r\nHo"),
                    each reopened every 0.7 s, beside a till downloading a
                    16 MiB file at full speed and at 1 MiB/s and uploading a
                    40 MiB file: each transfer must end whole
    slow-readers    readers taking a 16 MiB file at --rates KiB/s (8 and 32)
                    for --reader-seconds (60): none may be cut before, and a
                    reader that stops is cut

Two forms check the backend's memory beside slow readers of large replies:

    photo-readers   --readers (200) signed-in readers of one 5 MiB garment
                    photo, each taking 2 KiB every 0.5 s for --seconds
    page-readers    --readers readers without credentials of one
                    --page-mib (16) MiB page of the static export, alike
                    Each prints the backend's memory before and while they
                    read (the most seen), how many readers were cut, and a
                    till's GET /health and signed-in read beside them: each
                    must be answered with 200 within one second, and the
                    memory may grow by at most --memory-mib (100) MiB.
                    More readers than the cap need a --cap above them.

Three forms set peers without credentials against a till's own requests:

    hostile-mix          --peers peers without credentials (2,000) at the cap,
                         split over --kinds: trickle (a photo upload declaring
                         5 MiB, one body byte every 0.3-0.5 s), slowloris (a
                         head, one byte a second), churn (a partial head,
                         reopened every 0.7 s) and page-readers (the largest
                         page, --page-mib, 2 KiB taken every 0.5 s), each
                         reopened when the backend ends it; beside them for
                         --seconds a till signs in and sells on fresh
                         connections and sells on a kept-alive one, downloads
                         16 MiB at 8 KiB/s and uploads 40 MiB: every request
                         must complete, none reset
    churn-slow-download  --connections + 24 partial heads reopened every 0.7 s
                         beside a till taking a 16 MiB download at 8 KiB/s for
                         --seconds, then at once: it must end whole
    steady-photo         a till's photo upload of --photo-kib KiB (512) at a
                         steady 4 KiB/s: it must be answered 200

One form sets one terminal's credentials against another till's:

    terminal-idle        --idle-peers (1,000) connections each kept alive after
                         a page request with the host till's terminal id and
                         API key (no session), reopened when the backend ends
                         one, beside --churn-heads (2,000) partial heads without
                         credentials reopened every 0.7 s; meanwhile for
                         --seconds two other terminals' tills sign in, sell and
                         load the first page on fresh connections and sell on a
                         kept-alive one: prints each kind's p50/p99/max, resets
                         and failures; each fresh request must answer within
                         1 s (p99), none reset. It runs only when named, alike.

Two forms set one terminal's realtime WebSockets against the other tills'
(GET /ws with the host till's terminal id and API key, no session, with
forwarding headers as through the public origin when --forwarded):

    websocket-held       --sockets (1,200) upgraded sockets that send nothing,
                         each reopened when it ends, beside the tills of
                         terminal-idle for --seconds; --descriptors sets the
                         backend's soft and hard descriptor limit (1,024 as
                         under a desktop session). Prints what terminal-idle
                         prints, the backend's descriptors and the upgrade
                         answers by status; each fresh request must answer
                         within 1 s (p99), none reset.
    websocket-churn      the tills for --seconds alone, then beside
                         --churners (200) clients each opening that upgrade
                         and closing it at once, over and over: the kept-alive
                         sale's p99 must stay within twice the quiet one.
                         Both run only when named.

Three more set peers without any key against the tills, each run only when named:

    websocket-strangers  the tills for --seconds alone, then beside --sockets
                         (1,200) clients each opening GET /ws with a made-up
                         terminal id and key of its own every time, reading
                         the answer and opening again at once, from a process
                         of their own (their work never delays the tills'
                         timed here): no till request reset, the kept-alive
                         sale's p99 within twice the quiet one. Prints the
                         answers by status.
    websocket-refused-held  --sockets (6,000) connections naming one made-up
                         id and key, each answered and reopened when the
                         backend ends it, beside the tills for --seconds
                         (with --descriptors 4096): each fresh request within
                         1 s (p99), none reset; prints the backend's descriptors.
    refusal-resets       one client opening connections, each with a tiny
                         receive window set before connecting, that each get a
                         refusal with "Connection: close" (a head that is no
                         HTTP, a 426, a 401 /ws with bytes after its head) and
                         resetting them before the answer is taken (one turn
                         in four waits for it), over and over,
                         beside the tills for --seconds: each fresh request
                         within 1 s (p99), none reset; prints the backend's
                         sockets left at the end.

    unshare -rn sh -c 'ip link set lo up && scripts/fuzz/connection_table.py \
        build/src-backend/app/velmora-pos-backend --forms websocket-refused-held --sockets 6000 --descriptors 4096'

    unshare -rn sh -c 'ip link set lo up && scripts/fuzz/connection_table.py \
        build/src-backend/app/velmora-pos-backend --forms websocket-held --sockets 1200 --descriptors 1024'

Three forms check slow links and slow bodies at the edge:

    churn-page-readers   --heads (280) partial heads reopened every 0.7 s
                         beside readers without credentials of a 16 MiB page
                         at --reader-rates KiB/s (8,8,32,32) for --seconds,
                         then at once: each must get the page whole
    slow-link-downloads  curl --limit-rate of a signed-in till's 5 MiB garment
                         photo at --photo-rates KiB/s (8,16) and of the items
                         sheet of a catalog of --sheet-items items (100,000)
                         at --sheet-rates KiB/s (32), and with --png-kib a
                         PNG photo of that size at --png-rates KiB/s (8),
                         with curl's own buffers, all at once: each must
                         arrive whole
    closed-page-readers  --readers (1,000) readers without credentials of a
                         --page-mib (16) MiB page, each taking --reader-bps
                         (2,300) bytes a second with its own buffers and
                         reopened when the backend ends it, for --seconds;
                         beside them a till's GET /health and signed-in read
                         twice a second must answer within 1 s. Prints, the
                         most seen, the backend's sockets' send queues and
                         memory (ss), open and closed apart, and the host's
                         TCP memory (/proc/net/sockstat): a closed one may
                         hold no queued byte, all at most 256 MiB
    sub-floor-body       signed-in uploads sending one body byte every
                         --byte-every seconds (25) to each upload route (the
                         photo declaring 5 MiB, the two imports 512 MiB, an
                         action 2 MiB) for at most --seconds: each must be
                         ended by the backend within --body-limit-s (120)

The till's downloads carry its credentials, as its other requests do. These
six run only when --forms names them; with thousands of peers, run them in
a network namespace of their own (unshare -rn, loopback set up):

    scripts/fuzz/connection_table.py build/src-backend/app/velmora-pos-backend --seconds 20
    scripts/fuzz/connection_table.py PROGRAM --forms hostile-mix --peers 2000 --kinds trickle,churn

In a network namespace of its own, 300 readers of a 16 MiB page:

    unshare -rn sh -c 'ip link set lo up && scripts/fuzz/connection_table.py \
        build/src-backend/app/velmora-pos-backend --forms page-readers --readers 300 --cap 512 --seconds 15'

One form sets one session's unread replies against a till's own downloads;
it runs only when --forms names it, in a network namespace of its own:

    unread-session-replies  seeds --catalog-items catalog items (60,000) by the
                            item import, then a second terminal's ADMIN session
                            keeps --unread connections (250) each asking for
                            catalog/order_entry and reading nothing, each
                            replaced after --renew-seconds (60); beside them
                            the host till takes its items-sheet export and its
                            catalog/order_entry at --till-kib KiB/s (8), each
                            on a connection of its own, within --seconds
                            (this form: at most 6,000). Prints whether each
                            arrived whole, its bytes, and the backend's memory
                            before the unread connections and the most seen.
                            --budget-mib sets VELMORA_HTTP_REPLY_BUDGET_BYTES,
                            --stall-ms VELMORA_HTTP_REPLY_STALL_TIMEOUT_MS,
                            --build-wait-ms VELMORA_HTTP_REPLY_BUILD_WAIT_MS; a
                            long --idle-ms and --stall-ms keep the idle and
                            stall limits from cutting a slow download apart
                            from the budget, and a --cap above --unread keeps
                            the connection cap out of it. The till sells on a
                            kept-alive connection for 5 s before and all
                            through its downloads: every sale must complete,
                            its p99 beside within twice the quiet one, and the
                            most RSS within the budget and 100 MiB above
                            before.

    unshare -rn sh -c 'ip link set lo up && scripts/fuzz/connection_table.py \
        build/src-backend/app/velmora-pos-backend --forms unread-session-replies --unread 250 \
        --till-kib 256 --seconds 290 --cap 512 --idle-ms 600000 --stall-ms 600000'

    --terminals (1, at most 16) sets how many other terminals' sessions keep
    --unread connections each, and --unread-ask (catalog) whether they ask for
    catalog/order_entry or the items-sheet export; the memory is read again
    --settle-seconds (30) after the till's downloads and the unread
    connections end. One more form, run only when named:

    repeated-list   seeds --catalog-items, then one till asks items/list
                    --calls (10) times one after another, each read whole;
                    prints the backend's memory before, the most seen and
                    --settle-seconds (30) after the last, and fails when that
                    is more than 100 MiB above before.

And one more, run only when named:

    readers-beside-till  --readers (200) readers without credentials of a
                    --page-mib (16) MiB page, 2 KiB every 0.5 s with a 4 KiB
                    receive buffer, each reopened when the backend ends it,
                    beside the host till's items-sheet export and
                    catalog/order_entry (of --catalog-items) at --till-kib
                    KiB/s and its kept-alive sales for --seconds, and with
                    --beside-terminals (0) other terminals' sessions holding
                    --beside-unread (10) unread --unread-ask connections each:
                    prints the readers the backend ended and whether either
                    download was cut before the end; fails on either.

    unshare -rn sh -c 'ip link set lo up && scripts/fuzz/connection_table.py \
        build/src-backend/app/velmora-pos-backend --forms readers-beside-till --readers 240 --seconds 40'

One form brings its own shell and backend, and runs only when --forms names it
(alone): the data folder on a --disk-mib (64) MiB tmpfs, so it must run in a
mount namespace of its own (and a network namespace, for the flood's speed):

    log-flood       the real desktop shell (--shell, default the build's
                    desktop/velmora-pos-desktop) starts PROGRAM and writes its
                    log velmora-pos.log into the data folder; --flooders (4)
                    processes without credentials send refusals as fast as
                    they can for --seconds (at most 600), pipelined on kept-
                    alive connections (no version header: 426; no terminal
                    headers: 400; a wrong key: 401); beside them a till signs
                    in and sells on fresh connections and on a kept-alive one,
                    and goes on for --after-seconds (20) once the flood ends.
                    Prints the refusals a second, the log files' size and the
                    disk's free space every 10 s, when the disk was full, and
                    the till's answers per kind (a sale's two requests each
                    count): every one must complete.

    unshare -rmn sh -c 'ip link set lo up && scripts/fuzz/connection_table.py \
        build/src-backend/app/velmora-pos-backend --forms log-flood --seconds 180'

--cap, --idle-ms and --request-ms set the backend's VELMORA_HTTP_MAX_CONNECTIONS,
VELMORA_HTTP_IDLE_TIMEOUT_MS and VELMORA_HTTP_REQUEST_TIMEOUT_MS (defaults: the
backend's own, 256, 60 s and 30 s).
Loopback only; not run in CI: it holds the ports lock for the whole run.
"""

import argparse
import base64
import collections
import heapq
import http.client
import json
import multiprocessing
import os
import random
import re
import select
import selectors
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import types

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import backend_harness as bh  # noqa: E402
import sales_soak  # noqa: E402

HOST = "127.0.0.1"
FORMS = ["idle", "dribbled-head", "kept-alive", "slow-body", "unread-replies"]
BODY_FORMS = ["stopped-photo-body", "trickling-uploads"]
# Forms that check a till's long transfers rather than probes.
TRANSFER_FORMS = ["head-churn", "slow-readers"]
# Forms that check the memory held for slow readers.
MEMORY_FORMS = ["photo-readers", "page-readers"]
PHOTO_BYTES = 5 << 20
# What a slow reader takes, and how often.
READER_PIECE = 2048
READER_EVERY = 0.5
# Forms that set peers without credentials against a till's own requests.
TILL_FORMS = ["hostile-mix", "churn-slow-download", "steady-photo"]
# Forms that start their own shell and backend (run alone).
LOG_FORMS = ["log-flood"]
# One terminal's WebSockets held or churned beside the other tills (run only when named).
WEBSOCKET_FORMS = ["websocket-held", "websocket-churn", "websocket-strangers", "websocket-refused-held",
                   "refusal-resets"]
# Forms that check slow links and bodies far below the floor rate.
EDGE_FORMS = ["churn-page-readers", "slow-link-downloads", "sub-floor-body", "closed-page-readers"]
PEER_KINDS = ["trickle", "slowloris", "churn", "page-readers"]
MAX_PEERS = 4096
# websocket-refused-held: held refusals, beyond a descriptor limit of 4,096.
MAX_HELD_REFUSALS = 8000
DOWNLOAD_BYTES = 16 << 20
UPLOAD_BYTES = 40 << 20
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


def run_all(threads):
    """Starts the threads and waits for each to end."""
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()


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


def read_reply(sock, length, rate, slow_seconds):
    """Reads a reply's head, then `length` body bytes at most `rate` a second for
    `slow_seconds` (no limit when `rate` is None), then at once; the body bytes read."""
    received = b""
    while b"\r\n\r\n" not in received:
        try:
            piece = sock.recv(65536)
        except OSError:
            return 0
        if not piece:
            return 0
        received += piece
    got = len(received) - received.index(b"\r\n\r\n") - 4
    start = time.monotonic()
    while got < length:
        slow = rate is not None and time.monotonic() - start < slow_seconds
        if slow:
            delay = start + got / rate - time.monotonic()
            if delay > 0:
                time.sleep(delay)
        try:
            piece = sock.recv(min(max(rate // 10, 1) if slow else 1 << 20, length - got))
        except OSError:
            break
        if not piece:
            break
        got += len(piece)
    return got


def answer_status(sock):
    """The status of the answer that starts on `sock`, or None."""
    answer = sock.recv(4096)
    return answer.split(b" ", 2)[1].decode() if answer.startswith(b"HTTP/1.1 ") else None


def connect(timeout=30):
    return socket.create_connection((HOST, bh.API_PORT), timeout=timeout)


def head_of(method, target, headers, extra=""):
    lines = "".join("%s: %s\r\n" % (k, v) for k, v in headers.items() if k != "Content-Type")
    return ("%s %s HTTP/1.1\r\nHost: %s\r\n%s%s\r\n" % (method, target, HOST, lines, extra)).encode()


def run_head_churn(connections, shop, web):
    """Partial heads reopened every 0.7 s beside a till's downloads and upload; True when all ended whole."""
    path = os.path.join(web, "export.bin")
    with open(path, "wb") as out:
        out.write(b"v" * DOWNLOAD_BYTES)
    stop = threading.Event()
    opened = [0]

    def churn():
        held = []
        while not stop.is_set():
            now = time.monotonic()
            for sock, born in held:
                if now - born >= 0.7:
                    sock.close()
            held = [(sock, born) for sock, born in held if now - born < 0.7]
            while len(held) < connections and not stop.is_set():
                try:
                    sock = socket.create_connection((HOST, bh.API_PORT), timeout=1)
                    sock.sendall(b"GET /health HTTP/1.1\r\nHo")
                except OSError:
                    break
                held.append((sock, time.monotonic()))
                opened[0] += 1
            time.sleep(0.02)
        for sock, _ in held:
            sock.close()

    results = {}

    churner = threading.Thread(target=churn, daemon=True)
    churner.start()
    time.sleep(1.0)
    workers = [threading.Thread(target=slow_download, args=(shop, None, 3600, results, "download at full speed")),
               threading.Thread(target=slow_download, args=(shop, 1 << 20, 3600, results, "download at 1 MiB/s")),
               threading.Thread(target=till_upload, args=(shop, results))]
    run_all(workers)
    stop.set()
    churner.join()
    ok = True
    for name in sorted(results):
        whole, text = results[name]
        ok = ok and whole
        print("head-churn     %-22s %s: %s" % (name, "whole" if whole else "CUT", text))
    print("head-churn     partial heads opened: %d" % opened[0])
    return ok


def run_slow_readers(rates, seconds, web):
    """Readers at `rates` bytes a second for `seconds`, and one that stops; True when none but it was cut."""
    path = os.path.join(web, "export.bin")
    with open(path, "wb") as out:
        out.write(b"v" * DOWNLOAD_BYTES)
    results = {}

    def reader(rate):
        sock = connect(timeout=max(seconds, 30))
        sock.sendall(head_of("GET", "/export.bin", {}))
        got = read_reply(sock, min(DOWNLOAD_BYTES, int(rate * seconds)), rate, seconds)
        results[rate] = got
        sock.close()

    stopped = connect()
    stopped.sendall(head_of("GET", "/export.bin", {}))
    threads = [threading.Thread(target=reader, args=(rate,)) for rate in rates]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    stopped_got = read_reply(stopped, DOWNLOAD_BYTES, None, 0)
    stopped.close()
    ok = True
    for rate in rates:
        wanted = min(DOWNLOAD_BYTES, int(rate * seconds))
        kept = results.get(rate, 0) >= wanted
        ok = ok and kept
        print("slow-readers   %5d KiB/s for %d s: %s (%d bytes taken)" % (rate // 1024, seconds,
                                                                         "kept" if kept else "CUT",
                                                                         results.get(rate, 0)))
    cut = stopped_got < DOWNLOAD_BYTES
    print("slow-readers   a reader that stops: %s (%d bytes)" % ("cut" if cut else "NOT CUT", stopped_got))
    return ok and cut


def upload_photo(shop, size=PHOTO_BYTES, png=False):
    """Stores a JPEG (or a PNG) of `size` bytes as a garment photo; its id."""
    if png:
        photo = b"\x89PNG\r\n\x1a\n" + b"p" * (size - 20) + b"\x00\x00\x00\x00IEND\xaeB`\x82"
    else:
        photo = b"\xFF\xD8\xFF\xE0" + b"p" * (size - 6) + b"\xFF\xD9"
    status, body = bh.request("POST", "/api/open-orders/photo", photo, shop.headers())
    return bh.data_of(status, body)["garment_photo_id"]


def probe_till(seconds, read_headers, sample):
    """A till's GET /health and signed-in read twice a second for `seconds`, `sample` called after each pair:
    (probes, served within 1 s, slowest)."""
    probes = served = 0
    worst = 0.0
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        for request in (("GET", "/health", None, None), ("POST", "/api/locations/list", b"{}", read_headers)):
            ok, took = probe(*request)
            probes += 1
            served += ok
            worst = max(worst, took)
        sample()
        time.sleep(0.5)
    return probes, served, worst


def run_memory_readers(form, run, shop, web):
    """Slow readers of one large reply beside a till's reads; True when the till was served and the memory held."""
    read_headers = shop.headers()
    del read_headers["X-Operation-ID"]
    if form == "photo-readers":
        target = "/api/open-orders/photo?garment_photo_id=" + upload_photo(shop)
        headers = read_headers
        size = PHOTO_BYTES
    else:
        size = run.page_mib << 20
        with open(os.path.join(web, "page.bin"), "wb") as out:
            out.write(b"w" * size)
        target = "/page.bin"
        headers = {}
    time.sleep(1.0)
    before = rss_mib(run.pid)
    readers = []
    for _ in range(run.readers):
        try:
            sock = connect(timeout=5)
            sock.sendall(head_of("GET", target, headers))
            sock.setblocking(False)
            readers.append(sock)
        except OSError:
            break
    opened = len(readers)
    stop = threading.Event()
    taken = [0]
    cut = [0]

    def read_slowly():
        while not stop.is_set():
            for sock in list(readers):
                try:
                    piece = sock.recv(READER_PIECE)
                except BlockingIOError:
                    continue
                except OSError:
                    piece = b""
                if not piece:
                    readers.remove(sock)
                    sock.close()
                    cut[0] += 1
                    continue
                taken[0] += len(piece)
            stop.wait(READER_EVERY)

    reading = threading.Thread(target=read_slowly, daemon=True)
    reading.start()
    most = [before or 0.0]

    def sample():
        most[0] = max(most[0], rss_mib(run.pid) or 0.0)

    probes, served, worst = probe_till(run.seconds, read_headers, sample)
    most = most[0]
    stop.set()
    reading.join()
    for sock in readers:
        sock.close()
    grown = most - (before or 0.0)
    print("%-14s %d readers of %d MiB (%d cut, %.1f MiB taken in %.0f s): backend memory %s MiB before, %.0f most"
          " while they read (+%.0f); %d of %d till probes served within 1 s, slowest %.3f s"
          % (form, opened, size >> 20, cut[0], taken[0] / 1048576.0, run.seconds,
             "%.0f" % before if before else "?", most, grown, served, probes, worst))
    return served == probes and before is not None and grown <= run.memory_mib


class HostilePeers:
    """`count` peers without credentials split over `kinds`, each reopened when the backend ends it."""

    def __init__(self, kinds, count, reader_bps=None):
        self.kinds = kinds
        # Page readers: 2 KiB every 0.5 s with a 4 KiB buffer, or `reader_bps` with their own buffers.
        self.reader_bps = reader_bps
        self.quota = {kind: count // len(kinds) + (1 if i < count % len(kinds) else 0)
                      for i, kind in enumerate(kinds)}
        self.held = {kind: 0 for kind in kinds}
        self.opened = {kind: 0 for kind in kinds}
        self.ended = {kind: 0 for kind in kinds}
        self.selector = selectors.DefaultSelector()
        # (when, sequence, socket, state): the next step of each peer
        self.due = []
        self.sequence = 0
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)

    @staticmethod
    def first_bytes(kind):
        if kind == "trickle":
            return ("POST /api/open-orders/photo HTTP/1.1\r\nHost: %s\r\nContent-Type: image/jpeg\r\n"
                    "Content-Length: 5242880\r\n\r\n\xff" % HOST).encode("latin-1")
        if kind == "slowloris":
            return b"GET /health HTTP/1.1\r\n"
        if kind == "churn":
            return b"GET /health HTTP/1.1\r\nHo"
        return ("GET /page.bin HTTP/1.1\r\nHost: %s\r\n\r\n" % HOST).encode()

    def schedule(self, sock, state, when):
        self.sequence += 1
        heapq.heappush(self.due, (when, self.sequence, sock, state))

    def open_one(self, kind):
        try:
            sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            sock.settimeout(1)
            if kind == "page-readers" and not self.reader_bps:
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            sock.connect((HOST, bh.API_PORT))
            sock.sendall(self.first_bytes(kind))
        except OSError:
            sock.close()
            return False
        sock.setblocking(False)
        now = time.monotonic()
        state = {"kind": kind, "born": now, "sent": 0, "open": True}
        # Page readers are always readable: they read on their own pace only.
        if kind != "page-readers":
            self.selector.register(sock, selectors.EVENT_READ, state)
        pace = {"trickle": random.uniform(0.3, 0.5), "slowloris": 1.0, "churn": 0.7, "page-readers": 0.5}[kind]
        self.schedule(sock, state, now + pace)
        self.held[kind] += 1
        self.opened[kind] += 1
        return True

    def drop(self, sock, state, by_backend):
        if not state["open"]:
            return
        state["open"] = False
        if state["kind"] != "page-readers":
            self.selector.unregister(sock)
        sock.close()
        self.held[state["kind"]] -= 1
        if by_backend:
            self.ended[state["kind"]] += 1

    def step(self, sock, state, now):
        kind = state["kind"]
        try:
            if kind == "trickle":
                sock.send(b"\0")
                return now + random.uniform(0.3, 0.5)
            if kind == "slowloris":
                padding = b"X-Pad: 1\r\n"
                state["sent"] += 1
                sock.send(padding[state["sent"] % len(padding):][:1])
                return now + 1.0
            if kind == "churn":
                self.drop(sock, state, False)
                return None
            if not sock.recv(max(self.reader_bps // 10, 1) if self.reader_bps else 2048):
                self.drop(sock, state, True)
                return None
            if self.reader_bps:
                return now + 0.1
        except BlockingIOError:
            pass
        except OSError:
            self.drop(sock, state, True)
            return None
        return now + 0.5

    def run(self):
        while not self.stop.is_set():
            for kind in self.kinds:
                while self.held[kind] < self.quota[kind] and not self.stop.is_set():
                    if not self.open_one(kind):
                        break
            for key, _ in self.selector.select(timeout=0.01):
                try:
                    data = key.fileobj.recv(65536)
                except BlockingIOError:
                    continue
                except OSError:
                    data = b""
                if not data:
                    self.drop(key.fileobj, key.data, True)
            now = time.monotonic()
            while self.due and self.due[0][0] <= now:
                _, _, sock, state = heapq.heappop(self.due)
                if not state["open"]:
                    continue
                when = self.step(sock, state, now)
                if when is not None:
                    self.schedule(sock, state, when)
        for _, _, sock, state in self.due:
            if state["open"]:
                state["open"] = False
                sock.close()
        self.selector.close()


class TillTally:
    """Till requests per kind: completed, reset, otherwise failed."""

    def __init__(self):
        self.guard = threading.Lock()
        self.counts = {}
        self.samples = {}

    def note(self, kind, outcome, detail=None):
        with self.guard:
            counts = self.counts.setdefault(kind, {"completed": 0, "reset": 0, "failed": 0})
            counts[outcome] += 1
            if detail and outcome != "completed":
                self.samples.setdefault(kind, {}).setdefault(outcome, detail)

    def report(self, prefix, width):
        """Prints the counts of each kind; True when every request completed."""
        ok = True
        for kind in sorted(self.counts):
            counts = self.counts[kind]
            total = sum(counts.values())
            ok = ok and counts["completed"] == total
            print("%s%-*s %d of %d completed, %d reset, %d failed%s" % (
                prefix, width, kind, counts["completed"], total, counts["reset"], counts["failed"],
                "".join("; %s: %s" % item for item in sorted(self.samples.get(kind, {}).items()))))
        return ok


def till_exchange(connection, action, body, headers):
    """(outcome, data or detail) of one action on `connection`."""
    try:
        connection.request("POST", "/api/" + action, body=json.dumps(body).encode(), headers=headers)
        response = connection.getresponse()
        payload = response.read()
    except (ConnectionResetError, BrokenPipeError, http.client.RemoteDisconnected) as failure:
        return "reset", type(failure).__name__
    except (OSError, http.client.HTTPException) as failure:
        return "failed", type(failure).__name__
    if response.status != 200:
        return "failed", "%d %s" % (response.status, payload[:120])
    return "completed", json.loads(payload).get("data")


def sale_steps(item_id):
    """The bodies of a sale: its ticket, then the ticket settled in cash."""
    ticket_id = "%08x-0000-4000-8000-%012x" % (random.getrandbits(32), random.getrandbits(48))
    line = {"open_order_item_id": None, "item_id": item_id, "name": "Camisa", "price": "3.50", "quantity": "1",
            "line_discount_percentage": None, "notes": None, "selected_attributes": None, "adjustment_kind": None,
            "gift_card_number": None}
    create = {"open_order_id": ticket_id, "client_id": None, "delivery_date": "2099-06-14", "notes": None,
              "is_home_delivery": None, "delivery_address": None, "items": [line], "payment": None}

    def settle(created):
        ticket = created["ticket"]
        items = [{"open_order_item_id": row["open_order_item_id"], "quantity": row["in_store"]["quantity"]}
                 for row in ticket["items"] if row.get("in_store")]
        return {"tickets": [{"open_order_id": ticket["open_order_id"], "revision": ticket["revision"],
                             "items": items}],
                "items": [], "client_id": None, "discount_percentage": None,
                "payments": [{"payment_method": "cash", "amount": "3.50", "transaction": None}],
                "invoice_type": "simplified", "notes": None, "confirmed_remainder_gift_card_amount": None}
    return create, settle


def till_sale(shop, item_id, tally, kind, connection=None):
    """A sale on `connection` (kept alive) or on a fresh connection per request; the connection to go on with."""
    create, settle = sale_steps(item_id)
    data = None
    for action, body in (("open_orders/create", create), ("open_orders/settle", None)):
        if body is None:
            body = settle(data)
        link = connection or http.client.HTTPConnection(HOST, bh.API_PORT, timeout=30)
        # A sign-in beside it starts a new session: one request of the till at a time.
        with shop.turn:
            outcome, data = till_exchange(link, action, body, shop.headers())
        if connection is None or outcome != "completed":
            link.close()
        tally.note(kind, outcome, data if outcome != "completed" else None)
        if outcome != "completed":
            return None if connection else connection
    return connection


def prepare_sales(shop):
    """The item the till sells; the shop's cash shift open."""
    item = bh.data_of(*bh.request("POST", "/api/items/create", {"name": "Camisa", "price": "3.50"}, shop.headers()))
    bh.data_of(*bh.request("POST", "/api/cash_sessions/open", {"opening_amount": "100.00"}, shop.headers()))
    return item["item_id"]


def slow_download(shop, rate, seconds, results, name):
    """16 MiB of /export.bin with the till's credentials at `rate` bytes a second for `seconds`, then at once."""
    start = time.monotonic()
    headers = shop.headers()
    del headers["X-Operation-ID"]
    try:
        sock = connect()
        sock.sendall(head_of("GET", "/export.bin", headers))
        got = read_reply(sock, DOWNLOAD_BYTES, rate, seconds)
        sock.close()
    except OSError:
        got = 0
    results[name] = (got == DOWNLOAD_BYTES, "%d of %d bytes in %.1f s" % (got, DOWNLOAD_BYTES,
                                                                       time.monotonic() - start))


def till_upload(shop, results):
    start = time.monotonic()
    sent = 0
    status = None
    try:
        sock = connect()
        sock.sendall(head_of("POST", "/api/items/import/raw-preview?file_name=lista.xlsx", shop.headers(),
                             "Content-Length: %d\r\n" % UPLOAD_BYTES))
        piece = b"u" * (256 * 1024)
        while sent < UPLOAD_BYTES:
            sock.sendall(piece)
            sent += len(piece)
        status = answer_status(sock)
        sock.close()
    except OSError:
        pass
    results["upload 40 MiB"] = (sent == UPLOAD_BYTES and status is not None,
                                "%d of %d bytes sent in %.1f s, answer %s" % (sent, UPLOAD_BYTES,
                                                                          time.monotonic() - start, status))


def write_pages(web, page_bytes):
    with open(os.path.join(web, "export.bin"), "wb") as out:
        out.write(b"v" * DOWNLOAD_BYTES)
    with open(os.path.join(web, "page.bin"), "wb") as out:
        out.write(b"p" * page_bytes)


def run_hostile_mix(shop, run):
    """Peers without credentials at the cap beside a till's requests; True when every one completed."""
    write_pages(run.web, run.page_bytes)
    item_id = prepare_sales(shop)
    shop.turn = threading.Lock()
    peers = HostilePeers(run.kinds, run.peers)
    peers.thread.start()
    deadline = time.monotonic() + 15
    while sum(peers.opened.values()) < run.peers and time.monotonic() < deadline:
        time.sleep(0.05)
    time.sleep(1.0)
    tally = TillTally()
    results = {}
    end = time.monotonic() + run.seconds

    def fresh():
        while time.monotonic() < end:
            link = http.client.HTTPConnection(HOST, bh.API_PORT, timeout=30)
            with shop.turn:
                outcome, detail = till_exchange(link, "auth/login",
                                                {"account": "admin", "password": bh.ADMIN_PASSWORD},
                                                shop.terminal_headers())
                if outcome == "completed":
                    shop.token = detail["session_token"]
            link.close()
            tally.note("sign-in, fresh connection", outcome, detail if outcome != "completed" else None)
            till_sale(shop, item_id, tally, "sale, fresh connections")
            time.sleep(0.25)

    def kept():
        connection = http.client.HTTPConnection(HOST, bh.API_PORT, timeout=30)
        while time.monotonic() < end:
            connection = till_sale(shop, item_id, tally, "sale, kept-alive connection", connection)
            if connection is None:
                connection = http.client.HTTPConnection(HOST, bh.API_PORT, timeout=30)
            time.sleep(0.25)
        connection.close()

    workers = [threading.Thread(target=fresh), threading.Thread(target=kept),
               threading.Thread(target=slow_download, args=(shop, 8 * 1024, run.seconds, results,
                                                            "download 16 MiB at 8 KiB/s")),
               threading.Thread(target=till_upload, args=(shop, results))]
    run_all(workers)
    peers.stop.set()
    peers.thread.join()
    ok = tally.report("hostile-mix    ", 28)
    for name in sorted(results):
        whole, text = results[name]
        ok = ok and whole
        print("hostile-mix    %-28s %s: %s" % (name, "whole" if whole else "CUT", text))
    print("hostile-mix    peers %s" % ", ".join("%s %d held (opened %d, ended by the backend %d)" % (
        kind, peers.quota[kind], peers.opened[kind], peers.ended[kind]) for kind in run.kinds))
    return ok


def run_churn_slow_download(connections, shop, run):
    """Partial heads reopened every 0.7 s beside a till's download at 8 KiB/s; True when it ended whole."""
    write_pages(run.web, 4096)
    peers = HostilePeers(["churn"], connections)
    peers.thread.start()
    time.sleep(1.0)
    results = {}
    slow_download(shop, 8 * 1024, run.seconds, results, "download 16 MiB at 8 KiB/s")
    peers.stop.set()
    peers.thread.join()
    whole, text = results["download 16 MiB at 8 KiB/s"]
    print("churn-slow-download  download 16 MiB at 8 KiB/s for %.0f s, then at once: %s: %s; partial heads"
          " opened: %d" % (run.seconds, "whole" if whole else "CUT", text, peers.opened["churn"]))
    return whole


def run_steady_photo(shop, run):
    """A photo upload at a steady 4 KiB/s; True when it was answered 200."""
    length = run.photo_bytes
    headers = shop.headers()
    del headers["X-Operation-ID"]
    body = b"\xff\xd8\xff" + b"\0" * (length - 3)
    rate = 4096
    start = time.monotonic()
    sent = 0
    status = None
    try:
        sock = connect(timeout=60)
        sock.sendall(head_bytes("POST /api/open-orders/photo", headers, length))
        while sent < length:
            delay = start + sent / rate - time.monotonic()
            if delay > 0:
                time.sleep(delay)
            piece = body[sent:sent + 512]
            sock.sendall(piece)
            sent += len(piece)
        status = answer_status(sock)
        sock.close()
    except OSError:
        pass
    took = time.monotonic() - start
    print("steady-photo   %d KiB at 4 KiB/s: %s after %.1f s (%d of %d bytes sent)" % (
        length // 1024, "answered %s" % status if status else "cut without an answer", took, sent, length))
    return status == "200"



# One terminal's idle connections beside churning heads and other terminals' tills.
TERMINAL_FORMS = ["terminal-idle"]
IDLE_PAGE = "idle.txt"


class TerminalIdlePeers:
    """`count` connections each kept alive after one page request with `headers`, reopened when the backend ends one."""

    def __init__(self, count, headers, request=None):
        self.count = count
        self.request = request or head_of("GET", "/" + IDLE_PAGE, headers)
        self.answers = collections.Counter()
        self.selector = selectors.DefaultSelector()
        self.held = self.opened = self.ended = 0
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)

    def open_one(self):
        try:
            sock = socket.create_connection((HOST, bh.API_PORT), timeout=1)
        except OSError:
            return False
        try:
            sock.sendall(self.request)
        except OSError:
            sock.close()
            return False
        sock.setblocking(False)
        self.selector.register(sock, selectors.EVENT_READ)
        self.held += 1
        self.opened += 1
        return True

    def run(self):
        while not self.stop.is_set():
            while self.held < self.count and not self.stop.is_set() and self.open_one():
                pass
            for key, _ in self.selector.select(timeout=0.01):
                try:
                    # The answer, taken whole; then only the end.
                    data = key.fileobj.recv(65536)
                    if data.startswith(b"HTTP/1.1 "):
                        self.answers[data[9:12].decode(errors="replace")] += 1
                    if data:
                        continue
                except BlockingIOError:
                    continue
                except OSError:
                    pass
                self.selector.unregister(key.fileobj)
                key.fileobj.close()
                self.held -= 1
                self.ended += 1
        for key in list(self.selector.get_map().values()):
            key.fileobj.close()
        self.selector.close()


class TimedTally(TillTally):
    """Till requests per kind, with how long each took."""

    def __init__(self):
        super().__init__()
        self.taken = {}

    def timed(self, kind, outcome, seconds, detail=None):
        with self.guard:
            self.taken.setdefault(kind, []).append(seconds)
        self.note(kind, outcome, detail)


def timed_exchange(tally, kind, connection, send):
    """`send` on `connection`, timed: (outcome, data)."""
    start = time.monotonic()
    outcome, data = send(connection)
    tally.timed(kind, outcome, time.monotonic() - start, data if outcome != "completed" else None)
    return outcome, data


def page_load(connection):
    return get_exchange(connection, "/")


def get_exchange(connection, target):
    """GET `target` on `connection`, read whole: (outcome, detail)."""
    try:
        connection.request("GET", target)
        response = connection.getresponse()
        response.read()
    except (ConnectionResetError, BrokenPipeError, http.client.RemoteDisconnected) as failure:
        return "reset", type(failure).__name__
    except (OSError, http.client.HTTPException) as failure:
        return "failed", type(failure).__name__
    return ("completed", None) if response.status == 200 else ("failed", str(response.status))


def run_terminal_idle(shop, run):
    """One terminal's idle connections and churning heads beside other tills; True when every target held."""
    with open(os.path.join(run.web, IDLE_PAGE), "wb") as out:
        out.write(b"ok")
    with open(os.path.join(run.web, "index.html"), "wb") as out:
        out.write(b"<!doctype html><title>Caja</title>" + b" " * 2048)
    item_id = prepare_sales(shop)
    seller = sales_soak.till_headers(*bh.register_terminal(shop, "Caja 2", "device-2"))
    signer = bh.Shop(*bh.register_terminal(shop, "Caja 3", "device-3")).terminal_headers()
    idle_headers = shop.terminal_headers()
    del idle_headers["Content-Type"]
    idle = TerminalIdlePeers(run.idle_peers, idle_headers)
    churn = HostilePeers(["churn"], run.churn_heads) if run.churn_heads else None
    started = time.monotonic()
    idle.thread.start()
    if churn:
        churn.thread.start()
    while (idle.opened < run.idle_peers or (churn and churn.opened["churn"] < run.churn_heads)) and \
            time.monotonic() < started + 30:
        time.sleep(0.05)
    time.sleep(1.0)
    tally = till_traffic(run.seconds, run.till_timeout, item_id, seller, signer)
    idle.stop.set()
    idle.thread.join()
    if churn:
        churn.stop.set()
        churn.thread.join()
    ok = report_tally("terminal-idle", tally)
    print("terminal-idle  idle peers %d held (opened %d, ended by the backend %d); churning heads %d held (opened %d)"
          % (run.idle_peers, idle.opened, idle.ended, run.churn_heads, churn.opened["churn"] if churn else 0))
    return ok


def till_traffic(seconds, timeout, item_id, seller, signer):
    """For `seconds`: `signer`'s sign-ins, `seller`'s sales and first page loads on fresh connections in turn, and
    `seller`'s sales on a kept-alive connection; the tally by kind."""
    tally = TimedTally()
    end = time.monotonic() + seconds

    def sale_on(kind, connection):
        """A sale on `connection`, or on a fresh one per request when None; the connection to go on with."""
        create, settle = sale_steps(item_id)
        data = None
        for action, body in (("open_orders/create", create), ("open_orders/settle", None)):
            link = connection or fresh_link()
            headers = dict(seller, **{"X-Operation-ID": bh.new_operation_id()})
            body = body if body is not None else settle(data)
            outcome, data = timed_exchange(tally, kind, link,
                                           lambda c: till_exchange(c, action, body, headers))
            if connection is None or outcome != "completed":
                link.close()
            if outcome != "completed":
                return None
        return connection

    def sign_in(connection):
        return till_exchange(connection, "auth/login", {"account": "admin", "password": bh.ADMIN_PASSWORD}, signer)

    def fresh():
        # In turn, each only while the run lasts.
        steps = [lambda: fresh_once("sign-in, fresh connection", sign_in),
                 lambda: sale_on("sale, fresh connections", None),
                 lambda: fresh_once("first page load, fresh", page_load)]
        while time.monotonic() < end:
            steps[0]()
            steps.append(steps.pop(0))
            time.sleep(0.1)

    def fresh_link():
        return http.client.HTTPConnection(HOST, bh.API_PORT, timeout=timeout)

    def fresh_once(kind, send):
        link = fresh_link()
        timed_exchange(tally, kind, link, send)
        link.close()

    def kept():
        connection = None
        while time.monotonic() < end:
            connection = sale_on("sale, kept-alive connection", connection or fresh_link())
            time.sleep(0.25)
        if connection:
            connection.close()

    workers = [threading.Thread(target=fresh), threading.Thread(target=kept)]
    run_all(workers)
    return tally


def report_tally(label, tally):
    """Prints each kind's answers and times; True when every request completed and each fresh kind's p99 is
    within 1 s (a head sent late on purpose: only completed)."""
    ok = True
    for kind in sorted(tally.counts):
        counts = tally.counts[kind]
        taken = sorted(tally.taken.get(kind, [0.0]))
        total = sum(counts.values())
        p99 = sales_soak.percentile(taken, 0.99)
        ok = ok and counts["completed"] == total and (p99 <= 1.0 or "kept-alive" in kind or "sent late" in kind)
        print("%-14s %-28s %d of %d completed, %d reset, %d failed; p50 %.3f s, p99 %.3f s, max %.3f s%s" % (
            label, kind, counts["completed"], total, counts["reset"], counts["failed"],
            sales_soak.percentile(taken, 0.5), p99, taken[-1],
            "".join("; %s: %s" % item for item in sorted(tally.samples.get(kind, {}).items()))))
    return ok


def websocket_head(shop, forwarded):
    """The host till's realtime upgrade, with no session."""
    target = "/ws?terminal_id=%s&api_key=%s&capability=realtime" % (shop.terminal_id, shop.api_key)
    lines = ["GET %s HTTP/1.1" % target, "Host: %s:%d" % (HOST, bh.API_PORT), "Connection: Upgrade",
             "Upgrade: websocket", "Sec-WebSocket-Version: 13",
             "Sec-WebSocket-Key: %s" % base64.b64encode(os.urandom(16)).decode()]
    if forwarded:
        lines += ["X-Forwarded-For: 203.0.113.7", "X-Forwarded-Proto: https", "X-Forwarded-Host: caja.example"]
    return ("\r\n".join(lines) + "\r\n\r\n").encode()


def descriptors_of(pid):
    try:
        return len(os.listdir("/proc/%d/fd" % pid))
    except OSError:
        return -1


def stranger_head():
    """A realtime upgrade naming a terminal id and key made up for it alone."""
    target = "/ws?terminal_id=%s&api_key=%s&capability=realtime" % (os.urandom(8).hex(), os.urandom(16).hex())
    lines = ["GET %s HTTP/1.1" % target, "Host: %s:%d" % (HOST, bh.API_PORT), "Connection: Upgrade",
             "Upgrade: websocket", "Sec-WebSocket-Version: 13",
             "Sec-WebSocket-Key: %s" % base64.b64encode(os.urandom(16)).decode()]
    return ("\r\n".join(lines) + "\r\n\r\n").encode()


def refused_id_head():
    """A realtime upgrade naming one made-up terminal id and key, the same every time."""
    lines = ["GET /ws?terminal_id=made-up&api_key=MADEUP&capability=realtime HTTP/1.1",
             "Host: %s:%d" % (HOST, bh.API_PORT), "Connection: Upgrade", "Upgrade: websocket",
             "Sec-WebSocket-Version: 13", "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ=="]
    return ("\r\n".join(lines) + "\r\n\r\n").encode()


# What refusal-resets sends: each answered with a refusal and "Connection: close".
RESET_HEADS = [
    b"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03" + b"\x00" * 64 + b"\r\n\r\n",
    ("POST /api/workers/list HTTP/1.1\r\nHost: %s\r\nContent-Type: application/json\r\n"
     "Content-Length: 64\r\n\r\n" % HOST).encode() + b"{" * 16,
    ("GET /ws?terminal_id=x&api_key=y&capability=realtime HTTP/1.1\r\nHost: %s\r\nConnection: Upgrade\r\n"
     "Upgrade: websocket\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n"
     % HOST).encode() + b"x" * 4096,
]


class RefusalResets:
    """One client: a refused request from a socket with a tiny receive window, reset before the answer is taken;
    over and over until stopped. Every few turns one waits for its answer first, to see what the backend says."""

    def __init__(self):
        self.answers = collections.Counter()
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)

    def run(self):
        turn = 0
        while not self.stop.is_set():
            head = RESET_HEADS[turn % len(RESET_HEADS)]
            looked = turn % (4 * len(RESET_HEADS)) < len(RESET_HEADS)
            turn += 1
            status = "reset unread"
            sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            try:
                # Before connecting: the window the backend sees is the small one.
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 256)
                sock.settimeout(5)
                sock.connect((HOST, bh.API_PORT))
                sock.sendall(head)
                if looked:
                    data = sock.recv(64)
                    status = data[9:12].decode(errors="replace") if data.startswith(b"HTTP/1.1 ") else "none"
                else:
                    # The backend answers meanwhile; the answer is never taken.
                    time.sleep(0.02)
            except OSError:
                status = "failed"
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            sock.close()
            self.answers[status] += 1


def backend_socket_count(pid):
    """The backend's TCP sockets now (its descriptors that are sockets)."""
    count = 0
    try:
        for name in os.listdir("/proc/%d/fd" % pid):
            try:
                if os.readlink("/proc/%d/fd/%s" % (pid, name)).startswith("socket:"):
                    count += 1
            except OSError:
                pass
    except OSError:
        return -1
    return count


class UpgradeChurn:
    """`count` clients, each opening the upgrade and closing it once answered, over and over, until stopped;
    `head` the upgrade's bytes, or a function giving them for each open."""

    def __init__(self, count, head):
        self.count = count
        self.head = head
        self.answers = collections.Counter()
        self.guard = threading.Lock()
        self.stop = threading.Event()
        self.threads = [threading.Thread(target=self.run, daemon=True) for _ in range(count)]

    def run(self):
        while not self.stop.is_set():
            status = "none"
            try:
                with socket.create_connection((HOST, bh.API_PORT), timeout=5) as sock:
                    if sock.getsockname() == sock.getpeername():
                        # While no listener is there, a client given the listener's
                        # own port as its ephemeral one connects to itself; its
                        # TIME_WAIT would keep the backend from binding again.
                        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                        status = "connected to itself"
                        raise OSError(status)
                    sock.sendall(self.head() if callable(self.head) else self.head)
                    data = sock.recv(4096)
                    if data.startswith(b"HTTP/1.1 "):
                        status = data[9:12].decode(errors="replace")
            except OSError:
                if status != "connected to itself":
                    status = "failed"
            with self.guard:
                self.answers[status] += 1


class UpgradeChurnProcess:
    """UpgradeChurn in a process of its own: its clients' work does not delay the till's requests timed in this
    one."""

    def __init__(self, count, head):
        self.count = count
        self.answers = collections.Counter()
        context = multiprocessing.get_context("fork")
        self.stop = context.Event()
        self.results = context.Queue()
        self.process = context.Process(target=self.child, args=(count, head), daemon=True)

    def child(self, count, head):
        churn = UpgradeChurn(count, head)
        for thread in churn.threads:
            thread.start()
        self.stop.wait()
        churn.stop.set()
        for thread in churn.threads:
            thread.join()
        self.results.put(dict(churn.answers))

    def start(self):
        self.process.start()

    def finish(self):
        self.stop.set()
        self.answers.update(self.results.get(timeout=300))
        self.process.join()


def run_websocket_form(form, shop, run):
    """One terminal's realtime WebSockets held or churned beside the other tills; True when the targets held."""
    with open(os.path.join(run.web, "index.html"), "wb") as out:
        out.write(b"<!doctype html><title>Caja</title>" + b" " * 2048)
    item_id = prepare_sales(shop)
    seller = sales_soak.till_headers(*bh.register_terminal(shop, "Caja 2", "device-2"))
    signer = bh.Shop(*bh.register_terminal(shop, "Caja 3", "device-3")).terminal_headers()
    timeout = run.till_timeout
    if form in ("websocket-held", "websocket-refused-held"):
        refused = form == "websocket-refused-held"
        head = refused_id_head() if refused else websocket_head(shop, run.forwarded)
        held = TerminalIdlePeers(run.sockets, None, head)
        held.thread.start()
        started = time.monotonic()
        while held.opened < run.sockets and time.monotonic() < started + (60 if refused else 30):
            time.sleep(0.05)
        time.sleep(1.0)
        descriptors = descriptors_of(run.pid)
        tally = till_traffic(run.seconds, timeout, item_id, seller, signer)
        descriptors = max(descriptors, descriptors_of(run.pid))
        held.stop.set()
        held.thread.join()
        ok = report_tally(form, tally)
        print("%-14s %s %d%s (opened %d, ended by the backend %d); backend descriptors %d; answers %s"
              % (form, "connections" if refused else "sockets", run.sockets, "" if refused else " held",
                 held.opened, held.ended, descriptors, dict(sorted(held.answers.items()))))
        return ok
    if form == "refusal-resets":
        resets = RefusalResets()
        resets.thread.start()
        time.sleep(2.0)
        sockets_before = backend_socket_count(run.pid)
        tally = till_traffic(run.seconds, timeout, item_id, seller, signer)
        sockets_after = backend_socket_count(run.pid)
        resets.stop.set()
        resets.thread.join()
        time.sleep(1.0)
        sockets_left = backend_socket_count(run.pid)
        ok = report_tally(form, tally)
        print("%-14s refusals reset %d, answers %s; backend sockets %d after 2 s, %d at the end, %d 1 s after"
              % (form, sum(resets.answers.values()), dict(sorted(resets.answers.items())), sockets_before,
                 sockets_after, sockets_left))
        return ok
    quiet = till_traffic(run.seconds, timeout, item_id, seller, signer)
    if form == "websocket-strangers":
        churn = UpgradeChurnProcess(run.sockets, stranger_head)
    else:
        churn = UpgradeChurnProcess(run.churners, websocket_head(shop, run.forwarded))
    churn.start()
    time.sleep(1.0)
    started = time.monotonic()
    busy = till_traffic(run.seconds, timeout, item_id, seller, signer)
    took = time.monotonic() - started
    churn.finish()
    ok = report_tally(form + " quiet", quiet)
    ok = report_tally(form, busy) and ok
    kept = "sale, kept-alive connection"
    quiet_p99 = sales_soak.percentile(sorted(quiet.taken.get(kept, [0.0])), 0.99)
    busy_p99 = sales_soak.percentile(sorted(busy.taken.get(kept, [0.0])), 0.99)
    opens = sum(churn.answers.values())
    print("%-14s %d churners: %d upgrades (%.0f a second), answers %s; kept-alive sale p99 %.3f s quiet, %.3f s"
          " beside them" % (form, churn.count, opens, opens / max(took, 0.001), dict(sorted(churn.answers.items())),
                            quiet_p99, busy_p99))
    return ok and busy_p99 <= 2 * quiet_p99


# log-flood: one client's refusals beside a till, the shell's log on a small data disk.
LOG_FLOOD_MAX_SECONDS = 600
LOG_FLOODERS_MAX = 16
# The version the shell gives its backend (desktop/application_context.cpp).
SHELL_APP_VERSION = "2.5.0"
FLOOD_CONNECTIONS = 8
FLOOD_DEPTH = 48


def add_log_flood_arguments(parser):
    parser.add_argument("--shell", help="log-flood: the desktop shell (default: the build's, beside PROGRAM's)")
    parser.add_argument("--flooders", type=int, default=4, help="log-flood: flooding processes, at most %d"
                        % LOG_FLOODERS_MAX)
    parser.add_argument("--disk-mib", type=int, default=64, help="log-flood: the data disk's size")
    parser.add_argument("--after-seconds", type=float, default=20, help="log-flood: the till after the flood")
    parser.add_argument("--app-version", default=SHELL_APP_VERSION, help="log-flood: the shell's version")


def flood_heads():
    """Refusals: no version header (426), no terminal headers (400), a wrong key (401)."""
    version = bh.APP_VERSION.encode()
    return [b"POST /api/workers/list HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n",
            b"POST /api/workers/list HTTP/1.1\r\nHost: x\r\nX-Velmora-Client-Version: %s\r\n"
            b"Content-Length: 0\r\n\r\n" % version,
            b"POST /api/workers/list HTTP/1.1\r\nHost: x\r\nX-Velmora-Client-Version: %s\r\nX-Terminal-ID: t\r\n"
            b"X-API-Key: k\r\nContent-Length: 0\r\n\r\n" % version]


def flood_refusals(stop, replies):
    """Refusals pipelined on kept-alive connections until `stop`; counts the replies."""
    heads = flood_heads()
    batch = b"".join(heads) * (FLOOD_DEPTH // len(heads))
    socks = []
    while not stop.is_set():
        try:
            while len(socks) < FLOOD_CONNECTIONS:
                socks.append(socket.create_connection((HOST, bh.API_PORT), timeout=5))
            for sock in socks:
                sock.sendall(batch)
            for sock in socks:
                left, tail = FLOOD_DEPTH // len(heads) * len(heads), b""
                while left > 0:
                    data = sock.recv(1 << 20)
                    if not data:
                        raise ConnectionResetError
                    seen = (tail + data).count(b"\r\n\r\n")
                    left -= seen
                    with replies.get_lock():
                        replies.value += seen
                    tail = (tail + data)[-3:]
        except OSError:
            for sock in socks:
                sock.close()
            socks = []
            time.sleep(0.01)
    for sock in socks:
        sock.close()


def log_files_bytes(data):
    return sum(os.path.getsize(os.path.join(data, name)) for name in os.listdir(data)
               if name.startswith("velmora-pos") and name.endswith(".log"))


def free_bytes(path):
    stat = os.statvfs(path)
    return stat.f_bavail * stat.f_frsize


def start_shell(shell, program, home, data):
    """The desktop shell in line mode, its backend started and the shop signed in: (shell, shop)."""
    resources = os.path.join(home, "resources")
    os.makedirs(os.path.join(resources, "backend-runtime"))
    os.symlink(os.path.abspath(program), os.path.join(resources, "backend-runtime", "velmora-pos-backend"))
    shipped = os.path.join(os.path.dirname(os.path.abspath(shell)), "resources")
    os.symlink(os.path.join(shipped, "cloudflared"), os.path.join(resources, "cloudflared"))
    os.symlink(os.path.join(shipped, "out"), os.path.join(resources, "out"))
    env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=home + "/config", XDG_DATA_HOME=home + "/share",
               VELMORA_DESKTOP_DATA_DIR=data, VELMORA_DESKTOP_DOWNLOAD_DIR=home + "/Downloads",
               VELMORA_DESKTOP_CREDENTIALS=home + "/credentials.json", VELMORA_DESKTOP_RESOURCE_DIR=resources)
    process = subprocess.Popen([shell, "--command-lines"], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    process.stdin.write(json.dumps({"id": 1, "window": "main", "origin": "velmora://localhost",
                                    "command": "startup_start_host", "args": {}}).encode() + b"\n")
    process.stdin.flush()
    answer = process.stdout.readline()
    try:
        if b'"resolve"' not in answer:
            raise RuntimeError("the shell did not start the backend: %s" % answer[:300])
        return process, bh.Shop.initialise()
    except Exception:
        stop_shell(process)
        raise


def stop_shell(process):
    process.stdin.close()
    try:
        process.wait(timeout=20)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def log_flood_till(shop, item_id, tally, end, when):
    """Sign-ins and sales on fresh connections and sales on a kept-alive one until `end`."""
    kept = None
    while time.monotonic() < end:
        link = http.client.HTTPConnection(HOST, bh.API_PORT, timeout=30)
        outcome, detail = till_exchange(link, "auth/login", {"account": "admin", "password": bh.ADMIN_PASSWORD},
                                        shop.terminal_headers())
        link.close()
        if outcome == "completed":
            shop.token = detail["session_token"]
        tally.note("sign-in" + when, outcome, detail if outcome != "completed" else None)
        till_sale(shop, item_id, tally, "sale, fresh connections" + when)
        kept = till_sale(shop, item_id, tally, "sale, kept-alive" + when,
                         kept or http.client.HTTPConnection(HOST, bh.API_PORT, timeout=30))
        time.sleep(0.5)
    if kept:
        kept.close()


def run_log_flood(run):
    """The flood beside the till; True when every till request completed."""
    shell, shop = start_shell(run.shell, run.program, run.home, run.data)
    try:
        item_id = prepare_sales(shop)
        shop.turn = threading.Lock()
        start_bytes = log_files_bytes(run.data)
        stop = multiprocessing.Event()
        replies = multiprocessing.Value("q", 0)
        flooders = [multiprocessing.Process(target=flood_refusals, args=(stop, replies)) for _ in range(run.flooders)]
        for flooder in flooders:
            flooder.start()
        tally = TillTally()
        begin = time.monotonic()
        till = threading.Thread(target=log_flood_till, args=(shop, item_id, tally, begin + run.seconds, ""))
        till.start()
        full_at = None
        most = 0
        last_replies, last_tick = 0, begin
        while time.monotonic() < begin + run.seconds:
            time.sleep(min(1.0, max(begin + run.seconds - time.monotonic(), 0.0)))
            now = time.monotonic()
            size, free = log_files_bytes(run.data), free_bytes(run.data)
            most = max(most, size - start_bytes)
            if full_at is None and free < (1 << 20):
                full_at = now - begin
            if now - last_tick < 10 and now < begin + run.seconds:
                continue
            count = replies.value
            print("log-flood  %5.0f s: %7.0f refusals/s, log files %+.1f MB (now %.1f MB), disk free %.1f MB" % (
                now - begin, (count - last_replies) / max(now - last_tick, 1e-6), (size - start_bytes) / 1e6,
                size / 1e6, free / 1e6), flush=True)
            last_replies, last_tick = count, now
        stop.set()
        for flooder in flooders:
            flooder.join()
        till.join()
        took = time.monotonic() - begin
        log_flood_till(shop, item_id, tally, time.monotonic() + run.after_seconds, ", after the flood")
        grown = log_files_bytes(run.data) - start_bytes
        print("log-flood  %d refusals in %.0f s (%.0f a second) from %d processes; log files grew %.1f MB"
              " (most %.1f MB); disk %s" % (replies.value, took, replies.value / took, run.flooders, grown / 1e6,
                                            most / 1e6, "full after %.0f s" % full_at if full_at else "never full"))
        return tally.report("log-flood  ", 42) and shell.poll() is None
    finally:
        stop_shell(shell)


def run_log_flood_form(parser, args, forms):
    """Mounts the data disk, runs the flood under the shell; the exit status."""
    if forms != ["log-flood"]:
        parser.error("log-flood runs alone")
    try:
        own = os.readlink("/proc/self/ns/mnt") != os.readlink("/proc/1/ns/mnt")
    except OSError:
        own = True
    if not own:
        parser.error("log-flood mounts a tmpfs: run it in a mount namespace of its own (unshare -rm)")
    program = os.path.abspath(args.program)
    shell = args.shell or os.path.join(os.path.dirname(program), "..", "..", "desktop", "velmora-pos-desktop")
    folder = tempfile.mkdtemp(prefix="velmora-log-")
    data = os.path.join(folder, "data")
    os.makedirs(data)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%dm" % max(args.disk_mib, 16), "tmpfs", data], check=True)
    run = types.SimpleNamespace(shell=shell, program=program, home=folder, data=data,
                                seconds=min(max(args.seconds, 1.0), LOG_FLOOD_MAX_SECONDS),
                                flooders=min(max(args.flooders, 1), LOG_FLOODERS_MAX),
                                after_seconds=min(max(args.after_seconds, 0.0), MAX_SECONDS))
    bh.APP_VERSION = args.app_version
    lock = bh.PortsLock()
    try:
        failed = not run_log_flood(run)
    finally:
        lock.release()
        subprocess.run(["umount", data])
    return bh.finish(folder, failed)

# Forms that set one session's unread replies against a till's own downloads.
SESSION_FORMS = ["unread-session-replies", "repeated-list", "readers-beside-till"]
SESSION_MAX_SECONDS = 6000


def seed_catalog(shop, count):
    """`count` catalog items by the item import; the seconds it took."""
    start = time.monotonic()
    rows = ["codigo;nombre;nombre_cn;nombre_en;nombre_it;categoria;precio"]
    for i in range(1, count + 1):
        rows.append("C%06d;Camisa de lino %d;衬衫 %d;Linen shirt %d;Camicia di lino %d;Categoria %d;%d,%02d"
                    % (i, i, i, i, i, i % 40, 3 + i % 20, i % 100))
    csv = ("\n".join(rows) + "\n").encode()
    preview = bh.data_of(*bh.request("POST", "/api/items/import/raw-preview?file_name=catalogo.csv", csv,
                                     shop.headers(), timeout=120))
    session = preview["import_session_id"]
    fields = ["short_code", "name", "name_cn", "name_en", "name_it", "category", "price"]
    mapping = {"start_row": 2, "column_bindings": [{"field": f, "column_index": i} for i, f in enumerate(fields)]}
    bh.data_of(*bh.request("POST", "/api/items_import/preview", {"import_session_id": session, "mapping": mapping},
                           shop.headers(), timeout=120))
    policies = [{"field": f, "overwrite_existing": True}
                for f in fields + ["tax_rate", "unit", "icon"]]
    job = bh.data_of(*bh.request("POST", "/api/items_import/commit",
                                 {"import_session_id": session, "field_policies": policies}, shop.headers(),
                                 timeout=120))["job_id"]
    deadline = time.monotonic() + 600
    while time.monotonic() < deadline:
        status = bh.data_of(*bh.request("POST", "/api/items_import/status",
                                        {"import_session_id": session, "job_id": job}, shop.headers()))
        if status["status"] != "running":
            if status["status"] != "succeeded":
                raise RuntimeError("item import ended %s" % json.dumps(status)[:300])
            return time.monotonic() - start
        time.sleep(0.2)
    raise RuntimeError("item import did not end")


def other_terminal_session(shop):
    """A second terminal of the shop with an ADMIN session of its own."""
    created = bh.data_of(*bh.request("POST", "/api/terminals/create",
                                     {"terminal_name": "Caja segunda", "location_name": "Centro"}, shop.headers()))
    other = bh.Shop(created["terminal_id"], created["api_key"])
    other.sign_in()
    return other


def till_ask(shop, what):
    """The request bytes of a terminal's `what`: catalog (catalog/order_entry), export (the items sheet)
    or list (items/list)."""
    headers = shop.headers()
    del headers["X-Operation-ID"]
    if what == "export":
        return head_of("GET", "/api/items/sheet/export", headers)
    action = "items/list" if what == "list" else "catalog/order_entry"
    return head_of("POST", "/api/" + action, headers,
                   "Content-Type: application/json\r\nContent-Length: 2\r\n") + b"{}"


class UnreadReplies:
    """Keeps `count` connections each asking for `what` (till_ask) and reading nothing, each
    replaced by a new one `renew` seconds after it opened (a backend's close stays unseen
    behind the unread bytes)."""

    def __init__(self, other, count, renew, what="catalog"):
        self.request = till_ask(other, what)
        self.count = count
        self.renew = renew
        self.opened = 0
        self.ended = 0
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)

    def run(self):
        poller = select.poll()
        held = {}
        while not self.stop.is_set():
            while len(held) < self.count and not self.stop.is_set():
                try:
                    sock = connect(timeout=5)
                    sock.sendall(self.request)
                except OSError:
                    time.sleep(0.05)
                    break
                held[sock.fileno()] = (sock, time.monotonic())
                poller.register(sock, select.POLLRDHUP | select.POLLHUP | select.POLLERR)
                self.opened += 1
            # Only the end of a connection is looked for: no byte is read.
            for fd, _ in poller.poll(100):
                poller.unregister(fd)
                held.pop(fd)[0].close()
                self.ended += 1
            now = time.monotonic()
            for fd in [fd for fd, (_, opened) in held.items() if now - opened >= self.renew]:
                poller.unregister(fd)
                held.pop(fd)[0].close()
        for sock, _ in held.values():
            sock.close()


def paced_reply(sock, rate, deadline):
    """Reads one reply at most `rate` bytes a second until `deadline`: (body bytes read, Content-Length)."""
    received = b""
    while b"\r\n\r\n" not in received:
        piece = sock.recv(4096)
        if not piece:
            return 0, None
        received += piece
    head, _, body = received.partition(b"\r\n\r\n")
    length = None
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value)
    got = len(body)
    start = time.monotonic()
    while length is not None and got < length and time.monotonic() < deadline:
        delay = start + got / rate - time.monotonic()
        if delay > 0:
            time.sleep(delay)
        try:
            piece = sock.recv(min(max(rate // 10, 1), length - got))
        except OSError:
            break
        if not piece:
            break
        got += len(piece)
    return got, length


def till_paced_download(name, head, rate, deadline, results):
    start = time.monotonic()
    try:
        # The till's reads may queue behind every unread one's.
        sock = connect(timeout=max(deadline - time.monotonic(), 1))
        sock.sendall(head)
        got, length = paced_reply(sock, rate, deadline)
        sock.close()
    except OSError:
        got, length = 0, None
    results[name] = (length is not None and got == length, got, length, time.monotonic() - start)


def kept_alive_sales(shop, item_id, stop, tally, kind):
    """Sales on one kept-alive connection, one every 0.25 s, until `stop` is set; each request timed in `tally`."""
    connection = None
    while not stop.is_set():
        connection = connection or http.client.HTTPConnection(HOST, bh.API_PORT, timeout=60)
        create, settle = sale_steps(item_id)
        data = None
        for action, body in (("open_orders/create", create), ("open_orders/settle", None)):
            body = body if body is not None else settle(data)
            outcome, data = timed_exchange(tally, kind, connection,
                                           lambda c: till_exchange(c, action, body, shop.headers()))
            if outcome != "completed":
                connection.close()
                connection = None
                break
        stop.wait(0.25)
    if connection:
        connection.close()


def report_paced_downloads(form, results, run):
    """Prints each of the till's paced downloads; False when one was cut before the form's end (one still
    paced at the end is not cut)."""
    ok = True
    for name in sorted(results):
        whole, got, length, took = results[name]
        cut = not whole and took < run.seconds - 1.0
        ok = ok and not cut
        print("%s %-20s %s: %d of %s bytes at %d KiB/s in %.1f s"
              % (form, name, "CUT" if cut else "whole" if whole else "still taken", got, length, run.till_rate >> 10,
                 took))
    return ok


def run_unread_session_replies(shop, run):
    """One session's unread replies beside the till's paced export and catalog and its kept-alive sales; True
    when both downloads arrived whole, every sale completed, its p99 within twice the quiet one (and at least
    50 ms) and the most RSS within the reply budget and 100 MiB above before."""
    seeded = seed_catalog(shop, run.catalog_items)
    item_id = prepare_sales(shop)
    sales = TimedTally()
    quiet = threading.Event()
    quiet_thread = threading.Thread(target=kept_alive_sales, args=(shop, item_id, quiet, sales, "quiet"))
    quiet_thread.start()
    time.sleep(5.0)
    quiet.set()
    quiet_thread.join()
    others = [other_terminal_session(shop) for _ in range(run.terminals)]
    before = rss_mib(run.pid)
    most = [before or 0.0]
    sampling = threading.Event()

    def sample():
        while not sampling.is_set():
            most[0] = max(most[0], rss_mib(run.pid) or 0.0)
            time.sleep(0.1)

    sampler = threading.Thread(target=sample, daemon=True)
    sampler.start()
    unreads = [UnreadReplies(other, run.unread, run.renew, run.unread_ask) for other in others]
    for unread in unreads:
        unread.thread.start()
    wait_until = time.monotonic() + 30
    while sum(u.opened for u in unreads) < run.unread * run.terminals and time.monotonic() < wait_until:
        time.sleep(0.05)
    time.sleep(2.0)
    results = till_downloads_beside_sales(shop, item_id, run, time.monotonic() + run.seconds, sales)
    for unread in unreads:
        unread.stop.set()
    for unread in unreads:
        unread.thread.join()
    # What is left once every large reply has ended.
    time.sleep(run.settle)
    sampling.set()
    sampler.join()
    after = rss_mib(run.pid) or 0.0
    ok = report_paced_downloads("unread-session-replies", results, run)
    for kind in ("quiet", "beside"):
        taken = sorted(sales.taken.get(kind, [0.0]))
        counts = sales.counts.get(kind, {"completed": 0, "reset": 0, "failed": 0})
        total = sum(counts.values())
        ok = ok and total > 0
        ok = ok and counts["completed"] == total
        print("unread-session-replies kept-alive sale requests %-6s %d of %d completed, %d reset, %d failed;"
              " p50 %.3f s, p99 %.3f s, max %.3f s%s" % (kind, counts["completed"], total, counts["reset"],
                                                        counts["failed"], sales_soak.percentile(taken, 0.5),
                                                        sales_soak.percentile(taken, 0.99), taken[-1],
                                                        "".join("; %s: %s" % item for item in
                                                                sorted(sales.samples.get(kind, {}).items()))))
    quiet_p99 = sales_soak.percentile(sorted(sales.taken.get("quiet", [0.0])), 0.99)
    beside_p99 = sales_soak.percentile(sorted(sales.taken.get("beside", [0.0])), 0.99)
    ok = ok and beside_p99 <= max(2 * quiet_p99, 0.05)
    ok = ok and most[0] - (before or 0) <= run.budget_mib + 100
    print("unread-session-replies %d catalog items (seeded in %.1f s); %d terminals' sessions with %d unread"
          " connections each asking %s, each replaced after %.0f s: %d opened, %d seen ended; RSS %.0f MiB before,"
          " %.0f MiB at most (+%.0f), %.0f MiB %.0f s after the end"
          % (run.catalog_items, seeded, run.terminals, run.unread, run.unread_ask, run.renew,
             sum(u.opened for u in unreads), sum(u.ended for u in unreads), before or 0, most[0],
             most[0] - (before or 0), after, run.settle))
    return ok


def till_downloads_beside_sales(shop, item_id, run, deadline, sales):
    """The till's items export and catalog taken at its paced rate until the deadline, its kept-alive sales
    tallied as "beside" meanwhile; the downloads' results by name."""
    results = {}
    heads = {"items-sheet export": till_ask(shop, "export"), "catalog/order_entry": till_ask(shop, "catalog")}
    workers = [threading.Thread(target=till_paced_download, args=(name, head, run.till_rate, deadline, results))
               for name, head in heads.items()]
    beside = threading.Event()
    selling = threading.Thread(target=kept_alive_sales, args=(shop, item_id, beside, sales, "beside"))
    selling.start()
    run_all(workers)
    beside.set()
    selling.join()
    return results


def run_readers_beside_till(shop, run):
    """Page readers without credentials beside the till's paced export and catalog and its kept-alive sales;
    True when the backend ended no reader, neither download was cut before the end and every sale completed."""
    seeded = seed_catalog(shop, run.catalog_items)
    item_id = prepare_sales(shop)
    with open(os.path.join(run.web, "page.bin"), "wb") as out:
        out.write(b"p" * (run.page_mib << 20))
    others = [other_terminal_session(shop) for _ in range(run.beside_terminals)]
    unreads = [UnreadReplies(other, run.beside_unread, run.renew, run.unread_ask) for other in others]
    peers = HostilePeers(["page-readers"], run.readers)
    peers.thread.start()
    wait_until = time.monotonic() + 30
    while peers.opened["page-readers"] < run.readers and time.monotonic() < wait_until:
        time.sleep(0.05)
    time.sleep(1.0)
    for unread in unreads:
        unread.thread.start()
    start = time.monotonic()
    sales = TimedTally()
    results = till_downloads_beside_sales(shop, item_id, run, start + run.seconds, sales)
    ended = peers.ended["page-readers"]
    peers.stop.set()
    peers.thread.join()
    for unread in unreads:
        unread.stop.set()
    for unread in unreads:
        unread.thread.join()
    ok = ended == 0
    ok = report_paced_downloads("readers-beside-till", results, run) and ok
    counts = sales.counts.get("beside", {"completed": 0, "reset": 0, "failed": 0})
    total = sum(counts.values())
    ok = ok and total > 0 and counts["completed"] == total
    taken = sorted(sales.taken.get("beside", [0.0]))
    print("readers-beside-till kept-alive sale requests %d of %d completed, %d reset, %d failed; p50 %.3f s,"
          " p99 %.3f s%s" % (counts["completed"], total, counts["reset"], counts["failed"],
                             sales_soak.percentile(taken, 0.5), sales_soak.percentile(taken, 0.99),
                             "".join("; %s: %s" % item for item in sorted(sales.samples.get("beside", {}).items()))))
    print("readers-beside-till %d readers of a %d MiB page (%d opened), 2 KiB every 0.5 s with a 4 KiB receive"
          " buffer: %d ended by the backend within %.0f s; %d catalog items (seeded in %.1f s); %d other terminals"
          " with %d unread %s connections each"
          % (run.readers, run.page_mib, peers.opened["page-readers"], ended, run.seconds, run.catalog_items, seeded,
             run.beside_terminals, run.beside_unread, run.unread_ask))
    return ok


def run_repeated_list(shop, run):
    """One till's items/list, --calls times one after another, each read whole; True when all were whole
    and RSS --settle-seconds after the last is within 100 MiB of before."""
    seeded = seed_catalog(shop, run.catalog_items)
    before = rss_mib(run.pid) or 0.0
    most = before
    whole = 0
    size = None
    for _ in range(run.calls):
        sock = connect(timeout=120)
        sock.sendall(till_ask(shop, "list"))
        got, length = paced_reply(sock, 1 << 30, time.monotonic() + 300)
        sock.close()
        whole += length is not None and got == length
        size = length
        most = max(most, rss_mib(run.pid) or 0.0)
    time.sleep(run.settle)
    after = rss_mib(run.pid) or 0.0
    print("repeated-list %d catalog items (seeded in %.1f s): %d of %d items/list whole, %s bytes each; RSS %.0f MiB"
          " before, %.0f MiB at most, %.0f MiB %.0f s after the last"
          % (run.catalog_items, seeded, whole, run.calls, size, before, most, after, run.settle))
    return whole == run.calls and after <= before + 100


def run_churn_page_readers(shop, run):
    """Readers without credentials of a 16 MiB page beside churning partial heads; True when all got it whole."""
    write_pages(run.web, DOWNLOAD_BYTES)
    peers = HostilePeers(["churn"], run.heads)
    peers.thread.start()
    time.sleep(1.0)
    results = {}

    def reader(index, rate):
        start = time.monotonic()
        try:
            sock = connect(timeout=60)
            sock.sendall(head_of("GET", "/page.bin", {}))
            got = read_reply(sock, DOWNLOAD_BYTES, rate, run.seconds)
            sock.close()
        except OSError:
            got = 0
        results[index] = (rate, got, time.monotonic() - start)

    run_all([threading.Thread(target=reader, args=(i, rate)) for i, rate in enumerate(run.reader_rates)])
    peers.stop.set()
    peers.thread.join()
    ok = True
    for index in sorted(results):
        rate, got, took = results[index]
        ok = ok and got == DOWNLOAD_BYTES
        print("churn-page-readers  %2d KiB/s for %.0f s, then at once: %s, %d of %d bytes after %.1f s" % (
            rate // 1024, run.seconds, "whole" if got == DOWNLOAD_BYTES else "CUT", got, DOWNLOAD_BYTES, took))
    print("churn-page-readers  partial heads opened: %d" % peers.opened["churn"])
    return ok


def curl_download(target, headers, rate_kib, results, name):
    """curl --limit-rate of `target` with its own buffers: (exit code, bytes, seconds)."""
    command = ["curl", "-s", "-o", "/dev/null", "--limit-rate", "%dk" % rate_kib, "-w", "%{size_download}"]
    for key, value in headers.items():
        command += ["-H", "%s: %s" % (key, value)]
    command.append("http://%s:%d%s" % (HOST, bh.API_PORT, target))
    start = time.monotonic()
    done = subprocess.run(command, capture_output=True, text=True)
    results[name] = (done.returncode, int(done.stdout or 0), time.monotonic() - start)


def run_slow_link_downloads(shop, run):
    """A till's photo and items sheet through curl --limit-rate; True when each arrived whole."""
    headers = shop.headers()
    del headers["X-Operation-ID"]
    del headers["Content-Type"]
    photo = "/api/open-orders/photo?garment_photo_id=" + upload_photo(shop)
    png_bytes = run.png_kib << 10
    png = "/api/open-orders/photo?garment_photo_id=" + upload_photo(shop, png_bytes, png=True) if png_bytes else None
    start = time.monotonic()
    seed_catalog(shop, run.sheet_items)
    sheet = "/api/items/sheet/export"
    status, body = bh.request("GET", sheet, None, headers, timeout=300)
    if status != 200:
        raise RuntimeError("items sheet: %d %s" % (status, body[:200]))
    print("slow-link-downloads items sheet of %d items: %d bytes (catalog made in %.0f s)" % (
        run.sheet_items, len(body), time.monotonic() - start))
    wanted = {}
    results = {}
    workers = []
    for rate in run.photo_rates:
        name = "photo at %d KiB/s" % rate
        wanted[name] = PHOTO_BYTES
        workers.append(threading.Thread(target=curl_download, args=(photo, headers, rate, results, name)))
    for rate in run.png_rates if png else []:
        name = "png at %d KiB/s" % rate
        wanted[name] = png_bytes
        workers.append(threading.Thread(target=curl_download, args=(png, headers, rate, results, name)))
    for rate in run.sheet_rates:
        name = "items sheet at %d KiB/s" % rate
        wanted[name] = len(body)
        workers.append(threading.Thread(target=curl_download, args=(sheet, headers, rate, results, name)))
    run_all(workers)
    ok = True
    for name in sorted(results):
        code, got, took = results[name]
        whole = code == 0 and got == wanted[name]
        ok = ok and whole
        print("slow-link-downloads %-24s %s: curl exit %d, %d of %d bytes (%d short) after %.0f s" % (
            name, "whole" if whole else "CUT", code, got, wanted[name], wanted[name] - got, took))
    return ok


def run_sub_floor_body(shop, run):
    """Signed-in uploads far below the floor rate on every upload route; True when each was ended in time."""
    headers = shop.headers()
    del headers["Content-Type"]
    routes = [("photo upload, 5 MiB", "POST /api/open-orders/photo", 5 << 20, "image/jpeg"),
              ("item import, 512 MiB", "POST /api/items/import/raw-preview?file_name=lista.csv", 512 << 20,
               "text/csv"),
              ("client import, 512 MiB", "POST /api/clients/import/raw-preview?file_name=clientes.csv", 512 << 20,
               "text/csv"),
              ("action, 2 MiB", "POST /api/open_orders/create", 2 << 20, "application/json")]
    results = {}

    def upload(name, target, length, kind):
        sent_headers = dict(headers, **{"Content-Type": kind, "X-Operation-ID": bh.new_operation_id()})
        start = time.monotonic()
        ended = None
        sent = 0
        try:
            sock = connect(timeout=1)
            sock.sendall(head_bytes(target, sent_headers, length))
            while time.monotonic() - start < run.seconds:
                if closed_by_backend(sock, min(start + (sent + 1) * run.byte_every, start + run.seconds)):
                    ended = time.monotonic() - start
                    break
                if time.monotonic() - start >= run.seconds:
                    break
                sock.send(b"{" if kind == "application/json" and sent == 0 else b" ")
                sent += 1
            sock.close()
        except OSError:
            ended = time.monotonic() - start
        results[name] = (ended, sent, time.monotonic() - start)

    run_all([threading.Thread(target=upload, args=route) for route in routes])
    ok = True
    for name, _, _, _ in routes:
        ended, sent, took = results[name]
        in_time = ended is not None and ended <= run.body_limit
        ok = ok and in_time
        print("sub-floor-body %-24s a byte every %.0f s: %s (%d bytes sent)" % (
            name, run.byte_every, "ended after %.0f s" % ended if ended is not None else
            "STILL OPEN after %.0f s" % took, sent))
    return ok


def backend_sockets():
    """The backend's API sockets as ss tells: (open count, open queued, open memory, closed count, closed queued,
    closed memory), bytes."""
    listed = subprocess.run(["ss", "-tnmH", "state", "all", "sport", "= :%d" % bh.API_PORT],
                            capture_output=True, text=True).stdout.split("\n")
    figures = [0, 0, 0, 0, 0, 0]
    state = None
    for line in listed:
        fields = line.split()
        if fields and not line.startswith(("\t", " ")):
            state = fields[0]
            if state == "LISTEN":
                state = None
                continue
            at = 0 if state == "ESTAB" else 3
            figures[at] += 1
            figures[at + 1] += int(fields[2])
        elif state and "skmem:(" in line:
            queued = re.search(r"\bw(\d+)", line.split("skmem:(")[1])
            figures[(0 if state == "ESTAB" else 3) + 2] += int(queued.group(1)) if queued else 0
    return figures


def tcp_memory_pages():
    with open("/proc/net/sockstat") as sockstat:
        for line in sockstat:
            if line.startswith("TCP:"):
                fields = line.split()
                return int(fields[fields.index("mem") + 1])
    return 0


def run_closed_page_readers(shop, run):
    """Slow readers without credentials reopened when closed; True when no closed socket held queued bytes, all
    held at most 256 MiB and the till was served."""
    write_pages(run.web, run.page_mib << 20)
    read_headers = shop.headers()
    del read_headers["X-Operation-ID"]
    before = tcp_memory_pages()
    peers = HostilePeers(["page-readers"], run.readers, reader_bps=run.reader_bps)
    peers.thread.start()
    most = [0] * 6
    most_pages = [before]

    def sample():
        most[:] = [max(a, b) for a, b in zip(most, backend_sockets())]
        most_pages[0] = max(most_pages[0], tcp_memory_pages())

    probes, served, worst = probe_till(run.seconds, read_headers, sample)
    most_pages = most_pages[0]
    peers.stop.set()
    peers.thread.join()
    page = os.sysconf("SC_PAGE_SIZE")
    print("closed-page-readers %d readers at %d B/s of %d MiB (%d opened, %d ended by the backend) for %.0f s"
          % (run.readers, run.reader_bps, run.page_mib, peers.opened["page-readers"], peers.ended["page-readers"],
             run.seconds))
    print("closed-page-readers most seen: open %d sockets, %.1f MB queued, %.1f MB memory; closed %d sockets,"
          " %.1f MB queued, %.1f MB memory; host TCP memory %d pages before, %d most (%.0f MB)"
          % (most[0], most[1] / 1e6, most[2] / 1e6, most[3], most[4] / 1e6, most[5] / 1e6, before, most_pages,
             most_pages * page / 1e6))
    print("closed-page-readers till: %d of %d probes served within 1 s, slowest %.3f s" % (served, probes, worst))
    return most[4] == 0 and most[2] + most[5] <= 256 << 20 and served == probes


EDGE_CHECKS = {"churn-page-readers": run_churn_page_readers, "slow-link-downloads": run_slow_link_downloads,
               "sub-floor-body": run_sub_floor_body, "closed-page-readers": run_closed_page_readers}


def run_till_form(form, shop, run):
    if form == "hostile-mix":
        return run_hostile_mix(shop, run)
    if form == "churn-slow-download":
        return run_churn_slow_download(run.connections + 24, shop, run)
    if form in EDGE_FORMS:
        return EDGE_CHECKS[form](shop, run)
    return run_steady_photo(shop, run)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("program")
    parser.add_argument("--seconds", type=float, default=20, help="per form, at most %d" % MAX_SECONDS)
    parser.add_argument("--connections", type=int, help="held connections (default: the cap), at most %d"
                        % MAX_CONNECTIONS)
    parser.add_argument("--cap", type=int, help="the backend's connection cap")
    parser.add_argument("--idle-ms", type=int, help="the backend's idle limit between requests")
    parser.add_argument("--request-ms", type=int, help="the backend's request limit (and a body's longest stall)")
    parser.add_argument("--forms", default=",".join(FORMS + BODY_FORMS + TRANSFER_FORMS + MEMORY_FORMS))
    parser.add_argument("--rates", default="8,32", help="slow-readers: KiB/s, comma-separated")
    parser.add_argument("--reader-seconds", type=float, default=60, help="slow-readers: at most %d" % MAX_SECONDS)
    parser.add_argument("--readers", type=int, default=200, help="photo-readers, page-readers: at most %d"
                        % MAX_CONNECTIONS)
    parser.add_argument("--page-mib", type=int, default=16, help="page-readers, hostile-mix: the page's size, at most 256")
    parser.add_argument("--memory-mib", type=float, default=100,
                        help="photo-readers, page-readers: the most the backend's memory may grow")
    parser.add_argument("--peers", type=int, default=2000, help="hostile-mix: peers, at most %d" % MAX_PEERS)
    parser.add_argument("--kinds", default=",".join(PEER_KINDS), help="hostile-mix: the peers' kinds, split evenly")
    parser.add_argument("--photo-kib", type=int, default=512, help="steady-photo: the photo's size, at most 5120")
    parser.add_argument("--idle-peers", type=int, default=1000, help="terminal-idle: idle connections of one"
                        " terminal, at most %d" % MAX_PEERS)
    parser.add_argument("--churn-heads", type=int, default=2000, help="terminal-idle: churning partial heads, at"
                        " most %d" % MAX_PEERS)
    parser.add_argument("--sockets", type=int, default=1200, help="websocket-held: sockets of one terminal, at most %d"
                        % MAX_PEERS)
    parser.add_argument("--churners", type=int, default=200, help="websocket-churn: clients, at most 1,000")
    parser.add_argument("--forwarded", action="store_true", help="websocket-*: with forwarding headers")
    parser.add_argument("--descriptors", type=int, help="the backend's soft and hard descriptor limit")
    parser.add_argument("--till-timeout", type=float, default=90, help="terminal-idle: each till request's timeout")
    add_log_flood_arguments(parser)
    parser.add_argument("--catalog-items", type=int, default=60000,
                        help="unread-session-replies: catalog items seeded, at most 200,000")
    parser.add_argument("--unread", type=int, default=250,
                        help="unread-session-replies: unread connections, at most %d" % MAX_CONNECTIONS)
    parser.add_argument("--till-kib", type=int, default=8, help="unread-session-replies: the till's KiB/s")
    parser.add_argument("--renew-seconds", type=float, default=60,
                        help="unread-session-replies: each unread connection is replaced after this")
    parser.add_argument("--terminals", type=int, default=1,
                        help="unread-session-replies: other terminals, each with --unread connections, at most 16")
    parser.add_argument("--unread-ask", choices=["catalog", "export"], default="catalog",
                        help="unread-session-replies: what the unread connections ask for")
    parser.add_argument("--beside-terminals", type=int, default=0,
                        help="readers-beside-till: other terminals' sessions holding unread replies, at most 16")
    parser.add_argument("--beside-unread", type=int, default=10,
                        help="readers-beside-till: each such session's unread connections")
    parser.add_argument("--calls", type=int, default=10, help="repeated-list: items/list calls, at most 100")
    parser.add_argument("--settle-seconds", type=float, default=30,
                        help="unread-session-replies, repeated-list: the wait before the last memory reading")
    parser.add_argument("--budget-mib", type=int, help="the backend's reply budget (VELMORA_HTTP_REPLY_BUDGET_BYTES)")
    parser.add_argument("--build-wait-ms", type=int,
                        help="the backend's wait for room before a large build (VELMORA_HTTP_REPLY_BUILD_WAIT_MS)")
    parser.add_argument("--stall-ms", type=int,
                        help="the backend's reply stall limit (VELMORA_HTTP_REPLY_STALL_TIMEOUT_MS)")
    parser.add_argument("--heads", type=int, default=280, help="churn-page-readers: partial heads, at most %d"
                        % MAX_PEERS)
    parser.add_argument("--reader-rates", default="8,8,32,32", help="churn-page-readers: KiB/s, comma-separated")
    parser.add_argument("--photo-rates", default="8,16", help="slow-link-downloads: the photo's KiB/s")
    parser.add_argument("--sheet-items", type=int, default=100000, help="slow-link-downloads: catalog items")
    parser.add_argument("--sheet-rates", default="32", help="slow-link-downloads: the sheet's KiB/s, comma-separated")
    parser.add_argument("--png-kib", type=int, default=0, help="slow-link-downloads: a PNG photo's size (0: none)")
    parser.add_argument("--png-rates", default="8", help="slow-link-downloads: the PNG's KiB/s, comma-separated")
    parser.add_argument("--reader-bps", type=int, default=2300,
                        help="closed-page-readers: the bytes a second each reader takes")
    parser.add_argument("--byte-every", type=float, default=25, help="sub-floor-body: seconds between body bytes")
    parser.add_argument("--body-limit-s", type=float, default=120,
                        help="sub-floor-body: the longest the backend may take to end each")
    args = parser.parse_args()
    seconds = min(max(args.seconds, 1.0), MAX_SECONDS)
    cap = args.cap or 256
    connections = min(max(args.connections or cap, 1), MAX_CONNECTIONS)
    idle = (args.idle_ms or 60000) / 1000.0
    forms = [f for f in args.forms.split(",") if f]
    for form in forms:
        if form not in (FORMS + BODY_FORMS + TRANSFER_FORMS + MEMORY_FORMS + TILL_FORMS + TERMINAL_FORMS + LOG_FORMS
                        + SESSION_FORMS + EDGE_FORMS + WEBSOCKET_FORMS):
            parser.error("unknown form %s" % form)
    kinds = [k for k in args.kinds.split(",") if k]
    if not kinds or any(k not in PEER_KINDS for k in kinds):
        parser.error("--kinds takes some of %s" % ",".join(PEER_KINDS))
    rates = [min(max(int(r), 1), 1 << 20) * 1024 for r in args.rates.split(",") if r]
    reader_seconds = min(max(args.reader_seconds, 1.0), MAX_SECONDS)
    if args.cap:
        os.environ["VELMORA_HTTP_MAX_CONNECTIONS"] = str(args.cap)
    if args.idle_ms:
        os.environ["VELMORA_HTTP_IDLE_TIMEOUT_MS"] = str(args.idle_ms)
    if args.request_ms:
        os.environ["VELMORA_HTTP_REQUEST_TIMEOUT_MS"] = str(args.request_ms)
    request_limit = (args.request_ms or 30000) / 1000.0
    if args.budget_mib:
        os.environ["VELMORA_HTTP_REPLY_BUDGET_BYTES"] = str(args.budget_mib << 20)
    if args.stall_ms:
        os.environ["VELMORA_HTTP_REPLY_STALL_TIMEOUT_MS"] = str(args.stall_ms)
    if args.build_wait_ms:
        os.environ["VELMORA_HTTP_REPLY_BUILD_WAIT_MS"] = str(args.build_wait_ms)
    if "photo-readers" in forms:
        # One photo of 5 MiB, whatever the temporary folder's free space.
        os.environ["VELMORA_GARMENT_PHOTO_MIN_FREE_BYTES"] = "1"

    if any(form in LOG_FORMS for form in forms):
        return run_log_flood_form(parser, args, forms)
    folder = tempfile.mkdtemp(prefix="velmora-conn-")
    lock = bh.PortsLock()
    failed = False
    backend = bh.Backend(args.program, os.path.join(folder, "run0"),
                         min(max(args.descriptors, 64), 1 << 20) if args.descriptors else None)
    try:
        shop = bh.Shop.initialise()
        read_headers = shop.headers()
        del read_headers["X-Operation-ID"]
        web = os.path.join(folder, "run0", "web")
        for form in forms:
            if form in BODY_CHECKS:
                run = types.SimpleNamespace(connections=connections, request_limit=request_limit,
                                            pid=backend.process.pid, seconds=seconds)
                ok = BODY_CHECKS[form](shop, run)
                failed = failed or not ok
                continue
            if form == "head-churn":
                failed = not run_head_churn(connections + 24, shop, web) or failed
                continue
            if form == "slow-readers":
                failed = not run_slow_readers(rates, reader_seconds, web) or failed
                continue
            if form in MEMORY_FORMS:
                run = types.SimpleNamespace(readers=min(max(args.readers, 1), MAX_CONNECTIONS), seconds=seconds,
                                            page_mib=min(max(args.page_mib, 1), 256), pid=backend.process.pid,
                                            memory_mib=args.memory_mib)
                failed = not run_memory_readers(form, run, shop, web) or failed
                continue
            if form in TERMINAL_FORMS:
                run = types.SimpleNamespace(seconds=seconds, web=web, idle_peers=min(max(args.idle_peers, 1), MAX_PEERS),
                                            churn_heads=min(max(args.churn_heads, 0), MAX_PEERS),
                                            till_timeout=min(max(args.till_timeout, 1.0), MAX_SECONDS))
                failed = not run_terminal_idle(shop, run) or failed
                continue
            if form in WEBSOCKET_FORMS:
                most = MAX_HELD_REFUSALS if form == "websocket-refused-held" else MAX_PEERS
                run = types.SimpleNamespace(seconds=seconds, web=web, pid=backend.process.pid,
                                            sockets=min(max(args.sockets, 1), most),
                                            churners=min(max(args.churners, 1), 1000), forwarded=args.forwarded,
                                            till_timeout=min(max(args.till_timeout, 1.0), MAX_SECONDS))
                failed = not run_websocket_form(form, shop, run) or failed
                continue
            if form in TILL_FORMS + EDGE_FORMS:
                run = types.SimpleNamespace(seconds=seconds, web=web, connections=connections,
                                            peers=min(max(args.peers, 1), MAX_PEERS), kinds=kinds,
                                            page_bytes=min(max(args.page_mib, 1), 64) << 20,
                                            photo_bytes=min(max(args.photo_kib, 1), 5120) << 10,
                                            heads=min(max(args.heads, 1), MAX_PEERS),
                                            reader_rates=[min(max(int(r), 1), 1 << 20) * 1024
                                                          for r in args.reader_rates.split(",") if r],
                                            photo_rates=[min(max(int(r), 1), 1 << 20)
                                                         for r in args.photo_rates.split(",") if r],
                                            sheet_items=min(max(args.sheet_items, 1), 200000),
                                            sheet_rates=[min(max(int(r), 1), 1 << 20)
                                                         for r in args.sheet_rates.split(",") if r],
                                            png_kib=min(max(args.png_kib, 0), 5120),
                                            png_rates=[min(max(int(r), 1), 1 << 20)
                                                       for r in args.png_rates.split(",") if r],
                                            readers=min(max(args.readers, 1), MAX_PEERS),
                                            reader_bps=min(max(args.reader_bps, 1), 1 << 30),
                                            page_mib=min(max(args.page_mib, 1), 256),
                                            byte_every=min(max(args.byte_every, 0.1), 60.0),
                                            body_limit=args.body_limit_s)
                failed = not run_till_form(form, shop, run) or failed
                continue
            if form in SESSION_FORMS:
                terminals = min(max(args.terminals, 1), 16)
                run = types.SimpleNamespace(pid=backend.process.pid, catalog_items=min(max(args.catalog_items, 1), 200000),
                                            terminals=terminals, unread_ask=args.unread_ask,
                                            unread=min(max(args.unread, 1), MAX_CONNECTIONS // terminals),
                                            till_rate=min(max(args.till_kib, 1), 1 << 20) << 10,
                                            renew=min(max(args.renew_seconds, 1.0), SESSION_MAX_SECONDS),
                                            seconds=min(max(args.seconds, 1.0), SESSION_MAX_SECONDS),
                                            calls=min(max(args.calls, 1), 100),
                                            budget_mib=args.budget_mib or 256,
                                            settle=min(max(args.settle_seconds, 0.0), 300.0))
                run.web = web
                run.readers = min(max(args.readers, 1), MAX_PEERS)
                run.page_mib = min(max(args.page_mib, 1), 256)
                run.beside_terminals = min(max(args.beside_terminals, 0), 16)
                run.beside_unread = min(max(args.beside_unread, 1), MAX_CONNECTIONS // 16)
                form_run = {"repeated-list": run_repeated_list, "readers-beside-till": run_readers_beside_till}.get(
                    form, run_unread_session_replies)
                failed = not form_run(shop, run) or failed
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
