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

half-closing: no cashier; the identity service answers after 1.0 s; the
owner sends CHECKS checks one after another, each whole and then shuts its
sending side, reading the answer to the connection's end (30 s at most),
straight to the backend and through a small relay that passes each
half-close on (as a tunnel does). Prints, for each way, the answers by
status and code, their p50/max seconds and how many reached the agency,
and the backend's ERROR lines.

leaving: no cashier; the identity service holds each check for 3.0 s; the
owner sends CHECKS checks, each whole, and leaves 0.5 s later: resetting
the connection (SO_LINGER 0), or closing it with nothing unread (its FIN
is a half-close's: the check runs and its answer meets the reset); after
each two, a check that stays. Prints for each how many reached the agency,
the staying checks' answers and seconds (their wait for a place of the
share the two held), and the backend's ERROR lines and lines naming
AEAT_IDENTITY_CHECK_BUSY or a check given up.

Usage: identity_checks_beside_owner.py BACKEND --forms FORM[,FORM]
       [--loops N[,N]] [--seconds S] [--every S] [--checks N]
       (defaults: 4,8, 20 s, 0.5 s, 10 checks)
Run it in a network namespace of its own to leave the ports lock free:
  unshare -n sh -c 'ip link set lo up && python3 scripts/fuzz/identity_checks_beside_owner.py BACKEND --forms silent'
"""

import argparse
import collections
import glob
import json
import os
import socket
import struct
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


def log_lines_with(log_file, words):
    """The backend's log lines holding any of `words`."""
    with open(log_file, errors="replace") as f:
        return [line.rstrip("\n") for line in f if any(w in line for w in words)]


def raw_check(port, headers, name):
    """The owner's check as a raw request, sent whole on a fresh connection to 127.0.0.1:port."""
    body = json.dumps({"client_tax_id": "12345678Z", "client_name": name}).encode()
    head = "POST %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nContent-Length: %d\r\n" % (IDENTITY, port, len(body))
    head += "".join("%s: %s\r\n" % (k, v) for k, v in headers.items()) + "\r\n"
    sock = socket.create_connection(("127.0.0.1", port), timeout=30)
    sock.sendall(head.encode() + body)
    return sock


def read_answer(sock):
    """Everything the backend sends until it ends the connection: (status, code); status 0 when nothing came."""
    data = b""
    try:
        while True:
            piece = sock.recv(65536)
            if not piece:
                break
            data += piece
    except OSError:
        pass
    sock.close()
    if not data.startswith(b"HTTP/1.1 "):
        return 0, "nothing" if not data else "unreadable"
    return int(data[9:12]), code_of(data)


class Relay:
    """Accepts on an ephemeral loopback port and relays each connection to the
    backend both ways, passing each half-close on, as a tunnel does."""

    def __init__(self):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(64)
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            upstream = socket.create_connection(("127.0.0.1", bh.API_PORT))
            done = threading.Barrier(2, action=lambda c=client, u=upstream: (c.close(), u.close()))
            for source, sink in ((client, upstream), (upstream, client)):
                threading.Thread(target=self.pump, args=(source, sink, done), daemon=True).start()

    @staticmethod
    def pump(source, sink, done):
        try:
            while True:
                piece = source.recv(65536)
                if not piece:
                    sink.shutdown(socket.SHUT_WR)
                    break
                sink.sendall(piece)
        except OSError:
            pass
        done.wait()


def caller_run(args, form):
    half_closing = form == "half-closing"
    hold = 1.0 if half_closing else 3.0

    def work(shop, backend, records):
        point_identity_at_agency()
        owner = shop.headers()

        def reached(name):
            for path in glob.glob(os.path.join(records, "request-*.xml")):
                with open(path, errors="replace") as f:
                    if name in f.read():
                        return True
            return False

        if half_closing:
            relay = Relay()
            for way, port in (("direct", bh.API_PORT), ("through a relay", relay.port)):
                answers = collections.Counter()
                seconds = []
                names = []
                for i in range(args.checks):
                    name = "Propietaria %s %d" % (way, i)
                    names.append(name)
                    started = time.time()
                    sock = raw_check(port, owner, name)
                    sock.shutdown(socket.SHUT_WR)
                    status, code = read_answer(sock)
                    seconds.append(time.time() - started)
                    answers[(status, code)] += 1
                print("half-closing, %s: %d checks, answers %s, p50 %.2f s, max %.2f s, %d reached the agency" % (
                    way, args.checks, sorted(answers.items()), percentile(seconds, 0.5), max(seconds),
                    sum(reached(n) for n in names)))
        else:
            for leaving in ("resets", "closes"):
                names = []
                waits = []
                nexts = collections.Counter()
                for i in range(args.checks):
                    name = "Propietaria %s %d" % (leaving, i)
                    names.append(name)
                    sock = raw_check(bh.API_PORT, owner, name)
                    time.sleep(0.5)
                    if leaving == "resets":
                        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                    sock.close()
                    # After each two, the owner's next check, staying: answered
                    # once a place of her share comes back within its wait.
                    if (i + 1) % 2 == 0:
                        started = time.time()
                        status, body = bh.request("POST", IDENTITY, {"client_tax_id": "12345678Z",
                                                                     "client_name": "Siguiente"}, owner, timeout=30)
                        waits.append(time.time() - started)
                        nexts[(status, code_of(body))] += 1
                print("leaving, %s: %d checks, %d reached the agency; the check after each two: %s, p50 %.2f s, "
                      "max %.2f s" % (leaving, args.checks, sum(reached(n) for n in names), sorted(nexts.items()),
                                      percentile(waits, 0.5), max(waits)))
            time.sleep(hold + 1.0)
            for words, what in ((["AEAT_IDENTITY_CHECK_BUSY"], "naming AEAT_IDENTITY_CHECK_BUSY"),
                                (["given up: its caller left"], "of a check given up (INFO)")):
                print("  log lines %s: %d" % (what, len(log_lines_with(backend.log.name, words))))
        errors = log_lines_with(backend.log.name, [" ERROR "])
        print("  backend ERROR lines: %d%s" % (len(errors), (", first: " + errors[0][:200]) if errors else ""))

    entry = {"kind": "vnif", "answer_after": [[1, hold]]}
    return ft.run_with_agency(args.backend, "velmora-identity-callers-", [entry] * 2000, work)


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
    parser.add_argument("--checks", type=int, default=10)
    args = parser.parse_args()
    if not 1.0 <= args.seconds <= 300.0 or not 0.05 <= args.every <= 60.0:
        parser.error("--seconds takes 1 to 300, --every 0.05 to 60")
    if not 2 <= args.checks <= 200:
        parser.error("--checks takes 2 to 200")
    forms = bh.named_list(parser, "--forms", args.forms, ["silent", "answering", "half-closing", "leaving"])
    loops = [int(n) for n in args.loops.split(",") if n]
    if not loops or any(n < 1 or n > 64 for n in loops):
        parser.error("--loops takes counts from 1 to 64")
    status = 0
    for form in forms:
        if form in ("half-closing", "leaving"):
            print("== %s" % form)
            status |= caller_run(args, form)
            continue
        for n in loops:
            print("== %s, %d loops" % (form, n))
            status |= one_run(args, form, n)
    return status


if __name__ == "__main__":
    sys.exit(main())
