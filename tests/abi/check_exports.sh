#!/usr/bin/env bash
# The shared library exports exactly the names of exports.txt, and KZ_DestroyDynamic (once it
# exists) is the same address as KZ_DestroyPlaylist.
set -euo pipefail
lib=$1
expected=$2
actual=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TWiV]$/ {print $3}' | sort)
want=$(grep -v '^\s*$' "$expected" | sort)
if [ "$actual" != "$want" ]; then
  echo "exports differ (< exported, > expected):"
  diff <(echo "$actual") <(echo "$want") || true
  exit 1
fi
playlist=$(nm -D --defined-only "$lib" | awk '$3 == "KZ_DestroyPlaylist" {print $1}')
dynamic=$(nm -D --defined-only "$lib" | awk '$3 == "KZ_DestroyDynamic" {print $1}')
if [ -n "$playlist$dynamic" ] && [ "$playlist" != "$dynamic" ]; then
  echo "KZ_DestroyDynamic ($dynamic) is not KZ_DestroyPlaylist ($playlist)"
  exit 1
fi
runpath=$(readelf -d "$lib" | grep -E 'RUNPATH' || true)
case "$runpath" in
  *'[$ORIGIN]'*) ;;
  *) echo "RUNPATH is not \$ORIGIN: $runpath"; exit 1 ;;
esac
echo "$(echo "$actual" | wc -l) exports as expected"
