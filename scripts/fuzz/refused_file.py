#!/usr/bin/env python3
"""A shop's file the start-up refuses, with tills beside it before and after
the start.

For each form, sets up a shop with --tills tills (the host and terminals
activated for it), each signed in (its session kept in terminal-sessions/),
opens the cash shift, sells once and stops the backend; then changes the stopped file:
  good    leaves it as it is (this program's schema);
  newer   sets its schema version to 99 (a newer build's file);
  half    sets its schema version to 4 over the version 5 tables (a file
          left half-migrated: the migration to 5 fails on it).
Forms run only when named in --forms (the three above by default):
  damaged        overwrites 200 bytes inside one page of the file, for each
                 page place of --places (first, second, middle, last) and
                 byte pattern of --patterns (zeros, ones, random), each case
                 --runs times from the same copy; no request before the
                 start unless --before-start (then the file's bytes are
                 not compared: requests before the start may write). With
                 --kills N, each run first starts the backend N times,
                 asks for the start-up and kills it (kill -9) at a random
                 moment of the start, then compares the folder's files
                 (those there before) after the kills and after the run.
  unclean-stop   starts the shop again, sells --sales times and kills the
                 backend (kill -9), its latest sales in the WAL beside pos.db;
                 then, as damaged does (--places, --patterns, --runs,
                 --kills), damages one page of pos.db and starts the backend
                 on it, comparing every file there before (pos.db, its WAL
                 and the WAL's index) after the start, the tills' requests
                 and the stop.
  pending-before-start
                 sets up a TicketBAI Araba shop (the tax offices pointed at a
                 closed loopback port) and sells --pending times, its records
                 left pending; damages page 3 of the stopped file, points the
                 tax offices at the loopback stand-in and starts the backend:
                 the till signs in with its kept session, sells, creates and
                 lists before the start and after it. A fault when the tax
                 office received a request, a file there before changed or a
                 request was answered from the file.
  no-key-source  removes db-crypto-source.json from the shop's folder.
  empty-db       leaves the key source beside a pos.db cut to 0 bytes.
  only-db        leaves the folder holding pos.db alone.
A partial folder's form also asks /api/init with the shop's tax id after
the start; it is a fault when a start, a request or the init made or
changed a file of the folder (checksums of every file, the process's own
lock file aside) or answered from it.
It starts the backend again and, for --seconds before the start is asked
and --seconds after it has settled, runs the tills at once, each in turn
signing in, selling 3.00 cash (open_orders/create with its payment),
creating an item and reading the open orders with its kept session
(--kinds: some of sign-in,sale,item,list). An
answer is "refused" when it is 500 DB_RUNTIME_UNAVAILABLE "database not in
service: ..."; any other answer came from the file. After the stop it
compares pos.db's bytes with those before the start and counts the file's
orders and items (with the test build's velmora-db-exec, --db-tool).

Prints per form the start-up's phase and reason, per window the answers
from the file and the refusals, and whether the file's bytes changed.
Exits 1 when a refused form's file answered a request or changed, or when
the good shop answered one from its file before its start, refused one
after it or did not reach login; for a damaged case whose
start failed, when a request after it was answered from the file, the file
changed or the state's reason (its code or message) moved; for a partial
folder, as said above.

Usage: refused_file.py BACKEND [--forms LIST] [--tills N] [--seconds S] [--kinds LIST] [--db-tool PATH]
                         [--places LIST] [--patterns LIST] [--runs N] [--before-start] [--kills N]
                         [--kill-within S] [--sales N] [--pending N]
Run it in a network namespace of its own to leave the ports lock free:
  unshare -n sh -c 'ip link set lo up && python3 scripts/fuzz/refused_file.py BACKEND'
"""

import argparse
import collections
import hashlib
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import backend_harness as bh  # noqa: E402

FORMS = ["good", "newer", "half", "damaged", "unclean-stop", "pending-before-start", "no-key-source", "empty-db",
         "only-db"]
DEFAULT_FORMS = ["good", "newer", "half"]
PARTIAL = ("no-key-source", "empty-db", "only-db")
PLACES = ["first", "second", "middle", "last"]
PATTERNS = ["zeros", "ones", "random"]
PAGE = 4096
# Files the process keeps in the folder for itself while it runs.
OWN_FILES = ("backend.lock",)
CHANGES = {"good": None, "newer": "UPDATE schema_version SET version = 99",
           "half": "UPDATE schema_version SET version = 4"}
KINDS = ["sign-in", "sale", "item", "list"]
REFUSED_PREFIX = "database not in service: "
HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_TOOL = os.path.join(HERE, "..", "..", "build-test", "tests", "velmora-db-exec")


def db_tool(tool, data, sql):
    out = subprocess.run([tool, data, sql], capture_output=True, text=True, timeout=60)
    if out.returncode != 0:
        raise RuntimeError("%s: %s" % (sql, out.stderr.strip()))
    return out.stdout.strip()


def file_digest(data):
    with open(os.path.join(data, "pos.db"), "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def counts(tool, data):
    return tuple(int(db_tool(tool, data, "SELECT count(*) FROM %s" % table)) for table in ("orders", "items"))


class Till:
    def __init__(self, terminal_id, api_key):
        self.terminal = {"X-Velmora-Client-Version": bh.APP_VERSION, "X-Terminal-ID": terminal_id,
                         "X-API-Key": api_key, "Content-Type": "application/json"}
        self.token = None

    def session(self):
        headers = dict(self.terminal)
        headers["X-Session-Token"] = self.token or ""
        headers["X-Operation-ID"] = bh.new_operation_id()
        return headers

    def sign_in(self):
        return bh.request("POST", "/api/auth/login", {"account": "admin", "password": bh.ADMIN_PASSWORD},
                          self.terminal)

    def ask(self, kind):
        if kind == "sign-in":
            status, body = self.sign_in()
            if status == 200:
                self.token = json.loads(body)["data"]["session_token"]
            return status, body
        if kind == "sale":
            return bh.request("POST", "/api/open_orders/create", {
                "open_order_id": str(uuid.uuid4()),
                "items": [{"name": "Camisa", "price": "3.00", "quantity": "1"}],
                "payment": {"items": [], "payments": [{"payment_method": "cash", "amount": "3.00"}],
                            "invoice_type": "simplified"}}, self.session())
        if kind == "item":
            return bh.request("POST", "/api/items/create", {"name": "Pantalón %s" % uuid.uuid4().hex[:8],
                                                             "price": "4.00"}, self.session())
        return bh.request("POST", "/api/open_orders/list", {}, self.session())


def refused(status, body):
    if status != 500:
        return False
    try:
        error = json.loads(body).get("error") or {}
    except ValueError:
        return False
    return error.get("code") == "DB_RUNTIME_UNAVAILABLE" and error.get("message", "").startswith(REFUSED_PREFIX)


def run_tills(tills, seconds, kinds):
    """Every till at once for `seconds`, asking `kinds` in turn: {kind:
    Counter of 'file'/'refused'}, and one refusal's text."""
    tally = {kind: collections.Counter() for kind in KINDS}
    texts = []
    lock = threading.Lock()
    stop = time.monotonic() + seconds

    def till_loop(till, first):
        turn = first
        while time.monotonic() < stop:
            kind = kinds[turn % len(kinds)]
            turn += 1
            try:
                status, body = till.ask(kind)
            except OSError as e:
                with lock:
                    tally[kind]["no answer"] += 1
                continue
            outcome = "refused" if refused(status, body) else "file"
            with lock:
                tally[kind][outcome] += 1
                tally[kind]["200"] += status == 200
                if outcome == "refused" and not texts:
                    texts.append(json.loads(body)["error"]["message"])

    threads = [threading.Thread(target=till_loop, args=(till, i)) for i, till in enumerate(tills)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return tally, (texts[0] if texts else "")


def settle():
    bh.request("POST", "/api/bootstrap/start", {})
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        state = bh.data_of(*bh.request("GET", "/api/bootstrap/state"))
        if state["phase"] not in ("idle", "checking"):
            return state
        time.sleep(0.02)
    raise RuntimeError("start-up never finished")


def around_start(tills, seconds, kinds):
    """The tills before the start and after it has settled: ((tally, text)
    before, the settled state, (tally, text) after)."""
    before = run_tills(tills, seconds, kinds)
    state = settle()
    return before, state, run_tills(tills, seconds, kinds)


def set_up(program, root, tills):
    backend = bh.Backend(program, root)
    try:
        shop = bh.Shop.initialise()
        out = [Till(shop.terminal_id, shop.api_key)]
        for i in range(1, tills):
            out.append(Till(*bh.register_terminal(shop, "Caja %d" % (i + 1), "device-%d" % i)))
        for till in out:
            till.token = bh.data_of(*till.sign_in())["session_token"]
        bh.data_of(*bh.request("POST", "/api/cash_sessions/open", {"opening_amount": "100.00"}, out[0].session()))
        status, body = out[0].ask("sale")
        if status != 200:
            raise RuntimeError("the first sale was refused: %d %s" % (status, body[:200]))
        return out
    finally:
        backend.stop()


def folder_files(data):
    """{relative path: sha256} of every file below `data` but the process's own."""
    out = {}
    for top, _, names in os.walk(data):
        for name in names:
            path = os.path.join(top, name)
            rel = os.path.relpath(path, data)
            if rel in OWN_FILES or os.path.islink(path):
                continue
            with open(path, "rb") as f:
                out[rel] = hashlib.sha256(f.read()).hexdigest()
    return out


def folder_change(before, after):
    """What a run made, changed or removed in the folder, as text ('' for nothing)."""
    made = sorted(set(after) - set(before))
    gone = sorted(set(before) - set(after))
    changed = sorted(k for k in set(before) & set(after) if before[k] != after[k])
    parts = [("made " + ", ".join(made)) if made else "", ("changed " + ", ".join(changed)) if changed else "",
             ("removed " + ", ".join(gone)) if gone else ""]
    return "; ".join(p for p in parts if p)


def cut_folder(form, data):
    """The partial folder `form` names, from the stopped shop's folder."""
    for wal in ("pos.db-wal", "pos.db-shm"):
        if os.path.exists(os.path.join(data, wal)):
            os.remove(os.path.join(data, wal))
    if form == "no-key-source":
        os.remove(os.path.join(data, "db-crypto-source.json"))
    elif form == "empty-db":
        open(os.path.join(data, "pos.db"), "wb").close()
    elif form == "only-db":
        for name in os.listdir(data):
            path = os.path.join(data, name)
            if name == "pos.db":
                continue
            if os.path.isdir(path) and not os.path.islink(path):
                shutil.rmtree(path)
            else:
                os.remove(path)


def damage(data, place, pattern, rng):
    """200 bytes of `pattern` inside one page at `place`: the page number."""
    path = os.path.join(data, "pos.db")
    pages = os.path.getsize(path) // PAGE
    page = {"first": 0, "second": 1, "middle": pages // 2, "last": pages - 1}[place]
    offset = page * PAGE + (200 if page == 0 else 1024)
    data_bytes = {"zeros": b"\0" * 200, "ones": b"\xff" * 200,
                  "random": bytes(rng.getrandbits(8) for _ in range(200))}[pattern]
    with open(path, "r+b") as f:
        f.seek(offset)
        f.write(data_bytes)
    return page + 1


def log_names(root, words):
    """Which of `words` the run's backend.log holds."""
    with open(os.path.join(root, "backend.log"), "rb") as f:
        text = f.read().decode("utf-8", "replace")
    return [w for w in words if w in text]


def kept_files_changed(before, after):
    """The files of `before` that `after` changed or lost, as text ('' for none)."""
    return ", ".join(sorted(k for k in before if after.get(k) != before[k]))


def killed_starts(args, root, data, rng):
    """--kills starts of the backend, each killed at a random moment of its
    start-up: the files they changed of those there before ('' for none)."""
    before = folder_files(data)
    changed = set()
    for _ in range(args.kills):
        backend = bh.Backend(args.backend, root)
        try:
            bh.request("POST", "/api/bootstrap/start", {})
            time.sleep(rng.uniform(0, args.kill_within))
        finally:
            backend.kill9()
        gone = kept_files_changed(before, folder_files(data))
        if gone:
            changed.update(gone.split(", "))
    return ", ".join(sorted(changed))


def run_damaged(args, folder, kinds):
    """The damaged form; gives its count of faults."""
    root = os.path.join(folder, "damaged")
    data = os.path.join(root, "data")
    tills = set_up(args.backend, root, args.tills)
    pristine = os.path.join(folder, "damaged-pristine")
    shutil.copytree(data, pristine)
    rng = random.Random(1)
    kill_rng = random.Random(2)
    faults = 0
    for place in args.places:
        for pattern in args.patterns:
            outcomes = collections.Counter()
            for run in range(args.runs):
                shutil.rmtree(data)
                shutil.copytree(pristine, data)
                page = damage(data, place, pattern, rng)
                digest = file_digest(data)
                files = folder_files(data)
                killed = killed_starts(args, root, data, kill_rng) if args.kills else ""
                log_start = os.path.getsize(os.path.join(root, "backend.log"))
                backend = bh.Backend(args.backend, root)
                try:
                    if args.before_start:
                        run_tills(tills, args.seconds, kinds)
                    state = settle()
                    after, text = run_tills(tills, args.seconds, kinds)
                    status, body = bh.request("GET", "/api/bootstrap/state")
                    later = bh.data_of(status, body)
                finally:
                    backend.stop()
                changed = not args.before_start and file_digest(data) != digest
                # With kills, every file there before the first start.
                kept_changed = kept_files_changed(files, folder_files(data)) if args.kills else ""
                from_file = sum(t["file"] for t in after.values())
                # The code alone does not tell a damaged file from a busy one: the message does.
                reason = (state.get("reason_code", ""), state.get("message", ""))
                key = "%s %s %s" % (state["phase"], reason[0], reason[1][:40])
                if killed:
                    key += " KILLS CHANGED %s" % killed
                if state["phase"] != "login":
                    fault = (from_file > 0 or changed or bool(killed) or bool(kept_changed) or
                             (later.get("reason_code", ""), later.get("message", "")) != reason)
                    faults += fault
                    key += " answered %d%s%s%s" % (from_file, " CHANGED" if changed else "",
                                                   " FILES CHANGED %s" % kept_changed if kept_changed else "",
                                                   " FAULT" if fault else "")
                outcomes[key] += 1
                if run == 0:
                    print("damaged %s page %d, %s: start-up %s %s" % (place, page, pattern, state["phase"],
                                                                     state.get("message", "")[:120]))
                    print(line("after start", after))
                    if text:
                        print("  refusal: %s" % text[:160])
            for key, n in sorted(outcomes.items()):
                print("  %d of %d runs: %s" % (n, args.runs, key))
    return faults


def stopped_uncleanly(args, root, data, tills):
    """The set-up shop started again, --sales sales sold by its tills, then
    the backend killed (kill -9): its latest sales in the WAL beside pos.db."""
    backend = bh.Backend(args.backend, root)
    try:
        if settle()["phase"] != "login":
            raise RuntimeError("the shop did not start before its unclean stop")
        sold = 0
        while sold < args.sales:
            status, body = tills[sold % len(tills)].ask("sale")
            if status != 200:
                raise RuntimeError("a sale was refused: %d %s" % (status, body[:200]))
            sold += 1
    finally:
        backend.kill9()
    wal = os.path.join(data, "pos.db-wal")
    if not os.path.exists(wal) or os.path.getsize(wal) == 0:
        raise RuntimeError("the kill left no WAL beside pos.db")


def sizes(data):
    return ", ".join("%s %d" % (name, os.path.getsize(os.path.join(data, name)))
                     for name in ("pos.db", "pos.db-wal", "pos.db-shm") if os.path.exists(os.path.join(data, name)))


def run_unclean(args, folder, kinds):
    """The unclean-stop form; gives its count of faults."""
    root = os.path.join(folder, "unclean-stop")
    data = os.path.join(root, "data")
    tills = set_up(args.backend, root, args.tills)
    stopped_uncleanly(args, root, data, tills)
    pristine = os.path.join(folder, "unclean-stop-pristine")
    shutil.copytree(data, pristine)
    print("unclean stop: %s" % sizes(data))
    rng = random.Random(3)
    kill_rng = random.Random(4)
    faults = 0
    for place in args.places:
        for pattern in args.patterns:
            outcomes = collections.Counter()
            for run in range(args.runs):
                shutil.rmtree(data)
                shutil.copytree(pristine, data)
                page = damage(data, place, pattern, rng)
                files = folder_files(data)
                before_sizes = sizes(data)
                killed = killed_starts(args, root, data, kill_rng) if args.kills else ""
                backend = bh.Backend(args.backend, root)
                try:
                    state = settle()
                    after, text = run_tills(tills, args.seconds, kinds)
                    later = bh.data_of(*bh.request("GET", "/api/bootstrap/state"))
                finally:
                    backend.stop()
                changed = kept_files_changed(files, folder_files(data))
                from_file = sum(t["file"] for t in after.values())
                reason = (state.get("reason_code", ""), state.get("message", ""))
                key = "%s %s %s" % (state["phase"], reason[0], reason[1][:40])
                if state["phase"] != "login":
                    fault = (from_file > 0 or bool(changed) or bool(killed) or
                             (later.get("reason_code", ""), later.get("message", "")) != reason)
                    faults += fault
                    key += " answered %d%s%s%s" % (from_file, " KILLS CHANGED %s" % killed if killed else "",
                                                   " CHANGED %s" % changed if changed else "",
                                                   " FAULT" if fault else "")
                outcomes[key] += 1
                if run == 0:
                    print("unclean-stop %s page %d, %s: start-up %s %s" % (place, page, pattern, state["phase"],
                                                                          state.get("message", "")[:100]))
                    print("  files before: %s; after: %s" % (before_sizes, sizes(data)))
                    print(line("after start", after))
                    if text:
                        print("  refusal: %s" % text[:160])
            for key, n in sorted(outcomes.items()):
                print("  %d of %d runs: %s" % (n, args.runs, key))
    return faults


def run_pending(args, folder, kinds):
    """The pending-before-start form; gives its count of faults."""
    import fiscal_trickle as ft
    root = os.path.join(folder, "pending-before-start")
    data = os.path.join(root, "data")
    certs = ft.closed_agency_peers(folder)
    extra = {"fiscal_certificate_password": "secreto"}
    backend = bh.Backend(args.backend, root, line_extra=extra)
    try:
        shop = bh.Shop.initialise()
        ft.switch_to_verifactu(shop, certs)
        ft.post(shop, "settings/global_update", {"fiscal_provider": "ticketbai_araba"})
        till = Till(shop.terminal_id, shop.api_key)
        till.token = bh.data_of(*till.sign_in())["session_token"]
        for _ in range(args.pending):
            status, body = till.ask("sale")
            if status != 200:
                raise RuntimeError("a sale was refused: %d %s" % (status, body[:200]))
        pending = bh.data_of(*bh.request("POST", "/api/orders/fiscal_pending", {}, till.session()))["pending_count"]
    finally:
        backend.stop()
    # Page 3 of the stopped file.
    with open(os.path.join(data, "pos.db"), "r+b") as f:
        f.seek(2 * PAGE + 1024)
        f.write(b"\0" * 200)
    files = folder_files(data)
    agency, records, peers = ft.start_agency(os.path.join(folder, "agency-run"), certs, [])
    with open(peers) as f:
        addresses = json.load(f)
    addresses["ticketbai_araba_test"] = addresses["verifactu_test"]
    with open(peers, "w") as f:
        json.dump(addresses, f)
    os.environ["VELMORA_FISCAL_PEERS"] = peers
    try:
        backend = bh.Backend(args.backend, root, line_extra=extra)
        try:
            (before, before_text), state, (after, after_text) = around_start([till], args.seconds, kinds)
        finally:
            backend.stop()
    finally:
        agency.terminate()
        agency.wait()
    sent = len(ft.agency_requests(records, 0))
    changed = kept_files_changed(files, folder_files(data))
    from_file = sum(t["file"] for w in (before, after) for t in w.values())
    print("pending-before-start: %d records pending; page 3 damaged; start-up %s %s" %
          (pending, state["phase"], state.get("message", "")[:80]))
    print(line("before start", before))
    print(line("after start", after))
    for window, text in (("before", before_text), ("after", after_text)):
        if text:
            print("  refusal %s: %s" % (window, text[:160]))
    print("  requests the tax office received: %d; files changed: %s" % (sent, changed or "none"))
    return int(sent > 0 or bool(changed) or from_file > 0 or state["phase"] == "login")


def run_partial(args, folder, form, kinds):
    """A partial folder's form; gives its count of faults."""
    root = os.path.join(folder, form)
    data = os.path.join(root, "data")
    tills = set_up(args.backend, root, args.tills)
    cut_folder(form, data)
    files = folder_files(data)
    backend = bh.Backend(args.backend, root)
    try:
        (before, before_text), state, (after, after_text) = around_start(tills, args.seconds, kinds)
        init_status, init_body = bh.request("POST", "/api/init", bh.init_body())
    finally:
        status = backend.stop()
    change = folder_change(files, folder_files(data))
    from_file = sum(t["file"] for w in (before, after) for t in w.values())
    faults = int(from_file > 0 or bool(change) or init_status == 200)
    print("%-13s start-up: %s %s  stop status %d" % (form, state["phase"], state.get("reason_code", ""), status))
    print("  state message: %s" % state.get("message", ""))
    print(line("before start", before))
    print(line("after start", after))
    for window, text in (("before", before_text), ("after", after_text)):
        if text:
            print("  refusal %s: %s" % (window, text[:200]))
    try:
        init_error = json.loads(init_body).get("error") or {}
    except ValueError:
        init_error = {}
    print("  /api/init: %d %s %s" % (init_status, init_error.get("code", ""), init_error.get("message", "")[:160]))
    print("  folder: %s" % (change or "nothing made or changed"))
    return faults


def line(window, tally):
    parts = []
    for kind in KINDS:
        c = tally[kind]
        parts.append("%s %d/%d" % (kind, c["file"], c["refused"]) +
                     (" (%d with 200)" % c["200"] if c["200"] != c["file"] else "") +
                     (" (%d no answer)" % c["no answer"] if c["no answer"] else ""))
    return "  %-13s from the file/refused: %s" % (window, ", ".join(parts))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("backend")
    parser.add_argument("--forms", default=",".join(DEFAULT_FORMS))
    parser.add_argument("--tills", type=int, default=4)
    parser.add_argument("--seconds", type=float, default=3.0)
    parser.add_argument("--kinds", default=",".join(KINDS))
    parser.add_argument("--db-tool", default=DEFAULT_TOOL)
    parser.add_argument("--places", default=",".join(PLACES))
    parser.add_argument("--patterns", default=",".join(PATTERNS))
    parser.add_argument("--runs", type=int, default=1)
    parser.add_argument("--before-start", action="store_true")
    parser.add_argument("--kills", type=int, default=0)
    parser.add_argument("--kill-within", type=float, default=0.05)
    parser.add_argument("--sales", type=int, default=400)
    parser.add_argument("--pending", type=int, default=6)
    args = parser.parse_args()
    args.places = bh.named_list(parser, "--places", args.places, PLACES)
    args.patterns = bh.named_list(parser, "--patterns", args.patterns, PATTERNS)
    if not 1 <= args.runs <= 100:
        parser.error("--runs takes 1..100")
    if not 0 <= args.kills <= 100 or not 0 < args.kill_within <= 10:
        parser.error("--kills takes 0..100 and --kill-within up to 10 seconds")
    if not 1 <= args.sales <= 100000 or not 1 <= args.pending <= 100:
        parser.error("--sales takes 1..100000 and --pending 1..100")
    if args.kills and args.before_start:
        parser.error("--kills compares the files, which requests before the start may write: not with --before-start")
    forms = bh.named_list(parser, "--forms", args.forms, FORMS)
    kinds = bh.named_list(parser, "--kinds", args.kinds, KINDS)
    if not 1 <= args.tills <= 16 or not 0 < args.seconds <= 600:
        parser.error("--tills takes 1..16 and --seconds up to 600")
    if not os.access(args.db_tool, os.X_OK):
        parser.error("no velmora-db-exec at %s (build the test build, or name it with --db-tool)" % args.db_tool)

    folder = tempfile.mkdtemp(prefix="velmora-refused-file-")
    lock = bh.PortsLock()
    faults = 0
    failed = True
    try:
        for form in forms:
            if form == "damaged":
                faults += run_damaged(args, folder, kinds)
                continue
            if form == "unclean-stop":
                faults += run_unclean(args, folder, kinds)
                continue
            if form == "pending-before-start":
                faults += run_pending(args, folder, kinds)
                continue
            if form in PARTIAL:
                faults += run_partial(args, folder, form, kinds)
                continue
            root = os.path.join(folder, form)
            data = os.path.join(root, "data")
            tills = set_up(args.backend, root, args.tills)
            if CHANGES[form]:
                db_tool(args.db_tool, data, CHANGES[form])
            orders_before = counts(args.db_tool, data)
            digest = file_digest(data)
            backend = bh.Backend(args.backend, root)
            try:
                (before, before_text), state, (after, after_text) = around_start(tills, args.seconds, kinds)
            finally:
                status = backend.stop()
            changed = file_digest(data) != digest
            orders_after = counts(args.db_tool, data)
            from_file = sum(t["file"] for w in (before, after) for t in w.values())
            # Before a start every request is refused, the good shop's too.
            refusals = sum(t["refused"] for t in after.values())
            answered_before = sum(t["file"] for t in before.values())
            if form == "good":
                faults += refusals > 0 or answered_before > 0 or state["phase"] != "login"
            else:
                faults += from_file > 0 or changed
            print("%-6s start-up: %s %s  stop status %d" % (form, state["phase"], state.get("reason_code", ""), status))
            print(line("before start", before))
            print(line("after start", after))
            for window, text in (("before", before_text), ("after", after_text)):
                if text:
                    print("  refusal %s: %s" % (window, text[:160]))
            print("  pos.db bytes %s; orders, items %s -> %s" % ("changed" if changed else "unchanged",
                                                                 orders_before, orders_after))
        failed = False
    finally:
        lock.release()
    print("faults: %d" % faults)
    bh.finish(folder, failed or faults > 0)
    return 1 if failed or faults else 0


if __name__ == "__main__":
    sys.exit(main())
