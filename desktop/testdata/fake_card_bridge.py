#!/usr/bin/env python3
# Stand-in for the card-terminal bridge. Each request line is appended to
# FAKE_CARD_BRIDGE_LOG and answered by the first action of
# FAKE_CARD_BRIDGE_SCRIPT, which is taken out of the file (so that the
# bridges started one after another share the script), one a line:
#   answer <line>       writes <line>
#   late <ms> <line>    writes <line> after <ms> milliseconds
#   silent              writes nothing
#   exit                ends at once
# Without an action the request is not answered. The end of the input is
# logged as "eof".
import os
import sys
import time

log_path = os.environ["FAKE_CARD_BRIDGE_LOG"]
script_path = os.environ["FAKE_CARD_BRIDGE_SCRIPT"]


def next_action():
    with open(script_path, newline="") as f:
        actions = [line.rstrip("\n") for line in f if line.strip()]
    if not actions:
        return "silent"
    with open(script_path, "w", newline="") as f:
        f.write("".join(a + "\n" for a in actions[1:]))
    return actions[0]


def log(text):
    with open(log_path, "a") as f:
        f.write(text + "\n")


log("start %d" % os.getpid())
for request in sys.stdin:
    log("request " + request.rstrip("\n"))
    action = next_action()
    kind, _, rest = action.partition(" ")
    if kind == "exit":
        sys.exit(3)
    if kind == "late":
        ms, _, rest = rest.partition(" ")
        time.sleep(int(ms) / 1000)
        kind = "answer"
    if kind == "answer":
        sys.stdout.write(rest + "\n")
        sys.stdout.flush()
log("eof")
