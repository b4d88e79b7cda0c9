#!/usr/bin/env bash
# The SDK's main job against a virtual card on loopback: start a card, drive it with ledctl,
# show each step and what the card holds afterwards, and stop the card. The first step that
# fails stops the demo with its error.
#
# The card's FTP service listens on port 21, which only root may bind. Run as another user, the
# demo starts the card through sudo with that one capability (CAP_NET_BIND_SERVICE) and the
# user's own identity, so everything else, and every file, stays the user's.
set -euo pipefail
cd "$(dirname "$0")/../.."
bin=build/bin
card_ip=${SOLVANE_DEMO_IP:-127.0.0.77}

fail() {
  echo "demo: $*" >&2
  exit 1
}

for program in ledctl cardsim; do
  [ -x "$bin/$program" ] || fail "$bin/$program is missing: run ./run build first"
done

work=$(mktemp -d /tmp/solvane-demo-XXXXXX)
launcher_pid=
card_pid=
ended() {
  [ ! -e "/proc/$1/stat" ] || [ "$(cut -d' ' -f3 "/proc/$1/stat" 2>/dev/null)" = Z ]
}
stop_card() {
  if [ -z "$card_pid" ] && [ -s "$work/card.pid" ]; then card_pid=$(cat "$work/card.pid"); fi
  # Without the card's pid its launcher is the one to stop (root's own, or ours without sudo).
  kill "${card_pid:-$launcher_pid}" 2>/dev/null || true
  if [ -n "$launcher_pid" ]; then
    # Waited for only once it has ended (a zombie), so that the demo never hangs here.
    for _ in $(seq 50); do
      ended "$launcher_pid" && break
      sleep 0.1
    done
    if ended "$launcher_pid"; then
      wait "$launcher_pid" 2>/dev/null || true
    else
      echo "demo: the virtual card (launcher pid $launcher_pid) did not stop" >&2
    fi
  fi
  rm -rf "$work"
}
trap stop_card EXIT

# How the card gets port 21.
launch=()
unprivileged_start=$(cat /proc/sys/net/ipv4/ip_unprivileged_port_start 2>/dev/null || echo 1024)
if [ "$(id -u)" -ne 0 ] && [ "$unprivileged_start" -gt 21 ]; then
  command -v sudo >/dev/null ||
    fail "the virtual card's FTP service needs port 21: run the demo as root, or install sudo"
  command -v setpriv >/dev/null || fail "setpriv (util-linux) is missing"
  echo "The virtual card's FTP service needs port 21; sudo gives the card only that right."
  sudo -v || fail "sudo refused: the virtual card cannot take port 21"
  launch=(sudo -n setpriv --reuid="$(id -u)" --regid="$(id -g)" --init-groups
    --inh-caps=+net_bind_service --ambient-caps=+net_bind_service --)
fi

# The card writes its pid before it starts, so that it can be stopped by its pid whoever
# launched it (sudo's own process is root's). It has no terminal: sudo in the background then
# has none to take over.
"${launch[@]}" /bin/bash -c 'echo $$ >"$1" || exit 1; shift; exec "$@"' card "$work/card.pid" \
  "$bin/cardsim" --config tools/demo/card.json --address "$card_ip" --no-udp \
  --key "IPAddress=text:$card_ip" --status "$work/playing.json" </dev/null >"$work/card.log" 2>&1 &
launcher_pid=$!

card_died() {
  echo "demo: the virtual card stopped:" >&2
  sed 's/^/  /' "$work/card.log" >&2
  exit 1
}

ready=no
for _ in $(seq 100); do
  if (exec 3<>"/dev/tcp/$card_ip/5005") 2>/dev/null && (exec 3<>"/dev/tcp/$card_ip/21") 2>/dev/null
  then
    ready=yes
    break
  fi
  ended "$launcher_pid" && card_died
  sleep 0.1
done
[ "$ready" = yes ] || fail "the virtual card did not open ports 5005 and 21 on $card_ip in 10 s"
card_pid=$(cat "$work/card.pid" 2>/dev/null) || card_died

# Schedule documents and logs stay with the demo.
export SOLVANE_LOG_DIR="$work/state"
mkdir -p "$SOLVANE_LOG_DIR"

# Runs one ledctl step. What it prints shows as it comes (notes, progress) and is kept, so that
# a failure ends the demo with the step's own error. Both streams share one pipe, in order.
step() {
  echo
  echo "\$ ledctl $*"
  local status=0
  "$bin/ledctl" "$@" 2>&1 | tee "$work/step.err" || status=$?
  if [ "$status" -ne 0 ]; then
    echo >&2
    echo "demo: stopped: \`ledctl $*\` failed with exit status $status:" >&2
    grep -E '^(ledctl: |  cause: )' "$work/step.err" | sed 's/^/  /' >&2 || true
    ended "$card_pid" && card_died
    exit 1
  fi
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
echo "A rich text rendered into pages of 128x64, as a picture area shows it:"
step render tools/demo/welcome.rtf --size 128x64 --out "$work/pages"
echo
echo "A program with a picture area (a picture and a rich text, rendered page by page), a"
echo "video area and an analogue clock (its face drawn by libchronel), delivered over the card's"
echo "FTP service. (The clip is placeholder bytes: the virtual card checks every file's digest"
echo "but decodes no video.)"
head -c 400000 /dev/urandom >"$work/clip.mp4"
step send "$card_ip" --storage sd --image tools/demo/sample.png --rtf tools/demo/welcome.rtf \
  --video "$work/clip.mp4" --area 0,0,256,128 --clock 256,0,64,64
echo
echo "What the card plays (it loaded the list, found every file, checked each digest):"
cat "$work/playing.json"
echo
step schedule "$card_ip" 07:30 22:00
echo
echo "Demo done: every step above went over the card protocol to the virtual card."
