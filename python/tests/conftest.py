"""What the package's tests run against: the cardsim program on loopback addresses of their
own (127.0.44.x), ended by its pid. The CMake test passes the programs and data through the
environment: SOLVANE_LIBRARY, SOLVANE_CARDSIM and SOLVANE_DEMO (tools/demo)."""
import json
import os
import socket
import subprocess
import time
from dataclasses import dataclass
from typing import Iterator, List

import pytest

DEMO = os.environ.get("SOLVANE_DEMO", os.path.join(os.path.dirname(__file__), "../../tools/demo"))


def wait_for_port(address: str, port: int, seconds: float = 10) -> bool:
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            socket.create_connection((address, port), timeout=0.2).close()
            return True
        except OSError:
            time.sleep(0.05)
    return False


@dataclass
class VirtualCard:
    address: str
    status: str
    record: str
    identifier: bytes
    root: str  # its storages
    screen: str  # the PNG of what it shows, redrawn on each play and dynamic area

    def requests(self) -> List[dict]:
        if not os.path.exists(self.record):
            return []  # the card has been sent nothing
        with open(self.record) as f:
            return [json.loads(line) for line in f if line.strip()]

    def playing(self) -> dict:
        with open(self.status) as f:
            return json.load(f)


def start_card(tmp_path, address: str, *args: str) -> "subprocess.Popen[bytes]":
    return subprocess.Popen(
        [os.environ["SOLVANE_CARDSIM"], "--config", os.path.join(DEMO, "card.json"),
         "--address", address, "--no-udp", "--key", "IPAddress=text:" + address,
         "--status", str(tmp_path / "status.json"), "--record", str(tmp_path / "record.jsonl"),
         *args], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=card_environment())


def card_environment() -> dict:
    """The card needs none of what a sanitizer build preloads into this interpreter, and its
    own FTP service (another interpreter) must not inherit it."""
    return {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}


def end(process: "subprocess.Popen[bytes]") -> None:
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


@pytest.fixture
def virtual_card(request, tmp_path) -> Iterator[VirtualCard]:
    """A card in direct mode at the address the test names with @pytest.mark.address."""
    address = request.node.get_closest_marker("address").args[0]
    root, screen = tmp_path / "card", tmp_path / "card-screen.png"
    process = start_card(tmp_path, address, "--ftp-root", str(root), "--screen", str(screen))
    try:
        assert wait_for_port(address, 5005) and wait_for_port(address, 21), "card did not start"
        with open(os.path.join(DEMO, "card.json")) as f:
            identifier = bytes.fromhex(json.load(f)["identifier"])
        yield VirtualCard(address, str(tmp_path / "status.json"),
                          str(tmp_path / "record.jsonl"), identifier, str(root), str(screen))
    finally:
        end(process)


def pytest_configure(config) -> None:
    config.addinivalue_line("markers", "address(ip): the loopback address of the test's card")
