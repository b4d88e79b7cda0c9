"""The server-mode session in the README, run as printed: the card's command and the host's
session, the typed lines fed to `ledctl serve` and every printed line compared. Only the port
(9000 may be taken), the build folder, and what no run repeats (the card's source port, the
times) are not compared.
  readme_session_test.py README BIN_DIR"""
import queue
import random
import re
import socket
import subprocess
import sys
import threading

readme, bin_dir = sys.argv[1:3]
with open(readme) as f:
    text = f.read()
section = text[text.index("\n## Server mode\n"):]
section = section[:section.index("\n## ", 1)]
blocks = re.findall(r"```(\w+)\n(.*?)```", section, re.S)
card_command = next(body for kind, body in blocks if kind == "sh" and "cardsim" in body).strip()
session = next(body for kind, body in blocks if kind == "text").splitlines()


def free_port():
    while True:
        candidate = random.randint(20000, 32000)
        with socket.socket() as s:
            try:
                s.bind(("", candidate))
                return str(candidate)
            except OSError:
                pass


port = free_port()


def as_run(command):
    return command.replace("9000", port).replace("build/bin/", bin_dir.rstrip("/") + "/")


def masked(line):
    line = re.sub(r"(127\.0\.0\.\d+):\d+", r"\1:PORT", line)
    line = re.sub(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d", "TIME", line)
    line = re.sub(r"heard \d+ ms", "heard N ms", line)
    return re.sub(r"^(last_heard_ms\s+)\d+$", r"\1N", line)


failures = []
assert session[0].startswith("$ "), session[0]
host = subprocess.Popen(as_run(session[0][2:]).split(), stdin=subprocess.PIPE,
                        stdout=subprocess.PIPE, text=True)
lines = queue.Queue()
threading.Thread(target=lambda: [lines.put(l) for l in host.stdout] + [lines.put(None)],
                 daemon=True).start()
card = None
try:
    for expected in session[1:]:
        if expected.startswith("> "):
            host.stdin.write(expected[2:] + "\n")
            host.stdin.flush()
            continue
        try:
            got = lines.get(timeout=10)
        except queue.Empty:
            got = None
        if got is None:
            failures.append(f"no line where the README shows {expected!r}")
            break
        if masked(got.rstrip("\n")) != masked(as_run(expected)):
            failures.append(f"printed {got.rstrip()!r}, the README shows {expected!r}")
        if card is None:  # the listener is up: the card in the other terminal starts
            card = subprocess.Popen(as_run(card_command).split(), stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
    if host.wait(timeout=10) != 0:
        failures.append(f"ledctl serve ended with {host.returncode}")
finally:
    if host.poll() is None:
        host.kill()
        host.wait()
    if card is not None:
        card.terminate()
        card.wait(timeout=10)

for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
