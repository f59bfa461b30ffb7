#!/usr/bin/env python3
"""Bursts of print jobs to one till whose page acknowledges each task.

Starts the backend on a private folder and initialises a shop. Forms (each
runs only when --forms names it, or "all"):

    burst   for each size of --bursts (300,500,1000,2000) and each count of
            --threads (1,8): a new till with its print channel, whose page
            acknowledges every print_task at once, and a printer it drives;
            then that many POST /api/printers/test from so many threads at
            once. Prints the answers (200, 409, other), the tasks the page
            took and acknowledged, the jobs answered 200 that it never took
            (lost), the channel's close code if it was closed, and the
            backend's "print task failed"/"print task dropped" lines.
            Target: the channel stays open, every job answered 200 taken
            and acknowledged, 0 lost, 0 failed.
    cut     a burst of --cut-size (500) from 1 thread whose page, once it
            has taken half of them, closes its channel with the task it
            holds unacknowledged and opens another at once. Prints the same.
            Target: every job answered 200 acknowledged on one channel or
            the other, the task cut off taken again with its own id, 0 lost.

    unshare -rn sh -c 'ip link set lo up && scripts/fuzz/print_burst.py \\
        build/src-backend/app/velmora-pos-backend --forms all'

Loopback only; not run in CI: it holds the ports lock for the whole run.
"""

import argparse
import collections
import json
import multiprocessing
import os
import socket
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import backend_harness as bh  # noqa: E402
from channels_beside_strangers import Channel, client_frame, new_shop  # noqa: E402

FORMS = ["burst", "cut", "away"]
MAX_BURST = 4000
MAX_THREADS = 32
# How long the page is waited for once the burst is answered.
SETTLE_SECONDS = 15.0
MAX_AWAY_SECONDS = 3600
MAX_ACK_MS = 1000


class Page:
    """A till's page on a print channel, in a process of its own (as the shell's page is, so the burst's threads
    do not slow it): acknowledges each task it takes; with `cut_at`, the task of that number it takes but ends its
    channel instead of acknowledging it, and opens another `away_s` later; `ack_ms` before each acknowledgement.
    `progress` reads what it has acknowledged so far."""

    def __init__(self, terminal_id, api_key, cut_at=0, away_s=0.0, ack_ms=0):
        self.stop = multiprocessing.Event()
        self.ready = multiprocessing.Event()
        self.acked_count = multiprocessing.Value("i", 0)
        self.closed = multiprocessing.Value("i", 0)
        self.results, child_end = multiprocessing.Pipe(duplex=False)
        self.process = multiprocessing.Process(target=page_main, args=(
            terminal_id, api_key, cut_at, away_s, ack_ms, self.stop, self.ready, self.acked_count, self.closed, child_end))
        self.process.start()
        # Its channel listed before the burst begins.
        if not self.ready.wait(10):
            raise RuntimeError("the page's print channel did not open")
        time.sleep(0.1)
        self.taken, self.acked, self.close_codes = [], [], []

    def progress(self):
        return self.acked_count.value, self.closed.value != 0

    def end(self):
        self.stop.set()
        self.taken, self.acked, self.close_codes = self.results.recv()
        self.process.join()


def open_print_channel(terminal_id, api_key):
    channel = Channel(terminal_id, api_key, "print")
    if channel.status != 101:
        raise RuntimeError("print channel answered %d" % channel.status)
    return channel


def page_main(terminal_id, api_key, cut_at, away_s, ack_ms, stop, ready, acked_count, closed, results):
    taken, acked, close_codes = [], [], []
    channel = open_print_channel(terminal_id, api_key)
    ready.set()
    while not stop.is_set():
        try:
            opcode, payload = channel.frame(0.2)
        except socket.timeout:
            continue
        except (OSError, ConnectionError):
            close_codes.append(-1)
            break
        if opcode == 0x8:
            close_codes.append(int.from_bytes(payload[:2], "big") if len(payload) >= 2 else 0)
            break
        if opcode != 0x1:
            continue
        task = json.loads(payload)
        taken.append(task["task_id"])
        if len(taken) == cut_at:
            # Closed and opened again, at once as a page reloading does, or once the till is back.
            channel.close()
            if stop.wait(away_s):
                break
            channel = open_print_channel(terminal_id, api_key)
            continue
        if ack_ms:
            time.sleep(ack_ms / 1000.0)
        channel.sock.sendall(client_frame(0x1, json.dumps({"type": "print_ack", "task_id": task["task_id"]}).encode()))
        acked.append(task["task_id"])
        acked_count.value = len(acked)
    if close_codes:
        closed.value = 1
    stop.wait()
    channel.close()
    results.send((taken, acked, close_codes))


def till_with_printer(shop, n):
    terminal_id, api_key = bh.register_terminal(shop, "Caja P%d" % n, "device-p%d" % n)
    printer = bh.data_of(*bh.request("POST", "/api/printers/save", {
        "name": "Etiquetas %d" % n, "execution_terminal_id": terminal_id,
        "connection": {"printer_connection_type": "tcp", "printer_connection_host": "127.0.0.1",
                       "printer_connection_port": 9},
        "settings": {"paper_size": "80mm", "is_cut_enabled": True}}, shop.headers()))
    return terminal_id, api_key, printer["printer_id"]


def ask_burst(shop, printer_id, jobs, threads):
    """`jobs` test prints from `threads` threads at once; the answers' statuses counted."""
    answers = collections.Counter()
    guard = threading.Lock()
    start = threading.Barrier(threads)

    def ask(count):
        start.wait()
        for _ in range(count):
            try:
                status, _ = bh.request("POST", "/api/printers/test", {"printer_id": printer_id}, shop.headers())
            except OSError:
                status = "failed"
            with guard:
                answers[status] += 1

    shares = [jobs // threads + (1 if i < jobs % threads else 0) for i in range(threads)]
    workers = [threading.Thread(target=ask, args=(share,)) for share in shares]
    for worker in workers:
        worker.start()
    for worker in workers:
        worker.join()
    return answers


def log_count(backend, text):
    with open(os.path.join(backend.folder, "backend.log"), "rb") as log:
        return log.read().count(text.encode())


def run_one(backend, shop, n, jobs, threads, cut_at, label, away_s=0.0, ack_ms=0):
    terminal_id, api_key, printer_id = till_with_printer(shop, n)
    failed_before = log_count(backend, "print task failed") + log_count(backend, "print task dropped")
    page = Page(terminal_id, api_key, cut_at, away_s, ack_ms)
    began = time.monotonic()
    answers = ask_burst(shop, printer_id, jobs, threads)
    answered = time.monotonic() - began
    # The page's pace and its time away count from the burst's start.
    deadline = began + away_s + jobs * ack_ms / 1000.0 + SETTLE_SECONDS
    while time.monotonic() < deadline:
        acked_so_far, closed = page.progress()
        if acked_so_far >= answers[200] or closed:
            break
        time.sleep(0.05)
    # A close the backend asked for meanwhile has time to arrive.
    time.sleep(1.0)
    page.end()
    failed = log_count(backend, "print task failed") + log_count(backend, "print task dropped") - failed_before
    acked = set(page.acked)
    lost = max(0, answers[200] - len(acked))
    taken_twice = len(page.taken) - len(set(page.taken))
    most_takes = max(collections.Counter(page.taken).values(), default=0)
    print("%-5s %4d jobs x %2d threads in %5.2f s: answers %s; taken %d (again %d, one task at most %d times),"
          " acknowledged %d, lost %d; channel closed %s; failed lines %d"
          % (label, jobs, threads, answered, dict(sorted(answers.items(), key=str)), len(page.taken), taken_twice,
             most_takes, len(acked), lost, page.close_codes or "never", failed))
    return lost == 0 and failed == 0 and not page.close_codes and most_takes <= 2


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("program")
    parser.add_argument("--forms", required=True, help="comma-separated, or all: " + ", ".join(FORMS))
    parser.add_argument("--bursts", default="300,500,1000,2000", help="burst: sizes, each at most %d" % MAX_BURST)
    parser.add_argument("--threads", default="1,8", help="burst: thread counts, each at most %d" % MAX_THREADS)
    parser.add_argument("--cut-size", type=int, default=500, help="cut: at most %d" % MAX_BURST)
    parser.add_argument("--away-s", default="125", help="away: seconds the till is away, each at most %d"
                        % MAX_AWAY_SECONDS)
    parser.add_argument("--away-jobs", type=int, default=334, help="away: the batch, at most %d" % MAX_BURST)
    parser.add_argument("--away-cut", type=int, default=100, help="away: tasks taken before the drop")
    parser.add_argument("--ack-ms", type=int, default=20, help="away: the page's pace, at most %d" % MAX_ACK_MS)
    args = parser.parse_args()
    forms = FORMS if args.forms == "all" else [f for f in args.forms.split(",") if f]
    unknown = [f for f in forms if f not in FORMS]
    if unknown or not forms:
        parser.error("unknown forms: %s" % ", ".join(unknown))
    try:
        bursts = [int(b) for b in args.bursts.split(",") if b]
        threads = [int(t) for t in args.threads.split(",") if t]
        aways = [int(a) for a in args.away_s.split(",") if a]
    except ValueError:
        parser.error("--bursts, --threads and --away-s take whole numbers")
    if not (bursts and threads and aways and all(0 < b <= MAX_BURST for b in bursts)
            and all(0 < t <= MAX_THREADS for t in threads) and 1 < args.cut_size <= MAX_BURST
            and all(0 <= a <= MAX_AWAY_SECONDS for a in aways) and 0 < args.away_jobs <= MAX_BURST
            and 0 < args.away_cut <= args.away_jobs and 0 <= args.ack_ms <= MAX_ACK_MS):
        parser.error("a count past its bound")
    lock = bh.PortsLock()
    failed = False
    try:
        folder = tempfile.mkdtemp(prefix="velmora-print-burst-")
        backend, shop = new_shop(args.program, folder)
        ok = True
        n = 0
        if "burst" in forms:
            for size in bursts:
                for count in threads:
                    n += 1
                    ok = run_one(backend, shop, n, size, count, 0, "burst") and ok
        if "cut" in forms:
            n += 1
            ok = run_one(backend, shop, n, args.cut_size, 1, args.cut_size // 2, "cut") and ok
        if "away" in forms:
            for away in aways:
                n += 1
                ok = run_one(backend, shop, n, args.away_jobs, 1, args.away_cut, "away %ds" % away, away,
                             args.ack_ms) and ok
        failed_before_stop = log_count(backend, "print task failed")
        backend.stop()
        at_stop = log_count(backend, "print task failed") - failed_before_stop
        print("failed lines at the stop %d" % at_stop)
        failed = bh.finish(folder, not ok) != 0
    finally:
        lock.release()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
