#!/usr/bin/env python3
"""Kills the backend with SIGKILL under concurrent recorded writes, again and again.

Each cycle starts the backend on the same folder, signs in, checks that every
write acknowledged so far is there (listed, and its operation id answered
from the journal with the same terminal), then runs writers that create
terminals until a random moment when the process is killed. After each kill
the database's integrity check must answer "ok".

    scripts/fuzz/crash_loop.py build/src-backend/app/velmora-pos-backend \\
        build/tests/velmora-db-integrity-check --cycles 20

Not run in CI. The ports lock is held while a backend runs.
"""

import argparse
import json
import os
import random
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import backend_harness as bh  # noqa: E402


refused = {}


def writer(shop, prefix, acknowledged, guard, stop):
    i = 0
    while not stop.is_set():
        name = "%s-%d" % (prefix, i)
        i += 1
        operation_id = bh.new_operation_id()
        try:
            status, answer = bh.request("POST", "/api/terminals/create", create_body(name),
                                        shop.headers(operation_id), timeout=10)
        except OSError:
            return
        if status == 200:
            with guard:
                acknowledged.append((name, operation_id, json.loads(answer)["data"]))
        else:
            with guard:
                refused[status] = refused.get(status, 0) + 1
                refused.setdefault("sample %d" % status, answer[:200])


def create_body(name):
    return {"terminal_name": name, "location_name": "Centro"}


def same_terminal(a, b):
    return a is not None and b is not None and all(a[k] == b[k] for k in ("terminal_id", "terminal_name"))


def verify(shop, acknowledged):
    """Missing names, and acknowledged writes whose replay differs."""
    listed = bh.data_of(*bh.request("POST", "/api/terminals/list", {}, shop.headers()))
    present = {row["terminal_name"] for row in listed}
    missing = [name for name, _, _ in acknowledged if name not in present]
    replay_mismatch = 0
    for name, operation_id, data in random.sample(acknowledged, min(20, len(acknowledged))):
        status, answer = bh.request("POST", "/api/terminals/create", create_body(name), shop.headers(operation_id))
        if status != 200 or not same_terminal(json.loads(answer)["data"], data):
            replay_mismatch += 1
    return missing, replay_mismatch


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("program")
    parser.add_argument("integrity_check")
    parser.add_argument("--cycles", type=int, default=20)
    parser.add_argument("--writers", type=int, default=8)
    parser.add_argument("--seed", type=int, default=int(time.time()))
    args = parser.parse_args()
    random.seed(args.seed)
    folder = tempfile.mkdtemp(prefix="velmora-crash-")
    acknowledged = []
    guard = threading.Lock()
    lost = replay_mismatches = integrity_failures = 0
    shop = None
    started = time.monotonic()
    for cycle in range(args.cycles):
        lock = bh.PortsLock()
        try:
            backend = bh.Backend(args.program, folder)
            if shop is None:
                shop = bh.Shop.initialise()
            else:
                bh.wait_login()
                shop.sign_in()
            missing, mismatched = verify(shop, acknowledged)
            lost += len(missing)
            replay_mismatches += mismatched
            if missing:
                print("cycle %d: %d acknowledged writes missing, e.g. %s" % (cycle, len(missing), missing[:3]))
            stop = threading.Event()
            writers = [threading.Thread(target=writer, args=(shop, "c%d-w%d" % (cycle, w), acknowledged, guard, stop))
                       for w in range(args.writers)]
            for thread in writers:
                thread.start()
            time.sleep(random.uniform(0.2, 1.5))
            backend.kill9()
            stop.set()
            for thread in writers:
                thread.join()
        finally:
            lock.release()
        check = subprocess.run([args.integrity_check, os.path.join(folder, "data")], capture_output=True, text=True)
        if check.returncode != 0:
            integrity_failures += 1
            print("cycle %d: integrity check: %s %s" % (cycle, check.stdout.strip(), check.stderr.strip()))

    # A last start checks the writes of the last cycle.
    lock = bh.PortsLock()
    try:
        backend = bh.Backend(args.program, folder)
        bh.wait_login()
        shop.sign_in()
        missing, mismatched = verify(shop, acknowledged)
        lost += len(missing)
        replay_mismatches += mismatched
        status = backend.stop()
    finally:
        lock.release()
    print("seed %d: %d kill -9 cycles in %.1f s, %d acknowledged writes, %d lost, %d replay mismatches, "
          "%d integrity failures, last exit status %d" % (args.seed, args.cycles, time.monotonic() - started,
                                                         len(acknowledged), lost, replay_mismatches,
                                                         integrity_failures, status))
    print("refused writes: %s" % refused)
    return bh.finish(folder, bool(lost or replay_mismatches or integrity_failures or status != 0))


if __name__ == "__main__":
    sys.exit(main())
