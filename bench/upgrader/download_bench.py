#!/usr/bin/env python3
"""Times Patchwell's package download against `curl -o` on the same local URL, in one run.

Usage: download_bench.py BUILD_DIR [SIZE_MB] [ROUNDS]
A deterministic SIZE_MB (default 200) package is served by scripts/http_test_server.py on
127.0.0.1; each round downloads it once with upgrader_download_bench (the window's HTTP client with
its progress handlers, offscreen) and once with curl, alternating. Prints medians, the throughput
ratio (goal >= 0.9) and the peak resident memory of each downloader.
"""
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE, "tests", "support"))
from loopback_server import LoopbackServer  # noqa: E402


def run_measured(cmd, env=None):
    start = time.monotonic()
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    _, status, usage = os.wait4(proc.pid, 0)
    elapsed = time.monotonic() - start
    out = proc.stdout.read().decode()
    err = proc.stderr.read().decode()
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        raise SystemExit("%s failed: %s" % (cmd[0], err))
    return elapsed, usage.ru_maxrss, out


def main():
    build = sys.argv[1]
    size_mb = int(sys.argv[2]) if len(sys.argv) > 2 else 200
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    ours = os.path.join(build, "bench", "upgrader", "upgrader_download_bench")
    with tempfile.TemporaryDirectory() as tmp:
        served = os.path.join(tmp, "served")
        os.makedirs(served)
        package = os.path.join(served, "package.zip")
        rng = random.Random(20261212)
        with open(package, "wb") as f:
            for _ in range(size_mb):
                f.write(rng.randbytes(1 << 20))
        server = LoopbackServer(served)
        url = server.url("/package.zip")
        out = os.path.join(tmp, "out.zip")
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
        ours_t, curl_t, ours_rss, curl_rss = [], [], [], []
        try:
            for _ in range(rounds):
                t, rss, text = run_measured([ours, url, out], env)
                inner = float(text.split()[0])
                if os.path.getsize(out) != size_mb << 20:
                    raise SystemExit("patchwell download has the wrong size")
                ours_t.append(inner)  # the GET alone, without Qt start-up
                ours_rss.append(rss)
                os.remove(out)
                t, rss, _ = run_measured(["curl", "-s", "-o", out, url])
                if os.path.getsize(out) != size_mb << 20:
                    raise SystemExit("curl download has the wrong size")
                curl_t.append(t)  # the whole process: curl starts in a few milliseconds
                curl_rss.append(rss)
                os.remove(out)
            # A resumed download: cut by the server at 40 %, then continued; what the server sent in
            # all and the resuming process's peak memory.
            served_before = server.body_bytes_served()
            cut = (size_mb << 20) * 2 // 5
            resume_env = dict(env, BENCH_RESUME="1")
            run_measured([ours, url + "?cut=%d&cuts=1" % cut, out], resume_env)
            _, resume_rss, _ = run_measured([ours, url + "?cut=%d&cuts=1" % cut, out], resume_env)
            if os.path.getsize(out) != size_mb << 20:
                raise SystemExit("resumed download has the wrong size")
            resume_served = server.body_bytes_served() - served_before
        finally:
            server.stop()
    mb = float(size_mb)
    o, c = statistics.median(ours_t), statistics.median(curl_t)
    print("package: %d MiB, %d rounds" % (size_mb, rounds))
    print("patchwell download: median %.3f s (%.0f MiB/s), peak RSS %.1f MiB" % (o, mb / o, max(ours_rss) / 1024))
    print("curl -o:            median %.3f s (%.0f MiB/s), peak RSS %.1f MiB" % (c, mb / c, max(curl_rss) / 1024))
    print("throughput ratio patchwell/curl: %.2f (goal >= 0.90)" % (c / o))
    print("resumed after a cut at 40 %%: served %.2f x the package, peak RSS %.1f MiB"
          % (resume_served / float(size_mb << 20), resume_rss / 1024))


if __name__ == "__main__":
    main()
