#!/usr/bin/env python3
"""Stop/start cycles of the backend beside local clients that keep connecting.

The API port 41888 (and the pages' 41889) lie in Linux's ephemeral range: a
local client connecting again and again while no backend listens is now and
then given the port as its own and connected to itself, which holds the
port. This runs --cycles stops and starts on one data folder beside:

  reconnect  --clients processes each connecting to 127.0.0.1:41888 in a
             plain loop (connect, close) as fast as they can;
  flood      --clients processes each sending a request without credentials
             on a fresh connection, reading the answer, and reopening at
             once, also while no backend listens (a keyless reopening flood).

It counts the starts that failed (the backend ended before it was healthy,
with its refusal), the slowest start and the clients' connections of the
port to itself. Target: 0 failed starts; a start waits for a port held only
for a moment. Runs in the caller's network namespace (best in one of its
own: ip netns exec NAME ...), holding the ports lock there.
"""

import argparse
import multiprocessing
import os
import socket
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import backend_harness as harness  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_PROGRAM = os.path.join(HERE, "..", "..", "build-test", "src-backend", "app", "velmora-pos-backend")
KEYLESS_HEAD = b"GET /api/catalog/items HTTP/1.1\r\nHost: 127.0.0.1:41888\r\nConnection: close\r\n\r\n"


def reconnect_loop(stop, selves):
    while not stop.is_set():
        s = socket.socket()
        try:
            s.connect(("127.0.0.1", harness.API_PORT))
            if s.getsockname() == s.getpeername():
                with selves.get_lock():
                    selves.value += 1
        except OSError:
            pass
        finally:
            s.close()


def flood_loop(stop, selves):
    while not stop.is_set():
        s = socket.socket()
        s.settimeout(5)
        try:
            s.connect(("127.0.0.1", harness.API_PORT))
            if s.getsockname() == s.getpeername():
                with selves.get_lock():
                    selves.value += 1
            s.sendall(KEYLESS_HEAD)
            while s.recv(65536):
                pass
        except OSError:
            pass
        finally:
            s.close()


def last_lines(path, count=3):
    try:
        with open(path, "rb") as f:
            lines = f.read().decode(errors="replace").splitlines()
    except OSError:
        return []
    return lines[-count:]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--program", default=DEFAULT_PROGRAM, help="backend program (default: this checkout's build-test)")
    parser.add_argument("--beside", choices=("reconnect", "flood"), default="reconnect")
    parser.add_argument("--cycles", type=int, default=100)
    parser.add_argument("--clients", type=int, default=4, help="client processes (default 4)")
    parser.add_argument("--start-limit", type=float, default=90.0, help="seconds a start may take (default 90)")
    parser.add_argument("--keep-folder", action="store_true", help="keep the run's folder (its backend.log) whatever came")
    args = parser.parse_args()
    program = os.path.abspath(args.program)
    if not os.access(program, os.X_OK):
        parser.error("no backend program at " + program)

    lock = harness.PortsLock()
    folder = tempfile.mkdtemp(prefix="velmora-restarts-")
    stop = multiprocessing.Event()
    selves = multiprocessing.Value("i", 0)
    target = reconnect_loop if args.beside == "reconnect" else flood_loop
    clients = [multiprocessing.Process(target=target, args=(stop, selves), daemon=True) for _ in range(args.clients)]
    for c in clients:
        c.start()
    failed, unclean, times, refusals = 0, 0, [], {}
    try:
        for cycle in range(args.cycles):
            began = time.monotonic()
            try:
                backend = harness.Backend(program, folder, wait_limit=args.start_limit)
            except RuntimeError as e:
                failed += 1
                tail = last_lines(os.path.join(folder, "backend.log"), 1)
                refusal = tail[-1] if tail else str(e)
                refusals[refusal] = refusals.get(refusal, 0) + 1
                print("cycle %d: start failed: %s" % (cycle + 1, refusal), flush=True)
                continue
            times.append(time.monotonic() - began)
            status = backend.stop()
            if status != 0:
                unclean += 1
            if (cycle + 1) % 10 == 0:
                print("cycle %d: %d failed starts so far, %d self-connections seen" %
                      (cycle + 1, failed, selves.value), flush=True)
    finally:
        stop.set()
        for c in clients:
            c.join(timeout=10)
        lock.release()
    times.sort()
    print("beside %s x%d: %d cycles, %d failed starts, %d stops with a status other than 0" %
          (args.beside, args.clients, args.cycles, failed, unclean))
    if times:
        print("start seconds: median %.2f, slowest %.2f" % (times[len(times) // 2], times[-1]))
    print("client connections of the port to itself: %d" % selves.value)
    for text, count in sorted(refusals.items(), key=lambda kv: -kv[1]):
        print("  %d x %s" % (count, text))
    if args.keep_folder:
        print("folder kept: " + folder)
        return 1 if failed else 0
    return harness.finish(folder, failed > 0)


if __name__ == "__main__":
    sys.exit(main())
