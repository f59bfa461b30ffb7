#!/usr/bin/env python3
"""The installed certificate file replaced while identity checks run, and
certificate imports beside status reads and kills.

Each form runs only when named by --forms, for each pair of a fiscal method
and a certificate that cannot sign the shop's records (--pairs, by default
verifactu:other-company, ticketbai_araba:other-company,
ticketbai_araba:ec-key): another company's (tax id B87654321) or the shop's
with an EC key (P-256, which a TicketBAI file cannot be signed with), both
with the shop's password and issued under the agency's trusted client
certificate, so the agency would take either. Each pair runs in a shop of
its own: its certificate imported, its fiscal method on.

checks-waiting: RUNS times, with the shop's own file in force, the owner
sends two identity checks the agency answers after 1.2 s (they hold her
till's share of the places) and a third, which waits for a place; 0.3 s
later the file in force is replaced by the pair's file (renamed over it),
and a settings/global_read is made. Prints how many of the checks reached
the agency with the pair's certificate (the agency records the subject of
the client certificate each request came with), the third checks' answers
and the reads' statuses.

checks-in-turn: for SECONDS s the file in force is replaced every 50 ms by
the shop's own and the pair's in turn (each renamed over it) while two
loops send the owner's checks one after another, answered at once. Prints
how many checks reached the agency and how many of them with the pair's
certificate.

imports-read: IMPORTS imports of the pair's file (each refused) and IMPORTS
of another certificate of the shop and its own in turn (each accepted, the
same password), while a loop reads settings/global_read. Prints, beside
the refused ones, the reads that did not tell the shop's own file (another
status than its own, or another holder), and beside the accepted ones the
reads that said "unreadable".

imports-killed: KILLS times, an import of the pair's file and a kill -9 of
the backend at a random moment within the time such an import takes; then
the folder verifactu/ is looked at, the backend started again (the password
on its start-up line, as the shell gives it) and looked at once more, and
settings/global_read made. Prints which file was in force after each kill
and each start (the shop's own, the refused one, none), how many import
copies (verifactu-certificate.p12.import-*) the kills left and how many are
in the folder after the last start, and the reads' statuses after the
start.

new-password-killed, new-password-cut: KILLS times, the shop's certificate
is imported again through the shell (velmora-pos-desktop in line mode,
--shell, by default the one of BACKEND's build; it starts its own backend
from its resources/ and keeps its passwords in a file store in the data
folder), each time the other of two files of the shop with passwords of
their own, and cut at a random moment within the time such an import
takes: new-password-killed kills the backend alone (the shell takes its
failed post, then is closed), new-password-cut kills the shell and its
backend at once (a power cut). A new shell then starts the backend as it
always does, and the certificate is read (settings/global_read) and a 3.00
sale made. Prints the statuses read after the starts, the sales' answers,
which file was in force after each start and how many imports answered
before the kill. A start that reads "unreadable" counts as a fault (the
shop's first file ends within 30 days and reads "expiring"), and the file
in force is imported again (the password its own) before the next cut, so
no fault is carried into the next one.

The tax offices are pointed at the loopback agency stand-in
(tests/fakes/verifactu_stand_in.py, a test build, VELMORA_FISCAL_TEST_PEERS
on). Exits 1 when a check reached the agency with the pair's certificate, a
read did not tell the file in force, the shop's own file was not in force
after a kill, or a start after an import cut short read "unreadable".

Usage: certificate_in_force.py BACKEND --forms FORM[,FORM] [--pairs LIST]
       [--runs N] [--seconds S] [--imports N] [--kills N] [--shell PROGRAM]
       (defaults: 5 runs, 20 s, 40 imports, 30 kills)
Run it in a network namespace of its own to leave the ports lock free:
  unshare -n sh -c 'ip link set lo up && python3 scripts/fuzz/certificate_in_force.py BACKEND --forms checks-waiting'
"""

import argparse
import collections
import glob
import hashlib
import hmac
import json
import os
import random
import shutil
import signal
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import backend_harness as bh  # noqa: E402
import fiscal_trickle as ft  # noqa: E402
import folder_moved_fiscal as fm  # noqa: E402
from two_windows import Shell  # noqa: E402
from window_beside_run_script import settled_state  # noqa: E402

FORMS = ["checks-waiting", "checks-in-turn", "imports-read", "imports-killed", "new-password-killed",
         "new-password-cut"]
SHELL_FORMS = ["new-password-killed", "new-password-cut"]
# The shop's second file and its own password.
RENEWED = ("Lavanderia Sol Renovada", "renovada-2027")
PAIRS = ["verifactu:other-company", "ticketbai_araba:other-company", "ticketbai_araba:ec-key"]
FILES = {"other-company": ("rsa:2048", "Otra Empresa SL", "B87654321"),
         "ec-key": ("ec -pkeyopt ec_paramgen_curve:P-256", "Lavanderia Sol EC", "B12345678"),
         "second": ("rsa:2048", "Segundo titular", "B12345678")}
OWN_SUBJECT = "/commonName=Lavanderia Sol/serialNumber=IDCES-B12345678"
IDENTITY = "/api/clients/aeat-identity"
COPY_PREFIX = "verifactu-certificate.p12.import-"


def make_files(certs):
    """The pair files and another certificate of the shop, each issued under client.pem."""
    for name, (key, holder, tax_id) in FILES.items():
        ft.openssl(certs, "openssl req -new -newkey %s -nodes -keyout %s.key -out %s.csr -subj '/CN=%s/serialNumber="
                          "IDCES-%s' && openssl x509 -req -in %s.csr -CA client.pem -CAkey client.key "
                          "-CAcreateserial -out %s.pem -days 30 && openssl pkcs12 -export -in %s.pem -inkey %s.key "
                          "-out %s.p12 -passout pass:secreto"
                   % (key, name, name, holder, tax_id, name, name, name, name, name))


def import_file(path):
    """The desktop's import of the file with the shop's password: (status, error code)."""
    body = json.dumps({"password": "secreto", "source_path": path})
    signature = hmac.new(ft.HMAC_SECRET, ("POST\n%s\n%s" % (ft.IMPORT_PATH, body)).encode(),
                         hashlib.sha256).hexdigest()
    status, answer = bh.request("POST", ft.IMPORT_PATH, body.encode(),
                                {"Content-Type": "application/json", "X-Velmora-Desktop-Signature": signature})
    error = (json.loads(answer).get("error") or {}) if answer else {}
    return status, error.get("code", "")


def put_in_force(source, installed):
    """The file renamed over the one in force."""
    staged = installed + ".swap"
    shutil.copyfile(source, staged)
    os.replace(staged, installed)


def status_read(shop):
    data = ft.post(shop, "settings/global_read", {})
    return data["fiscal_certificate_status"], data["fiscal_certificate_holder"]


def copies_in(data):
    folder = os.path.join(data, "verifactu")
    return sorted(n for n in os.listdir(folder) if n.startswith(COPY_PREFIX))


def in_force(installed, own, refused):
    """Which file the name holds: "own", "refused", "none" or "other"."""
    try:
        with open(installed, "rb") as f:
            held = f.read()
    except FileNotFoundError:
        return "none"
    for name, path in (("own", own), ("refused", refused)):
        with open(path, "rb") as f:
            if f.read() == held:
                return name
    return "other"


class Pair:
    """A backend serving a shop of its own with its certificate imported and the pair's method on."""

    def __init__(self, program, folder, certs, provider):
        self.program = program
        self.root = folder
        self.certs = certs
        self.provider = provider
        self.backend = fm.fiscal_backend(program, folder)
        self.shop = bh.Shop.initialise()
        ft.switch_to_verifactu(self.shop, certs)
        if provider != "verifactu":
            ft.post(self.shop, "settings/global_update", {"fiscal_provider": provider})
        self.data = os.path.join(folder, "data")
        self.installed = os.path.join(self.data, "verifactu", "verifactu-certificate.p12")
        self.own = os.path.join(certs, "client.p12")

    def restart(self):
        self.backend = fm.fiscal_backend(self.program, self.root)
        bh.wait_login()
        self.shop.sign_in()

    def stop(self):
        if self.backend.alive():
            self.backend.stop()


def start_agency(root, certs, entries):
    """The stand-in with its script, every tax office and the identity service pointed at it."""
    agency, records, peers = ft.start_agency(root, certs, entries)
    with open(peers) as f:
        table = json.load(f)
    for service in ("aeat_identity_production", "ticketbai_araba_test"):
        table[service] = table["verifactu_test"]
    with open(peers, "w") as f:
        json.dump(table, f)
    os.environ["VELMORA_FISCAL_PEERS"] = peers
    return agency, records


def requests_since(records, since):
    """The subjects of the requests the agency took from number `since` on."""
    out = []
    n = since
    while os.path.exists(os.path.join(records, "request-%d.xml" % n)):
        peer = os.path.join(records, "request-%d.peer" % n)
        for _ in range(100):
            if os.path.exists(peer):
                break
            time.sleep(0.01)
        with open(peer) as f:
            out.append(f.read())
        n += 1
    return out


def count_requests(records):
    return len(glob.glob(os.path.join(records, "request-*.xml")))


def check(shop, name):
    status, body = bh.request("POST", IDENTITY, {"client_tax_id": "12345678Z", "client_name": name}, shop.headers())
    code = json.loads(body).get("error", {}).get("code", "") if status != 200 and body else ""
    return "%d%s" % (status, " " + code if code else "")


def checks_waiting(pair, refused, records, runs):
    sent = refused_sent = 0
    third = collections.Counter()
    reads = collections.Counter()
    for run in range(runs):
        put_in_force(pair.own, pair.installed)
        first = count_requests(records)
        answers = [None, None, None]

        def ask(i):
            answers[i] = check(pair.shop, "Propietaria %d-%d" % (run, i))

        threads = [threading.Thread(target=ask, args=(i,)) for i in range(2)]
        for t in threads:
            t.start()
        deadline = time.time() + 10
        while count_requests(records) < first + 2 and time.time() < deadline:
            time.sleep(0.01)
        threads.append(threading.Thread(target=ask, args=(2,)))
        threads[-1].start()
        time.sleep(0.3)
        put_in_force(refused, pair.installed)
        reads[status_read(pair.shop)[0]] += 1
        for t in threads:
            t.join()
        third[answers[2]] += 1
        subjects = requests_since(records, first)
        sent += len(subjects)
        refused_sent += sum(s != OWN_SUBJECT for s in subjects)
    print("  checks-waiting: %d runs, %d checks reached the agency, %d with the pair's certificate; the third "
          "check's answers %s; the reads beside: %s" % (runs, sent, refused_sent, sorted(third.items()),
                                                        sorted(reads.items())))
    return refused_sent == 0


def checks_in_turn(pair, refused, records, seconds):
    first = count_requests(records)
    until = time.time() + seconds
    answers = collections.Counter()
    lock = threading.Lock()

    def loop(n):
        i = 0
        while time.time() < until:
            answer = check(pair.shop, "Propietaria %d-%d" % (n, i))
            i += 1
            with lock:
                answers[answer] += 1

    loops = [threading.Thread(target=loop, args=(n,)) for n in range(2)]
    for t in loops:
        t.start()
    turn = 0
    while time.time() < until:
        put_in_force(refused if turn % 2 else pair.own, pair.installed)
        turn += 1
        time.sleep(0.05)
    for t in loops:
        t.join()
    subjects = requests_since(records, first)
    refused_sent = sum(s != OWN_SUBJECT for s in subjects)
    print("  checks-in-turn: %.0f s, %d files put in force, %d checks reached the agency, %d with the pair's "
          "certificate; answers %s" % (seconds, turn, len(subjects), refused_sent, sorted(answers.items())))
    put_in_force(pair.own, pair.installed)
    return refused_sent == 0


def imports_read(pair, refused, imports):
    own = status_read(pair.shop)
    second = os.path.join(pair.certs, "second.p12")
    results = {}
    for kind in ("refused", "accepted"):
        stop = threading.Event()
        reads = collections.Counter()

        def read_loop():
            while not stop.is_set():
                reads[status_read(pair.shop)] += 1

        reader = threading.Thread(target=read_loop)
        reader.start()
        answers = collections.Counter()
        for i in range(imports):
            source = refused if kind == "refused" else (second if i % 2 == 0 else pair.own)
            answers[import_file(source)] += 1
        stop.set()
        reader.join()
        if kind == "accepted" and import_file(pair.own)[0] != 200:
            raise RuntimeError("the shop's own file was not imported back")
        total = sum(reads.values())
        if kind == "refused":
            off = sum(n for read, n in reads.items() if read != own)
        else:
            off = sum(n for (status, _), n in reads.items() if status == "unreadable")
        results[kind] = off
        print("  imports-read, %d %s imports %s: %d reads, %d %s" % (
            imports, kind, sorted(answers.items()), total, off,
            "not the shop's own file's" if kind == "refused" else "unreadable"))
    return results["refused"] == 0 and results["accepted"] == 0


def imports_killed(pair, refused, kills):
    started = time.time()
    for _ in range(3):
        import_file(refused)
    span = (time.time() - started) / 3
    after_kill = collections.Counter()
    after_start = collections.Counter()
    left_by_kills = kills_leaving = left_after_start = 0
    reads = collections.Counter()
    before = set(copies_in(pair.data))
    for _ in range(kills):
        def cut():
            try:
                import_file(refused)
            except Exception:  # the backend killed under it
                pass

        importer = threading.Thread(target=cut)
        importer.start()
        time.sleep(random.uniform(0.0, span * 1.2))
        pair.backend.kill9()
        importer.join()
        after_kill[in_force(pair.installed, pair.own, refused)] += 1
        copies = set(copies_in(pair.data)) - before
        left_by_kills += len(copies)
        kills_leaving += bool(copies)
        pair.restart()
        after_start[in_force(pair.installed, pair.own, refused)] += 1
        before = set(copies_in(pair.data))
        left_after_start = len(before)
        reads[status_read(pair.shop)[0]] += 1
        # What a kill left is not carried into the next cycle.
        if in_force(pair.installed, pair.own, refused) != "own":
            put_in_force(pair.own, pair.installed)
    print("  imports-killed: %d kills within %.0f ms of the import's start; in force after the kill %s, after "
          "the next start %s; import copies the kills left %d (%d kills left some), in the folder after the last start "
          "%d; reads after the start %s" % (kills, span * 1200, sorted(after_kill.items()), sorted(after_start.items()),
                                  left_by_kills, kills_leaving, left_after_start, sorted(reads.items())))
    return after_kill["own"] == kills and after_start["own"] == kills


def make_renewed(certs):
    """Another file of the shop, under a password of its own."""
    holder, password = RENEWED
    ft.openssl(certs, "openssl req -new -newkey rsa:2048 -nodes -keyout renewed.key -out renewed.csr -subj '/CN=%s/"
                      "serialNumber=IDCES-B12345678' && openssl x509 -req -in renewed.csr -CA client.pem -CAkey "
                      "client.key -CAcreateserial -out renewed.pem -days 30 && openssl pkcs12 -export -in renewed.pem "
                      "-inkey renewed.key -out renewed.p12 -passout pass:%s" % (holder, password))


def children_of(pid):
    out = []
    for task in glob.glob("/proc/%d/task/*/children" % pid):
        try:
            with open(task) as f:
                out += [int(n) for n in f.read().split()]
        except OSError:
            pass
    return out


class ShellShop:
    """Shells in line mode on root/data, one at a time, each starting its own backend."""

    def __init__(self, shell_program, root, certs, provider):
        self.program = shell_program
        self.root = root
        self.data = os.path.join(root, "data")
        self.installed = os.path.join(self.data, "verifactu", "verifactu-certificate.p12")
        self.files = {"own": (os.path.join(certs, "client.p12"), "secreto", "Lavanderia Sol"),
                      "renewed": (os.path.join(certs, "renewed.p12"), RENEWED[1], RENEWED[0])}
        self.count = 0
        self.shell = self.open()
        self.shop = bh.Shop.initialise()
        if self.import_file("own")[0] != 200:
            raise RuntimeError("the shop's certificate was not imported")
        ft.post(self.shop, "settings/global_update", {"fiscal_environment": "test", "fiscal_provider": provider})
        ft.post(self.shop, "cash_sessions/open", {"opening_amount": "100.00"})

    def open(self):
        """A new shell with its backend started, past "checking"; its start-up phase is not looked at."""
        self.count += 1
        shell = Shell(self.program, os.path.join(self.root, "home-%d" % self.count), self.data)
        started = shell.call("startup_start_host")
        if "reject" in started:
            raise RuntimeError("shell start refused: " + started["reject"])
        settled_state(shell, started)
        return shell

    def backend_pid(self):
        for kid in children_of(self.shell.process.pid):
            try:
                if os.path.basename(os.readlink("/proc/%d/exe" % kid)) == "velmora-pos-backend":
                    return kid
            except OSError:
                pass
        return None

    def import_file(self, name):
        """Through the shell: (status or "rejected", code)."""
        path, password, _ = self.files[name]
        answer = self.shell.call("import_fiscal_certificate", {"params": {"source_path": path,
                                                                          "password": password}})
        if "reject" in answer:
            return "rejected", answer["reject"][:80]
        error = (answer.get("resolve") or {}).get("error")
        return (200, "") if not error else (error.get("status"), error.get("code"))

    def held(self):
        """Which file is in force by its bytes: "own", "renewed", "none" or "other"."""
        try:
            with open(self.installed, "rb") as f:
                held = f.read()
        except FileNotFoundError:
            return "none"
        for name, (path, _, _) in self.files.items():
            with open(path, "rb") as f:
                if f.read() == held:
                    return name
        return "other"

    def read(self):
        data = ft.post(self.shop, "settings/global_read", {})
        return data["fiscal_certificate_status"], data["fiscal_certificate_holder"]


def new_password_cut(shell_program, root, certs, provider, kills, with_shell):
    """Imports with a new password cut by a kill of the backend (with_shell: and of the shell); True when no
    start after one read "unreadable"."""
    form = "new-password-cut" if with_shell else "new-password-killed"
    shop = ShellShop(shell_program, root, certs, provider)
    started = time.time()
    for name in ("renewed", "own", "renewed", "own"):
        shop.import_file(name)
    span = (time.time() - started) / 4
    reads = collections.Counter()
    sales = collections.Counter()
    after_start = collections.Counter()
    answered = collections.Counter()
    faults = 0
    try:
        for _ in range(kills):
            holder = shop.read()[1]
            name = "own" if holder == RENEWED[0] else "renewed"
            outcome = []

            def cut():
                try:
                    outcome.append(shop.import_file(name))
                except Exception:  # the shell killed under it
                    outcome.append(("no answer", ""))

            importer = threading.Thread(target=cut)
            backend = shop.backend_pid()
            importer.start()
            time.sleep(random.uniform(0.0, span * 1.2))
            if with_shell:
                os.kill(shop.shell.process.pid, signal.SIGKILL)
            if backend:
                try:
                    os.kill(backend, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            importer.join()
            answered["%s %s" % outcome[0] if outcome[0][1] else str(outcome[0][0])] += 1
            if with_shell:
                shop.shell.process.wait()
                shop.shell.err.close()
            else:
                shop.shell.close()
            # Its backend gone: the lock file's pid may still be read as alive by no one.
            for _ in range(200):
                if not backend or not os.path.exists("/proc/%d" % backend):
                    break
                time.sleep(0.01)
            shop.shell = shop.open()
            bh.wait_login()
            shop.shop.sign_in()
            after_start[shop.held()] += 1
            status, holder = shop.read()
            reads[status] += 1
            sold = fm.sale(shop.shop)
            sales["%d %s" % sold if sold[1] else str(sold[0])] += 1
            if status == "unreadable":
                faults += 1
                # Put right by hand (a new import of the file in force) before the next cut.
                again = shop.import_file(shop.held() if shop.held() in shop.files else "own")
                if again[0] != 200:
                    raise RuntimeError("the certificate could not be imported again: %s %s" % again)
    finally:
        shop.shell.close()
    print("  %s: %d kills within %.0f ms of the import's start; imports' answers %s; in force after the next "
          "start %s; reads after the start %s (%d unreadable); sales after the start %s" % (
              form, kills, span * 1200, sorted(answered.items()), sorted(after_start.items()),
              sorted(reads.items()), faults, sorted(sales.items())))
    return faults == 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("backend")
    parser.add_argument("--forms", required=True)
    parser.add_argument("--pairs", default=",".join(PAIRS))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--seconds", type=float, default=20.0)
    parser.add_argument("--imports", type=int, default=40)
    parser.add_argument("--kills", type=int, default=30)
    parser.add_argument("--shell", help="velmora-pos-desktop with its resources/ beside it (the new-password "
                                        "forms; by default the one of BACKEND's build)")
    args = parser.parse_args()
    forms = bh.named_list(parser, "--forms", args.forms, FORMS)
    pairs = bh.named_list(parser, "--pairs", args.pairs, PAIRS)
    if not 1 <= args.runs <= 200 or not 1 <= args.imports <= 1000 or not 1 <= args.kills <= 1000:
        parser.error("--runs takes 1 to 200, --imports and --kills 1 to 1000")
    if not 1.0 <= args.seconds <= 300.0:
        parser.error("--seconds takes 1 to 300")

    folder = tempfile.mkdtemp(prefix="velmora-certificate-in-force-")
    certs = os.path.join(folder, "certs")
    os.makedirs(certs)
    ft.make_certificates(certs)
    make_files(certs)
    make_renewed(certs)
    shell_program = args.shell or os.path.join(os.path.dirname(os.path.abspath(args.backend)), "..", "..", "desktop",
                                               "velmora-pos-desktop")
    lock = bh.PortsLock()
    good = True
    failed = True
    try:
        for n, text in enumerate(pairs):
            provider, name = text.split(":")
            refused = os.path.join(certs, name + ".p12")
            print("== %s, %s" % (provider, name))
            for form in forms:
                root = os.path.join(folder, "%d-%s" % (n, form))
                os.makedirs(root)
                # The held checks' agency answers after 1.2 s, the others' at once.
                entries = [{"kind": "vnif", "answer_after": [[1, 1.2]]}] * 20000 if form == "checks-waiting" else []
                agency, records = start_agency(root, certs, entries)
                pair = None
                try:
                    if form in SHELL_FORMS:
                        good &= new_password_cut(shell_program, root, certs, provider, args.kills,
                                                 form == "new-password-cut")
                        continue
                    pair = Pair(args.backend, root, certs, provider)
                    if form == "checks-waiting":
                        good &= checks_waiting(pair, refused, records, args.runs)
                    elif form == "checks-in-turn":
                        good &= checks_in_turn(pair, refused, records, args.seconds)
                    elif form == "imports-read":
                        good &= imports_read(pair, refused, args.imports)
                    else:
                        good &= imports_killed(pair, refused, args.kills)
                finally:
                    if pair:
                        pair.stop()
                    agency.terminate()
                    agency.wait()
        failed = False
    finally:
        lock.release()
    return bh.finish(folder, failed or not good)


if __name__ == "__main__":
    sys.exit(main())
