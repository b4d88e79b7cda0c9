"""Result codes and the exceptions that carry them."""
from __future__ import annotations

import ctypes
import enum
from typing import Dict, Optional, Type

from ._library import lib


class Result(enum.IntEnum):
    """The SDK's own result codes. Any other non-zero code is a card's refusal reason."""

    OK = 0
    REFUSED = 256
    NO_REPLY = 257
    NO_CONNECTION = 259
    BAD_SCREEN_SIZE = 260
    UNEXPECTED_REPLY = 262
    KEY_TYPE_MISMATCH = 263
    TRANSFER_INCOMPLETE = 264
    NO_SWITCH_TIME = 266
    CANCELLED = 267
    STORAGE_FULL = 269
    NO_SUCH_TASK = 270
    FTP_LOGIN_FAILED = 271
    INVALID_ARGUMENT = 272
    PENDING = 273
    INTERNAL_ERROR = 274


# What each code means, for a library too old to say it itself.
_TEXTS = {
    Result.OK: "success",
    Result.REFUSED: "the card refused without giving a reason",
    Result.NO_REPLY: "no usable reply from the card",
    Result.NO_CONNECTION: "no connection to the card",
    Result.BAD_SCREEN_SIZE: "screen size outside what the card allows",
    Result.UNEXPECTED_REPLY: "the card answered with an unexpected command code",
    Result.KEY_TYPE_MISMATCH: "the card's value has the other type",
    Result.TRANSFER_INCOMPLETE: "a file transfer to the card did not complete",
    Result.NO_SWITCH_TIME: "a switch schedule without any time",
    Result.CANCELLED: "the send task was cancelled",
    Result.STORAGE_FULL: "the programs do not fit into the card's storage",
    Result.NO_SUCH_TASK: "no such send task",
    Result.FTP_LOGIN_FAILED: "the FTP login failed",
    Result.INVALID_ARGUMENT: "an argument is missing or malformed",
    Result.PENDING: "the send task is still running",
    Result.INTERNAL_ERROR: "the SDK failed inside (out of memory or a fault)",
}


def result_name(code: int) -> str:
    """"RESULT_NO_REPLY" for 257; "CARD_REASON_3" for a card's own reason 3."""
    try:
        return "RESULT_" + Result(code).name
    except ValueError:
        return f"CARD_REASON_{code}"


def result_text(code: int) -> str:
    if lib.has("Sdk_GetResultText"):
        text = lib.Sdk_GetResultText(code)
        if text:
            return bytes(text).decode("utf-8", errors="replace")
    try:
        return _TEXTS[Result(code)]
    except ValueError:
        return f"the card refused: reason {code}"


def last_error() -> str:
    """The cause the SDK recorded for this thread's last failed call, or ""."""
    if not lib.has("Sdk_GetLastError"):
        return ""
    buffer = ctypes.create_string_buffer(1024)
    lib.Sdk_GetLastError(buffer, len(buffer))
    return buffer.value.decode("utf-8", errors="replace")


class SolvaneError(Exception):
    """A call failed: `code` is its result, `name` and `message` say what it means and
    `detail` is the cause the SDK reported (which file, which reply), when it gave one."""

    def __init__(self, code: int, detail: str = "", operation: str = "") -> None:
        self.code = code
        self.name = result_name(code)
        self.message = result_text(code)
        self.detail = detail
        self.operation = operation
        text = f"{self.name}: {self.message}"
        if detail:
            text += f" ({detail})"
        if operation:
            text = f"{operation}: {text}"
        super().__init__(text)


class RefusedError(SolvaneError):
    """The card refused: `code` is 256 or the card's own reason."""


class NoReplyError(SolvaneError):
    pass


class NoConnectionError(SolvaneError):
    pass


class ScreenSizeError(SolvaneError):
    pass


class ProtocolError(SolvaneError):
    """The card answered something the SDK did not expect."""


class TransferError(SolvaneError):
    """A file did not reach the card whole."""


class StorageFullError(SolvaneError):
    pass


class FtpLoginError(SolvaneError):
    pass


class CancelledError(SolvaneError):
    pass


class InvalidArgumentError(SolvaneError, ValueError):
    pass


class ScheduleError(InvalidArgumentError):
    """A schedule without any switch time."""


class InternalError(SolvaneError):
    pass


_CLASSES: Dict[int, Type[SolvaneError]] = {
    Result.REFUSED: RefusedError,
    Result.NO_REPLY: NoReplyError,
    Result.NO_CONNECTION: NoConnectionError,
    Result.BAD_SCREEN_SIZE: ScreenSizeError,
    Result.UNEXPECTED_REPLY: ProtocolError,
    Result.KEY_TYPE_MISMATCH: ProtocolError,
    Result.TRANSFER_INCOMPLETE: TransferError,
    Result.NO_SWITCH_TIME: ScheduleError,
    Result.CANCELLED: CancelledError,
    Result.STORAGE_FULL: StorageFullError,
    Result.NO_SUCH_TASK: InvalidArgumentError,
    Result.FTP_LOGIN_FAILED: FtpLoginError,
    Result.INVALID_ARGUMENT: InvalidArgumentError,
    Result.INTERNAL_ERROR: InternalError,
}


def error_for(code: int, operation: str = "", detail: Optional[str] = None) -> SolvaneError:
    """The exception for a failed call's code; the cause is read from the SDK unless given."""
    cls = _CLASSES.get(code, RefusedError)
    return cls(code, last_error() if detail is None else detail, operation)


def check(code: int, operation: str) -> None:
    """Raises the matching SolvaneError unless `code` is 0."""
    if code != 0:
        raise error_for(code, operation)
