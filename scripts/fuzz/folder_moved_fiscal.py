#!/usr/bin/env python3
"""A shop folder with its fiscal method on, moved, copied or restored from a
tar backup at another path, then selling.

For each provider (verifactu, ticketbai_araba) and each form, sets up a shop
in a folder, imports its certificate, turns the fiscal method on and makes a
3.00 cash sale; stops the backend, then:
  moved         renames the data folder to another path;
  copied        copies it beside its original and makes the original's
                certificate one the password does not open;
  copied-bare   copies it beside its original and removes the original's
                certificate;
  tar           restores a tar backup at another path and removes the
                original folder.
It starts the backend on the new folder (the certificate password on its
start-up line, as the shell gives it), reads fiscal_certificate_status and
makes another 3.00 cash sale. Prints one line per provider and form and
exits 1 when a sale after the change was refused. --strace runs that
backend under `strace -f -e trace=openat` and prints how many of its opens
named a file in the original folder (copies: never its certificate).

The tax offices are pointed at a closed loopback port (a test build,
VELMORA_FISCAL_TEST_PEERS on): records wait, sales go on.

Usage: folder_moved_fiscal.py BACKEND [--providers LIST] [--forms LIST]
Run it in a network namespace of its own to leave the ports lock free:
  unshare -n sh -c 'ip link set lo up && python3 scripts/fuzz/folder_moved_fiscal.py BACKEND'
"""

import argparse
import json
import os
import shutil
import sys
import tarfile
import tempfile
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import backend_harness as bh  # noqa: E402
import fiscal_trickle as ft  # noqa: E402

PROVIDERS = ["verifactu", "ticketbai_araba"]
FORMS = ["moved", "copied", "copied-bare", "tar"]
PASSWORD = "secreto"


def fiscal_backend(program, folder, trace=None):
    """The harness's backend with the certificate password on its start-up
    line; with `trace`, its opens written there by strace."""
    prefix = ["strace", "-f", "-qq", "-e", "trace=openat", "-o", trace] if trace else []
    return bh.Backend(program, folder, prefix=prefix, line_extra={"fiscal_certificate_password": PASSWORD})


def sale(shop):
    """A 3.00 cash sale: (status, error code)."""
    status, body = bh.request("POST", "/api/open_orders/create", {
        "open_order_id": str(uuid.uuid4()),
        "items": [{"name": "Camisa", "price": "3.00", "quantity": "1"}],
        "payment": {"items": [], "payments": [{"payment_method": "cash", "amount": "3.00"}],
                    "invoice_type": "simplified"}}, shop.headers())
    error = (json.loads(body).get("error") or {}) if body else {}
    return status, error.get("code", "")


def certificate_status(shop):
    return ft.post(shop, "settings/global_read", {})["fiscal_certificate_status"]


def set_up(program, root, certs, provider):
    backend = fiscal_backend(program, root)
    try:
        shop = bh.Shop.initialise()
        ft.switch_to_verifactu(shop, certs)
        if provider != "verifactu":
            ft.post(shop, "settings/global_update", {"fiscal_provider": provider})
        status, code = sale(shop)
        if status != 200:
            raise RuntimeError("the first sale was refused: %d %s" % (status, code))
        return shop
    finally:
        backend.stop()


def change(form, old_root, new_root, certs):
    """Lays out the new folder from the old one as the form says."""
    old_data, new_data = os.path.join(old_root, "data"), os.path.join(new_root, "data")
    os.makedirs(new_root)
    installed = os.path.join(old_data, "verifactu", "verifactu-certificate.p12")
    if form == "moved":
        os.rename(old_data, new_data)
    elif form in ("copied", "copied-bare"):
        shutil.copytree(old_data, new_data, symlinks=True)
        os.remove(installed)
        if form == "copied":
            ft.openssl(certs, "openssl pkcs12 -export -in client.pem -inkey client.key -out other.p12 "
                              "-passout pass:otra")
            shutil.copyfile(os.path.join(certs, "other.p12"), installed)
    else:
        backup = os.path.join(os.path.dirname(old_root), os.path.basename(old_root) + ".tar")
        with tarfile.open(backup, "w") as tar:
            tar.add(old_data, arcname="data")
        shutil.rmtree(old_root)
        with tarfile.open(backup) as tar:
            tar.extractall(new_root)
        os.remove(backup)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("backend")
    parser.add_argument("--providers", default=",".join(PROVIDERS))
    parser.add_argument("--forms", default=",".join(FORMS))
    parser.add_argument("--strace", action="store_true")
    args = parser.parse_args()
    providers = bh.named_list(parser, "--providers", args.providers, PROVIDERS)
    forms = bh.named_list(parser, "--forms", args.forms, FORMS)

    folder = tempfile.mkdtemp(prefix="velmora-folder-moved-fiscal-")
    certs = ft.closed_agency_peers(folder)
    lock = bh.PortsLock()
    refused = 0
    failed = True
    try:
        for provider in providers:
            for form in forms:
                old_root = os.path.join(folder, "%s-%s-original" % (provider, form))
                new_root = os.path.join(folder, "%s-%s-elsewhere" % (provider, form))
                shop = set_up(args.backend, old_root, certs, provider)
                change(form, old_root, new_root, certs)
                trace = os.path.join(folder, "%s-%s.strace" % (provider, form)) if args.strace else None
                backend = fiscal_backend(args.backend, new_root, trace)
                try:
                    bh.wait_login()
                    shop.sign_in()
                    status = certificate_status(shop)
                    answer, code = sale(shop)
                finally:
                    backend.stop()
                refused += answer != 200
                opened = ""
                if trace:
                    with open(trace, errors="replace") as f:
                        opened = "  opens in the original folder: %d" % sum('"%s/' % old_root in line for line in f)
                print("%-16s %-12s fiscal_certificate_status=%-10s sale 3.00: %d%s%s"
                      % (provider, form, status, answer, " " + code if code else "", opened))
        failed = False
    finally:
        lock.release()
    print("sales refused after the change: %d" % refused)
    bh.finish(folder, failed or refused > 0)
    return 1 if failed or refused else 0


if __name__ == "__main__":
    sys.exit(main())
