#!/usr/bin/env bash
# Runs a test program in a host network namespace joined by a veth link to each of CARDS card
# namespaces, and removes every namespace (and with it every link) however the program ends.
# The program finds the card namespaces and their addresses in SLV3_CARD_NAMESPACES
# ("name=address,name=address"). Exits 77 (skipped) when not root.
# usage: with_namespaces.sh CARDS PROGRAM [ARGS...]
set -euo pipefail
if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: creating network namespaces needs root"
  exit 77
fi
if ! command -v ip >/dev/null; then
  echo "skipped: the ip tool (iproute2) is missing"
  exit 77
fi
cards=$1
shift
tag=$$
host=slv3h$tag
made=()
cleanup() {
  local n
  for n in "${made[@]}"; do ip netns del "$n" 2>/dev/null || true; done
}
trap cleanup EXIT
trap 'exit 143' TERM INT

ip netns add "$host"
made+=("$host")
ip -n "$host" link set lo up
spec=
for i in $(seq 1 "$cards"); do
  card=slv3c$i-$tag
  ip netns add "$card"
  made+=("$card")
  # Both ends are made inside the namespaces, so no name or address touches the machine's own.
  ip -n "$host" link add "slv3h$i" type veth peer name slv3c netns "$card"
  ip -n "$host" addr add "10.203.$i.1/24" dev "slv3h$i"
  ip -n "$card" addr add "10.203.$i.2/24" dev slv3c
  ip -n "$card" link set lo up
  ip -n "$card" link set slv3c up
  ip -n "$host" link set "slv3h$i" up
  spec+="${spec:+,}$card=10.203.$i.2"
done
for i in $(seq 1 "$cards"); do
  for _ in $(seq 50); do
    ip -n "$host" link show "slv3h$i" | grep -q 'state UP' && break
    sleep 0.1
  done
done
SLV3_CARD_NAMESPACES=$spec ip netns exec "$host" "$@"
