#!/usr/bin/env python3
"""Tree packages end to end: the real patchwell against the loopback test server, packages made by
patchwell-pack and signed by patchwell-sign.

Usage: package_tree_end_to_end_test.py PATCHWELL PATCHWELL_SIGN PATCHWELL_PACK SOURCE_DIR

A refused package makes patchwell sit in its error box; the test then checks the folder and ends the
program by its PID.
"""
import json
import os
import subprocess
import sys
import tempfile
import time
import zipfile

PATCHWELL, SIGN, PACK, SOURCE_DIR = sys.argv[1:5]
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "support"))
from folder_checks import check, difference, end, finish, read, snapshot, wait_until, write  # noqa: E402
from loopback_server import LoopbackServer  # noqa: E402

# The package being downloaded and its validator, beside the application while Patchwell runs.
DOWNLOAD = {"app.zip", "app.zip.part-validator"}


def start(args):
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", no_proxy="127.0.0.1,localhost")
    return subprocess.Popen([PATCHWELL] + args, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def sits_in_box(proc, server, request):
    """Fetched `request`, then stays (in its error box) without ending."""
    if not wait_until(lambda: any(r.startswith("GET " + request) for r in server.requests()), 60):
        return False
    time.sleep(1.5)
    return proc.poll() is None


def old_application(app_dir):
    for path, data, mode in [("app", b"#!/bin/sh\necho 1.0\n", 0o755), ("plugins/libcsv.so", b"csv 1.0", 0o755),
                             ("translations/de/messages.txt", b"Hallo 1.0", 0o644),
                             ("README.old", b"old readme", 0o644), ("licence.txt", b"licence 1.0", 0o444),
                             ("data/user.cfg", b"kept by the user", 0o600)]:
        write(os.path.join(app_dir, path), data, mode)


def release(folder, version):
    write(os.path.join(folder, "app"), b"#!/bin/sh\necho %s\n" % version.encode(), 0o755)
    write(os.path.join(folder, "plugins/libcsv.so"), b"csv " + version.encode(), 0o755)
    write(os.path.join(folder, "translations/de/messages.txt"), b"Hallo " + version.encode())
    write(os.path.join(folder, "translations/fr/messages.txt"), b"Bonjour " + version.encode())
    write(os.path.join(folder, "licence.txt"), b"licence " + version.encode(), 0o444)
    write(os.path.join(folder, "lib/libacme.so.2.1"), os.urandom(200000), 0o755)
    os.symlink("libacme.so.2.1", os.path.join(folder, "lib/libacme.so.2"))
    os.symlink("libacme.so.2", os.path.join(folder, "lib/libacme.so"))
    os.symlink("../lib/libacme.so", os.path.join(folder, "plugins/acme.so"))


def main():
    with tempfile.TemporaryDirectory() as tmp:
        served = os.path.join(tmp, "served")
        os.makedirs(served)
        keys = os.path.join(tmp, "keys")
        os.makedirs(keys)
        subprocess.run([SIGN, "keygen", os.path.join(keys, "p.key"), os.path.join(keys, "p.pub")], check=True)
        server = LoopbackServer(served, os.path.join(tmp, "server.log"))
        try:
            run_cases(tmp, served, keys, server)
        finally:
            server.stop()
    return finish("tree packages end to end: all checks passed")


def pack(tmp, served, keys, version, name, extra=()):
    folder = os.path.join(tmp, "release-" + name)
    release(folder, version)
    subprocess.run([PACK, "--version", version, "--remove", "README.old", "--remove", "never-there.txt",
                    "--key", os.path.join(keys, "p.key"), "--sign-tool", SIGN] + list(extra) +
                   [folder, os.path.join(served, name + ".zip")], check=True)
    return folder


def signed_zip(served, keys, name, entries):
    """A package of the given entries (name -> bytes) written by Python's zipfile, signed."""
    package = os.path.join(served, name + ".zip")
    with zipfile.ZipFile(package, "w") as z:
        for entry, data in entries.items():
            z.writestr(entry, data)
    subprocess.run([SIGN, "sign", os.path.join(keys, "p.key"), package], check=True)


def descriptor(served, server, name, package_url):
    write(os.path.join(served, name + ".txt"), ("package=%s\r\nnotes\r\n" % package_url).encode())
    return server.url("/%s.txt" % name)


def run_cases(tmp, served, keys, server):
    app_dir = os.path.join(tmp, "My App")
    old_application(app_dir)
    app = os.path.join(app_dir, "app")
    write(app + ".pubkey", read(os.path.join(keys, "p.pub")))

    # A signed tree package: folders kept, a link chain, a removal, a read-only file replaced.
    new = pack(tmp, served, keys, "2.0.0", "v2")
    expected = snapshot(new)
    for kept in ("data", "data/user.cfg", "app.pubkey"):
        expected[kept] = snapshot(app_dir)[kept]
    proc = start([descriptor(served, server, "v2", server.url("/v2.zip")), app, "1", "0"])
    check(proc.wait(timeout=120) == 0, "tree package: exit status %s" % proc.returncode)
    after = snapshot(app_dir, skip={".patchwell"})
    check(after == expected, "tree package installed differently: %s" % difference(after, expected))
    check(json.loads(read(os.path.join(app_dir, ".patchwell/manifest.json")))["version"] == "2.0.0",
          "the manifest is not kept as the installed version")
    check(os.path.realpath(os.path.join(app_dir, "plugins/acme.so")) ==
          os.path.realpath(os.path.join(app_dir, "lib/libacme.so.2.1")), "the link chain does not resolve")
    installed = snapshot(app_dir)

    # Signed packages refused before anything is written: an older one, and ones of unknown version
    # (no manifest, or a manifest without "version"), which would go over 2.0.0 and erase its record.
    # The older one comes last: the installed version must still be there to refuse it.
    pack(tmp, served, keys, "1.0.0", "v1")
    signed_zip(served, keys, "no-manifest", {"app": b"#!/bin/sh\necho unknown\n"})
    signed_zip(served, keys, "no-version", {"app": b"#!/bin/sh\necho unknown\n",
                                            ".patchwell/manifest.json": b'{"format": 1, "layout": "tree"}'})
    for name, what in [("no-manifest", "package without a manifest"),
                       ("no-version", "manifest without a version"), ("v1", "older package")]:
        proc = start([descriptor(served, server, name, server.url("/%s.zip" % name)), app, "1", "0"])
        check(sits_in_box(proc, server, "/%s.zip.sig" % name), "%s: no error box" % what)
        check(snapshot(app_dir, skip=DOWNLOAD) == installed, "%s changed the folder" % what)
        end(proc)

    # A malformed manifest refuses the package; nothing is written.
    bad = os.path.join(served, "bad.zip")
    with zipfile.ZipFile(bad, "w") as z:
        z.writestr("app", b"#!/bin/sh\necho bad\n")
        z.writestr(".patchwell/manifest.json", b'{"format": 1, "version": "3.0", "layout": "sideways"}')
    subprocess.run([SIGN, "sign", os.path.join(keys, "p.key"), bad], check=True)
    proc = start([descriptor(served, server, "bad", server.url("/bad.zip")), app, "1", "0"])
    check(sits_in_box(proc, server, "/bad.zip.sig"), "malformed manifest: no error box")
    check(snapshot(app_dir, skip=DOWNLOAD) == installed, "malformed manifest changed the folder")
    end(proc)

    # A link that leaves the folder refuses the package; the folder is put back.
    outside = os.path.join(tmp, "release-outside")
    release(outside, "3.0.0")
    os.symlink("../../../etc/passwd", os.path.join(outside, "plugins/evil"))
    evil = os.path.join(served, "evil.zip")
    with zipfile.ZipFile(evil, "w") as z:
        for rel in ("app", "plugins/evil"):
            info = zipfile.ZipInfo(rel)
            info.create_system = 3
            full = os.path.join(outside, rel)
            info.external_attr = os.lstat(full).st_mode << 16
            z.writestr(info, os.readlink(full).encode() if os.path.islink(full) else read(full))
        z.writestr(".patchwell/manifest.json", b'{"format": 1, "version": "3.0.0", "layout": "tree"}')
    subprocess.run([SIGN, "sign", os.path.join(keys, "p.key"), evil], check=True)
    proc = start([descriptor(served, server, "evil", server.url("/evil.zip")), app, "1", "0"])
    check(sits_in_box(proc, server, "/evil.zip.sig"), "link leaving the folder: no error box")
    check(snapshot(app_dir, skip=DOWNLOAD) == installed, "link leaving the folder changed the folder")
    end(proc)

    run_transfer_cases(tmp, served, keys, server, app_dir)


def run_transfer_cases(tmp, served, keys, server, app_dir):
    app = os.path.join(app_dir, "app")
    # A download cut at about 40 %: Patchwell stops with the bytes kept; the next start asks only for
    # the rest (Range, If-Range) and installs.
    folder = pack(tmp, served, keys, "3.0.0", "v3")
    write(os.path.join(folder, "big.bin"), os.urandom(3 << 20))
    subprocess.run([PACK, "--version", "3.0.0", "--key", os.path.join(keys, "p.key"), "--sign-tool", SIGN,
                    folder, os.path.join(served, "v3.zip")], check=True)
    size = os.path.getsize(os.path.join(served, "v3.zip"))
    cut = size * 2 // 5
    proc = start([descriptor(served, server, "v3cut", server.url("/v3.zip?cut=%d" % cut)), app, "1", "0"])
    check(sits_in_box(proc, server, "/v3.zip?cut"), "cut download: no error box")
    end(proc)
    check(os.path.getsize(app + ".zip") == cut, "cut download: the kept bytes are not the ones that arrived")
    proc = start([descriptor(served, server, "v3", server.url("/v3.zip")), app, "1", "0"])
    check(proc.wait(timeout=120) == 0, "resumed download: exit status %s" % proc.returncode)
    check(json.loads(read(os.path.join(app_dir, ".patchwell/manifest.json")))["version"] == "3.0.0",
          "resumed download: not installed")
    check(read(os.path.join(app_dir, "big.bin")) == read(os.path.join(folder, "big.bin")), "resumed: big.bin differs")
    package_answers = [a for a in server.answers() if a[0].split("?")[0] == "GET /v3.zip"]
    ranges = [a[1].get("range", "") for a in package_answers]
    check(any(r.startswith("bytes=") and int(r[6:].split("-")[0]) > 0 for r in ranges),
          "no Range request past 0: %s" % ranges)
    served_bytes = sum(a[2] or 0 for a in package_answers)
    check(served_bytes < 1.3 * size, "served %d bytes for a package of %d" % (served_bytes, size))
    check(not os.path.exists(app + ".zip") and not os.path.exists(app + ".zip.part-validator"),
          "the package or its validator stayed after the update")

    # A package behind a 302: followed with the publisher key, an error without it.
    pack(tmp, served, keys, "4.0.0", "v4")
    behind = server.url("/redirect?to=/v4.zip")
    proc = start([descriptor(served, server, "v4", behind), app, "1", "0"])
    check(proc.wait(timeout=120) == 0, "redirected package with a key: exit status %s" % proc.returncode)
    check(json.loads(read(os.path.join(app_dir, ".patchwell/manifest.json")))["version"] == "4.0.0",
          "redirected package with a key: not installed")
    # A kept package of full length whose bytes are wrong: its resume gets 416 (nothing lies past its
    # end) and its signature fails; it is discarded and fetched afresh once, then installs.
    pack(tmp, served, keys, "5.0.0", "v5")
    v5 = os.path.join(served, "v5.zip")
    spoiled = bytearray(read(v5))
    spoiled[len(spoiled) // 2] ^= 0xFF
    write(app + ".zip", bytes(spoiled), 0o600)
    served_state = os.stat(v5)
    write(app + ".zip.part-validator", b'"%x-%x"\n' % (served_state.st_size, served_state.st_mtime_ns))
    proc = start([descriptor(served, server, "v5", server.url("/v5.zip")), app, "1", "0"])
    check(proc.wait(timeout=120) == 0, "spoiled kept package: exit status %s" % proc.returncode)
    check(json.loads(read(os.path.join(app_dir, ".patchwell/manifest.json")))["version"] == "5.0.0",
          "spoiled kept package: not installed")
    ranges = [a[1].get("range", "") for a in server.answers() if a[0] == "GET /v5.zip"]
    check(ranges == ["bytes=%d-" % served_state.st_size, ""], "spoiled kept package: requests %s" % ranges)

    plain_dir = os.path.join(tmp, "No Key")
    old_application(plain_dir)
    before = snapshot(plain_dir)
    proc = start([descriptor(served, server, "v4nokey", behind), os.path.join(plain_dir, "app"), "1", "0"])
    check(sits_in_box(proc, server, "/redirect?to=/v4.zip"), "redirect without a key: no error box")
    check(snapshot(plain_dir, skip=DOWNLOAD) == before, "redirect without a key changed the folder")
    end(proc)


if __name__ == "__main__":
    sys.exit(main())
