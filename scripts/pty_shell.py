"""An interactive bash in a pseudo-terminal, for the checks that type into one
(scripts/start_line_feeder_test.py, scripts/fuzz/clean_stop.py,
scripts/fuzz/run_script_ends.py)."""

import os
import pty
import re
import select
import signal
import socket
import time

# The backend's two fixed ports.
PORTS = (41888, 41889)


def running(pid):
    """Whether the process runs (a zombie does not)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def command_line(pid):
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            return f.read().decode(errors="replace").rstrip("\0").split("\0")
    except OSError:
        return []


def end_left_behind(pids, first):
    """Kills what a check left running: the processes it saw, and its first
    backend (a Popen) when it started one."""
    for pid in pids:
        if running(pid):
            os.kill(pid, signal.SIGKILL)
    if first is not None:
        first.kill()
        first.wait()


def ports_held():
    """The fixed ports something on this host holds."""
    held = []
    for port in PORTS:
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s.bind(("127.0.0.1", port))
        except OSError:
            held.append(port)
        finally:
            s.close()
    return held


class Terminal:
    """An interactive shell in a pseudo-terminal, its prompt "PROMPT> "."""

    def __init__(self, folder, limit):
        self.limit = limit
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.chdir(folder)
            env = dict(os.environ, PS1="PROMPT> ", TERM="dumb")
            os.execvpe("bash", ["bash", "--norc", "--noprofile", "-i"], env)
        self.out = b""
        self.ready = self.wait_for(rb"PROMPT> ") is not None
        self.out = b""

    def type(self, text):
        os.write(self.fd, text.encode())

    def wait_reading(self, limit=None):
        """Waits until the shell is blocked reading its terminal (fd 0): its
        line editor has set the terminal up, so a line typed now is its own.
        Typed earlier, a busy machine can lose it in that set-up."""
        deadline = time.monotonic() + (self.limit if limit is None else limit)
        while time.monotonic() < deadline:
            try:
                with open("/proc/%d/syscall" % self.pid) as f:
                    # read(0, …), or pselect6 on descriptors below 1 (fd 0)
                    if f.read().split()[:2] in (["0", "0x0"], ["270", "0x1"]):
                        return True
            except OSError:
                return False
            time.sleep(0.02)
        return False

    def wait_for(self, pattern, limit=None):
        """The match of `pattern` in what the terminal showed, waiting `limit` s at most."""
        deadline = time.monotonic() + (self.limit if limit is None else limit)
        while True:
            found = re.search(pattern, self.out)
            if found or time.monotonic() >= deadline:
                return found
            ready, _, _ = select.select([self.fd], [], [], 0.05)
            if ready:
                try:
                    chunk = os.read(self.fd, 4096)
                except OSError:
                    return None
                if not chunk:
                    return None
                self.out += chunk

    def drain(self, seconds):
        """Takes in what the terminal shows for `seconds`."""
        self.wait_for(rb"(?!)", seconds)

    def processes(self):
        """The processes below the shell as /proc shows them now: pid -> parent's pid."""
        parents = {}
        for name in os.listdir("/proc"):
            if name.isdigit():
                try:
                    with open("/proc/%s/stat" % name) as f:
                        # after the command's parenthesised name: state, ppid
                        parents[int(name)] = int(f.read().rsplit(")", 1)[1].split()[1])
                except (OSError, IndexError, ValueError):
                    pass
        below, grew = {}, True
        while grew:
            grew = False
            for pid, parent in parents.items():
                if pid not in below and (parent == self.pid or parent in below):
                    below[pid] = parent
                    grew = True
        return below

    def close(self):
        """Closes the terminal (the shell gets its hang-up)."""
        os.close(self.fd)
        deadline = time.monotonic() + self.limit
        while time.monotonic() < deadline:
            if os.waitpid(self.pid, os.WNOHANG)[0]:
                return
            time.sleep(0.05)
        os.kill(self.pid, signal.SIGKILL)
        os.waitpid(self.pid, 0)
