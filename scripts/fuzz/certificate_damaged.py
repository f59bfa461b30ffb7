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
Moments: running (changed while the backend runs, after a status read) and
start (changed while it is stopped, then started again with the password
on its start-up line, as the shell gives it). Reads settings/global_read
and makes another 3.00 cash sale. Prints one line per run: the status, the
holder, whether the thumbprint shown is the other certificate's and the
sale's answer; then the count of runs whose status did not tell the file
in force: "unreadable" exactly when the sale is refused and, for
"replaced", the new holder and thumbprint. Exits 1 when any run did not.

The tax offices are pointed at a closed loopback port (a test build,
VELMORA_FISCAL_TEST_PEERS on): records wait, sales go on.

Usage: certificate_damaged.py BACKEND [--providers LIST] [--forms LIST] [--moments LIST]
Run it in a network namespace of its own to leave the ports lock free:
  unshare -n sh -c 'ip link set lo up && python3 scripts/fuzz/certificate_damaged.py BACKEND'
"""

import argparse
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import backend_harness as bh  # noqa: E402
import fiscal_trickle as ft  # noqa: E402
import folder_moved_fiscal as fm  # noqa: E402

PROVIDERS = ["verifactu", "ticketbai_araba"]
FORMS = ["cut", "overwritten", "replaced", "password"]
MOMENTS = ["running", "start"]


def make_other_certificates(certs):
    """other.p12 (another holder, the shop's password) and wrong.p12 (another
    password); the thumbprint of other.p12's certificate."""
    ft.openssl(certs, "openssl req -x509 -newkey rsa:2048 -nodes -keyout other.key -out other.pem -days 400 "
                      "-subj '/CN=Otro titular/serialNumber=IDCES-B12345678' && openssl pkcs12 -export "
                      "-in other.pem -inkey other.key -out other.p12 -passout pass:secreto")
    ft.openssl(certs, "openssl pkcs12 -export -in client.pem -inkey client.key -out wrong.p12 -passout pass:otra")
    out = subprocess.run(["openssl", "x509", "-in", os.path.join(certs, "other.pem"), "-noout", "-fingerprint",
                          "-sha1"], check=True, capture_output=True, text=True).stdout
    return out.strip().split("=", 1)[1].replace(":", "").upper()


def damage(form, installed, certs):
    if form == "cut":
        os.truncate(installed, 300)
    elif form == "overwritten":
        size = os.path.getsize(installed)
        with open(installed, "r+b") as f:
            f.seek(size // 2 - 32)
            f.write(b"\x5a" * 64)
    else:
        source = os.path.join(certs, "other.p12" if form == "replaced" else "wrong.p12")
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


def one_run(program, root, certs, provider, form, moment):
    """(global_read data, sale status, sale code) after the change."""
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
    finally:
        backend.stop()
    return read, status, code


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("backend")
    parser.add_argument("--providers", default=",".join(PROVIDERS))
    parser.add_argument("--forms", default=",".join(FORMS))
    parser.add_argument("--moments", default=",".join(MOMENTS))
    args = parser.parse_args()
    providers = bh.named_list(parser, "--providers", args.providers, PROVIDERS)
    forms = bh.named_list(parser, "--forms", args.forms, FORMS)
    moments = bh.named_list(parser, "--moments", args.moments, MOMENTS)

    folder = tempfile.mkdtemp(prefix="velmora-certificate-damaged-")
    certs = ft.closed_agency_peers(folder)
    other_thumbprint = make_other_certificates(certs)
    lock = bh.PortsLock()
    runs = untold = 0
    failed = True
    try:
        for provider in providers:
            for form in forms:
                for moment in moments:
                    root = os.path.join(folder, "%s-%s-%s" % (provider, form, moment))
                    read, answer, code = one_run(args.backend, root, certs, provider, form, moment)
                    status = read["fiscal_certificate_status"]
                    holder = read["fiscal_certificate_holder"]
                    own_thumbprint = read["fiscal_certificate_thumbprint_sha1"] == other_thumbprint
                    told = (status == "unreadable") == (answer != 200)
                    if form == "replaced":
                        told = told and holder == "Otro titular" and own_thumbprint
                    runs += 1
                    untold += not told
                    print("%-16s %-12s %-8s status=%-10s holder=%-14s other's thumbprint: %-3s sale 3.00: %d%s%s"
                          % (provider, form, moment, status, holder, "yes" if own_thumbprint else "no", answer,
                             " " + code if code else "", "" if told else "  <- not told"))
        failed = False
    finally:
        lock.release()
    print("runs whose status did not tell the file in force: %d of %d" % (untold, runs))
    bh.finish(folder, failed or untold > 0)
    return 1 if failed or untold else 0


if __name__ == "__main__":
    sys.exit(main())
