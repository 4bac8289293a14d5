#!/usr/bin/python3
"""Extraction speed of patchwell-unzip against Info-ZIP unzip and bsdtar.

Builds a deterministic package (fixed seed): ~2000 files from 1 KB to 20 MB, text-like, random and
zero-filled, ~300 MB in all (--scale shrinks it), zipped by Info-ZIP at its default level. Then times
full extraction by each tool into a fresh folder, folders recreated by every tool, the tools taking
turns in each round; prints medians, ratios against the fastest peer, the median of the per-round
patchwell-unzip / bsdtar ratios (the goal: at most 0.80), and each tool's peak RSS.

usage: extract_speed.py PATCHWELL_UNZIP [--work DIR] [--scale F] [--rounds N]
"""
import argparse
import os
import random
import shutil
import statistics
import subprocess
import sys
import time

WORDS = ("update package vibration sensor chart axis value offset window record field table stream "
         "archive entry header central local folder file name size method deflate stored crc time "
         "date attribute version release build level mode prompt always never newer older").split()


def text_block(rng, size):
    out, n = [], 0
    while n < size:
        line = " ".join(rng.choice(WORDS) for _ in range(rng.randint(4, 14))) + "\n"
        out.append(line)
        n += len(line)
    return "".join(out).encode()[:size]


def build_package(work, scale):
    src = os.path.join(work, "src")
    package = os.path.join(work, "package.zip")
    stamp = os.path.join(work, "package.stamp")
    if os.path.exists(package) and os.path.exists(stamp) and open(stamp).read() == str(scale):
        return package
    shutil.rmtree(src, ignore_errors=True)
    os.makedirs(src)
    rng = random.Random(20241212)
    text_pool = text_block(rng, 4 << 20)
    total = 0
    sizes = [int(1024 * (256 ** rng.random())) for _ in range(1990)] + [20 << 20] * 10
    sizes = [max(1024, int(s * scale)) for s in sizes]
    for i, size in enumerate(sizes):
        kind = rng.choice(("text", "text", "random", "zeros"))
        if kind == "text":
            start = rng.randrange(0, len(text_pool) - 1)
            data = (text_pool[start:] + text_pool) * (size // len(text_pool) + 1)
            data = data[:size]
        elif kind == "random":
            data = rng.randbytes(size)
        else:
            data = bytes(size)
        folder = os.path.join(src, "d%02d" % (i % 20))
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "f%04d.%s" % (i, kind[:3])), "wb") as f:
            f.write(data)
        total += size
    if os.path.exists(package):
        os.remove(package)
    subprocess.run(["zip", "-qr", package, "."], cwd=src, check=True)
    with open(stamp, "w") as f:
        f.write(str(scale))
    print("package: %d files, %.1f MB uncompressed, %.1f MB zipped"
          % (len(sizes), total / 1e6, os.path.getsize(package) / 1e6))
    return package


def timed(cmd, cwd):
    # Peak RSS through GNU time when present: the rusage of a child forked from this interpreter
    # would include the interpreter's own pages.
    report = os.path.join(cwd, "time.out")
    gnu_time = shutil.which("time") if os.path.exists("/usr/bin/time") else None
    full = ["/usr/bin/time", "-f", "%M", "-o", report] + cmd if gnu_time else cmd
    start = time.perf_counter()
    proc = subprocess.Popen(full, cwd=cwd, stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    elapsed = time.perf_counter() - start
    if status != 0:
        sys.exit("failed: %s" % " ".join(cmd))
    rss_kb = int(open(report).read().split()[-1]) if gnu_time else usage.ru_maxrss
    return elapsed, rss_kb / 1024.0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("patchwell_unzip")
    ap.add_argument("--work", default="/tmp/unzip-bench")
    ap.add_argument("--scale", type=float, default=1.0)
    ap.add_argument("--rounds", type=int, default=3)
    args = ap.parse_args()
    os.makedirs(args.work, exist_ok=True)
    package = build_package(args.work, args.scale)
    tools = {
        "patchwell-unzip": lambda d: [os.path.abspath(args.patchwell_unzip), "--recreate-dirs", package, d],
        "unzip -o -qq": lambda d: ["unzip", "-o", "-qq", package, "-d", d],
        "bsdtar -xf": lambda d: ["bsdtar", "-xf", package, "-C", d],
    }
    results = {name: ([], []) for name in tools}
    for _ in range(args.rounds):
        for name, cmd in tools.items():
            out = os.path.join(args.work, "out")
            shutil.rmtree(out, ignore_errors=True)
            os.makedirs(out)
            subprocess.run(["sync"])
            t, rss = timed(cmd(out), args.work)
            results[name][0].append(t)
            results[name][1].append(rss)
    shutil.rmtree(os.path.join(args.work, "out"), ignore_errors=True)
    medians = {name: statistics.median(r[0]) for name, r in results.items()}
    fastest_peer = min(medians[n] for n in medians if n != "patchwell-unzip")
    print("%-16s %10s %10s %12s" % ("tool", "median s", "ratio", "peak RSS MB"))
    for name, (times, rss) in results.items():
        print("%-16s %10.3f %10.2f %12.1f" % (name, medians[name], medians[name] / fastest_peer, max(rss)))
    print("patchwell-unzip / fastest peer: %.2f" % (medians["patchwell-unzip"] / fastest_peer))
    pairs = [p / b for p, b in zip(results["patchwell-unzip"][0], results["bsdtar -xf"][0])]
    print("patchwell-unzip / bsdtar -xf, median of the rounds' pairs: %.2f (goal <= 0.80)"
          % statistics.median(pairs))


if __name__ == "__main__":
    main()
