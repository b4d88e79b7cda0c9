"""ledctl's deliveries against the cardsim program and a real FTP relay, over loopback.

  delivery_test.py LEDCTL CARDSIM CARD_JSON SAMPLE_PNG CASE
      direct     ledctl send in direct mode: the card plays what was composed; progress for
                 people on standard error, one JSON object with --json
      arguments  ledctl serve's delivery lines: malformed ones are refused before anything is
                 sent, a relay that refuses the login ends the send with its result, dynamic
                 areas reach the card as they do in direct mode, and no password shows anywhere
      prompt     without SOLVANE_RELAY_PASSWORD the password is asked for on the terminal with
                 its echo off, asked again after the relay refused it, and Ctrl-C ends the prompt
"""
import json
import os
import pty
import random
import select
import signal
import subprocess
import sys
import tempfile
import termios
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from session import Card, Relay, Serve, end, wait_for_port  # noqa: E402

ledctl, cardsim, card_json, sample, case = sys.argv[1:6]
with open(card_json) as f:
    card_id = json.load(f)["identifier"]
failures = []
work = tempfile.mkdtemp(prefix="ledctl-delivery-")
RELAY_USER = "relay"
RELAY_PASSWORD = "Qv7-relay-Zk"  # distinctive, to look for where it must never be


def check(what, got, expected):
    if got != expected:
        failures.append(f"{what}: {got!r}, expected {expected!r}")


def env(**values):
    e = {k: v for k, v in os.environ.items() if k != "SOLVANE_RELAY_PASSWORD"}
    e.update(values)
    return e


def last_request(record):
    with open(record) as f:
        last = json.loads(f.read().splitlines()[-1])
    return {k: last[k] for k in ("group", "code", "payload")}


def direct():
    address = "127.0.13.2"
    status = os.path.join(work, "status.json")
    card = subprocess.Popen([cardsim, "--config", card_json, "--address", address, "--no-udp",
                             "--key", "IPAddress=text:" + address, "--status", status],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        if not wait_for_port(address, 5005) or not wait_for_port(address, 21):
            failures.append("the card did not start")
            return
        clip = os.path.join(work, "clip.mp4")
        with open(clip, "wb") as f:
            f.write(os.urandom(200000))
        people = subprocess.run(
            [ledctl, "send", address, "--image", sample, "--video", clip, "--clock", "0,0,32,32",
             "--dir", os.path.join(work, "text")], capture_output=True, text=True, timeout=60)
        check("send exit status", people.returncode, 0)
        # Standard error is no terminal here: a plain line per change, the last one complete.
        progress = people.stderr.splitlines()
        if not progress or not progress[-1].endswith("tasks 100%  file 100%"):
            failures.append(f"progress {people.stderr!r}")
        with open(status) as f:
            playing = json.load(f)
        check("state", playing.get("state"), "playing")
        # The picture, the video, and the clock's face with its matrix.
        files = [os.path.splitext(p)[1] for p in playing["programs"][0]["files"]]
        check("files played", sorted(files), [".bmp", ".matrix", ".mp4", ".png"])

        answer = subprocess.run([ledctl, "--json", "send", address, "--rtf", sample.replace(
            "sample.png", "welcome.rtf"), "--storage", "sd", "--dir", os.path.join(work, "json")],
            capture_output=True, text=True, timeout=60)
        check("--json answer", json.loads(answer.stdout),  # one object, nothing else
              {"ok": True, "result": 0, "name": "RESULT_OK", "storage": "sd",
               "working_dir": os.path.join(work, "json"), "cancelled": "no"})
        check("--json progress", answer.stderr, "")
    finally:
        end(card)


def arguments():
    relay_address = "127.0.13.11"
    twin_address = "127.0.13.12"
    twin_record = os.path.join(work, "twin.jsonl")
    card_record = os.path.join(work, "card.jsonl")
    twin = subprocess.Popen([cardsim, "--config", card_json, "--address", twin_address,
                             "--no-udp", "--key", "IPAddress=text:" + twin_address,
                             "--record", twin_record],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        with Relay(relay_address, 2121, os.path.join(work, "relay"), RELAY_USER,
                   RELAY_PASSWORD) as relay, \
                Serve(ledctl, "--relay", f"{relay_address}:2121", "--relay-user", RELAY_USER,
                      env=env(SOLVANE_RELAY_PASSWORD="not-" + RELAY_PASSWORD[:8],
                              SOLVANE_TRACE="1")) as serve, \
                Card(cardsim, card_json, "127.0.13.13", serve.port, "--record", card_record):
            if serve.next(lambda o: o.get("event") == "join", 10) is None:
                failures.append("no join line")
                return
            wait_for_port(twin_address, 5005)

            # Refused by ledctl itself: nothing reaches the card or the relay.
            for line, says in [
                    (f"send {card_id} --image {sample} --relay relay.example:21", "--relay"),
                    (f"send {card_id} --image {sample} --relay {relay_address}:70000", "--relay"),
                    (f"send {card_id} --image {sample} --relay-user 0123456789abcdefg",
                     "16 bytes"),
                    (f"send {card_id} --image {sample} --relay-password x", "--relay-password"),
                    (f"update {card_id} {sample}", "DIGEST"),
                    (f"schedule {card_id[:30]} 08:00 20:00", "CARD_ID")]:
                got = serve.ask(line)
                if (got or {}).get("event") != "error" or says not in got.get("error", ""):
                    failures.append(f"{line!r}: {got!r}")
            for line, says in [
                    (f"send {card_id}", "give --image"),
                    (f"send {card_id} --image {sample} --storage tape", "--storage")]:
                got = serve.ask(line)
                check(line, (got or {}).get("name"), "RESULT_INVALID_ARGUMENT")
            check("relay commands after refused lines", relay.commands(), [])

            got = serve.ask(f"send {card_id} --image {sample} --dir {work}/send")
            check("a refused login", {k: (got or {}).get(k) for k in ("ok", "result", "name")},
                  {"ok": False, "result": 271, "name": "RESULT_FTP_LOGIN_FAILED"})
            check("relay commands", relay.commands(), [f"USER {RELAY_USER}", "PASS"])

            # Dynamic areas need no relay; the card gets what a direct-mode card gets.
            for args in (["dynamic", "--area", "1,0,0,128,32", "--text", "Welcome", "--color",
                          "ff8000"],
                         ["dynamic", "--area", "2,0,32,128,32", "--image", sample],
                         ["dynamic-remove", "1"], ["dynamic-remove", "all"]):
                verb, *rest = args
                answer = serve.ask(" ".join([verb, card_id, *rest]))
                twin_answer = json.loads(subprocess.run(
                    [ledctl, "--json", verb, twin_address, *rest], capture_output=True,
                    text=True, timeout=60).stdout)
                check(" ".join(args), answer, twin_answer)
                check(" ".join(args) + " request", last_request(card_record),
                      last_request(twin_record))
            check("unknown card", (serve.ask(f"dynamic-remove {'0' * 32} all") or {}).get("name"),
                  "RESULT_NO_CONNECTION")

            serve.write("quit")
            check("quit", serve.process.wait(timeout=20), 0)
            time.sleep(0.2)  # the stderr reader's last lines
            said = "".join(serve.stderr)
            if "RESULT_FTP_LOGIN_FAILED (271)" not in said:
                failures.append(f"no refused login on standard error: {said[-2000:]!r}")
            if RELAY_PASSWORD[:8] in said:
                failures.append("the password shows on standard error (with SOLVANE_TRACE)")
            failures.extend(serve.failures)

        # Neither the variable nor a terminal: the command says how to give the password.
        for _ in range(20):
            alone = subprocess.run(
                [ledctl, "serve", "--port", str(random.randint(20000, 32000)), "--json",
                 "--relay", f"{relay_address}:2121", "--relay-user", RELAY_USER],
                capture_output=True, text=True, timeout=30, env=env(),
                input=f"schedule {card_id} 08:00 20:00\nquit\n", start_new_session=True)
            if "cannot listen" not in alone.stderr:
                break
        answers = [json.loads(line) for line in alone.stdout.splitlines()]
        check("no password answer", answers[-1].get("name"), "RESULT_INVALID_ARGUMENT")
        if "SOLVANE_RELAY_PASSWORD" not in alone.stderr:
            failures.append(f"no password message: {alone.stderr!r}")
    finally:
        end(twin)


def prompt():
    relay_address = "127.0.13.21"
    master, slave = pty.openpty()
    slave_path = os.ttyname(slave)
    echoed = bytearray()

    def read_terminal(until, timeout=10):
        """What the terminal shows, until `until` is in it."""
        deadline = time.monotonic() + timeout
        while until.encode() not in echoed and time.monotonic() < deadline:
            if select.select([master], [], [], 0.1)[0]:
                echoed.extend(os.read(master, 4096))
        return until.encode() in echoed

    def echo_on():
        return bool(termios.tcgetattr(slave)[3] & termios.ECHO)

    try:
        with Relay(relay_address, 2121, os.path.join(work, "relay"), RELAY_USER,
                   RELAY_PASSWORD) as relay, \
                Serve(ledctl, env=env(), terminal=slave_path) as serve, \
                Card(cardsim, card_json, "127.0.13.22", serve.port):
            if serve.next(lambda o: o.get("event") == "join", 10) is None:
                failures.append("no join line")
                return
            got = serve.ask(f"schedule {card_id} 08:00 20:00")
            if (got or {}).get("event") != "error" or "--relay" not in got.get("error", ""):
                failures.append(f"no relay given: {got!r}")

            send = (f"send {card_id} --image {sample} --dir {work}/send "
                    f"--relay {relay_address}:2121 --relay-user {RELAY_USER}")
            asked = f"relay password for {RELAY_USER}@{relay_address}:2121: "
            typo = RELAY_PASSWORD[:-1] + "x"
            serve.write(send)
            if not read_terminal(asked):
                failures.append(f"no prompt; the terminal shows {bytes(echoed)!r}")
                return
            check("echo while asking", echo_on(), False)
            os.write(master, (typo + "\n").encode())
            got = serve.next(lambda o: "event" not in o, 60)
            check("a typo", (got or {}).get("name"), "RESULT_FTP_LOGIN_FAILED")
            check("echo afterwards", echo_on(), True)
            check("relay commands", relay.commands(), [f"USER {RELAY_USER}", "PASS"])
            check("the typed password on the terminal", typo.encode() in echoed, False)

            # Refused, so asked for again; Ctrl-C ends the prompt and only the prompt.
            del echoed[:]
            serve.write(send)
            if not read_terminal(asked):
                failures.append("not asked again after the relay refused the password")
                return
            os.write(master, b"\x03")
            got = serve.next(lambda o: "event" not in o, 20)
            check("Ctrl-C at the prompt", (got or {}).get("name"), "RESULT_INVALID_ARGUMENT")
            check("echo after Ctrl-C", echo_on(), True)
            check("serving after Ctrl-C", serve.process.poll(), None)

            del echoed[:]
            serve.write(send)
            if read_terminal(asked):
                os.write(master, b"0123456789abcdefg\n")
            got = serve.next(lambda o: "event" not in o, 20)
            check("a password of 17 bytes", (got or {}).get("name"), "RESULT_INVALID_ARGUMENT")
            check("relay commands at last", len(relay.commands()), 2)

            serve.write("quit")
            check("quit", serve.process.wait(timeout=20), 0)
            time.sleep(0.2)
            said = "".join(serve.stderr)
            for message in ("interrupted while asking", "at most 16 bytes"):
                if message not in said:
                    failures.append(f"no {message!r} on standard error: {said!r}")
            failures.extend(serve.failures)
    finally:
        os.close(master)
        os.close(slave)


{"direct": direct, "arguments": arguments, "prompt": prompt}[case]()
for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
