#!/usr/bin/env python3
"""A signed-in till's 5 MiB garment photo taken at full speed by 1, 16 and 64
clients (wrk, keep-alive), each program in turn on a shop of its own, every
round: the backend's CPU per MiB sent, MiB/s and p99 per program, medians of
the rounds with their spread, and the first program's ratios to the others.

    bench/photo_download_probe.py PROGRAM [OTHER...] [--rounds 3] [--seconds 4] [--clients 1,16,64]

Run it in a network namespace of its own (the backend's ports are fixed)."""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts", "fuzz"))
import backend_harness as bh  # noqa: E402

PHOTO_BYTES = 5 << 20
LUA = r'''
wrk.method = "GET"
for name, value in string.gmatch(os.getenv("PHOTO_HEADERS"), "([^\n:]+): ([^\n]*)") do wrk.headers[name] = value end
done = function(summary, latency, requests)
  io.write(string.format('PHOTOJSON {"requests":%d,"seconds":%f,"p99_us":%d,"errors":%d}\n', summary.requests,
    summary.duration / 1e6, latency:percentile(99), summary.errors.status + summary.errors.read + summary.errors.timeout))
end
'''


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def one_side(program, folder, clients, seconds, script):
    backend = bh.Backend(program, folder)
    try:
        shop = bh.Shop.initialise()
        photo = b"\xFF\xD8\xFF\xE0" + b"p" * (PHOTO_BYTES - 6) + b"\xFF\xD9"
        status, body = bh.request("POST", "/api/open-orders/photo", photo, shop.headers())
        photo_id = bh.data_of(status, body)["garment_photo_id"]
        headers = shop.headers()
        del headers["X-Operation-ID"]
        del headers["Content-Type"]
        env = dict(os.environ, PHOTO_HEADERS="\n".join("%s: %s" % kv for kv in headers.items()))
        url = "http://127.0.0.1:41888/api/open-orders/photo?garment_photo_id=" + photo_id
        out = {}
        for c in clients:
            subprocess.run(["wrk", "-t1", "-c1", "-d1s", "-s", script, url], env=env, capture_output=True)
            before = cpu_seconds(backend.process.pid)
            run = subprocess.run(["wrk", "-t%d" % min(c, 4), "-c%d" % c, "-d%ds" % seconds, "-s", script, url],
                                 env=env, capture_output=True, text=True)
            cpu = cpu_seconds(backend.process.pid) - before
            line = [l for l in run.stdout.splitlines() if l.startswith("PHOTOJSON ")]
            got = json.loads(line[0][len("PHOTOJSON "):])
            mib = got["requests"] * PHOTO_BYTES / float(1 << 20)
            out[c] = {"cpu_ms_per_mib": cpu * 1e3 / max(mib, 1e-9), "mib_s": mib / got["seconds"],
                      "p99_ms": got["p99_us"] / 1e3, "errors": got["errors"]}
        return out
    finally:
        backend.stop()


def spread(values):
    values = sorted(values)
    return "%.3f (%.3f..%.3f)" % (statistics.median(values), values[0], values[-1])


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("programs", nargs="+")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--seconds", type=int, default=4)
    parser.add_argument("--clients", default="1,16,64")
    args = parser.parse_args()
    clients = [int(c) for c in args.clients.split(",")]
    os.environ["VELMORA_GARMENT_PHOTO_MIN_FREE_BYTES"] = "1"
    folder = tempfile.mkdtemp(prefix="velmora-photo-")
    script = os.path.join(folder, "photo.lua")
    with open(script, "w") as f:
        f.write(LUA)
    lock = bh.PortsLock()
    got = {}  # (program index, clients) -> list of figures
    try:
        for r in range(args.rounds):
            for k in range(len(args.programs)):
                i = (k + r) % len(args.programs)
                side = one_side(args.programs[i], os.path.join(folder, "r%d-p%d" % (r, i)), clients, args.seconds,
                                script)
                for c, f in side.items():
                    print("round %d %s -c%d: %.3f ms/MiB, %.0f MiB/s, p99 %.1f ms, %d errors"
                          % (r + 1, args.programs[i], c, f["cpu_ms_per_mib"], f["mib_s"], f["p99_ms"], f["errors"]))
                    got.setdefault((i, c), []).append(f)
        print("\nmedians of %d rounds (min..max)" % args.rounds)
        for c in clients:
            for i, program in enumerate(args.programs):
                fs = got[(i, c)]
                print("-c%-3d %-40s cpu ms/MiB %-24s MiB/s %-30s p99 ms %s"
                      % (c, program, spread([f["cpu_ms_per_mib"] for f in fs]), spread([f["mib_s"] for f in fs]),
                         spread([f["p99_ms"] for f in fs])))
            for i in range(1, len(args.programs)):
                mine, other = got[(0, c)], got[(i, c)]
                print("-c%-3d first/%s: cpu/MiB %sx, MiB/s %sx" % (
                    c, args.programs[i],
                    spread([a["cpu_ms_per_mib"] / b["cpu_ms_per_mib"] for a, b in zip(mine, other)]),
                    spread([a["mib_s"] / b["mib_s"] for a, b in zip(mine, other)])))
    finally:
        lock.release()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
