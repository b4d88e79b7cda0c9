#!/usr/bin/env bash
# pip installs python/ into a fresh virtual environment (no package index needed), mypy
# checks the package and the example strictly, and the example, run from outside the source
# tree with the installed package, delivers a program to a virtual card.
set -euo pipefail
source_dir=$1
work=$(mktemp -d)
card=
cleanup() {
  [ -n "$card" ] && kill "$card" 2>/dev/null && wait "$card" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

env -u LD_PRELOAD /usr/bin/python3 -m venv --system-site-packages "$work/venv"
env -u LD_PRELOAD "$work/venv/bin/pip" install --quiet --no-index "$source_dir/python"
cd "$work"
installed=$("$work/venv/bin/python" -c 'import solvane, os; print(os.path.dirname(solvane.__file__))')
case $installed in "$work"/venv/*) ;; *) echo "imported from $installed"; exit 1 ;; esac
env -u LD_PRELOAD "$work/venv/bin/python" -m mypy --strict --no-incremental "$installed" \
  "$source_dir/python/examples/send_program.py"

# Without a library to load, the error says where it looked.
if SOLVANE_LIBRARY=$work/none.so "$work/venv/bin/python" -c 'import solvane; solvane.Card("127.0.0.1").volume' \
    2>"$work/err"; then
  echo "no library, yet it ran"; exit 1
fi
grep -q "LibraryNotFound" "$work/err" && grep -q "$work/none.so: no such file" "$work/err" || { cat "$work/err"; exit 1; }

address=127.0.44.30
env -u LD_PRELOAD "$SOLVANE_CARDSIM" --config "$SOLVANE_DEMO/card.json" --address $address --no-udp \
  --key IPAddress=text:$address --status "$work/status.json" >/dev/null 2>&1 &
card=$!
for _ in $(seq 100); do
  (exec 3<>/dev/tcp/$address/5005) 2>/dev/null && (exec 3<>/dev/tcp/$address/21) 2>/dev/null && break
  sleep 0.1
done
"$work/venv/bin/python" "$source_dir/python/examples/send_program.py" $address \
  "$SOLVANE_DEMO/sample.png" "$SOLVANE_DEMO/welcome.rtf" >"$work/out"
grep -q "100%  file 100%" "$work/out" && grep -q "plays it" "$work/out" || { cat "$work/out"; exit 1; }
grep -q '"state": *"playing"' "$work/status.json" || { cat "$work/status.json"; exit 1; }
echo "installed, type-checked and sent"
