"""Queries, controls and dynamic areas of a card in direct mode, through the package alone."""
import os
import re

import pytest

import solvane

HEADER = os.path.join(os.path.dirname(__file__), "../../include/solvane.h")


def test_result_codes_are_the_headers():
    with open(HEADER) as f:
        listed = dict((name, int(value)) for name, value in
                      re.findall(r"X\(RESULT_(\w+), (\d+),", f.read()))
    assert {r.name: int(r) for r in solvane.Result} == listed


@pytest.mark.parametrize("code, cls, name", [
    (257, solvane.NoReplyError, "RESULT_NO_REPLY"),
    (259, solvane.NoConnectionError, "RESULT_NO_CONNECTION"),
    (272, solvane.InvalidArgumentError, "RESULT_INVALID_ARGUMENT"),
    (3, solvane.RefusedError, "CARD_REASON_3"),
])
def test_errors_carry_code_name_and_text(code, cls, name):
    from solvane.errors import error_for
    e = error_for(code, "op", detail="why")
    assert isinstance(e, cls) and isinstance(e, solvane.SolvaneError)
    assert (e.code, e.name, e.detail) == (code, name, "why")
    assert e.message and e.message in str(e) and "why" in str(e)


@pytest.mark.address("127.0.44.1")
def test_queries_read_the_cards_settings(virtual_card):
    card = solvane.Card(virtual_card.address)
    assert card.screen == (0x0358, 256, 128)
    assert card.firmware == ("2026-11-30 08:00", "7.1.0")
    assert card.brightness == (0, (180,))
    assert card.network.card_id == virtual_card.identifier
    assert card.network.ip == virtual_card.address
    assert card.mode.server_mode is False
    assert card.powered is True


@pytest.mark.address("127.0.44.2")
def test_controls_change_what_the_card_reports(virtual_card):
    card = solvane.Card(virtual_card.address)
    card.volume = 9
    assert card.volume == 9
    card.power_off()
    assert card.powered is False
    card.power_on()
    assert card.powered is True
    card.sync_time()
    with pytest.raises(ValueError):
        card.set_brightness_table(1, [0] * 95)


@pytest.mark.address("127.0.44.3")
def test_dynamic_text_reaches_the_card_whole(virtual_card):
    card = solvane.Card(virtual_card.address)
    with solvane.DynamicArea(2, 0, 0, 64, 16) as area:
        area.add_text("Grüße 你好", colour=0x00FF00)
        with pytest.raises(ValueError):
            area.add_picture(b"BM")  # an area of texts takes no pictures
        card.update_dynamic(area)
    area.close()  # a second close does nothing
    (pushed,) = [r for r in virtual_card.requests() if (r["group"], r["code"]) == (130, 0)]
    text = bytes.fromhex(pushed["payload"]).decode("latin-1")
    # Every character as its code point, the non-ASCII ones included.
    assert "0x0047/0x0072/0x00fc/0x00df/0x0065/0x0020/0x4f60/0x597d" in text
    card.remove_dynamic(2)


def test_a_card_that_is_not_there_raises_no_connection():
    with pytest.raises(solvane.NoConnectionError) as caught:
        solvane.Card("127.0.44.250").volume
    assert caught.value.code == 259
    with pytest.raises(ValueError):
        solvane.Card("not-an-address")
