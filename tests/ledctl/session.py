"""What the ledctl tests start: `ledctl serve`, virtual cards and an FTP relay, each ended by
its pid by whoever started it (use them as context managers)."""
import json
import os
import queue
import random
import socket
import subprocess
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def wait_for_port(address, port, tries=100):
    for _ in range(tries):
        try:
            socket.create_connection((address, port), timeout=0.2).close()
            return True
        except OSError:
            time.sleep(0.05)
    return False


def free_port():
    """A TCP port nothing listens on now, as text."""
    while True:
        candidate = random.randint(20000, 32000)
        with socket.socket() as s:
            try:
                s.bind(("", candidate))
                return str(candidate)
            except OSError:
                pass


def end(process):
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


class Serve:
    """`ledctl serve --json` on a free port, its output lines read by threads. Started in a
    session of its own, so that it has no controlling terminal unless `terminal` (a pty's
    slave path) is given to become one."""

    def __init__(self, ledctl, *args, env=None, terminal=None, stdin=subprocess.PIPE):
        self.failures = []
        self.stderr = []
        for _ in range(20):
            self.port = random.randint(20000, 32000)
            self.process = subprocess.Popen(
                [ledctl, "serve", "--port", str(self.port), "--json", *args],
                stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                env=env, preexec_fn=(lambda: Serve._take_terminal(terminal)) if terminal else None,
                start_new_session=terminal is None)
            self.lines = queue.Queue()
            threading.Thread(target=self._read, daemon=True).start()
            threading.Thread(target=self._read_errors, daemon=True).start()
            if self.next(lambda line: True, 10) == {"event": "listening", "port": self.port}:
                return
            self.process.wait(timeout=10)  # the port was taken: another one
        raise RuntimeError("no free port for ledctl serve")

    @staticmethod
    def _take_terminal(path):
        os.setsid()
        os.close(os.open(path, os.O_RDWR))  # a session leader's first terminal is its own

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(line)
        self.lines.put(None)

    def _read_errors(self):
        for line in self.process.stderr:
            self.stderr.append(line)

    def next(self, wanted, timeout):
        """The next output line (as JSON) for which wanted() holds; earlier ones are dropped."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                line = self.lines.get(timeout=max(0.01, deadline - time.monotonic()))
            except queue.Empty:
                return None
            if line is None:
                return None
            try:
                obj = json.loads(line)  # standard output holds nothing but JSON lines
            except ValueError:
                self.failures.append(f"not JSON: {line!r}")
                continue
            if wanted(obj):
                return obj

    def write(self, command):
        self.process.stdin.write(command + "\n")
        self.process.stdin.flush()

    def ask(self, command, timeout=20, seen=None):
        """Sends one command line and returns its answer: the next line that is no event. The
        events on the way are appended to `seen`."""
        self.write(command)

        def answer(obj):
            if "event" not in obj or obj["event"] == "error":
                return True
            if seen is not None:
                seen.append(obj)
            return False
        return self.next(answer, timeout)

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait(timeout=10)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


class Card:
    """The cardsim program in server mode, connecting to `port` on 127.0.0.1."""

    def __init__(self, cardsim, card_json, address, port, *args):
        self.process = subprocess.Popen(
            [cardsim, "--config", card_json, "--no-udp", "--address", address,
             "--key", "IPAddress=text:" + address, "--server", f"127.0.0.1:{port}",
             "--heartbeat-s", "1", *args],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        end(self.process)


class Relay:
    """A real FTP server (relay.py over pyftpdlib) on ADDRESS:PORT over `root`, the account
    handed over on a pipe. `commands()` are the command lines it received, PASS bare."""

    def __init__(self, address, port, root, user, password, read_limit=0, write_limit=0):
        self.address, self.port = address, port
        self.log = os.path.join(root, "..", f"relay-{address}.commands")
        os.makedirs(root, exist_ok=True)
        self.process = subprocess.Popen(
            ["/usr/bin/python3", os.path.join(HERE, "relay.py"), address, str(port), root,
             self.log, str(read_limit), str(write_limit)],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        try:
            self.process.stdin.write(f"{user}\n{password}\n")
            self.process.stdin.close()
            if self.process.stdout.readline().strip() != "ready":
                raise RuntimeError("the relay did not start")
        except BaseException:
            end(self.process)
            raise

    def commands(self):
        try:
            with open(self.log) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        end(self.process)
