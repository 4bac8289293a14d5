#!/usr/bin/env python3
"""Runs the real patchwell program as an installed application would, against the test server.

Usage: end_to_end_test.py PATCHWELL SOURCE_DIR
"""
import os
import stat
import subprocess
import sys
import tempfile
import time

PATCHWELL, SOURCE_DIR = sys.argv[1], sys.argv[2]
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "support"))
from folder_checks import check, end, finish, read, wait_until, write  # noqa: E402
from loopback_server import LoopbackServer  # noqa: E402


def run(args, timeout=60):
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    start = time.monotonic()
    done = subprocess.run([PATCHWELL] + args, env=env, timeout=timeout,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return done.returncode, time.monotonic() - start


def main():
    with tempfile.TemporaryDirectory() as tmp:
        served = os.path.join(tmp, "served")
        app_dir = os.path.join(tmp, "My Apps", "tool v2")  # blanks in the application's path
        build = os.path.join(tmp, "build")
        for d in (served, app_dir, build):
            os.makedirs(d)
        server = LoopbackServer(served, os.path.join(tmp, "server.log"))
        try:
            # The installed (old) application and its data.
            app = os.path.join(app_dir, "app")
            write(app, b"#!/bin/sh\necho old\n", 0o755)
            write(os.path.join(app_dir, "data1.txt"), b"old one\n")
            write(os.path.join(app_dir, "keep.bin"), b"\x00\x01untouched")
            # The new release, packed by Info-ZIP zip; the new app leaves a marker when started.
            write(os.path.join(build, "app"),
                  b'#!/bin/sh\necho restarted > "$(dirname "$0")/marker"\n', 0o755)
            write(os.path.join(build, "data1.txt"), b"new one\n")
            write(os.path.join(build, "added.txt"), os.urandom(100000))
            subprocess.run(["zip", "-q", "-j", os.path.join(served, "release.zip"), "app", "data1.txt",
                            "added.txt"], cwd=build, check=True)
            write(os.path.join(served, "update.txt"),
                  ("package=%s\r\nVersion 2\r\n- faster\r\n" % server.url("/release.zip")).encode())

            # Wrong command lines end at once, silently, before anything is fetched.
            descriptor = server.url("/update.txt")
            for label, args in [("three arguments", [descriptor, app, "1"]),
                                ("five arguments", [descriptor, app, "1", "1", "1"]),
                                ("1x", [descriptor, app, "1x", "1"]),
                                ("restart not a number", [descriptor, app, "1", "yes"])]:
                code, _ = run(args, timeout=20)
                check(code == 0, "%s: exit status %d" % (label, code))
            check(server.requests() == [], "a wrong command line fetched %s" % server.requests())

            # The real update: AutoStart 1, Restart 1.
            code, _ = run([descriptor, app, "1", "1"])
            check(code == 0, "update: exit status %d" % code)
            check(read(os.path.join(app_dir, "data1.txt")) == b"new one\n", "data1.txt not replaced")
            check(read(os.path.join(app_dir, "added.txt")) == read(os.path.join(build, "added.txt")),
                  "added.txt missing or wrong")
            check(read(os.path.join(app_dir, "keep.bin")) == b"\x00\x01untouched", "keep.bin changed")
            check(read(app) == read(os.path.join(build, "app")), "app not replaced")
            check(os.stat(app).st_mode & stat.S_IXUSR, "app lost its execute bit")
            check(not os.path.exists(app + ".zip"), "the package file is still there")
            marker = os.path.join(app_dir, "marker")
            deadline = time.monotonic() + 10
            while not os.path.exists(marker) and time.monotonic() < deadline:
                time.sleep(0.1)
            check(os.path.exists(marker), "the application was not started again")
            check(server.requests() == ["GET /update.txt", "GET /release.zip"],
                  "requests: %s" % server.requests())
            run_hostile_descriptor_cases(server, app_dir, app)
        finally:
            server.stop()
    return finish("end to end: all checks passed")


def resident_megabytes(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1]) / 1024
    return 0


def run_hostile_descriptor_cases(server, app_dir, app):
    """A descriptor without end, and one trickled a byte at a time: the fetch ends (the server sees the
    client leave) with the error box up, memory stays small, and nothing is written."""
    before = sorted(os.listdir(app_dir))
    for label, path in [("endless descriptor", "/endless"), ("trickled descriptor", "/slow?size=100000&delay=0.5")]:
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen", PATCHWELL_DESCRIPTOR_TIMEOUT="3")
        proc = subprocess.Popen([PATCHWELL, server.url(path), app, "1", "0"], env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            answered = lambda: any(a[0] == "GET " + path and a[2] is not None for a in server.answers())
            check(wait_until(answered, 30), "%s: the fetch did not end" % label)
            time.sleep(0.5)
            check(proc.poll() is None, "%s: no error box (exit status %s)" % (label, proc.returncode))
            if proc.poll() is None:
                rss = resident_megabytes(proc.pid)
                check(rss < 300, "%s: %d MB resident" % (label, rss))
            check(sorted(os.listdir(app_dir)) == before, "%s: the folder changed" % label)
        finally:
            end(proc)


if __name__ == "__main__":
    sys.exit(main())
