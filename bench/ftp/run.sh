#!/usr/bin/env bash
# FTP uploads against curl: one file of random bytes (default 256 MiB) to pyftpdlib and to
# vsftpd on loopback (server roots on tmpfs), PAIRS times each with CFtpClient::PutFile and with
# curl -T in turn; prints one markdown section.
#   bench/ftp/run.sh [BUILD_DIR] [SIZE_MIB] [PAIRS]     (defaults: build, 256, 7)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
size_mib=${2:-256}
pairs=${3:-7}
address=127.0.8.200
cmake --build "$build" --target solvane_ftp >&2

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
  rm -f "$work/py.port"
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

# One upload each way, in turn, PAIRS times; the files are removed between runs so that no
# server appends to or replaces a file it holds.
race() {  # name port user root
  local name=$1 port=$2 user=$3 root=$4 ours theirs
  for pair in $(seq "$pairs"); do
    rm -f "$root/up/ours.bin" "$root/up/curl.bin"
    ours=$(/usr/bin/time -f %M -o "$work/ours.rss" \
      "$work/put_file" "$address" "$port" "$user" "$password" "$work/source.bin" /up/ours.bin)
    theirs=$(/usr/bin/time -f %M -o "$work/curl.rss" curl -s -S -o /dev/null -w '%{time_total}' \
      -K - -T "$work/source.bin" "ftp://$address:$port/up/curl.bin" <<<"user = \"$user:$password\"")
    echo "$name pair $pair: PutFile $ours s, curl $theirs s" >&2
    printf 'pair\t%s\tcurl -T, %s\t%s\t%s\n' "$name" "$name" "$ours" "$theirs"
    printf 'rss\t%s\t%s\t%s\n' "$name" "$(cat "$work/ours.rss")" "$(cat "$work/curl.rss")"
  done
}

echo "## FTP uploads (\`PutFile\`) against curl"
echo
echo "Command: \`bench/ftp/run.sh $build $size_mib $pairs\`"
echo
echo "- ours: \`put_file ADDRESS PORT USER PASSWORD source.bin /up/ours.bin\` (\`CFtpClient::PutFile\`,"
echo "  passive mode, STOR; the seconds of the upload after the login)"
echo "- peer: \`curl -s -S -o /dev/null -w '%{time_total}' -K - -T source.bin ftp://ADDRESS:PORT/up/curl.bin\`"
echo "  (curl's whole transfer time, its login included)"
echo "- one $size_mib MiB file of random bytes over loopback to each real server, roots on tmpfs"
echo
# In this shell, not a pipeline's: the servers' pids must reach the clean-up.
figures=$work/figures.tsv
if ! command -v curl >/dev/null; then
  printf 'skip\tpyftpdlib\tcurl\nskip\tvsftpd\tcurl\n' >>"$figures"
else
  start_pyftpdlib
  race pyftpdlib "$port" bench "$work/py" >>"$figures"
  if [ -x /usr/sbin/vsftpd ]; then
    start_vsftpd
    race vsftpd "$port" anonymous "$work/vs" >>"$figures"
  else
    printf 'skip\tvsftpd\tvsftpd\n' >>"$figures"
  fi
fi
{
  cat "$figures"
  printf 'goal\tpyftpdlib\t1.11\tPutFile at least 0.9 x curl'"'"'s speed on pyftpdlib (time ratio at most 1.11)\n'
  printf 'goal\tvsftpd\t1.11\tthe same on vsftpd\n'
} | bench/paired.py
echo
echo "Uploads send 64 KiB blocks (one file read, one send, one progress update and one check of the"
echo "stop flag per block); 4 KiB blocks held loopback near 0.7 x curl. pyftpdlib is one Python"
echo "process at one core for either client, so its ratios move with the machine's load."
