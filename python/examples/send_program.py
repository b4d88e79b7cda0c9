"""Composes a program with a picture, rich text and a clock, writes a preview of what the card
will show, and sends it to the card at ADDRESS with a progress bar.

    python3 send_program.py ADDRESS PICTURE RICH_TEXT [PREVIEW_PNG]
"""
import sys

import solvane

address, picture, rich_text = sys.argv[1:4]
card = solvane.Card(address)
screen = card.screen
with solvane.Playlist() as playlist:
    program = playlist.program(screen.width, screen.height)
    program.picture_area(0, 0, screen.width // 2, screen.height).add_image(picture, hold_s=5)
    text = program.picture_area(screen.width // 2, 0, screen.width // 2, screen.height - 32)
    text.add_rich_text(rich_text)
    program.clock_area(screen.width - 32, screen.height - 32, 32, 32)
    if len(sys.argv) > 4:
        program.preview(sys.argv[4], at=0)

    def bar(files: int, file: int) -> None:
        print(f"\r[{'#' * (files // 5):<20}] {files:3d}%  file {file:3d}%", end="", flush=True)

    try:
        card.send(playlist, storage="sd", progress=bar)
    except solvane.SolvaneError as e:
        sys.exit(f"\nsend failed: {e}")
print(f"\n{address} plays it")
