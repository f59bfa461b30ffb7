#!/usr/bin/env python3
"""Fuzzes the body of every action on a running backend with an initialised shop.

Each request carries valid terminal credentials, an ADMIN session and a fresh
operation id, so the body decoder and the handlers behind it are reached.
Every answer must be the JSON envelope; 5xx answers, answers outside the
envelope, dropped connections and a backend that dies are findings.

    scripts/fuzz/fuzz_actions.py build/src-backend/app/velmora-pos-backend --seconds 60

Not run in CI: it holds the ports lock for the whole run.
"""

import argparse
import collections
import json
import os
import random
import re
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import backend_harness as bh  # noqa: E402

ODD_STRINGS = ["", " ", "\u0000", "a\u0000b", "\t\n", "ñ班😀", "\u202e", "%s%n", "' OR 1=1 --", "../../etc/passwd",
               "NaN", "-0", "1e309", "9" * 40, "\ud7ff", "2025-02-30", "00:00", "x" * 300, "x" * 70000]
ODD_NUMBERS = [0, -1, 1, 2 ** 31, 2 ** 53 + 1, 2 ** 63 - 1, 2 ** 63, -2 ** 63, -2 ** 63 - 1, 2 ** 64, 0.5, -0.0,
               1e308, 12.345]


def load_contract(program, folder):
    """Action rows and the member names and string literals of the exported contract."""
    out = os.path.join(folder, "contracts", "contracts.ts")
    subprocess.run([program, "--export-contracts", out], check=True)
    with open(os.path.join(folder, "contracts", "action-calls.ts"), encoding="utf-8") as f:
        calls = f.read()
    actions = [dict(id=m[0], route=m[1], kind=m[2], access=m[3], recorded=m[4] == "true") for m in re.findall(
        r'\{id:"([^"]+)",route:"([^"]+)",kind:"([^"]+)",access:"([^"]+)",recorded:(true|false)\}', calls)]
    with open(out, encoding="utf-8") as f:
        types = f.read()
    names = sorted(set(re.findall(r"(\w+)\??: ", types)))
    literals = sorted(set(re.findall(r'"([^"\\]{1,40})"', types)))
    return actions, names, literals


class Generator:
    def __init__(self, rng, names, literals):
        self.rng = rng
        self.names = names
        self.literals = literals

    def string(self):
        r = self.rng.random()
        if r < 0.4:
            return self.rng.choice(self.literals)
        if r < 0.7:
            return self.rng.choice(ODD_STRINGS)
        return "".join(chr(self.rng.randint(32, 0x2FFF)) for _ in range(self.rng.randint(0, 20)))

    def value(self, depth=0):
        r = self.rng.random()
        if depth > 3 or r < 0.15:
            return self.rng.choice([None, True, False])
        if r < 0.4:
            return self.rng.choice(ODD_NUMBERS + [self.rng.randint(-1000, 1000)])
        if r < 0.7:
            return self.string()
        if r < 0.8:
            return [self.value(depth + 1) for _ in range(self.rng.randint(0, 4))]
        return self.object(depth + 1)

    def object(self, depth=0):
        members = {}
        for _ in range(self.rng.randint(0, 8)):
            key = self.rng.choice(self.names) if self.rng.random() < 0.85 else self.string()
            members[key] = self.value(depth)
        return members

    def body(self):
        """Raw request body bytes."""
        r = self.rng.random()
        text = json.dumps(self.object() if r < 0.8 else self.value())
        mutation = self.rng.random()
        if mutation < 0.55:
            return text.encode()
        if mutation < 0.65:
            return text[: self.rng.randint(0, len(text))].encode()
        if mutation < 0.72:
            data = bytearray(text.encode())
            for _ in range(self.rng.randint(1, 4)):
                data.insert(self.rng.randint(0, len(data)), self.rng.randint(0, 255))
            return bytes(data)
        if mutation < 0.78:
            key = json.dumps(self.rng.choice(self.names))
            return ("{%s:1,%s:2}" % (key, key)).encode()
        if mutation < 0.83:
            depth = self.rng.choice([100, 127, 128, 129, 5000])
            return ("[" * depth + "]" * depth).encode()
        if mutation < 0.88:
            return text.encode() + self.rng.choice([b" x", b"}", b"\x00", b",", b"\xff"])
        if mutation < 0.93:
            return text.replace('"', "'").encode()
        if mutation < 0.97:
            return self.rng.choice([b"", b"null", b"{}", b"[]", b"\xef\xbb\xbf{}", b"{\"\\ud800\":1}", b"1e999999"])
        return b"{\"a\":\"" + b"x" * (2 * 1024 * 1024) + b"\"}"


def is_envelope(body):
    try:
        value = json.loads(body)
    except ValueError:
        return False
    return isinstance(value, dict) and "data" in value and "error" in value


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("program")
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--seed", type=int, default=int(time.time()))
    args = parser.parse_args()
    rng = random.Random(args.seed)
    folder = tempfile.mkdtemp(prefix="velmora-fuzz-")
    actions, names, literals = load_contract(args.program, folder)
    generator = Generator(rng, names, literals)

    lock = bh.PortsLock()
    backend = bh.Backend(args.program, os.path.join(folder, "run0"))
    shop = bh.Shop.initialise()
    statuses = collections.Counter()
    findings = collections.defaultdict(list)
    requests = crashes = restarts = 0
    stopped = None
    started = time.monotonic()
    try:
        while time.monotonic() - started < args.seconds:
            for action in rng.sample(actions, len(actions)):
                body = generator.body()
                try:
                    status, answer = bh.request("POST", action["route"], body, shop.headers())
                except OSError as error:
                    status, answer = None, str(error).encode()
                requests += 1
                statuses[status] += 1
                if status is None or status >= 500 or not is_envelope(answer):
                    findings[(action["id"], status)].append((body[:200], answer[:300]))
                if not backend.alive() or status is None:
                    if not backend.alive():
                        crashes += 1
                        findings[(action["id"], "crash")].append((body[:200], b""))
                    # A fresh shop keeps the run going.
                    if backend.alive():
                        backend.stop()
                    restarts += 1
                    backend = bh.Backend(args.program, os.path.join(folder, "run%d" % restarts))
                    shop = bh.Shop.initialise()
                elif status == 401:
                    try:
                        shop.sign_in()
                    except RuntimeError:
                        restarts += 1
                        backend.stop()
                        backend = bh.Backend(args.program, os.path.join(folder, "run%d" % restarts))
                        shop = bh.Shop.initialise()
        stopped = backend.stop()
    finally:
        if backend.alive():
            backend.kill9()
        lock.release()
    elapsed = time.monotonic() - started
    print("seed %d: %d requests to %d actions in %.1f s (%.0f/s), %d crashes, %d fresh shops, exit status %s" % (
        args.seed, requests, len(actions), elapsed, requests / elapsed, crashes, restarts, stopped))
    print("statuses: " + ", ".join("%s=%d" % (k, v) for k, v in sorted(statuses.items(), key=lambda kv: str(kv[0]))))
    for (action, status), samples in sorted(findings.items(), key=lambda kv: str(kv[0])):
        body, answer = samples[0]
        print("FINDING %s %s x%d: body %r answer %r" % (action, status, len(samples), body, answer))
    return bh.finish(folder, bool(findings) or stopped != 0)


if __name__ == "__main__":
    sys.exit(main())
