#!/usr/bin/env python3
"""Starts a second backend on a data folder a first one serves, with the lock file changed.

Each form runs only when named by --forms; each does --count (20) double
starts, each on a new folder:

    deleted    the first backend serves the folder, its backend.lock is removed
    read-only  ... its backend.lock is made read-only (mode 0400)
    immutable  ... its backend.lock is made immutable (chattr +i; needs root)
    directory  ... its backend.lock is replaced by a directory
    absent     the folder does not exist yet: both backends are started at once

The second backend runs in a network namespace of its own (so the ports never
keep it out: only the folder may). For --hold-seconds (3) it is watched: a
backend that logs its frontend ready serves. A second one still waiting then
sees the first stopped, and must serve after it. Prints per start what each
did, the seconds to the second's waiting line on its standard error, then the
counts: "both served" must be 0, and every waiting line within 0.5 s.

Run as root, the backends run as --user (65534), for whom a mode holds.

    unshare -n sh -c 'ip link set lo up && scripts/fuzz/folder_lock.py \\
        build-test/src-backend/app/velmora-pos-backend --forms deleted,directory,absent'

Loopback only; not run in CI: it holds the ports lock for the whole run.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import backend_harness as bh  # noqa: E402

FORMS = ["deleted", "read-only", "immutable", "directory", "absent"]
SERVING = b" INFO static frontend runtime ready "
WAITING = b"waiting for another backend on data folder "
LOCK = "backend.lock"


class Started:
    """One backend on `data`, its two streams watched line by line."""

    def __init__(self, program, data, web, own_network, user):
        argv = [program]
        if user is not None:
            argv = ["setpriv", "--reuid=%d" % user, "--regid=%d" % user, "--clear-groups"] + argv
        if own_network:
            argv = ["unshare", "-n", "sh", "-c", 'ip link set lo up && exec "$@"', "sh"] + argv
        self.started = time.monotonic()
        self.served_at = None
        self.waiting_at = None
        self.err = []
        self.process = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        threading.Thread(target=self.watch, args=(self.process.stdout, False), daemon=True).start()
        threading.Thread(target=self.watch, args=(self.process.stderr, True), daemon=True).start()
        self.process.stdin.write(bh.bootstrap_line(data, web).encode())
        self.process.stdin.flush()

    def watch(self, stream, is_err):
        for line in stream:
            now = time.monotonic()
            if is_err:
                self.err.append(line.decode(errors="replace").rstrip())
                if line.startswith(WAITING) and self.waiting_at is None:
                    self.waiting_at = now
            elif SERVING in line and self.served_at is None:
                self.served_at = now

    def ended(self):
        return self.process.poll() is not None

    def wait_for(self, condition, limit):
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline and not condition():
            time.sleep(0.01)
        return condition()

    def stop(self, limit=15.0):
        try:
            self.process.stdin.close()
        except OSError:
            pass
        try:
            return self.process.wait(timeout=limit)
        except subprocess.TimeoutExpired:
            self.process.kill()
            return self.process.wait()


def change(form, data):
    path = os.path.join(data, LOCK)
    if form == "deleted":
        os.remove(path)
    elif form == "read-only":
        os.chmod(path, 0o400)
    elif form == "immutable":
        subprocess.run(["chattr", "+i", path], check=True)
    elif form == "directory":
        os.remove(path)
        os.mkdir(path)


def one_start(args, form, root, n):
    folder = os.path.join(root, "%s-%02d" % (form, n))
    data, web = os.path.join(folder, "data"), os.path.join(folder, "web")
    os.makedirs(web)
    if form != "absent":
        os.makedirs(data)
    if args.user is not None:
        for path in (folder, web) + ((data,) if form != "absent" else ()):
            os.chown(path, args.user, args.user)
    first = Started(args.program, data, web, False, args.user)
    try:
        if form != "absent" and not first.wait_for(lambda: first.served_at or first.ended(), 30):
            raise RuntimeError("the first backend never served")
        if form != "absent":
            change(form, data)
        second = Started(args.program, data, web, True, args.user)
        try:
            both = lambda: first.served_at and second.served_at  # noqa: E731
            second.wait_for(lambda: both() or second.ended(), args.hold_seconds)
            both_served = bool(both()) and not first.ended()
            # In "absent" either may be the one that waits.
            holder, waiter = (second, first) if form == "absent" and second.served_at else (first, second)
            waited = waiter.waiting_at - waiter.started if waiter.waiting_at else None
            after = "-"
            if not both_served and not waiter.ended():
                holder.stop()
                after = "served" if waiter.wait_for(lambda: waiter.served_at, 15) else "never served"
            status = waiter.stop() if after != "-" or not waiter.ended() else waiter.process.returncode
        finally:
            second.stop()
    finally:
        first.stop()
        subprocess.run(["chattr", "-R", "-i", folder], stderr=subprocess.DEVNULL, check=False)
    line = waiter.err[-1] if waiter.err else ""
    print("%-9s %2d both served=%s waiting line=%s after the first=%s status=%s last=%s" %
          (form, n, both_served, "%.3fs" % waited if waited is not None else "none", after, status, line[:120]))
    return both_served, waited


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("program")
    parser.add_argument("--forms", required=True, help="some of " + ",".join(FORMS))
    parser.add_argument("--count", type=int, default=20)
    parser.add_argument("--hold-seconds", type=float, default=3.0)
    parser.add_argument("--user", type=int, default=65534 if os.geteuid() == 0 else None)
    args = parser.parse_args()
    forms = bh.named_list(parser, "--forms", args.forms, FORMS)
    if args.user is not None and os.geteuid() != 0:
        parser.error("--user needs root")
    if not 1 <= args.count <= 200 or not 0.5 <= args.hold_seconds <= 9:
        parser.error("--count takes 1..200, --hold-seconds 0.5..9")
    lock = bh.PortsLock()
    root = tempfile.mkdtemp(prefix="velmora-folder-lock-")
    os.chmod(root, 0o755)
    failed = False
    try:
        for form in forms:
            results = [one_start(args, form, root, n) for n in range(args.count)]
            both = sum(1 for b, _ in results if b)
            waits = [w for _, w in results if w is not None]
            late = sum(1 for w in waits if w > 0.5)
            print("%s: both served %d of %d; waiting line %d times (slowest %s), %d past 0.5 s" %
                  (form, both, len(results), len(waits), "%.3fs" % max(waits) if waits else "-", late))
            failed = failed or both > 0 or late > 0 or len(waits) < len(results)
    finally:
        lock.release()
    if failed:
        print("folder kept: " + root)
        return 1
    shutil.rmtree(root, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
