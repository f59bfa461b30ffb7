#!/usr/bin/env python3
"""Readers that take large replies slowly, or not at all, beside a till's own downloads.

Each form starts the backend on a private folder, initialises a shop, signs
in and seeds its catalog by the item import, then:

    paced-catalog-readers   for each shape TxN of --reader-shapes (1x40,16x4): T
                            other terminals, each holding N catalog/order_entry
                            reads taken at --reader-bps (2662, just above the
                            floor rate), each asked again once whole; meanwhile
                            the till asks its items export and catalog at full
                            speed, then at --till-kib (8) KiB/s for --seconds:
                            each must be answered 200 and never cut
    sheet-beside-reader     --sheet-items (100,000) items; for --rounds (2): one
                            till takes the items sheet at --sheet-kib (16) KiB/s
                            and, once it is being sent, a second till asks the
                            same sheet at full speed: it must arrive whole
    unread-beside-export    for each shape TxN of --unread-shapes (8x40,16x40): T
                            other terminals with N unread catalog reads each,
                            each reopened when the backend ends it, beside the
                            till's items export at --till-kib KiB/s and its
                            kept-alive sales (one every 0.25 s) for --seconds:
                            the export never cut, no sale reset
    four-at-once            as paced-catalog-readers, but the till asks its
                            export and catalog at full speed and at --till-kib
                            KiB/s all four at once, for --seconds: each answered
                            200 (never 504 or 429), the full-speed ones whole,
                            the paced ones never cut; once they end, its next
                            export at full speed must be whole within
                            --next-seconds (5)
    slow-sheets             --sheet-items items; one till asks the items sheet
                            --sheets-at-once (2) times at once, each read at its
                            rate of --sheets-kib (8,16,64, in turn) KiB/s for
                            --seconds, then, --lead (20) seconds on, once more
                            at full speed: none cut (each whole or still
                            arriving), the further one
                            answered within --third-seconds (60), its bytes or
                            a refusal that says why
    writes-on-small-disk    with --data-disk-mib and --leave-free-mib (5): once
                            seeded, --writes (50) sales and item creations, one
                            after another; each must be answered 200

    leaving-loop            one signed-in terminal's page asks --leave-what
                            (export: the items sheet, catalog:
                            catalog/order_entry; each named in turn) on a fresh
                            connection and leaves --leave-after-ms (50,200,500)
                            later by --leave-by (reset: SO_LINGER 0, close: a
                            plain close), over and over in --leave-threads (1,4)
                            threads at once, for --seconds per combination;
                            beside it two other tills sign in, sell and load a
                            page on fresh connections, sell on a kept-alive one
                            and ask /health: each fresh kind within 1 s (p99),
                            none failed or reset; the host till's items export
                            at full speed every --export-every (5) s during the
                            loop and once right after it must be whole within
                            --export-seconds (2)

--reader-what export has the paced readers of paced-catalog-readers and
four-at-once read the items export instead of the catalog.

Each of the till's downloads prints one line: whole, still arriving (at the
form's end), CUT, REFUSED (a status other than 200, with the error code its
body names) or FAILED (no head); its status, the bytes read of the total,
the seconds to the reply's head and to its end (how it was cut: closed, or
the failure's name, ConnectionResetError for a reset).

Every form prints the backend's RSS before and the most seen meanwhile; it
must stay within the reply budget (--budget-mib, 256) plus 100 MiB. The exit
status is 1 when a target failed. Loopback only; the counts are bounded.
Run it in a network namespace of its own (it binds 41888/41889).

--data-disk-mib N puts the run's folder (the user data, so its reply-spool/)
on a tmpfs of N MiB, a small disk on which the spool keeps its free-disk
floor and large replies stay in memory: as root, in a mount namespace of
its own too (unshare -nm); with --leave-free-mib M a ballast file written
once the catalog is seeded leaves M MiB free there (the photos' and
imports' free-space floor is lowered to a byte, so the seeding import
runs). Each form prints the free space once seeded.
"""

import argparse
import collections
import http.client
import json
import os
import select
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import backend_harness as bh  # noqa: E402
import connection_table as ct  # noqa: E402
import sales_soak  # noqa: E402

FORMS = ["paced-catalog-readers", "four-at-once", "sheet-beside-reader", "unread-beside-export", "slow-sheets",
         "writes-on-small-disk", "leaving-loop"]
MAX_CONNECTIONS = 1024
MAX_SECONDS = 3600


def shapes(text, most):
    """"1x40,16x4" as [(1, 40), (16, 4)], each count bounded."""
    out = []
    for shape in [s for s in text.split(",") if s]:
        terminals, _, each = shape.partition("x")
        terminals = min(max(int(terminals), 1), 16)
        out.append((terminals, min(max(int(each), 1), most // terminals)))
    return out


class RssSampler:
    """The backend's most RSS seen, sampled every 0.1 s until stopped."""

    def __init__(self, pid):
        self.pid = pid
        self.before = ct.rss_mib(pid) or 0.0
        self.most = self.before
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while not self.stop.is_set():
            self.most = max(self.most, ct.rss_mib(self.pid) or 0.0)
            time.sleep(0.1)

    def end(self, budget_mib):
        """Stops; prints the figures; True when the most was within the budget plus 100 MiB."""
        self.stop.set()
        self.thread.join()
        grew = self.most - self.before
        print("  RSS %.0f MiB before, %.0f MiB at most (+%.0f; budget %d MiB + 100)" % (
            self.before, self.most, grew, budget_mib))
        return grew <= budget_mib + 100


Fetched = collections.namedtuple("Fetched", "status got length head took ended reason")


def fetch(head, rate, deadline):
    """One reply to `head` on a fresh connection, its body read at `rate` bytes a second (None: at once)
    until `deadline`: a Fetched of the status (or the failure's name), the body bytes read, Content-Length,
    the seconds to the reply's head (None: none came) and to the end, how the reading ended (None: whole;
    "deadline", "closed", or the failure's name) and, for a status other than 200, the error code its
    body names."""
    start = time.monotonic()
    status, got, length, head_at, ended, kept = None, 0, None, None, None, b""
    try:
        sock = ct.connect(timeout=max(deadline - time.monotonic(), 1))
        sock.settimeout(max(deadline - time.monotonic(), 1))
        sock.sendall(head)
        received = b""
        while b"\r\n\r\n" not in received:
            piece = sock.recv(65536)
            if not piece:
                raise ConnectionResetError("ended before the head")
            received += piece
        head_at = time.monotonic() - start
        top, _, body = received.partition(b"\r\n\r\n")
        lines = top.split(b"\r\n")
        status = int(lines[0].split()[1])
        for line in lines[1:]:
            name, _, value = line.partition(b":")
            if name.strip().lower() == b"content-length":
                length = int(value)
        got = len(body)
        kept = body[:512]
        body_start = time.monotonic()
        while length is not None and got < length:
            if time.monotonic() >= deadline:
                ended = "deadline"
                break
            if rate:
                delay = body_start + got / rate - time.monotonic()
                if delay > 0:
                    time.sleep(min(delay, max(deadline - time.monotonic(), 0)))
            piece = sock.recv(min(max(rate // 10, 1), length - got) if rate else 1 << 20)
            if not piece:
                ended = "closed"
                break
            if len(kept) < 512:
                kept += piece[:512 - len(kept)]
            got += len(piece)
        sock.close()
    except OSError as failure:
        ended = type(failure).__name__
        status = status or ended
    reason = None
    if status != 200 and kept:
        try:
            reason = json.loads(kept)["error"]["code"]
        except (ValueError, KeyError, TypeError):
            reason = kept[:80].decode(errors="replace")
    return Fetched(status, got, length, head_at, time.monotonic() - start, ended, reason)


def report_fetch(label, result, deadline_reached_ok):
    """Prints one download: its verdict, status, bytes of total, seconds to the head and to the end;
    True when it was answered 200 and arrived whole (or, when `deadline_reached_ok`, was still arriving at
    the form's end)."""
    whole = result.status == 200 and result.length is not None and result.got == result.length
    still = bool(deadline_reached_ok) and result.status == 200 and result.length is not None and \
        result.got < result.length and result.took >= deadline_reached_ok - 1.0
    verdict = "whole" if whole else "still arriving" if still else "CUT" if result.status == 200 else "REFUSED" \
        if isinstance(result.status, int) else "FAILED"
    end = "whole" if whole else "at the end" if still else "cut (%s)" % result.ended if result.status == 200 \
        else "ended"
    print("  %-40s %-14s status %s%s, %d of %s B, head %s, %s %.1f s" % (
        label, verdict, result.status, " %s" % result.reason if result.reason else "", result.got, result.length,
        "-" if result.head is None else "%.1f s" % result.head, end, result.took))
    return whole or still


class PacedReaders:
    """`count` connections of `shop`, each asking `what` (connection_table.till_ask) and reading its reply at
    `rate` bytes a second through a receive buffer of 64 KiB, asked again once whole; counts each reply's
    status, and the connections the backend ended short."""

    def __init__(self, shop, count, rate, what="catalog"):
        self.request = ct.till_ask(shop, what)
        self.count = count
        self.rate = rate
        self.statuses = {}
        self.cut = 0
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)

    def open(self):
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 64 * 1024)
        sock.settimeout(5)
        sock.connect((ct.HOST, bh.API_PORT))
        sock.sendall(self.request)
        sock.setblocking(False)
        return {"sock": sock, "head": b"", "length": None, "got": 0, "since": None}

    def run(self):
        held = []
        while not self.stop.is_set():
            while len(held) < self.count and not self.stop.is_set():
                try:
                    held.append(self.open())
                except OSError:
                    time.sleep(0.05)
                    break
            ready = select.select([r["sock"] for r in held], [], [], 0.05)[0]
            now = time.monotonic()
            for reader in list(held):
                if reader["length"] is not None:
                    allowed = int((now - reader["since"]) * self.rate) - reader["got"]
                    if allowed <= 0 or reader["sock"] not in ready:
                        continue
                elif reader["sock"] not in ready:
                    continue
                else:
                    allowed = 4096
                try:
                    piece = reader["sock"].recv(min(allowed, 65536))
                except BlockingIOError:
                    continue
                except OSError:
                    piece = b""
                if not piece:
                    self.cut += 1
                    reader["sock"].close()
                    held.remove(reader)
                    continue
                if reader["length"] is None:
                    reader["head"] += piece
                    if b"\r\n\r\n" in reader["head"]:
                        top, _, body = reader["head"].partition(b"\r\n\r\n")
                        status = int(top.split(b"\r\n")[0].split()[1])
                        self.statuses[status] = self.statuses.get(status, 0) + 1
                        reader["length"] = 0
                        for line in top.split(b"\r\n")[1:]:
                            name, _, value = line.partition(b":")
                            if name.strip().lower() == b"content-length":
                                reader["length"] = int(value)
                        reader["got"] = len(body)
                        reader["since"] = now
                else:
                    reader["got"] += len(piece)
                if reader["length"] is not None and reader["got"] >= reader["length"]:
                    reader["sock"].close()
                    held.remove(reader)
        for reader in held:
            reader["sock"].close()


def till_downloads(shop, run, label):
    """The till's items export and catalog at full speed, then both at the till's rate till the form's end;
    True when each was answered 200 and none was cut."""
    ok = True
    for what in ("export", "catalog"):
        result = fetch(ct.till_ask(shop, what), None, time.monotonic() + 600)
        ok = report_fetch("%s %s at full speed" % (label, what), result, 0) and ok
    results = {}
    end = time.monotonic() + run.seconds

    def paced(what):
        results[what] = fetch(ct.till_ask(shop, what), run.till_rate, end)

    ct.run_all([threading.Thread(target=paced, args=(what,)) for what in ("export", "catalog")])
    for what in ("export", "catalog"):
        ok = report_fetch("%s %s at %d KiB/s" % (label, what, run.till_rate >> 10), results[what],
                          run.seconds) and ok
    return ok


def free_bytes(folder):
    disk = os.statvfs(folder)
    return disk.f_bavail * disk.f_frsize


def report_free_disk(run):
    """Once seeded: on a tmpfs with --leave-free-mib, a ballast file leaves that much free; prints the free
    space of the run's folder."""
    if run.leave_free is not None:
        with open(os.path.join(run.folder, "ballast"), "wb") as ballast:
            piece = b"\0" * (16 << 20)
            while free_bytes(run.folder) > run.leave_free:
                ballast.write(piece[:min(len(piece), free_bytes(run.folder) - run.leave_free)])
                ballast.flush()
    print("  %.0f MiB free on the data disk" % (free_bytes(run.folder) / (1 << 20)))


def till_four_at_once(shop, run, label):
    """The till's items export and catalog at full speed and at the till's rate, asked all four at once;
    then, once they ended, its next export at full speed. True when each of the four was answered 200,
    the full-speed ones whole and the paced ones never cut, and the next export whole within
    --next-seconds."""
    asks = [(what, rate) for rate in (None, run.till_rate) for what in ("export", "catalog")]
    results = {}
    end = time.monotonic() + run.seconds

    def one(what, rate):
        results[(what, rate)] = fetch(ct.till_ask(shop, what), rate, time.monotonic() + 600 if rate is None else end)

    ct.run_all([threading.Thread(target=one, args=ask) for ask in asks])
    ok = True
    for what, rate in asks:
        speed = "at full speed" if rate is None else "at %d KiB/s" % (rate >> 10)
        ok = report_fetch("%s %s %s" % (label, what, speed), results[(what, rate)],
                          0 if rate is None else run.seconds) and ok
    result = fetch(ct.till_ask(shop, "export"), None, time.monotonic() + 600)
    ok = report_fetch("%s next export at full speed" % label, result, 0) and ok
    return ok and result.took <= run.next_seconds


def paced_catalog_readers(shop, run, pid, till=till_downloads):
    ct.seed_catalog(shop, run.catalog_items)
    report_free_disk(run)
    ok = True
    for terminals, each in run.reader_shapes:
        label = "%dx%d %s:" % (terminals, each, run.reader_what)
        others = [ct.other_terminal_session(shop) for _ in range(terminals)]
        sampler = RssSampler(pid)
        readers = [PacedReaders(other, each, run.reader_bps, run.reader_what) for other in others]
        for reader in readers:
            reader.thread.start()
        # Their builds start first and their replies are being taken.
        time.sleep(run.lead)
        ok = till(shop, run, label) and ok
        for reader in readers:
            reader.stop.set()
        for reader in readers:
            reader.thread.join()
        statuses = {}
        for reader in readers:
            for status, count in reader.statuses.items():
                statuses[status] = statuses.get(status, 0) + count
        print("  %s paced readers at %d B/s: replies by status %s, %d cut by the backend"
              % (label, run.reader_bps, dict(sorted(statuses.items())), sum(r.cut for r in readers)))
        ok = sampler.end(run.budget_mib) and ok
        time.sleep(run.settle)
    return ok


def sheet_beside_reader(shop, run, pid):
    ct.seed_catalog(shop, run.sheet_items)
    report_free_disk(run)
    ok = True
    second_till = ct.other_terminal_session(shop)
    for round_number in range(1, run.rounds + 1):
        sampler = RssSampler(pid)
        slow = {}
        end = time.monotonic() + run.seconds
        reader = threading.Thread(target=lambda: slow.update(
            result=fetch(ct.till_ask(shop, "export"), run.sheet_rate, end)))
        reader.start()
        time.sleep(run.lead)
        result = fetch(ct.till_ask(second_till, "export"), None, time.monotonic() + 600)
        ok = report_fetch("round %d second till's sheet at full speed" % round_number, result, 0) and ok
        reader.join()
        ok = report_fetch("round %d first till's sheet at %d KiB/s" % (round_number, run.sheet_rate >> 10),
                          slow["result"], run.seconds) and ok
        ok = sampler.end(run.budget_mib) and ok
    return ok


def slow_sheets(shop, run, pid):
    ct.seed_catalog(shop, run.sheet_items)
    report_free_disk(run)
    sampler = RssSampler(pid)
    rates = [run.sheets_rates[i % len(run.sheets_rates)] for i in range(run.sheets_at_once)]
    results = {}
    end = time.monotonic() + run.seconds

    def paced(index):
        results[index] = fetch(ct.till_ask(shop, "export"), rates[index], end)

    threads = [threading.Thread(target=paced, args=(i,)) for i in range(len(rates))]
    for thread in threads:
        thread.start()
    time.sleep(run.lead)
    further = fetch(ct.till_ask(shop, "export"), None, time.monotonic() + run.third_seconds + 60)
    for thread in threads:
        thread.join()
    ok = True
    for index, rate in enumerate(rates):
        ok = report_fetch("sheet %d at %d KiB/s" % (index + 1, rate >> 10), results[index], run.seconds) and ok
    refused = isinstance(further.status, int) and further.status >= 400 and further.reason is not None
    whole = report_fetch("further sheet at full speed", further, 0)
    ok = (whole or refused) and further.took <= run.third_seconds and ok
    return sampler.end(run.budget_mib) and ok


def unread_beside_export(shop, run, pid):
    ct.seed_catalog(shop, run.catalog_items)
    report_free_disk(run)
    item_id = ct.prepare_sales(shop)
    ok = True
    for terminals, each in run.unread_shapes:
        label = "%dx%d unread:" % (terminals, each)
        others = [ct.other_terminal_session(shop) for _ in range(terminals)]
        sampler = RssSampler(pid)
        unreads = [ct.UnreadReplies(other, each, run.renew) for other in others]
        for unread in unreads:
            unread.thread.start()
        time.sleep(run.lead)
        sales = ct.TimedTally()
        results = {}
        end = time.monotonic() + run.seconds
        selling_stop = threading.Event()
        selling = threading.Thread(target=ct.kept_alive_sales, args=(shop, item_id, selling_stop, sales, "beside"))
        selling.start()
        results["export"] = fetch(ct.till_ask(shop, "export"), run.till_rate, end)
        # The sales go on for the whole window, however the export ended.
        time.sleep(max(end - time.monotonic(), 0))
        selling_stop.set()
        selling.join()
        for unread in unreads:
            unread.stop.set()
        for unread in unreads:
            unread.thread.join()
        ok = report_fetch("%s export at %d KiB/s" % (label, run.till_rate >> 10), results["export"],
                          run.seconds) and ok
        counts = sales.counts.get("beside", {"completed": 0, "reset": 0, "failed": 0})
        taken = sorted(sales.taken.get("beside", [0.0]))
        total = sum(counts.values())
        ok = ok and total > 0 and counts["completed"] == total
        print("  %s kept-alive sale requests %d of %d completed, %d reset, %d failed; p50 %.3f s, p99 %.3f s%s"
              % (label, counts["completed"], total, counts["reset"], counts["failed"],
                 sales_soak.percentile(taken, 0.5), sales_soak.percentile(taken, 0.99),
                 "".join("; %s: %s" % item for item in sorted(sales.samples.get("beside", {}).items()))))
        print("  %s unread connections opened %d, seen ended %d" % (
            label, sum(u.opened for u in unreads), sum(u.ended for u in unreads)))
        ok = sampler.end(run.budget_mib) and ok
        time.sleep(run.settle)
    return ok


def writes_on_small_disk(shop, run, pid):
    ct.seed_catalog(shop, 1000)
    item_id = ct.prepare_sales(shop)
    report_free_disk(run)
    shop.turn = threading.Lock()
    tally = ct.TimedTally()
    statuses = {}
    for number in range(run.writes):
        ct.till_sale(shop, item_id, tally, "sale")
        status, _ = bh.request("POST", "/api/items/create", {"name": "Camisa %d" % number, "price": "3.50"},
                               shop.headers())
        statuses[status] = statuses.get(status, 0) + 1
    sales = tally.counts.get("sale", {})
    print("  sale requests by outcome %s; item creations by status %s" % (dict(sorted(sales.items())),
                                                                          dict(sorted(statuses.items()))))
    report_free_disk(run)
    return sales.get("completed") == 2 * run.writes == sum(sales.values()) and statuses == {200: run.writes}


class LeavingLoop:
    """`threads` threads each asking `request` on a fresh connection and leaving `after` seconds later, by a reset
    (`by` "reset") or a plain close, over and over until stopped; counts the asks left and the connects that
    failed."""

    def __init__(self, request, threads, after, by):
        self.request = request
        self.after = after
        self.by = by
        self.left = 0
        self.failed = 0
        self.guard = threading.Lock()
        self.stop = threading.Event()
        self.threads = [threading.Thread(target=self.run, daemon=True) for _ in range(threads)]

    def run(self):
        while not self.stop.is_set():
            try:
                sock = socket.create_connection((ct.HOST, bh.API_PORT), timeout=5)
            except OSError:
                with self.guard:
                    self.failed += 1
                time.sleep(0.01)
                continue
            try:
                if self.by == "reset":
                    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                sock.sendall(self.request)
                self.stop.wait(self.after)
                with self.guard:
                    self.left += 1
            except OSError:
                with self.guard:
                    self.failed += 1
            finally:
                sock.close()


def health_probes(tally, end, timeout):
    """GET /health on a fresh connection every 0.2 s until `end`, timed in `tally`."""
    while time.monotonic() < end:
        link = http.client.HTTPConnection(ct.HOST, bh.API_PORT, timeout=timeout)
        ct.timed_exchange(tally, "/health, fresh connection", link, lambda c: ct.get_exchange(c, "/health"))
        link.close()
        time.sleep(0.2)


def leaving_loop(shop, run, pid):
    ct.seed_catalog(shop, run.catalog_items)
    report_free_disk(run)
    with open(os.path.join(run.folder, "run0", "web", "index.html"), "wb") as out:
        out.write(b"<!doctype html><title>Caja</title>" + b" " * 2048)
    item_id = ct.prepare_sales(shop)
    seller = sales_soak.till_headers(*bh.register_terminal(shop, "Caja 2", "device-2"))
    signer = bh.Shop(*bh.register_terminal(shop, "Caja 3", "device-3")).terminal_headers()
    page = ct.other_terminal_session(shop)
    # Each kind's size known, as a shop's day has it by then.
    for what in sorted(set(run.leave_what) | {"export"}):
        fetch(ct.till_ask(shop, what), None, time.monotonic() + 600)
    ok = True
    for what in run.leave_what:
        for by in run.leave_by:
            for after in run.leave_after:
                for threads in run.leave_threads:
                    label = "%s %s %d ms x%d:" % (what, by, after, threads)
                    sampler = RssSampler(pid)
                    loop = LeavingLoop(ct.till_ask(page, what), threads, after / 1000.0, by)
                    for thread in loop.threads:
                        thread.start()
                    end = time.monotonic() + run.seconds
                    health = ct.TimedTally()
                    tills = {}
                    exports = []

                    def host_exports():
                        while time.monotonic() + run.export_every < end:
                            time.sleep(run.export_every)
                            exports.append(("during", fetch(ct.till_ask(shop, "export"), None,
                                                            time.monotonic() + 120)))

                    beside = [threading.Thread(target=lambda: tills.update(
                                  tally=ct.till_traffic(run.seconds, 10, item_id, seller, signer))),
                              threading.Thread(target=health_probes, args=(health, end, 10)),
                              threading.Thread(target=host_exports)]
                    ct.run_all(beside)
                    loop.stop.set()
                    for thread in loop.threads:
                        thread.join()
                    exports.append(("right after", fetch(ct.till_ask(shop, "export"), None, time.monotonic() + 120)))
                    print("  %s %d asks left, %d connects failed" % (label, loop.left, loop.failed))
                    ok = ct.report_tally("  " + label, tills["tally"]) and ok
                    ok = ct.report_tally("  " + label, health) and ok
                    for when, result in exports:
                        ok = report_fetch("%s host export %s" % (label, when), result, 0) and ok
                        ok = result.took <= run.export_seconds and ok
                    ok = sampler.end(run.budget_mib) and ok
                    time.sleep(run.settle)
    return ok


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("program")
    parser.add_argument("--forms", required=True, help="comma-separated, of: " + ", ".join(FORMS))
    parser.add_argument("--seconds", type=float, default=120, help="each paced download's window, at most %d"
                        % MAX_SECONDS)
    parser.add_argument("--lead", type=float, default=20, help="seconds the readers run before the till asks")
    parser.add_argument("--settle", type=float, default=5, help="seconds between shapes")
    parser.add_argument("--catalog-items", type=int, default=60000, help="at most 200,000")
    parser.add_argument("--sheet-items", type=int, default=100000, help="sheet-beside-reader: at most 200,000")
    parser.add_argument("--reader-shapes", default="1x40,16x4")
    parser.add_argument("--reader-bps", type=int, default=2662)
    parser.add_argument("--reader-what", default="catalog", choices=["catalog", "export"])
    parser.add_argument("--sheets-at-once", type=int, default=2, help="slow-sheets: at most 8")
    parser.add_argument("--sheets-kib", default="8,16,64", help="slow-sheets: each paced sheet's rate in turn")
    parser.add_argument("--third-seconds", type=float, default=60, help="slow-sheets: the further sheet's"
                        " longest wait for an answer")
    parser.add_argument("--unread-shapes", default="8x40,16x40")
    parser.add_argument("--renew", type=float, default=60, help="unread-beside-export: each unread connection's"
                        " longest life")
    parser.add_argument("--till-kib", type=int, default=8)
    parser.add_argument("--sheet-kib", type=int, default=16)
    parser.add_argument("--rounds", type=int, default=2, help="sheet-beside-reader: at most 10")
    parser.add_argument("--budget-mib", type=int, default=256, help="the backend's reply budget")
    parser.add_argument("--build-wait-ms", type=int, help="the backend's build wait (default: its own)")
    parser.add_argument("--data-disk-mib", type=int, help="the run's folder on a tmpfs of this many MiB (64 to"
                        " 8192; root, in a mount namespace of its own)")
    parser.add_argument("--leave-free-mib", type=int, help="with --data-disk-mib: the MiB left free there once"
                        " seeded")
    parser.add_argument("--next-seconds", type=float, default=5, help="four-at-once: the till's next export's"
                        " longest time")
    parser.add_argument("--writes", type=int, default=50, help="writes-on-small-disk: at most 1,000")
    parser.add_argument("--leave-what", default="export", help="leaving-loop: export, catalog, or both")
    parser.add_argument("--leave-by", default="reset", help="leaving-loop: reset, close, or both")
    parser.add_argument("--leave-after-ms", default="50,200,500", help="leaving-loop: each in turn")
    parser.add_argument("--leave-threads", default="1,4", help="leaving-loop: each in turn, at most 16")
    parser.add_argument("--export-every", type=float, default=5, help="leaving-loop: seconds between the host"
                        " till's exports during the loop")
    parser.add_argument("--export-seconds", type=float, default=2, help="leaving-loop: each host export's"
                        " longest time")
    args = parser.parse_args()
    if args.data_disk_mib is not None and not 64 <= args.data_disk_mib <= 8192:
        parser.error("--data-disk-mib takes 64 to 8192")
    if args.leave_free_mib is not None and (not args.data_disk_mib or args.leave_free_mib < 0):
        parser.error("--leave-free-mib takes 0 or more, with --data-disk-mib")
    forms = [f for f in args.forms.split(",") if f]
    for form in forms:
        if form not in FORMS:
            parser.error("unknown form %s" % form)
    run = argparse.Namespace(
        seconds=min(max(args.seconds, 1.0), MAX_SECONDS), lead=min(max(args.lead, 0.0), 600.0),
        settle=min(max(args.settle, 0.0), 300.0), catalog_items=min(max(args.catalog_items, 1), 200000),
        sheet_items=min(max(args.sheet_items, 1), 200000), reader_shapes=shapes(args.reader_shapes, MAX_CONNECTIONS),
        reader_bps=min(max(args.reader_bps, 1), 1 << 30), unread_shapes=shapes(args.unread_shapes, MAX_CONNECTIONS),
        renew=min(max(args.renew, 1.0), MAX_SECONDS), till_rate=min(max(args.till_kib, 1), 1 << 20) << 10,
        sheet_rate=min(max(args.sheet_kib, 1), 1 << 20) << 10, rounds=min(max(args.rounds, 1), 10),
        budget_mib=min(max(args.budget_mib, 1), 1 << 20),
        leave_free=None if args.leave_free_mib is None else args.leave_free_mib << 20,
        writes=min(max(args.writes, 1), 1000), next_seconds=min(max(args.next_seconds, 0.1), 600.0),
        reader_what=args.reader_what, sheets_at_once=min(max(args.sheets_at_once, 1), 8),
        sheets_rates=[min(max(int(k), 1), 1 << 20) << 10 for k in args.sheets_kib.split(",") if k] or [8 << 10],
        third_seconds=min(max(args.third_seconds, 1.0), 600.0),
        leave_what=bh.named_list(parser, "--leave-what", args.leave_what, ["export", "catalog"]),
        leave_by=bh.named_list(parser, "--leave-by", args.leave_by, ["reset", "close"]),
        leave_after=[min(max(int(ms), 1), 60000) for ms in args.leave_after_ms.split(",") if ms],
        leave_threads=[min(max(int(n), 1), 16) for n in args.leave_threads.split(",") if n],
        export_every=min(max(args.export_every, 0.5), 600.0), export_seconds=min(max(args.export_seconds, 0.1), 600.0))
    if "writes-on-small-disk" in forms and run.leave_free is None:
        parser.error("writes-on-small-disk takes --data-disk-mib and --leave-free-mib")
    os.environ["VELMORA_HTTP_REPLY_BUDGET_BYTES"] = str(run.budget_mib << 20)
    if args.build_wait_ms:
        os.environ["VELMORA_HTTP_REPLY_BUILD_WAIT_MS"] = str(args.build_wait_ms)
    if args.data_disk_mib:
        # The seeding import keeps the photos' free-space floor (512 MiB), more than a small disk holds.
        os.environ["VELMORA_GARMENT_PHOTO_MIN_FREE_BYTES"] = "1"
    failed = False
    for form in forms:
        folder = tempfile.mkdtemp(prefix="velmora-slow-readers-")
        if args.data_disk_mib:
            subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%dm,mode=0700" % args.data_disk_mib, "tmpfs",
                            folder], check=True)
        run.folder = folder
        lock = bh.PortsLock()
        backend = bh.Backend(args.program, os.path.join(folder, "run0"))
        ok = False
        try:
            shop = bh.Shop.initialise()
            print(form)
            ok = {"paced-catalog-readers": paced_catalog_readers,
                  "four-at-once": lambda *given: paced_catalog_readers(*given, till=till_four_at_once),
                  "sheet-beside-reader": sheet_beside_reader,
                  "unread-beside-export": unread_beside_export,
                  "slow-sheets": slow_sheets,
                  "writes-on-small-disk": writes_on_small_disk,
                  "leaving-loop": leaving_loop}[form](shop, run, backend.process.pid)
            if not backend.alive():
                print("  backend died")
                ok = False
        finally:
            if backend.alive():
                backend.stop()
            lock.release()
        print("%s %s" % (form, "held" if ok else "FAILED"))
        failed = failed or not ok
        if args.data_disk_mib:
            # A tmpfs keeps nothing for inspection.
            subprocess.run(["umount", folder], check=True)
            shutil.rmtree(folder)
        else:
            bh.finish(folder, not ok)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
