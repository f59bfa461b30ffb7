#!/usr/bin/env python3
"""Ctrl-C to a run script's feeder whose shell wakes late, and the status it returns.

A script runs a stand-in program through scripts/start_line_feeder.sh (or
the feeder given with --feeder, e.g. an older checkout's); the stand-in ends
with 0 at SIGINT. The script's shell runs at the lowest priority on one CPU
that --busy loops keep busy, the stand-in on another CPU: the program ends
before the shell takes the signal. Then SIGINT goes to the script's process
group, as Ctrl-C does, --runs (200) times for each form named by --forms:

    ctrl-c   the group's SIGINT once the stand-in serves
    sigterm  the stand-in's own SIGTERM (the script is not signalled)

Prints per form how many runs returned the stand-in's status (0), how many
another status (which), and how many did not return within 30 s.

    scripts/fuzz/feeder_signal_race.py --forms ctrl-c,sigterm

Needs two CPUs or more; starts nothing on the network.
"""

import argparse
import collections
import os
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

STAND_IN = r"""
import os, signal, sys
os.sched_setaffinity(0, {int(sys.argv[2])})
signal.signal(signal.SIGINT, lambda s, f: os._exit(0))
signal.signal(signal.SIGTERM, lambda s, f: os._exit(0))
with open(sys.argv[1] + ".tmp", "w") as f:
    f.write(str(os.getpid()))
os.rename(sys.argv[1] + ".tmp", sys.argv[1])
while True:
    signal.pause()
"""

RUNNER = r"""set -euo pipefail
. "$1"
status=0
run_with_start_line "line" "${@:4}" || status=$?
printf '%s\n' "$status" >"$3.tmp"
mv "$3.tmp" "$3"
"""


def wait_file(path, limit):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if os.path.exists(path):
            return True
        time.sleep(0.005)
    return False


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--forms", required=True)
    parser.add_argument("--runs", type=int, default=200)
    parser.add_argument("--busy", type=int, default=6)
    parser.add_argument("--feeder", default=os.path.join(HERE, "scripts", "start_line_feeder.sh"))
    args = parser.parse_args()
    forms = args.forms.split(",")
    unknown = [f for f in forms if f not in ("ctrl-c", "sigterm")]
    if unknown:
        parser.error("unknown forms: " + ",".join(unknown))
    cpus = sorted(os.sched_getaffinity(0))
    if len(cpus) < 2:
        print("needs two CPUs", file=sys.stderr)
        return 2
    shell_cpu, program_cpu = cpus[-1], cpus[-2]
    folder = tempfile.mkdtemp(prefix="velmora-feeder-race-")
    stand_in, runner = os.path.join(folder, "stand_in.py"), os.path.join(folder, "run.sh")
    with open(stand_in, "w") as f:
        f.write(STAND_IN)
    with open(runner, "w") as f:
        f.write(RUNNER)

    def starved():
        signal.signal(signal.SIGINT, signal.SIG_DFL)
        os.sched_setaffinity(0, {shell_cpu})
        os.nice(19)

    busy = [subprocess.Popen(["sh", "-c", "while :; do :; done"], preexec_fn=lambda: os.sched_setaffinity(0, {shell_cpu}))
            for _ in range(args.busy)]
    read_end, write_end = os.pipe()  # the script's input: never ends
    clean = True
    try:
        for form in forms:
            counts = collections.Counter()
            for n in range(args.runs):
                pid_file, status_file = (os.path.join(folder, "%s-%d.%s" % (form, n, x)) for x in ("pid", "status"))
                script = subprocess.Popen(
                    ["bash", runner, args.feeder, "", status_file, sys.executable, stand_in, pid_file, str(program_cpu)],
                    stdin=read_end, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, preexec_fn=starved,
                    start_new_session=True)
                if not wait_file(pid_file, 30):
                    counts["the stand-in did not start"] += 1
                else:
                    with open(pid_file) as f:
                        program = int(f.read())
                    if form == "ctrl-c":
                        os.killpg(script.pid, signal.SIGINT)
                    else:
                        os.kill(program, signal.SIGTERM)
                    if not wait_file(status_file, 30):
                        counts["did not return"] += 1
                    else:
                        with open(status_file) as f:
                            status = f.read().strip()
                        counts["status 0" if status == "0" else "status " + status] += 1
                try:
                    os.killpg(script.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                script.wait()
            shown = ", ".join("%s: %d" % kv for kv in sorted(counts.items()))
            print("%-8s %d runs: %s" % (form, args.runs, shown))
            clean = clean and counts["status 0"] == args.runs
    finally:
        for b in busy:
            b.kill()
            b.wait()
        os.close(read_end)
        os.close(write_end)
        subprocess.run(["rm", "-rf", folder])
    return 0 if clean else 1


if __name__ == "__main__":
    sys.exit(main())
