"""Finding and loading libsolvane.so, the C types of its exports, and the text conversions.

Everything that knows about ctypes lives here; the rest of the package speaks Python.
"""
from __future__ import annotations

import atexit
import ctypes
import ctypes.util
import os
import sys
import threading
from pathlib import Path
from typing import Any, List, Optional, Sequence

c_int32 = ctypes.c_int32
c_uint32 = ctypes.c_uint32
c_uint16 = ctypes.c_uint16
c_uint8 = ctypes.c_uint8
c_char_p = ctypes.c_char_p
c_void_p = ctypes.c_void_p
P = ctypes.POINTER


class CardSearchEntry(ctypes.Structure):
    _fields_ = [("card_id", c_uint8 * 16), ("card_name", c_uint8 * 16), ("ip", ctypes.c_char * 16)]


class CardListEntry(ctypes.Structure):
    _fields_ = [("card_id", c_uint8 * 16), ("card_name", c_uint8 * 16)]


class ServerCardDetails(ctypes.Structure):
    _fields_ = [("card_id", c_uint8 * 16), ("card_name", c_uint8 * 16),
                ("peer_ip", ctypes.c_char * 16), ("peer_port", c_uint16),
                ("controller_type", c_uint16), ("last_heard_ms_ago", c_uint32),
                ("connected_since", ctypes.c_int64), ("registered", c_uint8),
                ("reserved", c_uint8 * 7)]


class LibraryNotFound(OSError):
    """No libsolvane.so could be loaded; the message lists every place tried and why."""


def _candidates() -> List[str]:
    """Where the library may be, in the order tried."""
    found: List[str] = []
    explicit = os.environ.get("SOLVANE_LIBRARY")
    if explicit:
        return [explicit]
    # Beside an installed prefix: this package in PREFIX/lib/pythonX.Y/site-packages, or a
    # virtual environment whose base is the prefix.
    here = Path(__file__).resolve()
    prefixes = [Path(sys.prefix), Path(sys.base_prefix)]
    if len(here.parents) > 4:
        prefixes.insert(0, here.parents[4])
    multiarch = getattr(sys.implementation, "_multiarch", "")
    for prefix in dict.fromkeys(prefixes):
        for lib in ("lib", f"lib/{multiarch}" if multiarch else "lib64"):
            found.append(str(prefix / lib / "libsolvane.so.1"))
    # A source tree's build: python/solvane/ next to build/lib/.
    found.append(str(here.parents[2] / "build" / "lib" / "libsolvane.so"))
    # The system's library path.
    found.append(ctypes.util.find_library("solvane") or "libsolvane.so.1")
    found.append("libsolvane.so")
    return list(dict.fromkeys(found))


def _load() -> ctypes.CDLL:
    tried = []
    for path in _candidates():
        if os.sep in path and not os.path.exists(path):
            tried.append(f"{path}: no such file")
            continue
        try:
            return ctypes.CDLL(path)
        except OSError as e:
            tried.append(f"{path}: {e}")
    raise LibraryNotFound("libsolvane.so could not be loaded (set SOLVANE_LIBRARY to its path);"
                          " tried:\n  " + "\n  ".join(tried))


# Argument and result types of every export the package calls, by name.
_W = c_void_p  # wide text: a UTF-16 buffer made by wide()
_SIGNATURES: dict[str, tuple[Any, Sequence[Any]]] = {
    "Sdk_Init": (None, []),
    "Sdk_Release": (c_int32, []),
    "Sdk_SetFtpAccount": (c_int32, [c_char_p, c_char_p]),
    "Net_SearchCardsEx": (c_int32, [P(CardSearchEntry), c_int32, c_int32]),
    "Net_GetIp": (c_int32, [P(c_uint8), c_char_p]),
    "Net_SetStaticip": (c_int32, [P(c_uint8), c_char_p, c_char_p, c_char_p]),
    "Net_SetAutoip": (c_int32, [P(c_uint8)]),
    "Net_GetModeinfo": (c_int32, [c_char_p, P(c_uint8), c_char_p, P(c_uint16)]),
    "Net_GetNetinfo": (c_int32, [c_char_p, P(c_uint8), c_char_p, c_char_p, c_char_p, P(c_uint8)]),
    "Net_GetScreeninfo": (c_int32, [c_char_p, P(c_uint16), P(c_uint16), P(c_uint16)]),
    "Net_GetFirmwareinfo": (c_int32, [c_char_p, c_char_p, c_char_p]),
    "Net_GetBrightness": (c_int32, [c_char_p, P(c_uint8), P(c_uint8)]),
    "Net_GetVolume": (c_int32, [c_char_p, P(c_uint8)]),
    "Net_GetOnoff": (c_int32, [c_char_p, P(c_uint8)]),
    "Net_SetClientMode": (c_int32, [c_char_p]),
    "Net_SetServerMode": (c_int32, [c_char_p, c_char_p, c_int32]),
    "Net_SetScreenSize": (c_int32, [c_char_p, c_int32, c_int32]),
    "Net_StopPlay": (c_int32, [c_char_p]),
    "Net_SetVolume": (c_int32, [c_char_p, c_int32]),
    "Net_AdjustBrightness": (c_int32, [c_char_p, c_int32, P(c_uint8)]),
    "Net_TimeCorrect": (c_int32, [c_char_p]),
    "Net_OpenScreen": (c_int32, [c_char_p]),
    "Net_CloseScreen": (c_int32, [c_char_p]),
    "Net_LockProgram": (c_int32, [c_char_p, c_int32, c_int32]),
    "Net_UnLockProgram": (c_int32, [c_char_p]),
    "KZ_CreatePlaylist": (c_void_p, []),
    "KZ_CreateProgram": (c_void_p, [c_int32, c_int32]),
    "KZ_PlaylistAddProgram": (None, [c_void_p, c_void_p, c_int32, c_uint32, _W, _W, _W, _W,
                                     c_int32]),
    "KZ_ProgramAddArea": (None, [c_void_p, c_void_p]),
    "KZ_CreateVideoArea": (c_void_p, [c_int32] * 5),
    "KZ_VideoAreaAddUnit": (None, [c_void_p, _W, c_int32, c_int32]),
    "KZ_CreatePicArea": (c_void_p, [c_int32] * 7),
    "KZ_PicAreaAddImageUnit": (None, [c_void_p, _W, c_int32, c_int32, c_int32]),
    "KZ_PicAreaAddRtfUnit": (None, [c_void_p, _W, c_int32, c_int32, c_int32]),
    "KZ_DestroyPlaylist": (None, [c_void_p]),
    "KZ_CreateDynamicArea": (c_void_p, [c_int32] * 13),
    "KZ_DynamicAreaAddPicPage": (c_int32, [c_void_p, c_int32, c_int32, c_int32, c_char_p,
                                           c_int32, c_char_p]),
    "KZ_DynamicAreaAddStrPage": (c_int32, [c_void_p, c_int32, c_int32, c_int32, c_uint32,
                                           c_int32, c_int32, c_int32, c_int32, c_int32, c_int32,
                                           _W, c_uint32, _W, c_int32]),
    "KZ_DynamicAreaAddStrRefPage": (c_int32, [c_void_p, c_int32, c_int32, c_int32, c_int32,
                                              c_uint32, c_int32, c_char_p, c_char_p, c_char_p]),
    "KZ_DynamicAreaAddPicRefPage": (c_int32, [c_void_p, c_int32, c_int32, c_int32, c_char_p,
                                              c_char_p, c_char_p, c_char_p]),
    "Net_UpdateDynamicArea": (c_int32, [c_char_p, c_void_p]),
    "Net_RemoveDynamicArea": (c_int32, [c_char_p, c_int32]),
    "Net_SendPrograms": (c_void_p, [c_char_p, c_uint32, c_void_p, _W, P(c_int32)]),
    "Net_GetSendProcess": (c_int32, [c_void_p, P(c_int32), P(c_int32)]),
    "Net_CancelSend": (c_int32, [c_void_p]),
    "Net_GetSendResult": (c_int32, [c_void_p, P(c_int32)]),
    "Net_SwitchOnTime": (c_int32, [c_char_p] * 9),
    "Net_Update": (c_int32, [c_char_p, _W, _W]),
    "Server_Start": (c_int32, [c_int32]),
    "Server_Close": (None, []),
    "Server_GetCardListEx": (c_int32, [P(CardListEntry), c_int32]),
    "Server_GetCardDetails": (c_int32, [P(ServerCardDetails), c_int32]),
    "Server_GetModeinfo": (c_int32, [P(c_uint8), c_char_p, P(c_uint16)]),
    "Server_GetNetinfo": (c_int32, [P(c_uint8), P(c_uint8), c_char_p, c_char_p, c_char_p,
                                    P(c_uint8)]),
    "Server_GetScreeninfo": (c_int32, [P(c_uint8), P(c_uint16), P(c_uint16), P(c_uint16)]),
    "Server_GetFirmwareinfo": (c_int32, [P(c_uint8), c_char_p, c_char_p]),
    "Server_GetBrightness": (c_int32, [P(c_uint8), P(c_uint8), P(c_uint8)]),
    "Server_GetVolume": (c_int32, [P(c_uint8), P(c_uint8)]),
    "Server_GetOnoff": (c_int32, [P(c_uint8), P(c_uint8)]),
    "Server_SetScreenSize": (c_int32, [P(c_uint8), c_int32, c_int32]),
    "Server_StopPlay": (c_int32, [P(c_uint8)]),
    "Server_SetVolume": (c_int32, [P(c_uint8), c_int32]),
    "Server_AdjustBrightness": (c_int32, [P(c_uint8), c_int32, P(c_uint8)]),
    "Server_TimeCorrect": (c_int32, [P(c_uint8)]),
    "Server_OpenScreen": (c_int32, [P(c_uint8)]),
    "Server_CloseScreen": (c_int32, [P(c_uint8)]),
    "Server_SendPrograms": (c_void_p, [P(c_uint8), c_uint32, c_void_p, _W, c_char_p, c_int32,
                                       c_char_p, c_char_p, P(c_int32)]),
    "Server_GetSendProcess": (c_int32, [c_void_p, P(c_int32), P(c_int32)]),
    "Server_GetDownProcess": (c_int32, [c_void_p, P(c_int32)]),
    "Server_CancelSend": (c_int32, [c_void_p]),
    "Server_GetSendResult": (c_int32, [c_void_p, P(c_int32)]),
    "Server_SwitchOnTime": (c_int32, [P(c_uint8)] + [c_char_p] * 9 + [c_int32, c_char_p,
                                                                      c_char_p]),
    "Server_Update": (c_int32, [P(c_uint8), _W, _W, c_char_p, c_int32, c_char_p, c_char_p]),
    "Server_UpdateDynamicArea": (c_int32, [P(c_uint8), c_void_p]),
    "Server_RemoveDynamicArea": (c_int32, [P(c_uint8), c_int32]),
    "KZ_CreateTimeArea": (c_void_p, [c_int32] * 8 + [_W] + [c_int32] * 17 + [_W]),
    "KZ_CreateLunarArea": (c_void_p, [c_int32] * 5 + [_W] + [c_int32] * 14 + [_W]),
    "KZ_CreateTimeCounterArea": (c_void_p, [c_int32] * 5 + [_W] + [c_int32] * 6 + [_W, _W]
                                 + [c_int32] * 2 + [c_int32, _W] * 4 + [c_int32] * 4 + [_W]),
    "KZ_CreateClockStyleArea": (c_void_p, [c_int32] * 7 + [_W, _W] + [c_int32] * 8
                                + [c_uint32] * 3 + [c_int32] * 7),
    "KZ_RenderPreview": (c_int32, [c_void_p, c_int32, c_int32, _W]),
    "KZ_RenderDynamicPreview": (c_int32, [c_void_p, c_int32, _W]),
    # Newer exports, used when the library has them.
    "Sdk_GetLastError": (c_int32, [c_char_p, c_int32]),
    "Sdk_GetResultName": (c_char_p, [c_int32]),
    "Sdk_GetResultText": (c_char_p, [c_int32]),
    "Sdk_GetVersion": (c_uint32, []),
}


class _Library:
    """The loaded library, started once (Sdk_Init) and released when the interpreter ends."""

    def __init__(self) -> None:
        self._dll: Optional[ctypes.CDLL] = None
        self._lock = threading.Lock()

    def dll(self) -> ctypes.CDLL:
        with self._lock:
            if self._dll is None:
                dll = _load()
                for name, (restype, argtypes) in _SIGNATURES.items():
                    function = getattr(dll, name, None)
                    if function is not None:
                        function.restype = restype
                        function.argtypes = list(argtypes)
                dll.Sdk_Init()
                atexit.register(dll.Sdk_Release)
                self._dll = dll
            return self._dll

    def has(self, name: str) -> bool:
        return hasattr(self.dll(), name)

    def __getattr__(self, name: str) -> Any:
        return getattr(self.dll(), name)


lib = _Library()


def code_page() -> str:
    """The narrow-text code page the library converts with (SOLVANE_CODEPAGE)."""
    return os.environ.get("SOLVANE_CODEPAGE") or "utf-8"


def narrow(text: Optional[str]) -> Optional[bytes]:
    """A str as the library's narrow text: bytes in its code page (None stays None)."""
    if text is None:
        return None
    return text.encode(code_page(), errors="replace")


def from_narrow(data: bytes) -> str:
    return data.split(b"\0", 1)[0].decode(code_page(), errors="replace")


def wide(text: Optional[str]) -> "Optional[ctypes.Array[ctypes.c_char]]":
    """A str as zero-terminated UTF-16 in a buffer that lives as long as the result."""
    if text is None:
        return None
    data = os.fspath(text).encode("utf-16-le") + b"\0\0"
    return ctypes.create_string_buffer(data, len(data))


def card_id_buffer(card_id: bytes) -> "ctypes.Array[ctypes.c_uint8]":
    if len(card_id) != 16:
        raise ValueError(f"a card identifier is 16 bytes, not {len(card_id)}")
    return (c_uint8 * 16)(*card_id)
