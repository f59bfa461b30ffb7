#!/usr/bin/env python3
"""A shop's installed certificate file damaged or replaced on disk, then the
certificate status read beside a sale.

For each provider (verifactu, ticketbai_araba), each form and each moment,
sets up a shop in a folder of its own, imports its certificate, turns the
fiscal method on and makes a 3.00 cash sale; then changes the installed
file `<data>/verifactu/verifactu-certificate.p12` as the form says:
  cut        cut to 300 bytes;
  overwritten  64 bytes in its middle overwritten;
  replaced   replaced by another certificate of the shop (holder "Otro
             titular", the same password);
  password   replaced by a certificate the password does not open.
Two more, each run only when named by --forms:
  other-company  replaced by another company's certificate (tax id
             B87654321, the same password);
  ec-key     replaced by a certificate of the shop whose key is EC (P-256),
             which a TicketBAI file cannot be signed with.
Moments: running (changed while the backend runs, after a status read) and
start (changed while it is stopped, then started again with the password
on its start-up line, as the shell gives it). Reads settings/global_read,
makes another 3.00 cash sale and asks one identity check
(clients/aeat-identity). Prints one line per run: the status, the holder,
whether the thumbprint shown is the other certificate's, the sale's answer
and the identity check's, with whether it reached the agency; then the
count of runs whose status did not tell the file in force: "unreadable"
exactly when the sale is refused and the identity check does not reach the
agency and, for "replaced", the new holder and thumbprint. Exits 1 when
any run did not.

The tax offices are pointed at a closed loopback port (a test build,
VELMORA_FISCAL_TEST_PEERS on): records wait, sales go on; the identity
service at a loopback port of the script's that counts the connections
made to it and closes each.

Usage: certificate_damaged.py BACKEND [--providers LIST] [--forms LIST] [--moments LIST]
Run it in a network namespace of its own to leave the ports lock free:
  unshare -n sh -c 'ip link set lo up && python3 scripts/fuzz/certificate_damaged.py BACKEND'
"""

import argparse
import json
import os
import socket
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import backend_harness as bh  # noqa: E402
import fiscal_trickle as ft  # noqa: E402
import folder_moved_fiscal as fm  # noqa: E402

PROVIDERS = ["verifactu", "ticketbai_araba"]
FORMS = ["cut", "overwritten", "replaced", "password"]
NAMED_FORMS = ["other-company", "ec-key"]  # run only when named
MOMENTS = ["running", "start"]
OTHER_HOLDER = {"replaced": "Otro titular", "other-company": "Otra Empresa SL", "ec-key": "Lavanderia Sol EC"}


def make_other_certificates(certs):
    """replaced.p12 (another holder, the shop's password), other-company.p12
    (another company's, the same password), ec-key.p12 (the shop's, an EC
    key) and wrong.p12 (another password); the thumbprint of each of the
    first three by form."""
    keys = {"replaced": ("rsa:2048", "Otro titular", "B12345678"),
            "other-company": ("rsa:2048", "Otra Empresa SL", "B87654321"),
            "ec-key": ("ec -pkeyopt ec_paramgen_curve:P-256", "Lavanderia Sol EC", "B12345678")}
    thumbprints = {}
    for form, (key, holder, tax_id) in keys.items():
        ft.openssl(certs, "openssl req -x509 -newkey %s -nodes -keyout %s.key -out %s.pem -days 400 "
                          "-subj '/CN=%s/serialNumber=IDCES-%s' && openssl pkcs12 -export -in %s.pem -inkey %s.key "
                          "-out %s.p12 -passout pass:secreto" % (key, form, form, holder, tax_id, form, form, form))
        out = subprocess.run(["openssl", "x509", "-in", os.path.join(certs, form + ".pem"), "-noout", "-fingerprint",
                              "-sha1"], check=True, capture_output=True, text=True).stdout
        thumbprints[form] = out.strip().split("=", 1)[1].replace(":", "").upper()
    ft.openssl(certs, "openssl pkcs12 -export -in client.pem -inkey client.key -out wrong.p12 -passout pass:otra")
    return thumbprints


class CountingPort:
    """A loopback port that counts the connections made to it and closes each."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]
        self.count = 0
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            self.count += 1
            conn.close()


def point_identity_at(port):
    """The identity service at the counting port, beside the closed offices."""
    peers = os.environ["VELMORA_FISCAL_PEERS"]
    with open(peers) as f:
        table = json.load(f)
    table["aeat_identity_production"] = "https://127.0.0.1:%d" % port
    with open(peers, "w") as f:
        json.dump(table, f)


def identity_check(shop, counting):
    """(error code or "", whether it reached the agency)."""
    before = counting.count
    status, body = bh.request("POST", "/api/clients/aeat-identity",
                              {"client_tax_id": "B12345674", "client_name": "Ana"}, shop.headers())
    error = (json.loads(body).get("error") or {}) if body else {}
    return error.get("code", "") or str(status), counting.count > before


def damage(form, installed, certs):
    if form == "cut":
        os.truncate(installed, 300)
    elif form == "overwritten":
        size = os.path.getsize(installed)
        with open(installed, "r+b") as f:
            f.seek(size // 2 - 32)
            f.write(b"\x5a" * 64)
    else:
        source = os.path.join(certs, "wrong.p12" if form == "password" else form + ".p12")
        staged = installed + ".new"
        with open(source, "rb") as f, open(staged, "wb") as g:
            g.write(f.read())
        os.replace(staged, installed)


def set_up(program, root, certs, provider):
    """The backend serving a shop with its fiscal method on and one sale made."""
    backend = fm.fiscal_backend(program, root)
    try:
        shop = bh.Shop.initialise()
        ft.switch_to_verifactu(shop, certs)
        if provider != "verifactu":
            ft.post(shop, "settings/global_update", {"fiscal_provider": provider})
        status, code = fm.sale(shop)
        if status != 200:
            raise RuntimeError("the first sale was refused: %d %s" % (status, code))
        if fm.certificate_status(shop) == "unreadable":
            raise RuntimeError("the imported certificate reads unreadable")
        return backend, shop
    except BaseException:
        backend.stop()
        raise


def one_run(program, root, certs, provider, form, moment, counting):
    """(global_read data, sale status, sale code, identity check) after the change."""
    backend, shop = set_up(program, root, certs, provider)
    installed = os.path.join(root, "data", "verifactu", "verifactu-certificate.p12")
    try:
        if moment == "start":
            backend.stop()
            damage(form, installed, certs)
            backend = fm.fiscal_backend(program, root)
            bh.wait_login()
            shop.sign_in()
        else:
            damage(form, installed, certs)
        read = ft.post(shop, "settings/global_read", {})
        status, code = fm.sale(shop)
        identity = identity_check(shop, counting)
    finally:
        backend.stop()
    return read, status, code, identity


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("backend")
    parser.add_argument("--providers", default=",".join(PROVIDERS))
    parser.add_argument("--forms", default=",".join(FORMS))
    parser.add_argument("--moments", default=",".join(MOMENTS))
    args = parser.parse_args()
    providers = bh.named_list(parser, "--providers", args.providers, PROVIDERS)
    forms = bh.named_list(parser, "--forms", args.forms, FORMS + NAMED_FORMS)
    moments = bh.named_list(parser, "--moments", args.moments, MOMENTS)

    folder = tempfile.mkdtemp(prefix="velmora-certificate-damaged-")
    certs = ft.closed_agency_peers(folder)
    thumbprints = make_other_certificates(certs)
    counting = CountingPort()
    point_identity_at(counting.port)
    lock = bh.PortsLock()
    runs = untold = 0
    failed = True
    try:
        for provider in providers:
            for form in forms:
                for moment in moments:
                    root = os.path.join(folder, "%s-%s-%s" % (provider, form, moment))
                    read, answer, code, (identity, reached) = one_run(args.backend, root, certs, provider, form,
                                                                      moment, counting)
                    status = read["fiscal_certificate_status"]
                    holder = read["fiscal_certificate_holder"]
                    own_thumbprint = read["fiscal_certificate_thumbprint_sha1"] == thumbprints.get(form)
                    unreadable = status == "unreadable"
                    told = unreadable == (answer != 200) and unreadable != reached
                    if form in OTHER_HOLDER:
                        told = told and holder == OTHER_HOLDER[form] and own_thumbprint
                    runs += 1
                    untold += not told
                    print("%-16s %-13s %-8s status=%-10s holder=%-17s other's thumbprint: %-3s sale 3.00: %d%s "
                          "identity: %s%s%s"
                          % (provider, form, moment, status, holder, "yes" if own_thumbprint else "no", answer,
                             " " + code if code else "", identity, " (reached the agency)" if reached else "",
                             "" if told else "  <- not told"))
        failed = False
    finally:
        lock.release()
    print("runs whose status did not tell the file in force: %d of %d" % (untold, runs))
    bh.finish(folder, failed or untold > 0)
    return 1 if failed or untold else 0


if __name__ == "__main__":
    sys.exit(main())
