"""A card: its queries and controls, deliveries and dynamic areas, in direct mode (Card, by
address) or server mode (ServerCard, by identifier, from Server.cards())."""
from __future__ import annotations

import ctypes
import enum
import ipaddress
import shutil
import tempfile
import time
from dataclasses import dataclass
from typing import Any, Callable, List, NamedTuple, Optional, Sequence, Tuple

from ._library import c_int32, c_uint8, c_uint16, from_narrow, lib, narrow, wide
from .composition import DynamicArea, Playlist, PathLike
from .errors import Result, check, error_for

# Called while a send runs with (share of files done %, current file %).
Progress = Callable[[int, int], None]


class Storage(enum.IntEnum):
    FLASH = 0
    SD = 1
    USB1 = 2
    EMMC = 3


class Screen(NamedTuple):
    controller_type: int
    width: int
    height: int


class Firmware(NamedTuple):
    time: str
    version: str


class Brightness(NamedTuple):
    mode: int  # 0: one fixed value; otherwise a value per half hour of the day
    values: Tuple[int, ...]  # (value,) for mode 0, else 48 values from 00:00


class Network(NamedTuple):
    card_id: bytes
    ip: str
    mask: str
    gateway: str
    address_mode: int


class Mode(NamedTuple):
    server_mode: bool
    server_address: str
    server_port: int


@dataclass(frozen=True)
class Relay:
    """An FTP server both the host and a server-mode card reach."""

    address: str
    port: int = 21
    user: str = ""
    password: str = ""

    def __repr__(self) -> str:  # never the password
        return f"Relay({self.address!r}, {self.port}, user={self.user!r})"


def _storage(storage: Any) -> int:
    if isinstance(storage, str):
        try:
            return int(Storage[storage.upper()])
        except KeyError:
            raise ValueError(f"storage {storage!r}: one of flash, sd, usb1, emmc") from None
    return int(Storage(storage))


def _text(size: int = 128) -> Any:
    return ctypes.create_string_buffer(size)


class _Card:
    """What both modes offer; subclasses name the export family and the card argument."""

    _family = ""

    def _target(self) -> Any:
        raise NotImplementedError

    def _call(self, name: str, *args: Any) -> None:
        check(getattr(lib, self._family + name)(self._target(), *args), f"{self}: {name}")

    @property
    def screen(self) -> Screen:
        kind, width, height = c_uint16(), c_uint16(), c_uint16()
        self._call("GetScreeninfo", ctypes.byref(kind), ctypes.byref(width), ctypes.byref(height))
        return Screen(kind.value, width.value, height.value)

    @property
    def firmware(self) -> Firmware:
        when, version = _text(), _text()
        self._call("GetFirmwareinfo", when, version)
        return Firmware(from_narrow(when.raw), from_narrow(version.raw))

    @property
    def brightness(self) -> Brightness:
        mode, values = c_uint8(), (c_uint8 * 48)()
        self._call("GetBrightness", ctypes.byref(mode), values)
        shown = list(values)[:1] if mode.value == 0 else list(values)
        return Brightness(mode.value, tuple(shown))

    @property
    def volume(self) -> int:
        value = c_uint8()
        self._call("GetVolume", ctypes.byref(value))
        return value.value

    @volume.setter
    def volume(self, value: int) -> None:
        self._call("SetVolume", value)

    @property
    def powered(self) -> bool:
        """Whether the screen is on."""
        state = c_uint8()
        self._call("GetOnoff", ctypes.byref(state))
        return state.value != 0

    def power_on(self) -> None:
        self._call("OpenScreen")

    def power_off(self) -> None:
        self._call("CloseScreen")

    def sync_time(self) -> None:
        """Sets the card's clock to this host's local time."""
        self._call("TimeCorrect")

    def stop_play(self) -> None:
        self._call("StopPlay")

    def set_screen_size(self, width: int, height: int) -> None:
        """Most models restart afterwards."""
        self._call("SetScreenSize", width, height)

    def set_brightness_table(self, mode: int, table: Sequence[int]) -> None:
        """The 96-byte brightness table, passed to the card unchanged."""
        if len(table) != 96:
            raise ValueError("the brightness table is 96 bytes")
        self._call("AdjustBrightness", mode, (c_uint8 * 96)(*table))

    def update_dynamic(self, area: DynamicArea) -> None:
        """Shows the area, replacing one of the same number."""
        self._call("UpdateDynamicArea", area.handle)

    def remove_dynamic(self, number: int = -1) -> None:
        """Removes the dynamic area with this number, or every one for -1."""
        self._call("RemoveDynamicArea", number)


def _poll_job(job: int, family: str, progress: Optional[Progress],
              download: bool = False) -> None:
    """Waits for a send job, reporting progress; Ctrl-C cancels it and waits for it to end."""
    result = c_int32()
    overall, current = c_int32(), c_int32()
    last: Optional[Tuple[int, int]] = None
    try:
        while True:
            state = getattr(lib, family + "GetSendResult")(job, ctypes.byref(result))
            if state != Result.PENDING:
                break
            if progress is not None:
                getattr(lib, family + "GetSendProcess")(job, ctypes.byref(overall),
                                                        ctypes.byref(current))
                if download and overall.value >= 100:
                    # The upload is done; the card's download is what goes on.
                    lib.Server_GetDownProcess(job, ctypes.byref(current))
                now = (overall.value, current.value)
                if now != last:
                    progress(*now)
                    last = now
            time.sleep(0.05)
    except BaseException:
        getattr(lib, family + "CancelSend")(job)
        # A cancelled job ends within the SDK's own deadlines; don't leave it running.
        while getattr(lib, family + "GetSendResult")(job, ctypes.byref(result)) == Result.PENDING:
            time.sleep(0.05)
        raise
    check(state, "send")
    if result.value != 0:
        raise error_for(result.value, "send")
    if progress is not None and last != (100, 100):
        progress(100, 100)


class Card(_Card):
    """A card in direct mode, by its IPv4 address. Every call connects, logs in, runs its
    commands and closes; calls to different cards may run on different threads."""

    _family = "Net_"

    def __init__(self, address: str) -> None:
        ipaddress.IPv4Address(address)  # ValueError for anything else
        self.address = address

    def __repr__(self) -> str:
        return f"Card({self.address!r})"

    def _target(self) -> Any:
        return self.address.encode()

    @property
    def network(self) -> Network:
        card_id, ip, mask, gateway, mode = (c_uint8 * 16)(), _text(), _text(), _text(), c_uint8()
        self._call("GetNetinfo", card_id, ip, mask, gateway, ctypes.byref(mode))
        return Network(bytes(card_id), from_narrow(ip.raw), from_narrow(mask.raw),
                       from_narrow(gateway.raw), mode.value)

    @property
    def mode(self) -> Mode:
        client, address, port = c_uint8(), _text(), c_uint16()
        self._call("GetModeinfo", ctypes.byref(client), address, ctypes.byref(port))
        return Mode(client.value != 0, from_narrow(address.raw), port.value)

    def set_client_mode(self) -> None:
        """Direct mode; the card restarts (the call returns about 13 s later)."""
        self._call("SetClientMode")

    def set_server_mode(self, server_address: str, server_port: int) -> None:
        """The card connects out to a Server at this address; it restarts."""
        self._call("SetServerMode", narrow(server_address), server_port)

    def lock_program(self, value: int, flag: int) -> None:
        self._call("LockProgram", value, flag)

    def unlock_program(self) -> None:
        self._call("UnLockProgram")

    def send(self, playlist: Playlist, storage: Any = "sd", progress: Optional[Progress] = None,
             working_dir: Optional[PathLike] = None) -> None:
        """Delivers the playlist and makes the card play it. `progress(files %, file %)` is
        called as the upload goes on. Ctrl-C (KeyboardInterrupt) cancels the delivery, the
        card plays again, and the interrupt goes on. Raises SolvaneError when it fails."""
        own = working_dir is None
        directory = tempfile.mkdtemp(prefix="solvane-send-") if own else str(working_dir)
        try:
            result = c_int32()
            job = lib.Net_SendPrograms(self._target(), _storage(storage), playlist.handle,
                                       wide(directory), ctypes.byref(result))
            if not job:
                raise error_for(result.value or Result.INTERNAL_ERROR, "send")
            _poll_job(job, "Net_", progress)
        finally:
            if own:
                shutil.rmtree(directory, ignore_errors=True)

    def schedule(self, *times: Tuple[str, str]) -> None:
        """Up to four (on, off) screen times ("HH:MM:SS") as the card's daily schedule."""
        if not 1 <= len(times) <= 4:
            raise ValueError("give one to four (on, off) pairs")
        texts: List[Optional[bytes]] = [None] * 8
        for i, (on, off) in enumerate(times):
            texts[2 * i], texts[2 * i + 1] = narrow(on), narrow(off)
        self._call("SwitchOnTime", *texts)

    def update(self, package: PathLike, digest: PathLike) -> None:
        """Uploads a firmware package and its digest file and starts the update."""
        self._call("Update", wide(str(package)), wide(str(digest)))


class FoundCard(NamedTuple):
    card_id: bytes
    name: str
    address: str

    def card(self) -> Card:
        return Card(self.address)


def search(seconds: int = 3, limit: int = 256) -> List[FoundCard]:
    """The cards that answer a broadcast from every network adapter within `seconds`."""
    from ._library import CardSearchEntry

    entries = (CardSearchEntry * limit)()
    count = lib.Net_SearchCardsEx(entries, limit, seconds)
    return [FoundCard(bytes(e.card_id), from_narrow(bytes(e.card_name)),
                      e.ip.decode("ascii", errors="replace")) for e in entries[:max(count, 0)]]
