#!/usr/bin/env python3
"""A cashier's looping identity checks beside the owner's, against the agency.

Starts the loopback agency stand-in (tests/fakes/verifactu_stand_in.py) and
the backend (a test build, VELMORA_FISCAL_TEST_PEERS on) pointed at it,
creates a cashier (a WORKER) signed in on a till of her own, and for each
loop count runs, in a fresh backend and agency, LOOPS threads of the
cashier's clients/aeat-identity checks one after another for SECONDS s,
while the owner (the ADMIN on the host till) asks one check at a time, the
next EVERY s after the last began or once it ended.
Each form runs only when named:

silent: an identity service that takes each request and never answers it;
the cashier's till gives each check up after 2 s (its client closes) and
asks again; the owner's client waits 3 s. Prints how many of the owner's
checks reached the agency (a place was free for them) and how many were
refused, the cashier's answers by status and code, and the backend's log
lines naming a refused check (per second: the most in one second).

answering: an identity service that answers each check after 1.0 s; both
wait for their answers (30 s). Prints the owner's answers by status and
code and their p50/p99/max seconds, the cashier's answers, and the log
lines as above.

Usage: identity_checks_beside_owner.py BACKEND --forms FORM[,FORM]
       [--loops N[,N]] [--seconds S] [--every S]   (defaults: 4,8, 20 s, 0.5 s)
Run it in a network namespace of its own to leave the ports lock free:
  unshare -n sh -c 'ip link set lo up && python3 scripts/fuzz/identity_checks_beside_owner.py BACKEND --forms silent'
"""

import argparse
import collections
import glob
import json
import os
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import backend_harness as bh  # noqa: E402
import fiscal_trickle as ft  # noqa: E402

IDENTITY = "/api/clients/aeat-identity"
IDENTITY_PATH = "/wlpl/BURT-JDIT/ws/VNifV2SOAP"
CASHIER_PASSWORD = "24681357"


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(share * len(ordered)))]


def code_of(body):
    if b'"code":"' not in body:
        return ""
    return body.split(b'"code":"', 1)[1].split(b'"', 1)[0].decode()


def cashier_headers(shop):
    """A WORKER signed in on a till of her own: her request headers."""
    ft.post(shop, "workers/create", {"account": "cajera", "password": CASHIER_PASSWORD, "full_name": "Cajera",
                                     "role": "WORKER", "is_active": True})
    till = bh.Shop(*bh.register_terminal(shop, "Caja 2", "device-cashier"))
    token = bh.data_of(*bh.request("POST", "/api/auth/login", {"account": "cajera", "password": CASHIER_PASSWORD},
                                   till.terminal_headers()))["session_token"]
    headers = till.terminal_headers()
    headers["X-Session-Token"] = token
    return headers


def point_identity_at_agency():
    peers = os.environ["VELMORA_FISCAL_PEERS"]
    with open(peers) as f:
        table = json.load(f)
    table["aeat_identity_production"] = table["verifactu_test"]
    with open(peers, "w") as f:
        json.dump(table, f)


def refusal_lines(log_file):
    """The log lines naming a refused check: their count and the most in one second."""
    per_second = collections.Counter()
    with open(log_file, errors="replace") as f:
        for line in f:
            if "identity check refused" in line:
                per_second[line[:19]] += 1
    return sum(per_second.values()), max(per_second.values(), default=0)


def one_run(args, form, loops):
    silent = form == "silent"
    cashier_wait = 2.0 if silent else 30.0
    owner_wait = 3.0 if silent else 30.0

    def work(shop, backend, records):
        point_identity_at_agency()
        cashier = cashier_headers(shop)
        owner = shop.headers()
        until = time.time() + args.seconds
        lock = threading.Lock()
        cashier_answers = collections.Counter()
        owner_answers = []  # (status, code, seconds)

        def ask(headers, name, wait):
            started = time.time()
            try:
                status, body = bh.request("POST", IDENTITY, {"client_tax_id": "12345678Z", "client_name": name},
                                          headers, timeout=wait)
                return status, code_of(body), time.time() - started
            except OSError:  # given up: the till's client closed
                return 0, "given up", time.time() - started

        def cashier_loop(n):
            i = 0
            while time.time() < until:
                status, code, _ = ask(cashier, "Cajera %d-%d" % (n, i), cashier_wait)
                i += 1
                with lock:
                    cashier_answers[(status, code)] += 1

        def owner_check(i):
            answer = ask(owner, "Propietaria %d" % i, owner_wait)
            with lock:
                owner_answers.append(answer)

        loopers = [threading.Thread(target=cashier_loop, args=(n,), daemon=True) for n in range(loops)]
        for t in loopers:
            t.start()
        time.sleep(1.0)
        i = 0
        while time.time() < until:
            started = time.time()
            owner_check(i)
            i += 1
            time.sleep(max(0.0, args.every - (time.time() - started)))
        for t in loopers:
            t.join(timeout=cashier_wait + 5)
        reached = 0
        for path in glob.glob(os.path.join(records, "request-*.xml")):
            with open(path, errors="replace") as f:
                reached += "Propietaria" in f.read()
        refused = [a for a in owner_answers if a[0] not in (0, 200)]
        print("%s, %d cashier loops: owner %d checks, %d reached the agency, %d refused %s" % (
            form, loops, len(owner_answers), reached, len(refused),
            sorted(collections.Counter((s, c) for s, c, _ in refused).items())))
        answered = [a[2] for a in owner_answers if a[0] == 200]
        if answered:
            print("  owner answered 200: %d, p50 %.2f s, p99 %.2f s, max %.2f s" % (
                len(answered), percentile(answered, 0.5), percentile(answered, 0.99), max(answered)))
        print("  cashier answers: %s" % sorted(cashier_answers.items()))
        total, most = refusal_lines(backend.log.name)
        print("  log lines naming a refused check: %d in %.0f s, at most %d in one second" % (
            total, args.seconds, most))

    entry = {"kind": "vnif", "answer_after": [[1, 1.0]]}
    options = {"silent_paths": [IDENTITY_PATH]} if silent else None
    return ft.run_with_agency(args.backend, "velmora-identity-beside-owner-", [entry] * 20000, work, options)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("backend")
    parser.add_argument("--forms", required=True)
    parser.add_argument("--loops", default="4,8")
    parser.add_argument("--seconds", type=float, default=20.0)
    parser.add_argument("--every", type=float, default=0.5)
    args = parser.parse_args()
    if not 1.0 <= args.seconds <= 300.0 or not 0.05 <= args.every <= 60.0:
        parser.error("--seconds takes 1 to 300, --every 0.05 to 60")
    forms = bh.named_list(parser, "--forms", args.forms, ["silent", "answering"])
    loops = [int(n) for n in args.loops.split(",") if n]
    if not loops or any(n < 1 or n > 64 for n in loops):
        parser.error("--loops takes counts from 1 to 64")
    status = 0
    for form in forms:
        for n in loops:
            print("== %s, %d loops" % (form, n))
            status |= one_run(args, form, n)
    return status


if __name__ == "__main__":
    sys.exit(main())
