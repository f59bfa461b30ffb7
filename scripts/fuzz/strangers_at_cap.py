#!/usr/bin/env python3
"""Floods the backend's connection table with peers that show no credentials and times a till's fresh requests.

Starts the backend on a private folder, initialises a shop with a selling and
a signing-in terminal, then for each form named in --forms holds --peers
connections from a process of their own, each opened again as soon as it
ends, while for --seconds a till signs in, sells, loads the first page and
asks for /health on fresh connections in turn (and asks for /health with its
head sent in three pieces 0.1 s apart, as over a slow link, and in 8-byte
pieces 2 ms apart; with
--late-head-ms, also with its head sent that long after connecting, as a
till's whose one segment was lost on a long link and sent again; with
--paused-head-ms, also a sale whose head comes in two pieces that long apart,
its X-Terminal-ID and X-API-Key lines whole in the first, as a till's over a
link that stalls, and beside it /health whose keyless head pauses as long:
that one gives way at the cap, and is reported but not judged), and sells
on a kept-alive connection. With --till-netns the till works from that
network namespace (one of the runner's own test hosts, linked to the
backend's over an emulated long or lossy link) and reaches the backend at
--till-address; --fresh-lanes runs that many fresh-request tills at once:

    connect-only    connected, nothing sent
    partial-head    "GET /health HTTP/1.1\\r\\nHost: ...\\r\\n", then nothing
    slow-head       a request head, one byte every 0.5 s (--pace-ms)
    head-pieces-7   the same head, 7 bytes at a time
    head-pieces-9   the same head, 9 bytes at a time
    long-first-piece  the same head, its first 600 bytes at once, then 7 at a time
    churn-made-up   a realtime upgrade naming one made-up terminal id and key,
                    closed once answered and opened again at once
    churn-leaked    the host till's realtime upgrade (its id and key, no
                    session), closed once answered and opened again at once

Prints each kind's p50/p99/max (the pieced /health's include its own 0.2 s
of pauses, the late one's its wait before its head), resets and failures, what the peers saw and how many SYNs the
kernel turned away meanwhile, its backlog full (a till's among them waits
for its kernel to send it again, a second on); a form passes when every
till request completed and each fresh kind's p99 is within 1 s. --quiet
first times the till alone. --descriptors sets the backend's descriptor limit (4,096 for the
wide forms, with --peers 6000). Each form runs only when named:

    unshare -rn sh -c 'ip link set lo up && scripts/fuzz/strangers_at_cap.py \\
        build-test/src-backend/app/velmora-pos-backend --forms connect-only,partial-head,slow-head --peers 2000'
    unshare -rn sh -c 'ip link set lo up && scripts/fuzz/strangers_at_cap.py \\
        build-test/src-backend/app/velmora-pos-backend --forms connect-only,churn-made-up,churn-leaked \\
        --peers 6000 --descriptors 4096'
    unshare -rn sh -c 'ip link set lo up && scripts/fuzz/strangers_at_cap.py \\
        build-test/src-backend/app/velmora-pos-backend --forms connect-only --late-head-ms 1600 --peers 2000'
    unshare -rn sh -c 'ip link set lo up && scripts/fuzz/strangers_at_cap.py \\
        build-test/src-backend/app/velmora-pos-backend --forms head-pieces-7,head-pieces-9,long-first-piece \\
        --pace-ms 250 --peers 6000 --descriptors 4096'
    unshare -rn sh -c 'ip link set lo up && scripts/fuzz/strangers_at_cap.py \\
        build-test/src-backend/app/velmora-pos-backend --forms head-pieces-7 --pace-ms 250 \\
        --paused-head-ms 320 --peers 2000'
    ip netns exec BACKEND-NS scripts/fuzz/strangers_at_cap.py build-test/src-backend/app/velmora-pos-backend \
        --forms connect-only --peers 2000 --till-netns /run/netns/TILL-NS --till-address 10.77.0.1 \
        --fresh-lanes 6 --seconds 60

The last needs the two namespaces made beforehand, the till's linked to the
backend's (delay and loss on the link, and the backend's port forwarded from
its link address to loopback, since the backend listens on loopback only).
Loopback, or the runner's own namespaces, only; not run in CI: it holds the
ports lock for the whole run.
"""

import argparse
import collections
import ctypes
import heapq
import http.client
import json
import multiprocessing
import os
import resource
import selectors
import socket
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import backend_harness as bh  # noqa: E402
import connection_table as ct  # noqa: E402
import sales_soak  # noqa: E402

HOST = "127.0.0.1"
FORMS = ["connect-only", "partial-head", "slow-head", "head-pieces-7", "head-pieces-9", "long-first-piece",
         "churn-made-up", "churn-leaked"]
# The slow heads' pieces: the first, then each after it, in bytes.
HEAD_PIECES = {"slow-head": (1, 1), "head-pieces-7": (7, 7), "head-pieces-9": (9, 9), "long-first-piece": (600, 7)}
MAX_PEERS = 8000
MAX_SECONDS = 300
SLOW_HEAD = ("GET /health HTTP/1.1\r\nHost: %s:%d\r\n" % (HOST, bh.API_PORT)).encode() + b"X-Pad: 1\r\n" * 200
# A till's /health head, as sent in pieces or late.
HEALTH_HEAD = ("GET /health HTTP/1.1\r\nHost: %s:%d\r\nUser-Agent: caja\r\nAccept: */*\r\n\r\n"
               % (HOST, bh.API_PORT)).encode()
THIRD = -(-len(HEALTH_HEAD) // 3)
# How often a slow head's next byte goes, unless --pace-ms says.
SLOW_EVERY = 0.5
MAX_LANES = 32
CLONE_NEWNET = 0x40000000


class TillPlace:
    """Where the till's threads work from: a network namespace (None: this one) and the backend's address there."""

    def __init__(self, netns=None, address=HOST):
        self.netns = netns
        self.address = address

    def enter(self):
        """Moves the calling thread (only) into the till's namespace; sockets it opens after are the till's."""
        if not self.netns:
            return
        fd = os.open(self.netns, os.O_RDONLY)
        try:
            if ctypes.CDLL(None, use_errno=True).setns(fd, CLONE_NEWNET) != 0:
                raise OSError(ctypes.get_errno(), "setns " + self.netns)
        finally:
            os.close(fd)

    def connection(self, timeout):
        """A connection to the backend from the till's place; its Host still names the loopback listener."""
        address = self.address

        class Reached(http.client.HTTPConnection):
            def connect(self):
                self.sock = socket.create_connection((address, bh.API_PORT), self.timeout)
                self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        return Reached(HOST, bh.API_PORT, timeout=timeout)


class Strangers:
    """`count` connections of `form`, each opened again once it ends; `head` the churners' upgrade."""

    def __init__(self, form, count, head=None, pace=SLOW_EVERY):
        self.form = form
        self.count = count
        self.head = head
        self.pace = pace
        self.selector = selectors.DefaultSelector()
        self.held = 0
        self.tally = collections.Counter()
        # (when, sequence, socket, state): the slow heads' next bytes
        self.due = []
        self.sequence = 0

    def first_bytes(self):
        if self.form == "partial-head":
            return ("GET /health HTTP/1.1\r\nHost: %s:%d\r\n" % (HOST, bh.API_PORT)).encode()
        if self.form in HEAD_PIECES:
            return SLOW_HEAD[:HEAD_PIECES[self.form][0]]
        if self.form.startswith("churn"):
            return self.head
        return b""

    def open_one(self):
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.setblocking(False)
        try:
            sock.connect((HOST, bh.API_PORT))
        except BlockingIOError:
            pass
        except OSError:
            sock.close()
            self.tally["connect failed"] += 1
            return False
        state = {"connected": False, "sent": 0, "open": True}
        self.selector.register(sock, selectors.EVENT_WRITE, state)
        self.held += 1
        self.tally["opened"] += 1
        return True

    def drop(self, sock, state, why):
        if not state["open"]:
            return
        state["open"] = False
        self.selector.unregister(sock)
        sock.close()
        self.held -= 1
        self.tally[why] += 1

    def connected(self, sock, state):
        state["connected"] = True
        first = self.first_bytes()
        try:
            if first:
                sock.send(first)
        except OSError:
            self.drop(sock, state, "reset")
            return
        state["sent"] = len(first)
        self.selector.modify(sock, selectors.EVENT_READ, state)
        if self.form in HEAD_PIECES:
            self.sequence += 1
            heapq.heappush(self.due, (time.monotonic() + self.pace, self.sequence, sock, state))

    def readable(self, sock, state):
        try:
            data = sock.recv(65536)
        except BlockingIOError:
            return
        except OSError:
            self.drop(sock, state, "reset")
            return
        if data.startswith(b"HTTP/1.1 "):
            self.tally["answered " + data[9:12].decode(errors="replace")] += 1
            if self.form.startswith("churn"):
                self.drop(sock, state, "closed after the answer")
                return
        if not data:
            self.drop(sock, state, "closed by the backend")

    def trickle(self, now):
        while self.due and self.due[0][0] <= now:
            _, _, sock, state = heapq.heappop(self.due)
            if not state["open"]:
                continue
            try:
                piece = SLOW_HEAD[state["sent"] % len(SLOW_HEAD):][:HEAD_PIECES[self.form][1]]
                sock.send(piece)
                state["sent"] += len(piece)
            except OSError:
                self.drop(sock, state, "reset")
                continue
            self.sequence += 1
            heapq.heappush(self.due, (now + self.pace, self.sequence, sock, state))

    def run(self, stop):
        while not stop.is_set():
            while self.held < self.count and self.open_one():
                pass
            for key, events in self.selector.select(timeout=0.01):
                sock, state = key.fileobj, key.data
                if not state["connected"]:
                    failure = sock.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR)
                    if failure:
                        self.drop(sock, state, "connect failed")
                    else:
                        self.connected(sock, state)
                    continue
                self.readable(sock, state)
            self.trickle(time.monotonic())
        for key in list(self.selector.get_map().values()):
            key.fileobj.close()


class StrangersProcess:
    """Strangers in a process of their own: their work never delays the till's requests timed in this one."""

    def __init__(self, form, count, head=None, pace=SLOW_EVERY):
        context = multiprocessing.get_context("fork")
        self.stop = context.Event()
        self.ready = context.Event()
        self.results = context.Queue()
        self.tally = collections.Counter()
        self.process = context.Process(target=self.child, args=(form, count, head, pace), daemon=True)

    def child(self, form, count, head, pace):
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, count + 256)), hard))
        strangers = Strangers(form, count, head, pace)
        watcher = threading.Thread(target=lambda: (time.sleep(3.0), self.ready.set()), daemon=True)
        watcher.start()
        strangers.run(self.stop)
        self.results.put(dict(strangers.tally))

    def start(self):
        self.process.start()
        self.ready.wait(30)

    def finish(self):
        self.stop.set()
        self.tally.update(self.results.get(timeout=120))
        self.process.join()


def listen_overflows():
    """The network namespace's count of connections its listeners' full backlogs turned away (SYNs dropped)."""
    try:
        with open("/proc/net/netstat") as netstat:
            lines = netstat.read().splitlines()
    except OSError:
        return -1
    for names, values in zip(lines[::2], lines[1::2]):
        if names.startswith("TcpExt:"):
            row = dict(zip(names.split()[1:], values.split()[1:]))
            return int(row.get("ListenOverflows", -1))
    return -1


def outcome_of(exchange):
    """(outcome, detail) of `exchange`, a function giving the answer's response once read whole."""
    try:
        response = exchange()
    except (ConnectionResetError, BrokenPipeError, http.client.RemoteDisconnected) as failure:
        return "reset", type(failure).__name__
    except (OSError, http.client.HTTPException) as failure:
        return "failed", type(failure).__name__
    return ("completed", None) if response.status == 200 else ("failed", str(response.status))


def sent_in_pieces(connection, pieces, gap, nodelay=True):
    """The outcome of a request whose bytes go as `pieces` on `connection`, `gap` seconds apart (an empty first
    piece: the rest that long after connecting)."""

    def exchange():
        connection.connect()
        if nodelay:
            connection.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        for at, piece in enumerate(pieces):
            if at:
                time.sleep(gap)
            if piece:
                connection.sock.sendall(piece)
        response = http.client.HTTPResponse(connection.sock, method="GET")
        response.begin()
        response.read()
        return response
    return outcome_of(exchange)


def pieced_health(connection, size, gap):
    """GET /health with its head in pieces of `size` bytes `gap` seconds apart, as a till's over a slow link or
    written in small pieces."""
    return sent_in_pieces(connection, [HEALTH_HEAD[at:at + size] for at in range(0, len(HEALTH_HEAD), size)], gap)


def late_health(connection, late):
    """GET /health with its head sent `late` seconds after the connection is made."""
    return sent_in_pieces(connection, [b"", HEALTH_HEAD], late, nodelay=False)


def paused_sale(item_id, seller):
    """A sale's head and body in two pieces: its request line and credential lines, then the rest."""
    create, _ = ct.sale_steps(item_id)
    body = json.dumps(create).encode()
    first = "POST /api/open_orders/create HTTP/1.1\r\nHost: %s:%d\r\nX-Terminal-ID: %s\r\nX-API-Key: %s\r\n" % (
        HOST, bh.API_PORT, seller["X-Terminal-ID"], seller["X-API-Key"])
    others = {name: value for name, value in seller.items() if name not in ("X-Terminal-ID", "X-API-Key")}
    others.update({"X-Operation-ID": bh.new_operation_id(), "Content-Length": str(len(body))})
    rest = "".join("%s: %s\r\n" % line for line in others.items()) + "\r\n"
    return first.encode(), rest.encode() + body


def health(connection):
    def exchange():
        connection.request("GET", "/health")
        response = connection.getresponse()
        response.read()
        return response
    return outcome_of(exchange)


def till(seconds, timeout, item_id, seller, signer, late=0.0, place=None, lanes=1, paused=0.0, unjudged=None):
    """For `seconds`: sign-ins, sales, first pages and /health on fresh connections in turn (`lanes` such tills at
    once), a segmented /health beside them, and sales on a kept-alive connection, all from `place`; the tally by
    kind (the keyless paused head's in `unjudged`)."""
    tally = ct.TimedTally()
    end = time.monotonic() + seconds
    place = place or TillPlace()

    def link():
        return place.connection(timeout)

    def once(kind, send):
        connection = link()
        ct.timed_exchange(tally, kind, connection, send)
        connection.close()

    def sale(kind, connection):
        create, settle = ct.sale_steps(item_id)
        data = None
        for action, body in (("open_orders/create", create), ("open_orders/settle", None)):
            used = connection or link()
            headers = dict(seller, **{"X-Operation-ID": bh.new_operation_id()})
            body = body if body is not None else settle(data)
            outcome, data = ct.timed_exchange(tally, kind, used, lambda c: ct.till_exchange(c, action, body, headers))
            if connection is None or outcome != "completed":
                used.close()
            if outcome != "completed":
                return None
        return connection

    def sign_in(connection):
        return ct.till_exchange(connection, "auth/login", {"account": "admin", "password": bh.ADMIN_PASSWORD},
                                signer)

    def fresh():
        steps = [lambda: once("sign-in, fresh connection", sign_in),
                 lambda: sale("sale, fresh connections", None),
                 lambda: once("first page load, fresh", ct.page_load),
                 lambda: once("health, fresh connection", health)]
        while time.monotonic() < end:
            steps[0]()
            steps.append(steps.pop(0))
            time.sleep(0.1)

    def segmented():
        while time.monotonic() < end:
            once("health, head in 3 pieces", lambda connection: pieced_health(connection, THIRD, 0.1))
            time.sleep(0.1)
            once("health, head in 8-byte pieces", lambda connection: pieced_health(connection, 8, 0.002))
            time.sleep(0.1)

    def kept():
        connection = None
        while time.monotonic() < end:
            connection = sale("sale, kept-alive connection", connection or link())
            time.sleep(0.25)
        if connection:
            connection.close()

    def lost_segment():
        while time.monotonic() < end:
            once("health, head sent late", lambda connection: late_health(connection, late))
            time.sleep(0.2)

    def paused_heads():
        # /health's head, its last line 'paused' later.
        at = HEALTH_HEAD.index(b"Accept")
        keyless = [HEALTH_HEAD[:at], HEALTH_HEAD[at:]]
        while time.monotonic() < end:
            first, rest = paused_sale(item_id, seller)
            once("sale, head paused after its keys",
                 lambda connection: sent_in_pieces(connection, [first, rest], paused))
            time.sleep(0.2)
            connection = link()
            ct.timed_exchange(unjudged, "health, keyless head paused", connection,
                              lambda c: sent_in_pieces(c, keyless, paused))
            connection.close()
            time.sleep(0.2)

    def from_place(work):
        def run():
            place.enter()
            work()
        return threading.Thread(target=run)

    threads = [from_place(fresh) for _ in range(lanes)] + [from_place(segmented), from_place(kept)]
    if late > 0:
        threads.append(from_place(lost_segment))
    if paused > 0:
        threads.append(from_place(paused_heads))
    ct.run_all(threads)
    return tally


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("program", help="the backend program")
    parser.add_argument("--forms", required=True, help="comma-separated, of: " + ", ".join(FORMS))
    parser.add_argument("--peers", type=int, default=2000, help="the flood's connections, at most %d" % MAX_PEERS)
    parser.add_argument("--seconds", type=float, default=20.0, help="how long the till works beside each flood")
    parser.add_argument("--descriptors", type=int, help="the backend's soft and hard descriptor limit")
    parser.add_argument("--till-timeout", type=float, default=10.0, help="each till request's socket timeout")
    parser.add_argument("--quiet", action="store_true", help="first time the till with no flood")
    parser.add_argument("--late-head-ms", type=int, default=0,
                        help="also time /health with its head sent this long after connecting (0: not; at most 5,000)")
    parser.add_argument("--paused-head-ms", type=int, default=0,
                        help="also time a sale whose head pauses this long after its credential lines, and a keyless"
                             " /health head paused as long (0: not; at most 5,000)")
    parser.add_argument("--pace-ms", type=int, default=int(SLOW_EVERY * 1000),
                        help="the slow heads' pause between bytes, from 10 to 5,000 ms")
    parser.add_argument("--till-netns", help="the network namespace the till works from (a file, /run/netns/NAME)")
    parser.add_argument("--till-address", default=HOST, help="the backend's address as the till reaches it")
    parser.add_argument("--fresh-lanes", type=int, default=1,
                        help="fresh-request tills working at once, at most %d" % MAX_LANES)
    args = parser.parse_args()
    forms = bh.named_list(parser, "--forms", args.forms, FORMS)
    peers = min(max(args.peers, 1), MAX_PEERS)
    seconds = min(max(args.seconds, 1.0), MAX_SECONDS)
    timeout = min(max(args.till_timeout, 1.0), MAX_SECONDS)
    pace = min(max(args.pace_ms, 10), 5000) / 1000.0
    late = min(max(args.late_head_ms, 0), 5000) / 1000.0
    paused = min(max(args.paused_head_ms, 0), 5000) / 1000.0
    lanes = min(max(args.fresh_lanes, 1), MAX_LANES)
    if args.till_address != HOST and not args.till_netns:
        parser.error("--till-address names the backend as seen from --till-netns, a namespace of the runner's own")
    place = TillPlace(args.till_netns, args.till_address)
    folder = tempfile.mkdtemp(prefix="velmora-strangers-")
    lock = bh.PortsLock()
    failed = False
    backend = bh.Backend(args.program, os.path.join(folder, "run0"),
                         min(max(args.descriptors, 64), 1 << 20) if args.descriptors else None)
    try:
        shop = bh.Shop.initialise()
        web = os.path.join(folder, "run0", "web")
        with open(os.path.join(web, "index.html"), "wb") as out:
            out.write(b"<!doctype html><title>Caja</title>" + b" " * 2048)
        item_id = ct.prepare_sales(shop)
        seller = sales_soak.till_headers(*bh.register_terminal(shop, "Caja 2", "device-2"))
        signer = bh.Shop(*bh.register_terminal(shop, "Caja 3", "device-3")).terminal_headers()
        if args.quiet:
            unjudged = ct.TimedTally()
            ct.report_tally("quiet", till(seconds, timeout, item_id, seller, signer, late, place, lanes, paused,
                                          unjudged))
            ct.report_tally("quiet", unjudged)
        for form in forms:
            head = None
            if form == "churn-made-up":
                head = ct.refused_id_head()
            elif form == "churn-leaked":
                head = ct.websocket_head(shop, False)
            flood = StrangersProcess(form, peers, head, pace)
            flood.start()
            overflows = listen_overflows()
            unjudged = ct.TimedTally()
            tally = till(seconds, timeout, item_id, seller, signer, late, place, lanes, paused, unjudged)
            descriptors = ct.descriptors_of(backend.process.pid)
            overflows = listen_overflows() - overflows
            flood.finish()
            failed = not ct.report_tally(form, tally) or failed
            ct.report_tally(form, unjudged)
            print("%-14s %d peers; backend descriptors %d; SYNs the full backlog turned away meanwhile %d;"
                  " peers saw %s" % (form, peers, descriptors, overflows, dict(sorted(flood.tally.items()))))
            sys.stdout.flush()
            time.sleep(2.0)
        if not backend.alive():
            print("backend died")
            failed = True
    finally:
        if backend.alive():
            backend.stop()
        lock.release()
    return bh.finish(folder, failed)


if __name__ == "__main__":
    sys.exit(main())
