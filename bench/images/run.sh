#!/usr/bin/env bash
# Image preparation against its peers: our ScaleImage (JPEG to a 384x256 BMP) against ImageMagick
# with the Catmull-Rom filter, with and without its JPEG size hint, vipsthumbnail and Pillow, at
# 1920x1080 and 4000x3000, whole process and in process, with the PSNR of our picture against
# ImageMagick's; a picture area of 50 pictures against ImageMagick on every core; and the start-up
# a text-only job pays: `ledctl render` against `tessel_render` on the same document.
#   bench/images/run.sh [BUILD_DIR]     (default: build)
# Prints one markdown section on standard output; progress goes to standard error.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
cmake --build "$build" -j "$(nproc)" --target bench_scale_image bench_prepare_area ledctl \
  tessel_render >&2
work=$(mktemp -d /tmp/solvane-images-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT

exec /usr/bin/python3 - "$build/bin" "$work" <<'PY'
import math, os, shutil, statistics, subprocess, sys, time

bin_dir, work = os.path.abspath(sys.argv[1]), sys.argv[2]
IM = "/usr/bin/convert-im6.q16"
MOGRIFY = "/usr/bin/mogrify-im6.q16"
PY = "/usr/bin/python3"
CORES = os.cpu_count() or 1

def log(*a):
    print(*a, file=sys.stderr, flush=True)

def have(path):
    return shutil.which(path) is not None

# Photograph stand-ins: smooth gradients under fine noise, so neither decoder has an easy time.
from PIL import Image, ImageFilter, ImageChops, ImageStat
for w, h in ((1920, 1080), (4000, 3000)):
    noise = Image.effect_noise((w, h), 48).convert("L")
    grad = Image.linear_gradient("L").resize((w, h))
    im = Image.merge("RGB", (noise, grad, grad.transpose(Image.FLIP_LEFT_RIGHT)))
    im.filter(ImageFilter.GaussianBlur(1)).save(f"{work}/in{w}.jpg", quality=90)

def run(cmd, cwd=work):
    """Wall seconds of one fresh process (its output dropped)."""
    start = time.monotonic()
    pid = os.fork()
    if pid == 0:
        try:
            os.chdir(cwd)
            devnull = os.open(os.devnull, os.O_WRONLY)
            os.dup2(devnull, 1); os.dup2(devnull, 2)
            os.execvp(cmd[0], cmd)
        finally:
            os._exit(127)
    _, status, _ = os.wait4(pid, 0)
    if status != 0:
        sys.exit("failed: %s" % " ".join(cmd))
    return time.monotonic() - start

def peak_rss(cmd, cwd=work):
    """Peak resident set size in MiB, as /usr/bin/time -v reports it."""
    out = subprocess.run(["/usr/bin/time", "-v"] + cmd, cwd=cwd, capture_output=True, text=True)
    for line in out.stderr.splitlines():
        if "Maximum resident set size" in line:
            return int(line.split(":")[1]) / 1024
    return float("nan")

def paired(ours, peer, pairs):
    """Alternating runs after one warm-up each: lists of seconds, ours and the peer's."""
    ours(); peer()
    a, b = [], []
    for _ in range(pairs):
        a.append(ours()); b.append(peer())
    return a, b

rows = []

def row(job, ours, peer_name, peer, rss=None, unit="ms"):
    ratios = [x / y for x, y in zip(ours, peer)]
    scale = 1000 if unit == "ms" else 1
    rows.append("| %s | %.1f %s | %s | %.1f %s | %.2f | %.2f-%.2f | %s |" % (
        job, statistics.median(ours) * scale, unit, peer_name, statistics.median(peer) * scale, unit,
        statistics.median(ratios), min(ratios), max(ratios),
        "%.0f / %.0f MiB" % rss if rss else "-"))
    log(rows[-1])
    return statistics.median(ratios)

def skipped(job, peer_name):
    rows.append("| %s | | %s | skipped: %s not installed | | | |" % (job, peer_name, peer_name))

def psnr(a_path, b_path):
    a, b = (Image.open(p).convert("RGB") for p in (a_path, b_path))
    mse = sum(ImageStat.Stat(ImageChops.difference(a, b).point(lambda v: v * v)).mean) / 3
    return 10 * math.log10(255 ** 2 / mse) if mse else float("inf")

scale = os.path.join(bin_dir, "bench_scale_image")
worst = 0.0
psnrs = {}
for w in (1920, 4000):
    src = f"{work}/in{w}.jpg"
    ours_cmd = [scale, src, f"{work}/ours{w}.bmp", "384", "256"]
    peers = [
        ("ImageMagick Catrom", IM, [IM, src, "-filter", "Catrom", "-resize", "384x256!",
                                    "-type", "TrueColor", f"BMP3:{work}/im{w}.bmp"]),
        ("ImageMagick Catrom + size hint", IM,
         [IM, "-define", "jpeg:size=768x512", src, "-filter", "Catrom", "-resize", "384x256!",
          "-type", "TrueColor", f"BMP3:{work}/imh{w}.bmp"]),
        ("vipsthumbnail", "vipsthumbnail",
         ["vipsthumbnail", src, "-s", "384x256!", "-o", f"{work}/tn{w}.jpg"]),
        ("Pillow", PY, [PY, "-c", "from PIL import Image; Image.open('%s').resize((384, 256), "
                        "Image.BICUBIC).save('%s/pil%d.bmp')" % (src, work, w)]),
    ]
    log(f"== {w}: whole process")
    for name, exe, cmd in peers:
        job = f"JPEG {w}x{1080 if w == 1920 else 3000} -> 384x256 BMP, whole process"
        if not have(exe):
            skipped(job, name); continue
        a, b = paired(lambda: run(ours_cmd), lambda: run(cmd), 15)
        worst = max(worst, row(job, a, name, b, (peak_rss(ours_cmd), peak_rss(cmd))))
    if have(IM):
        psnrs[w] = psnr(f"{work}/ours{w}.bmp", f"{work}/im{w}.bmp")

    # In process: our median over repeated calls in one process; ImageMagick's cost of one
    # more picture in one mogrify run (N pictures minus one picture, over N - 1).
    log(f"== {w}: in process")
    n = 21
    def ours_in():
        out = subprocess.run(ours_cmd + [str(n)], capture_output=True, text=True, check=True)
        return float(out.stdout) / 1e6
    copies = []
    for i in range(n):
        copies.append(f"{work}/m{w}_{i}.jpg")
        if not os.path.exists(copies[-1]):
            os.link(src, copies[-1])
    os.makedirs(f"{work}/mog", exist_ok=True)
    for name, hint in (("ImageMagick Catrom", []),
                       ("ImageMagick Catrom + size hint", ["-define", "jpeg:size=768x512"])):
        job = f"JPEG {w}x{1080 if w == 1920 else 3000} -> 384x256 BMP, in process (per picture)"
        if not have(MOGRIFY):
            skipped(job, name); continue
        base = [MOGRIFY, "-path", f"{work}/mog", "-format", "bmp"] + hint + \
               ["-filter", "Catrom", "-resize", "384x256!", "-type", "TrueColor"]
        def im_in():
            return (run(base + copies) - run(base + copies[:1])) / (n - 1)
        a, b = paired(ours_in, im_in, 7)
        worst = max(worst, row(job, a, name, b))

# A picture area of 50 pictures, half of each size, on every core, against ImageMagick on
# every core through xargs -P.
log("== picture area of 50")
imgs = [f"{work}/in1920.jpg", f"{work}/in4000.jpg"] * 25
area_cmd = [os.path.join(bin_dir, "bench_prepare_area"), f"{work}/area", "384", "256"] + imgs
xargs_cmd = ["sh", "-c", "printf '%%s\\n' %s | xargs -P %d -I{} %s {} -filter Catrom -resize "
             "'384x256!' -type TrueColor BMP3:{}.bmp" % (" ".join(imgs), CORES, IM)]
if have(IM):
    a, b = paired(lambda: run(area_cmd), lambda: run(xargs_cmd), 5)
    worst = max(worst, row("picture area of 50 JPEGs (25 of each size) -> 384x256", a,
                           f"ImageMagick Catrom, xargs -P{CORES}", b,
                           (peak_rss(area_cmd), peak_rss(xargs_cmd))))
else:
    skipped("picture area of 50 JPEGs", "ImageMagick")

# Start-up of a text-only job: ledctl loads the SDK, which must not start the imaging library.
log("== ledctl render")
words = ("notice opening hours change monday sunday station platform train delayed "
         "minutes passengers thank patience welcome").split()
body = "".join(r"\pard\sa120 {\b %s} %s\par" % (words[i % len(words)],
                " ".join(words[(i + k) % len(words)] for k in range(40))) for i in range(12))
doc = os.path.join(work, "notice.rtf")
with open(doc, "w") as f:
    f.write(r"{\rtf1\ansi\deff0{\fonttbl{\f0\fswiss Arial;}}\f0\fs24 " + body + "}")
for d in ("ledctl-out", "tessel-out"):
    os.makedirs(os.path.join(work, d), exist_ok=True)
ledctl = [os.path.join(bin_dir, "ledctl"), "render", doc, "--size", "384x256",
          "--out", f"{work}/ledctl-out", "--filestyle", "1"]
tessel = [os.path.join(bin_dir, "tessel_render"), doc, f"{work}/tessel-out/", "384", "256",
          "1", "0", "0", "0"]
a, b = paired(lambda: run(ledctl), lambda: run(tessel), 21)
render_ratio = row("`ledctl render` of a 12-paragraph RTF", a, "`tessel_render`", b,
                   (peak_rss(ledctl), peak_rss(tessel)))

print("## Image preparation\n")
print("Command: `bench/images/run.sh`, timing (paired, alternating, medians):\n")
print("- ours: `bench_scale_image IN.jpg OUT.bmp 384 256 [REPEAT]` (one ScaleImage per process; "
      "with REPEAT, the median of REPEAT more calls in the same process)")
print("- `convert-im6.q16 [-define jpeg:size=768x512] IN.jpg -filter Catrom -resize '384x256!' "
      "-type TrueColor BMP3:OUT.bmp`; in process: `mogrify-im6.q16` over 21 copies minus over 1, "
      "per picture")
print("- `vipsthumbnail IN.jpg -s '384x256!'`; Pillow `Image.open().resize((384, 256), BICUBIC)"
      ".save()`")
print("- `bench_prepare_area DIR 384 256 IMAGE...` against `xargs -P%d convert-im6.q16 ...`" % CORES)
print("- `ledctl render DOC --size 384x256 --out DIR --filestyle 1` against "
      "`tessel_render DOC DIR/ 384 256 1 0 0 0`\n")
print("| job | ours (median) | peer | peer (median) | ratio median | ratio range | peak RSS ours / peer |")
print("|---|---|---|---|---|---|---|")
for r in rows:
    print(r)
print()
if psnrs:
    print("PSNR of our picture against ImageMagick's Catrom result: %s." % ", ".join(
        "%.2f dB at %d" % (v, k) for k, v in sorted(psnrs.items())))
print("Goal: every ratio at or below 1.0 (`ledctl render` within 1.2 x `tessel_render`); "
      "this run: worst image ratio %.2f, `ledctl render` %.2f: %s." % (
          worst, render_ratio, "met" if worst <= 1.0 and render_ratio <= 1.2 else "not met"))
PY
