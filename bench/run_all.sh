#!/usr/bin/env bash
# Runs the benchmarks one at a time in a fixed order and writes docs/PERFORMANCE.md from the
# run: a header (machine, date, commit, command) and each bench's own markdown section. Called by
# `./run bench [--list] [NAME...]`, which builds build/ first.
#   bench/run_all.sh --list          the benches in their order, one a line
#   bench/run_all.sh COMMAND [NAME...]
# COMMAND is the command line to name in the header. With NAMEs only those run, and the file
# holds only their sections (the header says so). Benches whose traffic goes over loopback run
# under the lock file $SOLVANE_NET_LOCK when it is set, so that runs of fixed-port tests elsewhere
# on the machine wait for them.
set -euo pipefail
cd "$(dirname "$0")/.."

# images, checksums and tessel need no network; the others use fixed loopback addresses.
order=(images checksums tessel ftp delivery relay server)
networked=" ftp delivery relay server "

if [ "${1:-}" = --list ]; then
  printf '%s\n' "${order[@]}"
  exit 0
fi
command=$1
shift
chosen=("${order[@]}")
if [ $# -gt 0 ]; then
  chosen=()
  for name in "$@"; do
    if [[ " ${order[*]} " != *" $name "* ]]; then
      echo "bench: no bench named $name (the benches: ${order[*]})" >&2
      exit 2
    fi
  done
  # Still in the fixed order, whatever the order asked.
  for name in "${order[@]}"; do
    [[ " $* " == *" $name "* ]] && chosen+=("$name")
  done
fi

out=$(mktemp -d /tmp/solvane-bench-XXXXXX)
trap 'rm -rf "$out"' EXIT
started=$(date -u '+%Y-%m-%d %H:%M UTC')
ran=() absent=() failed=()
for name in "${chosen[@]}"; do
  script=bench/$name/run.sh
  if [ ! -x "$script" ]; then
    absent+=("$name")
    continue
  fi
  echo "bench: $name" >&2
  lock=()
  [[ -n "${SOLVANE_NET_LOCK:-}" && "$networked" == *" $name "* ]] && lock=(flock "$SOLVANE_NET_LOCK")
  t0=$(date +%s)
  if "${lock[@]}" "$script" build >"$out/$name.md"; then
    ran+=("$name")
  else
    rc=$?
    failed+=("$name")
    { echo; echo "**\`$script build\` failed (exit status $rc); the lines above are what it printed.**"; } >>"$out/$name.md"
  fi
  echo "bench: $name took $(( $(date +%s) - t0 )) s" >&2
done

cpu=$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')
compiler=$(grep -m1 '^CMAKE_CXX_COMPILER:' build/CMakeCache.txt 2>/dev/null | cut -d= -f2)
compiler_version=$("${compiler:-c++}" --version 2>/dev/null | head -1)
build_type=$(grep -m1 '^CMAKE_BUILD_TYPE:' build/CMakeCache.txt 2>/dev/null | cut -d= -f2)
commit=$(git rev-parse --short=12 HEAD 2>/dev/null || echo unknown)
# The file this run writes does not count as a change to the tree measured.
git diff --quiet HEAD -- . ':(exclude)docs/PERFORMANCE.md' 2>/dev/null ||
  commit="$commit (with changes not yet committed)"
{
  cat <<'INTRO'
# Performance

Written by `./run bench` from its last run: do not edit by hand; run it again. Each section is
what one `bench/<name>/run.sh` printed. Tests never measure time; these benchmarks do.

How to read the tables: every job runs paired with its peer (ours and the peer's run alternate,
on the same inputs) and repeated. "ratio" is our time over the peer's in the same pair, so lower
is better and below 1.0 we are ahead; the table gives the median of those ratios and their range
over the pairs. Peak RSS comes from `/usr/bin/time -v` ("Maximum resident set size"). A peer that
is not installed shows as "skipped" (`./run deps --bench` installs the optional ones). Tables
without a peer give growth figures (a job against itself at another size or load).

The goals: ahead of every peer on every job (ratio at most 1.0), the whole delivery within 1.5 x
curl's upload of the same bytes plus the fixed waits the delivery must make, the growth figures
linear. Each section ends with its goals and whether this run met them.

INTRO
  echo "## This run"
  echo
  echo "| | |"
  echo "|---|---|"
  echo "| date | $started |"
  echo "| commit | $commit |"
  echo "| command | \`$command\` |"
  echo "| machine | $(nproc) cores (\`nproc\`), $cpu |"
  echo "| kernel | $(uname -sr) |"
  echo "| compiler | ${compiler_version:-unknown}, build type ${build_type:-unknown} (\`build/\`) |"
  echo "| benches | ${ran[*]:-none}${failed[*]:+; failed: ${failed[*]}} |"
  [ ${#absent[@]} -eq 0 ] || echo "| skipped | ${absent[*]}: no \`run.sh\` in this tree |"
  if [ ${#chosen[@]} -ne ${#order[@]} ]; then
    echo "| scope | only the benches named on the command line; the others' sections are not in this file |"
  fi
  echo
  echo "The soak bench (\`bench/soak/\`) is a long run under faults, not a race with a peer: it is not"
  echo "part of \`./run bench\`; \`bench/soak/README.md\` says how to run it."
  for name in "${chosen[@]}"; do
    [ -f "$out/$name.md" ] || continue
    echo
    if head -1 "$out/$name.md" | grep -q '^## '; then
      cat "$out/$name.md"
    else
      # A bench that does not print a markdown section yet: its output as it came.
      echo "## $name"
      echo
      echo "\`bench/$name/run.sh build\` printed:"
      echo
      echo '```'
      cat "$out/$name.md"
      echo '```'
    fi
  done
} >"$out/PERFORMANCE.md"
mv "$out/PERFORMANCE.md" docs/PERFORMANCE.md
echo "bench: wrote docs/PERFORMANCE.md (${ran[*]:-nothing}${failed[*]:+; failed: ${failed[*]}})" >&2
[ ${#failed[@]} -eq 0 ]
