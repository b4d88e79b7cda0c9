#!/usr/bin/env bash
# Times tessel against LibreOffice headless on the same documents (text pages, a timetable of
# table rows and tab stops, a banner), whole process against whole process, and shows that the
# one-line layout's peak memory does not grow with its length.
#   bench/tessel/run.sh [BUILD_DIR]     (default: build)
# Installs libreoffice-writer-nogui and poppler-utils on first use (root or sudo).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
cmake -S . -B "$build" >/dev/null
cmake --build "$build" -j "$(nproc)" --target tessel_render >/dev/null

if ! command -v soffice >/dev/null || ! command -v pdftoppm >/dev/null; then
  sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
    libreoffice-writer-nogui poppler-utils >/dev/null
fi

work=$(mktemp -d /tmp/tessel-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT

/usr/bin/python3 - "$build/bin/tessel_render" "$work" <<'PY'
import os, resource, subprocess, sys, time

render, work = os.path.abspath(sys.argv[1]), sys.argv[2]
words = ("notice opening hours change monday sunday station platform train delayed "
         "minutes passengers thank patience welcome").split()

def text(n):
    out, i = [], 0
    while sum(len(w) + 1 for w in out) < n:
        out.append(words[i % len(words)]); i += 1
    return " ".join(out)[:n]

def rtf(paragraphs, name):
    body = "".join(r"\pard\sa120 {\b %s} %s\par" % (p.split()[0], " ".join(p.split()[1:]))
                   for p in paragraphs)
    path = os.path.join(work, name)
    with open(path, "w") as f:
        f.write(r"{\rtf1\ansi\deff0{\fonttbl{\f0\fswiss Arial;}}"
                r"{\colortbl;\red255\green0\blue0;}\f0\fs24 " + body + "}")
    return path

pages = rtf([text(300) for _ in range(36)], "pages.rtf")

def timetable(rows, name):
    """A departures board: a bordered, shaded table, and a tab-stop column with dot leaders."""
    edge = r"\clbrdrt\brdrs\brdrw15\clbrdrl\brdrs\brdrw15\clbrdrb\brdrs\brdrw15\clbrdrr\brdrs\brdrw15"
    body = ""
    for r in range(rows):
        body += (r"\trowd\trgaph108\trleft-108" + edge + r"\cellx1500" + edge +
                 r"\clcbpat1\cellx4000" + edge + r"\clvertalc\cellx5760"
                 r"\pard\intbl %02d:%02d\cell\pard\intbl %s\cell\pard\intbl\qr %d\cell\row"
                 % (6 + r // 6, r % 6 * 10, text(40 + r % 3 * 20), r % 9 + 1))
        body += r"\pard\tldot\tqr\tx5000 %s\tab %d\par" % (text(20 + r % 4 * 5), r)
    path = os.path.join(work, name)
    with open(path, "w") as f:
        f.write(r"{\rtf1\ansi\deff0{\fonttbl{\f0\fswiss Arial;}}"
                r"{\colortbl;\red255\green255\blue0;}\f0\fs24 " + body + r"\pard}")
    return path

tables = timetable(60, "tables.rtf")
banner = lambda n: rtf([text(n)], "banner%d.txs" % n)

def run(cmd, cwd=work):
    """Wall time and peak RSS (MiB) of one process tree, started fresh."""
    start = time.monotonic()
    pid = os.fork()
    if pid == 0:
        os.chdir(cwd)
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, 1); os.dup2(devnull, 2)
        os.execvp(cmd[0], cmd)
    _, status, usage = os.wait4(pid, 0)
    if status != 0:
        sys.exit("failed: %s" % " ".join(cmd))
    return time.monotonic() - start, usage.ru_maxrss / 1024

def best(cmds, times=3):
    runs = []
    for _ in range(times):
        t = m = 0
        for c in cmds:
            dt, rss = run(c); t += dt; m = max(m, rss)
        runs.append((t, m))
    return min(runs)

out = os.path.join(work, "out") + "/"
os.mkdir(out)
n = len(subprocess.run([render, pages, out, "384", "256"], capture_output=True, text=True,
                       check=True).stdout.split())
t_pages, m_pages = best([[render, pages, out, "384", "256", "1", "0", "0", "0"]])
lo = os.path.join(work, "lo")
os.mkdir(lo)
t_lo, m_lo = best([["soffice", "--headless", "--convert-to", "pdf", "--outdir", lo, pages],
                   ["pdftoppm", "-png", "-r", "96", os.path.join(lo, "pages.pdf"),
                    os.path.join(lo, "page")]], times=2)
nt = len(subprocess.run([render, tables, out, "384", "256"], capture_output=True, text=True,
                        check=True).stdout.split())
t_tables, m_tables = best([[render, tables, out, "384", "256", "1", "0", "0", "0"]])
t_tlo, m_tlo = best([["soffice", "--headless", "--convert-to", "pdf", "--outdir", lo, tables],
                     ["pdftoppm", "-png", "-r", "96", os.path.join(lo, "tables.pdf"),
                      os.path.join(lo, "tables")]], times=2)
b2k = banner(2000)
nb = len(subprocess.run([render, b2k, out, "384", "32", "0", "46", "0", "0"],
                        capture_output=True, text=True, check=True).stdout.split())
t_b, m_b = best([[render, b2k, out, "384", "32", "0", "46", "0", "0"]])
t_blo, m_blo = best([["soffice", "--headless", "--convert-to", "pdf", "--outdir", lo,
                      banner(2000).replace(".txs", ".txs")],
                     ["pdftoppm", "-png", "-r", "96", os.path.join(lo, "banner2000.pdf"),
                      os.path.join(lo, "banner")]], times=2)
t_b20, m_b20 = best([[render, banner(20000), out, "384", "32", "0", "46", "0", "0"]])

print("document                       tessel            LibreOffice (pdf + pdftoppm)   ratio")
print("20-page RTF at 384x256 (%2d pp) %6.3f s %6.1f MiB   %6.2f s %6.1f MiB            %5.0f x"
      % (n, t_pages, m_pages, t_lo, m_lo, t_lo / t_pages))
print("timetable: table, tabs (%3d pp) %6.3f s %6.1f MiB   %6.2f s %6.1f MiB            %5.0f x"
      % (nt, t_tables, m_tables, t_tlo, m_tlo, t_tlo / t_tables))
print("2,000-char banner 384x32 (%d pp) %5.3f s %6.1f MiB   %6.2f s %6.1f MiB            %5.0f x"
      % (nb, t_b, m_b, t_blo, m_blo, t_blo / t_b))
print("one-line peak memory: 2,000 chars %.1f MiB, 20,000 chars %.1f MiB" % (m_b, m_b20))
PY
