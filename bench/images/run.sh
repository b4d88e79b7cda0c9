#!/usr/bin/env bash
# Image scaling: our ScaleImage (one process per scaling) against ImageMagick, vipsthumbnail and
# Pillow on a 1920x1080 and a 4000x3000 JPEG to 384x256 BMP; medians of RUNS whole-process runs,
# ratios, PSNR against ImageMagick's Catrom result; then a picture area of 50 such images
# against a sequential ImageMagick loop.  bench/images/run.sh [BUILD_DIR] [RUNS]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
runs=${2:-11}
cmake --build "$build" --target bench_scale_image bench_prepare_area >/dev/null
bin=$build/bin
im=/usr/bin/convert-im6.q16
py=/usr/bin/python3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Photographs stand-ins: smooth gradients with fine noise, so neither decoder nor encoder has
# an easy time.
$py - "$work" <<'PY'
import sys, random
from PIL import Image, ImageFilter
random.seed(7)
for w, h in ((1920, 1080), (4000, 3000)):
    noise = Image.effect_noise((w, h), 48).convert("L")
    grad = Image.linear_gradient("L").resize((w, h))
    im = Image.merge("RGB", (noise, grad, grad.transpose(Image.FLIP_LEFT_RIGHT))).filter(ImageFilter.GaussianBlur(1))
    im.save(f"{sys.argv[1]}/in{w}.jpg", quality=90)
PY

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
time_runs() {  # prints the median wall time in ms of running "$@" $runs times
  for _ in $(seq "$runs"); do
    local t0=$(date +%s%N)
    "$@" >/dev/null 2>&1
    echo $(( ($(date +%s%N) - t0) / 1000 ))
  done | median | awk '{printf "%.1f", $1 / 1000}'
}

for w in 1920 4000; do
  src=$work/in$w.jpg
  echo "== $(basename "$src") -> 384x256 BMP, median of $runs runs (ms)"
  ours=$(time_runs "$bin/bench_scale_image" "$src" "$work/ours$w.bmp" 384 256)
  magick=$(time_runs $im "$src" -filter Catrom -resize '384x256!' -type TrueColor "BMP3:$work/im$w.bmp")
  magick_hint=$(time_runs $im -define jpeg:size=768x512 "$src" -filter Catrom -resize '384x256!' -type TrueColor "BMP3:$work/imh$w.bmp")
  thumb=$(time_runs vipsthumbnail "$src" -s '384x256!' -o "$work/tn$w.jpg")
  pillow=$(time_runs $py -c "from PIL import Image; Image.open('$src').resize((384, 256), Image.BICUBIC).save('$work/pil$w.bmp')")
  for pair in "ImageMagick:$magick" "ImageMagick+jpeg:size:$magick_hint" "vipsthumbnail:$thumb" "Pillow:$pillow"; do
    name=${pair%:*}; ms=${pair##*:}
    printf '  %-24s %8s ms   ours %s ms   ratio %s\n' "$name" "$ms" "$ours" \
      "$(awk -v a="$ms" -v b="$ours" 'BEGIN {printf "%.2fx", a / b}')"
  done
  $py - "$work/ours$w.bmp" "$work/im$w.bmp" <<'PY'
import sys, math
from PIL import Image, ImageChops, ImageStat
a, b = (Image.open(p).convert("RGB") for p in sys.argv[1:3])
mse = sum(ImageStat.Stat(ImageChops.difference(a, b).point(lambda v: v * v)).mean) / 3
print("  PSNR against ImageMagick Catrom: %.2f dB" % (10 * math.log10(255 ** 2 / mse) if mse else float("inf")))
PY
done

echo "== picture area of 50 images (25 of each size) at 384x256"
imgs=()
for i in $(seq 25); do imgs+=("$work/in1920.jpg" "$work/in4000.jpg"); done
t0=$(date +%s%N)
"$bin/bench_prepare_area" "$work/area" 384 256 "${imgs[@]}" >"$work/names.txt"
area_ms=$(( ($(date +%s%N) - t0) / 1000000 ))
t0=$(date +%s%N)
n=0
for f in "${imgs[@]}"; do
  $im "$f" -filter Catrom -resize '384x256!' -type TrueColor "BMP3:$work/loop$n.bmp"
  n=$((n + 1))
done
loop_ms=$(( ($(date +%s%N) - t0) / 1000000 ))
echo "  ours (all cores): $area_ms ms, $(wc -l <"$work/names.txt") pictures, $(sort -u "$work/names.txt" | wc -l) names"
echo "  ImageMagick loop: $loop_ms ms   ratio $(awk -v a="$loop_ms" -v b="$area_ms" 'BEGIN {printf "%.2fx", a / b}')"
