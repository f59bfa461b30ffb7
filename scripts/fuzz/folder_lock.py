#!/usr/bin/env python3
"""Starts a second backend on a data folder a first one serves, with the lock file changed.

Each form runs only when named by --forms; each does --count (20) double
starts, each on a new folder:

    deleted    the first backend serves the folder, its backend.lock is removed
    read-only  ... its backend.lock is made read-only (mode 0400)
    immutable  ... its backend.lock is made immutable (chattr +i; needs root)
    directory  ... its backend.lock is replaced by a directory
    absent     the folder does not exist yet: both backends are started at once

and, each its own kind of run (--count each):

    moved         a shop (a pos.db, its key source, 200 photos) is served; a
                  second backend waits for it; the shop is renamed away
                  (mv data data-away) and the first stopped
    moved-copied  ... and copied back (cp -a data-away data) while the
                  second waits, 0 to 0.3 s after the first is asked to stop
    port-term     a start on a new folder waits for its port (held by a
                  connection from it); SIGTERM once it says it waits
    port-int      ... SIGINT
    port-hup      ... SIGHUP
    port-stdin    ... its standard input closed
    race          two starts on two new folders at once (one network): one
                  serves, the other is refused at its port

For "moved": what the second did, and whether a folder was made at the
shop's path ("made" must be 0); for "moved-copied": whether the copy was
nested (data/data-away; must be 0) and whether the second served the copy
or was refused. For "port-*": the status, the seconds from the stop to the
end, the last log line, and what the folders it made left ("left" must be
0). For "race": the pairs whose refused start left a folder ("left" must
be 0).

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
import random
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import backend_harness as bh  # noqa: E402

LOCK_FORMS = ["deleted", "read-only", "immutable", "directory", "absent"]
MOVE_FORMS = ["moved", "moved-copied"]
PORT_STOPS = {"port-term": signal.SIGTERM, "port-int": signal.SIGINT, "port-hup": signal.SIGHUP, "port-stdin": None}
FORMS = LOCK_FORMS + MOVE_FORMS + list(PORT_STOPS) + ["race"]
PORT_WAITING = b" WARN listener port held, waiting for it "
REFUSED = "failed to bind backend listener at 127.0.0.1:41888: Address already in use"
SERVING = b" INFO static frontend runtime ready "
WAITING = b"waiting for another backend on data folder "
LOCK = "backend.lock"


def default_stop_signals():
    for number in (signal.SIGINT, signal.SIGHUP):
        signal.signal(number, signal.SIG_DFL)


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
        self.port_waiting_at = None
        self.err = []
        self.out = []
        # As a shell starts it in the foreground, whatever this run was started by.
        self.process = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        preexec_fn=default_stop_signals)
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
            else:
                self.out.append(line.decode(errors="replace").rstrip())
                if SERVING in line and self.served_at is None:
                    self.served_at = now
                if PORT_WAITING in line and self.port_waiting_at is None:
                    self.port_waiting_at = now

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


def made_shop(data, user):
    """A shop as a stopped backend leaves it: its database, its key source, photos."""
    os.makedirs(os.path.join(data, "garment-photos"))
    with open(os.path.join(data, "pos.db"), "wb") as f:
        f.write(os.urandom(4 << 20))
    with open(os.path.join(data, "db-crypto-source.json"), "w") as f:
        f.write('{"tax_id":"B12345678","terminal_id":"host"}')
    for i in range(200):
        with open(os.path.join(data, "garment-photos", "%03d.jpg" % i), "wb") as f:
            f.write(os.urandom(32 << 10))
    if user is not None:
        for at, dirs, files in os.walk(data):
            for name in [at] + [os.path.join(at, n) for n in dirs + files]:
                os.chown(name, user, user)


def moved_start(args, form, root, n):
    folder = os.path.join(root, "%s-%02d" % (form, n))
    data, away, web = os.path.join(folder, "data"), os.path.join(folder, "data-away"), os.path.join(folder, "web")
    os.makedirs(web)
    made_shop(data, args.user)
    if args.user is not None:
        for path in (folder, web):
            os.chown(path, args.user, args.user)
    first = Started(args.program, data, web, False, args.user)
    copying = None
    try:
        if not first.wait_for(lambda: first.served_at or first.ended(), 30):
            raise RuntimeError("the first backend never served")
        second = Started(args.program, data, web, True, args.user)
        try:
            if not second.wait_for(lambda: second.waiting_at or second.ended(), 10):
                raise RuntimeError("the second backend never waited")
            os.rename(data, away)
            stopping = threading.Thread(target=first.stop)
            stopping.start()
            if form == "moved-copied":
                # Around the first's end: before, while or after it ends.
                time.sleep(random.Random(n).uniform(0, 0.3))
                copying = subprocess.Popen(["cp", "-a", away, data])
            stopping.join()
            second.wait_for(lambda: second.served_at or second.ended(), args.hold_seconds)
            served = bool(second.served_at) and not second.ended()
            if copying:
                copying.wait()
            nested = os.path.exists(os.path.join(data, "data-away"))
            made = os.path.isdir(data) and not os.path.exists(os.path.join(data, "pos.db"))
            at_path = sorted(os.listdir(data)) if os.path.isdir(data) else None
            status = second.stop()
        finally:
            second.stop()
    finally:
        first.stop()
        if copying and copying.poll() is None:
            copying.kill()
    what = "served" if served else "refused"
    line = second.err[-1] if second.err else ""
    print("%-12s %2d second %s status=%s folder made at the path=%s nested=%s at the path=%s last=%s" %
          (form, n, what, status, made, nested, at_path if at_path is None or len(at_path) < 6 else "a shop",
           line[:140]))
    return made, nested, served


def port_stop(args, form, root, n):
    folder = os.path.join(root, "%s-%02d" % (form, n))
    data, web = os.path.join(folder, "new", "data"), os.path.join(folder, "web")
    os.makedirs(web)
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    held = socket.socket()
    held.bind(("127.0.0.1", bh.API_PORT))
    held.connect(listener.getsockname())
    start = Started(args.program, data, web, False, None)
    try:
        if not start.wait_for(lambda: start.port_waiting_at or start.ended(), 10):
            raise RuntimeError("the start never waited for its port")
        asked = time.monotonic()
        if PORT_STOPS[form] is None:
            start.process.stdin.close()
        else:
            start.process.send_signal(PORT_STOPS[form])
        status = start.stop(limit=10)
        took = time.monotonic() - asked
    finally:
        start.stop()
        held.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
        held.close()
        listener.close()
    time.sleep(0.1)  # the watching threads read the last lines
    left = ["new"] if os.path.exists(os.path.join(folder, "new")) else []
    left += [os.path.relpath(os.path.join(at, name), folder)
             for at, dirs, files in os.walk(os.path.join(folder, "new")) for name in dirs + files]
    line = start.out[-1] if start.out else ""
    print("%-10s %2d status=%s ended %.3fs after the stop left=%s last=%s" % (form, n, status, took, left, line[:120]))
    return bool(left), took


def race(args, root, n):
    folder = os.path.join(root, "race-%02d" % n)
    web = os.path.join(folder, "web")
    os.makedirs(web)
    tops = [os.path.join(folder, name) for name in ("a", "b")]
    starts = [Started(args.program, os.path.join(top, "data"), web, False, None) for top in tops]
    try:
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline and not any(s.ended() for s in starts):
            time.sleep(0.01)
        refused = [i for i, s in enumerate(starts) if s.ended()]
        if not refused:
            raise RuntimeError("neither start was refused")
        k = refused[0]
        starts[k].process.wait()
        time.sleep(0.1)
        other = starts[1 - k]
        served = other.wait_for(lambda: other.served_at, 10)
    finally:
        for s in starts:
            s.stop()
    left = os.path.exists(tops[k])
    line = starts[k].err[-1] if starts[k].err else ""
    print("race %2d refused=%s status=%s text right=%s other served=%s left=%s" %
          (n, "ab"[k], starts[k].process.returncode, line == REFUSED, bool(served), left))
    return left


def run_form(args, form, root):
    """Runs one form --count times; whether it failed."""
    if form in MOVE_FORMS:
        results = [moved_start(args, form, root, n) for n in range(args.count)]
        made = sum(1 for m, _, _ in results if m)
        nested = sum(1 for _, x, _ in results if x)
        served = sum(1 for _, _, s in results if s)
        print("%s: folder made at the moved shop's path %d of %d; nested %d; the second served %d, refused %d" %
              (form, made, len(results), nested, served, len(results) - served))
        return made > 0 or nested > 0
    if form in PORT_STOPS:
        results = [port_stop(args, form, root, n) for n in range(args.count)]
        left = sum(1 for l, _ in results if l)
        print("%s: folders left %d of %d; slowest end after the stop %.3fs" %
              (form, left, len(results), max(t for _, t in results)))
        return left > 0
    if form == "race":
        left = sum(1 for n in range(args.count) if race(args, root, n))
        print("race: the refused start left its folders in %d of %d pairs" % (left, args.count))
        return left > 0
    results = [one_start(args, form, root, n) for n in range(args.count)]
    both = sum(1 for b, _ in results if b)
    waits = [w for _, w in results if w is not None]
    late = sum(1 for w in waits if w > 0.5)
    print("%s: both served %d of %d; waiting line %d times (slowest %s), %d past 0.5 s" %
          (form, both, len(results), len(waits), "%.3fs" % max(waits) if waits else "-", late))
    return both > 0 or late > 0 or len(waits) < len(results)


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
            failed = run_form(args, form, root) or failed
    finally:
        lock.release()
    if failed:
        print("folder kept: " + root)
        return 1
    shutil.rmtree(root, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
