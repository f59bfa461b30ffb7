#!/usr/bin/env python3
"""A tax office that takes requests and answers late or never, beside the tills.

Starts the loopback agency stand-in (tests/fakes/verifactu_stand_in.py) and
the backend (a test build, VELMORA_FISCAL_TEST_PEERS on) pointed at it, and
switches the shop to Verifactu. Each form runs only when named:

silent_checks: CHECKS clients/aeat-identity checks against an agency that
takes each identity request and never answers it (Verifactu answered as
usual). While they wait, reads the till's page (GET /) every 100 ms for
WINDOW s and makes one sale: prints the page's p50/p99/max beside the same
reads before the checks, the seconds until the sale's fiscal record was
completed, and each check's answer (status, code, seconds) once it came
(refused ones at once; held ones only at the exchange's deadline, 150 s by
default, after the form ends).

interim_batch: an agency that answers every Verifactu request after a 103
Early Hints head and LATE s (40 by default). One sale, then RECORDS-1 more
while its answer is awaited; reads orders/fiscal_pending every second for
up to WATCH s and prints each change, the requests the agency took, which
were left unanswered, and whether the answered ones registered every record
once, in chain order.

Usage: silent_tax_office.py BACKEND --forms FORM[,FORM] [--checks N] [--window S]
       [--records N] [--late S] [--watch S]   (defaults: 5, 20 s, 1000, 40 s, 330 s)
Run it in a network namespace of its own to leave the ports lock free:
  unshare -n sh -c 'ip link set lo up && python3 scripts/fuzz/silent_tax_office.py BACKEND --forms silent_checks'
"""

import argparse
import glob
import json
import os
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import backend_harness as bh  # noqa: E402
import fiscal_slow_line as fsl  # noqa: E402
import fiscal_trickle as ft  # noqa: E402

IDENTITY_PATH = "/wlpl/BURT-JDIT/ws/VNifV2SOAP"


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(share * len(ordered)))]


def page_reads(seconds, every=0.1):
    """GET / every EVERY s for SECONDS s: each read's seconds."""
    out = []
    until = time.time() + seconds
    while time.time() < until:
        started = time.time()
        try:
            status, _ = bh.request("GET", "/", timeout=300)
        except OSError as error:
            out.append(time.time() - started)
            print("page read failed after %.0f s: %s" % (out[-1], error))
            break
        out.append(time.time() - started)
        if status != 200:
            print("page answered %d" % status)
        time.sleep(max(0.0, every - (time.time() - started)))
    return out


def page_line(name, reads):
    return "%s: %d reads, p50 %.1f ms, p99 %.1f ms, max %.1f ms" % (
        name, len(reads), 1000 * percentile(reads, 0.5), 1000 * percentile(reads, 0.99), 1000 * max(reads))


def wait_nothing_pending(shop, limit):
    started = time.time()
    while time.time() - started < limit:
        if ft.post(shop, "orders/fiscal_pending", {})["pending_count"] == 0:
            return time.time() - started
        time.sleep(0.1)
    return None


def silent_checks(args):
    def work(shop, backend, records):
        with open(os.path.join(backend.folder, "web", "index.html"), "w") as f:
            f.write("<!doctype html><title>till</title>")
        peers = os.environ["VELMORA_FISCAL_PEERS"]
        with open(peers) as f:
            table = json.load(f)
        table["aeat_identity_production"] = table["verifactu_test"]
        with open(peers, "w") as f:
            json.dump(table, f)
        ft.sale(shop)
        wait_nothing_pending(shop, 30)
        quiet = page_reads(5)
        answers = {}
        started = time.time()

        def check(i):
            try:
                status, body = bh.request("POST", "/api/clients/aeat-identity",
                                          {"client_tax_id": "B12345674", "client_name": "Ana %d" % i},
                                          shop.headers(), timeout=400)
            except OSError:  # the backend stopped at the form's end
                return
            code = ""
            if b'"code":"' in body:
                code = body.split(b'"code":"', 1)[1].split(b'"', 1)[0].decode()
            answers[i] = (status, code, time.time() - started)

        for i in range(args.checks):
            threading.Thread(target=check, args=(i,), daemon=True).start()
        time.sleep(2.0)
        sold = time.time()
        ft.sale(shop)
        sale_done = {}

        def watch_sale():
            try:
                sale_done["s"] = wait_nothing_pending(shop, args.window + 300)
            except OSError:  # the backend stopped at the form's end
                pass

        watcher = threading.Thread(target=watch_sale, daemon=True)
        watcher.start()
        held = page_reads(args.window)
        watcher.join(timeout=max(0.0, sold + args.window + 5 - time.time()))
        print(page_line("page before the checks", quiet))
        print(page_line("page beside %d held checks" % args.checks, held))
        took = sale_done.get("s")
        print("sale's fiscal record completed after %s" % ("%.1f s" % took if took is not None else
                                                          "more than %.0f s" % (time.time() - sold)))
        refused = [a for a in answers.values() if a[2] < 2.0]
        print("checks answered within 2 s: %d (%s)" % (len(refused), sorted(set((s, c) for s, c, _ in refused))))
        print("checks answered by %.0f s: %d of %d; still waiting: %d" % (
            time.time() - started, len(answers), args.checks, args.checks - len(answers)))
        print("requests the agency took: %d" % len(glob.glob(os.path.join(records, "request-*.xml"))))

    answered = [{"kind": "correcto", "wait": 0}] * (args.checks + 64)
    return ft.run_with_agency(args.backend, "velmora-silent-checks-", answered, work,
                              {"silent_paths": [IDENTITY_PATH]})


def interim_batch(args):
    late = {"kind": "correcto", "wait": 0, "interim": 103, "answer_after": [[1000, args.late]]}

    def work(shop, backend, records):
        ft.sale(shop)
        made = time.time()
        for _ in range(args.records - 1):
            ft.sale(shop)
        start = time.time()
        print("%d sales made in %.1f s; every answer after a 103 head and %.0f s" % (args.records, start - made,
                                                                                     args.late))
        seen = ft.watch_pending(shop, start, args.watch)
        print("%6.1f s  watch ended: pending_count=%s" % (time.time() - start, seen[0]))
        for line in ft.agency_requests(records, start):
            print("agency " + line)
        unanswered = sorted(int(os.path.basename(p)[len("request-"):-len(".unanswered")])
                            for p in glob.glob(os.path.join(records, "*.unanswered")))
        print("agency requests left unanswered: %s" % (unanswered or "none"))

        def index(path):
            return int(os.path.basename(path)[len("request-"):-len(".xml")])
        numbers = []
        for path in sorted(glob.glob(os.path.join(records, "request-*.xml")), key=index):
            if not os.path.exists(path[:-len(".xml")] + ".unanswered"):
                with open(path, errors="replace") as f:
                    numbers += [n for _, n in fsl.stand_in_registrations(f.read())]
        print("registrations in answered requests: %d, distinct %d" % (len(numbers), len(set(numbers))))
        print("in chain order: %s" % ("yes" if numbers == sorted(numbers) else "no"))

    return ft.run_with_agency(args.backend, "velmora-interim-batch-", [late] * 64, work)


FORMS = {"silent_checks": silent_checks, "interim_batch": interim_batch}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("backend")
    parser.add_argument("--forms", required=True)
    parser.add_argument("--checks", type=int, default=5)
    parser.add_argument("--window", type=float, default=20.0)
    parser.add_argument("--records", type=int, default=1000)
    parser.add_argument("--late", type=float, default=40.0)
    parser.add_argument("--watch", type=float, default=330.0)
    args = parser.parse_args()
    status = 0
    for name in args.forms.split(","):
        if name not in FORMS:
            parser.error("unknown form %s (forms: %s)" % (name, ", ".join(sorted(FORMS))))
        print("== %s" % name)
        status |= FORMS[name](args)
    return status


if __name__ == "__main__":
    sys.exit(main())
