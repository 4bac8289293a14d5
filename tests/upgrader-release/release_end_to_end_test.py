#!/usr/bin/env python3
"""Signed release records end to end: the real patchwell against the loopback test server, each
publication made by patchwell-pack (keys by patchwell-sign), the attacks of a server that can't be
trusted played one by one.

Usage: release_end_to_end_test.py PATCHWELL PATCHWELL_SIGN PATCHWELL_PACK SOURCE_DIR

A refusal shows its reason in an error box, which this test can't read or close on the offscreen
platform: the in-process procedure test checks the messages and exit statuses of the same refusals.
Here each refusal must leave patchwell in its box without fetching the package (or, for a package
that differs from its record, after fetching it), with the folder byte-identical; it is then ended
by its PID.
"""
import os
import subprocess
import sys
import tempfile
import time

PATCHWELL, SIGN, PACK, SOURCE_DIR = sys.argv[1:5]
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "support"))
from folder_checks import check, difference, end, finish, read, snapshot, wait_until, write  # noqa: E402
from loopback_server import LoopbackServer  # noqa: E402

APP_ID = "org.example.tool"
# The package being downloaded and its validator, beside the application while Patchwell runs.
DOWNLOAD = {"app.zip", "app.zip.part-validator"}


def start(args):
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", no_proxy="127.0.0.1,localhost")
    return subprocess.Popen([PATCHWELL] + args, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def release(folder, version, extra=()):
    write(os.path.join(folder, "app"), b"#!/bin/sh\necho %s\n" % version.encode(), 0o755)
    write(os.path.join(folder, "lib/libacme.so.2"), os.urandom(150000), 0o755)
    os.symlink("libacme.so.2", os.path.join(folder, "lib/libacme.so"))
    write(os.path.join(folder, "translations/de.txt"), b"Hallo " + version.encode())
    write(os.path.join(folder, "data/big.bin"), os.urandom(3 << 20))
    for name in extra:
        write(os.path.join(folder, name), b"only in " + version.encode())


class Publisher:
    def __init__(self, tmp, server):
        self.tmp, self.server = tmp, server
        self.served = os.path.join(tmp, "served")
        self.keys = os.path.join(tmp, "keys")
        os.makedirs(self.keys)
        for name in ("p", "n", "stranger"):
            subprocess.run([SIGN, "keygen", self.key(name), self.pub(name)], check=True, stdout=subprocess.DEVNULL)

    def key(self, name):
        return os.path.join(self.keys, name + ".key")

    def pub(self, name):
        return os.path.join(self.keys, name + ".pub")

    def publish(self, name, version, key="p", app_id=APP_ID, extra=(), options=(), folder=None, url_base=None):
        """Packs a release folder (a new one unless given) into served/<name>/; returns (descriptor URL,
        package path, folder)."""
        if folder is None:
            folder = os.path.join(self.tmp, "release-" + name)
            release(folder, version, extra)
        out = os.path.join(self.served, name)
        subprocess.run([PACK, "--version", version, "--key", self.key(key), "--app-id", app_id,
                        "--url-base", url_base or self.server.url("/" + name)] + list(options) + [folder, out],
                       check=True)
        return self.server.url("/%s/update.txt" % name), os.path.join(out, "%s-%s.zip" % (app_id, version)), folder


def package_requests(server, name):
    return [r for r in server.requests() if r.startswith("GET /%s/" % name) and r.endswith(".zip")]


def refused(server, proc, name, app_dir, before, label, fetches_package):
    """patchwell sits in its error box; the package was fetched only when the check needs it; the
    folder is as it was."""
    last = "/%s/%s" % (name, "update.txt.release")
    came = wait_until(lambda: any(r.startswith("GET " + last) for r in server.requests()), 60)
    if fetches_package:
        came = came and wait_until(lambda: package_requests(server, name), 60)
    time.sleep(1.5)
    check(came and proc.poll() is None, "%s: not refused in a box (status %s)" % (label, proc.poll()))
    check(bool(package_requests(server, name)) == fetches_package,
          "%s: package requests %s" % (label, package_requests(server, name)))
    end(proc)
    after = snapshot(app_dir, skip=DOWNLOAD)
    check(after == before, "%s changed the folder: %s" % (label, difference(after, before)))
    check(not os.path.exists(os.path.join(app_dir, "app.zip")) or not fetches_package,
          "%s: the refused package was kept" % label)


def main():
    with tempfile.TemporaryDirectory() as tmp:
        server = LoopbackServer(os.path.join(tmp, "served"), os.path.join(tmp, "server.log"))
        os.makedirs(os.path.join(tmp, "served"), exist_ok=True)
        try:
            run_cases(tmp, server)
        finally:
            server.stop()
    return finish("release records end to end: all checks passed")


def run_cases(tmp, server):
    pub = Publisher(tmp, server)
    app_dir = os.path.join(tmp, "My App")
    app = os.path.join(app_dir, "app")
    write(app, b"#!/bin/sh\necho 1.0\n", 0o755)
    write(os.path.join(app_dir, "data/user.cfg"), b"the user's own", 0o600)
    write(app + ".pubkey", b"app-id: " + APP_ID.encode() + b"\n" + read(pub.pub("p")))

    # A first signed release installs; the record is kept as the installed release.
    url, package, folder = pub.publish("v2", "2.0.0", extra=("plugins/old.so",), options=["--sequence", "200"])
    proc = start([url, app, "1", "0"])
    check(proc.wait(timeout=120) == 0, "release 2.0.0: exit status %s" % proc.returncode)
    installed = snapshot(app_dir)
    check(installed.get("plugins/old.so") == ("file", b"only in 2.0.0", 0o644), "release 2.0.0 not installed")
    check(os.path.exists(os.path.join(app_dir, ".patchwell/release.json")), "the installed release was not kept")
    check(not [r for r in server.requests() if r.endswith(".sig")], "the package signature was fetched as well")

    # Up to date: the same publication again ends with status 0 without the package.
    requests = len(package_requests(server, "v2"))
    proc = start([url, app, "1", "0"])
    check(proc.wait(timeout=60) == 0, "up to date: exit status %s" % proc.returncode)
    check(len(package_requests(server, "v2")) == requests, "up to date: the package was downloaded")
    check(snapshot(app_dir) == installed, "up to date: the folder changed")

    # The attacks: each refused, the folder as it was.
    cases = [
        ("replayed older record", dict(version="1.5.0", options=["--sequence", "100"]), False, None),
        ("expired record", dict(version="3.0.0", options=["--expires", "2020-01-01T00:00:00Z"]), False, None),
        ("another product's record and package", dict(version="3.0.0", app_id="org.example.other"), False, None),
        ("record signed by an unknown key", dict(version="3.0.0", key="stranger"), False, None),
        ("bytes appended to the package", dict(version="3.0.0"), True, lambda p: open(p, "ab").write(b"\0" * 5000)),
        ("truncated package", dict(version="3.0.0"), True, lambda p: os.truncate(p, os.path.getsize(p) - 1000)),
        ("record missing", dict(version="3.0.0"), False,
         lambda p: os.remove(os.path.join(os.path.dirname(p), "update.txt.release"))),
    ]
    for index, (label, publication, fetches_package, spoil) in enumerate(cases):
        name = "attack%d" % index
        url, package, _ = pub.publish(name, **publication)
        if spoil:
            spoil(package)
        proc = start([url, app, "1", "0"])
        refused(server, proc, name, app_dir, installed, label, fetches_package)

    # A record signed by a rotated key is accepted through the certificate; what 2.0.0 installed and
    # 3.0.0 no longer ships goes, the user's file stays.
    subprocess.run([SIGN, "rotate", pub.key("p"), pub.key("n")], check=True, stdout=subprocess.DEVNULL)
    url, package, folder = pub.publish("v3", "3.0.0", key="n")
    proc = start([url, app, "1", "0"])
    check(proc.wait(timeout=120) == 0, "rotated key: exit status %s" % proc.returncode)
    after = snapshot(app_dir, skip={".patchwell"})
    expected = snapshot(folder)
    expected["data"] = ("dir",)
    expected["data/user.cfg"] = installed["data/user.cfg"]
    expected["app.pubkey"] = installed["app.pubkey"]
    expected["plugins"] = ("dir",)  # the folder stays; only the file 2.0.0 installed goes
    check(after == expected, "rotated key: the folder is not release 3.0.0: %s" % difference(after, expected))
    run_delta_cases(tmp, server, pub, app_dir, folder, installed)


def package_bytes_served(server, package_path):
    return sum(a[2] or 0 for a in server.answers() if a[0].split("?")[0] == "GET " + package_path)


def run_delta_cases(tmp, server, pub, app_dir, previous, installed):
    """Only what changed: a few files of 3.0.0 changed in 4.0.0; 4.5.0 from a server that answers one
    range at a time; 5.0.0 from a server that ignores ranges. Each time the folder is what a full
    install makes of the release folder."""
    app = os.path.join(app_dir, "app")

    def update(label, name, version, changes, server_option=None):
        """Publishes the last release folder with `changes` as `version` (served under /name/, with
        the test server's option in the package's address when given) and updates to it; returns the
        package's path as served and the Range headers of the package requests."""
        folder = os.path.join(tmp, "release-" + name)
        subprocess.run(["cp", "-a", update.folder, folder], check=True)
        for path, (data, mode) in changes.items():
            write(os.path.join(folder, path), data, mode)
        url_base = None
        if server_option:
            # The address carries the server's option; the name the packer appends lands in the query.
            url_base = server.url("/%s/served.zip?%s&name=" % (name, server_option))
        url, package, _ = pub.publish(name, version, key="n", folder=folder, url_base=url_base)
        if server_option:
            os.rename(package, os.path.join(os.path.dirname(package), "served.zip"))
            package = os.path.join(os.path.dirname(package), "served.zip")
        proc = start([url, app, "1", "0"])
        check(proc.wait(timeout=120) == 0, "%s: exit status %s" % (label, proc.returncode))
        expected = snapshot(folder)
        for kept in ("data/user.cfg", "app.pubkey"):
            expected[kept] = installed[kept]
        expected["plugins"] = ("dir",)
        after = snapshot(app_dir, skip={".patchwell"})
        check(after == expected, "%s: the folder differs from release %s: %s" %
              (label, version, difference(after, expected)))
        update.folder = folder
        ranges = [a[1].get("range") for a in server.answers()
                  if a[0].startswith("GET /%s/" % name) and a[0].split("?")[0].endswith(".zip")]
        return package, ranges

    update.folder = previous
    # Changes at both ends of the package, megabytes apart: two spans, asked for in one request.
    package, ranges = update("only what changed", "v4", "4.0.0", {
        "app": (b"#!/bin/sh\necho 4.0.0\n", 0o755),
        "translations/de.txt": (b"Hallo 4.0.0, changed", 0o644),
        "translations/fr.txt": (b"Bonjour, new", 0o644)})
    served = package_bytes_served(server, "/v4/" + os.path.basename(package))
    size = os.path.getsize(package)
    check(0 < served < size // 10, "only what changed: %d bytes served for a package of %d" % (served, size))
    check(len(ranges) == 1 and ranges[0].startswith("bytes=") and ranges[0].count(",") == 1,
          "only what changed: requests %s" % ranges)

    # A server that answers several ranges with the first one only: then one span per request.
    _, ranges = update("one range at a time", "v45", "4.5.0", {
        "app": (b"#!/bin/sh\necho 4.5.0\n", 0o755),
        "translations/fr.txt": (b"Bonjour, 4.5.0", 0o644)}, "multirange=first")
    check(len(ranges) == 3 and len([r for r in ranges if r and "," not in r]) == 2,
          "one range at a time: requests %s" % ranges)

    # A server that ignores ranges answers the first one with the whole package: a full download.
    package, _ = update("ranges ignored", "v5", "5.0.0", {"app": (b"#!/bin/sh\necho 5.0.0\n", 0o755)},
                        "range=ignore")
    check(package_bytes_served(server, "/v5/served.zip") >= os.path.getsize(package),
          "ranges ignored: the package was not downloaded whole")

if __name__ == "__main__":
    sys.exit(main())
