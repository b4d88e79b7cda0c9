#!/usr/bin/env bash
# The SDK's main job against a virtual card on loopback: start a card, drive it with ledctl,
# show each step and what the card holds afterwards, and stop the card.
set -euo pipefail
cd "$(dirname "$0")/../.."
bin=build/bin
card_ip=${SOLVANE_DEMO_IP:-127.0.0.77}

work=$(mktemp -d /tmp/solvane-demo-XXXXXX)
"$bin/cardsim" --config tools/demo/card.json --address "$card_ip" --no-udp \
  --key "IPAddress=text:$card_ip" --status "$work/playing.json" &
card_pid=$!
trap 'kill "$card_pid" 2>/dev/null || true; wait "$card_pid" 2>/dev/null || true; rm -rf "$work"' EXIT
for _ in $(seq 50); do
  (exec 3<>"/dev/tcp/$card_ip/5005") 2>/dev/null && break
  sleep 0.1
done

step() {
  echo
  echo "\$ ledctl $*"
  "$bin/ledctl" "$@"
}

echo "A virtual card plays at $card_ip (pid $card_pid)."
echo "(The broadcast search needs a network of its own; see tests/netns. It is skipped here.)"
step info "$card_ip"
step volume "$card_ip" 12
step volume "$card_ip"
step power "$card_ip" off
step power "$card_ip" on
step brightness "$card_ip" 200
step time-sync "$card_ip"
step --json info "$card_ip"
echo
echo "Changing the screen size makes the card restart; the SDK waits for it (about 13 s)."
step screen-size "$card_ip" 320 160
step --json info "$card_ip"
echo
echo "A program with a picture area (a picture and a rich text, rendered page by page), a"
echo "video area and an analogue clock (its face drawn by libchronel), delivered over the card's"
echo "FTP service. (The clip is placeholder bytes: the virtual card checks every file's digest"
echo "but decodes no video.)"
head -c 400000 /dev/urandom >"$work/clip.mp4"
step send "$card_ip" --storage sd --image tools/demo/sample.png --rtf tools/demo/welcome.rtf \
  --video "$work/clip.mp4" --area 0,0,256,128 --clock 256,0,64,64 --dir "$work/programs"
echo
echo "What the card plays (it loaded the list, found every file, checked each digest):"
cat "$work/playing.json"
echo
echo "Demo done: every step above went over the card protocol to the virtual card."
