"""Composing a program and delivering it: progress, the card playing it, non-ASCII paths,
cancellation, and the handles' lifetime."""
import os
import pathlib
import shutil

import pytest

import solvane
from conftest import DEMO


def _rgb(path):
    from PIL import Image
    with Image.open(path) as image:
        return image.convert("RGB")


def compose(playlist, picture):
    program = playlist.program(256, 128)
    program.picture_area(0, 0, 128, 128).add_image(picture, hold_s=3)
    program.picture_area(128, 0, 128, 96).add_rich_text(os.path.join(DEMO, "welcome.rtf"))
    program.clock_area(128, 96, 32, 32)
    return program


@pytest.mark.address("127.0.44.13")
def test_schedule_reaches_the_card(virtual_card):
    solvane.Card(virtual_card.address).schedule(("08:00:00", "20:00:00"))


@pytest.mark.address("127.0.44.10")
def test_send_delivers_what_was_composed(virtual_card, tmp_path):
    folder = tmp_path / "Bilder für den Eingang"
    folder.mkdir()
    picture = folder / "Grüße.png"
    shutil.copy(os.path.join(DEMO, "sample.png"), picture)
    seen = []
    with solvane.Playlist() as playlist:
        compose(playlist, picture)
        solvane.Card(virtual_card.address).send(
            playlist, storage="sd", progress=lambda files, file: seen.append((files, file)))
    assert seen and seen[-1] == (100, 100)
    assert all(0 <= a <= 100 and 0 <= b <= 100 for a, b in seen)
    assert [a for a, _ in seen] == sorted(a for a, _ in seen)
    playing = virtual_card.playing()
    assert playing["state"] == "playing"
    files = sorted(os.path.splitext(p)[1] for p in playing["programs"][0]["files"])
    # The picture and the text's page(s) as BMP, the clock's face and its matrix.
    assert files.count(".bmp") >= 2 and ".png" in files and ".matrix" in files


@pytest.mark.address("127.0.44.11")
def test_an_interrupt_cancels_the_send_and_the_card_plays_again(virtual_card, tmp_path):
    card = solvane.Card(virtual_card.address)
    with solvane.Playlist() as playlist:
        compose(playlist, os.path.join(DEMO, "sample.png"))
        card.send(playlist)
    before = virtual_card.playing()

    def interrupt(files, file):
        raise KeyboardInterrupt

    big = tmp_path / "clip.mp4"
    big.write_bytes(os.urandom(4 << 20))
    with solvane.Playlist() as playlist:
        playlist.program(256, 128).video_area(0, 0, 256, 128).add_video(big)
        with pytest.raises(KeyboardInterrupt):
            card.send(playlist, progress=interrupt)
    # What it played before, and not the video.
    assert virtual_card.playing()["state"] == "playing"
    assert virtual_card.playing()["programs"] == before["programs"]
    # The card takes the next delivery as usual.
    with solvane.Playlist() as playlist:
        compose(playlist, os.path.join(DEMO, "sample.png"))
        card.send(playlist)


@pytest.mark.address("127.0.44.12")
def test_bad_deliveries_raise_before_anything_is_sent(virtual_card):
    card = solvane.Card(virtual_card.address)
    with solvane.Playlist() as playlist:
        area = playlist.program(64, 32).picture_area(0, 0, 64, 32)
        with pytest.raises(FileNotFoundError):
            area.add_image("/nonexistent/picture.png")
        with pytest.raises(ValueError):
            card.send(playlist, storage="tape")
        with pytest.raises(ValueError):
            card.schedule()
        with pytest.raises(solvane.ScheduleError):
            card.schedule(("", ""))  # the SDK's own refusal: no time at all
    assert not [r for r in virtual_card.requests() if r["group"] == 0x82]
    with pytest.raises(ValueError):
        card.send(playlist)  # closed


def test_parts_of_a_closed_playlist_refuse_use():
    playlist = solvane.Playlist()
    program = playlist.program(64, 32)
    area = program.picture_area(0, 0, 64, 32)
    try:
        raise RuntimeError("between two calls")
    except RuntimeError:
        playlist.close()
    playlist.close()
    for use in (lambda: program.picture_area(0, 0, 1, 1),
                lambda: area.add_image(os.path.join(DEMO, "sample.png"))):
        with pytest.raises(ValueError):
            use()


@pytest.mark.address("127.0.44.14")
def test_update_puts_the_package_and_its_digest_on_the_card(virtual_card, tmp_path):
    package, digest = tmp_path / "firmware-7.2.bin", tmp_path / "firmware-7.2.md5"
    package.write_bytes(os.urandom(3000))
    digest.write_text("0123456789abcdef0123456789abcdef\n")
    solvane.Card(virtual_card.address).update(package, digest)
    root = pathlib.Path(virtual_card.root)
    held = {p.name: p.read_bytes() for p in root.rglob("*") if p.is_file()}
    assert held.get(package.name) == package.read_bytes()
    assert held.get(digest.name) == digest.read_bytes()


@pytest.mark.address("127.0.44.15")
def test_the_preview_is_what_the_card_shows(virtual_card, tmp_path):
    with solvane.Playlist() as playlist:
        program = compose(playlist, os.path.join(DEMO, "sample.png"))
        program.preview(tmp_path / "preview.png", at=0)
        solvane.Card(virtual_card.address).send(playlist)
    preview, shown = _rgb(tmp_path / "preview.png"), _rgb(virtual_card.screen)
    assert preview.size == shown.size == (256, 128)
    assert preview.tobytes() == shown.tobytes()
    # Not a blank screen either: the picture, the text and the clock are on it.
    assert len(set(preview.getdata())) > 16


@pytest.mark.address("127.0.44.40")
def test_dynamic_pages_show_over_the_played_program(virtual_card, tmp_path):
    card = solvane.Card(virtual_card.address)
    with solvane.Playlist() as playlist:
        program = compose(playlist, os.path.join(DEMO, "sample.png"))
        program.preview(tmp_path / "program.png")
        card.send(playlist)
    # Text over the picture, the text and the clock, running off the screen's corner;
    # shown first, yet drawn over the picture page of the lower-numbered area.
    with solvane.DynamicArea(4, 100, 90, 200, 40) as text:
        text.add_text("Grüße, 世界!\nÅngström € <b>&", colour=0xFFFF00, background=0x000080,
                      size=14)
        text.preview(tmp_path / "text.png")
        card.update_dynamic(text)
    with open(os.path.join(DEMO, "sample.png"), "rb") as f:
        picture_bytes = f.read()
    with solvane.DynamicArea(2, 60, 60, 80, 50, kind=solvane.PageKind.PICTURES) as picture:
        picture.add_picture(picture_bytes)
        picture.preview(tmp_path / "picture.png")
        card.update_dynamic(picture)
    both = _rgb(virtual_card.screen)
    card.remove_dynamic(4)
    picture_only = _rgb(virtual_card.screen)
    card.remove_dynamic(-1)
    none = _rgb(virtual_card.screen)
    shown_program = _rgb(tmp_path / "program.png")
    text_page, picture_page = _rgb(tmp_path / "text.png"), _rgb(tmp_path / "picture.png")
    assert text_page.size == (200, 40) and picture_page.size == (80, 50)
    assert len(set(text_page.getdata())) > 8  # the text is drawn, not just its background
    expected = shown_program.copy()
    expected.paste(picture_page, (60, 60))
    assert picture_only.tobytes() == expected.tobytes()
    expected.paste(text_page, (100, 90))
    assert both.tobytes() == expected.tobytes()
    assert none.tobytes() == shown_program.tobytes()
