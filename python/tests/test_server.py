"""Server mode: cards that connect out to the listener, and their commands."""
import random

import pytest

import solvane
from conftest import end, start_card


def test_a_connected_card_answers_like_in_direct_mode(tmp_path):
    for _ in range(20):
        port = random.randint(33000, 45000)
        try:
            server = solvane.Server(port)
            break
        except solvane.SolvaneError:
            continue  # taken: another one
    with server:
        process = start_card(tmp_path, "127.0.44.20", "--server", f"127.0.0.1:{port}",
                             "--heartbeat-s", "1")
        try:
            (card,) = server.wait_for_cards(1, timeout_s=20)
            assert card.name == "Lobby" and card.peer[0] == "127.0.44.20"
            assert card.screen == (0x0358, 256, 128)
            card.volume = 7
            assert card.volume == 7
            with solvane.DynamicArea(1, 0, 0, 64, 16) as area:
                area.add_text("Ankunft 12:05")
                card.update_dynamic(area)
        finally:
            end(process)
    with pytest.raises(solvane.NoConnectionError):
        card.volume  # the listener is closed
