#!/usr/bin/env python3
"""Times patchwell-pack against `zip -r -6` packing the same release folder, in one run.

Usage: pack_bench.py BUILD_DIR [SIZE_MB] [ROUNDS]
Makes a deterministic release folder of SIZE_MB (default 300) in 2,000 files (1,990 small ones of
text-like and binary-like data, 10 large ones, a third of the bytes incompressible), then packs it
alternately with Info-ZIP `zip -r -6 -q` and with `patchwell-pack --version 1.0.0` (the package form,
and the publication form with a key that also writes the signature and the release record). Prints
the medians, each tool's peak memory, and the ratio patchwell-pack / zip (goal <= 2). The publication form signs the package in one piece
(Ed25519), through a mapping: its peak memory counts the mapped package's pages.
"""
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time


def run_measured(cmd, cwd=None):
    """Elapsed seconds and peak resident memory (KiB). The memory comes from /usr/bin/time: a child's
    own rusage would count the pages it shared with this (large) Python process before exec."""
    start = time.monotonic()
    done = subprocess.run(["/usr/bin/time", "-f", "%M"] + cmd, cwd=cwd, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE)
    elapsed = time.monotonic() - start
    err = done.stderr.decode()
    if done.returncode != 0:
        raise SystemExit("%s failed: %s" % (cmd[0], err))
    return elapsed, int(err.strip().splitlines()[-1])


def make_folder(folder, size_mb):
    rng = random.Random(26)
    words = [bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 9))) for _ in range(3000)]
    text = b" ".join(rng.choice(words) + (b"\n" if rng.random() < 0.1 else b"") for _ in range(400000))
    binary = bytes(rng.getrandbits(8) if i % 3 else i & 0x0F for i in range(1 << 20))
    noise = rng.randbytes(8 << 20)
    total = size_mb << 20
    large = total // 3 // 10
    small = (total - 10 * large) // 1990
    for i in range(2000):
        size = large if i < 10 else small
        kind = i % 3
        source = noise if kind == 0 else text if kind == 1 else binary
        start = rng.randrange(max(1, len(source) - size)) if len(source) > size else 0
        data = (source[start:] + source)[:size] if size <= len(source) else (source * (size // len(source) + 1))[:size]
        if kind == 0 and size > len(source):
            data = rng.randbytes(size)
        path = os.path.join(folder, "part%d" % (i % 20), "file%04d.bin" % i)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)


def main():
    build = sys.argv[1]
    size_mb = int(sys.argv[2]) if len(sys.argv) > 2 else 300
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 3
    pack = os.path.join(build, "tools", "patchwell-pack", "patchwell-pack")
    sign = os.path.join(build, "tools", "patchwell-sign", "patchwell-sign")
    with tempfile.TemporaryDirectory(prefix="pack-bench-") as tmp:
        folder = os.path.join(tmp, "release")
        make_folder(folder, size_mb)
        subprocess.run([sign, "keygen", os.path.join(tmp, "p.key"), os.path.join(tmp, "p.pub")], check=True,
                       stdout=subprocess.DEVNULL)
        times = {"zip -r -6": [], "patchwell-pack": [], "patchwell-pack (publication)": []}
        memory = {k: 0 for k in times}
        sizes = {}
        for _ in range(rounds):
            out = os.path.join(tmp, "zip.zip")
            t, m = run_measured(["zip", "-r", "-6", "-q", out, "."], cwd=folder)
            times["zip -r -6"].append(t)
            memory["zip -r -6"] = max(memory["zip -r -6"], m)
            sizes["zip -r -6"] = os.path.getsize(out)
            os.remove(out)
            out = os.path.join(tmp, "pack.zip")
            t, m = run_measured([pack, "--version", "1.0.0", folder, out])
            times["patchwell-pack"].append(t)
            memory["patchwell-pack"] = max(memory["patchwell-pack"], m)
            sizes["patchwell-pack"] = os.path.getsize(out)
            os.remove(out)
            out = os.path.join(tmp, "published")
            t, m = run_measured([pack, "--version", "1.0.0", "--key", os.path.join(tmp, "p.key"), "--app-id", "org.b",
                                 "--url-base", "http://127.0.0.1/", folder, out])
            times["patchwell-pack (publication)"].append(t)
            memory["patchwell-pack (publication)"] = max(memory["patchwell-pack (publication)"], m)
            sizes["patchwell-pack (publication)"] = os.path.getsize(os.path.join(out, "org.b-1.0.0.zip"))
            subprocess.run(["rm", "-rf", out], check=True)
        print("packing %d MB in 2000 files, %d rounds, %d cores" % (size_mb, rounds, os.cpu_count()))
        for name, values in times.items():
            print("  %-30s median %6.2f s  package %6.1f MB  peak memory %5.1f MB" %
                  (name, statistics.median(values), sizes[name] / 1e6, memory[name] / 1024))
        base = statistics.median(times["zip -r -6"])
        for name in ("patchwell-pack", "patchwell-pack (publication)"):
            print("ratio %s / zip -r -6: %.2f (goal <= 2)" % (name, statistics.median(times[name]) / base))


if __name__ == "__main__":
    main()
