#!/usr/bin/env python3
"""patchwell-pack against independent readers: Python's zipfile and a local-header reader written
here for the package, hashlib for digests, openssl for the signatures and date arithmetic by hand.

Usage: patchwell_pack_test.py PATCHWELL_PACK PATCHWELL_SIGN SOURCE_DIR
"""
import base64
import hashlib
import json
import os
import stat
import struct
import subprocess
import sys
import tempfile
import time
import zipfile

PACK, SIGN, SOURCE_DIR = sys.argv[1:4]
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "support"))
from folder_checks import check, finish, read, write  # noqa: E402


def run(args):
    done = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return done.returncode, done.stderr.decode()


def release_folder(folder):
    # Crosses the 1 MiB pieces with matches reaching back over the seam, and an exact multiple of it.
    write(os.path.join(folder, "app"), b"#!/bin/sh\necho 2\n", 0o755)
    write(os.path.join(folder, "data/repeat.bin"), (os.urandom(5000) * 700)[:3500000])
    write(os.path.join(folder, "data/exact.bin"), os.urandom(1 << 20))
    write(os.path.join(folder, "data/empty"), b"")
    write(os.path.join(folder, "licence.txt"), b"licence\n", 0o444)
    write(os.path.join(folder, "lib/libacme.so.2.1"), os.urandom(70000), 0o755)
    os.symlink("libacme.so.2.1", os.path.join(folder, "lib/libacme.so"))
    os.symlink("../lib/libacme.so", os.path.join(folder, "data/acme"))
    write(os.path.join(folder, ".patchwell/release.json"), b"an installed folder's state, never packed")


def files_of(folder):
    """path -> (bytes or link text, st_mode) of everything below folder but .patchwell."""
    result = {}
    for dirpath, dirnames, filenames in os.walk(folder):
        for name in dirnames + filenames:
            full = os.path.join(dirpath, name)
            rel = os.path.relpath(full, folder)
            if rel.split("/")[0] == ".patchwell":
                continue
            st = os.lstat(full)
            if stat.S_ISLNK(st.st_mode):
                result[rel] = (os.readlink(full).encode(), st.st_mode)
            elif stat.S_ISDIR(st.st_mode):
                result[rel + "/"] = (b"", st.st_mode)
            else:
                result[rel] = (read(full), st.st_mode)
    return result


def check_package(package, folder, remove):
    check(subprocess.run(["unzip", "-tq", package], stdout=subprocess.DEVNULL).returncode == 0,
          "unzip -t finds errors in %s" % package)
    expected = files_of(folder)
    with zipfile.ZipFile(package) as z:
        names = z.namelist()
        check(names[-2:] == [".patchwell/", ".patchwell/manifest.json"], "the manifest is not last: %s" % names[-2:])
        manifest = json.loads(z.read(".patchwell/manifest.json"))
        want = {"format": 1, "version": "2.0.0", "layout": "tree"}
        if remove:
            want["remove"] = remove
        check(manifest == want, "manifest %s" % manifest)
        got = {i.filename: (z.read(i), i.external_attr >> 16) for i in z.infolist()
               if not i.filename.startswith(".patchwell")}
        check(set(got) == set(expected), "entries differ: %s" % (set(got) ^ set(expected)))
        for name, (data, mode) in expected.items():
            check(got[name] == (data, mode), "%s differs (mode %o, want %o)" % (name, got[name][1], mode))
        methods = {i.filename: i.compress_type for i in z.infolist()}
        check(methods["data/repeat.bin"] == zipfile.ZIP_DEFLATED and methods["lib/libacme.so"] == zipfile.ZIP_STORED,
              "methods %s" % methods)
        check(z.getinfo("data/repeat.bin").compress_size < 200000, "the repeating file did not deflate across pieces")


def verify_signature(pub, data, signature, tmp):
    with open(os.path.join(tmp, "m"), "wb") as f:
        f.write(data)
    with open(os.path.join(tmp, "s"), "wb") as f:
        f.write(signature)
    return subprocess.run(["openssl", "pkeyutl", "-verify", "-pubin", "-inkey", pub, "-rawin", "-in",
                           os.path.join(tmp, "m"), "-sigfile", os.path.join(tmp, "s")],
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


def local_header_length(package, offset):
    with open(package, "rb") as f:
        f.seek(offset)
        fields = f.read(30)
    check(fields[:4] == b"PK\x03\x04", "no local header at %d" % offset)
    name_length, extra_length = struct.unpack("<HH", fields[26:30])
    return 30 + name_length + extra_length


def check_publication(tmp, folder, keys):
    out = os.path.join(tmp, "out")
    write(os.path.join(tmp, "notes.txt"), b"Version 2.0.0\r\n- faster\r\n")
    before = int(time.time())
    code, err = run([PACK, "--version", "2.0.0", "--key", os.path.join(keys, "p.key"), "--app-id", "org.example.tool",
                     "--channel", "beta", "--expires", "2d", "--notes", os.path.join(tmp, "notes.txt"),
                     "--url-base", "http://127.0.0.1:9/rel", folder, out])
    after = int(time.time())
    check(code == 0, "publication: status %d %s" % (code, err))
    package = os.path.join(out, "org.example.tool-2.0.0.zip")
    check(sorted(os.listdir(out)) == ["org.example.tool-2.0.0.zip", "org.example.tool-2.0.0.zip.sig", "update.txt",
                                      "update.txt.release"], "published %s" % sorted(os.listdir(out)))
    check_package(package, folder, [])
    check(read(os.path.join(out, "update.txt")) ==
          b"package=http://127.0.0.1:9/rel/org.example.tool-2.0.0.zip\r\nVersion 2.0.0\r\n- faster\r\n",
          "update.txt %r" % read(os.path.join(out, "update.txt")))
    check(verify_signature(os.path.join(keys, "p.pub"), read(package),
                           base64.b64decode(read(package + ".sig")), tmp), "the package signature does not verify")

    envelope = json.loads(read(os.path.join(out, "update.txt.release")))
    text = envelope["release"]
    signature = base64.b64decode(envelope["signatures"][0]["signature"])
    check(verify_signature(os.path.join(keys, "p.pub"), b"patchwell release record 1\n" + text.encode(), signature,
                           tmp), "the record's signature does not verify over the documented bytes")
    raw = subprocess.run(["openssl", "pkey", "-pubin", "-in", os.path.join(keys, "p.pub"), "-outform", "DER"],
                         stdout=subprocess.PIPE, check=True).stdout[-32:]
    check(envelope["signatures"][0]["key"] == hashlib.sha256(raw).hexdigest()[:16], "the key id")
    record = json.loads(text)
    check((record["app_id"], record["channel"], record["version"]) == ("org.example.tool", "beta", "2.0.0"),
          "identity %s" % record)
    check(before <= record["sequence"] <= after, "sequence %d not the publication time" % record["sequence"])
    expires = time.mktime(time.strptime(record["expires"], "%Y-%m-%dT%H:%M:%SZ")) - time.timezone
    check(before + 2 * 86400 <= expires <= after + 2 * 86400, "expires %s is not in 2 days" % record["expires"])
    data = read(package)
    check(record["package"] == {"url": "http://127.0.0.1:9/rel/org.example.tool-2.0.0.zip", "size": len(data),
                                "sha256": hashlib.sha256(data).hexdigest()}, "package %s" % record["package"])
    expected = files_of(folder)
    listed = {f["path"]: f for f in record["files"]}
    check(set(listed) == {n for n in expected if not n.endswith("/")} | {".patchwell/manifest.json"},
          "files listed %s" % sorted(listed))
    with zipfile.ZipFile(package) as z:
        for path, f in listed.items():
            info = z.getinfo(path)
            content = z.read(info)
            check(f["size"] == len(content) and f["sha256"] == hashlib.sha256(content).hexdigest(),
                  "%s: size or digest" % path)
            check(f["mode"] == info.external_attr >> 16, "%s: mode" % path)
            check(f.get("link", "") == (content.decode() if stat.S_ISLNK(f["mode"]) else ""), "%s: link" % path)
            check((f["offset"], f["compressed"], f["method"]) ==
                  (info.header_offset, info.compress_size, info.compress_type), "%s: place in the package" % path)
            check(f["header"] == local_header_length(package, f["offset"]), "%s: header length" % path)

    # A given sequence and a fixed expiry; a rotated key carries its chain.
    subprocess.run([SIGN, "keygen", os.path.join(keys, "n.key"), os.path.join(keys, "n.pub")], check=True,
                   stdout=subprocess.DEVNULL)
    subprocess.run([SIGN, "rotate", os.path.join(keys, "p.key"), os.path.join(keys, "n.key")], check=True,
                   stdout=subprocess.DEVNULL)
    out2 = os.path.join(tmp, "out2")
    code, err = run([PACK, "--version", "2.0.0", "--key", os.path.join(keys, "n.key"), "--app-id", "org.example.tool",
                     "--sequence", "42", "--expires", "2030-05-06T07:08:09+02:00", "--url-base", "http://h/", folder,
                     out2])
    check(code == 0, "rotated key: status %d %s" % (code, err))
    envelope = json.loads(read(os.path.join(out2, "update.txt.release")))
    record = json.loads(envelope["release"])
    check((record["sequence"], record["expires"], record["channel"]) == (42, "2030-05-06T05:08:09Z", "stable"),
          "given sequence and expiry: %s" % record)
    check(len(envelope.get("keys", [])) == 1, "the chain is not carried: %s" % envelope.get("keys"))
    check(read(os.path.join(out2, "update.txt")) == b"package=http://h/org.example.tool-2.0.0.zip\r\n",
          "update.txt without notes")
    code, err = run([SIGN, "verify-release", os.path.join(keys, "p.pub"), os.path.join(out2, "update.txt.release")])
    check(code == 0, "a record signed by the rotated key is refused for the old key: %s" % err)


def main():
    with tempfile.TemporaryDirectory() as tmp:
        keys = os.path.join(tmp, "keys")
        os.makedirs(keys)
        subprocess.run([SIGN, "keygen", os.path.join(keys, "p.key"), os.path.join(keys, "p.pub")], check=True,
                       stdout=subprocess.DEVNULL)
        folder = os.path.join(tmp, "release")
        release_folder(folder)

        # The package form, as before: PACKAGE and PACKAGE.sig.
        package = os.path.join(tmp, "app.zip")
        code, err = run([PACK, "--version", "2.0.0", "--remove", "README.old", "--key", os.path.join(keys, "p.key"),
                         "--sign-tool", SIGN, folder, package])
        check(code == 0, "package form: status %d %s" % (code, err))
        check_package(package, folder, ["README.old"])
        check(run([SIGN, "verify", os.path.join(keys, "p.pub"), package])[0] == 0, "package form: signature")

        check_publication(tmp, folder, keys)

        # Refusals: status 1 with the reason, nothing left behind.
        bad = os.path.join(tmp, "bad")
        release_folder(bad)
        os.symlink("../../etc/passwd", os.path.join(bad, "data/evil"))
        for label, args, message in [
                ("a link leaving the folder", ["--version", "1.0", bad, os.path.join(tmp, "bad.zip")],
                 "link data/evil -> ../../etc/passwd leaves the folder"),
                ("a version of words", ["--version", "two", folder, os.path.join(tmp, "x.zip")], "not dot-separated"),
                ("a removal leaving the folder", ["--version", "1", "--remove", "../x", folder, os.path.join(tmp, "x.zip")],
                 "is not a path inside the application folder"),
                ("a record without a key", ["--version", "1", "--app-id", "a", "--url-base", "http://h", folder,
                                            os.path.join(tmp, "o")], "go together"),
                ("a bad expiry", ["--version", "1", "--key", os.path.join(keys, "p.key"), "--app-id", "a", "--url-base",
                                  "http://h", "--expires", "soon", folder, os.path.join(tmp, "o")], "--expires soon")]:
            code, err = run([PACK] + args)
            check(code == 1 and message in err, "%s: status %d, %r" % (label, code, err))
        check(not [n for n in os.listdir(tmp) if n.startswith(("bad.zip", "x.zip"))], "a refused run left files")
        code, out = subprocess.run([PACK, "--version"], stdout=subprocess.PIPE).returncode, None
        check(code == 0, "--version alone")
    return finish("patchwell-pack: all checks passed")


if __name__ == "__main__":
    sys.exit(main())
