#!/usr/bin/env python3
"""Stops the backend beside its reads and exports and looks at what the stop left.

Each form runs only when named by --forms:

    reads-exports  initialises a shop on a private folder, seeds --catalog-items
                   (20,000) catalog items, then --count (200) times starts the
                   backend on that folder, sets --readers (4) clients reading
                   the catalog and item list again and again, --exporters (2)
                   clients fetching the items-sheet export whole and a till
                   writing items, asks the stop after a random 0.2 s to
                   --hold-seconds (3) and waits for the end. The stops take
                   --stops in turn: stdin (standard input closed), sigterm,
                   sigint, sighup, and twice (SIGTERM, then SIGHUP 0.2 s later).
                   --busy (0) busy loops run beside the whole form. Prints per
                   stop its seconds, exit status, the WAL file's size after it
                   and the last log line, then the counts: a stop that ends
                   with status 0 must leave pos.db-wal empty or gone.
    large-exports  initialises a shop on a private folder, seeds --catalog-items
                   (90,000) catalog items by the item import and sells --sales
                   (2,000) tickets from --sellers (4) tills, then --count (40) times
                   starts the backend on that folder with one client taking the
                   items sheet, one the day's documents export and a till
                   writing items, each again and again, and asks the stop (--stops in turn) at a random
                   point 0.05 s to --hold-seconds (3) after the first sheet was
                   asked: the point falls anywhere in the exports, their first
                   statements included. --busy busy loops beside; with --pin
                   CPUS the backend and the loops share those CPUs (taskset's
                   list), as on a slower or busier machine. Prints per
                   stop what reads-exports prints and the exports answered,
                   then the counts, status 1 among them.
    run-script     runs scripts/run-backend.sh (which builds build/ first) in a
                   pseudo-terminal under an interactive shell, its output in a
                   file: after a refused start (this form holds the API port),
                   Ctrl-D, Ctrl-C and with the terminal closed. Prints whether
                   the prompt came back as the backend ended, with which
                   status, and the backend's last log line.

    unshare -rn sh -c 'ip link set lo up && scripts/fuzz/clean_stop.py \\
        build-test/src-backend/app/velmora-pos-backend --forms reads-exports --busy 16'
    unshare -rn sh -c 'ip link set lo up && scripts/fuzz/clean_stop.py \\
        build-test/src-backend/app/velmora-pos-backend --forms large-exports --pin 3 --busy 14 --hold-seconds 2'

Loopback only; not run in CI: it holds the ports lock for the whole run.
"""

import argparse
import http.client
import os
import random
import re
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
import sales_soak as soak  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from pty_shell import Terminal  # noqa: E402

FORMS = ["reads-exports", "large-exports", "run-script"]
STOPS = ["stdin", "sigterm", "sigint", "sighup", "twice"]
STOP_WAIT = 60.0
HERE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


class Load:
    """Readers, exporters and a till's writes against the running backend until stopped."""

    write_tag = "stop"
    join_limit = 40

    def __init__(self, shop, readers, exporters):
        self.shop = shop
        self.stop = threading.Event()
        self.counts = {"reads": 0, "exports": 0, "writes": 0}
        self.threads = [threading.Thread(target=self.read, args=(n,), daemon=True) for n in range(readers)]
        self.threads += [threading.Thread(target=self.export, daemon=True) for _ in range(exporters)]
        self.threads.append(threading.Thread(target=self.write, daemon=True))
        for thread in self.threads:
            thread.start()

    def headers(self):
        headers = self.shop.headers()
        del headers["X-Operation-ID"]
        return headers

    def keep_going(self, action):
        while not self.stop.is_set():
            try:
                action()
            except (OSError, http.client.HTTPException):
                time.sleep(0.02)

    def read(self, n):
        target = "/api/items/list" if n % 2 else "/api/catalog/order_entry"

        def once():
            status, _ = bh.request("POST", target, {}, self.headers(), timeout=15)
            self.counts["reads"] += status == 200
        self.keep_going(once)

    def export(self):
        def once():
            status, _ = bh.request("GET", "/api/items/sheet/export", None, self.headers(), timeout=30)
            self.counts["exports"] += status == 200
        self.keep_going(once)

    def write(self):
        # A till's writes keep frames in the WAL, which a read's snapshot then holds.
        tag = "%s %d" % (self.write_tag, int(time.time() * 1000))
        n = [0]

        def once():
            n[0] += 1
            status, _ = bh.request("POST", "/api/items/create", {"name": "%s %d" % (tag, n[0]), "price": "2.00"},
                                   self.shop.headers(), timeout=10)
            self.counts["writes"] += status == 200
        self.keep_going(once)

    def end(self):
        self.stop.set()
        for thread in self.threads:
            thread.join(timeout=self.join_limit)


def ask_stop(process, stop):
    if stop == "stdin":
        process.stdin.close()
    elif stop == "twice":
        process.send_signal(signal.SIGTERM)
        time.sleep(0.2)
        process.send_signal(signal.SIGHUP)
    else:
        process.send_signal({"sigterm": signal.SIGTERM, "sigint": signal.SIGINT, "sighup": signal.SIGHUP}[stop])


def wal_bytes(data):
    path = os.path.join(data, "pos.db-wal")
    return os.path.getsize(path) if os.path.exists(path) else None


def last_lines(path, count):
    with open(path, "rb") as log:
        lines = log.read().decode(errors="replace").strip().splitlines()
    return lines[-count:]


def stop_beside(backend, stop, load, folder, tally):
    """Asks `stop` of the backend while `load` runs, waits for its end (killed past STOP_WAIT), then ends the
    load: (status or "killed", seconds the stop took, WAL bytes left, the log's last lines)."""
    asked = time.monotonic()
    ask_stop(backend.process, stop)
    try:
        status = backend.process.wait(timeout=STOP_WAIT)
    except subprocess.TimeoutExpired:
        backend.process.kill()
        backend.process.wait()
        status = "killed"
    took = time.monotonic() - asked
    load.end()
    if not backend.process.stdin.closed:
        backend.process.stdin.close()
    backend.log.close()
    lines = last_lines(os.path.join(folder, "backend.log"), 3 if status == 0 else 12)
    wal = wal_bytes(backend.data)
    tally["stops"] += 1
    if status == 0:
        tally["clean"] += 1
        tally["wal_left"] += bool(wal)
    else:
        tally["killed" if status == "killed" else "unclean"] += 1
    return status, took, wal, lines


def pinned(cpus):
    """The command prefix that runs a program on `cpus` (taskset's list), or none."""
    return ["taskset", "-c", cpus] if cpus else []


def busy_loops(count, cpus=None):
    """`count` processes spinning on a core (of `cpus` when given); ended by end_busy."""
    return [subprocess.Popen(pinned(cpus) + [sys.executable, "-c", "while True: pass"]) for _ in range(count)]


def end_busy(loops):
    for loop in loops:
        loop.kill()
        loop.wait()


def reads_exports(program, run):
    top = tempfile.mkdtemp(prefix="velmora-clean-stop-")
    folder = os.path.join(top, "run")
    backend = bh.Backend(program, folder)
    shop = bh.Shop.initialise()
    seeded = ct.seed_catalog(shop, run.catalog_items)
    print("seeded %d catalog items in %.1f s" % (run.catalog_items, seeded))
    backend.stop(limit=STOP_WAIT)
    loops = busy_loops(run.busy)
    tally = {"stops": 0, "clean": 0, "wal_left": 0, "unclean": 0, "killed": 0}
    causes = {}
    chance = random.Random(run.seed)
    try:
        for n in range(run.count):
            stop = run.stops[n % len(run.stops)]
            backend = bh.Backend(program, folder)
            bh.wait_login()
            shop.sign_in()
            load = Load(shop, run.readers, run.exporters)
            time.sleep(chance.uniform(0.2, max(run.hold_seconds, 0.2)))
            status, took, wal, lines = stop_beside(backend, stop, load, folder, tally)
            last = lines[-1] if lines else ""
            cause = re.search(r"cause=(\w+)", last)
            causes.setdefault(stop, set()).add(cause.group(1) if cause else "-")
            warn = [line for line in lines if " WARN " in line]
            print("%3d %-7s %5.2f s status %-6s wal %-8s reads %4d exports %3d writes %4d; %s%s"
                  % (n + 1, stop, took, status, "gone" if wal is None else wal, load.counts["reads"],
                     load.counts["exports"], load.counts["writes"], last[last.find(" ") + 1:][:70],
                     "; " + warn[-1][warn[-1].find(" ") + 1:][:110] if warn and status != 0 else ""))
            if status != 0:
                print("      its last lines:\n" + "\n".join("      " + shown(line)[:160] for line in lines))
            sys.stdout.flush()
    finally:
        end_busy(loops)
    print("stops %(stops)d: status 0 %(clean)d (WAL left after %(wal_left)d), other status %(unclean)d, "
          "killed %(killed)d" % tally)
    print("causes logged: " + ", ".join("%s -> %s" % (s, "/".join(sorted(c))) for s, c in causes.items()))
    return bh.finish(top, tally["wal_left"] > 0 or tally["killed"] > 0) == 0


def documents_period():
    """Today in local time, as the documents export takes a period."""
    period = soak.day_period()
    return {"start_date": period["start_date"], "end_date": period["end_date"], "location_scope": "current"}


class ExportLoad(Load):
    """One client taking the items sheet, one the documents export and a till writing items, again and again,
    until stopped."""

    write_tag = "export stop"
    join_limit = 70

    def __init__(self, shop):
        self.shop = shop
        self.stop = threading.Event()
        self.asked = threading.Event()
        self.counts = {"sheets": 0, "documents": 0, "writes": 0}
        self.threads = [threading.Thread(target=self.sheets, daemon=True),
                        threading.Thread(target=self.documents, daemon=True),
                        threading.Thread(target=self.write, daemon=True)]
        for thread in self.threads:
            thread.start()

    def sheets(self):
        def once():
            self.asked.set()
            status, _ = bh.request("GET", "/api/items/sheet/export", None, self.headers(), timeout=60)
            self.counts["sheets"] += status == 200
        self.keep_going(once)

    def documents(self):
        def once():
            status, _ = bh.request("POST", "/api/orders/documents-export", documents_period(), self.shop.headers(),
                                   timeout=60)
            self.counts["documents"] += status == 200
        self.keep_going(once)


def sell(shop, sales, sellers):
    """`sales` tickets settled in cash from `sellers` tills; the seconds it took."""
    start = time.monotonic()
    item_id, tills = soak.prepare(shop, sellers)
    done = threading.Event()
    tally = soak.Tally(threading.Event())
    left = [sales]
    guard = threading.Lock()

    def take():
        with guard:
            left[0] -= 1
            if left[0] < 0:
                done.set()
            return not done.is_set()

    class Counted(soak.Client):
        def post(self, action, body, recorded=False):
            if action == "open_orders/create" and not take():
                return None
            return super().post(action, body, recorded)

    threads = [threading.Thread(target=soak.seller, args=(Counted(headers, tally, done), item_id, done))
               for headers in tills]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    settled = tally.answers.get(("open_orders/settle", 200), 0)
    if settled < sales * 9 // 10:
        raise RuntimeError("only %d of %d sales settled: %s" % (settled, sales, dict(tally.answers)))
    return time.monotonic() - start


def large_exports(program, run):
    top = tempfile.mkdtemp(prefix="velmora-large-exports-")
    folder = os.path.join(top, "run")
    backend = bh.Backend(program, folder)
    shop = bh.Shop.initialise()
    items = run.catalog_items
    print("seeded %d catalog items in %.1f s" % (items, ct.seed_catalog(shop, items)))
    if run.sales:
        print("sold %d tickets in %.1f s" % (run.sales, sell(shop, run.sales, run.sellers)))
    backend.stop(limit=STOP_WAIT)
    loops = busy_loops(run.busy, run.pin)
    tally = {"stops": 0, "clean": 0, "wal_left": 0, "unclean": 0, "killed": 0}
    chance = random.Random(run.seed)
    try:
        for n in range(run.count):
            stop = run.stops[n % len(run.stops)]
            backend = bh.Backend(program, folder, prefix=pinned(run.pin))
            bh.wait_login()
            shop.sign_in()
            load = ExportLoad(shop)
            load.asked.wait(timeout=30)
            point = chance.uniform(0.05, max(run.hold_seconds, 0.05))
            time.sleep(point)
            status, took, wal, lines = stop_beside(backend, stop, load, folder, tally)
            last = lines[-1] if lines else ""
            warn = [line for line in lines if " WARN " in line and "database" in line]
            print("%3d %-7s at %4.2f s: %5.2f s status %-6s wal %-10s sheets %2d documents %3d writes %3d; %s%s"
                  % (n + 1, stop, point, took, status, "gone" if wal is None else wal, load.counts["sheets"],
                     load.counts["documents"], load.counts["writes"], shown(last)[:60],
                     "; " + shown(warn[-1])[:110] if warn else ""))
            sys.stdout.flush()
    finally:
        end_busy(loops)
    print("stops %(stops)d: status 0 %(clean)d (WAL left after %(wal_left)d), other status %(unclean)d, "
          "killed %(killed)d" % tally)
    return bh.finish(top, tally["unclean"] > 0 or tally["wal_left"] > 0 or tally["killed"] > 0) == 0


def shown(line):
    """A log line without its time stamp."""
    return line.split(" ", 1)[1] if re.match(r"\d{4}-", line) else line


def backend_log_line(path, pattern, limit):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        with open(path, "rb") as log:
            text = log.read().decode(errors="replace")
        if re.search(pattern, text):
            return True
        time.sleep(0.05)
    return False


def run_script(run):
    log = os.path.join(tempfile.mkdtemp(prefix="velmora-run-script-"), "run-backend.log")
    # One first run builds build/ (its output in the log); the tries after it find it built.
    cases = [("refused start", "refused"), ("Ctrl-D", "\x04"), ("Ctrl-C", "\x03"), ("terminal closed", None)]
    failed = False
    for name, key in cases:
        held = None
        if key == "refused":
            held = socket.socket()
            held.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            held.bind(("127.0.0.1", bh.API_PORT))
            held.listen(1)
        open(log, "w").close()
        terminal = Terminal(HERE, 10)
        terminal.wait_reading()
        terminal.type("scripts/run-backend.sh >%s 2>&1; echo STATUS=$?\n" % log)
        if held is None and not backend_log_line(log, r"static frontend runtime ready", run.build_wait):
            print("%-16s the backend did not start (see %s)" % (name, log))
            terminal.close()
            failed = True
            continue
        asked = time.monotonic()
        if key is None:
            terminal.close()
            stopped = backend_log_line(log, r"backend stopped cause=", 10)
            lines = last_lines(log, 1)
            print("%-16s backend's last line after %.2f s: %s" % (name, time.monotonic() - asked,
                                                                  shown(lines[0]) if lines else "-"))
            failed = failed or not stopped or "cause=hangup" not in (lines[0] if lines else "")
            continue
        if key != "refused":
            terminal.type(key)
        found = terminal.wait_for(rb"STATUS=(\d+)\r?\n(?:\x1b\[\?2004h)?PROMPT> ",
                                  run.build_wait if key == "refused" else 10)
        took = time.monotonic() - asked
        lines = last_lines(log, 1)
        print("%-16s prompt %s, status %s; backend's last line: %s"
              % (name, "back after %.2f s" % took if found else "NOT back", found.group(1).decode() if found else "-",
                 shown(lines[0])[:100] if lines else "-"))
        failed = failed or not found
        terminal.close()
        if held is not None:
            held.close()
    return not failed


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("program", nargs="?", help="the backend program (reads-exports, large-exports)")
    parser.add_argument("--forms", required=True, help="some of " + ",".join(FORMS))
    parser.add_argument("--count", type=int, default=None,
                        help="stops, at most 2,000 (reads-exports 200, large-exports 40)")
    parser.add_argument("--stops", default=",".join(STOPS), help="reads-exports: some of " + ",".join(STOPS))
    parser.add_argument("--catalog-items", type=int, default=None,
                        help="at most 200,000 (reads-exports 20,000, large-exports 90,000)")
    parser.add_argument("--sales", type=int, default=2000, help="large-exports: tickets sold, at most 20,000")
    parser.add_argument("--sellers", type=int, default=4, help="large-exports: tills selling, at most 16")
    parser.add_argument("--readers", type=int, default=4, help="at most 32")
    parser.add_argument("--exporters", type=int, default=2, help="at most 8")
    parser.add_argument("--hold-seconds", type=float, default=3.0, help="at most 60")
    parser.add_argument("--busy", type=int, default=0, help="busy loops beside the form, at most 64")
    parser.add_argument("--pin", default=None,
                        help="large-exports: CPUs (taskset's list, such as 0 or 0-1) the backend and busy loops share")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--build-wait", type=float, default=1800,
                        help="run-script: the longest wait for the script's build and start, seconds")
    args = parser.parse_args()
    forms = bh.named_list(parser, "--forms", args.forms, FORMS)
    stops = bh.named_list(parser, "--stops", args.stops, STOPS)
    if args.pin is not None and not re.fullmatch(r"[0-9][0-9,-]{0,63}", args.pin):
        parser.error("--pin takes a CPU list such as 0 or 0-1,4")
    if ("reads-exports" in forms or "large-exports" in forms) and not args.program:
        parser.error("reads-exports and large-exports need the backend program")

    def bounded(value, default, low, high):
        return min(max(default if value is None else value, low), high)
    run = argparse.Namespace(count=bounded(args.count, 200, 1, 2000), stops=stops,
                             catalog_items=bounded(args.catalog_items, 20000, 1, 200000),
                             sales=bounded(args.sales, 2000, 0, 20000), sellers=bounded(args.sellers, 4, 1, 16),
                             readers=min(max(args.readers, 0), 32), exporters=min(max(args.exporters, 0), 8),
                             hold_seconds=min(max(args.hold_seconds, 0.2), 60.0), busy=min(max(args.busy, 0), 64),
                             seed=args.seed, pin=args.pin, build_wait=min(max(args.build_wait, 10.0), 7200.0))
    lock = bh.PortsLock()
    ok = True
    try:
        if "reads-exports" in forms:
            ok = reads_exports(args.program, run) and ok
        if "large-exports" in forms:
            large = argparse.Namespace(**vars(run))
            large.count = bounded(args.count, 40, 1, 2000)
            large.catalog_items = bounded(args.catalog_items, 90000, 1, 200000)
            ok = large_exports(args.program, large) and ok
        if "run-script" in forms:
            ok = run_script(run) and ok
    finally:
        lock.release()
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
