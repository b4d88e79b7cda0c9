#!/usr/bin/env bash
# CRC-32 against zlib and MD5 against OpenSSL and md5sum over 1 GiB: whole process (the file read
# from the page cache) and in process (the bytes already in memory).
#   bench/checksums/run.sh [BUILD_DIR]     (default: build)
# Prints one markdown section on standard output; progress goes to standard error.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
cmake --build "$build" -j "$(nproc)" --target bench_checksums >&2
work=$(mktemp -d /tmp/solvane-checksums-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
head -c $((1 << 30)) /dev/urandom >"$work/one.gib"

exec /usr/bin/python3 - "$build/bin/bench_checksums" "$work/one.gib" <<'PY'
import os, shutil, statistics, subprocess, sys, time

bench, data = os.path.abspath(sys.argv[1]), sys.argv[2]

def log(*a):
    print(*a, file=sys.stderr, flush=True)

def run(cmd):
    start = time.monotonic()
    out = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    if out.returncode != 0:
        sys.exit("failed: %s" % " ".join(cmd))
    return time.monotonic() - start, out.stdout

def peak_rss(cmd):
    out = subprocess.run(["/usr/bin/time", "-v"] + cmd, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, text=True)
    for line in out.stderr.splitlines():
        if "Maximum resident set size" in line:
            return int(line.split(":")[1]) / 1024
    return float("nan")

rows, worst = [], 0.0

def row(job, ours, peer_name, peer, rss=None):
    global worst
    ratios = [a / b for a, b in zip(ours, peer)]
    worst = max(worst, statistics.median(ratios))
    rows.append("| %s | %.0f ms | %s | %.0f ms | %.2f | %.2f-%.2f | %s |" % (
        job, statistics.median(ours) * 1000, peer_name, statistics.median(peer) * 1000,
        statistics.median(ratios), min(ratios), max(ratios),
        "%.0f / %.0f MiB" % rss if rss else "-"))
    log(rows[-1])

def whole(job, ours_cmd, peer_name, peer_cmd, pairs, digest_of=lambda s: s.split()[0]):
    if shutil.which(peer_cmd[0]) is None:
        rows.append("| %s | | %s | skipped: %s not installed | | | |" % (job, peer_name, peer_name))
        return
    run(ours_cmd); run(peer_cmd)  # warm the page cache and the libraries
    a, b = [], []
    for _ in range(pairs):
        t, out_a = run(ours_cmd); a.append(t)
        t, out_b = run(peer_cmd); b.append(t)
        if digest_of(out_a) != digest_of(out_b):
            sys.exit("different results: %s / %s" % (out_a.strip(), out_b.strip()))
    row(job, a, peer_name, b, (peak_rss(ours_cmd), peak_rss(peer_cmd)))

def in_process(job, algo, peer, peer_name, pairs):
    a, b = [], []
    for _ in range(pairs):
        _, out = run([bench, "memory", algo, "ours", "1024", "3"]); a.append(float(out.split()[0]))
        _, out = run([bench, "memory", algo, peer, "1024", "3"]); b.append(float(out.split()[0]))
    row(job, a, peer_name, b)

log("== CRC-32")
whole("CRC-32 of 1 GiB, whole process", [bench, "file", "crc32", "ours", data],
      "zlib `crc32`", [bench, "file", "crc32", "zlib", data], 9)
in_process("CRC-32 of 1 GiB, in process", "crc32", "zlib", "zlib `crc32`", 7)
log("== MD5")
whole("MD5 of 1 GiB, whole process", [bench, "file", "md5", "ours", data],
      "OpenSSL `openssl md5`", ["openssl", "md5", "-r", data], 5)
whole("MD5 of 1 GiB, whole process", [bench, "file", "md5", "ours", data],
      "`md5sum`", ["md5sum", data], 5)
in_process("MD5 of 1 GiB, in process", "md5", "openssl", "OpenSSL EVP MD5", 5)

print("## Checksums\n")
print("Command: `bench/checksums/run.sh`, timing (paired, alternating, medians):\n")
print("- whole process: `bench_checksums file crc32|md5 ours|zlib FILE` (ours for MD5 is the "
      "SDK's `FileDigest`), `openssl md5 -r FILE`, `md5sum FILE`, over a 1 GiB file in the page "
      "cache")
print("- in process: `bench_checksums memory crc32|md5 ours|zlib|openssl 1024 3` (median of 3 "
      "passes over 1 GiB in memory)\n")
print("| job | ours (median) | peer | peer (median) | ratio median | ratio range | peak RSS ours / peer |")
print("|---|---|---|---|---|---|---|")
for r in rows:
    print(r)
print("\nGoal: every ratio at or below 1.0; this run: worst %.2f: %s." % (
    worst, "met" if worst <= 1.0 else "not met"))
PY
