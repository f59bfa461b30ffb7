#!/usr/bin/env python3
"""A Verifactu agency that answers one byte at a time, beside the backend.

Starts the loopback agency stand-in (tests/fakes/verifactu_stand_in.py) so
that its first TRICKLES answers come one byte every EVERY_MS and the later
ones at once, and the backend (a test build, VELMORA_FISCAL_TEST_PEERS on)
pointed at it; switches the shop to Verifactu, makes three sales and reads
orders/fiscal_pending every second for up to WATCH seconds. Prints each
change of pending_count and last_send_failed_at with the seconds since the
sales, the agency's requests and the backend's failed tries.

Usage: fiscal_trickle.py BACKEND [--watch S] [--every-ms N] [--trickles N]
(defaults: 400 s, 2000 ms, 1). Stops early once nothing is pending.
Run it in a network namespace of its own to leave the ports lock free:
  unshare -n sh -c 'ip link set lo up && python3 scripts/fuzz/fiscal_trickle.py BACKEND'
"""

import argparse
import hashlib
import hmac
import json
import os
import subprocess
import sys
import tempfile
import time
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import backend_harness as bh  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
STAND_IN = os.path.join(HERE, "..", "..", "tests", "fakes", "verifactu_stand_in.py")
IMPORT_PATH = "/api/desktop/fiscal/certificate/import"
HMAC_SECRET = b"c2VjcmV0"  # the harness's start-up line


def openssl(folder, command):
    subprocess.run("cd '%s' && %s" % (folder, command), shell=True, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_certificates(folder):
    openssl(folder, "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 "
                    "-subj '/CN=Agency Test CA'")
    openssl(folder, "openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj '/CN=127.0.0.1' "
                    "&& printf 'subjectAltName=IP:127.0.0.1' > san.ext && openssl x509 -req -in server.csr "
                    "-CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 -extfile san.ext")
    openssl(folder, "openssl req -x509 -newkey rsa:2048 -nodes -keyout client.key -out client.pem -days 30 "
                    "-subj '/CN=Lavanderia Sol/serialNumber=IDCES-B12345678' && openssl pkcs12 -export "
                    "-in client.pem -inkey client.key -out client.p12 -passout pass:secreto")


def closed_agency_peers(folder):
    """Test certificates in folder/certs and the tax offices pointed at a
    closed loopback port (VELMORA_FISCAL_PEERS); answers the certs folder."""
    certs = os.path.join(folder, "certs")
    os.makedirs(certs)
    make_certificates(certs)
    peers = os.path.join(folder, "peers.json")
    closed = "https://127.0.0.1:9"
    with open(peers, "w") as f:
        json.dump({"verifactu_test": closed, "ticketbai_araba_test": closed,
                   "trust_anchor_pem": os.path.join(certs, "ca.pem")}, f)
    os.environ["VELMORA_FISCAL_PEERS"] = peers
    return certs


def start_agency(folder, certs, script, options=None):
    records = os.path.join(folder, "agency")
    os.makedirs(records)
    script_file = os.path.join(folder, "script.json")
    with open(script_file, "w") as f:
        json.dump(script, f)
    port_file = os.path.join(folder, "port")
    process = subprocess.Popen(["python3", STAND_IN, port_file, script_file, records,
                                os.path.join(certs, "server.pem"), os.path.join(certs, "server.key"),
                                os.path.join(certs, "client.pem")] + ([json.dumps(options)] if options else []),
                               stderr=subprocess.DEVNULL)
    for _ in range(200):
        if os.path.exists(port_file):
            break
        time.sleep(0.05)
    with open(port_file) as f:
        port = int(f.read())
    peers = os.path.join(folder, "peers.json")
    with open(peers, "w") as f:
        json.dump({"verifactu_test": "https://127.0.0.1:%d" % port, "trust_anchor_pem": os.path.join(certs, "ca.pem")},
                  f)
    return process, records, peers


def post(shop, action, body):
    return bh.data_of(*bh.request("POST", "/api/" + action, body, shop.headers()))


def switch_to_verifactu(shop, certs):
    body = json.dumps({"password": "secreto", "source_path": os.path.join(certs, "client.p12")})
    signature = hmac.new(HMAC_SECRET, ("POST\n%s\n%s" % (IMPORT_PATH, body)).encode(), hashlib.sha256).hexdigest()
    bh.data_of(*bh.request("POST", IMPORT_PATH, body.encode(),
                           {"Content-Type": "application/json", "X-Velmora-Desktop-Signature": signature}))
    post(shop, "settings/global_update", {"fiscal_environment": "test", "fiscal_provider": "verifactu"})
    post(shop, "cash_sessions/open", {"opening_amount": "100.00"})


def sale(shop):
    post(shop, "open_orders/create", {
        "open_order_id": str(uuid.uuid4()),
        "items": [{"name": "Camisa", "price": "3.00", "quantity": "3"}],
        "payment": {"items": [], "payments": [{"payment_method": "cash", "amount": "9.00"}],
                    "invoice_type": "simplified"}})


def agency_requests(records, since):
    try:
        with open(os.path.join(records, "requests.log")) as f:
            return ["request %s at %.1f s" % (line.split()[0], float(line.split()[1]) - since) for line in f]
    except OSError:
        return []


def failed_tries(log_file):
    out = []
    with open(log_file, errors="replace") as f:
        for line in f:
            if "batch transport failed" in line:
                out.append(line.strip())
    return out


def watch_pending(shop, start, watch):
    """Reads orders/fiscal_pending every second for up to WATCH s, printing
    each change with the seconds since START; stops once nothing is pending.
    Answers the last (pending_count, last_send_failed_at) seen."""
    seen = None
    while time.time() - start < watch:
        pending = post(shop, "orders/fiscal_pending", {})
        state = (pending["pending_count"], pending["last_send_failed_at"])
        if state != seen:
            print("%6.1f s  pending_count=%s last_send_failed_at=%s" % ((time.time() - start,) + state))
            seen = state
        if state[0] == 0:
            break
        time.sleep(1.0)
    return seen


def run_with_agency(program, prefix, script, work, options=None):
    """Starts the agency stand-in with SCRIPT and the backend PROGRAM pointed
    at it, switches the shop to Verifactu, calls WORK(shop, backend, records),
    prints the backend's failed tries, and stops both."""
    folder = tempfile.mkdtemp(prefix=prefix)
    certs = os.path.join(folder, "certs")
    os.makedirs(certs)
    make_certificates(certs)
    agency, records, peers = start_agency(folder, certs, script, options)
    os.environ["VELMORA_FISCAL_PEERS"] = peers
    lock = bh.PortsLock()
    backend = None
    failed = True
    try:
        backend = bh.Backend(program, os.path.join(folder, "backend"))
        shop = bh.Shop.initialise()
        switch_to_verifactu(shop, certs)
        work(shop, backend, records)
        for line in failed_tries(backend.log.name):
            print("backend " + line)
        failed = False
    finally:
        if backend and backend.alive():
            backend.stop()
        agency.terminate()
        agency.wait()
        lock.release()
    return bh.finish(folder, failed)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("backend")
    parser.add_argument("--watch", type=float, default=400.0)
    parser.add_argument("--every-ms", type=int, default=2000)
    parser.add_argument("--trickles", type=int, default=1)
    args = parser.parse_args()

    def work(shop, backend, records):
        for _ in range(3):
            sale(shop)
        start = time.time()
        print("3 sales made; agency answers %d time(s) one byte every %d ms, then at once"
              % (args.trickles, args.every_ms))
        seen = watch_pending(shop, start, args.watch)
        print("%6.1f s  watch ended: pending_count=%s last_send_failed_at=%s"
              % ((time.time() - start,) + seen))
        for line in agency_requests(records, start):
            print("agency " + line)

    trickle = {"kind": "trickle", "every_ms": args.every_ms, "seconds": args.watch + 60}
    return run_with_agency(args.backend, "velmora-fiscal-trickle-", [trickle] * args.trickles, work)


if __name__ == "__main__":
    sys.exit(main())
