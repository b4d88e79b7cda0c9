"""solvane: drive networked LED display controller cards from Python.

    import solvane
    card = solvane.Card("127.0.0.2")
    print(card.screen, card.volume)
    with solvane.Playlist() as playlist:
        program = playlist.program(128, 64)
        program.picture_area(0, 0, 128, 64).add_image("sample.png")
        card.send(playlist, storage="sd", progress=lambda files, file: print(files, file))

The library libsolvane.so is found through SOLVANE_LIBRARY (a path), then beside the prefix
this package is installed in, then on the system's library path.
"""
from ._library import LibraryNotFound
from .card import (Brightness, Card, Firmware, FoundCard, Mode, Network, Relay, Screen, Storage,
                   search)
from .composition import (EVERY_DAY, Area, DynamicArea, PageKind, PictureArea, Playlist,
                          Program, VideoArea, WindowType)
from .errors import (CancelledError, FtpLoginError, InternalError, InvalidArgumentError,
                     NoConnectionError, NoReplyError, ProtocolError, RefusedError, Result,
                     ScheduleError, ScreenSizeError, SolvaneError, StorageFullError,
                     TransferError, last_error, result_name, result_text)
from .server import Server, ServerCard

__version__ = "1.0.0"

__all__ = [
    "Area", "Brightness", "CancelledError", "Card", "DynamicArea", "EVERY_DAY", "Firmware",
    "FoundCard", "FtpLoginError", "InternalError", "InvalidArgumentError", "LibraryNotFound",
    "Mode", "Network", "NoConnectionError", "NoReplyError", "PageKind", "PictureArea",
    "Playlist", "Program", "ProtocolError", "RefusedError", "Relay", "Result", "ScheduleError",
    "Screen", "ScreenSizeError", "Server", "ServerCard", "SolvaneError", "Storage",
    "StorageFullError", "TransferError", "VideoArea", "WindowType", "last_error",
    "result_name", "result_text", "search",
]
