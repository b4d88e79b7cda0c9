#!/usr/bin/env bash
# Rebuilds the picture fixtures: 40x30, the top half red, the bottom half blue, a green 6x6
# square in the top-left corner; the same picture in every common format, and damaged files.
# Needs python3-pil and imagemagick-6.q16 (deps.txt).
set -euo pipefail
cd "$(dirname "$0")"
/usr/bin/python3 - <<'PY'
from PIL import Image, ImageDraw
im = Image.new("RGB", (40, 30), (255, 0, 0))
d = ImageDraw.Draw(im)
d.rectangle([0, 15, 39, 29], fill=(0, 0, 255))
d.rectangle([0, 0, 5, 5], fill=(0, 255, 0))
im.save("baseline.jpg", quality=95)
im.save("progressive.jpg", quality=95, progressive=True)
im.convert("CMYK").save("cmyk.jpg", quality=95)
rgba = im.convert("RGBA"); rgba.putalpha(128); rgba.save("rgba.png")
im.convert("P", palette=Image.ADAPTIVE, colors=4).save("palette.png")
im.convert("P", palette=Image.ADAPTIVE, colors=4).save("palette.gif")
im.save("rgb24.bmp")
im.convert("P", palette=Image.ADAPTIVE, colors=4).save("palette8.bmp")
im.save("lossless.webp", lossless=True)
im.save("plain.tiff")
exif = Image.Exif(); exif[0x0112] = 6  # shown turned 90 degrees clockwise
im.save("rotated.jpg", quality=95, exif=exif.tobytes())
big = Image.new("RGB", (1920, 1080), (255, 0, 0))
ImageDraw.Draw(big).rectangle([0, 540, 1919, 1079], fill=(0, 0, 255))
big.save("wide1920.jpg", quality=90)
data = open("baseline.jpg", "rb").read()
open("truncated.jpg", "wb").write(data[: len(data) // 2])
png = bytearray(open("rgba.png", "rb").read())
png[29] ^= 0xFF  # the IHDR chunk's CRC
open("badcrc.png", "wb").write(bytes(png))
open("empty.jpg", "wb").write(b"")
open("text.jpg", "wb").write(b"not a picture, only text\n")
PY
/usr/bin/convert-im6.q16 baseline.jpg -depth 16 PNG48:deep16.png
# A photograph stand-in for the shrink-on-load check: sky, hills, a sun, fine texture, softened
# the way a lens does, with EXIF-free JPEG compression at a camera's usual quality.
/usr/bin/python3 - <<'PY'
import random
from PIL import Image, ImageDraw, ImageFilter
random.seed(11)
w, h = 960, 720
im = Image.new("RGB", (w, h))
px = im.load()
for y in range(h):
    for x in range(w):
        px[x, y] = (60 + y * 120 // h, 110 + y * 80 // h, 220 - y * 100 // h)
d = ImageDraw.Draw(im)
d.ellipse([700, 80, 820, 200], fill=(255, 230, 120))
for i in range(6):
    top = 380 + i * 40
    d.polygon([(0, h), (0, top)] + [(x, top + random.randint(-40, 40)) for x in range(0, w + 80, 80)] + [(w, h)],
              fill=(40 + 20 * i, 120 - 10 * i, 40 + 5 * i))
for _ in range(400):
    x, y = random.randrange(w), random.randrange(400, h)
    d.line([(x, y), (x + random.randint(-6, 6), y - random.randint(4, 14))], fill=(20, 90, 30))
noise = Image.effect_noise((w, h), 12).convert("RGB")
im = Image.blend(im, noise, 0.08).filter(ImageFilter.GaussianBlur(0.8))
im.save("photo.jpg", quality=85)
PY
