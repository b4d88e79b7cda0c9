#!/usr/bin/env bash
# N virtual cards (default 10,000) in server mode connect from one cardsim process to the SDK's
# listener; prints their registration time, the host's memory, the card list's latency and one
# card's volume round trips under the fleet against the same with one card alone.
#   bench/server/run.sh [BUILD_DIR] [N] [HEARTBEAT_S]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
cards=${2:-10000}
heartbeat=${3:-20}
cmake --build "$build" --target server_bench cardsim_program >/dev/null
# The host holds one descriptor per card and cardsim another: both need room past N.
ulimit -n "$(ulimit -Hn)"
if [ "$(ulimit -n)" != unlimited ] && [ "$(ulimit -n)" -lt $((cards + 1000)) ]; then
  echo "the open-file limit is $(ulimit -n): too low for $cards cards" >&2
fi
echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
echo "open-file limit: $(ulimit -n)"
"$build/bin/server_bench" "$build/bin/cardsim" "$cards" 127.0.0.10-127.0.0.49 "$heartbeat"
