"""Server mode: the listener cards connect out to, and the cards connected to it."""
from __future__ import annotations

import ctypes
import shutil
import tempfile
import time
from typing import Any, List, NamedTuple, Optional, Tuple

from ._library import (ServerCardDetails, c_int32, c_uint8, c_uint16, card_id_buffer,
                       from_narrow, lib, narrow, wide)
from .card import Mode, Network, Progress, Relay, _Card, _poll_job, _storage
from .composition import PathLike, Playlist
from .errors import Result, SolvaneError, error_for


class ServerCard(_Card):
    """A card connected to the Server, named by its 16-byte identifier. Commands to one card
    take turns; commands to different cards may run on different threads."""

    _family = "Server_"

    def __init__(self, card_id: bytes, name: str = "", peer: Tuple[str, int] = ("", 0),
                 controller_type: int = 0, connected_since: float = 0.0,
                 last_heard_s: float = 0.0) -> None:
        self._id = card_id_buffer(card_id)
        self.card_id = bytes(card_id)
        self.name = name
        self.peer = peer
        self.controller_type = controller_type
        self.connected_since = connected_since
        self.last_heard_s = last_heard_s

    def __repr__(self) -> str:
        return f"ServerCard({self.card_id.hex()}, name={self.name!r})"

    def _target(self) -> Any:
        return self._id

    @property
    def network(self) -> Network:
        card_id, ip, mask, gateway, mode = (c_uint8 * 16)(), *(ctypes.create_string_buffer(128)
                                                              for _ in range(3)), c_uint8()
        self._call("GetNetinfo", card_id, ip, mask, gateway, ctypes.byref(mode))
        return Network(bytes(card_id), from_narrow(ip.raw), from_narrow(mask.raw),
                       from_narrow(gateway.raw), mode.value)

    @property
    def mode(self) -> Mode:
        address, port = ctypes.create_string_buffer(128), c_uint16()
        self._call("GetModeinfo", address, ctypes.byref(port))
        return Mode(True, from_narrow(address.raw), port.value)

    def send(self, playlist: Playlist, relay: Relay, storage: Any = "sd",
             progress: Optional[Progress] = None,
             working_dir: Optional[PathLike] = None) -> None:
        """Delivers the playlist through the relay: the SDK uploads, then the card downloads
        and plays it. `progress(files %, file %)` follows the upload, then the card's
        download (files 100 % and the download's percent). Ctrl-C cancels the delivery."""
        own = working_dir is None
        directory = tempfile.mkdtemp(prefix="solvane-send-") if own else str(working_dir)
        try:
            result = c_int32()
            job = lib.Server_SendPrograms(self._id, _storage(storage), playlist.handle,
                                          wide(directory), narrow(relay.address), relay.port,
                                          narrow(relay.user), narrow(relay.password),
                                          ctypes.byref(result))
            if not job:
                raise error_for(result.value or Result.INTERNAL_ERROR, "send")
            _poll_job(job, "Server_", progress, download=True)
        finally:
            if own:
                shutil.rmtree(directory, ignore_errors=True)

    def schedule(self, *times: Tuple[str, str], relay: Relay) -> None:
        if not 1 <= len(times) <= 4:
            raise ValueError("give one to four (on, off) pairs")
        texts: List[Optional[bytes]] = [None] * 8
        for i, (on, off) in enumerate(times):
            texts[2 * i], texts[2 * i + 1] = narrow(on), narrow(off)
        self._call("SwitchOnTime", *texts, narrow(relay.address), relay.port,
                   narrow(relay.user), narrow(relay.password))

    def update(self, package: PathLike, digest: PathLike, relay: Relay) -> None:
        self._call("Update", wide(str(digest)), wide(str(package)), narrow(relay.address),
                   relay.port, narrow(relay.user), narrow(relay.password))


class Server:
    """The listener on TCP `port`. Use it as a context manager, or call close()."""

    def __init__(self, port: int) -> None:
        code = lib.Server_Start(port)
        if code != 0:
            raise SolvaneError(code, f"cannot listen on port {port}", "Server_Start")
        self.port = port
        self._open = True

    def cards(self) -> List[ServerCard]:
        """The connected cards that have sent a heartbeat, oldest connection first."""
        capacity = 64
        while True:
            entries = (ServerCardDetails * capacity)()
            count = lib.Server_GetCardDetails(entries, capacity)
            if count <= capacity:
                break
            capacity = count + 64
        return [ServerCard(bytes(e.card_id), from_narrow(bytes(e.card_name)),
                           (e.peer_ip.decode("ascii", errors="replace"), e.peer_port),
                           e.controller_type, float(e.connected_since),
                           e.last_heard_ms_ago / 1000.0)
                for e in entries[:count] if e.registered]

    def wait_for_cards(self, count: int = 1, timeout_s: float = 30.0) -> List[ServerCard]:
        """The cards once at least `count` have registered; TimeoutError after `timeout_s`."""
        deadline = time.monotonic() + timeout_s
        while True:
            cards = self.cards()
            if len(cards) >= count:
                return cards
            if time.monotonic() >= deadline:
                raise TimeoutError(f"{len(cards)} of {count} cards within {timeout_s} s")
            time.sleep(0.1)

    def close(self) -> None:
        if self._open:
            self._open = False
            lib.Server_Close()

    def __enter__(self) -> "Server":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()
