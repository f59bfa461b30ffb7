#!/usr/bin/env python3
"""A signed-in till's settings read (POST /api/settings/store_read with a
terminal's credentials and a session) and GET /health, driven by wrk
(keep-alive) at 1, 16 and 64 clients, each program in turn on a shop of its
own, every round, the first program moving on by one each round: the
backend's CPU per request (/proc utime + stime over the cell / requests),
req/s and p99 per program, medians of the rounds with their spread, and the
first program's ratios to the others (median of the rounds' ratios).

    bench/signed_in_read_probe.py PROGRAM [OTHER...] [--rounds 3] [--seconds 3] [--clients 1,16,64]
                                  [--routes store_read,health]
    bench/signed_in_read_probe.py PROGRAM [OTHER...] --callgrind REQUESTS [--clients 1]

With --callgrind each program runs under valgrind's callgrind, its counting
on only while REQUESTS store_read requests are answered (after a warm-up),
and the instructions per request are printed; the profiles stay in the
folder printed at the end, for callgrind_annotate.

Run it in a network namespace of its own (the backend's ports are fixed)."""
import argparse
import glob
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts", "fuzz"))
import backend_harness as bh  # noqa: E402

LUA = r'''
wrk.method = os.getenv("READ_METHOD")
wrk.body = os.getenv("READ_BODY")
for name, value in string.gmatch(os.getenv("READ_HEADERS"), "([^\n:]+): ([^\n]*)") do wrk.headers[name] = value end
done = function(summary, latency, requests)
  io.write(string.format('READJSON {"requests":%d,"seconds":%f,"p99_us":%d,"errors":%d,"non2xx":%d}\n',
    summary.requests, summary.duration / 1e6, latency:percentile(99),
    summary.errors.read + summary.errors.write + summary.errors.timeout + summary.errors.connect,
    summary.errors.status))
end
'''

URL = "http://127.0.0.1:%d" % bh.API_PORT


def cpu_seconds(pid):
    """The process's user + system seconds and its minor page faults so far."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK"), int(fields[7])


def route_load(route, shop):
    """(method, path, body, headers) of a route."""
    if route == "health":
        return "GET", "/health", "", {}
    headers = shop.headers()
    del headers["X-Operation-ID"]
    return "POST", "/api/settings/store_read", "{}", headers


def wrk(script, load, clients, seconds):
    method, path, body, headers = load
    env = dict(os.environ, READ_METHOD=method, READ_BODY=body,
               READ_HEADERS="\n".join("%s: %s" % kv for kv in headers.items()))
    run = subprocess.run(["wrk", "-t%d" % min(clients, 4), "-c%d" % clients, "-d%ds" % seconds, "-s", script,
                          URL + path], env=env, capture_output=True, text=True)
    line = [l for l in run.stdout.splitlines() if l.startswith("READJSON ")]
    if not line:
        raise RuntimeError("wrk printed no figures: %s %s" % (run.stdout[-300:], run.stderr[-300:]))
    return json.loads(line[0][len("READJSON "):])


class Side:
    """One program on a shop of its own, signed in."""

    def __init__(self, program, folder):
        self.backend = bh.Backend(program, folder)
        try:
            self.shop = bh.Shop.initialise()
        except Exception:
            self.backend.stop()
            raise

    def cell(self, script, route, clients, seconds):
        load = route_load(route, self.shop)
        wrk(script, load, min(clients, 4), 1)  # warm-up
        before, faults_before = cpu_seconds(self.backend.process.pid)
        got = wrk(script, load, clients, seconds)
        after, faults_after = cpu_seconds(self.backend.process.pid)
        if got["errors"] or got["non2xx"]:
            raise RuntimeError("%s -c%d: %d errors, %d not 2xx" % (route, clients, got["errors"], got["non2xx"]))
        return {"cpu_us": (after - before) * 1e6 / max(got["requests"], 1), "rps": got["requests"] / got["seconds"],
                "p99_us": got["p99_us"], "faults": (faults_after - faults_before) / max(got["requests"], 1)}

    def stop(self):
        self.backend.stop()


def one_side(program, folder, cells, seconds, script):
    side = Side(program, folder)
    try:
        return {(route, c): side.cell(script, route, c, seconds) for route, c in cells}
    finally:
        side.stop()


def serve_side(program, folder, script):
    """--serve-side: one side in this network namespace, its cells asked on standard input, one JSON line each."""
    lock = bh.PortsLock()
    try:
        side = Side(program, folder)
        try:
            print("ready", flush=True)
            for line in sys.stdin:
                ask = json.loads(line)
                if ask.get("stop"):
                    break
                print(json.dumps(side.cell(script, ask["route"], ask["clients"], ask["seconds"])), flush=True)
        finally:
            side.stop()
    finally:
        lock.release()


def together_round(args, script, folder, r, cells):
    """Every program at once, each in a network namespace of its own, each cell driven on all at the same time."""
    here = os.path.abspath(__file__)
    sides = []
    try:
        for i, program in enumerate(args.programs):
            command = "ip link set lo up && exec %s %s --serve-side --folder %s --script %s %s" % (
                sys.executable, here, os.path.join(folder, "r%d-p%d" % (r, i)), script, program)
            sides.append(subprocess.Popen(["unshare", "-rn", "sh", "-c", command], stdin=subprocess.PIPE,
                                          stdout=subprocess.PIPE, text=True))
        for side in sides:
            if side.stdout.readline().strip() != "ready":
                raise RuntimeError("a side did not start")
        out = {}
        for route, c in cells:
            for side in sides:
                side.stdin.write(json.dumps({"route": route, "clients": c, "seconds": args.seconds}) + "\n")
                side.stdin.flush()
            for i, side in enumerate(sides):
                line = side.stdout.readline()
                if not line:
                    raise RuntimeError("a side ended during %s -c%d" % (route, c))
                out.setdefault(i, {})[(route, c)] = json.loads(line)
        return out
    finally:
        for side in sides:
            try:
                side.stdin.write(json.dumps({"stop": True}) + "\n")
                side.stdin.close()
            except OSError:
                pass
            side.wait(timeout=60)


def spread(values, form="%.2f"):
    values = sorted(values)
    return ("%s (%s..%s)" % (form, form, form)) % (statistics.median(values), values[0], values[-1])


def rounds(args, script, folder):
    cells = [(route, c) for route in args.routes for c in args.clients]
    got = {}  # (program index, route, clients) -> figures per round
    for r in range(args.rounds):
        if args.together:
            by_side = together_round(args, script, folder, r, cells)
        else:
            by_side = {}
            for k in range(len(args.programs)):
                i = (k + r) % len(args.programs)
                by_side[i] = one_side(args.programs[i], os.path.join(folder, "r%d-p%d" % (r, i)), cells,
                                      args.seconds, script)
        for i, side in sorted(by_side.items()):
            for (route, c), f in side.items():
                print("round %d %s %s -c%d: cpu %.1f us/req, %.0f req/s, p99 %d us, %.3f page faults/req"
                      % (r + 1, args.programs[i], route, c, f["cpu_us"], f["rps"], f["p99_us"], f["faults"]),
                      flush=True)
                got.setdefault((i, route, c), []).append(f)
    print("\nmedians of %d rounds (min..max)" % args.rounds)
    for route, c in cells:
        for i, program in enumerate(args.programs):
            fs = got[(i, route, c)]
            print("%-10s -c%-3d %-50s cpu us/req %-22s req/s %-26s p99 us %-22s faults/req %s"
                  % (route, c, program, spread([f["cpu_us"] for f in fs], "%.1f"),
                     spread([f["rps"] for f in fs], "%.0f"), spread([f["p99_us"] for f in fs], "%.0f"),
                     spread([f["faults"] for f in fs], "%.3f")))
        for i in range(1, len(args.programs)):
            mine, other = got[(0, route, c)], got[(i, route, c)]
            print("%-10s -c%-3d first/%s: cpu/req %sx, req/s %sx"
                  % (route, c, args.programs[i], spread([a["cpu_us"] / b["cpu_us"] for a, b in zip(mine, other)], "%.3f"),
                     spread([a["rps"] / b["rps"] for a, b in zip(mine, other)], "%.3f")))


def counted(args, script, folder):
    """Each program under callgrind: instructions per store_read request."""
    for i, program in enumerate(args.programs):
        side = os.path.join(folder, "callgrind-p%d" % i)
        os.makedirs(side)
        out = os.path.join(side, "callgrind.out.%p")
        backend = bh.Backend(program, side, prefix=["valgrind", "--tool=callgrind", "--instr-atstart=no",
                                                    "--callgrind-out-file=" + out], wait_limit=300)
        try:
            shop = bh.Shop.initialise()
            load = route_load("store_read", shop)
            method, path, body, headers = load
            wrk(script, load, 1, 2)  # warm-up
            subprocess.run(["callgrind_control", "-i", "on", str(backend.process.pid)], check=True,
                           capture_output=True)
            conns = [bh.http.client.HTTPConnection("127.0.0.1", bh.API_PORT, timeout=60) for _ in range(args.clients[0])]
            for n in range(args.callgrind):
                conn = conns[n % len(conns)]
                conn.request(method, path, body=body.encode(), headers=headers)
                reply = conn.getresponse()
                reply.read()
                if reply.status != 200:
                    raise RuntimeError("store_read answered %d" % reply.status)
            subprocess.run(["callgrind_control", "-i", "off", str(backend.process.pid)], check=True,
                           capture_output=True)
            for conn in conns:
                conn.close()
        finally:
            backend.stop(limit=120)
        total = 0
        for profile in glob.glob(os.path.join(side, "callgrind.out.*")):
            with open(profile) as f:
                for line in f:
                    if line.startswith("summary:") or line.startswith("totals:"):
                        total = max(total, int(line.split()[1]))
        print("%s: %d instructions per store_read request (%d requests); profile in %s"
              % (program, total // args.callgrind, args.callgrind, side), flush=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("programs", nargs="+")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--seconds", type=int, default=3)
    parser.add_argument("--clients", default="1,16,64")
    parser.add_argument("--routes", default="store_read,health")
    parser.add_argument("--callgrind", type=int, default=0, metavar="REQUESTS")
    parser.add_argument("--together", action="store_true")
    parser.add_argument("--serve-side", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--folder", help=argparse.SUPPRESS)
    parser.add_argument("--script", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.serve_side:
        serve_side(os.path.abspath(args.programs[0]), args.folder, args.script)
        return
    args.clients = [int(c) for c in args.clients.split(",")]
    args.routes = bh.named_list(parser, "--routes", args.routes, ["store_read", "health"])
    args.programs = [os.path.abspath(p) for p in args.programs]
    folder = tempfile.mkdtemp(prefix="velmora-read-")
    script = os.path.join(folder, "read.lua")
    with open(script, "w") as f:
        f.write(LUA)
    # Side by side, each side holds the ports lock of its own namespace.
    lock = None if args.together else bh.PortsLock()
    try:
        if args.callgrind:
            counted(args, script, folder)
        else:
            rounds(args, script, folder)
            shutil.rmtree(folder, ignore_errors=True)
    finally:
        if lock:
            lock.release()


if __name__ == "__main__":
    main()
