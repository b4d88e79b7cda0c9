#!/usr/bin/env bash
# Server mode under a fleet: N virtual cards (default 10,000) in server mode connect from one
# cardsim process to the SDK's listener, RUNS times (default 3), each run with a fresh host and
# fleet; prints one markdown section: the registration time, the host's memory, the card list's
# latency, and one card's volume round trips under the fleet against the same with one card alone.
#   bench/server/run.sh [BUILD_DIR] [N] [HEARTBEAT_S] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
cards=${2:-10000}
heartbeat=${3:-20}
runs=${4:-3}
cmake --build "$build" --target server_bench cardsim_program >&2
# The host holds one descriptor per card and cardsim another: both need room past N.
ulimit -n "$(ulimit -Hn)"
if [ "$(ulimit -n)" != unlimited ] && [ "$(ulimit -n)" -lt $((cards + 1000)) ]; then
  echo "the open-file limit is $(ulimit -n): too low for $cards cards" >&2
fi
work=$(mktemp -d /tmp/solvane-server-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT

echo "## Server mode: a fleet of $cards cards"
echo
echo "Command: \`bench/server/run.sh $build $cards $heartbeat $runs\`"
echo
echo "- \`server_bench build/bin/cardsim $cards 127.0.0.10-127.0.0.49 $heartbeat\`, $runs runs: a host that"
echo "  uses only \`solvane.h\` opens the listener on a free port and starts \`cardsim --fleet N"
echo "  --server 127.0.0.1:PORT --source 127.0.0.10-127.0.0.49 --heartbeat-s $heartbeat\` (N cards from"
echo "  one process, each its own connection); first one card alone (\`--fleet 1\`), then the fleet"
echo "- registration counts the entries of \`Server_GetCardListEx\` with a non-zero identifier, polled"
echo "  every 20 ms; the round trips are 200 \`Server_GetVolume\` calls, 5 ms apart, to one card"
echo "  (open-file limit $(ulimit -n))"
echo
status=0
for run in $(seq "$runs"); do
  echo "server run $run of $runs" >&2
  if ! /usr/bin/time -v -o "$work/time.txt" "$build/bin/server_bench" "$build/bin/cardsim" \
      "$cards" 127.0.0.10-127.0.0.49 "$heartbeat" >"$work/run.tsv"; then
    status=1
  fi
  cat "$work/run.tsv" >>"$work/all.tsv"
  kb=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time.txt")
  printf 'value\tmeasure, %s cards\tlargest resident set of the host or the fleet (`/usr/bin/time -v`)\t%s\tMB\n' \
    "$cards" "$(awk -v kb="$kb" 'BEGIN {printf "%.1f", kb * 1024 / 1e6}')" >>"$work/all.tsv"
done
table="measure, $cards cards"
{
  cat "$work/all.tsv"
  printf 'limit\t%s\thost resident memory with the fleet (VmRSS)\t1000\tthe host under 1 GB with %s cards\n' "$table" "$cards"
  printf 'limit\t%s\t`Server_GetCardListEx`, %s entries, p99\t0.010\tthe card list within 10 ms (p99)\n' "$table" "$((cards + 64))"
  printf 'goal\t`Server_GetVolume` p50, one card of %s\t2.0\tone card'"'"'s round trip under the fleet within 2 x alone (p50)\n' "$cards"
  printf 'goal\t`Server_GetVolume` p99, one card of %s\t2.0\tthe same at p99\n' "$cards"
} | bench/paired.py
echo
echo "The rows of the first table pair each run's fleet figure with the same run's figure for one"
echo "card alone; there is no outside peer. An idle session holds no receive buffer, so a card"
echo "costs the host about 1.3 KB."
[ "$status" -eq 0 ] || echo "bench/server: a run failed (see above)" >&2
