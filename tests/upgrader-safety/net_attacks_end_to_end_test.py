#!/usr/bin/env python3
"""Attacks on the update's safety net, end to end: the real patchwell against the loopback test
server, each application folder beside a "victim" folder outside it.

Usage: net_attacks_end_to_end_test.py PATCHWELL SOURCE_DIR

The safety net's own files (its backups, their journals, the kept manifest) must be impossible to plant
or to follow out of the application folder. Each package attack is one row of a table: an unsigned
tree (or flat) package that tries to plant a backup, or a folder whose link would lead the manifest
out. The attacked start must end in its box (the refusal, or the retry question after a run that fell
short) and is ended by its PID; two more starts with an empty descriptor follow, as the next starts
of the application would run. After each start the application folder and the victim folder are
byte-identical to what they were before.

The local-user row needs root: it creates a user, gives it the folder, lets it plant a backup whose
journal leads through a link into a root-only folder, and starts patchwell as root. The user is
removed at the end; without root the row is skipped.
"""
import os
import pwd
import shutil
import subprocess
import sys
import tempfile
import time
import zipfile

PATCHWELL, SOURCE_DIR = sys.argv[1], sys.argv[2]
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "support"))
from folder_checks import check, end, finish, snapshot, wait_until, write  # noqa: E402
from loopback_server import LoopbackServer  # noqa: E402

# The package being downloaded and its validator, beside the application while Patchwell runs.
DOWNLOAD = {"app.zip", "app.zip.part-validator"}
HELD = ".patchwell-backup.held-7"


def start(args):
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", no_proxy="127.0.0.1,localhost")
    return subprocess.Popen([PATCHWELL] + args, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def journal_head(folder):
    """A journal's header and folder line, as a run of that folder writes them: the strongest plant,
    one that even names the folder it is planted in."""
    st = os.stat(folder)
    return b"patchwell-backup-journal 1\nF %d %d\n" % (st.st_dev, st.st_ino)


# A journal without the folder line, as the first form of the journal was written.
PLAIN_JOURNAL = b"patchwell-backup-journal 1\nC data/important\nK 0 data/newdir\n"


def planted_journal(app_dir):
    return journal_head(app_dir) + b"C data/important\nK 0 data/newdir\n"


def make_package(path, entries, tree=True):
    """A package of (name, bytes) entries, a name ending with '/' a folder entry, after the new app and
    a manifest of version 2.0.0."""
    manifest = b'{"format": 1, "version": "2.0.0", "layout": "%s"}' % (b"tree" if tree else b"flat")
    with zipfile.ZipFile(path, "w") as z:
        for name, data in [(".patchwell/manifest.json", manifest), ("app", b"#!/bin/sh\necho new\n")] + entries:
            info = zipfile.ZipInfo(name)
            info.create_system = 3
            info.external_attr = (0o40755 if name.endswith("/") else 0o100644) << 16
            z.writestr(info, data)


def planted_backup(prefix, app_dir, journal=None):
    return [(prefix + "/", b""), (prefix + "/0/", b""), (prefix + "/journal", journal or planted_journal(app_dir))]


# label, the package's entries for the folder, its layout, what the folder holds beyond the common part
ATTACKS = [
    ("held backup planted by ./ names", lambda d: planted_backup("./" + HELD, d, PLAIN_JOURNAL), True, {}),
    ("held backup naming the folder planted by ./ names", lambda d: planted_backup("./" + HELD, d), True, {}),
    ("held backup planted by plain names", lambda d: planted_backup(HELD, d), True, {}),
    ("held backup planted in the live backup", lambda d: planted_backup(".patchwell-backup/" + HELD, d), True, {}),
    ("the live backup's journal replaced", lambda d: [(".patchwell-backup/journal", planted_journal(d))], True, {}),
    ("a retired backup planted", lambda d: planted_backup(".patchwell-backup.done", d), True, {}),
    ("the installed release forged", lambda d: [(".patchwell/release.json", b"{}")], True, {}),
    ("a file through a . part", lambda d: [("plugins/./x.so", b"x")], True, {}),
    ("a file through the folder's link out", lambda d: [("data/planted", b"x")], True, {}),
    ("a flat manifest through a .patchwell link", lambda d: [], False, {".patchwell": "../victim"}),
]


class Folder:
    """An application folder and the victim folder beside it; data -> ../victim in the folder."""

    def __init__(self, tmp, name, links):
        self.root = os.path.join(tmp, name)
        self.app_dir = os.path.join(self.root, "My App")
        self.victim = os.path.join(self.root, "victim")
        self.app = os.path.join(self.app_dir, "app")
        write(self.app, b"#!/bin/sh\necho old\n", 0o755)
        write(os.path.join(self.app_dir, "plugins", "csv.so"), b"csv 1.0")
        write(os.path.join(self.victim, "important"), b"the victim's", 0o600)
        for link, target in dict({"data": "../victim"}, **links).items():
            os.symlink(target, os.path.join(self.app_dir, link))
        self.before = self.state()

    def state(self):
        return snapshot(self.app_dir, skip=DOWNLOAD), snapshot(self.victim)

    def unchanged(self, label):
        app, victim = self.state()
        check(app == self.before[0], "%s: the folder changed: %s" % (label, sorted(set(app) ^ set(self.before[0]))
                                                                     or "contents"))
        check(victim == self.before[1], "%s: the victim changed: %s" % (label, sorted(set(victim) ^ set(self.before[1]))
                                                                        or "contents"))


def sits_in_box(proc, server, request):
    """Fetched `request`, then stays (in its box) without ending."""
    if not wait_until(lambda: any(r.startswith("GET " + request) for r in server.requests()), 60):
        return False
    time.sleep(1.5)
    return proc.poll() is None


def later_starts(server, folder, label):
    """The application's next starts: an empty descriptor, nothing to do, nothing changed."""
    for n in (2, 3):
        proc = start([server.url("/status/204"), folder.app, "1", "0"])
        try:
            status = proc.wait(timeout=60)
        except subprocess.TimeoutExpired:
            status = "still running"
        end(proc)
        check(status == 0, "%s: start %d ended with %s" % (label, n, status))
        folder.unchanged("%s, after start %d" % (label, n))


def run_package_attacks(tmp, served, server):
    for index, (label, entries, tree, links) in enumerate(ATTACKS):
        folder = Folder(tmp, "attack%d" % index, links)
        name = "attack%d" % index
        make_package(os.path.join(served, name + ".zip"), entries(folder.app_dir), tree)
        write(os.path.join(served, name + ".txt"), ("package=%s\r\nnotes\r\n" % server.url("/%s.zip" % name)).encode())
        proc = start([server.url("/%s.txt" % name), folder.app, "1", "0"])
        check(sits_in_box(proc, server, "/%s.zip" % name), "%s: not refused in a box (status %s)" % (label, proc.poll()))
        end(proc)
        folder.unchanged(label)
        later_starts(server, folder, label)


def run_local_user_attack(tmp, server):
    label = "a local user's planted backup"
    if os.geteuid() != 0 or not shutil.which("useradd"):
        print("skipped without root and useradd: %s" % label, flush=True)
        return
    user = "pwsafety%d" % os.getpid()
    subprocess.run(["useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin", user], check=True)
    try:
        uid, gid = pwd.getpwnam(user).pw_uid, pwd.getpwnam(user).pw_gid
        root = os.path.join(tmp, "local-user")
        app_dir = os.path.join(root, "My App")
        rootdir = os.path.join(root, "rootdir")
        write(os.path.join(rootdir, "victim"), b"root only", 0o600)
        os.chmod(rootdir, 0o700)
        write(os.path.join(app_dir, "app"), b"#!/bin/sh\necho old\n", 0o755)
        # What the user, who owns the folder, leaves there (made here and given to the user: the same
        # files as the user would make).
        backup = os.path.join(app_dir, ".patchwell-backup")
        write(os.path.join(backup, "0"), b"planted by the user")
        write(os.path.join(backup, "journal"), b"patchwell-backup-journal 1\nC esc/victim\nK 0 esc/planted\n")
        os.symlink("../rootdir", os.path.join(app_dir, "esc"))
        for path in [app_dir, os.path.join(app_dir, "app"), backup, os.path.join(backup, "0"),
                     os.path.join(backup, "journal"), os.path.join(app_dir, "esc")]:
            os.lchown(path, uid, gid)
        before = snapshot(app_dir), snapshot(rootdir)
        for n in (1, 2):
            proc = start([server.url("/status/204"), os.path.join(app_dir, "app"), "1", "0"])
            time.sleep(3)
            # Refused and said so: the start stops in its box instead of ending quietly.
            check(proc.poll() is None, "%s: start %d was not stopped by the refusal (status %s)" %
                  (label, n, proc.poll()))
            end(proc)
            check(snapshot(rootdir) == before[1], "%s: the root-only folder changed after start %d" % (label, n))
            check(snapshot(app_dir) == before[0], "%s: the folder changed after start %d" % (label, n))
            owned = [f for f in os.listdir(rootdir) if os.lstat(os.path.join(rootdir, f)).st_uid == uid]
            check(not owned, "%s: the user owns %s in the root-only folder" % (label, owned))
    finally:
        subprocess.run(["userdel", user], check=False)


def main():
    with tempfile.TemporaryDirectory() as tmp:
        served = os.path.join(tmp, "served")
        os.makedirs(served)
        server = LoopbackServer(served, os.path.join(tmp, "server.log"))
        try:
            run_package_attacks(tmp, served, server)
            run_local_user_attack(tmp, server)
        finally:
            server.stop()
    return finish("safety net attacks end to end: all checks passed")


if __name__ == "__main__":
    sys.exit(main())
