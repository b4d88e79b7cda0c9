"""The programs of examples/ run as a host runs them, against the cardsim program over loopback
(or, for the search, between network namespaces): their exit status, what they print and what
the card received.

  examples_test.py EXAMPLES_DIR CARDSIM SOURCE_DIR CASE [sanitized]
      query      query_card reads the card's state, sets the volume and reads it back; no card,
                 a bad volume and a bad command line end non-zero with a reason
      dynamic    dynamic_text shows its pages in a strip the card's width
      send       send_program delivers a picture, a document's pages and a clock, which the card
                 plays; a missing picture is refused before anything is sent
      server     server_listener sees a card connect in server mode and queries it; without a
                 card it gives up at its deadline
      python     query_card.py, through ctypes
      find       find_cards, run by tests/netns/with_namespaces.sh: the cards in the card
                 namespaces, each with its address
Exits 77 (skipped) where the case cannot run: no namespaces, or a sanitized library that a
plain Python cannot load."""
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "ledctl"))
from session import wait_for_port  # noqa: E402

examples, cardsim, source, case = sys.argv[1:5]
sanitized = len(sys.argv) > 5 and sys.argv[5] == "sanitized"
card_json = os.path.join(source, "tools", "demo", "card.json")
with open(card_json) as f:
    config = json.load(f)
keys = config["keys"]
failures = []
work = tempfile.mkdtemp(prefix="solvane-examples-")


def check(what, got, expected):
    if got != expected:
        failures.append(f"{what}: {got!r}, expected {expected!r}")


def run(name, *args, **kwargs):
    program = name if os.path.isabs(name) else os.path.join(examples, name)
    return subprocess.run([program, *args], capture_output=True, text=True, timeout=120, **kwargs)


class Card:
    """The cardsim program on its own loopback address, ended by its pid."""

    def __init__(self, address, *args, command_port=True):
        self.process = subprocess.Popen(
            [cardsim, "--config", card_json, "--address", address, "--no-udp",
             "--key", "IPAddress=text:" + address, *args],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if command_port and not wait_for_port(address, 5005):
            failures.append(f"the card on {address} did not start")

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.process.terminate()
        self.process.wait(timeout=10)


def query():
    address = "127.0.57.2"
    with Card(address):
        got = run("query_card", address)
        check("query_card status", (got.returncode, got.stderr), (0, ""))
        check("query_card output", got.stdout.splitlines(), [
            f"screen      {keys['ScreenWidth']} x {keys['ScreenHeight']}, "
            f"controller type 0x{keys['ControllerType']:04x}",
            f"firmware    {keys['FirmwareVersion']['text']} of {keys['FirmwareTime']['text']}",
            f"brightness  {keys['CurrentBrigtness']}",
            "screen is   on",
            f"volume      {keys['Volume']}"])
        got = run("query_card", address, "42")
        check("set volume", (got.returncode, got.stdout.splitlines()[-1:]), (0, ["volume      42"]))
        got = run("query_card", address)
        check("volume read back", got.stdout.splitlines()[-1:], ["volume      42"])
        got = run("query_card", address, "4x")
        check("bad volume", (got.returncode, got.stderr),
              (1, "VOLUME must be a number from 0 to 255, not 4x\n"))
    got = run("query_card", "127.0.57.7")  # no card there
    check("no card", (got.returncode, got.stdout), (1, ""))
    if not got.stderr.startswith("Net_GetScreeninfo failed: no connection to the card "
                                 "(RESULT_NO_CONNECTION, 259)"):
        failures.append(f"no card message: {got.stderr!r}")
    got = run("query_card")
    check("usage", (got.returncode, got.stderr.startswith("usage: ")), (2, True))


def dynamic():
    address = "127.0.57.3"
    record = os.path.join(work, "requests.jsonl")
    with Card(address, "--record", record):
        got = run("dynamic_text", address, "Gate 4", "Boarding 10:45 \u2708")
        check("dynamic_text", (got.returncode, got.stdout, got.stderr),
              (0, f"area 1: 2 pages shown, {keys['ScreenWidth']} x 32 at the top\n", ""))
    with open(record) as f:
        shown = [r for r in map(json.loads, f) if (r["group"], r["code"]) == (0x82, 0)]
    check("area documents the card was shown", len(shown), 1)
    if shown:
        p = bytes.fromhex(shown[0]["payload"])
        le16 = lambda at: int.from_bytes(p[at:at + 2], "little")  # noqa: E731
        check("number, x, y, width, height, kind, pages",
              (p[6], le16(7), le16(9), le16(11), le16(13), p[31], p[32]),
              (1, 0, 0, keys["ScreenWidth"], 32, 1, 2))
        # Each page's style and text as the card reads them: font, size, colour as RRGGBB
        # (yellow), then the UTF-16 units in hexadecimal.
        text = p.decode("latin-1").lower()
        for page in ("Gate 4", "Boarding 10:45 \u2708"):
            units = "/".join(f"0x{ord(c):04x}" for c in page)
            if f",16,ffff00,f,f,f,f,f}},{units}" not in text:
                failures.append(f"page {page!r} is not in the area document as written")


def send():
    address = "127.0.57.4"
    status = os.path.join(work, "playing.json")
    picture = os.path.join(source, "tools", "demo", "sample.png")
    document = os.path.join(source, "tools", "demo", "welcome.rtf")
    with Card(address, "--status", status):
        if not wait_for_port(address, 21):
            failures.append("the card's FTP service did not start")
            return
        missing = run("send_program", address, os.path.join(work, "none.png"), document,
                      os.path.join(work, "refused"))
        check("missing picture", (missing.returncode, missing.stderr.split(")")[0]),
              (1, "Net_SendPrograms failed: an argument is missing or malformed "
                  "(RESULT_INVALID_ARGUMENT, 272"))
        if os.path.exists(status):
            failures.append("a refused send reached the card")
        got = run("send_program", address, picture, document, os.path.join(work, "dir"))
        check("send_program status", (got.returncode, got.stderr), (0, ""))
        lines = got.stdout.splitlines()
        check("last line", lines[-1:], [
            f"delivered: the card plays the program ({keys['ScreenWidth']} x "
            f"{keys['ScreenHeight']})"])
        if not lines[:-1] or not all(line.startswith("upload ") for line in lines[:-1]):
            failures.append(f"progress lines {lines[:-1]!r}")
    with open(status) as f:
        playing = json.load(f)
    check("state", playing.get("state"), "playing")
    # The picture, the welcome document's one page, and the clock's face with its matrix.
    files = sorted(os.path.splitext(p)[1] for p in playing["programs"][0]["files"])
    check("files played", files, [".bmp", ".bmp", ".matrix", ".png"])


def server():
    port = random.randint(20000, 32000)
    logs = dict(os.environ, SOLVANE_LOG_DIR=work)  # the listener's daily log
    listener = subprocess.Popen([os.path.join(examples, "server_listener"), str(port), "20"],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                env=logs)
    try:
        first = listener.stdout.readline()
        check("first line", first, f"listening on port {port}\n")
        with Card("127.0.57.5", "--server", f"127.0.0.1:{port}", "--heartbeat-s", "1",
                  command_port=False):
            out, err = listener.communicate(timeout=60)
        check("server_listener", (listener.returncode, err), (0, ""))
        check("lines", out.splitlines(), [
            f"card {config['identifier']} \"{config['name']}\" connected from 127.0.57.5",
            f"screen {keys['ScreenWidth']} x {keys['ScreenHeight']}, volume {keys['Volume']}"])
    finally:
        if listener.poll() is None:
            listener.kill()
            listener.wait()
    alone = run("server_listener", str(port), "1", env=logs)
    check("no card", (alone.returncode, alone.stderr), (1, "no card connected within 1 s\n"))


def python():
    if sanitized:
        print("skipped: Python cannot load a library built with AddressSanitizer")
        sys.exit(77)
    address = "127.0.57.6"
    library = os.path.join(os.path.dirname(cardsim), "..", "lib", "libsolvane.so")
    script = os.path.join(source, "examples", "query_card.py")
    with Card(address):
        got = run("/usr/bin/python3", script, address, env=dict(os.environ, SOLVANE_LIBRARY=library))
    check("query_card.py", (got.returncode, got.stdout, got.stderr),
          (0, f"volume {keys['Volume']}, screen {keys['ScreenWidth']} x {keys['ScreenHeight']}\n",
           ""))
    got = run("/usr/bin/python3", script, "127.0.57.7",
              env=dict(os.environ, SOLVANE_LIBRARY=library))
    check("no card", (got.returncode, got.stderr),
          (1, "the query failed: RESULT_NO_CONNECTION (259)\n"))


def find():
    spec = os.environ.get("SLV3_CARD_NAMESPACES")
    if not spec:
        print("skipped: run by tests/netns/with_namespaces.sh")
        sys.exit(77)
    cards, expected = [], []
    try:
        for i, item in enumerate(spec.split(",")):
            namespace, address = item.split("=")
            card_id = f"{i + 1:02x}" * 16
            cards.append(subprocess.Popen(
                ["ip", "netns", "exec", namespace, cardsim, "--address", address,
                 "--id", card_id, "--name", f"Hall {i + 1}"],
                stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True))
            # Its first line comes once every port is bound, or says why none could be.
            started = cards[-1].stderr.readline()
            if not started.startswith("cardsim: card "):
                failures.append(f"the card in {namespace}: {started!r}")
            expected.append(f"{card_id}  {address:<15}  Hall {i + 1}")
        got = run("find_cards", "2")
        check("find_cards status", (got.returncode, got.stderr), (0, ""))
        lines = got.stdout.splitlines()
        check("cards", sorted(lines[:-1]), sorted(expected))
        check("count", lines[-1:], [f"{len(expected)} cards found"])
    finally:
        for card in cards:
            card.terminate()
            card.wait(timeout=10)


try:
    {"query": query, "dynamic": dynamic, "send": send, "server": server, "python": python,
     "find": find}[case]()
finally:
    shutil.rmtree(work, ignore_errors=True)
for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
