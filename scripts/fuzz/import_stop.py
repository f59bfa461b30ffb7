#!/usr/bin/env python3
"""Stops the backend while an import commits and checks no row is imported twice.

Makes a shop once, then for each of --runs runs copies it to a fresh folder,
starts the backend there, uploads --rows rows, commits them and, at a moment
drawn within --window (fractions of a commit's measured length), asks the
stop (rotating through --stops: stdin, sigterm, sigint). The backend is then
started again on the folder, at once beside the ending one with
--next-at-once, else after it ended. Each form runs only when named:

    items      an item import of garments without codes (nothing matches
               them, so a second run doubles every one)
    clients    a client import of distinct phones

After the restart it reads the job, counts the shop's rows, commits the same
session again and counts once more. A run is good when the job either
succeeded with every row once and the second commit is refused, or failed
with no row and the second commit imports each row once. Prints one line per
run and the count of bad runs.

    unshare -rn sh -c 'ip link set lo up && scripts/fuzz/import_stop.py \\
        build/src-backend/app/velmora-pos-backend --forms items --rows 100000 --runs 20'

Loopback only; not run in CI: it holds the ports lock for the whole run.
"""

import argparse
import json
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import backend_harness as bh  # noqa: E402

FORMS = ["items", "clients"]
STOPS = {"stdin": None, "sigterm": signal.SIGTERM, "sigint": signal.SIGINT}
CLIENT_FIELDS = ["phone", "client_tax_id", "client_name", "email", "client_city", "client_address",
                 "client_postal_code", "description"]
ITEM_POLICY_FIELDS = ["short_code", "name", "name_cn", "name_en", "name_it", "category", "price", "tax_rate", "unit",
                      "icon"]


class Kind:
    """What differs between the two imports: the file, the mapping, the policies and the count."""

    def __init__(self, form, rows, tag):
        self.form = form
        self.prefix = "items" if form == "items" else "clients"
        if form == "items":
            lines = ["nombre;precio"] + ["Camisa %s %d;%d,%02d" % (tag, i, 3 + i % 20, i % 100)
                                         for i in range(1, rows + 1)]
            self.bindings = [{"field": "name", "column_index": 0}, {"field": "price", "column_index": 1}]
            fields = ITEM_POLICY_FIELDS
        else:
            lines = ["telefono;nombre"] + ["6%08d;Cliente %s %d" % (i, tag, i) for i in range(1, rows + 1)]
            self.bindings = [{"field": "phone", "column_index": 0}, {"field": "client_name", "column_index": 1}]
            fields = CLIENT_FIELDS
        self.csv = ("\n".join(lines) + "\n").encode()
        self.policies = [{"field": f, "overwrite_existing": True} for f in fields]

    def stage(self, shop):
        """A staged session ready to commit."""
        preview = bh.data_of(*bh.request("POST", "/api/%s/import/raw-preview?file_name=lista.csv" % self.prefix,
                                         self.csv, shop.headers(), timeout=300))
        session = preview["import_session_id"]
        bh.data_of(*bh.request("POST", "/api/%s_import/preview" % self.prefix,
                               {"import_session_id": session,
                                "mapping": {"start_row": 2, "column_bindings": self.bindings}},
                               shop.headers(), timeout=300))
        return session

    def commit(self, shop, session):
        """(status, job id or None, body)."""
        status, body = bh.request("POST", "/api/%s_import/commit" % self.prefix,
                                  {"import_session_id": session, "field_policies": self.policies},
                                  shop.headers(), timeout=300)
        job = json.loads(body)["data"]["job_id"] if status == 200 else None
        return status, job, body

    def job(self, shop, session, job):
        status, body = bh.request("POST", "/api/%s_import/status" % self.prefix,
                                  {"import_session_id": session, "job_id": job}, shop.headers(), timeout=60)
        return json.loads(body)["data"] if status == 200 else {"status": "unreadable %d %s" % (status, body[:160])}

    def finished(self, shop, session, job, limit=900):
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            record = self.job(shop, session, job)
            if record.get("status") != "running":
                return record
            time.sleep(0.1)
        return {"status": "running"}

    def count(self, shop):
        headers = shop.headers()
        del headers["X-Operation-ID"]
        if self.form == "items":
            status, body = bh.request("POST", "/api/items/list", {}, headers, timeout=300)
            return len(json.loads(body)["data"]) if status == 200 else -1
        status, body = bh.request("POST", "/api/clients/list", {"page": 1, "page_size": 1}, headers, timeout=300)
        return json.loads(body)["data"]["pagination"]["total"] if status == 200 else -1


def ask_stop(backend, stop):
    if STOPS[stop] is None:
        backend.process.stdin.close()
    else:
        backend.process.send_signal(STOPS[stop])


class Beside(bh.Backend):
    """A backend started while the last one on its folder is still ending."""

    def _wait_healthy(self, limit=60.0):
        # The ending one answers until its listeners close, at the start of its stop.
        time.sleep(0.3)
        super()._wait_healthy(limit)


def start_beside(program, folder, tries=50):
    """The next backend while the last one may still hold the ports for a moment."""
    for _ in range(tries - 1):
        try:
            return Beside(program, folder)
        except RuntimeError:
            time.sleep(0.1)
    return Beside(program, folder)


def last_lines(folder, count=3):
    with open(os.path.join(folder, "backend.log"), "rb") as log:
        lines = log.read().decode(errors="replace").strip().splitlines()
    return [line[line.find(" ") + 1:][:110] for line in lines[-count:]]


def calibrate(program, template, kind):
    """Seconds from a commit's answer to its job's end, on a copy of the shop."""
    folder = template + "-calibration"
    backend, shop, session = start_on_copy(program, template, folder, kind)
    status, job, body = kind.commit(shop, session)
    if status != 200:
        raise RuntimeError("calibration commit answered %d %s" % (status, body[:200]))
    started = time.monotonic()
    record = kind.finished(shop, session, job)
    took = time.monotonic() - started
    backend.stop(limit=60)
    shutil.rmtree(folder)
    if record.get("status") != "succeeded":
        raise RuntimeError("calibration import ended %s" % json.dumps(record)[:200])
    return took


def load_shop(folder):
    with open(os.path.join(folder, "shop.json")) as f:
        saved = json.load(f)
    return bh.Shop(saved["terminal_id"], saved["api_key"])


def start_on_copy(program, template, folder, kind):
    """The backend on a copy of the shop at `folder`, signed in, an import staged: (backend, shop, session)."""
    shutil.copytree(template, folder)
    backend = bh.Backend(program, folder)
    bh.wait_login()
    shop = load_shop(folder)
    shop.sign_in()
    return backend, shop, kind.stage(shop)


def one_run(program, template, kind, stop, delay, run, n):
    """One stop during a commit; (verdict, line)."""
    folder = "%s-%s-run%d" % (template, kind.form, n)
    backend, shop, session = start_on_copy(program, template, folder, kind)
    before = kind.count(shop)
    status, job, body = kind.commit(shop, session)
    if status != 200:
        backend.stop(limit=60)
        return "error", "first commit answered %d %s" % (status, body[:120])
    time.sleep(delay)
    progress = kind.job(shop, session, job).get("processed_rows", -1)
    asked = time.monotonic()
    ask_stop(backend, stop)
    if run.next_at_once:
        again = start_beside(program, folder)
        first_status = backend.process.wait(timeout=120)
    else:
        first_status = backend.process.wait(timeout=120)
        again = bh.Backend(program, folder)
    took = time.monotonic() - asked
    backend.log.close()
    # The session that staged the import reads it again (sessions outlive a restart).
    bh.wait_login()
    record = kind.job(shop, session, job)
    landed = kind.count(shop) - before
    second, second_job, _ = kind.commit(shop, session)
    second_record = {}
    if second == 200 and second_job != job:
        second_record = kind.finished(shop, session, second_job)
    elif second == 200:
        second_record = {"status": "same job"}
    total = kind.count(shop) - before
    again.stop(limit=60)
    rows = run.rows
    first = record.get("status")
    if first == "succeeded" and landed == rows and (second != 200 or second_job == job) and total == rows:
        verdict = "ok"
    elif first == "failed" and landed == 0 and total == rows:
        verdict = "ok"
    elif total >= 2 * rows or (landed == rows and second == 200 and second_job != job):
        verdict = "twice"
    else:
        verdict = "bad"
    line = ("%-7s %-7s stop at %5.2f s (%6d rows marked), ended in %4.1f s status %s; job %s, %d rows landed; "
            "second commit %d %s; %d rows in all" % (kind.form, stop, delay, progress, took, first_status, first,
                                                      landed, second, second_record.get("status", "-"), total))
    if verdict != "ok":
        line += "\n    " + "\n    ".join(last_lines(folder, 4))
    else:
        shutil.rmtree(folder)
    return verdict, line


def make_template(program, top):
    template = os.path.join(top, "shop")
    backend = bh.Backend(program, template)
    shop = bh.Shop.initialise()
    with open(os.path.join(template, "shop.json"), "w") as f:
        json.dump({"terminal_id": shop.terminal_id, "api_key": shop.api_key}, f)
    backend.stop(limit=60)
    os.remove(os.path.join(template, "backend.log"))
    return template


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("program")
    parser.add_argument("--forms", required=True, help="some of " + ",".join(FORMS))
    parser.add_argument("--stops", default="stdin,sigterm,sigint", help="some of " + ",".join(STOPS))
    parser.add_argument("--rows", type=int, default=100000, help="at most 600,000")
    parser.add_argument("--runs", type=int, default=10, help="stops per form, at most 100")
    parser.add_argument("--window", default="0,1.05",
                        help="where in the commit the stops fall, as fractions of its measured length")
    parser.add_argument("--next-at-once", action="store_true",
                        help="start the next backend as soon as the stop is asked")
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    forms = bh.named_list(parser, "--forms", args.forms, FORMS)
    stops = bh.named_list(parser, "--stops", args.stops, STOPS)
    low, high = (float(x) for x in args.window.split(","))
    run = argparse.Namespace(rows=min(max(args.rows, 1), 600000), runs=min(max(args.runs, 1), 100),
                             next_at_once=args.next_at_once)
    rng = random.Random(args.seed)
    top = tempfile.mkdtemp(prefix="velmora-import-stop-")
    lock = bh.PortsLock()
    bad = 0
    try:
        template = make_template(args.program, top)
        for form in forms:
            kind = Kind(form, run.rows, "s%d" % args.seed)
            length = calibrate(args.program, template, kind)
            print("%s: a %d-row commit takes %.2f s" % (form, run.rows, length))
            sys.stdout.flush()
            for n in range(run.runs):
                stop = stops[n % len(stops)]
                delay = length * rng.uniform(low, high)
                verdict, line = one_run(args.program, template, kind, stop, delay, run, n)
                bad += verdict != "ok"
                print("%-5s %s" % (verdict, line))
                sys.stdout.flush()
        print("%d bad runs" % bad)
    finally:
        lock.release()
    return bh.finish(top, bad > 0)


if __name__ == "__main__":
    sys.exit(main())
