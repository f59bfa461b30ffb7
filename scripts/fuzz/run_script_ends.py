#!/usr/bin/env python3
"""Ends scripts/run-backend.sh from outside and while its backend waits, and looks at what is left.

Runs the checkout's scripts/run-backend.sh (which builds build/ first; its
shop is the checkout's ./user-data) in a pseudo-terminal under an
interactive shell, its output in a file, --runs (5) times for each form
named by --forms:

    kill-term        once it serves, SIGTERM to the script itself
    kill-int         once it serves, SIGINT to the script itself
    waiting-ctrl-c   a first backend (build/'s program, started by this form)
                     holds the folder; once the script's backend says it
                     waits for it, Ctrl-C
    waiting-ctrl-d   the same, Ctrl-D
    waiting-hang-up  the same, the terminal closed

Prints per run whether the script returned (with which status, recorded by
a wrapper around it: 128 + the signal also when the signal ended the script
itself), what of it was left running, whether the ports were
free once the first backend stopped, and whether the next line typed
reached the shell; then per form how many runs ended clean: returned with
the backend's status (0 after a signal to the script; 130, 101 and 129 for
the waiting forms), nothing left, the ports free and the next line the
shell's.

    unshare -rn sh -c 'ip link set lo up && scripts/fuzz/run_script_ends.py \\
        --forms kill-term,kill-int,waiting-ctrl-c,waiting-ctrl-d,waiting-hang-up'

Loopback only; not run in CI: it holds the ports lock for the whole run.
"""

import argparse
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import backend_harness as bh  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from pty_shell import Terminal, command_line, end_left_behind, ports_held, running  # noqa: E402

# form: (what ends it, the script's status expected)
FORMS = {
    "kill-term": ("script", signal.SIGTERM, 0),
    "kill-int": ("script", signal.SIGINT, 0),
    "waiting-ctrl-c": ("key", "\x03", 130),
    "waiting-ctrl-d": ("key", "\x04", 101),
    "waiting-hang-up": ("close", None, 129),
}
PROGRAM = "build/src-backend/app/velmora-pos-backend"
# The backend's wait for the folder (10 s) and its stop's bound (3.5 s), with room.
RETURN_WAIT = 30.0


def log_shows(path, pattern, limit, terminal):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        with open(path, "rb") as log:
            if re.search(pattern, log.read()):
                return True
        terminal.drain(0.05)
    return False


def read_status(path, limit):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        try:
            with open(path) as f:
                text = f.read()
            if text.endswith("\n"):
                return int(text)
        except (OSError, ValueError):
            pass
        time.sleep(0.05)
    return None


def start_first(checkout, folder):
    """build/'s backend on the checkout's ./user-data, serving."""
    log = open(os.path.join(folder, "first.log"), "ab")
    first = subprocess.Popen([os.path.join(checkout, PROGRAM)], stdin=subprocess.PIPE, stdout=log, stderr=log)
    log.close()
    first.stdin.write(bh.bootstrap_line(os.path.join(checkout, "user-data"), os.path.join(checkout, "web")).encode())
    first.stdin.flush()
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline and first.poll() is None:
        try:
            if bh.request("GET", "/health", timeout=2)[0] == 200:
                return first
        except OSError:
            pass
        time.sleep(0.05)
    first.kill()
    first.wait()
    return None


def stop_first(first):
    first.stdin.close()
    try:
        first.wait(30)
    except subprocess.TimeoutExpired:
        first.kill()
        first.wait()


def one_run(checkout, form, folder, build_wait):
    """One run's result: a dict."""
    how, what, expected = FORMS[form]
    log, status_file = os.path.join(folder, "run-backend.log"), os.path.join(folder, "status")
    for path in (log, status_file):
        open(path, "w").close()
    result = {"status": None, "returned": None, "left": [], "ports": [], "next_line": None, "note": ""}
    first = None
    if form.startswith("waiting-"):
        first = start_first(checkout, folder)
        if first is None:
            result["note"] = "the first backend did not start"
            return result
    terminal = Terminal(checkout, 10)
    seen = {}
    try:
        terminal.wait_reading()
        # The wrapper keeps the script's status, also once the terminal is
        # gone or the script ended by the signal itself (128 + the signal).
        terminal.type("bash -c 'trap : HUP INT; scripts/run-backend.sh >%s 2>&1; s=$?; echo $s >%s; exit $s'\n"
                      % (log, status_file))
        ready = rb"waiting for another backend on data folder" if first else rb"static frontend runtime ready"
        if not log_shows(log, ready, build_wait, terminal):
            result["note"] = "the backend did not get to %r (see %s)" % (ready.decode(), log)
            return result
        seen = terminal.processes()
        script = [pid for pid in seen if command_line(pid)[-1:] == ["scripts/run-backend.sh"]]
        terminal.out = b""
        asked = time.monotonic()
        if how == "script":
            os.kill(script[0], what)
        elif how == "key":
            terminal.type(what)
        else:
            terminal.close()
        result["status"] = read_status(status_file, RETURN_WAIT)
        if result["status"] is not None:
            result["returned"] = time.monotonic() - asked
        time.sleep(0.2)  # anything orphaned shows as still running, not as ending
        result["left"] = ["%d %s" % (pid, os.path.basename(command_line(pid)[0]) if command_line(pid) else "?")
                          for pid in seen if running(pid)]
        if first is not None:
            stop_first(first)
            first = None
        result["ports"] = ports_held()
        if how != "close":
            terminal.wait_for(rb"PROMPT> ", 5)
            terminal.out = b""
            terminal.wait_reading(5)
            terminal.type("echo NEXT-$((6 * 7))\n")
            result["next_line"] = (terminal.wait_for(rb"NEXT-42\r?\n", 5) is not None
                                   and b"Broken pipe" not in terminal.out)
        return result
    finally:
        end_left_behind(seen, first)
        if how != "close":
            terminal.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--forms", required=True, help="some of " + ",".join(FORMS))
    parser.add_argument("--runs", type=int, default=5, help="runs of each form, at most 100")
    parser.add_argument("--checkout", default=os.path.dirname(os.path.dirname(os.path.dirname(
        os.path.abspath(__file__)))), help="the checkout whose run script runs (this one)")
    parser.add_argument("--build-wait", type=float, default=1800,
                        help="the longest wait for the script's build and start, seconds")
    args = parser.parse_args()
    forms = bh.named_list(parser, "--forms", args.forms, list(FORMS))
    runs = min(max(args.runs, 1), 100)
    checkout = os.path.abspath(args.checkout)
    if any(f.startswith("waiting-") for f in forms) and not os.access(os.path.join(checkout, PROGRAM), os.X_OK):
        parser.error("the waiting forms start %s first: build it (scripts/build.sh release velmora-pos-backend)"
                     % PROGRAM)
    folder = tempfile.mkdtemp(prefix="velmora-run-script-ends-")
    lock = bh.PortsLock()
    failed = False
    try:
        for form in forms:
            clean = 0
            for run in range(runs):
                r = one_run(checkout, form, folder, min(max(args.build_wait, 10.0), 7200.0))
                ok = (r["status"] == FORMS[form][2] and not r["left"] and not r["ports"]
                      and r["next_line"] is not False and not r["note"])
                clean += ok
                print("%-16s run %d: %s, status %s; left running: %s; ports held: %s; next line %s%s"
                      % (form, run + 1, "returned after %.2f s" % r["returned"] if r["returned"] is not None
                         else "NOT returned", "-" if r["status"] is None else r["status"],
                         ", ".join(r["left"]) or "none", ",".join(map(str, r["ports"])) or "none",
                         {None: "-", True: "the shell's", False: "NOT the shell's"}[r["next_line"]],
                         "; " + r["note"] if r["note"] else ""), flush=True)
            print("%-16s %d of %d clean" % (form, clean, runs), flush=True)
            failed = failed or clean < runs
    finally:
        lock.release()
    return bh.finish(folder, failed)


if __name__ == "__main__":
    sys.exit(main())
