"""ledctl against a virtual card: --json output is JSON alone and says what the card holds,
a set value reads back, and a failure names its result and exits non-zero."""
import json
import socket
import subprocess
import sys
import time

ledctl, cardsim, card_json = sys.argv[1:4]
address = "127.0.4.200"
with open(card_json) as f:
    config = json.load(f)
keys = config["keys"]


def run(*args):
    return subprocess.run([ledctl, *args], capture_output=True, text=True, timeout=60)


card = subprocess.Popen([cardsim, "--config", card_json, "--address", address, "--no-udp",
                         "--key", "IPAddress=text:" + address],
                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
failures = []
try:
    for _ in range(100):
        try:
            socket.create_connection((address, 5005), timeout=0.2).close()
            break
        except OSError:
            time.sleep(0.05)

    info = run("--json", "info", address)
    report = json.loads(info.stdout)  # nothing but JSON on standard output
    expected = {
        "ok": True, "result": 0, "id": config["identifier"], "ip": address,
        "mask": keys["SubNetMask"]["text"], "gateway": keys["GateWay"]["text"],
        "controller_type": keys["ControllerType"], "width": keys["ScreenWidth"],
        "height": keys["ScreenHeight"], "firmware_version": keys["FirmwareVersion"]["text"],
        "brightness_mode": 0, "brightness": keys["CurrentBrigtness"], "volume": keys["Volume"],
        "power": keys["OnOffStatus"], "client_mode": 0,
    }
    for key, value in expected.items():
        if report.get(key) != value:
            failures.append(f"info {key}: {report.get(key)!r}, expected {value!r}")

    if run("volume", address, "33").returncode != 0:
        failures.append("volume 33 failed")
    volume = json.loads(run("--json", "volume", address).stdout)
    if volume.get("volume") != 33:
        failures.append(f"volume read back {volume}")

    missing = run("--json", "volume", "127.0.4.201")
    if missing.returncode == 0 or json.loads(missing.stdout).get("name") != "RESULT_NO_CONNECTION":
        failures.append(f"no card: {missing.returncode} {missing.stdout!r}")
    if "RESULT_NO_CONNECTION (259)" not in missing.stderr:
        failures.append(f"no card message: {missing.stderr!r}")
finally:
    card.terminate()
    card.wait(timeout=10)

for failure in failures:
    print(failure)
sys.exit(1 if failures else 0)
