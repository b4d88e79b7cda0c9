#!/usr/bin/env bash
# Makes one set of 50 pictures (1920x1080 JPEG) for a single server-mode delivery and one set per
# card of the fleet (default 10), all different, plus one RTF text; times the single delivery
# through a pyftpdlib relay phase by phase against curl uploading the same files to the same
# relay, then one delivery to every card of the fleet at once against the single one.
#   bench/relay/run.sh [BUILD_DIR] [CARDS] [SCRATCH]
# SCRATCH (default /dev/shm) holds the working directories, the relay's root and the cards'
# storages: about 1 GB per delivery.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
cards=${2:-10}
scratch=${3:-/dev/shm}
cmake --build "$build" --target bench_relay >/dev/null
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
echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
sets=()
for set in $(seq 0 "$cards"); do sets+=("$media/set$set"); done
"$build/bin/bench_relay" "$scratch" "$media/text.rtf" "${sets[@]}"
