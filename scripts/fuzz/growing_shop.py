#!/usr/bin/env python3
"""Grows a shop from empty while one backend runs, and times its reads beside the same files restarted.

Starts the backend on a private folder, initialises a shop with --sellers
tills (the cash shift open) and --clients-start clients, then sells: each
till creates a ticket, most of them for one of the shop's clients, and
settles it in cash (one in ten, --left-in-store, waits in store unpaid),
back to back, while the shop takes new clients so that
it holds --clients-end of them at --orders sales. At each count of
--checkpoints the selling pauses and the running backend answers --reads
times each of

    orders/detail     one of --reads orders sold last (each once a round)
    open_orders/list  the tickets in store
    orders/list       the orders of the current location
    reports/read      the day's report

then a copy of the data folder is taken and the selling goes on. After the
last sale the backend stops; each copy is opened by a backend of its own
(the start-up's analysis included) and answers the same reads. Prints per
checkpoint and read the median and range in ms of both and the ratio of the
medians, and the settle's median and p99 over each stretch of selling.
One form, run only when named:

    growing           the run above

    unshare -rn sh -c 'ip link set lo up && scripts/fuzz/growing_shop.py \\
        build/src-backend/app/velmora-pos-backend --forms growing --orders 36000 --checkpoints 12000,36000'

Loopback only; not run in CI: it holds the ports lock for the whole run.
The exit status is 1 when the backend died or a read failed.
"""

import argparse
import os
import random
import shutil
import sys
import tempfile
import threading
import time
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import backend_harness as bh  # noqa: E402
import sales_soak as soak  # noqa: E402

FORMS = ["growing"]
MAX_ORDERS = 1_000_000
MAX_SELLERS = 64
MAX_READS = 200
# A sale in four goes without a client, as at a counter.
CLIENT_SHARE = 0.75


class Shop:
    """The sales counted so far, the clients the shop has and the last orders sold, shared by the sellers."""

    def __init__(self, clients_start, clients_end, orders_end, left_in_store):
        self.guard = threading.Lock()
        self.left_in_store = left_in_store
        self.orders = 0
        self.clients = []
        self.recent = []
        self.clients_start = clients_start
        self.clients_end = clients_end
        self.orders_end = orders_end
        self.settles = []

    def clients_wanted(self):
        grown = (self.clients_end - self.clients_start) * self.orders / max(self.orders_end, 1)
        return self.clients_start + int(grown)

    def take_sale(self, limit):
        """True when a seller may sell one more before `limit` (counted at once, given back on failure)."""
        with self.guard:
            if self.orders >= limit:
                return False
            self.orders += 1
            return True

    def give_back_sale(self):
        with self.guard:
            self.orders -= 1

    def sold(self, order_id, seconds):
        with self.guard:
            self.recent.append(order_id)
            del self.recent[:-MAX_READS]
            self.settles.append(seconds)

    def client_due(self):
        with self.guard:
            return len(self.clients) < self.clients_wanted()

    def a_client(self):
        with self.guard:
            if not self.clients or random.random() >= CLIENT_SHARE:
                return None
            return random.choice(self.clients)


def new_client(client, shop):
    with shop.guard:
        n = len(shop.clients) + 1
    data = client.post("clients/create", {"client_name": "Cliente %d" % n, "phone": "6%08d" % n}, recorded=True)
    if data is not None:
        with shop.guard:
            shop.clients.append(data["client_id"])


def seller(client, item_id, shop, limit, failures):
    while shop.take_sale(limit):
        if shop.client_due():
            new_client(client, shop)
        client_id = shop.a_client()
        created = client.post("open_orders/create", {
            "open_order_id": str(uuid.uuid4()), "client_id": client_id, "delivery_date": soak.DELIVERY_DATE,
            "notes": None, "is_home_delivery": None, "delivery_address": None,
            "items": [soak.ticket_line(item_id)], "payment": None,
        }, recorded=True)
        if created is not None and random.random() < shop.left_in_store:
            shop.give_back_sale()  # waits in store for its owner
            continue
        ticket = None
        if created is not None:
            ticket = created.get("ticket") or client.post("open_orders/read",
                                                          {"ticket_number": created["ticket_number"]})["ticket"]
        started = time.monotonic()
        settled = ticket and client.post("open_orders/settle", {
            "tickets": [soak.whole_ticket(ticket)], "items": [], "client_id": client_id,
            "discount_percentage": None, "payments": [{"payment_method": "cash", "amount": soak.PRICE,
                                                       "transaction": None}],
            "invoice_type": "simplified", "notes": None, "confirmed_remainder_gift_card_amount": None,
        }, recorded=True)
        if not settled:
            shop.give_back_sale()
            failures.append("sale failed")
            if len(failures) > 100:
                return
            continue
        shop.sold(settled["order"]["order_id"], time.monotonic() - started)


def sell_until(tills, item_id, shop, limit, tally, stop):
    failures = []
    clients = [soak.Client(headers, tally, stop) for headers in tills]
    threads = [threading.Thread(target=seller, args=(c, item_id, shop, limit, failures)) for c in clients]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    for c in clients:
        c.close()
    return failures


def time_reads(headers, order_ids, rounds):
    """Each read `rounds` times, one client: {read: [seconds]}; a read that failed is named in 'failed'."""
    tally = soak.Tally(threading.Event())
    client = soak.Client(headers, tally, threading.Event())
    reads = [("orders/detail", None), ("open_orders/list", {}),
             ("orders/list", {"view": "orders", "location_scope": "current"}), ("reports/read", soak.day_period())]
    times = {name: [] for name, _ in reads}
    failed = []
    for name, body in reads:  # one call each first: the statements compiled
        client.post(name, {"order_id": order_ids[0], "location_name": "Centro"} if body is None else body)
    for turn in range(rounds):
        for name, body in reads:
            if body is None:
                body = {"order_id": order_ids[turn % len(order_ids)], "location_name": "Centro"}
            started = time.monotonic()
            if client.post(name, body) is None:
                failed.append(name)
            times[name].append(time.monotonic() - started)
    client.close()
    return times, failed


def copy_data(data, to):
    """The database files while nothing writes: copied again until the files held still over the copy."""
    for _ in range(5):
        before = [(f, os.stat(os.path.join(data, f)).st_mtime_ns) for f in sorted(os.listdir(data))
                  if f.startswith("pos.db")]
        shutil.rmtree(to, ignore_errors=True)
        shutil.copytree(data, to, ignore=shutil.ignore_patterns("*-shm", "*.lock"))
        after = [(f, os.stat(os.path.join(data, f)).st_mtime_ns) for f in sorted(os.listdir(data))
                 if f.startswith("pos.db")]
        if before == after:
            return
        time.sleep(0.2)
    raise RuntimeError("the database kept changing while copied")


def restarted_reads(program, folder, terminal_id, api_key, order_ids, rounds):
    backend = bh.Backend(program, folder)
    try:
        bh.wait_login()
        times = time_reads(soak.till_headers(terminal_id, api_key), order_ids, rounds)
        backend.stop()
        return times
    finally:
        if backend.alive():
            backend.kill9()


def ms(values):
    ordered = sorted(values)
    return soak.percentile(ordered, 0.5) * 1000, ordered[0] * 1000, ordered[-1] * 1000


def print_table(rows):
    print("%8s %-17s %24s %24s %7s" % ("orders", "read", "running ms med (range)", "restarted ms med (range)",
                                      "ratio"))
    for orders, name, running, restarted in rows:
        a, b = ms(running), ms(restarted)
        print("%8d %-17s %8.1f (%6.1f-%7.1f) %8.1f (%6.1f-%7.1f) %6.2fx" % (
            orders, name, a[0], a[1], a[2], b[0], b[1], b[2], a[0] / max(b[0], 1e-6)))


def run_growing(program, args):
    root = tempfile.mkdtemp(prefix="velmora-growing-")
    checkpoints = sorted({min(max(int(c), 1), args.orders) for c in args.checkpoints.split(",")} | {args.orders})
    shop = Shop(args.clients_start, args.clients_end, args.orders, args.left_in_store)
    tally = soak.Tally(threading.Event())
    stop = threading.Event()
    backend = bh.Backend(program, os.path.join(root, "running"))
    taken, failed, started = [], [], time.monotonic()
    try:
        owner = bh.Shop.initialise()
        item_id, tills = soak.prepare(owner, args.sellers)
        for _ in range(args.clients_start):
            new_client(soak.Client(tills[0], tally, stop), shop)
        for checkpoint in checkpoints:
            shop.settles = []
            failures = sell_until(tills, item_id, shop, checkpoint, tally, stop)
            if failures or not backend.alive():
                failed.append("selling to %d: %d failures" % (checkpoint, len(failures)))
                break
            settles = sorted(shop.settles)
            print("%.0f s: %d orders, %d clients; settle median %.1f ms, p99 %.1f ms" % (
                time.monotonic() - started, shop.orders, len(shop.clients), soak.percentile(settles, 0.5) * 1000,
                soak.percentile(settles, 0.99) * 1000), flush=True)
            order_ids = list(shop.recent[-args.reads:])
            times, bad = time_reads(tills[0], order_ids, args.reads)
            failed += ["running %s at %d" % (name, checkpoint) for name in bad]
            copy = os.path.join(root, "at-%d" % checkpoint)
            copy_data(backend.data, os.path.join(copy, "data"))
            taken.append((checkpoint, copy, order_ids, times))
        alive = backend.alive()
        status = backend.stop() if alive else backend.process.returncode
        if not alive or status != 0:
            failed.append("backend ended with status %s" % status)
    finally:
        if backend.alive():
            backend.kill9()
    rows = []
    for checkpoint, copy, order_ids, running in taken:
        restarted, bad = restarted_reads(program, copy, owner.terminal_id, owner.api_key, order_ids, args.reads)
        failed += ["restarted %s at %d" % (name, checkpoint) for name in bad]
        rows += [(checkpoint, name, running[name], restarted[name]) for name in running]
        if not args.keep:
            shutil.rmtree(copy)
    print_table(rows)
    for text in failed:
        print("failed: " + text)
    if args.keep or failed:
        print("folder kept: " + root)
        return int(bool(failed))
    shutil.rmtree(root)
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("program")
    parser.add_argument("--forms", required=True, help="comma-separated: " + ", ".join(FORMS))
    parser.add_argument("--orders", type=int, default=36000, help="sales in all, at most %d" % MAX_ORDERS)
    parser.add_argument("--checkpoints", default="12000,36000", help="the counts of sales the reads are timed at")
    parser.add_argument("--clients-start", type=int, default=4)
    parser.add_argument("--clients-end", type=int, default=300)
    parser.add_argument("--sellers", type=int, default=12)
    parser.add_argument("--left-in-store", type=float, default=0.1,
                        help="the share of tickets left in store unpaid (not counted as sales)")
    parser.add_argument("--reads", type=int, default=10, help="times each read is timed, at most %d" % MAX_READS)
    parser.add_argument("--keep", action="store_true", help="keep the run's folders")
    args = parser.parse_args()
    forms = [form for form in args.forms.split(",") if form]
    unknown = [form for form in forms if form not in FORMS]
    if unknown or not forms:
        parser.error("unknown form(s): %s; known: %s" % (", ".join(unknown), ", ".join(FORMS)))
    args.orders = min(max(args.orders, 1), MAX_ORDERS)
    args.sellers = min(max(args.sellers, 1), MAX_SELLERS)
    args.reads = min(max(args.reads, 1), MAX_READS)
    args.left_in_store = min(max(args.left_in_store, 0.0), 0.9)
    args.clients_start = max(args.clients_start, 1)
    args.clients_end = max(args.clients_end, args.clients_start)
    program = os.path.abspath(args.program)
    lock = bh.PortsLock()
    try:
        return run_growing(program, args)
    finally:
        lock.release()


if __name__ == "__main__":
    sys.exit(main())
