#!/usr/bin/env bash
# Uploads a 256 MiB file to pyftpdlib and to vsftpd on loopback (server roots on tmpfs), once
# with CFtpClient::PutFile and once with curl -T, and prints MB/s and the ratio.
#   bench/ftp/run.sh [BUILD_DIR] [SIZE_MIB]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
size_mib=${2:-256}
address=127.0.8.200
[ -f "$build/lib/libsolvane_ftp.a" ] || cmake --build "$build" --target solvane_ftp >/dev/null

work=$(mktemp -d /dev/shm/solvane-ftp-bench-XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

g++ -std=c++20 -O2 -I. -Iinclude bench/ftp/put_file.cc -o "$work/put_file" \
  -L"$build/lib" -lsolvane_ftp -lsolvane_sdk -lsolvane_platform -lsolvane_util -pthread
head -c $((size_mib * 1024 * 1024)) /dev/urandom > "$work/source.bin"
password=bench-pass

free_port() {
  /usr/bin/python3 -c "import socket; s=socket.socket(); s.bind(('$1', 0)); print(s.getsockname()[1])"
}

start_pyftpdlib() {  # sets port
  mkdir -p "$work/py/up"
  /usr/bin/python3 tests/ftp/data/pyftpdlib_server.py "$address" "$work/py" bench "$password" \
    "$work/py.port" 0 0 >"$work/py.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 100); do [ -s "$work/py.port" ] && break; sleep 0.05; done
  port=$(cat "$work/py.port")
}

start_vsftpd() {  # sets port
  port=$(free_port "$address")
  mkdir -p "$work/vs/up" && chmod 755 "$work/vs" && chmod 777 "$work/vs/up"
  echo "$password" > "$work/vs.passwords"
  cat > "$work/vsftpd.conf" <<CONF
listen=YES
listen_ipv6=NO
background=NO
listen_address=$address
listen_port=$port
local_enable=NO
anonymous_enable=YES
anon_root=$work/vs
secure_email_list_enable=YES
email_password_file=$work/vs.passwords
write_enable=YES
anon_upload_enable=YES
anon_other_write_enable=YES
anon_world_readable_only=NO
seccomp_sandbox=NO
xferlog_enable=NO
secure_chroot_dir=/var/run/vsftpd/empty
CONF
  /usr/sbin/vsftpd "$work/vsftpd.conf" >"$work/vs.log" 2>&1 &
  pids+=($!)
  sleep 0.3
}

bench() {  # name port user
  local name=$1 port=$2 user=$3 ours theirs
  ours=$("$work/put_file" "$address" "$port" "$user" "$password" "$work/source.bin" /up/ours.bin)
  theirs=$(curl -s -o /dev/null -w '%{time_total}' -u "$user:$password" -T "$work/source.bin" \
    "ftp://$address:$port/up/curl.bin")
  python3 - "$name" "$size_mib" "$ours" "$theirs" <<'PY'
import sys
name, mib, ours, theirs = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4])
mb = mib * 1024 * 1024 / 1e6
print(f"{name:10s} PutFile {mb / ours:8.1f} MB/s   curl -T {mb / theirs:8.1f} MB/s   ratio {theirs / ours:5.2f}")
PY
}

start_pyftpdlib
bench pyftpdlib "$port" bench
start_vsftpd
bench vsftpd "$port" anonymous
