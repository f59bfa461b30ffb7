#!/usr/bin/env python3
"""The tills' /ws channels beside strangers, key changes and floods.

Starts the backend on a private folder and initialises a shop. Forms (each
runs only when --forms names it, or "all"):

    restart-strangers  --tills (12) terminals, each with a realtime and a
                       print channel; the backend stopped and started again,
                       while --strangers (1,200) clients open GET /ws with
                       made-up ids from before its first /health; the tills
                       come back one by one over --spread (1) seconds and
                       reopen their channels (after Retry-After on a 429, as
                       the pages do, else after 0.2 s). Prints the channels'
                       up times from their first open (p50, p99, max) and
                       the answers the tills got. Target: every channel up
                       within 1 s p99, no 429.
    key-change-print   --rounds (20) rounds: a terminal's print channel up,
                       then its key changed (terminals/unbind) while more
                       print channels open with the old key; once answered,
                       the terminal's shell opens its channel with the new
                       key and a test print is sent to it. Prints the old-key
                       channels still open 1 s after the change's answer
                       without a close frame, and the prints answered 200
                       that no channel of the new key took (lost). Target:
                       none open, none lost.
    flood-one-key      a till's kept-alive and fresh sales for --seconds
                       alone, then beside one terminal's 8 channels (4
                       realtime, 4 print) sending text frames as fast as they
                       can, reopened when closed. Target: kept-alive sale p99
                       within twice the quiet one.
    flood-keys-text    the same beside --keys (16) terminals' 8 channels each.
    flood-keys-pings   the same, the channels sending pings.

    unshare -rn sh -c 'ip link set lo up && scripts/fuzz/channels_beside_strangers.py \\
        build/src-backend/app/velmora-pos-backend --forms all'

Loopback only; not run in CI: it holds the ports lock for the whole run.
"""

import argparse
import base64
import collections
import json
import multiprocessing
import os
import random
import select
import socket
import struct
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import backend_harness as bh  # noqa: E402
import connection_table as ct  # noqa: E402
import sales_soak  # noqa: E402

FORMS = ["restart-strangers", "key-change-print", "flood-one-key", "flood-keys-text", "flood-keys-pings"]
HOST = "127.0.0.1"
MAX_SECONDS = 120
MAX_STRANGERS = 4000
MAX_TILLS = 32
MAX_ROUNDS = 100
MAX_KEYS = 32
# Per terminal and kind, the backend's default: 8 channels a terminal.
CHANNELS_PER_KIND = 4


def upgrade_head(terminal_id, api_key, capability):
    target = "/ws?terminal_id=%s&api_key=%s&capability=%s" % (terminal_id, api_key, capability)
    lines = ["GET %s HTTP/1.1" % target, "Host: %s:%d" % (HOST, bh.API_PORT), "Connection: Upgrade",
             "Upgrade: websocket", "Sec-WebSocket-Version: 13",
             "Sec-WebSocket-Key: %s" % base64.b64encode(os.urandom(16)).decode()]
    return ("\r\n".join(lines) + "\r\n\r\n").encode()


def client_frame(opcode, payload):
    """A masked frame (the mask all zero, so the payload goes as it is)."""
    size = len(payload)
    if size < 126:
        head = struct.pack("!BB", 0x80 | opcode, 0x80 | size)
    elif size < 65536:
        head = struct.pack("!BBH", 0x80 | opcode, 0x80 | 126, size)
    else:
        head = struct.pack("!BBQ", 0x80 | opcode, 0x80 | 127, size)
    return head + b"\0\0\0\0" + payload


class Channel:
    """One /ws connection: its answer's status, then its frames."""

    def __init__(self, terminal_id, api_key, capability, timeout=10.0):
        self.status, self.retry_after, self.buffer = 0, None, b""
        self.sock = socket.create_connection((HOST, bh.API_PORT), timeout=timeout)
        self.sock.sendall(upgrade_head(terminal_id, api_key, capability))
        while b"\r\n\r\n" not in self.buffer:
            piece = self.sock.recv(4096)
            if not piece:
                break
            self.buffer += piece
        head, _, self.buffer = self.buffer.partition(b"\r\n\r\n")
        lines = head.split(b"\r\n")
        parts = lines[0].split(b" ") if lines else []
        self.status = int(parts[1]) if len(parts) > 1 and parts[1].isdigit() else 0
        for line in lines[1:]:
            name, _, value = line.partition(b":")
            if name.strip().lower() == b"retry-after" and value.strip().isdigit():
                self.retry_after = int(value.strip())

    def take(self, count):
        while len(self.buffer) < count:
            piece = self.sock.recv(65536)
            if not piece:
                raise ConnectionError("closed")
            self.buffer += piece
        taken, self.buffer = self.buffer[:count], self.buffer[count:]
        return taken

    def frame(self, timeout):
        """(opcode, payload) of the next message, its fragments joined; pings answered."""
        self.sock.settimeout(timeout)
        message_opcode, message = None, b""
        while True:
            first, second = self.take(2)
            size = second & 0x7F
            if size == 126:
                size = struct.unpack("!H", self.take(2))[0]
            elif size == 127:
                size = struct.unpack("!Q", self.take(8))[0]
            payload = self.take(size)
            opcode = first & 0x0F
            if opcode == 0x9:
                self.sock.sendall(client_frame(0xA, payload))
                continue
            if opcode >= 0x8:
                return opcode, payload
            if opcode != 0x0:
                message_opcode = opcode
            message += payload
            if first & 0x80:
                return message_opcode, message

    def close_code(self, timeout):
        """The close code the backend sent within `timeout`; 0 for a close with none, None when it sent no close
        frame by then (or the connection ended without one: -1)."""
        end = time.monotonic() + timeout
        try:
            while time.monotonic() < end:
                opcode, payload = self.frame(max(0.01, end - time.monotonic()))
                if opcode == 0x8:
                    return struct.unpack("!H", payload[:2])[0] if len(payload) >= 2 else 0
        except socket.timeout:
            return None
        except (OSError, ConnectionError):
            return -1
        return None

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass


def new_shop(program, folder):
    backend = bh.Backend(program, folder)
    shop = bh.Shop.initialise()
    return backend, shop


# restart-strangers

def reopen_until_up(terminal_id, api_key, capability, since, limit, results, answers, guard, delay):
    """Opens the channel `delay` seconds after `since` and again until it is up; the time from that first open."""
    time.sleep(delay)
    since = time.monotonic()
    while time.monotonic() < since + limit:
        try:
            channel = Channel(terminal_id, api_key, capability, timeout=5)
        except OSError:
            with guard:
                answers["failed"] += 1
            time.sleep(0.2)
            continue
        with guard:
            answers[channel.status] += 1
        if channel.status == 101:
            with guard:
                results.append((time.monotonic() - since, channel))
            return
        channel.close()
        time.sleep(channel.retry_after if channel.status == 429 and channel.retry_after else 0.2)
    with guard:
        results.append((None, None))


def run_restart_strangers(program, folder, args):
    backend, shop = new_shop(program, folder)
    tills = [bh.register_terminal(shop, "Caja %d" % (n + 2), "device-%d" % n) for n in range(args.tills)]
    for terminal_id, api_key in tills:
        for capability in ("realtime", "print"):
            channel = Channel(terminal_id, api_key, capability)
            assert channel.status == 101, channel.status
            channel.close()
    backend.stop()
    # The strangers knock from before the listener is back.
    churn = ct.UpgradeChurnProcess(args.strangers, ct.stranger_head)
    churn.start()
    time.sleep(1.0)
    backend = None
    for attempt in range(5):
        try:
            backend = bh.Backend(program, folder)
            break
        except RuntimeError:
            # The listener's port not free again yet: started once more.
            time.sleep(1.0)
    if backend is None:
        churn.finish()
        raise RuntimeError("the backend did not start again")
    since = time.monotonic()
    results, answers, guard = [], collections.Counter(), threading.Lock()
    # The tills come back one after the other, over --spread seconds.
    threads = [threading.Thread(target=reopen_until_up,
                                args=(t, k, c, since, 60, results, answers, guard, random.uniform(0, args.spread)),
                                daemon=True)
               for t, k in tills for c in ("realtime", "print")]
    for thread in threads:
        thread.start()
    bh.wait_login()
    login = time.monotonic() - since
    for thread in threads:
        thread.join()
    churn.finish()
    times = sorted(t for t, _ in results if t is not None)
    for _, channel in results:
        if channel:
            channel.close()
    up = len(times)
    total = len(threads)
    p99 = sales_soak.percentile(times, 0.99) if times else float("inf")
    print("restart-strangers  %d of %d channels up, each from its first open (within %.1f s of the first /health):"
          " p50 %.2f s, p99 %.2f s, max %.2f s (database started after %.2f s); tills' answers %s;"
          " %d strangers' answers %s"
          % (up, total, args.spread, sales_soak.percentile(times, 0.5) if times else -1, p99,
             times[-1] if times else -1, login, dict(sorted(answers.items(), key=str)), args.strangers,
             dict(sorted(churn.answers.items()))))
    backend.stop()
    return up == total and p99 <= 1.0 and answers[429] == 0


# key-change-print

def open_old_key_channels(terminal_id, api_key, count, opened, capability):
    for _ in range(count):
        try:
            channel = Channel(terminal_id, api_key, capability, timeout=5)
        except OSError:
            continue
        if channel.status == 101:
            opened.append(channel)
        else:
            channel.close()
        time.sleep(0.002)


def print_taken(channel, timeout=3.0):
    """Whether a print task came on `channel` within `timeout`; acknowledged, as the shell does once printed."""
    try:
        opcode, payload = channel.frame(timeout)
        task = json.loads(payload) if opcode == 0x1 else {}
        if task.get("type") != "print_task":
            return False
        channel.sock.sendall(client_frame(0x1, json.dumps({"type": "print_ack", "task_id": task["task_id"]}).encode()))
        return True
    except (OSError, ConnectionError, ValueError, KeyError):
        return False


def run_key_change_print(program, folder, args):
    backend, shop = new_shop(program, folder)
    lingering = lost = early_queued = 0
    codes = collections.Counter()
    for n in range(args.rounds):
        terminal_id, api_key = bh.register_terminal(shop, "Caja K%d" % n, "device-k%d" % n)
        printer = bh.data_of(*bh.request("POST", "/api/printers/save", {
            "name": "Cocina %d" % n, "execution_terminal_id": terminal_id,
            "connection": {"printer_connection_type": "tcp", "printer_connection_host": "127.0.0.1",
                           "printer_connection_port": 9},
            "settings": {"paper_size": "80mm", "is_cut_enabled": True}}, shop.headers()))
        test_print = ("POST", "/api/printers/test", {"printer_id": printer["printer_id"]})
        shell = Channel(terminal_id, api_key, "print")
        assert shell.status == 101, shell.status
        opened = []
        openers = [threading.Thread(target=open_old_key_channels, args=(terminal_id, api_key, 6, opened, capability))
                   for capability in ("print", "realtime", "print", "realtime")]
        for opener in openers:
            opener.start()
        time.sleep(0.005 * (n % 5))
        new_key = bh.data_of(*bh.request("POST", "/api/terminals/unbind", {"terminal_id": terminal_id},
                                         shop.headers()))["api_key"]
        answered = time.monotonic()
        for opener in openers:
            opener.join()
        # The first print after the change, before the shell has its new key's channel: refused (409), or
        # queued for that channel.
        first, _ = bh.request(*test_print, headers=shop.headers())
        early_queued += first == 200
        for channel in [shell] + opened:
            code = channel.close_code(max(0.05, answered + 1.0 - time.monotonic()))
            codes[code] += 1
            if code is None:
                lingering += 1
        activated = bh.data_of(*bh.request("POST", "/api/terminals/activate",
                                           {"api_key": new_key, "device_uuid": "device-k%d-again" % n,
                                            "language": "es"},
                                           {"X-Velmora-Client-Version": bh.APP_VERSION,
                                            "Content-Type": "application/json"}))
        again = Channel(terminal_id, activated["api_key"], "print")
        if first == 200 and not print_taken(again):
            lost += 1
        # Its channel just opened: a 409 until the backend has listed it is asked again, as a till would.
        deadline = time.monotonic() + 2.0
        second, _ = bh.request(*test_print, headers=shop.headers())
        while second == 409 and time.monotonic() < deadline:
            time.sleep(0.05)
            second, _ = bh.request(*test_print, headers=shop.headers())
        if second != 200 or not print_taken(again):
            lost += 1
        for channel in [shell, again] + opened:
            channel.close()
    print("key-change-print   %d rounds: old-key channels still open 1 s after the change %d (close codes %s);"
          " first prints after the change answered 200 with no channel of the new key %d; prints lost %d"
          % (args.rounds, lingering, dict(sorted(codes.items(), key=str)), early_queued, lost))
    backend.stop()
    return lingering == 0 and lost == 0 and early_queued == 0


# flood-*

def flood_channel(terminal_id, api_key, capability, frame, stop, counts, guard):
    """One channel sending `frame` as fast as the backend takes it (what it sends back read and dropped), reopened
    when it ends, until `stop`."""
    batch = memoryview(frame * max(1, 65536 // len(frame)))
    while not stop.is_set():
        try:
            channel = Channel(terminal_id, api_key, capability, timeout=5)
        except OSError:
            time.sleep(0.05)
            continue
        if channel.status != 101:
            with guard:
                counts["answer %d" % channel.status] += 1
            channel.close()
            time.sleep(0.05)
            continue
        with guard:
            counts["opened"] += 1
        sent, offset = 0, 0
        channel.sock.setblocking(False)
        try:
            while not stop.is_set():
                readable, writable, _ = select.select([channel.sock], [channel.sock], [], 0.5)
                if readable and not channel.sock.recv(65536):
                    break  # ended by the backend
                if writable:
                    try:
                        n = channel.sock.send(batch[offset:])
                    except BlockingIOError:
                        continue
                    sent += n
                    # The batch is whole frames: once it is all out it starts again.
                    offset = (offset + n) % len(batch)
        except OSError:
            pass
        with guard:
            counts["bytes sent"] += sent
            counts["ended"] += 1
        channel.close()


def flood_child(keys, kind, stop, results):
    counts, guard = collections.Counter(), threading.Lock()
    threads = []
    for terminal_id, api_key in keys:
        for capability in ("realtime", "print"):
            if kind == "pings":
                frame = client_frame(0x9, b"ping")
            elif capability == "print":
                frame = client_frame(0x1, b'{"task_id":"0","type":"print_ack"}')
            else:
                frame = client_frame(0x1, b'{"type":"hello"}')
            for _ in range(CHANNELS_PER_KIND):
                threads.append(threading.Thread(target=flood_channel,
                                                args=(terminal_id, api_key, capability, frame, stop, counts, guard),
                                                daemon=True))
    for thread in threads:
        thread.start()
    stop.wait()
    for thread in threads:
        thread.join()
    results.put(dict(counts))


def backend_cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def run_flood(form, program, folder, args):
    backend, shop = new_shop(program, folder)
    with open(os.path.join(folder, "web", "index.html"), "wb") as out:
        out.write(b"<!doctype html><title>Caja</title>")
    item_id = ct.prepare_sales(shop)
    seller = sales_soak.till_headers(*bh.register_terminal(shop, "Caja 2", "device-2"))
    signer = bh.Shop(*bh.register_terminal(shop, "Caja 3", "device-3")).terminal_headers()
    count = 1 if form == "flood-one-key" else args.keys
    keys = [bh.register_terminal(shop, "Flood %d" % n, "flood-%d" % n) for n in range(count)]
    cpu_before, started = backend_cpu_seconds(backend.process.pid), time.monotonic()
    quiet = ct.till_traffic(args.seconds, 10, item_id, seller, signer)
    quiet_cores = (backend_cpu_seconds(backend.process.pid) - cpu_before) / (time.monotonic() - started)
    context = multiprocessing.get_context("fork")
    stop, results = context.Event(), context.Queue()
    child = context.Process(target=flood_child, args=(keys, "pings" if form.endswith("pings") else "text", stop,
                                                      results), daemon=True)
    child.start()
    time.sleep(1.0)
    cpu_before, started = backend_cpu_seconds(backend.process.pid), time.monotonic()
    busy = ct.till_traffic(args.seconds, 10, item_id, seller, signer)
    cores = (backend_cpu_seconds(backend.process.pid) - cpu_before) / (time.monotonic() - started)
    stop.set()
    counts = results.get(timeout=120)
    child.join()
    ok = ct.report_tally(form + " quiet", quiet)
    ok = ct.report_tally(form, busy) and ok
    kept = "sale, kept-alive connection"
    quiet_p99 = sales_soak.percentile(sorted(quiet.taken.get(kept, [0.0])), 0.99)
    busy_p99 = sales_soak.percentile(sorted(busy.taken.get(kept, [0.0])), 0.99)
    print("%-18s %d channels of %d terminal(s): %s; backend %.2f cores quiet, %.2f beside them; kept-alive sale p99"
          " %.3f s quiet, %.3f s beside them" % (form, count * 2 * CHANNELS_PER_KIND, count,
                                                 dict(sorted(counts.items())), quiet_cores, cores, quiet_p99, busy_p99))
    backend.stop()
    return ok and busy_p99 <= 2 * quiet_p99


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("program")
    parser.add_argument("--forms", required=True, help="comma-separated, or all: " + ", ".join(FORMS))
    parser.add_argument("--tills", type=int, default=12, help="restart-strangers: at most %d" % MAX_TILLS)
    parser.add_argument("--strangers", type=int, default=1200, help="restart-strangers: at most %d" % MAX_STRANGERS)
    parser.add_argument("--spread", type=float, default=1.0, help="restart-strangers: the seconds over which the"
                        " tills come back, at most %d" % MAX_SECONDS)
    parser.add_argument("--rounds", type=int, default=20, help="key-change-print: at most %d" % MAX_ROUNDS)
    parser.add_argument("--keys", type=int, default=16, help="flood-keys-*: at most %d" % MAX_KEYS)
    parser.add_argument("--seconds", type=float, default=15, help="flood-*: per phase, at most %d" % MAX_SECONDS)
    args = parser.parse_args()
    forms = FORMS if args.forms == "all" else [f for f in args.forms.split(",") if f]
    unknown = [f for f in forms if f not in FORMS]
    if unknown or not forms:
        parser.error("unknown forms: %s" % ", ".join(unknown))
    if not (0 < args.tills <= MAX_TILLS and 0 < args.strangers <= MAX_STRANGERS and 0 < args.rounds <= MAX_ROUNDS
            and 0 < args.keys <= MAX_KEYS and 0 < args.seconds <= MAX_SECONDS and 0 <= args.spread <= MAX_SECONDS):
        parser.error("a count or time past its bound")
    lock = bh.PortsLock()
    failed = False
    try:
        for form in forms:
            folder = tempfile.mkdtemp(prefix="velmora-channels-")
            if form == "restart-strangers":
                ok = run_restart_strangers(args.program, folder, args)
            elif form == "key-change-print":
                ok = run_key_change_print(args.program, folder, args)
            else:
                ok = run_flood(form, args.program, folder, args)
            failed = bh.finish(folder, not ok) != 0 or failed
    finally:
        lock.release()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
