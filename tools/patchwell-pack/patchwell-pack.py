#!/usr/bin/python3
"""patchwell-pack: builds a tree update package from a release folder, and signs it.

Usage: patchwell-pack --version VERSION [--remove PATH]... [--key KEYFILE] [--sign-tool PATH]
                      FOLDER PACKAGE
       patchwell-pack --help | --version

Every file below FOLDER is stored under its path relative to FOLDER (deflated), every folder as a
folder entry, every symbolic link as a link entry holding its link text (a link must be relative and
stay inside FOLDER: Patchwell refuses any other). The package's manifest .patchwell/manifest.json
says format 1, the given VERSION, layout "tree" and the --remove paths (files the new version no
longer ships; removed from the application folder in the same update). With --key the package is
signed with patchwell-sign (PACKAGE.sig beside it); publish both.

Exit status 0 on success, 1 with a message on stderr otherwise.
"""
import argparse
import json
import os
import posixpath
import re
import shutil
import stat
import subprocess
import sys
import time
import zipfile

MANIFEST = ".patchwell/manifest.json"
# The release this tool belongs to; the build writes it into the copy it installs.
TOOL_VERSION = "@PROJECT_VERSION@"


class Failure(Exception):
    pass


def check_version(text):
    if not re.fullmatch(r"[0-9]{1,18}(\.[0-9]{1,18})*", text):
        raise Failure("version %r is not dot-separated numbers" % text)
    return text


def check_removal(path):
    parts = path.split("/")
    if (not path or path.startswith("/") or "\\" in path or any(p in ("", ".", "..") for p in parts)
            or parts[0] in (".patchwell", ".patchwell-backup", ".patchwell-backup.done")):
        raise Failure("--remove %r is not a path inside the application folder" % path)
    return path


def zip_info(name, path_stat):
    info = zipfile.ZipInfo(name, time.localtime(max(path_stat.st_mtime, 315532800))[:6])
    info.create_system = 3  # Unix: the mode travels in the high half of the external attributes
    info.external_attr = (path_stat.st_mode & 0xFFFF) << 16
    if stat.S_ISDIR(path_stat.st_mode):
        info.external_attr |= 0x10  # the DOS folder bit as well
    return info


def link_stays_inside(relative_link, target):
    if target.startswith("/"):
        return False
    resolved = posixpath.normpath(posixpath.join(posixpath.dirname(relative_link), target))
    return resolved != ".." and not resolved.startswith("../")


def entries(folder):
    """(relative name, full path) of everything below folder, folders before what they hold."""
    for dirpath, dirnames, filenames in os.walk(folder):
        dirnames.sort()
        rel_dir = os.path.relpath(dirpath, folder)
        # os.walk lists links to folders among the folders; they are links all the same.
        for name in sorted(dirnames + filenames):
            full = os.path.join(dirpath, name)
            rel = name if rel_dir == "." else rel_dir.replace(os.sep, "/") + "/" + name
            yield rel, full


def write_package(folder, package, manifest):
    temp = package + ".part"
    with zipfile.ZipFile(temp, "w", zipfile.ZIP_DEFLATED, allowZip64=True) as out:
        for rel, full in entries(folder):
            if rel == MANIFEST or rel == ".patchwell":
                continue  # written below from the options
            st = os.lstat(full)
            if stat.S_ISLNK(st.st_mode):
                target = os.readlink(full)
                if not link_stays_inside(rel, target):
                    raise Failure("link %s -> %s leaves the folder" % (rel, target))
                out.writestr(zip_info(rel, st), target.encode(), zipfile.ZIP_STORED)
            elif stat.S_ISDIR(st.st_mode):
                out.writestr(zip_info(rel + "/", st), b"", zipfile.ZIP_STORED)
            elif stat.S_ISREG(st.st_mode):
                info = zip_info(rel, st)
                info.compress_type = zipfile.ZIP_DEFLATED
                with open(full, "rb") as src, out.open(info, "w", force_zip64=st.st_size >= 0x7FFFFFFF) as dst:
                    shutil.copyfileobj(src, dst, 1 << 20)
            else:
                raise Failure("%s is neither a file, a folder nor a link" % rel)
        now = time.localtime()[:6]
        folder_info = zipfile.ZipInfo(".patchwell/", now)
        folder_info.create_system = 3
        folder_info.external_attr = (stat.S_IFDIR | 0o755) << 16 | 0x10
        out.writestr(folder_info, b"")
        manifest_info = zipfile.ZipInfo(MANIFEST, now)
        manifest_info.create_system = 3
        manifest_info.external_attr = (stat.S_IFREG | 0o644) << 16
        manifest_info.compress_type = zipfile.ZIP_DEFLATED
        out.writestr(manifest_info, json.dumps(manifest, indent=2) + "\n")
    os.replace(temp, package)


def find_sign_tool(explicit):
    if explicit:
        return explicit
    here = os.path.dirname(os.path.realpath(sys.argv[0]))
    for candidate in (os.path.join(here, "patchwell-sign"),
                      os.path.join(here, "..", "patchwell-sign", "patchwell-sign")):
        if os.access(candidate, os.X_OK):
            return candidate
    found = shutil.which("patchwell-sign")
    if not found:
        raise Failure("patchwell-sign not found (give it with --sign-tool)")
    return found


def main(argv):
    # Like every tool of the release, "--version" alone names the tool's own version; followed by a
    # value it is the package's version.
    if argv == ["--version"]:
        print("patchwell-pack %s" % TOOL_VERSION)
        return 0
    parser = argparse.ArgumentParser(prog="patchwell-pack", description=__doc__.split("\n\n")[0])
    parser.add_argument("--version", required=True, type=check_version, help="the release's version")
    parser.add_argument("--remove", action="append", default=[], type=check_removal,
                        help="a path the new version no longer ships (repeatable)")
    parser.add_argument("--key", help="the publisher's private key (patchwell-sign keygen)")
    parser.add_argument("--sign-tool", help="the patchwell-sign program to sign with")
    parser.add_argument("folder")
    parser.add_argument("package")
    try:
        args = parser.parse_args(argv)
    except SystemExit as e:
        return 0 if e.code == 0 else 1
    try:
        if not os.path.isdir(args.folder):
            raise Failure("%s is not a folder" % args.folder)
        manifest = {"format": 1, "version": args.version, "layout": "tree"}
        if args.remove:
            manifest["remove"] = args.remove
        write_package(args.folder, args.package, manifest)
        if args.key:
            done = subprocess.run([find_sign_tool(args.sign_tool), "sign", args.key, args.package],
                                  stderr=subprocess.PIPE, text=True)
            if done.returncode != 0:
                raise Failure(done.stderr.strip() or "signing failed")
    except (Failure, OSError) as e:
        print("patchwell-pack: %s" % e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
