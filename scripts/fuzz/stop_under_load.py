#!/usr/bin/env python3
"""Stops the backend while its peers hold it busy and times the stop from outside.

Starts the backend on a private folder, initialises a shop and signs in, seeds
--catalog-items catalog items (the item import) when a form needs a large
reply, then for each form named by --forms and each stop named by --stops
(stdin: standard input closed; sigterm; sigint) starts the backend again on
that folder, sets the form's peers against it for --hold-seconds while a till
writes items one after another, asks the stop and measures how long the
process takes to end. Each form runs only when named:

    unread-exports   --terminals (16) other terminals' sessions each keep
                     --unread (4) connections asking for the items-sheet
                     export and reading nothing
    slow-reader      one signed-in reader of the items-sheet export taking
                     --reader-kib (4) KiB/s, and one of a --page-mib (13) MiB
                     page at 2 KiB/s
    open-channels    --sockets (200) realtime WebSockets of the host till that
                     never read (so never answer the close)
    stalled-upload   --uploads (20) signed-in item imports declaring 64 MiB
                     that stop after their first KiB

Prints per run the seconds from the stop to the process's end, its exit
status, its last log line, and the till's items answered before the stop
that the backend, started again, no longer has: the stop must end within 5 s
and lose none.

    unshare -rn sh -c 'ip link set lo up && scripts/fuzz/stop_under_load.py \\
        build/src-backend/app/velmora-pos-backend --forms unread-exports --stops stdin,sigterm,sigint'

Loopback only; not run in CI: it holds the ports lock for the whole run.
"""

import argparse
import json
import os
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import backend_harness as bh  # noqa: E402
import connection_table as ct  # noqa: E402

FORMS = ["unread-exports", "slow-reader", "open-channels", "stalled-upload"]
STOPS = {"stdin": None, "sigterm": signal.SIGTERM, "sigint": signal.SIGINT}
STOP_LIMIT = 5.0
# How long a stop is waited for (--stop-wait) before the process is killed.
STOP_WAIT = 600.0


class TillWrites:
    """Creates items one after another; the names the backend answered 200 for."""

    def __init__(self, shop, tag):
        self.shop = shop
        self.tag = tag
        self.answered = []
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)

    def run(self):
        n = 0
        while not self.stop.is_set():
            n += 1
            name = "%s %d" % (self.tag, n)
            try:
                status, _ = bh.request("POST", "/api/items/create", {"name": name, "price": "2.00"},
                                       self.shop.headers(), timeout=10)
            except OSError:
                status = 0
            if status == 200:
                self.answered.append(name)
            else:
                time.sleep(0.05)


class Held:
    """Sockets a form holds open; closed at the end."""

    def __init__(self):
        self.sockets = []
        self.threads = []
        self.stop = threading.Event()

    def close(self):
        self.stop.set()
        for thread in self.threads:
            thread.join(timeout=5)
        for sock in self.sockets:
            try:
                sock.close()
            except OSError:
                pass


def paced_reader(held, head, rate):
    try:
        sock = ct.connect(timeout=30)
        held.sockets.append(sock)
        sock.sendall(head)
        while not held.stop.is_set():
            if not sock.recv(max(rate // 4, 1)):
                return
            time.sleep(0.25)
    except OSError:
        pass


def hold_form(form, shop, others, run, held):
    if form == "unread-exports":
        for other in others:
            unread = ct.UnreadReplies(other, run.unread, 1e9, "export")
            held.threads.append(unread.thread)
            held.stop_unread = getattr(held, "stop_unread", []) + [unread.stop]
            unread.thread.start()
    elif form == "slow-reader":
        headers = shop.headers()
        del headers["X-Operation-ID"]
        for head, rate in ((ct.head_of("GET", "/api/items/sheet/export", headers), run.reader_kib << 10),
                           (ct.head_of("GET", "/page.bin", headers), 2048)):
            thread = threading.Thread(target=paced_reader, args=(held, head, rate), daemon=True)
            held.threads.append(thread)
            thread.start()
    elif form == "open-channels":
        for _ in range(run.sockets):
            try:
                sock = ct.connect(timeout=10)
                sock.sendall(ct.websocket_head(shop, False))
                held.sockets.append(sock)
            except OSError:
                break
    elif form == "stalled-upload":
        headers = shop.headers()
        for _ in range(run.uploads):
            try:
                sock = ct.connect(timeout=10)
                sock.sendall(ct.head_of("POST", "/api/items/import/raw-preview?file_name=catalogo.csv", headers,
                                        "Content-Length: %d\r\n" % (64 << 20)) + b"codigo;nombre\n" * 73)
                held.sockets.append(sock)
            except OSError:
                break


def other_terminal(shop, n):
    """Another terminal of the shop, with an ADMIN session."""
    created = bh.data_of(*bh.request("POST", "/api/terminals/create",
                                     {"terminal_name": "Caja %d" % (n + 2), "location_name": "Centro"},
                                     shop.headers()))
    other = bh.Shop(created["terminal_id"], created["api_key"])
    other.sign_in()
    return other


def lost_items(shop, names):
    """The names among `names` the running backend's catalog does not hold."""
    headers = shop.headers()
    del headers["X-Operation-ID"]
    status, body = bh.request("POST", "/api/catalog/order_entry", {}, headers, timeout=120)
    if status != 200:
        return list(names)
    held = {item["name"] for item in json.loads(body)["data"]["items"]}
    return [name for name in names if name not in held]


def last_line(path):
    with open(path, "rb") as log:
        lines = log.read().decode(errors="replace").strip().splitlines()
    return lines[-1] if lines else ""


def one_run(program, folder, form, stop, shop, others, run):
    """One backend on `folder` stopped under `form`; True when it ended within the limit and lost nothing."""
    backend = bh.Backend(program, folder)
    bh.wait_login()
    shop.sign_in()
    for other in others:
        other.sign_in()
    writes = TillWrites(shop, "%s %s %d" % (form, stop, int(time.time())))
    writes.thread.start()
    held = Held()
    hold_form(form, shop, others, run, held)
    time.sleep(run.hold_seconds)
    asked = time.monotonic()
    if STOPS[stop] is None:
        backend.process.stdin.close()
    else:
        backend.process.send_signal(STOPS[stop])
    try:
        status = backend.process.wait(timeout=run.stop_wait)
    except subprocess.TimeoutExpired:
        backend.process.kill()
        status = "killed"
    took = time.monotonic() - asked
    writes.stop.set()
    writes.thread.join()
    for event in getattr(held, "stop_unread", []):
        event.set()
    held.close()
    backend.log.close()
    line = last_line(os.path.join(folder, "backend.log"))
    # Started again: what it answered before the stop must be there.
    again = bh.Backend(program, folder)
    bh.wait_login()
    shop.sign_in()
    lost = lost_items(shop, writes.answered)
    again.stop(limit=STOP_WAIT)
    ok = took <= STOP_LIMIT and status == 0 and not lost
    print("%-15s %-7s stopped in %6.1f s%s, status %s, %d writes answered, %d lost; last line: %s"
          % (form, stop, took, " (killed)" if status == "killed" else "", status, len(writes.answered), len(lost), line[line.find(" ") + 1:][:120]))
    sys.stdout.flush()
    return ok


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("program")
    parser.add_argument("--forms", required=True, help="some of " + ",".join(FORMS))
    parser.add_argument("--stops", default="stdin,sigterm,sigint", help="some of " + ",".join(STOPS))
    parser.add_argument("--catalog-items", type=int, default=60000, help="at most 200,000")
    parser.add_argument("--terminals", type=int, default=16, help="unread-exports: at most 16")
    parser.add_argument("--unread", type=int, default=4, help="unread-exports: connections each, at most 64")
    parser.add_argument("--reader-kib", type=int, default=4, help="slow-reader: the export's KiB/s")
    parser.add_argument("--page-mib", type=int, default=13, help="slow-reader: the page's size, at most 64")
    parser.add_argument("--sockets", type=int, default=200, help="open-channels: at most 1,000")
    parser.add_argument("--uploads", type=int, default=20, help="stalled-upload: at most 200")
    parser.add_argument("--hold-seconds", type=float, default=20, help="before the stop, at most 300")
    parser.add_argument("--stop-wait", type=float, default=120,
                        help="the longest wait for a stop before the process is killed, at most %d" % STOP_WAIT)
    args = parser.parse_args()
    forms = bh.named_list(parser, "--forms", args.forms, FORMS)
    stops = bh.named_list(parser, "--stops", args.stops, STOPS)
    run = argparse.Namespace(terminals=min(max(args.terminals, 1), 16), unread=min(max(args.unread, 1), 64),
                             reader_kib=min(max(args.reader_kib, 1), 1 << 20), sockets=min(max(args.sockets, 1), 1000),
                             uploads=min(max(args.uploads, 1), 200),
                             hold_seconds=min(max(args.hold_seconds, 0.0), 300.0),
                             stop_wait=min(max(args.stop_wait, STOP_LIMIT), STOP_WAIT))
    # The WebSockets and unread connections stay within the cap and the per-terminal bound.
    os.environ.setdefault("VELMORA_HTTP_MAX_CONNECTIONS", "1024")
    os.environ.setdefault("VELMORA_WS_PER_TERMINAL", "1000")
    os.environ.setdefault("VELMORA_WS_OPEN_BURST", "1000")
    top = tempfile.mkdtemp(prefix="velmora-stop-")
    folder = os.path.join(top, "run")
    lock = bh.PortsLock()
    failed = False
    try:
        backend = bh.Backend(args.program, folder)
        shop = bh.Shop.initialise()
        others = []
        if "unread-exports" in forms:
            others = [other_terminal(shop, n) for n in range(run.terminals)]
        if "unread-exports" in forms or "slow-reader" in forms:
            seeded = ct.seed_catalog(shop, min(max(args.catalog_items, 1), 200000))
            print("seeded %d catalog items in %.1f s" % (args.catalog_items, seeded))
        with open(os.path.join(folder, "web", "page.bin"), "wb") as page:
            page.write(b"p" * (min(max(args.page_mib, 1), 64) << 20))
        backend.stop(limit=STOP_WAIT)
        for form in forms:
            for stop in stops:
                failed = not one_run(args.program, folder, form, stop, shop, others, run) or failed
    finally:
        lock.release()
    return bh.finish(top, failed)


if __name__ == "__main__":
    sys.exit(main())
