"""solvane.search() from the host namespace finds the virtual card in its own namespace (run
by tests/netns/with_namespaces.sh, which makes and removes the namespaces)."""
import json
import os
import subprocess
import sys
import time

import solvane

name, address = os.environ["SLV3_CARD_NAMESPACES"].split(",")[0].split("=")
card = subprocess.Popen(
    ["ip", "netns", "exec", name, os.environ["SOLVANE_CARDSIM"], "--config",
     os.path.join(os.environ["SOLVANE_DEMO"], "card.json"), "--address", address, "--key",
     "IPAddress=text:" + address], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
    env={k: v for k, v in os.environ.items() if k != "LD_PRELOAD"})
try:
    time.sleep(0.5)
    found = solvane.search(seconds=2)
    with open(os.path.join(os.environ["SOLVANE_DEMO"], "card.json")) as f:
        identifier = bytes.fromhex(json.load(f)["identifier"])
    if [(c.card_id, c.name, c.address) for c in found] != [(identifier, "Lobby", address)]:
        sys.exit(f"search found {found}")
    if found[0].card().screen.width != 256:
        sys.exit("the found card does not answer")
finally:
    card.terminate()
    card.wait(timeout=10)
print("found", found[0])
