#!/usr/bin/env python3
# Stand-in for the tunnel program: records how it was started (arguments,
# environment, open descriptors, pid) in $TUNNEL_STAND_IN_DIR/start-<pid>.json,
# then runs until the file exit-<pid> (or exit-all) appears, and exits with the
# code written in it.
import json
import os
import sys
import time

folder = os.environ["TUNNEL_STAND_IN_DIR"]
pid = os.getpid()
fds = {}
listing = os.open("/proc/self/fd", os.O_RDONLY | os.O_DIRECTORY)
for name in os.listdir(listing):
    if int(name) == listing:
        continue
    try:
        fds[name] = os.readlink("/proc/self/fd/" + name)
    except OSError:
        pass
os.close(listing)
record = {"pid": pid, "ppid": os.getppid(), "argv": sys.argv[1:], "env": dict(os.environ), "fds": fds}
part = os.path.join(folder, "start-%d.part" % pid)
with open(part, "w") as out:
    json.dump(record, out)
os.rename(part, os.path.join(folder, "start-%d.json" % pid))
while True:
    for name in ("exit-%d" % pid, "exit-all"):
        path = os.path.join(folder, name)
        if os.path.exists(path):
            with open(path) as f:
                code = int(f.read().strip() or "0")
            sys.exit(code)
    time.sleep(0.02)
