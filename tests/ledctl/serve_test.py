"""ledctl serve against the cardsim program in server mode, over loopback.

  serve_test.py LEDCTL CARDSIM CARD_JSON commands
      a card that connects shows as a join line; commands read from standard input answer
      exactly as the direct-mode subcommands answer a twin of the card; a malformed line gets an
      error line and the loop goes on; a card that dies shows as a leave line; quit ends it.
  serve_test.py LEDCTL CARDSIM CARD_JSON daemon
      with standard input at its end the listener serves on until SIGTERM, then exits 0; a
      second listener on the same port fails with exit status 1.
"""
import json
import os
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from session import Serve, end, wait_for_port  # noqa: E402

ledctl, cardsim, card_json, case = sys.argv[1:5]
with open(card_json) as f:
    config = json.load(f)
card_id = config["identifier"]
failures = []


def check(what, got, expected):
    if got != expected:
        failures.append(f"{what}: {got!r}, expected {expected!r}")


def start_card(*args):
    return subprocess.Popen([cardsim, "--config", card_json, "--no-udp", *args],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def direct(*args):
    return json.loads(subprocess.run([ledctl, "--json", *args], capture_output=True, text=True,
                                     timeout=60).stdout)


def commands():
    # A twin of the card in direct mode: the answers of the direct-mode subcommands to compare.
    twin_address = "127.0.4.221"
    twin = start_card("--address", twin_address, "--key", "IPAddress=text:" + twin_address)
    serve = None
    card = None
    storage = tempfile.TemporaryDirectory(prefix="serve-test-card-")
    try:
        serve = Serve(ledctl)
        card_address = "127.0.0.61"
        # A card in server mode holds the address it connects to, as Net_SetServerMode leaves it.
        # Killed below, the card cannot remove its storage: it lives in the test's own folder.
        card = start_card("--address", card_address, "--ftp-root", storage.name + "/root",
                          "--key", "IPAddress=text:" + card_address,
                          "--key", "Client_mode=1", "--key", "ServerIPAddress=text:127.0.0.1",
                          "--key", f"ServerPort={serve.port}",
                          "--server", f"127.0.0.1:{serve.port}", "--heartbeat-s", "1")
        if not wait_for_port(twin_address, 5005):
            failures.append("the direct-mode twin did not start")
        joined_at = time.time()
        join = serve.next(lambda obj: obj.get("event") == "join", 10)
        if join is None:
            failures.append("no join line")
            return
        check("join id", join["id"], card_id)
        check("join name", join["name"], config["name"])
        if not join["peer"].startswith(card_address + ":"):
            failures.append(f"join peer {join['peer']!r}, expected {card_address}:PORT")
        if abs(join["connected_since"] - joined_at) > 10 or not 0 <= join["last_heard_ms"] < 5000:
            failures.append(f"join times {join}")

        check("volume", serve.ask(f"volume {card_id}"), direct("volume", twin_address))
        bad = serve.ask("volume 5a0e11ed")
        if bad is None or bad.get("ok") is not False or "5a0e11ed" not in bad.get("error", ""):
            failures.append(f"malformed line: {bad!r}")
        check("volume 7", serve.ask(f"volume {card_id} 7"), direct("volume", twin_address, "7"))
        check("volume read back", serve.ask(f"volume {card_id}"), direct("volume", twin_address))

        # The rest of the shared commands, each against its direct-mode answer.
        for command in ("brightness", "brightness 120", "brightness", "power off", "power on",
                        "time-sync", "stop"):
            verb, *args = command.split()
            check(command, serve.ask(" ".join([verb, card_id, *args])),
                  direct(verb, twin_address, *args))

        info = serve.ask(f"info {card_id}")
        twin_info = direct("info", twin_address)
        # Without a client mode to read, server mode shows the address the card connects to in
        # its place; every other key is the direct-mode one, in the same order.
        expected = {}
        for key, value in twin_info.items():
            if key == "client_mode":
                expected.update(server_ip="127.0.0.1", server_port=serve.port)
            else:
                expected[key] = card_address if key == "ip" else value
        check("info keys", list(info or {}), list(expected))
        check("info", info, expected)
        check("info volume (the card's own)", (info or {}).get("volume"), 7)

        missing = serve.ask("volume " + "0" * 32)
        check("unknown card", (missing or {}).get("name"), "RESULT_NO_CONNECTION")

        listing = serve.ask("list")
        cards = (listing or {}).get("cards", [])
        check("list ok", (listing or {}).get("ok"), True)
        check("list count", (listing or {}).get("connected"), 1)
        if len(cards) != 1 or {k: cards[0].get(k) for k in ("id", "name", "peer")} != {
                k: join[k] for k in ("id", "name", "peer")}:
            failures.append(f"list {listing!r}, join {join!r}")
        elif cards[0]["last_heard_ms"] > 3000:  # heartbeats every second
            failures.append(f"list last heard {cards[0]['last_heard_ms']} ms ago")

        card.kill()
        card.wait(timeout=10)
        leave = serve.next(lambda obj: obj.get("event") == "leave", 15)
        if leave is None or leave["id"] != card_id or leave["peer"] != join["peer"]:
            failures.append(f"leave line {leave!r}")
        check("list after leaving", (serve.ask("list") or {}).get("cards"), [])

        serve.process.stdin.write("quit\n")
        serve.process.stdin.flush()
        check("quit exit status", serve.process.wait(timeout=10), 0)
    finally:
        # Whatever failed, nothing this test started is left running.
        for p in (card, twin):
            if p is not None:
                end(p)
        if serve is not None:
            serve.stop()
            failures.extend(serve.failures)
        storage.cleanup()


def daemon():
    serve = Serve(ledctl, stdin=subprocess.DEVNULL)
    try:
        time.sleep(0.5)  # past the end of standard input
        check("running after its input ended", serve.process.poll(), None)
        if not wait_for_port("127.0.0.1", serve.port):
            failures.append("the listener does not accept")
        second = subprocess.run([ledctl, "serve", "--port", str(serve.port)],
                                stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                timeout=20)
        check("a second listener's exit status", second.returncode, 1)
        if f"cannot listen on port {serve.port}" not in second.stderr:
            failures.append(f"a second listener says {second.stderr!r}")
        serve.process.send_signal(signal.SIGTERM)
        check("exit status after SIGTERM", serve.process.wait(timeout=10), 0)
    finally:
        serve.stop()
        failures.extend(serve.failures)


{"commands": commands, "daemon": daemon}[case]()
for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
