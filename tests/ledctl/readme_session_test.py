"""A server-mode session in the README, run as printed: the commands of the other terminals and
the host's session, the typed lines fed to `ledctl serve` and every printed line compared. Only
the ports (9000 and 2121 may be taken), the build folder, /tmp (a folder of the test's own), and
what no run repeats (the card's source port, the times) are not compared.
  readme_session_test.py README BIN_DIR [N]
N (0 by default) is the session: the Nth text block of the section, with the sh blocks between
it and the one before as its other terminals. The card (the block that runs cardsim) starts once
the listener is up; any other terminal (a relay) starts first, and the session waits for its
first line of output. `$` lines before the `ledctl serve` one run in the same shell, and a
`read` among them gets the password the relay was given. A progress line (`[###...] ...`) is
standard error's; the rest is standard output's."""
import json
import os
import queue
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from session import free_port  # noqa: E402

readme, bin_dir = sys.argv[1:3]
number = int(sys.argv[3]) if len(sys.argv) > 3 else 0
with open(readme) as f:
    text = f.read()
section = text[text.index("\n## Server mode\n"):]
section = section[:section.index("\n## ", 1)]
blocks = re.findall(r"```(\w+)\n(.*?)```", section, re.S)
sessions = [i for i, (kind, _) in enumerate(blocks) if kind == "text"]
first = sessions[number - 1] + 1 if number > 0 else 0
terminals = [body.strip() for kind, body in blocks[first:sessions[number]] if kind == "sh"]
card_command = next(t for t in terminals if "cardsim" in t)
others = [t for t in terminals if t != card_command]
session = blocks[sessions[number]][1].splitlines()


port, relay_port = free_port(), free_port()
scratch = tempfile.mkdtemp(prefix="ledctl-readme-")


def as_run(command):
    command = command.replace("9000", port).replace("2121", relay_port)
    command = command.replace("/tmp/", scratch + "/")
    return command.replace("build/bin/", bin_dir.rstrip("/") + "/")


def masked(line):
    line = re.sub(r"(127\.0\.0\.\d+):\d+", r"\1:PORT", line)
    line = re.sub(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d", "TIME", line)
    line = re.sub(r"heard \d+ ms", "heard N ms", line)
    return re.sub(r"^(last_heard_ms\s+)\d+$", r"\1N", line)


def start_shell(command, **kwargs):
    """A terminal's command in a shell of its own session, ended with its whole group."""
    return subprocess.Popen(["/bin/bash", "-c", as_run(command)], start_new_session=True,
                            **kwargs)


def end_shell(process):
    if process.poll() is None:
        os.killpg(process.pid, signal.SIGTERM)  # the group this test made for it
    process.wait(timeout=10)


failures = []
started = []
password = None
env = dict(os.environ, TMPDIR=scratch)
env.pop("SOLVANE_RELAY_PASSWORD", None)
host = None
try:
    for command in others:
        if m := re.search(r"printf '[^\\]*\\n([^\\]*)\\n'", command):
            password = m.group(1)
        other = start_shell(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        started.append(other)
        if not other.stdout.readline():
            failures.append(f"no output from {command!r}")

    shell = [line[2:] for line in session if line.startswith("$ ")]
    assert shell and "ledctl serve" in shell[-1], session[:3]
    host = subprocess.Popen(
        ["/bin/bash", "-c", " && ".join(shell[:-1] + ["exec " + as_run(shell[-1])])],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
        env=env, start_new_session=True)
    if any(re.match(r"read\b", line) for line in shell):
        host.stdin.write(password + "\n")  # typed unseen
        host.stdin.flush()
    lines, errors = queue.Queue(), []
    threading.Thread(target=lambda: [lines.put(l) for l in host.stdout] + [lines.put(None)],
                     daemon=True).start()
    error_lines_done = threading.Event()
    threading.Thread(target=lambda: [errors.append(l.rstrip("\n")) for l in host.stderr] +
                     [error_lines_done.set()], daemon=True).start()
    card = None
    for expected in session[len(shell):]:
        if expected.startswith("> "):
            host.stdin.write(expected[2:] + "\n")
            host.stdin.flush()
            continue
        if expected.startswith("["):
            continue  # standard error's, checked at the end
        try:
            got = lines.get(timeout=60)
        except queue.Empty:
            got = None
        if got is None:
            failures.append(f"no line where the README shows {expected!r}")
            break
        if masked(got.rstrip("\n")) != masked(as_run(expected)):
            failures.append(f"printed {got.rstrip()!r}, the README shows {expected!r}")
        if card is None:  # the listener is up: the card in the other terminal starts
            card = subprocess.Popen(shlex.split(as_run(card_command)), stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
            started.append(card)
    try:
        if host.wait(timeout=10) != 0:
            failures.append(f"ledctl serve ended with {host.returncode}")
    except subprocess.TimeoutExpired:
        failures.append("ledctl serve did not end")
    error_lines_done.wait(timeout=10)
    progress = [line for line in session if line.startswith("[")]
    if [line for line in progress if line not in errors]:
        failures.append(f"standard error shows {errors!r}, the README {progress!r}")
    if m := re.search(r"--status (\S+)", card_command):
        with open(as_run(m.group(1))) as f:
            playing = json.load(f)
        if playing.get("state") != "playing" or len(playing["programs"][0]["files"]) < 2:
            failures.append(f"the card plays {playing!r}")
finally:
    if host is not None and host.poll() is None:
        host.kill()
        host.wait()
    for p in reversed(started):
        if p.args[0] == "/bin/bash":
            end_shell(p)
        else:
            p.terminate()
            p.wait(timeout=10)
    shutil.rmtree(scratch, ignore_errors=True)

for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
