"""Starts the backend program on a private folder and talks to it on loopback.

Shared by fuzz_actions.py, crash_loop.py, connection_table.py, stop_under_load.py and
sales_soak.py. The backend binds the fixed ports 41888/41889, so every run
holds the ports lock of its network namespace like the end-to-end tests do
(tests/ports_lock_path.hpp).
"""

import fcntl
import http.client
import json
import os
import resource
import secrets
import shutil
import signal
import subprocess
import time

API_PORT = 41888
APP_VERSION = "0.1.0"
ADMIN_PASSWORD = "97531864"


def ports_lock_path():
    try:
        return "/tmp/velmora-ports-net%d.lock" % os.stat("/proc/self/ns/net").st_ino
    except OSError:
        return "/tmp/velmora-ports.lock"


class PortsLock:
    def __init__(self):
        self.fd = os.open(ports_lock_path(), os.O_RDWR | os.O_CREAT, 0o666)
        fcntl.flock(self.fd, fcntl.LOCK_EX)

    def release(self):
        if self.fd is not None:
            os.close(self.fd)
            self.fd = None


def bootstrap_line(user_data, web_dir):
    return json.dumps({
        "backend_hmac_secret": "c2VjcmV0",
        "fiscal_certificate_password": "",
        "user_data_path": str(user_data),
        "frontend_runtime": {"kind": "static_export", "frontend_dist_path": str(web_dir)},
        "cloudflared_binary_path": "/usr/bin/cloudflared",
        "control_plane_origin": "https://127.0.0.1:9",
        "app_version": APP_VERSION,
    }) + "\n"


class Backend:
    """One backend process on `folder` (data/ and web/ below it)."""

    def __init__(self, program, folder, descriptors=None, prefix=(), line_extra=None, wait_limit=30.0):
        """`prefix`: a command the program runs under (strace, say);
        `line_extra`: members added to the start-up line; `wait_limit`: the
        seconds the start may take."""
        self.program = program
        self.folder = folder
        self.data = os.path.join(folder, "data")
        os.makedirs(self.data, exist_ok=True)
        os.makedirs(os.path.join(folder, "web"), exist_ok=True)
        self.log = open(os.path.join(folder, "backend.log"), "ab")
        self.process = subprocess.Popen(list(prefix) + [program], stdin=subprocess.PIPE, stdout=self.log,
                                        stderr=self.log)
        if descriptors:
            # Soft and hard, before the backend reads its bootstrap (and so
            # before it sizes anything by the limit).
            resource.prlimit(self.process.pid, resource.RLIMIT_NOFILE, (descriptors, descriptors))
        line = bootstrap_line(self.data, os.path.join(folder, "web"))
        if line_extra:
            line = json.dumps(dict(json.loads(line), **line_extra)) + "\n"
        self.process.stdin.write(line.encode())
        self.process.stdin.flush()
        self._wait_healthy(wait_limit)

    def _wait_healthy(self, limit=30.0):
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise RuntimeError("backend ended during start with status %s" % self.process.returncode)
            try:
                status, _ = request("GET", "/health", timeout=2)
                if status == 200:
                    return
            except (OSError, http.client.HTTPException):
                # HTTPException: connected to itself, it read its own request.
                pass
            time.sleep(0.02)
        raise RuntimeError("backend did not become healthy")

    def alive(self):
        return self.process.poll() is None

    def kill9(self):
        self.process.send_signal(signal.SIGKILL)
        self.process.wait()
        self.log.close()

    def stop(self, limit=15.0):
        self.process.stdin.close()
        try:
            status = self.process.wait(timeout=limit)
        except subprocess.TimeoutExpired:
            self.kill9()
            raise RuntimeError("backend did not stop after standard input closed")
        self.log.close()
        return status


def request(method, target, body=None, headers=None, timeout=30):
    """One exchange on a fresh connection: (status, body bytes)."""
    connection = http.client.HTTPConnection("127.0.0.1", API_PORT, timeout=timeout)
    try:
        payload = body if isinstance(body, (bytes, type(None))) else json.dumps(body).encode()
        if payload is None and method == "POST":
            payload = b""
        connection.request(method, target, body=payload, headers=headers or {})
        response = connection.getresponse()
        return response.status, response.read()
    finally:
        connection.close()


def data_of(status, body):
    if status != 200:
        raise RuntimeError("status %d: %s" % (status, body[:300]))
    return json.loads(body)["data"]


def init_body(tax_id="B12345678"):
    return {
        "tax_id": tax_id, "store_type": "laundry", "location_name": "Centro", "terminal_name": "Caja principal",
        "device_uuid": "host-device", "shop_name": "Lavanderia Sol", "admin_account": "admin",
        "admin_password": ADMIN_PASSWORD, "admin_password_confirm": ADMIN_PASSWORD, "language": "es",
        "store_region": "ES", "invoice_issuer_name": "Sol SL", "invoice_issuer_address": "Calle Mayor 1",
        "invoice_issuer_postal_code": "28001", "invoice_issuer_city": "Madrid",
    }


def wait_login(limit=60.0):
    """Asks for the database start-up and waits for the login phase; its state."""
    request("POST", "/api/bootstrap/start", {})
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        state = data_of(*request("GET", "/api/bootstrap/state"))
        if state["phase"] not in ("idle", "checking"):
            if state["phase"] != "login":
                raise RuntimeError("start-up ended in phase %s" % state["phase"])
            return state
        time.sleep(0.02)
    raise RuntimeError("start-up never finished")


class Shop:
    """Terminal credentials and an ADMIN session."""

    def __init__(self, terminal_id, api_key):
        self.terminal_id = terminal_id
        self.api_key = api_key
        self.token = None

    @staticmethod
    def initialise():
        data = data_of(*request("POST", "/api/init", init_body()))
        wait_login()
        shop = Shop(data["terminal_id"], data["api_key"])
        shop.sign_in()
        return shop

    def terminal_headers(self):
        return {"X-Velmora-Client-Version": APP_VERSION, "X-Terminal-ID": self.terminal_id,
                "X-API-Key": self.api_key, "Content-Type": "application/json"}

    def sign_in(self):
        data = data_of(*request("POST", "/api/auth/login", {"account": "admin", "password": ADMIN_PASSWORD},
                                self.terminal_headers()))
        self.token = data["session_token"]

    def headers(self, operation_id=None):
        headers = self.terminal_headers()
        headers["X-Session-Token"] = self.token or ""
        headers["X-Operation-ID"] = operation_id or new_operation_id()
        return headers


def register_terminal(shop, name, device_uuid):
    """A new terminal of the shop's location, activated: (terminal_id, api_key)."""
    created = data_of(*request("POST", "/api/terminals/create", {"terminal_name": name, "location_name": "Centro"},
                               shop.headers()))
    activated = data_of(*request("POST", "/api/terminals/activate",
                                 {"api_key": created["api_key"], "device_uuid": device_uuid, "language": "es"},
                                 {"X-Velmora-Client-Version": APP_VERSION, "Content-Type": "application/json"}))
    return activated["terminal_id"], activated["api_key"]


def named_list(parser, flag, text, allowed):
    """The comma-separated names in `text`, each one of `allowed`; a usage error otherwise."""
    names = [n for n in text.split(",") if n]
    if not names or any(n not in allowed for n in names):
        parser.error("%s takes some of %s" % (flag, ",".join(allowed)))
    return names


def finish(folder, failed):
    """Keeps the run's folder for inspection when it failed; the exit status."""
    if failed:
        print("folder kept: " + folder)
        return 1
    shutil.rmtree(folder)
    return 0


def new_operation_id():
    return secrets.token_hex(16)


if __name__ == "__main__":
    import sys
    usage = __doc__.strip() + "\n\nA module, not a program: run one of those (each takes --help)."
    if sys.argv[1:] in (["--help"], ["-h"]):
        print(usage)
        sys.exit(0)
    print(usage, file=sys.stderr)
    sys.exit(2)
