#!/usr/bin/env python3
"""The run scripts' feeder (scripts/start_line_feeder.sh) in a pseudo-terminal.

An interactive shell runs a script that feeds a program the way
scripts/run-backend.sh feeds the backend: a stand-in, or the real backend
(the program given). After each way the program or the script is ended (a
refused start, the stand-in's SIGTERM, Ctrl-C, Ctrl-D; the script's own
SIGTERM and SIGINT; Ctrl-C, Ctrl-D and a hang-up while the backend waits for
a folder another backend holds) the script returns with the program's
status, nothing of it is left running nor holding the ports, and the next
line typed reaches the shell: nothing the feeder left behind takes it.

    start_line_feeder_test.py BACKEND_PROGRAM
"""

import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(HERE, "scripts"))
from pty_shell import PORTS, Terminal, command_line, end_left_behind, ports_held, running  # noqa: E402

WAIT = 60.0  # seconds at most for each thing the terminal shows
# Seconds at most for the script's return once ended: the backend's wait for
# its folder (10 s) and its stop's bound (3.5 s) with room to spare.
RETURN_WAIT = 30.0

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
run_with_start_line "$(cat "$2")" "$1" "${@:4}" || status=$?
printf '%%s\n' "$status" >"$3"
exit "$status"
"""

# The real backend's start-up line, as scripts/run-backend.sh writes it.
START_LINE = {
    "backend_hmac_secret": "c2VjcmV0",
    "fiscal_certificate_password": "",
    "frontend_runtime": {"kind": "static_export"},
    "cloudflared_binary_path": "/usr/bin/cloudflared",
    "control_plane_origin": "https://127.0.0.1:9",
    "app_version": "2.5.0",
}


def wait_until(check, limit=WAIT):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        found = check()
        if found is not None:
            return found
        time.sleep(0.02)
    return None


def read_number(path):
    try:
        with open(path) as f:
            return int(f.read())
    except (OSError, ValueError):
        return None


def described(pids):
    """The ones still running, each with its command and the system call it is in."""
    shown = []
    for pid in sorted(pid for pid in pids if running(pid)):
        try:
            with open("/proc/%d/syscall" % pid) as f:
                call = f.read().split()[0]
        except (OSError, IndexError):
            call = "?"
        shown.append("%d %s (system call %s)" % (pid, " ".join(command_line(pid))[:80], call))
    return "; ".join(shown) or "none"


def healthy():
    try:
        with socket.create_connection(("127.0.0.1", PORTS[0]), timeout=2) as s:
            s.sendall(b"GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
            return True if s.recv(64).startswith(b"HTTP/1.1 200") else None
    except OSError:
        return None


class Case:
    """`program`: "refuse" or "serve" (the stand-in), "backend" (the real one
    on a folder of its own) or "waiting" (the real one on a folder another
    backend holds); `end(terminal, script, program)` ends it once started,
    None for a start that ends by itself; `status`: the script's."""

    def __init__(self, name, program, end, status):
        self.name, self.program, self.end, self.status = name, program, end, status


def kill(signum):
    return lambda terminal, script, program: os.kill(script, signum)


def typed(key):
    return lambda terminal, script, program: terminal.type(key)


def hang_up(terminal, script, program):
    terminal.close()


CASES = [
    Case("a refused start", "refuse", None, 101),
    Case("SIGTERM", "serve", lambda terminal, script, program: os.kill(program, signal.SIGTERM), 0),
    Case("Ctrl-C", "serve", typed("\x03"), 0),
    Case("Ctrl-D", "serve", typed("\x04"), 0),
    # The script itself signalled from outside: its backend stops cleanly.
    Case("kill -TERM of the script", "backend", kill(signal.SIGTERM), 0),
    Case("kill -INT of the script", "backend", kill(signal.SIGINT), 0),
    # While the backend waits for the folder another backend holds: the
    # signals end it (128 + the signal), the input's end leaves it to its
    # wait's end, a refused start.
    Case("Ctrl-C while waiting", "waiting", typed("\x03"), 130),
    Case("Ctrl-D while waiting", "waiting", typed("\x04"), 101),
    Case("hang-up while waiting", "waiting", hang_up, 129),
]


def run_case(case, n, folder, runner, stand_in, backend):
    """The case's failures, a list of texts."""
    place = os.path.join(folder, "case-%d" % n)
    os.makedirs(os.path.join(place, "data"))
    os.makedirs(os.path.join(place, "web"))
    pid_file, status_file, line_file = (os.path.join(place, name) for name in ("pid", "status", "line"))
    line = dict(START_LINE, user_data_path=os.path.join(place, "data"))
    line["frontend_runtime"] = dict(line["frontend_runtime"], frontend_dist_path=os.path.join(place, "web"))
    with open(line_file, "w") as f:
        f.write(json.dumps(line) if case.program in ("backend", "waiting") else '{"start":"line"}')
    if case.program in ("refuse", "serve"):
        command = [sys.executable, stand_in, case.program, pid_file]
    else:
        command = [backend]
    first = None
    seen = set()
    terminal = None
    try:
        if case.program == "waiting":
            with open(os.path.join(place, "first.log"), "wb") as log:
                first = subprocess.Popen([backend], stdin=subprocess.PIPE, stdout=log, stderr=log)
            first.stdin.write((json.dumps(line) + "\n").encode())
            first.stdin.flush()
            if not wait_until(healthy):
                return ["the first backend did not start"]
        terminal = Terminal(folder, WAIT)
        if not terminal.ready:
            return ["the shell showed no prompt"]
        terminal.wait_reading()
        terminal.type("bash %s; echo STATUS=$?\n" % " ".join([runner, command[0], line_file, status_file] + command[1:]))

        def script_and_program():
            script = program = None
            for pid, parent in terminal.processes().items():
                words = command_line(pid)
                if parent == terminal.pid and words[:2] == ["bash", runner]:
                    script = pid
                elif words == command:
                    program = pid
            return (script, program) if script and program else None

        if case.end is not None:
            started = {"serve": lambda: read_number(pid_file) if b"serving" in terminal.out else None,
                       "backend": healthy,
                       "waiting": lambda: True if b"waiting for another backend on data folder" in terminal.out
                       else None}[case.program]

            def started_and_shown():
                terminal.drain(0.02)  # the backend's log fills the terminal
                return started()

            if not wait_until(started_and_shown):
                return ["the program did not start: %r" % terminal.out[-2000:]]
            pids = wait_until(script_and_program)
            if pids is None:
                return ["no script and program below the shell"]
            seen = set(terminal.processes())
            case.end(terminal, *pids)
        failures = []
        if case.end is hang_up:
            status = wait_until(lambda: read_number(status_file), RETURN_WAIT)
            if status is None:
                return ["the script did not return after the hang-up"]
            # Its status written, the script itself still has to end.
            if not wait_until(lambda: None if running(pids[0]) else True, RETURN_WAIT):
                return ["the script did not end after writing its status"]
        else:
            found = terminal.wait_for(rb"(?:STATUS=(\d+)\r?\n)?(?:\x1b\[\?2004h)?PROMPT> ", RETURN_WAIT)
            if not found:
                return ["the script did not return: %r; still running: %s" % (terminal.out[-2000:], described(seen))]
            # No status shown: the script ended by the signal itself.
            status = int(found.group(1)) if found.group(1) else -1
        if status != case.status:
            failures.append("status %s, not %d" % (status if status >= 0 else "none (killed by its signal)",
                                                   case.status))
        if any(running(pid) for pid in seen):
            failures.append("left running after the script returned: %s" % described(seen))
        if first is not None:
            first.stdin.close()
            first.wait(WAIT)
            first = None
        if case.program in ("backend", "waiting") and ports_held():
            failures.append("ports still held: %s" % ports_held())
        if case.end is not hang_up:
            terminal.out = b""
            terminal.wait_reading()
            terminal.type("echo NEXT-$((6 * 7))\n")
            if not terminal.wait_for(rb"NEXT-42\r?\n"):
                failures.append("the next line typed did not reach the shell: %r" % terminal.out[-2000:])
            elif b"Broken pipe" in terminal.out:
                failures.append("something still read the terminal: %r" % terminal.out[-2000:])
        return failures
    finally:
        end_left_behind(seen, first)
        if terminal is not None and case.end is not hang_up:
            terminal.close()


def main():
    if len(sys.argv) != 2:
        print("usage: start_line_feeder_test.py BACKEND_PROGRAM", file=sys.stderr)
        return 2
    backend = os.path.abspath(sys.argv[1])
    folder = tempfile.mkdtemp(prefix="velmora-feeder-")
    stand_in = os.path.join(folder, "stand_in.py")
    runner = os.path.join(folder, "run.sh")
    with open(stand_in, "w") as f:
        f.write(STAND_IN)
    with open(runner, "w") as f:
        f.write(RUNNER % {"feeder": os.path.join(HERE, "scripts", "start_line_feeder.sh")})
    failures = []
    for n, case in enumerate(CASES):
        found = run_case(case, n, folder, runner, stand_in, backend)
        failures += ["%s: %s" % (case.name, failure) for failure in found]
        if not found:
            print("%-26s status %d, nothing left, the next line reached the shell" % (case.name, case.status))
    for failure in failures:
        print("FAIL " + failure)
    if failures:
        print("folder kept: " + folder)
        return 1
    shutil.rmtree(folder)
    return 0


if __name__ == "__main__":
    sys.exit(main())
