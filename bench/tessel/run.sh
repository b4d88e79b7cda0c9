#!/usr/bin/env bash
# tessel against LibreOffice headless (RTF to PDF, then pdftoppm to PNG pages) on the same
# documents, whole process against whole process, runs paired and alternating; then how the
# one-line and paged layouts grow with the page count. Prints one markdown section.
#   bench/tessel/run.sh [BUILD_DIR] [PAIRS]     (defaults: build, 7)
# Page images go to a fresh directory on /dev/shm for every run, so the disk is not what is
# timed. LibreOffice (libreoffice-writer-nogui, poppler-utils: `./run deps --bench`) runs with a
# profile of its own, so other soffice processes do not disturb it.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
pairs=${2:-7}
[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j 4 --target tessel_render >/dev/null

scratch=/dev/shm
[ -d "$scratch" ] && [ -w "$scratch" ] || scratch=/tmp
work=$(mktemp -d "$scratch/tessel-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

/usr/bin/python3 - "$build/bin/tessel_render" "$work" "$pairs" <<'PY'
import os, shutil, statistics, subprocess, sys, time

render, work, pairs = os.path.abspath(sys.argv[1]), sys.argv[2], int(sys.argv[3])
words = ("notice opening hours change monday sunday station platform train delayed "
         "minutes passengers thank patience welcome").split()
header = (r"{\rtf1\ansi\deff0{\fonttbl{\f0\fswiss Arial;}}"
          r"{\colortbl;\red255\green0\blue0;\red255\green255\blue0;}\f0\fs24 ")


def log(*args):
    print(*args, file=sys.stderr, flush=True)


def text(n, start=0):
    out, i = [], start
    while sum(len(w) + 1 for w in out) < n:
        out.append(words[i % len(words)]); i += 1
    return " ".join(out)[:n]


def prose(paragraphs):
    return "".join(r"\pard\sa120 {\b %s} %s\par " % (p.split()[0], " ".join(p.split()[1:]))
                   for p in paragraphs)


# A price list: right-aligned prices after dot leaders, a centred column, the \deftab grid.
price_list = (r"\pard\sb120\sa60\qc{\b\fs32\cf1 Price list}\par\pard\deftab709"
              r"\tldot\tqr\tx5000\tqc\tx5600 " +
              "".join(r"%s\tab %d.%02d\tab %s\par " % (text(14 + i % 9, i).title(), 2 + i % 17,
                                                      (i * 35) % 100, "new" if i % 3 == 0 else "")
                      for i in range(24)))
# A departures table: the rows and cells as word processors write them.
table = (r"\pard\sb120 {\b Departures}\par " + "".join(
    r"\trowd\trgaph60\trleft0\clbrdrt\brdrs\clbrdrb\brdrs\cellx1200\clbrdrt\brdrs\clbrdrb"
    r"\brdrs\cellx3600\clcbpat2\cellx4800\pard\intbl %02d:%02d\cell %s\cell %s\cell\row " %
    (7 + i // 4, (i * 15) % 60, text(18, i).title(), "on time" if i % 5 else "delayed")
    for i in range(16)) + r"\pard ")


def document(name, body):
    path = os.path.join(work, name)
    with open(path, "w") as f:
        f.write(header + body + "}")
    return path


def pages_document(name, copies):
    paras = [text(300, i) for i in range(36)]
    return document(name, (prose(paras[:12]) + price_list + prose(paras[12:24]) + table +
                           prose(paras[24:])) * copies)


def banner(name, chars):
    return document(name, r"{\b Notice} {\cf1 %s} %s\par " % (text(chars // 2), text(chars // 2, 3)))


def run(cmd, cwd):
    """Wall seconds and peak RSS (MiB, from /usr/bin/time -v) of one fresh process."""
    report = os.path.join(work, "time.txt")
    start = time.monotonic()
    done = subprocess.run(["/usr/bin/time", "-v", "-o", report] + cmd, cwd=cwd,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    elapsed = time.monotonic() - start
    if done.returncode != 0:
        sys.exit("failed: %s" % " ".join(cmd))
    rss = 0
    with open(report) as f:
        for line in f:
            if "Maximum resident set size" in line:
                rss = int(line.split(":")[1]) / 1024
    return elapsed, rss


def fresh(name):
    path = os.path.join(work, name)
    shutil.rmtree(path, ignore_errors=True)
    os.mkdir(path)
    return path


def ours(doc, w, h, filestyle, showstunt):
    def job():
        out = fresh("out")
        return run([render, doc, out + "/", str(w), str(h), str(filestyle), str(showstunt), "0",
                    "0"], out)
    return job


def page_count(doc, w, h, filestyle, showstunt):
    out = fresh("out")
    listed = subprocess.run([render, doc, out + "/", str(w), str(h), str(filestyle),
                             str(showstunt), "0", "0"], capture_output=True, text=True,
                            check=True).stdout.split()
    return len(listed)


have_lo = shutil.which("soffice") is not None and shutil.which("pdftoppm") is not None
profile = "file://" + os.path.join(work, "lo-profile")


def libreoffice(doc):
    stem = os.path.splitext(os.path.basename(doc))[0]
    def job():
        out = fresh("lo")
        t1, m1 = run(["soffice", "-env:UserInstallation=" + profile, "--headless",
                      "--convert-to", "pdf", "--outdir", out, doc], out)
        t2, m2 = run(["pdftoppm", "-png", "-r", "96", os.path.join(out, stem + ".pdf"),
                      os.path.join(out, "page")], out)
        return t1 + t2, max(m1, m2)
    return job


def paired(a, b, n):
    """n runs of each, alternating a and b: medians, peak RSS, and a's time over b's per pair."""
    ta, tb, ma, mb, ratio = [], [], 0, 0, []
    for _ in range(n):
        x, rx = a(); y, ry = b()
        ta.append(x); tb.append(y); ma = max(ma, rx); mb = max(mb, ry); ratio.append(x / y)
    return statistics.median(ta), statistics.median(tb), ma, mb, ratio


def seconds(t):
    return "%.3f s" % t if t < 10 else "%.1f s" % t


def row(job, t_ours, peer, t_peer, ratio, m_ours, m_peer, digits=3):
    f = "%%.%df" % digits
    return "| %s | %s | %s | %s | %s | %s - %s | %.0f / %s MiB |" % (
        job, seconds(t_ours), peer, t_peer, f % statistics.median(ratio), f % min(ratio),
        f % max(ratio), m_ours, m_peer)


rows, verdicts = [], []

# Ours against LibreOffice on the same RTF: a notice of some 20 pages with a price list and a
# table, and a one-line banner.
notice = pages_document("notice.rtf", 1)
n_notice = page_count(notice, 384, 256, 1, 0)
banner_doc = banner("banner.rtf", 2000)
n_banner = page_count(banner_doc, 384, 32, 0, 0)
least = None  # the smallest of LibreOffice's time over ours
for job, mine, doc in (
        ("%d-page RTF notice with a price list and a table, 384x256" % n_notice,
         ours(notice, 384, 256, 1, 0), notice),
        ("2,000-character banner, one line, %d pages 384x32" % n_banner,
         ours(banner_doc, 384, 32, 0, 0), banner_doc)):
    if not have_lo:
        rows.append("| %s | | skipped: LibreOffice not installed | | | | |" % job)
        continue
    log("tessel bench:", job)
    libreoffice(doc)()  # the first run sets its profile up
    t_ours, t_lo, m_ours, m_lo, ratio = paired(mine, libreoffice(doc), max(5, pairs))
    rows.append(row(job, t_ours, "LibreOffice + pdftoppm", seconds(t_lo), ratio, m_ours,
                    "%.0f" % m_lo))
    least = min(least or 1e9, 1 / max(ratio))

# Growth: 2,000 pages against 1,000 of the same kind, one line and paged. The documents are
# sized from a probe so that they come to about those page counts.
def sized(make, name, probe, pages, w, h, filestyle):
    measured = page_count(make(name, probe), w, h, filestyle, 0)
    doc = make(name, max(1, round(probe * pages / measured)))
    return doc, page_count(doc, w, h, filestyle, 0)

def growth(label, small, n_small, big, n_big, w, h, filestyle):
    """Pairs the bigger document against the smaller one; its row, and the times and ratios."""
    log("tessel bench: %s, %d against %d pages" % (label.split()[0], n_big, n_small))
    t1, t2, m1, m2, ratio = paired(ours(big, w, h, filestyle, 0), ours(small, w, h, filestyle, 0),
                                   max(5, pairs))
    rows.append(row("%s %dx%d: %s pages against %s" % (label, w, h, format(n_big, ","),
                                                         format(n_small, ",")),
                    t1, "itself at %s pages" % format(n_small, ","), seconds(t2), ratio, m1,
                    "%.0f" % m2, 2))
    return t2, statistics.median(ratio)


line1k, n1 = sized(banner, "line1k.txs", 20000, 1000, 384, 32, 0)
line2k, n2 = sized(banner, "line2k.txs", 20000, 2000, 384, 32, 0)
_, line_growth = growth("one-line banner", line1k, n1, line2k, n2, 384, 32, 0)
verdicts.append("one line 2,000 / 1,000 pages %.2f x (goal 2.2 x or less: %s)" %
                (line_growth, "met" if line_growth <= 2.2 else "not met"))

paged1k, p1 = sized(pages_document, "paged1k.rtf", 1, 1000, 384, 256, 1)
paged2k, p2 = sized(pages_document, "paged2k.rtf", 1, 2000, 384, 256, 1)
t_paged, _ = growth("paged notice", paged1k, p1, paged2k, p2, 384, 256, 1)
verdicts.append("paged %s pages in %s (goal under 0.5 s: %s)" %
                (format(p1, ","), seconds(t_paged), "met" if t_paged < 0.5 else "not met"))

print("## Rich-text rendering (tessel)\n")
print("Command: `bench/tessel/run.sh`, timing whole processes, paired and alternating:\n")
print("- ours: `tessel_render DOC OUT/ 384 256 1 0 0 0` (paged), `... 384 32 0 0 0 0` (one line)")
print("- peer: `soffice --headless --convert-to pdf DOC` then `pdftoppm -png -r 96 DOC.pdf page`\n")
print("| job | ours (median) | peer | peer (median) | ratio median | ratio range | peak RSS ours / peer |")
print("|---|---|---|---|---|---|---|")
for r in rows:
    print(r)
print()
if least is not None:
    verdicts.insert(0, "LibreOffice takes at least %.0f x our time (goal above 20 x: %s)" %
                    (least, "met" if least > 20 else "not met"))
print("Ratios are our time over the peer's (growth rows: 2,000 pages over 1,000). " +
      "; ".join(verdicts) + ".")
PY
