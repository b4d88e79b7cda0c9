#!/usr/bin/env bash
# Every bench/<name>/run.sh is in the runner's fixed order, so that `./run bench` does not leave a
# new bench out of docs/PERFORMANCE.md without anyone noticing.
set -euo pipefail
root=$1
listed=$("$root/bench/run_all.sh" --list)
missing=()
for script in "$root"/bench/*/run.sh; do
  [ -e "$script" ] || continue
  name=$(basename "$(dirname "$script")")
  grep -qx -- "$name" <<<"$listed" || missing+=("$name")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "benches with a run.sh that bench/run_all.sh does not run: ${missing[*]}"
  exit 1
fi
echo "bench/run_all.sh runs every bench: $(xargs <<<"$listed")"
