#!/usr/bin/env python3
"""A shop's first set-up cut short, and a copy of a shop cut short with its
WAL: what the folder reads as afterwards and whether the way out works.

Forms run only when named in --forms:
  full-disk      for each size of --free-kib (16,32,64,128,256), a data
                 folder on a small tmpfs (--disk-mib, 8) filled by a ballast
                 file until that many KiB are left free, then /api/init; a
                 start is asked (as the window does), the ballast removed
                 and /api/init asked again, in the same process and, on a
                 second folder left the same way, in a later one; then a
                 next process's start. Root, in a mount namespace of its
                 own (unshare -nm).
  init-kills     --kills times (100): /api/init on a new folder, the backend
                 killed (SIGKILL) at a random moment of it (0 to --kill-ms,
                 400); a later process then reads the folder and follows
                 it: needs_init -> /api/init with the same tax id;
                 failed -> the message's step (a missing pos.db: remove
                 db-crypto-source.json, as it says where the folder never
                 held a shop) and /api/init; login -> nothing to do; then a
                 next start. With --linked, the folder's pos.db is a link to
                 a file in another folder from the first.
  wal-empty-db   a shop whose backend was killed after a sale (its WAL
                 left), pos.db cut to 0 bytes: a kept session's sale before
                 any start, a start, /api/init, compared with every file's
                 bytes; then --start-kills times (10) a start killed at a
                 random moment (0 to --kill-ms).
  bad-key-source a stopped shop whose db-crypto-source.json is cut to 0
                 bytes, holds a text that is not JSON, or is a folder: a
                 kept session's sale before any start, a start, a sale
                 after it, /api/init; a fault when an answer says "retry"
                 or does not name the key source, /api/init is not 409,
                 or a file was made, changed or removed.
  linked-kills   --kills times (100): a new folder whose pos.db is a link,
                 by turns to a file in another folder, into a linked folder,
                 and dangling (its target's folder made after a first
                 /api/init failed on it, then /api/init again); the set-up's
                 start must read login in the same process; then --tills
                 tills (3) sign in, one opens the shift and all sell, the
                 backend killed (SIGKILL) at a random moment of the first
                 --kill-within seconds (20) after /api/init answered. A
                 FAULT when the set-up's start or the next process's does
                 not read login, or an acknowledged sale's invoice is not in
                 the file (read after that start's clean stop).
  key-source-copy a stopped shop whose db-crypto-source.json stands only as
                 db-crypto-source.json.tmp-<id> (0600, its own bytes): a
                 start, /api/init, a stop; a FAULT when the copy is removed
                 or changed, or the start's message does not name it; then
                 the copy renamed back, a start must read login.
  other-terminal a one-page pos.db (what a first set-up that failed leaves)
                 whose key source then names another terminal: a start,
                 /api/init, a start again; a FAULT for any line of
                 SQLCipher's own in the backend's output.
A run's outcome is "ok" when the retry answered 200 with the key source's
terminal id and the next start read login, "led out" when the folder read
a case whose message's step, followed, did the same, and a FAULT otherwise
(a shop's pos.db that holds its schema set up anew is one too). The WAL
form's fault is any file changed, made or removed, or a request answered
from the file.

Prints per case its answers and phases, and per form the counts. Exits 1
on a fault.

Usage: first_set_up.py BACKEND [--forms LIST] [--free-kib LIST] [--disk-mib N] [--kills N] [--kill-ms MS]
                       [--start-kills N] [--seed N] [--kill-within S] [--tills N] [--linked]
Run it in namespaces of its own (the ports lock, the tmpfs):
  unshare -nm sh -c 'ip link set lo up && python3 scripts/fuzz/first_set_up.py BACKEND --forms full-disk'
"""

import argparse
import collections
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import backend_harness as bh  # noqa: E402
import refused_file as rf  # noqa: E402

FORMS = ["full-disk", "init-kills", "wal-empty-db", "bad-key-source", "linked-kills", "key-source-copy",
         "other-terminal"]
CIPHER_LINE_WORDS = ("hmac check failed", "sqlcipher_")
LINKS = ("link", "linked-folder", "dangling")
KEY_SOURCE_FORMS = ("empty", "not-json", "folder")
KEY_SOURCE = "db-crypto-source.json"
MISSING = "pos.db is missing"


def answer(status, body):
    """'200 <terminal id>' or '<status> <code> <message>'."""
    try:
        parsed = json.loads(body)
    except ValueError:
        return "%d %r" % (status, body[:80])
    if status == 200 and parsed.get("data"):
        return "200 %s" % parsed["data"].get("terminal_id", "")
    error = parsed.get("error") or {}
    return "%d %s %s" % (status, error.get("code", ""), error.get("message", "")[:110])


def init():
    return answer(*bh.request("POST", "/api/init", bh.init_body()))


def state_text(state):
    return " ".join(p for p in (state.get("phase", ""), state.get("reason_code") or "",
                                (state.get("message") or "")[:110]) if p)


def kept_terminal_id(data):
    try:
        with open(os.path.join(data, KEY_SOURCE)) as f:
            return json.load(f)["terminal_id"]
    except (OSError, ValueError, KeyError):
        return None


def files(data):
    out = []
    for name in sorted(os.listdir(data)):
        path = os.path.join(data, name)
        if os.path.isfile(path) and name != "backend.lock":
            out.append("%s %d" % (name, os.path.getsize(path)))
    return ", ".join(out)


def follow(data):
    """In the running backend on `data`: the folder read at a start, and
    followed to a shop: (outcome, text)."""
    state = rf.settle()
    steps = ["start: " + state_text(state)]
    outcome = "ok"
    if state["phase"] == "failed" and MISSING in (state.get("message") or ""):
        os.remove(os.path.join(data, KEY_SOURCE))
        steps.append("key source removed as the message says")
        outcome = "led out"
    elif state["phase"] == "login":
        return "ok", steps
    elif state["phase"] != "needs_init":
        return "FAULT", steps
    kept = kept_terminal_id(data)
    got = init()
    steps.append("init: " + got)
    if not got.startswith("200 ") or (kept and got != "200 " + kept):
        return "FAULT", steps
    state = rf.settle()
    steps.append("then: " + state_text(state))
    return (outcome if state["phase"] == "login" else "FAULT"), steps


def next_start(program, root):
    backend = bh.Backend(program, root)
    try:
        return rf.settle()["phase"]
    finally:
        backend.stop()


def free_bytes(path):
    st = os.statvfs(path)
    return st.f_bavail * st.f_frsize


def fill(folder, leave):
    """A ballast file in `folder` leaving `leave` bytes free on its disk."""
    data = folder
    path = os.path.join(folder, "fill.bin")
    with open(path, "wb") as f:
        chunk = b"\0" * 65536
        while free_bytes(data) - len(chunk) >= leave:
            f.write(chunk)
            f.flush()
        rest = free_bytes(data) - leave
        if rest > 0:
            f.write(b"\0" * rest)
        f.flush()
        os.fsync(f.fileno())
    return path


def full_disk_case(args, folder, kib, later):
    root = os.path.join(folder, "%d-%s" % (kib, "later" if later else "same"))
    data = os.path.join(root, "data")
    os.makedirs(data)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%dm,mode=0700" % args.disk_mib, "tmpfs", data], check=True)
    try:
        backend = bh.Backend(args.backend, root)
        ballast = None
        try:
            # On the same disk, in a folder of its own.
            ballast_dir = os.path.join(data, "ballast")
            os.makedirs(ballast_dir)
            ballast = fill(ballast_dir, kib * 1024)
            free = free_bytes(data)
            first = init()
            left = files(data)
            window = state_text(rf.settle())
            os.remove(ballast)
            shutil.rmtree(ballast_dir)
            if later:
                backend.stop()
                backend = bh.Backend(args.backend, root)
            outcome, steps = follow(data)
        finally:
            if ballast and os.path.exists(ballast):
                os.remove(ballast)
            backend.stop()
        phase = next_start(args.backend, root)
        if phase != "login":
            outcome = "FAULT"
        print("%3d KiB free (%d B), retry in %s process: %s" % (kib, free, "a later" if later else "the same",
                                                                outcome))
        print("  init: %s\n  left: %s\n  the window's start: %s" % (first, left, window))
        for step in steps:
            print("  " + step)
        print("  next process: %s" % phase)
        return outcome
    finally:
        subprocess.run(["umount", data], check=True)


def run_full_disk(args, folder):
    tally = collections.Counter()
    for kib in args.free_kib:
        for later in (False, True):
            tally[full_disk_case(args, folder, kib, later)] += 1
    return tally


def run_init_kills(args, folder):
    rng = random.Random(args.seed)
    tally = collections.Counter()
    left = collections.Counter()
    for run in range(args.kills):
        root = os.path.join(folder, "kill-%d" % run)
        data = os.path.join(root, "data")
        if args.linked:
            link_pos_db(root, "link")
        backend = bh.Backend(args.backend, root)
        delay = rng.uniform(0, args.kill_ms / 1000.0)
        caller = threading.Thread(target=lambda: _ignore(init))
        caller.start()
        time.sleep(delay)
        backend.kill9()
        caller.join()
        what = files(data) or "nothing"
        if args.linked:
            what += "; beside the file: " + (files(os.path.join(root, "disk")) or "nothing")
        left[what] += 1
        backend = bh.Backend(args.backend, root)
        try:
            outcome, steps = follow(data)
        finally:
            backend.stop()
        if next_start(args.backend, root) != "login":
            outcome = "FAULT"
        tally[outcome] += 1
        if outcome == "FAULT" or run < 3:
            if outcome == "FAULT":
                shutil.copytree(root, root + "-kept")
            print("kill %d after %.0f ms: %s; left %s; %s" % (run, delay * 1000, outcome, what, "; ".join(steps)))
        shutil.rmtree(root)
    print("init-kills: what the kills left:")
    for what, n in sorted(left.items(), key=lambda kv: -kv[1]):
        print("  %3d  %s" % (n, what))
    return tally


def _ignore(call):
    try:
        call()
    except OSError:
        pass


def run_wal_empty_db(args, folder):
    rng = random.Random(args.seed)
    tally = collections.Counter()
    root = os.path.join(folder, "wal")
    data = os.path.join(root, "data")
    till = rf.set_up(args.backend, root, 1)[0]
    backend = bh.Backend(args.backend, root)
    bh.wait_login()
    status, body = till.ask("sale")
    if status != 200:
        raise RuntimeError("the sale was refused: %d %s" % (status, body[:200]))
    backend.kill9()
    if not os.path.getsize(os.path.join(data, "pos.db-wal")):
        raise RuntimeError("no WAL left by the kill")
    open(os.path.join(data, "pos.db"), "wb").close()
    form = os.path.join(folder, "wal-form")
    shutil.copytree(data, form)
    before = rf.folder_files(data)
    print("wal-empty-db: %s" % files(data))
    backend = bh.Backend(args.backend, root)
    try:
        sale = answer(*till.ask("sale"))
        state = rf.settle()
        again = answer(*till.ask("sale"))
        got = init()
    finally:
        backend.stop()
    change = rf.folder_change(before, rf.folder_files(data))
    print("  sale before any start: %s\n  start: %s\n  sale after it: %s\n  init: %s\n  folder: %s" %
          (sale, state_text(state), again, got, change or "nothing made or changed"))
    fault = bool(change) or not sale.startswith("500 DB_RUNTIME_UNAVAILABLE database not in service") or \
        MISSING not in (state.get("message") or "") or not got.startswith("409 ")
    tally["FAULT" if fault else "ok"] += 1
    changed_runs = 0
    for run in range(args.start_kills):
        shutil.rmtree(data)
        shutil.copytree(form, data)
        backend = bh.Backend(args.backend, root)
        bh.request("POST", "/api/bootstrap/start", {})
        time.sleep(rng.uniform(0, args.kill_ms / 1000.0))
        backend.kill9()
        change = rf.folder_change(before, rf.folder_files(data))
        changed_runs += bool(change)
        tally["FAULT" if change else "ok"] += 1
        if change:
            print("  start killed %d: %s" % (run, change))
    print("  starts killed: %d of %d changed the folder" % (changed_runs, args.start_kills))
    return tally


def run_bad_key_source(args, folder):
    tally = collections.Counter()
    root = os.path.join(folder, "key")
    data = os.path.join(root, "data")
    till = rf.set_up(args.backend, root, 1)[0]
    kept = os.path.join(folder, "key-kept")
    shutil.copytree(data, kept)
    for form in KEY_SOURCE_FORMS:
        shutil.rmtree(data)
        shutil.copytree(kept, data)
        path = os.path.join(data, KEY_SOURCE)
        if form == "folder":
            os.remove(path)
            os.mkdir(path)
        else:
            with open(path, "w") as f:
                f.write("" if form == "empty" else '{"tax_id":"B1')
        before = rf.folder_files(data)
        backend = bh.Backend(args.backend, root)
        try:
            answers = [answer(*till.ask("sale"))]
            state = rf.settle()
            answers.append(answer(*till.ask("sale")))
            got = init()
        finally:
            backend.stop()
        change = rf.folder_change(before, rf.folder_files(data))
        texts = answers + [state_text(state), got]
        fault = bool(change) or not got.startswith("409 ") or any("请重试" in t or KEY_SOURCE not in t for t in texts)
        tally["FAULT" if fault else "ok"] += 1
        print("bad-key-source %s: %s" % (form, "FAULT" if fault else "ok"))
        print("  sale before any start: %s\n  start: %s\n  sale after it: %s\n  init: %s\n  folder: %s" %
              (answers[0], state_text(state), answers[1], got, change or "nothing made or changed"))
    return tally


def link_pos_db(root, layout):
    """data/pos.db made a link of `layout`; the folder its file lands in
    (not there yet for a dangling link)."""
    data = os.path.join(root, "data")
    os.makedirs(data)
    if layout == "link":
        target = os.path.join(root, "disk")
        os.makedirs(target)
    elif layout == "linked-folder":
        target = os.path.join(root, "mount", "real")
        os.makedirs(target)
        os.makedirs(os.path.join(root, "disk"))
        os.symlink(target, os.path.join(root, "disk", "shop"))
        os.symlink(os.path.join(root, "disk", "shop", "pos.db"), os.path.join(data, "pos.db"))
        return target
    else:
        target = os.path.join(root, "later")
    os.symlink(os.path.join(target, "pos.db"), os.path.join(data, "pos.db"))
    return target


def sell(tills, acknowledged, guard, stop):
    """Each till sells until `stop`; the invoices answered go to `acknowledged`."""
    def loop(till):
        while not stop.is_set():
            try:
                status, body = till.ask("sale")
            except OSError:
                return
            if status == 200:
                with guard:
                    acknowledged.append(json.loads(body)["data"]["order"]["invoice_number"])
    threads = [threading.Thread(target=loop, args=(till,)) for till in tills]
    for t in threads:
        t.start()
    return threads


def linked_case(args, root, layout, rng):
    """One run: (outcome, text)."""
    data = os.path.join(root, "data")
    target = link_pos_db(root, layout)
    steps = []
    backend = bh.Backend(args.backend, root)
    killed = False
    try:
        got = init()
        if layout == "dangling":
            steps.append("init on a dangling link: " + got)
            os.makedirs(target)
            got = init()
        steps.append("init: " + got)
        if not got.startswith("200 "):
            return "FAULT", steps
        terminal_id = got.split(" ", 1)[1]
        clock = time.monotonic()
        kill_at = clock + rng.uniform(0, args.kill_within)
        acknowledged, guard, stop = [], threading.Lock(), threading.Event()
        threads = []
        state = rf.settle()
        steps.append("set-up's start: " + state_text(state))
        if state["phase"] != "login":
            return "FAULT", steps
        try:
            api_key = state["runtime_config"]["api_key"]
            tills = [rf.Till(terminal_id, api_key)]
            shop = bh.Shop(terminal_id, api_key)
            shop.sign_in()
            for i in range(1, args.tills):
                if time.monotonic() >= kill_at:
                    break
                tills.append(rf.Till(*bh.register_terminal(shop, "Caja %d" % (i + 1), "device-%d" % i)))
            for till in tills:
                if time.monotonic() < kill_at:
                    till.token = bh.data_of(*till.sign_in())["session_token"]
            if time.monotonic() < kill_at:
                bh.data_of(*bh.request("POST", "/api/cash_sessions/open", {"opening_amount": "100.00"},
                                       tills[0].session()))
                threads = sell(tills, acknowledged, guard, stop)
        except (OSError, RuntimeError) as e:
            steps.append("set-up of the tills: %s" % e)
            return "FAULT", steps
        time.sleep(max(0.0, kill_at - time.monotonic()))
        # The answers read after the kill are not acknowledged.
        with guard:
            backend.kill9()
            killed = True
            kept = list(acknowledged)
        stop.set()
        for t in threads:
            t.join()
        steps.append("killed %.1f s after the init, %d sales acknowledged; %s beside the file" %
                     (kill_at - clock, len(kept), files(target) or "nothing"))
    finally:
        if not killed:
            backend.kill9()
    backend = bh.Backend(args.backend, root)
    try:
        state = rf.settle()
    finally:
        backend.stop()
    steps.append("next start: " + state_text(state))
    if state["phase"] != "login":
        return "FAULT", steps
    found = set(rf.db_tool(args.db_tool, data, "SELECT invoice_number FROM orders").split())
    lost = [n for n in kept if n not in found]
    steps.append("%d of %d acknowledged sales in the file" % (len(kept) - len(lost), len(kept)))
    args.sales["acknowledged"] += len(kept)
    args.sales["lost"] += len(lost)
    return ("FAULT" if lost else "ok"), steps


def run_linked_kills(args, folder):
    rng = random.Random(args.seed)
    tally = collections.Counter()
    args.sales = collections.Counter()
    for run in range(args.kills):
        layout = LINKS[run % len(LINKS)]
        root = os.path.join(folder, "linked-%d" % run)
        outcome, steps = linked_case(args, root, layout, rng)
        tally[outcome] += 1
        if outcome == "FAULT" or run < len(LINKS):
            print("linked-kills %d (%s): %s; %s" % (run, layout, outcome, "; ".join(steps)))
        if outcome == "FAULT":
            shutil.copytree(root, root + "-kept", symlinks=True)
        shutil.rmtree(root)
    print("linked-kills: %d sales acknowledged, %d of them lost" % (args.sales["acknowledged"], args.sales["lost"]))
    return tally


def run_key_source_copy(args, folder):
    tally = collections.Counter()
    root = os.path.join(folder, "copy")
    data = os.path.join(root, "data")
    rf.set_up(args.backend, root, 1)
    copy = KEY_SOURCE + ".tmp-0123456789ab"
    os.rename(os.path.join(data, KEY_SOURCE), os.path.join(data, copy))
    os.chmod(os.path.join(data, copy), 0o600)
    before = rf.folder_files(data)
    backend = bh.Backend(args.backend, root)
    try:
        state = rf.settle()
        got = init()
    finally:
        backend.stop()
    change = rf.folder_change(before, rf.folder_files(data))
    log = "; ".join(log_lines(root, ("unfinished key source copies",)))
    print("key-source-copy:\n  start: %s\n  init: %s\n  folder: %s\n  log: %s" %
          (state_text(state) + (" ..." + state["message"][110:] if len(state.get("message") or "") > 110 else ""),
           got, change or "nothing made or changed", log or "nothing"))
    fault = bool(change) or copy not in (state.get("message") or "") or not got.startswith("409 ")
    if os.path.exists(os.path.join(data, copy)):
        os.rename(os.path.join(data, copy), os.path.join(data, KEY_SOURCE))
        phase = next_start(args.backend, root)
        print("  renamed back, next start: %s" % phase)
    else:
        phase = "the copy is gone"
        print("  the copy is gone: the shop's key source is lost")
    tally["FAULT" if fault or phase != "login" else "ok"] += 1
    return tally


def log_lines(root, words):
    """The lines of the run's backend.log (the backend's output) holding one of `words`."""
    with open(os.path.join(root, "backend.log"), errors="replace") as f:
        return [line.strip()[:300] for line in f if any(w in line for w in words)]


def cipher_lines(root):
    return log_lines(root, CIPHER_LINE_WORDS)


def run_other_terminal(args, folder):
    tally = collections.Counter()
    root = os.path.join(folder, "other")
    data = os.path.join(root, "data")
    os.makedirs(data)
    with open(os.path.join(data, KEY_SOURCE), "w") as f:
        json.dump({"tax_id": "B12345678", "terminal_id": "0123456789abcdef0123456789abcdef"}, f)
    # Opened with its key and switched to WAL: one page, no schema object.
    rf.db_tool(args.db_tool, data, "SELECT 1")
    with open(os.path.join(data, KEY_SOURCE), "w") as f:
        json.dump({"tax_id": "B12345678", "terminal_id": "fedcba9876543210fedcba9876543210"}, f)
    print("other-terminal: %s" % files(data))
    backend = bh.Backend(args.backend, root)
    try:
        answers = [state_text(rf.settle()), init(), state_text(rf.settle())]
    finally:
        backend.stop()
    lines = cipher_lines(root)
    print("  start: %s\n  init: %s\n  start again: %s\n  SQLCipher's own lines: %d%s" %
          (answers[0], answers[1], answers[2], len(lines), (" (%s)" % lines[0]) if lines else ""))
    tally["FAULT" if lines else "ok"] += 1
    return tally


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("backend")
    parser.add_argument("--forms", required=True)
    parser.add_argument("--free-kib", default="16,32,64,128,256")
    parser.add_argument("--disk-mib", type=int, default=8)
    parser.add_argument("--kills", type=int, default=100)
    parser.add_argument("--kill-ms", type=int, default=400)
    parser.add_argument("--start-kills", type=int, default=10)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--kill-within", type=float, default=20.0)
    parser.add_argument("--linked", action="store_true")
    parser.add_argument("--tills", type=int, default=3)
    parser.add_argument("--db-tool", default=rf.DEFAULT_TOOL)
    args = parser.parse_args()
    forms = bh.named_list(parser, "--forms", args.forms, FORMS)
    args.free_kib = [int(k) for k in args.free_kib.split(",") if k]
    if not args.free_kib or any(not 0 <= k <= 4096 for k in args.free_kib) or not 4 <= args.disk_mib <= 256:
        parser.error("--free-kib takes 0..4096 each, --disk-mib 4..256")
    if not 1 <= args.kills <= 1000 or not 0 <= args.start_kills <= 100 or not 1 <= args.kill_ms <= 10000:
        parser.error("--kills takes 1..1000, --start-kills 0..100, --kill-ms 1..10000")
    if not 0 < args.kill_within <= 600 or not 1 <= args.tills <= 8:
        parser.error("--kill-within takes 0..600 s, --tills 1..8")
    folder = tempfile.mkdtemp(prefix="velmora-first-set-up-")
    lock = bh.PortsLock()
    faults = 0
    failed = True
    try:
        for form in forms:
            tally = {"full-disk": run_full_disk, "init-kills": run_init_kills,
                     "wal-empty-db": run_wal_empty_db, "bad-key-source": run_bad_key_source,
                     "linked-kills": run_linked_kills, "key-source-copy": run_key_source_copy,
                     "other-terminal": run_other_terminal}[form](args, folder)
            print("%s: %s" % (form, ", ".join("%s %d" % kv for kv in sorted(tally.items()))))
            faults += tally["FAULT"]
        failed = False
    finally:
        lock.release()
    print("faults: %d" % faults)
    bh.finish(folder, failed or faults > 0)
    return 1 if failed or faults else 0


if __name__ == "__main__":
    sys.exit(main())
