#!/usr/bin/env bash
# Direct-mode delivery against curl: makes 50 pictures (1920x1080 JPEG) and one RTF text, then
# delivers them to a virtual card on 127.0.9.200 PAIRS times, each delivery followed by curl
# uploading the same prepared files to the same FTP server, and prints one markdown section.
#   bench/delivery/run.sh [BUILD_DIR] [PAIRS]     (defaults: build, 7)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
pairs=${2:-7}
cmake --build "$build" --target bench_delivery >&2
command -v curl >/dev/null || { echo "bench/delivery: curl is not installed" >&2; missing_curl=1; }
media=$(mktemp -d /dev/shm/solvane-delivery-media-XXXXXX)
trap 'rm -rf "$media"' EXIT
for i in $(seq -w 1 50); do echo "$i"; done | xargs -P "$(nproc)" -I{} bash -c '
  i={}
  vips gaussnoise "$0/noise$i.v" 1920 1080 --mean $((60 + 3 * 10#$i)) --sigma 40
  vips copy "$0/noise$i.v" "$0/picture$i.jpg[Q=85]"
  rm -f "$0/noise$i.v"' "$media"
cp tools/demo/welcome.rtf "$media/text.rtf"

job="whole delivery: 50 pictures and a text"
echo "## Direct-mode delivery (\`Net_SendPrograms\`) against curl"
echo
echo "Command: \`bench/delivery/run.sh $build $pairs\`"
echo
echo "- ours: \`bench_delivery 127.0.9.200 $pairs text.rtf picture01.jpg ... picture50.jpg\`: the"
echo "  SDK delivers one picture area (50 pictures of 1920x1080, noise, JPEG quality 85, and one"
echo "  RTF text) to a virtual card in the same process, whose FTP service is pyftpdlib; working"
echo "  directory and the card's storage on tmpfs"
echo "- peer: \`curl -s -S -K - -T '{FILE,...}' ftp://127.0.9.200/sd/curl/\`: the same prepared"
echo "  files to the same server, right after each delivery"
echo
if [ -n "${missing_curl:-}" ]; then
  printf '| job | ours (median) | peer | peer (median) | ratio median | ratio range | peak RSS ours / peer |\n|---|---|---|---|---|---|---|\n'
  echo "| $job | | curl | skipped: curl not installed | | | |"
  exit 0
fi
data=$media/figures.tsv
/usr/bin/time -v -o "$media/time.txt" "$build/bin/bench_delivery" 127.0.9.200 "$pairs" \
  "$media/text.rtf" "$media"/picture*.jpg >"$data"
ours_kb=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$media/time.txt")
{
  cat "$data"
  printf 'rss\t%s\t%s\t-\n' "$job" "$ours_kb"
  printf 'goal\t%s\t1.5\tthe whole delivery within 1.5 x curl'"'"'s upload of the same bytes (no fixed wait applies: the card already works from the storage named)\n' "$job"
} | bench/paired.py
echo
echo "Peak RSS of ours is the whole benchmark process: the SDK and the virtual card with its"
echo "checks (pyftpdlib runs in a process of its own). The whole delivery does what curl does not:"
echo "it prepares the pictures (BMP output, 6 MB each) and the rich text, names every file by its"
echo "MD5, and waits for the card's own check of every file in the play exchange. On a real card"
echo "that check is the card's time, not the SDK's."
