#!/usr/bin/env bash
# Server-mode delivery through a pyftpdlib relay against curl. Makes one set of 50 pictures
# (1920x1080 JPEG) for the single delivery and one set per card of the fleet, all different, plus
# one RTF text; times the single delivery PAIRS times, each followed by curl uploading the same
# files to the same relay, then FLEET_RUNS times one delivery to every card of the fleet at once
# against the single one. Prints one markdown section.
#   bench/relay/run.sh [BUILD_DIR] [CARDS] [SCRATCH] [PAIRS] [FLEET_RUNS]
#                      (defaults: build, 10, /dev/shm, 5, 2)
# SCRATCH holds the working directories, the relay's root and the cards' storages: about 1 GB
# per delivery.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
cards=${2:-10}
scratch=${3:-/dev/shm}
pairs=${4:-5}
fleet_runs=${5:-2}
cmake --build "$build" --target bench_relay >&2
media=$(mktemp -d /tmp/solvane-relay-media-XXXXXX)
trap 'rm -rf "$media"' EXIT
# Set 0 is bench/delivery's pictures; every other set its own noise (seed).
picture() {
  local set=$1 i=$2 seed=()
  [ "$set" -gt 0 ] && seed=(--seed "$set")
  vips gaussnoise "$media/$set-$i.v" 1920 1080 --mean $((60 + 3 * 10#$i)) --sigma 40 "${seed[@]}"
  vips copy "$media/$set-$i.v" "$media/set$set/picture$i.jpg[Q=85]"
  rm -f "$media/$set-$i.v"
}
export -f picture
export media
for set in $(seq 0 "$cards"); do
  mkdir -p "$media/set$set"
  for i in $(seq -w 1 50); do echo "$set $i"; done
done | xargs -P "$(nproc)" -n 2 bash -c 'picture "$@"' _
cp tools/demo/welcome.rtf "$media/text.rtf"
sets=()
for set in $(seq 0 "$cards"); do sets+=("$media/set$set"); done

single="one delivery: the host side less the fixed wait"
fleet="$cards deliveries to $cards cards at once (wall time)"
echo "## Server-mode delivery through an FTP relay (\`Server_SendPrograms\`) against curl"
echo
echo "Command: \`bench/relay/run.sh $build $cards $scratch $pairs $fleet_runs\`"
echo
echo "- ours: \`bench_relay $scratch $pairs $fleet_runs text.rtf SET0 SET1 ... SET$cards\`: the SDK's"
echo "  listener, a pyftpdlib relay (\`cardsim::FtpService\`) on 127.0.11.1 and virtual cards in"
echo "  server mode on 127.0.11.10 and up, in one process; every card has a picture set of its own"
echo "  (50 pictures of 1920x1080 and one RTF text in one picture area); the host polls every 5 ms"
echo "- peer: \`curl -s -S -K -\` with an upload and a URL per file (\`ftp-create-dirs\`, one control"
echo "  connection): the files the SDK wrote, to the same relay, right after each delivery; for the"
echo "  fleet, one such curl per card, all at once"
echo
if ! command -v curl >/dev/null; then
  printf 'skip\t%s\tcurl\n' "$single" | bench/paired.py
  exit 0
fi
/usr/bin/time -v -o "$media/time.txt" "$build/bin/bench_relay" "$scratch" "$pairs" "$fleet_runs" \
  "$media/text.rtf" "${sets[@]}" >"$media/figures.tsv"
ours_kb=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$media/time.txt")
{
  cat "$media/figures.tsv"
  printf 'rss\t%s\t%s\t-\n' "$single" "$ours_kb"
  printf 'goal\t%s\t1.5\tthe host side (the whole delivery less the card'"'"'s own fetch and check, and less the wait for the next progress query) within 1.5 x curl\n' "$single"
  printf 'goal\t%s\t1.0\t%s deliveries at once within the time of the same deliveries one after another\n' "$fleet" "$cards"
} | bench/paired.py
echo
echo "Peak RSS of ours is the whole benchmark process: the host and all $((cards + 1)) virtual cards."
echo "The fixed wait: the host asks for the card's progress every 500 ms, so up to that much follows"
echo "the card's fetch however fast the host is. pyftpdlib is one Python process with one core; with"
echo "many connections it spends more CPU per byte, for curl as for the SDK. Every card of the fleet"
echo "has pictures of its own: deliveries of the same files at once would share their digest-named"
echo "paths on the relay (uploads resume there with SIZE and APPE). Every byte of a delivery passes"
echo "the one relay twice (the host's upload, the card's fetch), so the relay's core bounds the fleet:"
echo "its peer is the same deliveries one after another, which at once must not take longer."
