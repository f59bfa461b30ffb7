#!/usr/bin/env python3
"""A shell window opened beside a backend it did not start, on its own folder.

Each form runs only when named by --forms:

    plain      the run script's backend (its start-up line as
               scripts/run-backend.sh writes it: its own secret, no
               certificate password) serves a shop it set up; a window on
               that folder opens;
    verifactu  a window sets up a Verifactu shop (its backend, the
               certificate imported through the window, a 3.00 sale) and
               closes; the run script's backend then serves the folder and
               the window opens again;
    own        a window's own backend serves its Verifactu shop and a
               second shell on the same folder and store opens beside it
               (a shell restarted beside the backend it started).

The opening window does what the page does: startup_start_host, then
startup_get_state while the phase is "checking" (the page then reads
"Backend started: <phase>", with " (<reason_code>: <message>)" where the
state gives them, or "Backend: <message>" or "Backend not started:
<text>"), then import_fiscal_certificate
(the shop's certificate) and a 3.00 cash sale straight to the backend.
Prints one line per run: the page's text and how long the start took, the
state's answer, the import's and the sale's status and code, whether the
shell's log holds the start's refusal. Counts the runs whose page looks
started while the import answers 403 (the fault: must be 0), and for each
form the runs whose import and sale both went through or whose page said
why not.

    unshare -rn sh -c 'ip link set lo up && scripts/fuzz/window_beside_run_script.py \\
        build-test/desktop/velmora-pos-desktop --forms plain,verifactu,own'

The shell's resources are those the build lays out beside it
(desktop/resources: the backend of that build, also the one started as the
run script does). The tax office is a
closed loopback port (a test build): records wait, sales go on. Loopback
only; not run in CI: it holds the ports lock for the whole run.
"""

import argparse
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import backend_harness as bh  # noqa: E402
import fiscal_trickle as ft  # noqa: E402
import folder_moved_fiscal as fm  # noqa: E402
from two_windows import Shell  # noqa: E402

FORMS = ["plain", "verifactu", "own"]
# scripts/run-backend.sh's default secret.
RUN_SCRIPT_SECRET = "dmVsbW9yYS1sb2NhbC1kZXZlbG9wbWVudC1zZWNyZXQ="
PASSWORD = "secreto"
# The shell's and the run script's version, so one client version serves both.
bh.APP_VERSION = "2.5.0"


def backend_program(shell_program):
    return os.path.join(os.path.dirname(os.path.abspath(shell_program)), "resources", "backend-runtime",
                        "velmora-pos-backend")


def run_script_backend(shell_program, root):
    """The backend as scripts/run-backend.sh starts it, on root/data."""
    return bh.Backend(backend_program(shell_program), root,
                      line_extra={"backend_hmac_secret": RUN_SCRIPT_SECRET, "fiscal_certificate_password": ""})


def window(shell_program, root, name):
    """A shell on root/data with the store every window of this folder uses."""
    return Shell(shell_program, os.path.join(root, name), os.path.join(root, "data"))


def import_through(shell, certs):
    answer = shell.call("import_fiscal_certificate", {"params": {
        "source_path": os.path.join(certs, "client.p12"), "password": PASSWORD}})
    envelope = answer.get("resolve") or {}
    error = envelope.get("error")
    if "reject" in answer:
        return "rejected", answer["reject"]
    return (200, "") if not error else (error.get("status"), error.get("code"))


def start_window_backend(shell):
    started = shell.call("startup_start_host")
    if "reject" in started:
        raise RuntimeError("set-up start refused: " + started["reject"])


def set_up_plain(shell_program, root, certs):
    backend = run_script_backend(shell_program, root)
    shop = bh.Shop.initialise()
    return backend, shop


def set_up_verifactu(shell_program, root, certs):
    """A window's Verifactu shop, its first sale made; the window's shell."""
    shell = window(shell_program, root, "home")
    start_window_backend(shell)
    shop = bh.Shop.initialise()
    status, code = import_through(shell, certs)
    if status != 200:
        raise RuntimeError("set-up import refused: %s %s" % (status, code))
    ft.post(shop, "settings/global_update", {"fiscal_environment": "test", "fiscal_provider": "verifactu"})
    ft.post(shop, "cash_sessions/open", {"opening_amount": "100.00"})
    status, code = fm.sale(shop)
    if status != 200:
        raise RuntimeError("set-up sale refused: %d %s" % (status, code))
    return shell, shop


def page_text(started):
    if "reject" in started:
        return "Backend not started: " + started["reject"]
    envelope = started.get("resolve") or {}
    if envelope.get("error"):
        return "Backend: " + str(envelope["error"].get("message"))
    data = envelope.get("data") or {}
    reason = [part for part in (data.get("reason_code"), data.get("message")) if part]
    return "Backend started: " + str(data.get("phase")) + (" (%s)" % ": ".join(reason) if reason else "")


def settled_state(shell, started, limit=120.0):
    """The start's answer, then the state's while it reads "checking", as the page follows it."""
    answer = started
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        envelope = answer.get("resolve") or {}
        if "reject" in answer or envelope.get("error") or (envelope.get("data") or {}).get("phase") != "checking":
            break
        time.sleep(0.25)
        answer = shell.call("startup_get_state")
    return answer


def open_window(shell_program, root, certs, shop, name):
    """The page's calls of a window opened on root/data: a result record."""
    shell = window(shell_program, root, name)
    try:
        t0 = time.monotonic()
        started = shell.call("startup_start_host")
        took = time.monotonic() - t0
        shown = settled_state(shell, started)
        state = shell.call("startup_get_state").get("resolve") or {}
        imported = import_through(shell, certs)
    finally:
        shell.close()
    shop.sign_in()
    sold = fm.sale(shop)
    with open(os.path.join(root, "data", "velmora-pos.log"), errors="replace") as f:
        log = f.read()
    page = page_text(shown)
    refusal = started.get("reject")
    return {
        "page": page, "took": took,
        "state": (state.get("data") or {}).get("phase") or (state.get("error") or {}).get("code"),
        "import": imported, "sale": sold,
        "logged": bool(refusal) and (" ERROR " + refusal) in log,
        "looks_started": page.startswith("Backend started"),
    }


def run_once(shell_program, root, certs, form):
    os.makedirs(root)
    if form == "plain":
        backend, shop = set_up_plain(shell_program, root, certs)
        ft.post(shop, "cash_sessions/open", {"opening_amount": "100.00"})
        try:
            return open_window(shell_program, root, certs, shop, "home")
        finally:
            backend.stop()
    if form == "verifactu":
        shell, shop = set_up_verifactu(shell_program, root, certs)
        shell.close()
        backend = run_script_backend(shell_program, root)
        try:
            bh.wait_login()
            return open_window(shell_program, root, certs, shop, "home")
        finally:
            backend.stop()
    shell, shop = set_up_verifactu(shell_program, root, certs)
    try:
        return open_window(shell_program, root, certs, shop, "home-again")
    finally:
        shell.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("program", help="the shell, velmora-pos-desktop, with its resources/ beside it")
    parser.add_argument("--forms", required=True, help="comma-separated: " + ",".join(FORMS))
    parser.add_argument("--runs", type=int, default=2, help="runs per form (2)")
    args = parser.parse_args()
    forms = bh.named_list(parser, "--forms", args.forms, FORMS)
    if not 1 <= args.runs <= 50:
        parser.error("--runs takes 1 to 50")
    root = tempfile.mkdtemp(prefix="velmora-window-beside-run-script-")
    certs = ft.closed_agency_peers(root)
    lock = bh.PortsLock()
    faults = 0
    failed = True
    try:
        for form in forms:
            worked = told = 0
            for run in range(args.runs):
                r = run_once(args.program, os.path.join(root, "%s-%d" % (form, run)), certs, form)
                fault = r["looks_started"] and r["import"][0] == 403
                faults += fault
                worked += r["import"][0] == 200 and r["sale"][0] == 200
                told += not r["looks_started"]
                print("%-9s run %d: page %r (%.2f s); state %s; import %s %s; sale 3.00 %s %s; refusal logged %s%s"
                      % (form, run + 1, r["page"], r["took"], r["state"], r["import"][0], r["import"][1],
                         r["sale"][0], r["sale"][1], "yes" if r["logged"] else "no",
                         "  <- looks started, import 403" if fault else ""))
            print("%-9s %d runs: import and sale through %d, page said why not %d" % (form, args.runs, worked, told))
        failed = False
    finally:
        lock.release()
    print("runs whose page looked started while the import answered 403: %d" % faults)
    return bh.finish(root, failed or faults > 0)


if __name__ == "__main__":
    sys.exit(main())
