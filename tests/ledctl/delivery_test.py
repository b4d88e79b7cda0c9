"""ledctl's deliveries against the cardsim program and a real FTP relay, over loopback.

  delivery_test.py LEDCTL CARDSIM CARD_JSON SAMPLE_PNG CASE
      direct     ledctl send in direct mode: the card plays what was composed; progress for
                 people on standard error, one JSON object with --json
      arguments  ledctl serve's delivery lines: malformed ones are refused before anything is
                 sent, a relay that refuses the login ends the send with its result, dynamic
                 areas reach the card as they do in direct mode, and no password shows anywhere
      prompt     without SOLVANE_RELAY_PASSWORD the password is asked for on the terminal with
                 its echo off, asked again after the relay refused it, and Ctrl-C ends the prompt
      relay      ledctl serve's send, schedule and update through the relay to a card in server
                 mode: progress events, the card plays what was sent, the schedule's times and
                 the firmware files (package and digest each as itself) reach the card
      cancel     SIGINT during a send's upload or the card's download cancels the job and
                 ledctl serve goes on; SIGTERM cancels it and ends ledctl serve
"""
import glob
import hashlib
import json
import os
import pty
import random
import select
import shutil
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


def no_password_anywhere(serve, *processes):
    time.sleep(0.2)  # the stderr reader's last lines
    if RELAY_PASSWORD in "".join(serve.stderr):
        failures.append("the password shows on standard error (with SOLVANE_TRACE)")
    for p in processes:
        try:
            with open(f"/proc/{p.pid}/cmdline", "rb") as f:
                if RELAY_PASSWORD.encode() in f.read():
                    failures.append(f"the password is in the arguments of {p.args[:2]}")
        except FileNotFoundError:
            pass


def relay():
    relay_address = "127.0.13.31"
    relay_root = os.path.join(work, "relay")
    status = os.path.join(work, "status.json")
    record = os.path.join(work, "card.jsonl")
    clip = os.path.join(work, "clip.mp4")
    with open(clip, "wb") as f:
        f.write(os.urandom(1 << 20))
    with Relay(relay_address, 2121, relay_root, RELAY_USER, RELAY_PASSWORD) as relay, \
            Serve(ledctl, "--relay", f"{relay_address}:2121", "--relay-user", RELAY_USER,
                  env=env(SOLVANE_RELAY_PASSWORD=RELAY_PASSWORD, SOLVANE_TRACE="1")) as serve, \
            Card(cardsim, card_json, "127.0.13.32", serve.port, "--status", status,
                 "--ftp-root", os.path.join(work, "card"), "--record", record):
        if serve.next(lambda o: o.get("event") == "join", 10) is None:
            failures.append("no join line")
            return
        no_password_anywhere(serve, serve.process, relay.process)

        events = []
        answer = serve.ask(f"send {card_id} --image {sample} --video {clip} --dir {work}/send",
                           timeout=90, seen=events)
        check("send", answer, {"ok": True, "result": 0, "name": "RESULT_OK", "storage": "sd",
                               "working_dir": f"{work}/send", "relay": f"{relay_address}:2121",
                               "cancelled": "no"})
        progress = [e for e in events if e.get("event") == "progress"]
        figures = ("upload_percent", "file_percent", "download_percent")
        for e in progress:
            check("progress event", sorted(e), sorted(("event", "command", "id") + figures))
        for figure in ("upload_percent", "download_percent"):
            seen = [e[figure] for e in progress]
            if not seen or seen != sorted(seen) or not 0 <= seen[0] <= seen[-1] <= 100:
                failures.append(f"{figure} went {seen}")
        if not any(e["upload_percent"] == 100 for e in progress):
            failures.append(f"the upload never showed complete: {progress}")
        with open(status) as f:
            playing = json.load(f)
        check("state", playing.get("state"), "playing")
        with open(clip, "rb") as f:
            clip_name = hashlib.md5(f.read()).hexdigest() + ".mp4"
        check("the clip played", [os.path.basename(p) for p in playing["programs"][0]["files"]
                                  if p.endswith(".mp4")], [clip_name])

        tasks = set(glob.glob(os.path.join(relay_root, "task", "*")))
        check("schedule", serve.ask(f"schedule {card_id} 08:00 20:00 - - 12:30 13:30"),
              {"ok": True, "result": 0, "name": "RESULT_OK"})
        new = set(glob.glob(os.path.join(relay_root, "task", "*"))) - tasks
        text = "".join(open(t, errors="replace").read() for t in new)
        for time_text in ("08:00", "20:00", "12:30", "13:30"):
            if time_text not in text:
                failures.append(f"{time_text} is not in the schedule's task {text!r}")

        package, digest = os.path.join(work, "fw.bin"), os.path.join(work, "fw.digest")
        with open(package, "wb") as f:
            f.write(b"package " * 1000)
        with open(digest, "wb") as f:
            f.write(b"0123456789abcdef0123456789abcdef")
        check("update", serve.ask(f"update {card_id} {package} {digest}", timeout=60),
              {"ok": True, "result": 0, "name": "RESULT_OK"})
        uploaded = {}
        for path in glob.glob(os.path.join(relay_root, "update", "*", "*")):
            with open(path, "rb") as f:
                uploaded["digest" if path.endswith(".md5") else "package"] = f.read()
        with open(package, "rb") as p, open(digest, "rb") as d:
            check("firmware files", uploaded, {"package": p.read(), "digest": d.read()})
        with open(record) as f:
            codes = [(r["group"], r["code"]) for r in map(json.loads, f)]
        check("task notices to the card (send, schedule, update)", codes.count((4, 16)), 3)

        # A relay named on the line is the one used: nothing listens on this one.
        check("a line's own relay",
              (serve.ask(f"schedule {card_id} 08:00 20:00 --relay 127.0.13.33:2121",
                         timeout=60) or {}).get("name"), "RESULT_TRANSFER_INCOMPLETE")

        no_password_anywhere(serve, serve.process, relay.process)
        serve.write("quit")
        check("quit", serve.process.wait(timeout=20), 0)
        no_password_anywhere(serve)
        failures.extend(serve.failures)


def cancel():
    clip = os.path.join(work, "clip.mp4")
    with open(clip, "wb") as f:
        f.write(os.urandom(8 << 20))  # well past what socket buffers hide of a slow upload
    record = os.path.join(work, "card.jsonl")
    upload_started = lambda e: e["file_percent"] > 0 and e["upload_percent"] < 100  # noqa: E731
    downloading = lambda e: e["upload_percent"] == 100 and e["download_percent"] > 0  # noqa: E731
    cases = [
        # what, relay address, read and write limits, when to signal, the signal
        ("SIGINT during the upload", "127.0.13.41", 1 << 20, 0, upload_started, signal.SIGINT),
        ("SIGINT during the card's download", "127.0.13.42", 0, 1 << 20, downloading,
         signal.SIGINT),
        ("SIGTERM during the upload", "127.0.13.43", 1 << 20, 0, upload_started,
         signal.SIGTERM),
    ]
    with Serve(ledctl, "--relay-user", RELAY_USER,
               env=env(SOLVANE_RELAY_PASSWORD=RELAY_PASSWORD)) as serve, \
            Card(cardsim, card_json, "127.0.13.40", serve.port, "--record", record):
        if serve.next(lambda o: o.get("event") == "join", 10) is None:
            failures.append("no join line")
            return
        for what, address, read_limit, write_limit, when, signum in cases:
            with Relay(address, 2121, os.path.join(work, address), RELAY_USER, RELAY_PASSWORD,
                       read_limit, write_limit):
                serve.write(f"send {card_id} --video {clip} --dir {work}/send "
                            f"--relay {address}:2121")
                moment = serve.next(lambda o: o.get("event") == "progress" and when(o), 60)
                if moment is None:
                    failures.append(f"{what}: the moment never came")
                    return
                serve.process.send_signal(signum)
                answer = serve.next(lambda o: "event" not in o, 60) or {}
                check(what, {k: answer.get(k) for k in ("name", "cancelled")},
                      {"name": "RESULT_CANCELLED", "cancelled": "yes"})
            if signum == signal.SIGINT:
                check(f"{what}: serving on", (serve.ask(f"volume {card_id}") or {}).get("ok"),
                      True)
            else:
                check(f"{what}: exit status", serve.process.wait(timeout=20), 0)
        with open(record) as f:
            codes = [(r["group"], r["code"]) for r in map(json.loads, f)]
        # Only the job that got as far as the card's download told the card anything.
        check("task notices and cancels", (codes.count((4, 16)), codes.count((4, 22))), (1, 1))
        failures.extend(serve.failures)


try:
    {"direct": direct, "arguments": arguments, "prompt": prompt, "relay": relay,
     "cancel": cancel}[case]()
finally:
    shutil.rmtree(work, ignore_errors=True)
for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
