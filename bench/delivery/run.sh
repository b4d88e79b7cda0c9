#!/usr/bin/env bash
# Makes 50 pictures (1920x1080 JPEG) and one RTF text, and times one delivery of them to a
# virtual card on loopback against curl uploading the same files to the same server.
#   bench/delivery/run.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
cmake --build "$build" --target bench_delivery >/dev/null
media=$(mktemp -d /tmp/solvane-delivery-media-XXXXXX)
trap 'rm -rf "$media"' EXIT
for i in $(seq -w 1 50); do
  vips gaussnoise "$media/noise.v" 1920 1080 --mean $((60 + 3 * 10#$i)) --sigma 40
  vips copy "$media/noise.v" "$media/picture$i.jpg[Q=85]"
done
rm -f "$media/noise.v"
cp tools/demo/welcome.rtf "$media/text.rtf"
"$build/bin/bench_delivery" 127.0.9.200 "$media/text.rtf" "$media"/picture*.jpg
