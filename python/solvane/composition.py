"""Playlists, programs and their areas, and dynamic areas.

A Playlist owns the SDK handle of everything built from it: programs and areas are created
through their parent and handed to it at once, so only the playlist is ever freed, once, by
`close()`, by leaving its `with` block, or when it is collected. Using a part of a closed
playlist raises ValueError instead of touching freed memory.
"""
from __future__ import annotations

import enum
import os
from typing import List, Optional, Tuple, Type, TypeVar, Union

from ._library import lib, narrow, wide

PathLike = Union[str, "os.PathLike[str]"]
AreaType = TypeVar("AreaType", bound="Area")

# Days of the week a program plays on, as the card's bit mask (bit 0 Sunday ... bit 6 Saturday).
EVERY_DAY = 0x7F


class WindowType(enum.IntEnum):
    """How a picture area's rich-text pages are stored on the card."""

    BMP = 0
    PNG = 3  # pages as PNG, the background colour transparent


OwnedType = TypeVar("OwnedType", bound="_Owned")


class _Owned:
    """An SDK object this one owns: freed once, by close(), by leaving its `with` block, or when
    it is collected."""

    _what = ""

    def __init__(self, handle: Optional[int]) -> None:
        if not handle:
            raise MemoryError(f"creating a {self._what}")
        self._handle: Optional[int] = handle

    @property
    def handle(self) -> int:
        if self._handle is None:
            raise ValueError(f"the {self._what} is closed")
        return self._handle

    def close(self) -> None:
        """Frees it and everything in it; later calls do nothing."""
        handle, self._handle = self._handle, None
        if handle is not None:
            lib.KZ_DestroyPlaylist(handle)  # the one destructor of every kind

    def __enter__(self: OwnedType) -> OwnedType:
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __del__(self) -> None:
        try:
            self.close()
        except Exception:  # never made, or the interpreter is ending
            pass


class Playlist(_Owned):
    """What a card plays: programs shown one after another."""

    _what = "playlist"

    def __init__(self) -> None:
        super().__init__(lib.KZ_CreatePlaylist())
        self.programs: List[Program] = []

    def program(self, width: int, height: int, *, play_mode: int = 0, play_time: int = 0,
                aging_start: str = "", aging_stop: str = "", period_on: str = "",
                period_off: str = "", play_week: int = EVERY_DAY) -> "Program":
        """A new program of `width` x `height` pixels, appended to the playlist. The schedule
        texts pass to the card as written ("" for none); `play_time` is in seconds."""
        handle = lib.KZ_CreateProgram(width, height)
        if not handle:
            raise MemoryError("KZ_CreateProgram")
        lib.KZ_PlaylistAddProgram(self.handle, handle, play_mode, play_time, wide(aging_start),
                                  wide(aging_stop), wide(period_on), wide(period_off), play_week)
        program = Program(self, handle, width, height)
        self.programs.append(program)
        return program


class Program:
    """One screenful of areas; made by Playlist.program()."""

    def __init__(self, playlist: Playlist, handle: int, width: int, height: int) -> None:
        self.playlist = playlist
        self._handle = handle
        self.width = width
        self.height = height
        self.areas: List[Area] = []

    @property
    def handle(self) -> int:
        self.playlist.handle  # raises once the playlist is closed
        return self._handle

    def preview(self, path: PathLike, at: float = 0.0) -> None:
        """Writes a PNG of what the card shows `at` seconds into this program, drawn from the
        same prepared pictures a delivery sends."""
        from .errors import check

        index = self.playlist.programs.index(self)
        check(lib.KZ_RenderPreview(self.playlist.handle, index, int(round(at * 1000)),
                                   wide(os.fspath(path))), f"preview of program {index}")

    def _add(self, area: AreaType) -> AreaType:
        lib.KZ_ProgramAddArea(self.handle, area.raw)
        self.areas.append(area)
        return area

    def picture_area(self, x: int, y: int, width: int, height: int, *, transparency: int = 0,
                     window_type: WindowType = WindowType.BMP) -> "PictureArea":
        """An area of pictures and rich-text pages, each prepared at exactly its size."""
        self.handle
        handle = lib.KZ_CreatePicArea(x, y, width, height, transparency, int(window_type), 0)
        return PictureArea._made(self, handle, x, y, width, height)

    def video_area(self, x: int, y: int, width: int, height: int, *,
                   transparency: int = 0) -> "VideoArea":
        self.handle
        handle = lib.KZ_CreateVideoArea(x, y, width, height, transparency)
        return VideoArea._made(self, handle, x, y, width, height)

    def clock_area(self, x: int, y: int, width: int, height: int, *, style: int = 1,
                   text: str = "", hour_colour: int = 0xFF0000, minute_colour: int = 0x00FF00,
                   second_colour: int = 0x0000FF, transparency: int = 0) -> "Area":
        """An analogue clock the card keeps running; hand colours are 0xRRGGBB."""
        self.handle
        handle = lib.KZ_CreateClockStyleArea(
            x, y, width, height, transparency, 0, 0, wide(""), wide(text), 0, 0, 0, 0, 0, 0, 0,
            0, hour_colour, minute_colour, second_colour, 0, 0, 0, 0, 0, 0, style)
        return Area._made(self, handle, x, y, width, height)

    def time_area(self, x: int, y: int, width: int, height: int, *, title: str = "",
                  footer: str = "", utc_offset_minutes: Optional[int] = None,
                  transparency: int = 0) -> "Area":
        """A digital clock: `title` above the time and `footer` below it. With an offset the
        card shows that time zone's time instead of its own."""
        self.handle
        shift = utc_offset_minutes is not None
        hours, minutes = divmod(abs(utc_offset_minutes or 0), 60)
        handle = lib.KZ_CreateTimeArea(x, y, width, height, transparency, int(shift), hours,
                                       minutes, wide(title), *([0] * 17), wide(footer))
        return Area._made(self, handle, x, y, width, height)

    def calendar_area(self, x: int, y: int, width: int, height: int, *, title: str = "",
                      footer: str = "", transparency: int = 0) -> "Area":
        """The lunar calendar date, with `title` above and `footer` below it."""
        self.handle
        values = [0] * 14
        values[12] = 1 if footer else 0  # parameter 19: the footer text is shown
        handle = lib.KZ_CreateLunarArea(x, y, width, height, transparency, wide(title), *values,
                                        wide(footer))
        return Area._made(self, handle, x, y, width, height)

    def countdown_area(self, x: int, y: int, width: int, height: int, *, date: str, time: str,
                       title: str = "", days: Optional[str] = "days",
                       hours: Optional[str] = "h", minutes: Optional[str] = "min",
                       seconds: Optional[str] = "s",
                       transparency: int = 0) -> "Area":
        """A count-down to `date` ("YYYY-MM-DD") and `time` ("HH:MM:SS") in the units whose
        texts are not None."""
        self.handle
        units: List[object] = []
        for label in (days, hours, minutes, seconds):
            units += [int(label is not None), wide(label or "")]
        handle = lib.KZ_CreateTimeCounterArea(
            x, y, width, height, transparency, wide(title), 0, 0, 0, 0, 0, 0, wide(date),
            wide(time), 1, 0, *units, 0, 1, 0, 0, wide(""))
        return Area._made(self, handle, x, y, width, height)


class Area:
    """A rectangle of a program; it belongs to the program that made it."""

    def __init__(self, program: Program, handle: int, x: int, y: int, width: int,
                 height: int) -> None:
        self.program = program
        self.raw = handle
        self.x, self.y, self.width, self.height = x, y, width, height

    @classmethod
    def _made(cls: Type[AreaType], program: Program, handle: Optional[int], x: int, y: int,
              width: int, height: int) -> AreaType:
        if not handle:
            raise MemoryError(f"creating a {cls.__name__}")
        return program._add(cls(program, handle, x, y, width, height))

    @property
    def handle(self) -> int:
        self.program.handle
        return self.raw


class PictureArea(Area):
    def add_image(self, path: PathLike, *, effect: int = 0, speed: int = 0,
                  hold_s: int = 5) -> "PictureArea":
        """A picture in any common format, squeezed to the area; shown `hold_s` seconds with
        the card's display `effect` at `speed`."""
        _readable(path)
        lib.KZ_PicAreaAddImageUnit(self.handle, wide(os.fspath(path)), effect, speed, hold_s)
        return self

    def add_rich_text(self, path: PathLike, *, effect: int = 0, speed: int = 0,
                      hold_s: int = 5) -> "PictureArea":
        """An RTF or text document (.rtf, .txf, .txs, .grd), drawn into one picture per
        page of the area's size; each page is held `hold_s` seconds."""
        _readable(path)
        lib.KZ_PicAreaAddRtfUnit(self.handle, wide(os.fspath(path)), effect, speed, hold_s)
        return self


class VideoArea(Area):
    def add_video(self, path: PathLike, *, scale_mode: int = 0,
                  volume: int = 100) -> "VideoArea":
        _readable(path)
        lib.KZ_VideoAreaAddUnit(self.handle, wide(os.fspath(path)), scale_mode, volume)
        return self


def _readable(path: PathLike) -> None:
    # The SDK only finds a missing file when the playlist is written; say it where it happens.
    if not os.path.isfile(path):
        raise FileNotFoundError(f"no such file: {os.fspath(path)}")


class PageKind(enum.IntEnum):
    PICTURES = 0
    TEXTS = 1
    PICTURE_REFERENCES = 2
    TEXT_REFERENCES = 3


class DynamicArea(_Owned):
    """A rectangle of the card's screen whose pages are pushed directly (Card.update_dynamic).
    It holds pages of one kind; `close()` (or its `with` block) frees it."""

    _what = "dynamic area"

    def __init__(self, number: int, x: int, y: int, width: int, height: int, *,
                 kind: PageKind = PageKind.TEXTS, settings: Tuple[int, ...] = (0, 0, 0, 0, 0, 0),
                 reference_word: int = 0) -> None:
        if len(settings) != 6:
            raise ValueError("settings are six numbers")
        super().__init__(lib.KZ_CreateDynamicArea(number, x, y, width, height, *settings,
                                                  int(kind), reference_word))
        self.number = number
        self.kind = PageKind(kind)
        self.pages = 0

    def _added(self, page: int, what: str) -> "DynamicArea":
        if page == 0:
            raise ValueError(f"{what}: this area holds {self.kind.name.lower()}")
        self.pages = page
        return self

    def add_text(self, text: str, *, colour: int = 0xFF0000, background: int = 0,
                 font: str = "", size: int = 16) -> "DynamicArea":
        """A page of text; `colour` and `background` are 0xRRGGBB."""
        page = lib.KZ_DynamicAreaAddStrPage(self.handle, self.pages, 0, 0, _bgr(background), 0,
                                            0, 0, 0, 0, 0, wide(text), _bgr(colour), wide(font),
                                            size)
        return self._added(page, "add_text")

    def add_picture(self, data: bytes, *, tag: str = "") -> "DynamicArea":
        """A page holding an encoded picture (the bytes of a BMP, PNG, ... file)."""
        page = lib.KZ_DynamicAreaAddPicPage(self.handle, self.pages, 0, 0, narrow(tag),
                                            len(data), data)
        return self._added(page, "add_picture")

    def preview(self, path: PathLike, page: int = 0) -> None:
        """Writes a PNG of the area's size showing page `page` as the card shows it, drawn from
        the very page that is sent."""
        from .errors import check

        check(lib.KZ_RenderDynamicPreview(self.handle, page, wide(os.fspath(path))),
              f"preview of dynamic page {page}")


def _bgr(rgb: int) -> int:
    """0xRRGGBB as the 0x00BBGGRR text colours take."""
    return (rgb & 0xFF) << 16 | (rgb & 0xFF00) | (rgb >> 16 & 0xFF)
