#!/usr/bin/env python3
"""The shell's stored secrets beside a shop's starts, driven through the
real shell's line mode (velmora-pos-desktop --command-lines, its backend
from the resources/ beside it; the tax offices at the loopback agency
stand-in, a test build).

Each form runs only when named by --forms:

pending-unreadable: for each of a table of pending certificate passwords
entries that do not read as a list of texts (a text, a number, null, a
list holding a number, broken JSON), a shop with its certificate in force
and that entry beside its password (file store): a new shell starts the
backend, then the shop signs in, reads its certificate and makes a 3.00
sale. Prints per entry the start's answer, the certificate's status, the
sale's answer, the shell log's WARN lines naming the entry and whether a
password was written anywhere in the log.

imports-cut: IMPORTS times, an import of the shop's own file re-exported
under a password of its own is cut before its answer (the backend stopped
with SIGSTOP, the import's password seen pending in the store, then shell
and backend killed, as at a power cut), and a new shell starts the backend.
Prints the imports refused before their post, the longest pending entry
seen, then one more import answered and the status after the next start.

partial-backup: a shop kept by the system secret service (run under
desktop/tools/secret_service_session.sh) is backed up whole; for each way
of a backup put back in part (only pos.db; no pos.db; pos.db of 0 bytes; a
key source of 0 bytes; a damaged pos.db) a new folder gets that part, a
shell starts it (refused), then only what the message names is put back
from the backup and a new shell starts it. Prints per way the message's
first words, whether the refused start left a velmora-pos-folder-id, a
keyring/ or a credentials file in the folder, and the status and sale
after the start the message leads to. With --kept, each shell runs as a
window without a session bus does, in a kept keyring session on its folder
(desktop/tools/kept_keyring_session.sh; the backup then holds keyring/ too).

Exits 1 when a start was refused for an entry, an import past the first
was refused before its post, a start read anything but "valid" or
"expiring", a sale was refused, a password reached the log, or a refused
folder got a folder id, keyring or credentials file.

Usage: shell_secrets.py BACKEND --forms FORM[,FORM] [--imports N] [--shell PROGRAM] [--kept]
  unshare -n sh -c 'ip link set lo up && python3 scripts/fuzz/shell_secrets.py BACKEND --forms imports-cut'
  (partial-backup: unshare -n sh -c 'ip link set lo up && sh desktop/tools/secret_service_session.sh \\
      python3 scripts/fuzz/shell_secrets.py BACKEND --forms partial-backup')
  (or: unshare -n sh -c 'ip link set lo up && python3 scripts/fuzz/shell_secrets.py BACKEND --forms partial-backup --kept')
"""

import argparse
import collections
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import backend_harness as bh  # noqa: E402
import fiscal_trickle as ft  # noqa: E402
import folder_moved_fiscal as fm  # noqa: E402
from certificate_in_force import children_of, start_agency  # noqa: E402
from two_windows import Shell  # noqa: E402
from window_beside_run_script import settled_state  # noqa: E402

FORMS = ["pending-unreadable", "imports-cut", "partial-backup"]
PENDING = "laundry-fiscal-certificate-password-pending"
CURRENT = "laundry-fiscal-certificate-password"
OWN_PASSWORD = "secreto"
BAD_ENTRIES = [("a text", '"nuevo"'), ("a number", "12"), ("null", "null"), ("a list holding a number", '["otra",1]'),
               ("broken JSON", '["otra"')]
# What a message names, as the backup holds it.
NAMED = ["pos.db", "db-crypto-source.json", "velmora-pos-folder-id", "verifactu/", "keyring/"]


KEPT_SESSION = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "desktop", "tools",
                            "kept_keyring_session.sh")


class KeyringShell(Shell):
    """A line-mode shell keeping its secrets in the session's secret service, or
    with `kept` in a kept keyring session of its own on `data`."""

    def __init__(self, program, home, data, kept=False):
        os.makedirs(home, exist_ok=True)
        env = dict(os.environ)
        env.update({"HOME": home, "XDG_CONFIG_HOME": os.path.join(home, "config"), "VELMORA_DESKTOP_DATA_DIR": data,
                    "VELMORA_DESKTOP_DOWNLOAD_DIR": os.path.join(home, "Downloads"),
                    "VELMORA_DESKTOP_UNKEYED_SECRETS_DIR": os.path.join(home, "none"),
                    "VELMORA_DESKTOP_RESOURCE_DIR": os.path.join(os.path.dirname(os.path.abspath(program)),
                                                                 "resources"),
                    "VELMORA_CONTROL_PLANE_ORIGIN": "https://127.0.0.1:9"})
        env.pop("VELMORA_DESKTOP_CREDENTIALS", None)
        command = [program, "--command-lines"]
        if kept:
            env.pop("DBUS_SESSION_BUS_ADDRESS", None)
            command = ["sh", KEPT_SESSION, data] + command
        self.err = open(os.path.join(home, "shell.err"), "ab")
        self.process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=self.err, env=env)
        self.next_id = 1
        self.buffer = b""


def start(shell):
    """The start's answer past "checking": (phase or "rejected", message)."""
    answer = settled_state(shell, shell.call("startup_start_host"))
    if "reject" in answer:
        return "rejected", answer["reject"]
    envelope = answer.get("resolve") or {}
    if envelope.get("error"):
        return envelope["error"].get("code"), envelope["error"].get("message") or ""
    data = envelope.get("data") or {}
    return data.get("phase"), data.get("message") or ""


def import_through(shell, path, password):
    """(200 or status or "rejected", code or text)."""
    answer = shell.call("import_fiscal_certificate", {"params": {"source_path": path, "password": password}})
    if "reject" in answer:
        return "rejected", answer["reject"][:80]
    error = (answer.get("resolve") or {}).get("error")
    return (200, "") if not error else (error.get("status"), error.get("code"))


def backend_of(shell):
    for kid in children_of(shell.process.pid):
        try:
            if os.path.basename(os.readlink("/proc/%d/exe" % kid)) == "velmora-pos-backend":
                return kid
        except OSError:
            pass
    return None


def kill_both(shell):
    backend = backend_of(shell)
    shell.process.kill()
    shell.process.wait()
    shell.err.close()
    if backend:
        try:
            os.kill(backend, signal.SIGKILL)
        except ProcessLookupError:
            pass
        for _ in range(500):
            if not os.path.exists("/proc/%d" % backend):
                break
            time.sleep(0.01)


def read_store(data):
    try:
        with open(os.path.join(data, "credentials.json")) as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


def signed_in_shop(shop):
    bh.wait_login()
    shop.sign_in()
    status = fm.certificate_status(shop)
    sold = fm.sale(shop)
    return status, sold


class FileShop:
    """A shop set up through a line-mode shell with a file store in its data folder."""

    def __init__(self, program, root, certs, provider):
        self.program = program
        self.root = root
        self.data = os.path.join(root, "data")
        self.count = 0
        shell = self.open()
        if start(shell)[0] not in ("needs_init", "login"):
            raise RuntimeError("the new folder did not start")
        self.shop = bh.Shop.initialise()
        if import_through(shell, os.path.join(certs, "client.p12"), OWN_PASSWORD)[0] != 200:
            raise RuntimeError("the shop's certificate was not imported")
        ft.post(self.shop, "settings/global_update", {"fiscal_environment": "test", "fiscal_provider": provider})
        ft.post(self.shop, "cash_sessions/open", {"opening_amount": "100.00"})
        shell.close()

    def open(self):
        self.count += 1
        return Shell(self.program, os.path.join(self.root, "home-%d" % self.count), self.data)


def write_store(data, store):
    with open(os.path.join(data, "credentials.json"), "w") as f:
        json.dump(store, f)


def pending_unreadable(program, root, certs, provider):
    shop = FileShop(program, root, certs, provider)
    good = True
    log_path = os.path.join(shop.data, "velmora-pos.log")
    for name, entry in BAD_ENTRIES:
        store = read_store(shop.data)
        store[PENDING] = entry
        write_store(shop.data, store)
        with open(log_path, "rb") as f:
            log_from = len(f.read())
        shell = shop.open()
        try:
            phase, message = start(shell)
            status, sold = ("-", ("-", "")) if phase != "login" else signed_in_shop(shop.shop)
        finally:
            shell.close()
        with open(log_path, "rb") as f:
            log = f.read()[log_from:].decode("utf-8", "replace")
        warns = sum(1 for line in log.splitlines() if " WARN " in line and PENDING in line)
        leaked = OWN_PASSWORD in log or "nuevo" in log
        print("  pending-unreadable, %s: start %s%s; certificate %s; sale %s; WARN lines naming the entry %d; "
              "password in the log %s" % (name, phase, (" (%s)" % message[:80]) if phase == "rejected" else "",
                                          status, "%s %s" % sold if sold[1] else sold[0], warns, leaked))
        good &= phase == "login" and status in ("valid", "expiring") and sold[0] == 200 and warns == 1 and not leaked
    return good


def reexport(certs, n):
    """The shop's own file under a password of its own."""
    path = os.path.join(certs, "own-%d.p12" % n)
    password = "clave-%04d" % n
    ft.openssl(certs, "openssl pkcs12 -export -in client.pem -inkey client.key -out own-%d.p12 -passout pass:%s"
               % (n, password))
    return path, password


def imports_cut(program, root, certs, provider, imports):
    shop = FileShop(program, root, certs, provider)
    refused = collections.Counter()
    longest = 0
    statuses = collections.Counter()
    for n in range(imports):
        path, password = reexport(certs, n)
        shell = shop.open()
        started = start(shell)
        if started[0] != "login":
            raise RuntimeError("start %d did not reach login: %s %s" % (n, started[0], started[1][:120]))
        backend = backend_of(shell)
        os.kill(backend, signal.SIGSTOP)
        outcome = []
        importer = threading.Thread(target=lambda: outcome.append(_try(import_through, shell, path, password)))
        importer.start()
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and not outcome:
            if password in read_store(shop.data).get(PENDING, ""):
                break
            time.sleep(0.01)
        longest = max(longest, len(read_store(shop.data).get(PENDING, "")))
        kill_both(shell)
        importer.join()
        if outcome and outcome[0] and outcome[0][0] == "rejected":
            refused[outcome[0][1][:60]] += 1
    shell = shop.open()
    start(shell)
    bh.wait_login()
    shop.shop.sign_in()
    statuses["after the cuts"] = fm.certificate_status(shop.shop)
    path, password = reexport(certs, imports)
    last = import_through(shell, path, password)
    shell.close()
    shell = shop.open()
    start(shell)
    status, sold = signed_in_shop(shop.shop)
    shell.close()
    print("  imports-cut: %d imports cut before their answer; refused before their post %d %s; longest pending "
          "entry %d characters; status after the cuts %s; the next import %s; status after the next start %s; "
          "sale %s" % (imports, sum(refused.values()), sorted(refused.items()), longest, statuses["after the cuts"],
                       "%s %s" % last if last[1] else last[0], status, "%s %s" % sold if sold[1] else sold[0]))
    return not refused and last[0] == 200 and status in ("valid", "expiring") and sold[0] == 200


def _try(function, *args):
    try:
        return function(*args)
    except Exception:  # the shell killed under it
        return None


def damage(path):
    with open(path, "r+b") as f:
        f.seek(4096 * 2)
        f.write(os.urandom(4096))


WAYS = [
    ("only pos.db", lambda backup, data: shutil.copy2(os.path.join(backup, "pos.db"), data)),
    ("no pos.db", lambda backup, data: _copy_all_but(backup, data, {"pos.db"})),
    ("pos.db of 0 bytes", lambda backup, data: (_copy_all_but(backup, data, set()),
                                                open(os.path.join(data, "pos.db"), "wb").close())),
    ("a key source of 0 bytes", lambda backup, data: (_copy_all_but(backup, data, set()),
                                                      open(os.path.join(data, "db-crypto-source.json"), "w").close())),
    ("a damaged pos.db", lambda backup, data: (_copy_all_but(backup, data, set()),
                                               damage(os.path.join(data, "pos.db")))),
]


def _copy_all_but(backup, data, left_out):
    for name in os.listdir(backup):
        if name in left_out:
            continue
        source = os.path.join(backup, name)
        if os.path.isdir(source):
            shutil.copytree(source, os.path.join(data, name))
        else:
            shutil.copy2(source, os.path.join(data, name))


def put_back_named(backup, data, message):
    """What the message names, from the backup (all of it for "the last whole backup" alone)."""
    way_out = message[message.find("put back"):] if "put back" in message else ""
    way_out = way_out.split(", or,")[0]
    named = [n for n in NAMED if n in way_out]
    for name in named:
        source = os.path.join(backup, name.rstrip("/"))
        target = os.path.join(data, name.rstrip("/"))
        if not os.path.exists(source):
            continue
        if os.path.isdir(source):
            if os.path.exists(target):
                shutil.rmtree(target)
            shutil.copytree(source, target)
        else:
            shutil.copy2(source, target)
    return named


def partial_backup(program, root, certs, provider, kept=False):
    if not kept and not os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        raise RuntimeError("partial-backup runs under desktop/tools/secret_service_session.sh (or with --kept)")
    data = os.path.join(root, "shop")
    count = [0]

    def shell_on(folder):
        count[0] += 1
        return KeyringShell(program, os.path.join(root, "home-%d" % count[0]), folder, kept)

    shell = shell_on(data)
    start(shell)
    shop = bh.Shop.initialise()
    if import_through(shell, os.path.join(certs, "client.p12"), OWN_PASSWORD)[0] != 200:
        raise RuntimeError("the shop's certificate was not imported")
    ft.post(shop, "settings/global_update", {"fiscal_environment": "test", "fiscal_provider": provider})
    ft.post(shop, "cash_sessions/open", {"opening_amount": "100.00"})
    shell.close()
    backup = os.path.join(root, "backup")
    os.makedirs(backup)
    for name in ["pos.db", "pos.db-wal", "db-crypto-source.json", "velmora-pos-folder-id", "verifactu"] + \
            (["keyring"] if kept else []):
        source = os.path.join(data, name)
        if os.path.isdir(source):
            shutil.copytree(source, os.path.join(backup, name))
        elif os.path.exists(source):
            shutil.copy2(source, os.path.join(backup, name))
    good = True
    for n, (way, put) in enumerate(WAYS):
        folder = os.path.join(root, "restored-%d" % n)
        os.makedirs(folder)
        put(backup, folder)
        before = set(os.listdir(folder))
        shell = shell_on(folder)
        phase, message = start(shell)
        shell.close()
        made = sorted(name for name in set(os.listdir(folder)) - before
                      if name in ("velmora-pos-folder-id", "keyring", "credentials.json"))
        named = put_back_named(backup, folder, message)
        shell = shell_on(folder)
        after, _ = start(shell)
        status, sold = ("-", ("-", ""))
        if after == "login":
            status, sold = signed_in_shop(shop)
        shell.close()
        print("  partial-backup, %s: refused %s \"%s…\"; made in the refused folder %s; put back %s; then %s, "
              "certificate %s, sale %s" % (way, phase, message[:48], made or "nothing", named, after, status,
                                           "%s %s" % sold if sold[1] else sold[0]))
        good &= phase == "failed" and not made and after == "login" and status in ("valid", "expiring") \
            and sold[0] == 200
    return good


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("backend")
    parser.add_argument("--forms", required=True)
    parser.add_argument("--imports", type=int, default=200)
    parser.add_argument("--kept", action="store_true", help="partial-backup: each shell in a kept keyring session "
                                                             "on its folder")
    parser.add_argument("--shell", help="velmora-pos-desktop with its resources/ beside it (by default the one of "
                                        "BACKEND's build)")
    args = parser.parse_args()
    forms = bh.named_list(parser, "--forms", args.forms, FORMS)
    if not 1 <= args.imports <= 1000:
        parser.error("--imports takes 1 to 1000")
    folder = tempfile.mkdtemp(prefix="velmora-shell-secrets-")
    certs = os.path.join(folder, "certs")
    os.makedirs(certs)
    ft.make_certificates(certs)
    program = args.shell or os.path.join(os.path.dirname(os.path.abspath(args.backend)), "..", "..", "desktop",
                                         "velmora-pos-desktop")
    lock = bh.PortsLock()
    good = True
    failed = True
    try:
        for form in forms:
            root = os.path.join(folder, form)
            os.makedirs(root)
            agency, _ = start_agency(root, certs, [])
            try:
                if form == "pending-unreadable":
                    good &= pending_unreadable(program, root, certs, "verifactu")
                elif form == "imports-cut":
                    good &= imports_cut(program, root, certs, "verifactu", args.imports)
                else:
                    good &= partial_backup(program, root, certs, "verifactu", args.kept)
            finally:
                agency.terminate()
                agency.wait()
        failed = False
    finally:
        lock.release()
    return bh.finish(folder, failed or not good)


if __name__ == "__main__":
    sys.exit(main())
