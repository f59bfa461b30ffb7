#!/usr/bin/env python3
"""Races a held request body against a revocation of its caller.

Starts the backend on a private folder and initialises a shop. Each try
makes a victim: a worker signed in on a terminal of its own. The victim
keeps a fresh head of POST /api/workers/create (a new ADMIN) always
open, replacing it every --renew-s (0.3) seconds, and sends the body on
its newest head as soon as the revocation below is answered (a peer
polling, say, auth/session every 0.1 s learns it a little later).
--delay-s (0.2 to 0.8, drawn) after the victim starts, its caller is
revoked in one of these forms:

    sign-out     the victim's session signs out (as its real user would)
    deactivate   the host's ADMIN turns the victim's worker off
    demote       the host's ADMIN makes the victim a WORKER
    key-change   the host's ADMIN unbinds the victim's terminal (a new key)

Each form runs only when --forms names it (or "all"). Prints, per form,
how many of --tries bodies were accepted and how long after the
revocation's answer they were sent; no body may be accepted.

    unshare -rn sh -c 'ip link set lo up && scripts/fuzz/revocation_race.py \\
        build/src-backend/app/velmora-pos-backend --forms all --tries 5'

Loopback only; not run in CI: it holds the ports lock for the whole run.
"""

import argparse
import json
import os
import random
import socket
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import backend_harness as bh  # noqa: E402

FORMS = ["sign-out", "deactivate", "demote", "key-change"]


def head_of(target, headers, length):
    lines = "".join("%s: %s\r\n" % (name, value) for name, value in headers.items())
    return ("POST %s HTTP/1.1\r\nHost: 127.0.0.1\r\n%sContent-Length: %d\r\n\r\n" % (target, lines, length)).encode()


def answer_status(sock, limit=5.0):
    """The status of the reply on `sock`, 0 when there is none."""
    sock.settimeout(limit)
    received = b""
    try:
        while b"\r\n" not in received:
            piece = sock.recv(4096)
            if not piece:
                break
            received += piece
    except OSError:
        pass
    parts = received.split(b" ", 2)
    return int(parts[1]) if len(parts) > 1 and parts[1].isdigit() else 0


class Victim:
    """A worker signed in on a terminal of its own."""

    def __init__(self, shop, tag, role):
        created = bh.data_of(*bh.request("POST", "/api/terminals/create",
                                         {"terminal_name": "Caja V%s" % tag, "location_name": "Centro"},
                                         shop.headers()))
        self.terminal_id = created["terminal_id"]
        self.role = role
        worker = bh.data_of(*bh.request("POST", "/api/workers/create", self.worker_body("victim" + tag),
                                        shop.headers()))
        self.worker_id = worker["worker_id"]
        self.terminal = {"X-Velmora-Client-Version": bh.APP_VERSION, "X-Terminal-ID": self.terminal_id,
                         "X-API-Key": created["api_key"], "Content-Type": "application/json"}
        login = bh.data_of(*bh.request("POST", "/api/auth/login",
                                       {"account": "victim" + tag, "password": bh.ADMIN_PASSWORD}, self.terminal))
        self.session = dict(self.terminal, **{"X-Session-Token": login["session_token"]})

    def worker_body(self, account):
        return {"account": account, "password": bh.ADMIN_PASSWORD, "full_name": "Worker " + account,
                "role": self.role, "is_active": True}


def revoke(form, shop, victim):
    if form == "sign-out":
        return bh.request("POST", "/api/auth/logout", {}, victim.session)
    if form == "deactivate":
        return bh.request("POST", "/api/workers/update", {"worker_id": victim.worker_id, "is_active": False},
                          shop.headers())
    if form == "demote":
        return bh.request("POST", "/api/workers/update", {"worker_id": victim.worker_id, "role": "WORKER"},
                          shop.headers())
    return bh.request("POST", "/api/terminals/unbind", {"terminal_id": victim.terminal_id}, shop.headers())


def race(form, shop, tag, args):
    """(status of the held body, seconds from the revocation's answer to the body)."""
    victim = Victim(shop, tag, "ADMIN")
    body = json.dumps(victim.worker_body("made" + tag)).encode()
    revoked = {}

    def revoker():
        time.sleep(random.uniform(*args.delay_s))
        status, reply = revoke(form, shop, victim)
        revoked["at"] = time.monotonic()
        revoked["status"] = status

    thread = threading.Thread(target=revoker, daemon=True)
    thread.start()
    held = None
    renewed = 0.0
    deadline = time.monotonic() + 10
    try:
        while time.monotonic() < deadline:
            now = time.monotonic()
            if "at" in revoked:
                sent = time.monotonic()
                try:
                    held.sendall(body)
                except OSError:
                    return 0, sent - revoked["at"]
                return answer_status(held), sent - revoked["at"]
            if held is None or now - renewed >= args.renew_s:
                fresh = socket.create_connection(("127.0.0.1", bh.API_PORT))
                headers = dict(victim.session, **{"X-Operation-ID": bh.new_operation_id()})
                fresh.sendall(head_of("/api/workers/create", headers, len(body)))
                if held is not None:
                    held.close()
                held, renewed = fresh, now
            time.sleep(0.005)
        raise RuntimeError("the revocation never ended")
    finally:
        if held is not None:
            held.close()
        thread.join()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("program")
    parser.add_argument("--forms", required=True, help="comma-separated, or all: " + ",".join(FORMS))
    parser.add_argument("--tries", type=int, default=5)
    parser.add_argument("--renew-s", type=float, default=0.3)
    parser.add_argument("--delay-s", type=float, nargs=2, default=(0.2, 0.8))
    args = parser.parse_args()
    forms = FORMS if args.forms == "all" else args.forms.split(",")
    unknown = [f for f in forms if f not in FORMS]
    if unknown:
        parser.error("unknown forms: " + ",".join(unknown))
    args.tries = max(1, min(args.tries, 50))
    lock = bh.PortsLock()
    folder = tempfile.mkdtemp(prefix="velmora-revocation-")
    backend = bh.Backend(args.program, folder)
    failed = False
    try:
        shop = bh.Shop.initialise()
        n = 0
        for form in forms:
            accepted, delays = 0, []
            for _ in range(args.tries):
                n += 1
                status, after = race(form, shop, str(n), args)
                accepted += status == 200
                delays.append(after)
            print("%-11s accepted %d of %d, bodies sent %.2f-%.2f s after the revocation's answer"
                  % (form, accepted, args.tries, min(delays), max(delays)))
            failed = failed or accepted > 0
    finally:
        backend.stop()
        lock.release()
    sys.exit(bh.finish(folder, failed))


if __name__ == "__main__":
    main()
