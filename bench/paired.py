#!/usr/bin/python3
"""Turns a bench's measurements into its markdown tables (the shared bench convention).

Reads tab-separated lines on standard input, in any order; jobs keep the order of first sight:
  pair   JOB  PEER  OURS_S  PEER_S     one paired run: our time and the peer's, in seconds
  rss    JOB  OURS_KB  PEER_KB         peak resident sets ("-" when unknown); the largest wins
  skip   JOB  PEER                     the peer is not installed
  goal   JOB  LIMIT  TEXT              the job's ratio median must be at most LIMIT
  phase  TABLE  WHAT  SECONDS          one repetition's figure for a table without a peer
  value  TABLE  WHAT  NUMBER  UNIT     the same for a figure that is not a time
  limit  TABLE  WHAT  LIMIT  TEXT      that row's median must be at most LIMIT
  note   TEXT                          a line after the tables
Prints the paired table, one line per goal, then each phase table (median and range).
"""
import statistics
import sys


def seconds(s):
    if s < 0.001:
        return "%.0f µs" % (s * 1e6)
    if s < 1:
        return "%.1f ms" % (s * 1e3) if s < 0.1 else "%.0f ms" % (s * 1e3)
    return "%.2f s" % s


def mib(kb):
    return "%.1f MiB" % (kb / 1024) if kb is not None else "–"


def main():
    jobs, pairs, rss, skipped, goals, phases, notes, limits = [], {}, {}, {}, [], {}, [], []
    for line in sys.stdin:
        f = line.rstrip("\n").split("\t")
        kind = f[0]
        if kind in ("pair", "rss", "skip", "goal") and f[1] not in jobs:
            jobs.append(f[1])
        if kind == "pair":
            pairs.setdefault(f[1], (f[2], []))[1].append((float(f[3]), float(f[4])))
        elif kind == "rss":
            old = rss.get(f[1], (None, None))
            new = [None if v == "-" else float(v) for v in f[2:4]]
            rss[f[1]] = tuple(max(filter(None, (a, b)), default=None) for a, b in zip(old, new))
        elif kind == "skip":
            skipped[f[1]] = f[2]
        elif kind == "goal":
            goals.append((f[1], float(f[2]), f[3]))
        elif kind == "phase":
            phases.setdefault(f[1], {}).setdefault(f[2], ([], seconds))[0].append(float(f[3]))
        elif kind == "value":
            unit = f[4]
            phases.setdefault(f[1], {}).setdefault(
                f[2], ([], lambda v, unit=unit: "%.2f %s" % (v, unit)))[0].append(float(f[3]))
        elif kind == "limit":
            limits.append((f[1], f[2], float(f[3]), f[4]))
        elif kind == "note":
            notes.append(f[1])
    ratios = {}
    if jobs:
        print("| job | ours (median) | peer | peer (median) | ratio median | ratio range "
              "| peak RSS ours / peer |")
        print("|---|---|---|---|---|---|---|")
    for job in jobs:
        if job in skipped and job not in pairs:
            print("| %s | | %s | skipped: %s not installed | | | |"
                  % (job, skipped[job], skipped[job]))
            continue
        if job not in pairs:
            continue
        peer, runs = pairs[job]
        r = [o / p for o, p in runs if p > 0]
        ratios[job] = statistics.median(r) if r else None
        ours_rss, peer_rss = rss.get(job, (None, None))
        print("| %s | %s | %s | %s | %s | %s | %s / %s |" % (
            job, seconds(statistics.median(o for o, _ in runs)), peer,
            seconds(statistics.median(p for _, p in runs)),
            "%.2f" % ratios[job] if r else "?",
            "%.2f–%.2f (%d pairs)" % (min(r), max(r), len(r)) if r else "?",
            mib(ours_rss), mib(peer_rss)))
    if goals:
        print()
    for job, limit, text in goals:
        got = ratios.get(job)
        verdict = "not measured" if got is None else ("met" if got <= limit else "missed")
        print("Goal: %s — %s%s." % (text, verdict, "" if got is None else " (%.2f)" % got))
    for table, rows in phases.items():
        print()
        print("| %s | median | range |" % table)
        print("|---|---|---|")
        for what, (values, form) in rows.items():
            print("| %s | %s | %s–%s (%d runs) |" % (what, form(statistics.median(values)),
                                                   form(min(values)), form(max(values)),
                                                   len(values)))
    if limits:
        print()
    for table, what, limit, text in limits:
        values, form = phases.get(table, {}).get(what, ([], seconds))
        got = statistics.median(values) if values else None
        verdict = "not measured" if got is None else ("met" if got <= limit else "missed")
        print("Goal: %s — %s%s." % (text, verdict, "" if got is None else " (%s)" % form(got)))
    if notes:
        print()
        for n in notes:
            print(n)


if __name__ == "__main__":
    main()
