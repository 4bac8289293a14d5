#!/usr/bin/env python3
"""What a signed update costs: bytes fetched and Patchwell's peak memory, full install and one change.

Usage: delta_bench.py BUILD_DIR [SIZE_MB]
Makes the release folder of pack_bench.py (SIZE_MB, default 300, in 2,000 files), publishes it as
1.0.0 with patchwell-pack and a key, and serves it on 127.0.0.1. Patchwell (offscreen, with the
publisher key beside the application) installs 1.0.0 into an empty application folder: a full
download. One 1 MB file then changes and 2.0.0 is published; Patchwell updates the folder, fetching
only the changed entries. For each run it prints the package bytes the server sent against the
package's size (goal for the update: <= 1 %), Patchwell's peak resident memory (goal: <= 64 MB) and
whether the folder is byte-identical to the release folder.
"""
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(SOURCE, "tests", "support"))
sys.path.insert(0, HERE)
from loopback_server import LoopbackServer  # noqa: E402
from pack_bench import make_folder  # noqa: E402

APP_ID = "org.example.bench"


def digest_tree(folder, skip=()):
    result = {}
    for root, dirs, files in os.walk(folder):
        dirs[:] = [d for d in dirs if os.path.relpath(os.path.join(root, d), folder) not in skip]
        for name in files:
            path = os.path.join(root, name)
            rel = os.path.relpath(path, folder)
            if rel in skip:
                continue
            with open(path, "rb") as f:
                result[rel] = hashlib.sha256(f.read()).hexdigest()
    return result


def run_patchwell(patchwell, url, app):
    """Elapsed seconds and peak resident memory (KiB) of one Patchwell run, measured by /usr/bin/time
    (a child's rusage would count pages shared with this Python process before exec)."""
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    start = time.monotonic()
    done = subprocess.run(["/usr/bin/time", "-f", "%M", patchwell, url, app, "1", "0"], env=env,
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=1800)
    elapsed = time.monotonic() - start
    err = done.stderr.decode()
    if done.returncode != 0:
        raise SystemExit("patchwell failed (status %d): %s" % (done.returncode, err))
    return elapsed, int(err.strip().splitlines()[-1])


def package_bytes(server, path):
    server.body_bytes_served()  # waits for answers still being written
    return sum(a[2] or 0 for a in server.answers() if a[0].split("?")[0] == "GET " + path)


def main():
    build = sys.argv[1]
    size_mb = int(sys.argv[2]) if len(sys.argv) > 2 else 300
    patchwell = os.path.join(build, "upgrader", "patchwell")
    pack = os.path.join(build, "tools", "patchwell-pack", "patchwell-pack")
    sign = os.path.join(build, "tools", "patchwell-sign", "patchwell-sign")
    with tempfile.TemporaryDirectory(prefix="delta-bench-") as tmp:
        served = os.path.join(tmp, "served")
        os.makedirs(served)
        server = LoopbackServer(served, os.path.join(tmp, "server.log"))
        try:
            key, pub = os.path.join(tmp, "p.key"), os.path.join(tmp, "p.pub")
            subprocess.run([sign, "keygen", key, pub], check=True, stdout=subprocess.DEVNULL)
            app_dir = os.path.join(tmp, "app")
            os.makedirs(app_dir)
            app = os.path.join(app_dir, "app")
            with open(app + ".pubkey", "wb") as f, open(pub, "rb") as p:
                f.write(b"app-id: " + APP_ID.encode() + b"\n" + p.read())

            def publish(name, version, folder):
                out = os.path.join(served, name)
                subprocess.run([pack, "--version", version, "--key", key, "--app-id", APP_ID,
                                "--url-base", server.url("/" + name), folder, out], check=True,
                               stdout=subprocess.DEVNULL)
                return server.url("/%s/update.txt" % name), "/%s/%s-%s.zip" % (name, APP_ID, version)

            def measure(label, name, version, folder):
                url, package = publish(name, version, folder)
                size = os.path.getsize(os.path.join(served, package.lstrip("/")))
                elapsed, peak = run_patchwell(patchwell, url, app)
                fetched = package_bytes(server, package)
                same = digest_tree(app_dir, skip={".patchwell", "app.pubkey"}) == digest_tree(folder)
                print("%-26s package %7.1f MB  fetched %11d bytes (%6.2f %%)  peak memory %6.1f MB  %5.1f s  "
                      "folder %s" % (label, size / 1e6, fetched, 100.0 * fetched / size, peak / 1024, elapsed,
                                     "identical" if same else "DIFFERS"))
                return fetched / size, peak / 1024, same

            release1 = os.path.join(tmp, "release1")
            make_folder(release1, size_mb)
            print("release of %d MB in 2000 files, %d cores" % (size_mb, os.cpu_count()))
            _, full_peak, full_same = measure("full install (1.0.0)", "v1", "1.0.0", release1)

            release2 = os.path.join(tmp, "release2")
            shutil.copytree(release1, release2, symlinks=True)
            with open(os.path.join(release2, "part5", "file0505.bin"), "wb") as f:
                f.write(os.urandom(1 << 20))
            share, delta_peak, delta_same = measure("one 1 MB file (2.0.0)", "v2", "2.0.0", release2)

            print("update fetched %.2f %% of the package (goal <= 1 %%); peak memory %.1f MB full, %.1f MB update "
                  "(goal <= 64 MB)" % (100 * share, full_peak, delta_peak))
            if not (full_same and delta_same):
                raise SystemExit("the folder is not the release folder")
        finally:
            server.stop()


if __name__ == "__main__":
    main()
