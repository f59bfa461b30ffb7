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

Usage: damaged_while_serving.py BACKEND [--tills N] [--sales N] [--seconds S] [--starts N]
                                [--places LIST] [--patterns LIST] [--kinds LIST]
Run it in a network namespace of its own to leave the ports lock free:
  unshare -n sh -c 'ip link set lo up && python3 scripts/fuzz/damaged_while_serving.py BACKEND'
"""

import argparse
import collections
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
DAMAGED_PREFIX = "pos.db is damaged"
LOG_WORDS = {
    "damage lines": "pos.db has a damaged page",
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
    args = parser.parse_args()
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
        for place in places:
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
