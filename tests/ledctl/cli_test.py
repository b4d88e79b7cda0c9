"""ledctl's and cardsim's command lines as a person and a script meet them, against the cardsim
program over loopback.

  cli_test.py LEDCTL CARDSIM HEADER DEMO_DIR CASE
      usage      a wrong command line exits 2 (not CLI11's own numbers), --json says so in
                 JSON, and --version prints the header's version
      refusals   a card that is not there, and what ledctl refuses before sending anything (a
                 document the renderer cannot read, an area or clock outside the screen, a
                 time that is no time): name, message and detail in --json, and the card
                 heard nothing it should not have
      render     render lays a document out as send delivers it unless one line is asked for
      progress   off a terminal, send's and update's bars are a line per tenth at most, rising
                 to 100 %; send's private working directory is gone afterwards
      state      the schedule document goes to SOLVANE_LOG_DIR, else the XDG state directory,
                 never beside the program
      info       a card with no configuration answers every query of info, shown in words
      preview    send --preview writes the program's picture at a moment and sends nothing
"""
import filecmp
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from session import end, wait_for_port  # noqa: E402

ledctl, cardsim, header, demo, case = sys.argv[1:6]
work = tempfile.mkdtemp(prefix="ledctl-cli-")
failures = []


def check(what, got, expected):
    if got != expected:
        failures.append(f"{what}: {got!r}, expected {expected!r}")


def run(*args, env=None):
    return subprocess.run([ledctl, *args], capture_output=True, text=True, timeout=60, env=env)


def start_card(address, *args):
    card = subprocess.Popen([cardsim, "--address", address, "--no-udp", *args],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if not wait_for_port(address, 5005) or ("--ftp" in args and not wait_for_port(address, 21)):
        end(card)
        raise RuntimeError(f"the card on {address} did not start")
    return card


def commands(record):
    if not os.path.exists(record):
        return []
    with open(record) as f:
        return [f"{r['group']}/{r['code']}" for r in map(json.loads, f.read().splitlines())]


def write(name, data):
    path = os.path.join(work, name)
    with open(path, "wb") as f:
        f.write(data)
    return path


def usage():
    for args in [[], ["--bogus"], ["info"], ["volume", "127.0.23.19", "300"],
                 ["render", os.path.join(demo, "welcome.rtf"), "--out", work],
                 ["power", "127.0.23.19", "dim"], ["send"]]:
        got = run(*args)
        check(f"ledctl {' '.join(args)} exit status", got.returncode, 2)
    got = run("--json", "info")
    check("--json usage error", {k: v for k, v in json.loads(got.stdout).items() if k != "detail"},
          {"ok": False, "result": 272, "name": "RESULT_INVALID_ARGUMENT",
           "message": "an argument is missing or malformed"})
    for args in [["--bogus"], ["--type", "0x10000"], ["--fleet", "2"], ["--address"]]:
        got = subprocess.run([cardsim, *args], capture_output=True, text=True, timeout=10)
        check(f"cardsim {' '.join(args)} exit status", got.returncode, 2)

    with open(header) as f:
        numbers = dict(re.findall(r"#define SOLVANE_VERSION_(MAJOR|MINOR|PATCH) (\d+)", f.read()))
    version = f"{numbers['MAJOR']}.{numbers['MINOR']}.{numbers['PATCH']}"
    for program, name in [(ledctl, "ledctl"), (cardsim, "cardsim")]:
        got = subprocess.run([program, "--version"], capture_output=True, text=True, timeout=10)
        check(f"{name} --version", (got.returncode, got.stdout.strip()), (0, f"{name} {version}"))
    # Every option of cardsim says what it does.
    got = subprocess.run([cardsim, "--help"], capture_output=True, text=True, timeout=10)
    for line in got.stdout.splitlines():
        if re.match(r"^  -", line) and len(line.split(None, 1)) < 2:
            failures.append(f"cardsim --help: {line.strip()} is not described")


def refusals():
    address = "127.0.23.11"
    record = os.path.join(work, "record.jsonl")
    picture = os.path.join(demo, "sample.png")
    plain = write("notes.txt", b"plain text\n")
    fake_rtf = write("fake.rtf", b"plain text in an .rtf\n")
    card = start_card(address, "--record", record)
    try:
        missing = run("--json", "volume", "127.0.23.19")
        answer = json.loads(missing.stdout)
        check("no card", (missing.returncode, answer.get("name"), answer.get("message")),
              (1, "RESULT_NO_CONNECTION", "no connection to the card"))
        # The SDK's cause of the failure, which names the address it tried.
        if "127.0.23.19" not in answer.get("detail", "") or "127.0.23.19" not in missing.stderr:
            failures.append(f"no card: detail {answer.get('detail')!r}, {missing.stderr!r}")
        if "RESULT_NO_CONNECTION (259)" not in missing.stderr:
            failures.append(f"no card message: {missing.stderr!r}")

        # Refused before any connection: the card records nothing at all.
        for args, says in [
                (["render", plain, "--size", "64x32", "--out", work], ".txt files give no pages"),
                (["send", address, "--rtf", plain, "--program", "64x32"], ".txt"),
                (["send", address, "--rtf", fake_rtf, "--program", "64x32"], "not RTF"),
                (["send", address, "--image", picture, "--program", "64x32",
                  "--area", "0,0,65,32"], "--area 0,0,65,32 reaches outside the 64x32 screen"),
                (["send", address, "--image", picture, "--program", "64x32",
                  "--area", "-1,0,8,8"], "outside"),
                (["send", address, "--program", "64x32", "--clock", "60,0,8,8"],
                 "--clock 60,0,8,8 reaches outside"),
                (["schedule", address, "07:00", "24:00"], "24:00"),
                (["schedule", address, "7:00", "22:00"], "7:00"),
                (["schedule", address, "07:00", "22:00:60"], "22:00:60")]:
            got = run("--json", *args)
            answer = json.loads(got.stdout)
            check(f"{args[:2]} {says}", (got.returncode, answer.get("ok"), answer.get("name")),
                  (2, False, "RESULT_INVALID_ARGUMENT"))
            if says not in answer.get("detail", "") or says not in got.stderr:
                failures.append(f"{args}: detail {answer.get('detail')!r}, stderr "
                                f"{got.stderr!r}, expected {says!r}")
        check("requests before any refused command was sent", commands(record), [])

        # Against the card's own screen (256x128): only the screen query reaches it.
        got = run("--json", "send", address, "--image", picture, "--area", "200,0,100,20")
        check("area outside the card's screen", got.returncode, 2)
        if "outside the 256x128 screen" not in json.loads(got.stdout).get("detail", ""):
            failures.append(f"area outside the card's screen: {got.stdout!r}")
        sent = set(commands(record))
        if not sent or not sent <= {"3/10", "7/1", "3/16", "7/2"}:
            failures.append(f"commands of a refused send: {sorted(sent)}")
    finally:
        end(card)


def render():
    document = os.path.join(demo, "welcome.rtf")

    def pages(*options):
        out = os.path.join(work, "-".join(options) or "default")
        got = run("--json", "render", document, "--size", "128x32", "--out", out, *options)
        check(f"render {options} exit status", got.returncode, 0)
        answer = json.loads(got.stdout)
        return answer.get("layout"), [row["file"] for row in answer.get("files", [])]

    layout, default = pages()
    _, as_sent = pages("--filestyle", "1")
    one_line_layout, one_line = pages("--one-line")
    check("layouts", (layout, one_line_layout), ("paged", "one line"))
    # The paged layout is the one send delivers: the same pages, byte for byte.
    same = len(default) == len(as_sent) > 1 and all(
        filecmp.cmp(a, b, shallow=False) for a, b in zip(default, as_sent))
    if not same:
        failures.append(f"default pages {default} differ from send's {as_sent}")
    if len(default) == len(one_line) and all(
            filecmp.cmp(a, b, shallow=False) for a, b in zip(default, one_line)):
        failures.append("--one-line draws what the default draws")


def bar_tenths(stderr):
    """The percentages of the bar lines, checked to rise a tenth or more each time."""
    lines = [line for line in stderr.splitlines() if line.startswith("[")]
    tenths = []
    for line in lines:
        percent = int(re.search(r"(\d+)%", line).group(1))
        if "\r" in line or (tenths and percent // 10 <= tenths[-1] // 10):
            failures.append(f"bar line {line!r} after {tenths}")
        tenths.append(percent)
    return tenths


def progress():
    address = "127.0.23.12"
    temporary = os.path.join(work, "tmp")
    os.mkdir(temporary)
    # Uploads are read at 4 MB/s, so that each takes a few polls of the bar.
    card = start_card(address, "--ftp", "--ftp-read-limit", "4000000", "--type", "0x0158")
    try:
        video = write("clip.mp4", os.urandom(12 << 20))
        got = run("send", address, "--image", os.path.join(demo, "sample.png"), "--video", video,
                  env=dict(os.environ, TMPDIR=temporary))
        check("send exit status", got.returncode, 0)
        tenths = bar_tenths(got.stderr)
        if not any(0 < t < 100 for t in tenths) or tenths[-1] != 100:
            failures.append(f"send's bar: {got.stderr!r}")
        check("send's working directory afterwards", os.listdir(temporary), [])

        package = write("firmware.bin", os.urandom(12 << 20))
        digest = write("firmware.md5", b"0123456789abcdef0123456789abcdef\n")
        got = run("update", address, package, digest)
        check("update exit status", (got.returncode, got.stderr[-200:]), (0, got.stderr[-200:]))
        tenths = bar_tenths(got.stderr)
        if not any(0 < t < 100 for t in tenths) or tenths[-1] != 100:
            failures.append(f"update's bar: {got.stderr!r}")
    finally:
        end(card)


def state():
    address = "127.0.23.13"
    card = start_card(address, "--ftp")
    bin_dir = os.path.dirname(ledctl)
    try:
        base = {k: v for k, v in os.environ.items()
                if k not in ("SOLVANE_LOG_DIR", "XDG_STATE_HOME")}
        log_dir = os.path.join(work, "logs", "new")
        state_home = os.path.join(work, "state")
        home = os.path.join(work, "home")
        for env, where in [
                (dict(base, SOLVANE_LOG_DIR=log_dir, XDG_STATE_HOME=state_home), log_dir),
                (dict(base, XDG_STATE_HOME=state_home), os.path.join(state_home, "solvane")),
                (dict(base, HOME=home), os.path.join(home, ".local", "state", "solvane"))]:
            got = run("schedule", address, "07:30", "22:00", env=env)
            check(f"schedule into {where}", (got.returncode, got.stderr), (0, ""))
            if not os.path.isfile(os.path.join(where, "screen_switch.sch")):
                failures.append(f"no schedule document in {where}: {os.listdir(work)}")
        if os.path.exists(os.path.join(bin_dir, "screen_switch.sch")):
            failures.append("a schedule document beside ledctl")
    finally:
        end(card)


def info():
    address = "127.0.23.10"
    card = start_card(address)  # no configuration at all
    try:
        check("power off", run("power", address, "off").returncode, 0)
        got = run("info", address)
        check("info exit status", (got.returncode, got.stderr), (0, ""))
        shown = dict(line.split(None, 1) for line in got.stdout.splitlines())
        for key, value in [("client_mode", "direct"), ("address_mode", "static"),
                           ("controller_type", "0x0158"), ("brightness_mode", "fixed"),
                           ("power", "off"), ("ip", address)]:
            check(f"info {key}", shown.get(key), value)
        answer = json.loads(run("--json", "info", address).stdout)
        check("--json info keeps the numbers",
              {k: answer.get(k) for k in ("ok", "client_mode", "controller_type", "power")},
              {"ok": True, "client_mode": 0, "controller_type": 0x0158, "power": 0})
    finally:
        end(card)


def preview():
    from PIL import Image
    address = "127.0.58.9"
    record = os.path.join(work, "record.jsonl")
    card = start_card(address, "--record", record)
    try:
        shots = {}
        for at in ("0", "5.5"):
            png = os.path.join(work, f"at-{at}.png")
            got = run("--json", "send", address, "--program", "64x32", "--area", "0,0,32,32",
                      "--image", os.path.join(demo, "sample.png"), "--rtf",
                      os.path.join(demo, "welcome.rtf"), "--preview", png, "--preview-at", at)
            check(f"--preview-at {at} answer", json.loads(got.stdout or "{}").get("ok"), True)
            shots[at] = Image.open(png).convert("RGB")
        check("preview size", shots["0"].size, (64, 32))
        # At 0 s the picture, 5.5 s later the text's first page (each unit is held 5 s).
        picture = [shots[at].crop((0, 0, 32, 32)).tobytes() for at in ("0", "5.5")]
        if picture[0] == picture[1]:
            failures.append("the preview at 5.5 s shows what it shows at 0 s")
        check("what the card heard", commands(record), [])
    finally:
        end(card)


try:
    {"usage": usage, "refusals": refusals, "render": render, "progress": progress,
     "state": state, "info": info, "preview": preview}[case]()
finally:
    shutil.rmtree(work, ignore_errors=True)
for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
