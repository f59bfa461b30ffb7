#!/usr/bin/env python3
"""Sells back to back at several tills while others read the lists and the day's report, and watches the backend live.

Starts the backend on a private folder in a network namespace of its own,
initialises a shop with one terminal per seller, opens the cash shift,
then for --seconds runs at once:

    sellers       each a till of its own: a ticket (open_orders/create), then
                  its sale (open_orders/settle, the whole ticket paid cash)
    list readers  open_orders/list and orders/list, in turn
    report reader reports/read of the day, again and again

Each client keeps one connection and sends its next request as soon as the
last is answered. The run stops early when the backend ends. It reports how
long the backend lived, its exit status or signal, the largest WAL file seen,
the requests answered per kind and status, each kind's latency while selling
(median, p99, max and how many took over 2 s), and the errors.

When the selling stops it watches the WAL file for --watch seconds (the idle
truncation's 30 s and a margin by default), the list and report readers going
on unless --quiet-watch, and prints its size every few seconds and when it
was first back within the writer's 8 MiB limit.

    scripts/fuzz/sales_soak.py build/src-backend/app/velmora-pos-backend --seconds 600

Loopback only, in its own network namespace; not run in CI. The exit status
is 1 when the backend died or did not stop cleanly.
"""

import argparse
import ctypes
import fcntl
import http.client
import json
import os
import signal
import socket
import struct
import sys
import tempfile
import threading
import time
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import backend_harness as bh  # noqa: E402

MAX_SECONDS = 3600
MAX_CLIENTS = 64
MAX_WATCH_SECONDS = 600
WAL_LIMIT = 8 << 20  # the writer's journal_size_limit
SLOW_SECONDS = 2.0
DELIVERY_DATE = "2099-06-14"
PRICE = "3.50"


def enter_private_network():
    """A network namespace of our own with loopback up (unprivileged: in a user namespace too)."""
    libc = ctypes.CDLL(None, use_errno=True)
    clone_newnet, clone_newuser = 0x40000000, 0x10000000
    if libc.unshare(clone_newnet) != 0:
        uid, gid = os.getuid(), os.getgid()
        if libc.unshare(clone_newuser | clone_newnet) != 0:
            return False
        for path, text in (("/proc/self/setgroups", "deny"), ("/proc/self/uid_map", "0 %d 1\n" % uid),
                           ("/proc/self/gid_map", "0 %d 1\n" % gid)):
            try:
                with open(path, "w") as f:
                    f.write(text)
            except OSError:
                if path != "/proc/self/setgroups":
                    return False
    siocgifflags, siocsifflags, iff_up = 0x8913, 0x8914, 0x1
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        got = fcntl.ioctl(s, siocgifflags, struct.pack("16sH22x", b"lo", 0))
        flags = struct.unpack("16sH22x", got)[1]
        fcntl.ioctl(s, siocsifflags, struct.pack("16sH22x", b"lo", flags | iff_up))
    return True


class Tally:
    """Answers per kind and status, latencies per kind while `selling` is set, and client errors, shared by every
    client."""

    def __init__(self, selling):
        self.guard = threading.Lock()
        self.selling = selling
        self.answers = {}
        self.errors = {}
        self.samples = {}
        self.latencies = {}

    def latency(self, kind, seconds):
        with self.guard:
            self.latencies.setdefault(kind, []).append(seconds)

    def answer(self, kind, status, body):
        with self.guard:
            key = (kind, status)
            self.answers[key] = self.answers.get(key, 0) + 1
            if status != 200 and key not in self.samples:
                self.samples[key] = body[:200]

    def error(self, kind, text):
        with self.guard:
            key = (kind, text)
            self.errors[key] = self.errors.get(key, 0) + 1


class Client:
    """One kept-alive connection; reconnects after a failure."""

    def __init__(self, headers, tally, stop):
        self.base_headers = headers
        self.tally = tally
        self.stop = stop
        self.connection = None

    def post(self, action, body, recorded=False):
        """The reply's data on 200, else None (counted either way)."""
        headers = dict(self.base_headers)
        if recorded:
            headers["X-Operation-ID"] = bh.new_operation_id()
        started = time.monotonic()
        timed = self.tally.selling.is_set()
        try:
            if self.connection is None:
                self.connection = http.client.HTTPConnection("127.0.0.1", bh.API_PORT, timeout=60)
            self.connection.request("POST", "/api/" + action, body=json.dumps(body).encode(), headers=headers)
            response = self.connection.getresponse()
            payload = response.read()
            if response.will_close:
                self.close()
        except (OSError, http.client.HTTPException) as failure:
            self.close()
            if not self.stop.is_set():
                self.tally.error(action, type(failure).__name__)
                time.sleep(0.05)
            return None
        if timed:
            self.tally.latency(action, time.monotonic() - started)
        self.tally.answer(action, response.status, payload)
        if response.status != 200:
            return None
        return json.loads(payload).get("data")

    def close(self):
        if self.connection is not None:
            self.connection.close()
            self.connection = None


def ticket_line(item_id):
    return {"open_order_item_id": None, "item_id": item_id, "name": "Camisa", "price": PRICE, "quantity": "1",
            "line_discount_percentage": None, "notes": None, "selected_attributes": None, "adjustment_kind": None,
            "gift_card_number": None}


def whole_ticket(ticket):
    items = [{"open_order_item_id": line["open_order_item_id"], "quantity": line["in_store"]["quantity"]}
             for line in ticket["items"] if line.get("in_store")]
    return {"open_order_id": ticket["open_order_id"], "revision": ticket["revision"], "items": items}


def seller(client, item_id, stop):
    while not stop.is_set():
        ticket_id = str(uuid.uuid4())
        created = client.post("open_orders/create", {
            "open_order_id": ticket_id, "client_id": None, "delivery_date": DELIVERY_DATE, "notes": None,
            "is_home_delivery": None, "delivery_address": None, "items": [ticket_line(item_id)], "payment": None,
        }, recorded=True)
        if created is None or stop.is_set():
            continue
        ticket = created.get("ticket") or client.post("open_orders/read",
                                                      {"ticket_number": created["ticket_number"]})["ticket"]
        client.post("open_orders/settle", {
            "tickets": [whole_ticket(ticket)], "items": [], "client_id": None, "discount_percentage": None,
            "payments": [{"payment_method": "cash", "amount": PRICE, "transaction": None}],
            "invoice_type": "simplified", "notes": None, "confirmed_remainder_gift_card_amount": None,
        }, recorded=True)


def list_reader(client, stop):
    reads = (("open_orders/list", {}), ("orders/list", {"view": "orders", "location_scope": "current"}))
    turn = 0
    while not stop.is_set():
        client.post(*reads[turn % 2])
        turn += 1


def day_period():
    """Today in local time, as reports/read takes a period."""
    offset = time.strftime("%z")
    offset = offset[:3] + ":" + offset[3:]
    day = time.strftime("%Y-%m-%d")
    return {"start_date": day + "T00:00:00" + offset, "end_date": day + "T23:59:59" + offset,
            "location_scope": "current", "granularity": "day"}


def report_reader(client, stop):
    while not stop.is_set():
        client.post("reports/read", day_period())


def largest_wal(folder):
    size = 0
    for root, _, files in os.walk(folder):
        for name in files:
            if name.endswith("-wal"):
                try:
                    size = max(size, os.stat(os.path.join(root, name)).st_size)
                except OSError:
                    pass
    return size


def till_headers(terminal_id, api_key):
    data = bh.data_of(*bh.request("POST", "/api/auth/login", {"account": "admin", "password": bh.ADMIN_PASSWORD}, {
        "X-Velmora-Client-Version": bh.APP_VERSION, "X-Terminal-ID": terminal_id, "X-API-Key": api_key,
        "Content-Type": "application/json"}))
    return {"X-Velmora-Client-Version": bh.APP_VERSION, "X-Terminal-ID": terminal_id, "X-API-Key": api_key,
            "Content-Type": "application/json", "X-Session-Token": data["session_token"]}


def prepare(shop, sellers):
    """The item sold and each seller's headers; the shop's cash shift open."""
    item = bh.data_of(*bh.request("POST", "/api/items/create", {"name": "Camisa", "price": PRICE},
                                  shop.headers()))
    tills = [(shop.terminal_id, shop.api_key)]
    for i in range(1, sellers):
        tills.append(bh.register_terminal(shop, "Caja %d" % (i + 1), "device-%d" % i))
    bh.data_of(*bh.request("POST", "/api/cash_sessions/open", {"opening_amount": "100.00"}, shop.headers()))
    return item["item_id"], [till_headers(terminal_id, api_key) for terminal_id, api_key in tills]


def mib(size):
    return size / 1048576.0


def percentile(ordered, fraction):
    """The value below which `fraction` of the sorted list lies (nearest rank)."""
    rank = max(1, int(-(-fraction * len(ordered) // 1)))
    return ordered[min(rank, len(ordered)) - 1]


def watch_wal(folder, seconds, backend, every=5.0):
    """The WAL's size over `seconds` after the last sale: (seconds since, bytes) every `every` seconds and at the
    end, and the first time it was seen within WAL_LIMIT (None if never)."""
    started = time.monotonic()
    seen, within, next_print = [], None, 0.0
    while backend.alive():
        since = time.monotonic() - started
        size = largest_wal(folder)
        if within is None and size <= WAL_LIMIT:
            within = since
        if since >= next_print or since >= seconds:
            seen.append((since, size))
            next_print += every
        if since >= seconds:
            break
        time.sleep(0.1)
    return seen, within


def print_latencies(tally):
    print("latency while selling (ms):     count   median      p99      max  over %.0f s" % SLOW_SECONDS)
    for kind, values in sorted(tally.latencies.items()):
        ordered = sorted(values)
        slow = sum(1 for value in ordered if value > SLOW_SECONDS)
        print("  %-20s %9d %8.1f %8.1f %8.1f %8d" % (kind, len(ordered), percentile(ordered, 0.5) * 1000,
                                                   percentile(ordered, 0.99) * 1000, ordered[-1] * 1000, slow))


def print_watch(watched, within, readers_on):
    print("WAL after the last sale (%s):" % ("readers going on" if readers_on else "no client"))
    for since, size in watched:
        print("  %6.1f s  %10d bytes (%.1f MiB)" % (since, size, mib(size)))
    if within is None:
        print("  never within the %.0f MiB limit while watched" % mib(WAL_LIMIT))
    else:
        print("  within the %.0f MiB limit %.1f s after the last sale" % (mib(WAL_LIMIT), within))


def print_report(lived, ended, exit_text, wal, tally, seconds, watched, within, readers_on):
    print("backend %s %.1f s of %.0f s of selling; exit: %s" % ("ended after" if ended else "lived through", lived,
                                                                 seconds, exit_text))
    print("largest WAL seen: %d bytes (%.1f MiB)" % (wal, mib(wal)))
    if watched:
        print_watch(watched, within, readers_on)
    print_latencies(tally)
    total = sum(count for (_, status), count in tally.answers.items() if status == 200)
    print("requests answered 200: %d" % total)
    for (kind, status), count in sorted(tally.answers.items()):
        print("  %-20s %3d  %8d" % (kind, status, count))
    for (kind, status), sample in sorted(tally.samples.items()):
        print("  sample %s %d: %s" % (kind, status, sample))
    print("client errors: %d" % sum(tally.errors.values()))
    for (kind, text), count in sorted(tally.errors.items()):
        print("  %-20s %-24s %8d" % (kind, text, count))


def exit_description(status):
    if status is None:
        return "still running"
    if status < 0:
        return "signal %d (%s)" % (-status, signal.Signals(-status).name)
    return "status %d" % status


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("program")
    parser.add_argument("--seconds", type=float, default=120, help="how long to sell, at most %d" % MAX_SECONDS)
    parser.add_argument("--sellers", type=int, default=6)
    parser.add_argument("--list-readers", type=int, default=6)
    parser.add_argument("--report-readers", type=int, default=1)
    parser.add_argument("--watch", type=float, default=45,
                        help="seconds to watch the WAL after the last sale, at most %d" % MAX_WATCH_SECONDS)
    parser.add_argument("--quiet-watch", action="store_true", help="stop every client while watching the WAL")
    parser.add_argument("--keep", action="store_true", help="keep the run's folder")
    args = parser.parse_args()
    seconds = min(max(args.seconds, 1.0), MAX_SECONDS)
    sellers = min(max(args.sellers, 1), MAX_CLIENTS)
    list_readers = min(max(args.list_readers, 0), MAX_CLIENTS)
    report_readers = min(max(args.report_readers, 0), MAX_CLIENTS)
    watch = min(max(args.watch, 0.0), MAX_WATCH_SECONDS)
    program = os.path.abspath(args.program)
    if not enter_private_network():
        print("could not enter a network namespace of our own", file=sys.stderr)
        return 2

    folder = tempfile.mkdtemp(prefix="velmora-soak-")
    lock = bh.PortsLock()
    selling = threading.Event()
    tally = Tally(selling)
    stop = threading.Event()
    stop_selling = threading.Event()
    stop_failure = None
    watched, within = [], None
    backend = bh.Backend(program, folder)
    try:
        shop = bh.Shop.initialise()
        item_id, tills = prepare(shop, sellers)
        reader_headers = tills[0]
        clients = []
        threads = []
        for headers in tills:
            clients.append(Client(headers, tally, stop))
            threads.append(threading.Thread(target=seller, args=(clients[-1], item_id, stop_selling)))
        for role, count in ((list_reader, list_readers), (report_reader, report_readers)):
            for _ in range(count):
                clients.append(Client(reader_headers, tally, stop))
                threads.append(threading.Thread(target=role, args=(clients[-1], stop)))
        selling.set()
        started = time.monotonic()
        for thread in threads:
            thread.start()
        wal = 0
        while time.monotonic() - started < seconds and backend.alive():
            wal = max(wal, largest_wal(backend.data))
            time.sleep(0.1)
        lived = time.monotonic() - started
        wal = max(wal, largest_wal(backend.data))
        selling.clear()
        stop_selling.set()
        if args.quiet_watch:
            stop.set()
        for thread in threads[:len(tills)] if not args.quiet_watch else threads:
            thread.join()
        if backend.alive() and watch > 0:
            watched, within = watch_wal(backend.data, watch, backend)
        ended = not backend.alive()
        stop.set()
        for thread in threads:
            thread.join()
        for client in clients:
            client.close()
        if ended:
            status = backend.process.returncode
        else:
            try:
                status = backend.stop()
            except RuntimeError as failure:
                status, stop_failure = None, str(failure)
    finally:
        stop.set()
        stop_selling.set()
        if backend.alive():
            backend.kill9()
        lock.release()
    print_report(lived, ended, stop_failure or exit_description(status), wal, tally, seconds, watched, within,
                 not args.quiet_watch)
    failed = ended or status != 0 or stop_failure is not None
    if args.keep:
        print("folder kept: " + folder)
        return int(failed)
    return bh.finish(folder, failed)


if __name__ == "__main__":
    sys.exit(main())
