#!/usr/bin/env python3
"""A shop's page damaged where the start-up does not read it and the tills do.

Sets up a shop with --tills tills as refused_file.py does (each signed in,
the cash shift open, one sale), sells --sales more times so its tables
span pages, and stops; starts it once more and stops, so the start-up's
planner statistics cover what was sold. Then for each page place of
--places (last, middle: the file's last or middle page) and byte pattern
of --patterns, overwrites 200 bytes inside that page of a copy of the
stopped folder and, --starts times, starts the backend, asks for the
start-up and, once it reads login, runs the tills at once for --seconds,
each in turn signing in, selling 3.00 cash, creating an item and reading
the open orders (--kinds). A start-up that does not read login (it met the
page itself: refused_file.py's damaged form) is told and the case left.

Counts per kind the answers: 200; refused naming the damage (a message
beginning "pos.db is damaged"); refused "retry" (a message with 请重试 or
"retry" in it); other. Counts in the run's backend log the lines that name
the damage (the backend's own, at most one a minute with the count of
requests that met it), the request lines that name the database's own
text "database disk image is malformed", SQLCipher's own lines on a page
failing its check, and the fiscal sweep's warnings.

While the tills run, the start-up state is read every 50 ms as the window
reads it: per start, the time from the first refusal naming the damage to
the first state whose message names it (the phase staying login).

Exits 1 when a refusal says "retry" or is another than the damaged one, or
when a start met the damage and its state did not name it within 2 s (or
left login). A case whose page no request read (its start-up reads login
and every answer is 200) is told so.

That is the form "stopped" (--forms, the default). Forms run only when
named, each damaging the page while the shop serves, the tills running:
  schema-page   a page of sqlite_master other than its first (the middle
                one of its b-tree's pages), read by every connection that
                loads the schema;
  stat1-root    the root page of sqlite_stat1, read with the schema and by
                each statistics refresh as the shop grows.
For each of them and each pattern of --patterns, from the same stopped copy:
starts the backend, reaches login, runs the tills for --seconds and writes
the damage into the live pos.db --damage-after seconds in; then stops it
(its exit status), and starts it once more for the state it reads. Prints
the answers per kind, the state's phase just before the stop, the stop's
exit status and log lines ("database close failed" and whether it names the
damage), the lines of the run naming the damage and those with SQLite's "out
of memory", and the restart's phase and message. Finds the pages by reading
the file with its key source (the Python package `cryptography`) and the
test build's velmora-db-exec (--db-tool). A fault: a refusal other than the
damaged one, an "out of memory" line, a run that met the damage without a
line naming it, or a stop that failed without naming it.

Usage: damaged_while_serving.py BACKEND [--forms LIST] [--tills N] [--sales N] [--seconds S] [--starts N]
                                [--places LIST] [--patterns LIST] [--kinds LIST] [--damage-after S]
                                [--db-tool PATH]
Run it in a network namespace of its own to leave the ports lock free:
  unshare -n sh -c 'ip link set lo up && python3 scripts/fuzz/damaged_while_serving.py BACKEND'
"""

import argparse
import collections
import hashlib
import json
import os
import random
import shutil
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import backend_harness as bh  # noqa: E402
import refused_file as rf  # noqa: E402

PLACES = ["last", "middle"]
FORMS = ["stopped", "schema-page", "stat1-root"]
SERVING_FORMS = ("schema-page", "stat1-root")
PAGE = 4096
# SQLCipher 4's reserve at the end of each page: its IV (16 bytes), then the HMAC.
RESERVE = 80
DAMAGED_PREFIX = "pos.db is damaged"
LOG_WORDS = {
    "damage lines": "pos.db has a damaged page",
    "out of memory": "out of memory",
    "malformed": "database disk image is malformed",
    "sqlcipher hmac": "hmac check failed",
    "fiscal sweep": "fiscal sweep failed",
}


def answer_kind(status, body):
    """'200', 'damaged', 'retry' or 'other <status> <code>'."""
    if status == 200:
        return "200"
    try:
        error = json.loads(body).get("error") or {}
    except ValueError:
        return "other %d" % status
    message = error.get("message", "")
    if message.startswith(DAMAGED_PREFIX):
        return "damaged"
    if "请重试" in message or "retry" in message.lower():
        return "retry"
    return "other %d %s" % (status, error.get("code", ""))


def watch_state(stop, seen):
    """Reads the start-up state until `stop`: seen["named"] the first time
    its message names the damage, seen["phases"] the phases read."""
    while time.monotonic() < stop:
        try:
            state = bh.data_of(*bh.request("GET", "/api/bootstrap/state"))
        except (OSError, RuntimeError, ValueError):
            time.sleep(0.05)
            continue
        seen.setdefault("phases", set()).add(state.get("phase"))
        if "named" not in seen and (state.get("message") or "").startswith(DAMAGED_PREFIX):
            seen["named"] = time.monotonic()
        time.sleep(0.05)


def run_tills(tills, seconds, kinds, seen=None):
    """Every till at once for `seconds`: {kind: Counter of answer kinds}, and
    one text of each refusal kind; seen["first"] the time of the first
    refusal naming the damage."""
    tally = {kind: collections.Counter() for kind in kinds}
    texts = {}
    lock = threading.Lock()
    stop = time.monotonic() + seconds
    if seen is None:
        seen = {}

    def till_loop(till, first):
        turn = first
        while time.monotonic() < stop:
            kind = kinds[turn % len(kinds)]
            turn += 1
            try:
                status, body = till.ask(kind)
            except OSError:
                with lock:
                    tally[kind]["no answer"] += 1
                continue
            got = answer_kind(status, body)
            with lock:
                tally[kind][got] += 1
                if got == "damaged" and "first" not in seen:
                    seen["first"] = time.monotonic()
                if got != "200" and got not in texts:
                    texts[got] = body.decode("utf-8", "replace")[:240]

    threads = [threading.Thread(target=till_loop, args=(till, i)) for i, till in enumerate(tills)]
    threads.append(threading.Thread(target=watch_state, args=(stop + 2.5, seen)))
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return tally, texts


def log_counts(path, start):
    """Lines of the log from byte `start` holding each of LOG_WORDS."""
    with open(path, "rb") as f:
        f.seek(start)
        lines = f.read().decode("utf-8", "replace").splitlines()
    return {name: sum(word in line for line in lines) for name, word in LOG_WORDS.items()}


def grow(program, root, tills, sales):
    """`sales` more sales, then a start and a stop."""
    backend = bh.Backend(program, root)
    try:
        bh.wait_login()
        for i in range(sales):
            status, body = tills[i % len(tills)].ask("sale")
            if status != 200:
                raise RuntimeError("sale %d refused: %d %s" % (i, status, body[:200]))
    finally:
        backend.stop()
    backend = bh.Backend(program, root)
    try:
        bh.wait_login()
    finally:
        backend.stop()


def page_plain(data, number):
    """Page `number` (from 1) of the stopped `data` folder's pos.db, decrypted
    with its key source (the raw key SQLCipher is given); page 1 from its
    byte 16 on (the salt before it)."""
    from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes  # noqa: E402
    with open(os.path.join(data, "db-crypto-source.json"), "rb") as f:
        source = json.load(f)
    if isinstance(source, list):
        source = {"tax_id": source[0], "terminal_id": source[1]}
    material = "%s|%s" % (source["tax_id"].strip().upper(), source["terminal_id"].strip().lower())
    key = bytes.fromhex(hashlib.sha256(material.encode()).hexdigest())
    with open(os.path.join(data, "pos.db"), "rb") as f:
        f.seek((number - 1) * PAGE)
        raw = f.read(PAGE)
    start = 16 if number == 1 else 0
    iv = raw[PAGE - RESERVE:PAGE - RESERVE + 16]
    decryptor = Cipher(algorithms.AES(key), modes.CBC(iv)).decryptor()
    return decryptor.update(raw[start:PAGE - RESERVE]) + decryptor.finalize()


def btree_pages(data, root):
    """The pages of the table b-tree at `root`, the root first."""
    out = []
    todo = [root]
    while todo:
        number = todo.pop(0)
        out.append(number)
        plain = page_plain(data, number)
        at = 100 - 16 if number == 1 else 0  # the b-tree header
        kind = plain[at]
        if kind != 5:  # a leaf
            continue
        cells = int.from_bytes(plain[at + 3:at + 5], "big")
        base = 16 if number == 1 else 0
        for i in range(cells):
            pointer = int.from_bytes(plain[at + 12 + 2 * i:at + 14 + 2 * i], "big") - base
            todo.append(int.from_bytes(plain[pointer:pointer + 4], "big"))
        todo.append(int.from_bytes(plain[at + 8:at + 12], "big"))
    return out


def serving_page(form, data, tool):
    """The page the form damages, with a text of where it lies."""
    total = os.path.getsize(os.path.join(data, "pos.db")) // PAGE
    if form == "schema-page":
        pages = btree_pages(data, 1)
        if len(pages) < 2:
            raise RuntimeError("sqlite_master holds one page only")
        page = pages[1:][len(pages[1:]) // 2]
        return page, "page %d of sqlite_master's %d of the file's %d" % (page, len(pages), total)
    scratch = tempfile.mkdtemp(prefix="velmora-stat1-")
    try:
        shutil.rmtree(scratch)
        shutil.copytree(data, scratch)
        page = int(rf.db_tool(tool, scratch, "SELECT rootpage FROM sqlite_master WHERE name = 'sqlite_stat1'"))
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return page, "page %d, sqlite_stat1's root, of the file's %d" % (page, total)


def damage_page(data, page, pattern, rng):
    """200 bytes of `pattern` inside `page` of the live pos.db."""
    data_bytes = {"zeros": b"\0" * 200, "ones": b"\xff" * 200,
                  "random": bytes(rng.getrandbits(8) for _ in range(200))}[pattern]
    with open(os.path.join(data, "pos.db"), "r+b") as f:
        f.seek((page - 1) * PAGE + 1024)
        f.write(data_bytes)
        f.flush()
        os.fsync(f.fileno())


def serving_case(args, root, tills, page, pattern, rng, kinds):
    """One run damaging `page` while the tills sell: its figures and faults."""
    data = os.path.join(root, "data")
    log = os.path.join(root, "backend.log")
    log_start = os.path.getsize(log)
    backend = bh.Backend(args.backend, root)
    status = None
    try:
        state = rf.settle()
        if state["phase"] != "login":
            raise RuntimeError("start-up before the damage read %s" % state["phase"])
        timer = threading.Timer(args.damage_after, damage_page, (data, page, pattern, rng))
        timer.start()
        tally, texts = run_tills(tills, args.seconds, kinds)
        timer.join()
        phase = bh.data_of(*bh.request("GET", "/api/bootstrap/state"))["phase"]
    finally:
        status = backend.stop(limit=60)
    with open(log, "rb") as f:
        f.seek(log_start)
        lines = f.read().decode("utf-8", "replace").splitlines()
    logged = {name: sum(word in line for line in lines) for name, word in LOG_WORDS.items()}
    close_lines = [line for line in lines if "database close failed" in line]
    backend = bh.Backend(args.backend, root)
    try:
        again = rf.settle()
    finally:
        backend.stop(limit=60)
    refused = sum(n for kind in kinds for key, n in tally[kind].items() if key != "200")
    bad = sum(n for kind in kinds for key, n in tally[kind].items() if key not in ("200", "damaged"))
    faults = []
    if bad:
        faults.append("%d refusals not naming the damage" % bad)
    if logged["out of memory"]:
        faults.append("%d out of memory lines" % logged["out of memory"])
    if refused and not logged["damage lines"]:
        faults.append("damage met, no line naming it")
    if any(DAMAGED_PREFIX not in line for line in close_lines):
        faults.append("a stop's close failure not naming the damage")
    return {"tally": tally, "texts": texts, "phase": phase, "status": status, "logged": logged,
            "close": [line.count(DAMAGED_PREFIX) > 0 for line in close_lines], "again": again,
            "faults": faults}


def serving_forms(args, forms, patterns, kinds, root, tills, pristine, tokens):
    """The forms damaging a page while serving: the number of faulty cases."""
    data = os.path.join(root, "data")
    rng = random.Random(2)
    faults = 0
    for form in forms:
        page, where = serving_page(form, pristine, args.db_tool)
        for pattern in patterns:
            shutil.rmtree(data)
            shutil.copytree(pristine, data)
            for till, token in zip(tills, tokens):
                till.token = token
            out = serving_case(args, root, tills, page, pattern, rng, kinds)
            faults += bool(out["faults"])
            print("%s, %s, %s: stop exit %s, phase before the stop %s, restart %s %s%s" %
                  (form, where, pattern, out["status"], out["phase"], out["again"]["phase"],
                   out["again"].get("message", "")[:60], " FAULT: " + "; ".join(out["faults"]) if out["faults"] else ""))
            for kind in kinds:
                c = out["tally"][kind]
                print("  %-8s %s" % (kind, ", ".join("%s %d" % (k, n) for k, n in sorted(c.items()))))
            print("  log: %s; close failed %d (naming the damage %d)" %
                  (", ".join("%s %d" % (k, out["logged"][k]) for k in LOG_WORDS), len(out["close"]),
                   sum(out["close"])))
            for key, text in sorted(out["texts"].items()):
                print("  %s: %s" % (key, text))
    return faults


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("backend")
    parser.add_argument("--tills", type=int, default=4)
    parser.add_argument("--sales", type=int, default=150)
    parser.add_argument("--seconds", type=float, default=3.0)
    parser.add_argument("--starts", type=int, default=2)
    parser.add_argument("--places", default=",".join(PLACES))
    parser.add_argument("--patterns", default=",".join(rf.PATTERNS))
    parser.add_argument("--kinds", default=",".join(rf.KINDS))
    parser.add_argument("--forms", default="stopped")
    parser.add_argument("--damage-after", type=float, default=1.0)
    parser.add_argument("--db-tool", default=rf.DEFAULT_TOOL)
    args = parser.parse_args()
    forms = bh.named_list(parser, "--forms", args.forms, FORMS)
    if not 0 <= args.damage_after < args.seconds:
        parser.error("--damage-after takes 0 up to --seconds")
    places = bh.named_list(parser, "--places", args.places, PLACES)
    patterns = bh.named_list(parser, "--patterns", args.patterns, rf.PATTERNS)
    kinds = bh.named_list(parser, "--kinds", args.kinds, rf.KINDS)
    if not 1 <= args.tills <= 16 or not 0 < args.seconds <= 600 or not 1 <= args.starts <= 10:
        parser.error("--tills takes 1..16, --seconds up to 600 and --starts 1..10")
    if not 0 <= args.sales <= 10000:
        parser.error("--sales takes 0..10000")

    folder = tempfile.mkdtemp(prefix="velmora-damaged-serving-")
    lock = bh.PortsLock()
    faults = 0
    failed = True
    try:
        root = os.path.join(folder, "shop")
        data = os.path.join(root, "data")
        log = os.path.join(root, "backend.log")
        tills = rf.set_up(args.backend, root, args.tills)
        grow(args.backend, root, tills, args.sales)
        pristine = os.path.join(folder, "pristine")
        shutil.copytree(data, pristine)
        # The sessions the copy keeps.
        tokens = [till.token for till in tills]
        rng = random.Random(1)
        serving = [form for form in forms if form in SERVING_FORMS]
        if serving:
            faults += serving_forms(args, serving, patterns, kinds, root, tills, pristine, tokens)
        for place in (places if "stopped" in forms else []):
            for pattern in patterns:
                shutil.rmtree(data)
                shutil.copytree(pristine, data)
                for till, token in zip(tills, tokens):
                    till.token = token
                page = rf.damage(data, place, pattern, rng)
                totals = {kind: collections.Counter() for kind in kinds}
                logged = collections.Counter()
                texts = {}
                named = []
                for start in range(args.starts):
                    log_start = os.path.getsize(log)
                    backend = bh.Backend(args.backend, root)
                    try:
                        state = rf.settle()
                        if state["phase"] != "login":
                            print("damaged %s page %d, %s: start-up %s %s (it reads that page)" %
                                  (place, page, pattern, state["phase"], state.get("message", "")[:80]))
                            break
                        watched = {}
                        tally, seen = run_tills(tills, args.seconds, kinds, watched)
                    finally:
                        backend.stop()
                    if "first" in watched:
                        delay = watched.get("named", float("inf")) - watched["first"]
                        named.append((max(delay, 0.0), watched.get("phases", set()) == {"login"}))
                    for kind in kinds:
                        totals[kind].update(tally[kind])
                    for key, text in seen.items():
                        texts.setdefault(key, text)
                    logged.update(log_counts(log, log_start))
                else:
                    met = any(n for kind in kinds for key, n in totals[kind].items() if key != "200")
                    bad = sum(n for kind in kinds for key, n in totals[kind].items()
                              if key not in ("200", "damaged"))
                    bad += sum(1 for delay, login in named if delay > 2.0 or not login)
                    faults += bad > 0
                    print("damaged %s page %d, %s: %d starts read login%s%s" %
                          (place, page, pattern, args.starts, "" if met else ", no request read the page",
                           " FAULT" if bad else ""))
                    for kind in kinds:
                        c = totals[kind]
                        print("  %-8s %s" % (kind, ", ".join("%s %d" % (k, n) for k, n in sorted(c.items()))))
                    print("  log: %s" % ", ".join("%s %d" % (k, logged[k]) for k in LOG_WORDS))
                    if named:
                        print("  state names the damage: %s" % ", ".join(
                            ("%.0f ms after the first refusal" % (delay * 1000) if delay != float("inf")
                             else "never") + ("" if login else " (phase left login)") for delay, login in named))
                    for key, text in sorted(texts.items()):
                        print("  %s: %s" % (key, text))
        failed = False
    finally:
        lock.release()
    print("faults: %d" % faults)
    bh.finish(folder, failed or faults > 0)
    return 1 if failed or faults else 0


if __name__ == "__main__":
    sys.exit(main())
