#!/usr/bin/env python3
"""The run scripts' feeder (scripts/start_line_feeder.sh) in a pseudo-terminal.

An interactive shell runs a script that feeds a stand-in backend the way
scripts/run-backend.sh feeds the real one. After each way the stand-in ends
(a refused start, SIGTERM, Ctrl-C, Ctrl-D) the script returns with its
status, and the next line typed reaches the shell: nothing the feeder left
behind takes it.
"""

import os
import signal
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(HERE, "scripts"))
from pty_shell import Terminal  # noqa: E402

WAIT = 60.0  # seconds at most for each thing the terminal shows

# Reads the start-up line; "refuse" ends at once with 101, otherwise it
# notes its pid and ends with 0 at SIGTERM, SIGINT, SIGHUP or its input's end.
STAND_IN = r"""
import os, signal, sys
mode, pid_file = sys.argv[1], sys.argv[2]
line = b""
while not line.endswith(b"\n"):
    piece = os.read(0, 1)
    if not piece:
        sys.exit(3)
    line += piece
if mode == "refuse":
    print("start refused", flush=True)
    sys.exit(101)
def stop(signum, frame):
    print("stopped by signal %d" % signum, flush=True)
    os._exit(0)
for s in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
    signal.signal(s, stop)
with open(pid_file + ".tmp", "w") as f:
    f.write(str(os.getpid()))
os.rename(pid_file + ".tmp", pid_file)
print("serving", flush=True)
while os.read(0, 4096):
    pass
print("stopped at the input's end", flush=True)
"""

RUNNER = r"""set -euo pipefail
. "%(feeder)s"
status=0
run_with_start_line '{"start":"line"}' python3 "%(stand_in)s" "$1" "$2" || status=$?
exit "$status"
"""


def wait_for_file(path, limit=WAIT):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if os.path.exists(path):
            with open(path) as f:
                return int(f.read())
        time.sleep(0.02)
    return None


def main():
    folder = tempfile.mkdtemp(prefix="velmora-feeder-")
    stand_in = os.path.join(folder, "stand_in.py")
    runner = os.path.join(folder, "run.sh")
    with open(stand_in, "w") as f:
        f.write(STAND_IN)
    with open(runner, "w") as f:
        f.write(RUNNER % {"feeder": os.path.join(HERE, "scripts", "start_line_feeder.sh"), "stand_in": stand_in})

    def sigterm(terminal, pid):
        os.kill(pid, signal.SIGTERM)

    # name, stand-in mode, how it is ended once serving, its status
    cases = [
        ("a refused start", "refuse", None, 101),
        ("SIGTERM", "serve", sigterm, 0),
        ("Ctrl-C", "serve", lambda terminal, pid: terminal.type("\x03"), 0),
        ("Ctrl-D", "serve", lambda terminal, pid: terminal.type("\x04"), 0),
    ]
    failures = []
    for n, (name, mode, end, status) in enumerate(cases):
        pid_file = os.path.join(folder, "pid-%d" % n)
        terminal = Terminal(folder, WAIT)
        try:
            if not terminal.ready:
                failures.append("%s: the shell showed no prompt" % name)
                continue
            terminal.wait_reading()
            terminal.type("bash %s %s %s; echo STATUS=$?\n" % (runner, mode, pid_file))
            if end is not None:
                pid = wait_for_file(pid_file)
                if pid is None or not terminal.wait_for(rb"serving"):
                    failures.append("%s: the stand-in did not start: %r" % (name, terminal.out))
                    continue
                end(terminal, pid)
            found = terminal.wait_for(rb"STATUS=(\d+)\r?\n(?:\x1b\[\?2004h)?PROMPT> ")
            if not found:
                failures.append("%s: the script did not return: %r" % (name, terminal.out))
                continue
            if int(found.group(1)) != status:
                failures.append("%s: status %s, not %d" % (name, found.group(1).decode(), status))
            terminal.out = b""
            terminal.wait_reading()
            terminal.type("echo NEXT-$((6 * 7))\n")
            if not terminal.wait_for(rb"NEXT-42\r?\n"):
                failures.append("%s: the next line typed did not reach the shell: %r" % (name, terminal.out))
            elif b"Broken pipe" in terminal.out:
                failures.append("%s: something still read the terminal: %r" % (name, terminal.out))
            else:
                print("%-16s status %d, the next line reached the shell" % (name, status))
        finally:
            terminal.close()
    for failure in failures:
        print("FAIL " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
