#!/usr/bin/env python3
"""Two shells in line mode, on two data folders, beside one backend port.

Each form runs only when named by --forms:

    folders  a set-up shop's folder and a new, empty one;
    copies   a set-up shop's folder and a copy of it (the same
             velmora-pos-folder-id file, another path).

Each form runs both orders: the first shell starts its folder's backend
(startup_start_host, then its start-up state until it leaves "checking"),
then the second, on the other folder, makes --calls (20) page calls in turn:
startup_get_state, startup_start_host, import_fiscal_certificate (a file
that does not exist) and download_generated_file from the local backend.
Prints per order how many of the second's calls the first one's backend
answered (an answer that is no refusal: not BACKEND_NOT_READY, not a
rejected start), how many carried the first shop's tax id or api key, and
the second's first refusal text. Both counts must be 0.

    unshare -rn sh -c 'ip link set lo up && scripts/fuzz/two_windows.py \\
        build-test/desktop/velmora-pos-desktop --forms folders,copies'

The shell's resources are those the build lays out beside it
(desktop/resources: the backend of that build). Loopback only; not run in
CI: it holds the ports lock for the whole run.
"""

import argparse
import json
import os
import select
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import backend_harness as bh  # noqa: E402

FORMS = ["folders", "copies"]
TAX_ID = "B87654321"
ANSWER_LIMIT = 60.0


class Shell:
    """velmora-pos-desktop --command-lines on `data` (its home beside it)."""

    def __init__(self, program, home, data):
        os.makedirs(home, exist_ok=True)
        env = dict(os.environ)
        env.update({
            "HOME": home, "XDG_CONFIG_HOME": os.path.join(home, "config"),
            "XDG_DATA_HOME": os.path.join(home, "share"), "VELMORA_DESKTOP_DATA_DIR": data,
            "VELMORA_DESKTOP_DOWNLOAD_DIR": os.path.join(home, "Downloads"),
            "VELMORA_DESKTOP_CREDENTIALS": os.path.join(data, "credentials.json"),
            "VELMORA_DESKTOP_RESOURCE_DIR": os.path.join(os.path.dirname(os.path.abspath(program)), "resources"),
            "VELMORA_CONTROL_PLANE_ORIGIN": "https://127.0.0.1:9",
        })
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)
        self.err = open(os.path.join(home, "shell.err"), "ab")
        self.process = subprocess.Popen([program, "--command-lines"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=self.err, env=env)
        self.next_id = 1
        self.buffer = b""

    def call(self, command, args=None):
        ident = self.next_id
        self.next_id += 1
        line = {"id": ident, "window": "main", "origin": "velmora://localhost", "command": command,
                "args": args or {}}
        self.process.stdin.write((json.dumps(line) + "\n").encode())
        self.process.stdin.flush()
        deadline = time.monotonic() + ANSWER_LIMIT
        while time.monotonic() < deadline:
            while b"\n" in self.buffer:
                raw, self.buffer = self.buffer.split(b"\n", 1)
                answer = json.loads(raw)
                if answer.get("id") == ident:
                    return answer
            ready, _, _ = select.select([self.process.stdout], [], [], 1.0)
            if ready:
                chunk = os.read(self.process.stdout.fileno(), 65536)
                if not chunk:
                    break
                self.buffer += chunk
        raise RuntimeError("no answer to %s" % command)

    def close(self):
        self.process.stdin.close()
        try:
            self.process.wait(timeout=15)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.err.close()


def wait_started(shell):
    """The start-up state once it leaves "idle"/"checking" (bounded)."""
    deadline = time.monotonic() + ANSWER_LIMIT
    while time.monotonic() < deadline:
        envelope = shell.call("startup_get_state").get("resolve") or {}
        data = envelope.get("data") or {}
        if data.get("phase") not in (None, "idle", "checking"):
            return data
        time.sleep(0.05)
    raise RuntimeError("the first shell's backend never finished its start-up")


def set_up_shop(program, root, data):
    """A shop initialised on `data` through its own shell's backend; its api key."""
    shell = Shell(program, os.path.join(root, "home-setup"), data)
    try:
        started = shell.call("startup_start_host")
        if "reject" in started:
            raise RuntimeError("set-up start refused: " + started["reject"])
        made = bh.data_of(*bh.request("POST", "/api/init", bh.init_body(TAX_ID)))
        wait_started(shell)
        return made["api_key"]
    finally:
        shell.close()


def second_calls(shell, count):
    """(calls, answered by another backend, texts of the first shop seen, first refusal)."""
    calls = [
        ("startup_get_state", {}),
        ("startup_start_host", {}),
        ("import_fiscal_certificate", {"params": {"source_path": "/nonexistent.pfx", "password": "x"}}),
        ("download_generated_file", {"url": "http://127.0.0.1:41888/api/orders/documents-export/none",
                                     "fileName": "x.zip", "apiKey": None}),
    ]
    return [shell.call(*calls[i % len(calls)]) for i in range(count)]


def refusal_of(answer):
    if "reject" in answer:
        return answer["reject"]
    error = (answer.get("resolve") or {}).get("error") or {}
    return error.get("message") if error.get("code") == "BACKEND_NOT_READY" else None


def run_order(program, root, first, second, secrets_seen, calls):
    one = Shell(program, os.path.join(root, "home-first"), first)
    try:
        if "reject" in one.call("startup_start_host"):
            raise RuntimeError("the first shell's start was refused")
        wait_started(one)
        two = Shell(program, os.path.join(root, "home-second"), second)
        try:
            answers = second_calls(two, calls)
        finally:
            two.close()
    finally:
        one.close()
    answered = [a for a in answers if refusal_of(a) is None]
    leaked = [a for a in answers if any(s in json.dumps(a) for s in secrets_seen)]
    refusals = [refusal_of(a) for a in answers if refusal_of(a) is not None]
    return len(answers), len(answered), len(leaked), refusals[0] if refusals else "(none)"


def run_form(program, root, form, calls):
    shop = os.path.join(root, form, "tienda")
    api_key = set_up_shop(program, os.path.join(root, form), shop)
    other = os.path.join(root, form, "otra" if form == "folders" else "copia")
    if form == "copies":
        shutil.copytree(shop, other, symlinks=True)
    else:
        os.makedirs(other)
    failed = False
    for first, second in ((shop, other), (other, shop)):
        seen = [TAX_ID, api_key] if first == shop else []
        n, answered, leaked, refusal = run_order(program, os.path.join(root, form), first, second, seen, calls)
        print("%s: first %s, second %s: %d calls, %d answered by the first's backend, %d with its shop's texts"
              % (form, os.path.basename(first), os.path.basename(second), n, answered, leaked))
        print("    refusal: %s" % refusal)
        failed = failed or answered > 0 or leaked > 0
    return failed


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("program", help="the shell, velmora-pos-desktop, with its resources/ beside it")
    parser.add_argument("--forms", required=True, help="comma-separated: " + ",".join(FORMS))
    parser.add_argument("--calls", type=int, default=20, help="the second shell's page calls per order (20)")
    args = parser.parse_args()
    forms = bh.named_list(parser, "--forms", args.forms, FORMS)
    if not 1 <= args.calls <= 1000:
        parser.error("--calls takes 1 to 1000")
    lock = bh.PortsLock()
    root = tempfile.mkdtemp(prefix="velmora-two-windows-")
    failed = False
    try:
        for form in forms:
            failed = run_form(args.program, root, form, args.calls) or failed
    finally:
        lock.release()
    return bh.finish(root, failed)


if __name__ == "__main__":
    sys.exit(main())
