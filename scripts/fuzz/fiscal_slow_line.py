#!/usr/bin/env python3
"""A Verifactu agency on a slow line, one slow to answer, or one whose reply
head or trailer never ends.

Starts the loopback agency stand-in (tests/fakes/verifactu_stand_in.py) and
the backend (a test build, VELMORA_FISCAL_TEST_PEERS on) pointed at it,
switches the shop to Verifactu and makes one sale the agency answers with a
waiting time of WAIT s; then, within that time, RECORDS more sales, which
leave as one full batch once a thousand wait.

--read-rate N: the agency reads each request at N bytes a second (its
kernel receive buffer 64 KiB); reads orders/fiscal_pending every second for
up to WATCH s and prints each change with the seconds since the last sale,
each request the agency took (cut short or answered) and the backend's
failed tries. Stops early once nothing is pending.

--answer-after RECORDS:S[,RECORDS:S...]: the agency answers each batch
after the seconds of the first pair whose RECORDS are at least the batch's,
and a larger batch never (it holds the connection until the backend
leaves); prints as --read-rate does, with the requests left unanswered.
E.g. 1000:40 (every batch after 40 s) or 500:90 (500 records or fewer after
90 s, larger batches never).

--endless-headers: the agency answers the batch with a status line and
header lines without end; prints the backend's resident memory each 100 ms
until its failed try is logged (at most WATCH s).

--endless-trailers: the same with a chunked answer whose trailer lines
never end.

Usage: fiscal_slow_line.py BACKEND (--read-rate N | --answer-after SPEC | --endless-headers |
       --endless-trailers) [--records N] [--wait S] [--watch S]   (defaults: 1000, 60 s, 600 s)
Run it in a network namespace of its own to leave the ports lock free:
  unshare -n sh -c 'ip link set lo up && python3 scripts/fuzz/fiscal_slow_line.py BACKEND --read-rate 32000'
"""

import argparse
import glob
import os
import re
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fiscal_trickle as ft  # noqa: E402


def stand_in_registrations(body):
    return re.findall(r"<sf:Registro(Alta|Anulacion)>.*?<sf:NumSerieFactura(?:Anulada)?>(.*?)</sf:", body, re.S)


def resident_mb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024.0
    return 0.0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("backend")
    parser.add_argument("--read-rate", type=int)
    parser.add_argument("--answer-after")
    parser.add_argument("--endless-headers", action="store_true")
    parser.add_argument("--endless-trailers", action="store_true")
    parser.add_argument("--records", type=int, default=1000)
    parser.add_argument("--wait", type=int, default=60)
    parser.add_argument("--watch", type=float, default=600.0)
    args = parser.parse_args()
    endless = "endless_headers" if args.endless_headers else "endless_trailers" if args.endless_trailers else None
    if [bool(args.read_rate), bool(args.answer_after), args.endless_headers, args.endless_trailers].count(True) != 1:
        parser.error("give one of --read-rate, --answer-after, --endless-headers and --endless-trailers")

    first = {"kind": "correcto", "wait": args.wait}
    if endless:
        script = [first, {"kind": endless}]
    elif args.answer_after:
        pairs = [[int(n), float(s)] for n, s in (pair.split(":") for pair in args.answer_after.split(","))]
        script = [first] + [{"kind": "correcto", "wait": args.wait, "answer_after": pairs}] * 64
    else:
        script = [first] + [{"kind": "correcto", "wait": args.wait, "read_rate": args.read_rate}] * 64

    def work(shop, backend, records):
        ft.sale(shop)
        for _ in range(100):
            if ft.post(shop, "orders/fiscal_pending", {})["pending_count"] == 0:
                break
            time.sleep(0.1)
        started = time.time()
        for _ in range(args.records):
            ft.sale(shop)
        start = time.time()
        print("%d sales made in %.1f s (within the agency's %d s wait)" % (args.records, start - started, args.wait))
        if endless:
            pid = backend.process.pid
            peak = before = resident_mb(pid)
            print("backend resident %.1f MB" % before)
            while time.time() - start < args.watch:
                now = resident_mb(pid)
                peak = max(peak, now)
                if ft.failed_tries(backend.log.name):
                    break
                time.sleep(0.1)
            print("%6.1f s  backend resident %.1f MB, peak %.1f MB (%.1f MB over the start)"
                  % (time.time() - start, resident_mb(pid), peak, peak - before))
        else:
            seen = ft.watch_pending(shop, start, args.watch)
            print("%6.1f s  watch ended: pending_count=%s" % (time.time() - start, seen[0]))
            for line in ft.agency_requests(records, start):
                print("agency " + line)
            cut = sorted(int(os.path.basename(p)[len("request-"):-len(".cut")])
                         for p in glob.glob(os.path.join(records, "*.cut")))
            print("agency requests cut short: %s" % (cut or "none"))
            unanswered = sorted(int(os.path.basename(p)[len("request-"):-len(".unanswered")])
                                for p in glob.glob(os.path.join(records, "*.unanswered")))
            print("agency requests left unanswered: %s" % (unanswered or "none"))
            numbers = []
            def index(path):
                return int(os.path.basename(path)[len("request-"):-len(".xml")])
            for path in sorted(glob.glob(os.path.join(records, "request-*.xml")), key=index):
                stem = path[:-len(".xml")]
                if not os.path.exists(stem + ".cut") and not os.path.exists(stem + ".unanswered"):
                    with open(path, errors="replace") as f:
                        numbers += [n for _, n in stand_in_registrations(f.read())]
            print("registrations in answered requests: %d, distinct %d" % (len(numbers), len(set(numbers))))
            print("in the order they were made: %s" % ("yes" if numbers == sorted(numbers) else "no"))

    return ft.run_with_agency(args.backend, "velmora-fiscal-slow-line-", script, work, {"receive_buffer": 65536})


if __name__ == "__main__":
    sys.exit(main())
