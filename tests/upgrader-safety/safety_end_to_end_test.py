#!/usr/bin/env python3
"""Whole-or-nothing updates and publisher signatures, end to end: the real patchwell program against
the loopback test server, on an application folder in a temporary directory.

Usage: safety_end_to_end_test.py PATCHWELL PATCHWELL_SIGN SOURCE_DIR

After every failed update each file of the folder must be byte for byte (and mode for mode) the old
one; after every successful one, the new one. A failure shows a modal box (error or retry question);
the test waits until the program sits in it, checks the folder, and ends the program by its PID.
"""
import ctypes
import os
import random
import struct
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time

PATCHWELL, SIGN, SOURCE_DIR = sys.argv[1], sys.argv[2], sys.argv[3]
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "support"))
from folder_checks import check, difference, end, finish, read, snapshot, wait_until, write  # noqa: E402
from loopback_server import LoopbackServer  # noqa: E402

BACKUP = ".patchwell-backup"


class FolderWatch:
    """inotify on the application folder: tells when an update run began and when it was over (its
    backup folder renamed away for deletion), without guessing from timing."""
    IN_MOVED_FROM, IN_CREATE, IN_NONBLOCK = 0x40, 0x100, 0o4000

    def __init__(self, folder):
        self.libc = ctypes.CDLL("libc.so.6", use_errno=True)
        self.fd = self.libc.inotify_init1(self.IN_NONBLOCK)
        assert self.fd >= 0, "inotify_init1 failed"
        assert self.libc.inotify_add_watch(self.fd, folder.encode(), self.IN_MOVED_FROM | self.IN_CREATE) >= 0
        self.events = []

    def poll(self):
        try:
            data = os.read(self.fd, 65536)
        except BlockingIOError:
            return
        pos = 0
        while pos + 16 <= len(data):
            _, mask, _, length = struct.unpack_from("iIII", data, pos)
            name = data[pos + 16:pos + 16 + length].rstrip(b"\0").decode()
            self.events.append((mask, name))
            pos += 16 + length

    def began(self):
        self.poll()
        return any(m & self.IN_CREATE and n == BACKUP for m, n in self.events)

    def ended(self):
        self.poll()
        return any(m & self.IN_MOVED_FROM and n == BACKUP for m, n in self.events)

    def close(self):
        os.close(self.fd)


def start(args, limit_file_size=None):
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")

    def preexec():
        if limit_file_size:
            # Writes past the limit fail with EFBIG instead of killing the program.
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit_file_size, limit_file_size))

    return subprocess.Popen([PATCHWELL] + args, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            preexec_fn=preexec)


class Case:
    """A fresh application folder holding the old release, and the new release served as a package."""

    OLD = {"app": (b"#!/bin/sh\necho old\n", 0o755), "data1.txt": (b"old one\n", 0o644),
           "big.bin": (b"old big\n" * 1000, 0o644), "keep.bin": (b"\x00\x01untouched", 0o600)}

    def __init__(self, tmp, server, name):
        self.dir = os.path.join(tmp, name)
        self.app_dir = os.path.join(self.dir, "My App")
        os.makedirs(self.app_dir)
        self.app = os.path.join(self.app_dir, "app")
        self.server = server
        for f, (data, mode) in Case.OLD.items():
            write(os.path.join(self.app_dir, f), data, mode)
        for i in range(60):
            write(os.path.join(self.app_dir, "lib%02d.dat" % i), b"old lib %d\n" % i * 50)
        self.old = snapshot(self.app_dir)
        self.watch = FolderWatch(self.app_dir)

    def new_state(self, release):
        state = dict(self.old)
        for f in os.listdir(release):
            path = os.path.join(release, f)
            state[f] = ("file", read(path), os.stat(path).st_mode & 0o7777)
        return state

    def descriptor(self, served, package_path):
        name = "update-%s.txt" % os.path.basename(self.dir)
        write(os.path.join(served, name), ("package=%s\r\nnotes\r\n" % self.server.url(package_path)).encode())
        return self.server.url("/" + name)

    def settled_in_box(self, proc, request, extracts=True):
        """Waits until the program fetched `request`, ran the extraction to its end when `extracts`
        (else never began one), and sits in a modal box."""
        watch = self.watch
        if not wait_until(lambda: any(r.startswith("GET " + request) for r in self.server.requests()), 60):
            return False
        if extracts:
            if not wait_until(lambda: watch.ended() or proc.poll() is not None, 120):
                return False
            wait_until(lambda: proc.poll() is not None, 0.3)
        else:
            wait_until(lambda: watch.began() or proc.poll() is not None, 1.5)
            if watch.began():
                return False
        return proc.poll() is None and not os.path.exists(os.path.join(self.app_dir, BACKUP))


def make_release(tmp):
    """The new release: replaced files with other modes, a large compressible file, new files."""
    release = os.path.join(tmp, "release")
    os.makedirs(release)
    write(os.path.join(release, "app"), b"#!/bin/sh\necho new\n", 0o755)
    write(os.path.join(release, "data1.txt"), b"new one, longer\n", 0o600)
    rng = random.Random(7)
    write(os.path.join(release, "big.bin"),
          b"".join(b"line %d %d\n" % (i, rng.randrange(10)) for i in range(400000)))
    write(os.path.join(release, "added.txt"), b"added\n")
    for i in range(0, 80):
        write(os.path.join(release, "lib%02d.dat" % i), b"new lib %d\n" % i * 3000)
    return release


def zip_release(release, package, order):
    subprocess.run(["zip", "-q", "-X", "-j", package] + [os.path.join(release, f) for f in order], check=True)


def corrupt_entry(package, name):
    """Makes the deflate data of one entry start with a reserved block type."""
    data = bytearray(read(package))
    pos = data.find(b"PK\x03\x04")
    while pos >= 0:
        nlen = data[pos + 26] | data[pos + 27] << 8
        xlen = data[pos + 28] | data[pos + 29] << 8
        if data[pos + 30:pos + 30 + nlen] == name.encode():
            assert data[pos + 8] == 8, "entry is not deflated"
            data[pos + 30 + nlen + xlen] = 0xFF
            write(package, bytes(data))
            return
        pos = data.find(b"PK\x03\x04", pos + 1)
    raise AssertionError("entry not found")


def main():
    with tempfile.TemporaryDirectory() as tmp:
        served = os.path.join(tmp, "served")
        os.makedirs(served)
        server = LoopbackServer(served, os.path.join(tmp, "server.log"))
        try:
            release = make_release(tmp)
            order = ["app", "big.bin", "data1.txt", "added.txt"] + ["lib%02d.dat" % i for i in range(80)]
            good = os.path.join(served, "good.zip")
            zip_release(release, good, order)
            run_failure_cases(tmp, served, server, release, order, good)
            run_kill_cases(tmp, served, server, release, good)
            run_unfinished_restore_cases(tmp, served, server, release)
            run_signature_cases(tmp, served, server, release, order, good)
            run_planted_name_cases(tmp, served, server, release)
        finally:
            server.stop()
    return finish("safety end to end: all checks passed")


def run_failure_cases(tmp, served, server, release, order, good):
    # The server drops the connection in the middle of the package.
    case = Case(tmp, server, "dropped")
    proc = start([case.descriptor(served, "/good.zip?cut=%d" % (os.path.getsize(good) // 2)), case.app, "1", "0"])
    check(case.settled_in_box(proc, "/good.zip"), "dropped download: no error box")
    check(snapshot(case.app_dir, skip={"app.zip"}) == case.old,
          "dropped download changed %s" % difference(snapshot(case.app_dir, {"app.zip"}), case.old))
    end(proc)

    # The second entry's deflate data is corrupt (the first entry was already replaced).
    corrupt = os.path.join(served, "corrupt.zip")
    shutil.copy(good, corrupt)
    corrupt_entry(corrupt, "big.bin")
    case = Case(tmp, server, "corrupt")
    proc = start([case.descriptor(served, "/corrupt.zip"), case.app, "1", "0"])
    check(case.settled_in_box(proc, "/corrupt.zip"), "corrupt entry: no error box")
    check(snapshot(case.app_dir, skip={"app.zip"}) == case.old,
          "corrupt entry changed %s" % difference(snapshot(case.app_dir, {"app.zip"}), case.old))
    end(proc)

    # The disk fills up: the package still fits, the large file does not.
    limit = os.path.getsize(good) + 256 * 1024
    check(os.path.getsize(os.path.join(release, "big.bin")) > limit, "big.bin too small for the limit")
    case = Case(tmp, server, "full")
    proc = start([case.descriptor(served, "/good.zip"), case.app, "1", "0"], limit_file_size=limit)
    check(case.settled_in_box(proc, "/good.zip"), "full disk: no retry question")
    check(snapshot(case.app_dir, skip={"app.zip"}) == case.old,
          "full disk changed %s" % difference(snapshot(case.app_dir, {"app.zip"}), case.old))
    end(proc)
    # The same folder, with room again, updates completely.
    proc = start([case.descriptor(served, "/good.zip"), case.app, "1", "0"])
    check(proc.wait(timeout=120) == 0, "update after the full disk failed")
    check(snapshot(case.app_dir) == case.new_state(release),
          "update after the full disk: %s" % difference(snapshot(case.app_dir), case.new_state(release)))


def run_kill_cases(tmp, served, server, release, good):
    # kill -9 while the package is being extracted, at several moments; then a start that only
    # recovers (its descriptor is empty, so it ends at once), then a full update. With a publisher key
    # the download keeps its validator beside the package; a restored run's package and validator go
    # with the restore.
    keys = os.path.join(tmp, "kill-keys")
    os.makedirs(keys)
    subprocess.run([SIGN, "keygen", os.path.join(keys, "k.key"), os.path.join(keys, "k.pub")], check=True)
    shutil.copy(good, os.path.join(served, "kill-signed.zip"))
    subprocess.run([SIGN, "sign", os.path.join(keys, "k.key"), os.path.join(served, "kill-signed.zip")], check=True)
    download = {"app.zip", "app.zip.part-validator"}
    leftovers = 0
    rows = [(0.0, False), (0.05, False), (0.2, False), (0.0, True), (0.05, True)]
    for n, (delay, signed) in enumerate(rows):
        case = Case(tmp, server, "kill%d" % n)
        package = "/good.zip"
        if signed:
            shutil.copy(os.path.join(keys, "k.pub"), os.path.join(case.app_dir, "app.pubkey"))
            case.old = snapshot(case.app_dir)
            package = "/kill-signed.zip"
        backup = os.path.join(case.app_dir, BACKUP)
        proc = start([case.descriptor(served, package), case.app, "1", "0"])
        seen = wait_until(lambda: os.path.exists(backup) or proc.poll() is not None, 60)
        time.sleep(delay)
        proc.kill()
        proc.wait()
        check(seen, "kill %d: the extraction never started" % n)
        left = os.path.exists(backup)
        leftovers += left
        recover = start([server.url("/status/204"), case.app, "1", "0"])
        check(recover.wait(timeout=60) == 0, "kill %d: recovering start did not end" % n)
        after = snapshot(case.app_dir, skip=download)
        check(after in (case.old, case.new_state(release)),
              "kill %d: mixed folder after recovery %s" % (n, difference(after, case.old)))
        if left:
            stayed = [f for f in sorted(download) if os.path.exists(os.path.join(case.app_dir, f))]
            check(not stayed, "kill %d: the interrupted run's %s stayed after its restore" % (n, stayed))
        update = start([case.descriptor(served, package), case.app, "1", "0"])
        check(update.wait(timeout=120) == 0, "kill %d: second update failed" % n)
        check(snapshot(case.app_dir) == case.new_state(release),
              "kill %d: second update left %s" % (n, difference(snapshot(case.app_dir), case.new_state(release))))
    print("kills that left a backup behind: %d of %d" % (leftovers, len(rows)), flush=True)
    check(leftovers > 0, "no kill landed during an extraction")


def journal_head(folder):
    """A journal's header and folder line, as a run of that folder writes them."""
    st = os.stat(folder)
    return b"patchwell-backup-journal 1\nF %d %d\n" % (st.st_dev, st.st_ino)


def leave_unrestorable(case, backup):
    """A killed run's backup that kept keep.bin, and a folder now standing where keep.bin must go back."""
    os.makedirs(backup)
    write(os.path.join(backup, "journal"), journal_head(case.app_dir) + b"K 0 keep.bin\n")
    shutil.copy(os.path.join(case.app_dir, "keep.bin"), os.path.join(backup, "0"))
    os.remove(os.path.join(case.app_dir, "keep.bin"))
    os.makedirs(os.path.join(case.app_dir, "keep.bin", "inside"))


def run_unfinished_restore_cases(tmp, served, server, release):
    # The first start that meets a restore it cannot finish holds the backup and stops in the error box
    # before anything else happens.
    case = Case(tmp, server, "unrestorable")
    held = os.path.join(case.app_dir, BACKUP + ".held-1")
    leave_unrestorable(case, os.path.join(case.app_dir, BACKUP))
    proc = start([case.descriptor(served, "/good.zip"), case.app, "1", "0"])
    check(wait_until(lambda: os.path.exists(held) or proc.poll() is not None, 60), "unrestorable: not held")
    time.sleep(0.5)
    check(proc.poll() is None, "unrestorable: the first start did not stop in the error box")
    check(not any("/update-unrestorable.txt" in r for r in server.requests()),
          "unrestorable: the first start went on to the descriptor")
    check(os.path.exists(os.path.join(held, "journal")), "unrestorable: the journal went")
    end(proc)
    # Once the user was told (the box answered), a start goes on with the update, which commits and
    # retires the held backup; the folder it cannot restore stays as it is.
    write(os.path.join(held, "reported"), b"")
    proc = start([case.descriptor(served, "/good.zip"), case.app, "1", "0"])
    check(proc.wait(timeout=120) == 0, "unrestorable: the later start did not install")
    expected = case.new_state(release)
    expected["keep.bin"] = ("dir",)
    expected[os.path.join("keep.bin", "inside")] = ("dir",)
    check(snapshot(case.app_dir) == expected,
          "unrestorable: the update left %s" % difference(snapshot(case.app_dir), expected))


def run_signature_cases(tmp, served, server, release, order, good):
    keys = os.path.join(tmp, "keys")
    os.makedirs(keys)
    for name in ("publisher", "stranger"):
        subprocess.run([SIGN, "keygen", os.path.join(keys, name + ".key"), os.path.join(keys, name + ".pub")],
                       check=True)
    shutil.copy(good, os.path.join(served, "signed.zip"))
    subprocess.run([SIGN, "sign", os.path.join(keys, "publisher.key"), os.path.join(served, "signed.zip")],
                   check=True)
    shutil.copy(good, os.path.join(served, "unsigned.zip"))
    shutil.copy(good, os.path.join(served, "stranger.zip"))
    subprocess.run([SIGN, "sign", os.path.join(keys, "stranger.key"), os.path.join(served, "stranger.zip")],
                   check=True)
    # A signature made for another package: the same release packed in another order.
    zip_release(release, os.path.join(served, "other.zip"), list(reversed(order)))
    subprocess.run([SIGN, "sign", os.path.join(keys, "publisher.key"), os.path.join(served, "other.zip")],
                   check=True)
    shutil.copy(good, os.path.join(served, "swapped.zip"))
    shutil.copy(os.path.join(served, "other.zip.sig"), os.path.join(served, "swapped.zip.sig"))
    shutil.copy(good, os.path.join(served, "cut.zip"))
    write(os.path.join(served, "cut.zip.sig"), read(os.path.join(served, "signed.zip.sig"))[:60])

    def signed_case(name):
        case = Case(tmp, server, name)
        shutil.copy(os.path.join(keys, "publisher.pub"), os.path.join(case.app_dir, "app.pubkey"))
        case.old = snapshot(case.app_dir)
        return case

    case = signed_case("signed")
    proc = start([case.descriptor(served, "/signed.zip"), case.app, "1", "0"])
    check(proc.wait(timeout=120) == 0, "signed package: update failed")
    check(snapshot(case.app_dir) == case.new_state(release), "signed package not installed")
    check("GET /signed.zip.sig" in server.requests(), "the signature was not fetched")

    for package in ("unsigned", "stranger", "swapped", "cut"):
        case = signed_case(package)
        proc = start([case.descriptor(served, "/%s.zip" % package), case.app, "1", "0"])
        check(case.settled_in_box(proc, "/%s.zip.sig" % package, extracts=False), "%s: no error box" % package)
        # The package and (with the publisher key, downloads resume) its validator stay beside it.
        check(snapshot(case.app_dir, skip={"app.zip", "app.zip.part-validator"}) == case.old,
              "%s: something was extracted" % package)
        end(proc)

    # Without a key file nothing is checked: an unsigned package installs as before.
    case = Case(tmp, server, "nokey")
    before = len([r for r in server.requests() if r.endswith(".sig")])
    proc = start([case.descriptor(served, "/unsigned.zip"), case.app, "1", "0"])
    check(proc.wait(timeout=120) == 0, "no key file: update failed")
    check(snapshot(case.app_dir) == case.new_state(release), "no key file: package not installed")
    check(len([r for r in server.requests() if r.endswith(".sig")]) == before, "no key file: a .sig was fetched")


def as_local_user(action):
    """Runs action() as the unprivileged user nobody when the test runs as root (a forked child drops
    to it), else as the test's own user: what another local user of the machine could do."""
    if os.geteuid() != 0:
        action()
        return
    pid = os.fork()
    if pid == 0:
        try:
            os.setgid(65534)
            os.setuid(65534)
            action()
            os._exit(0)
        except BaseException:
            os._exit(1)
    _, status = os.waitpid(pid, 0)
    assert os.waitstatus_to_exitcode(status) == 0, "the local user's step failed"


def run_planted_name_cases(tmp, served, server, release):
    """A local user who may write into the application folder plants something at the package's name
    or its validator's before root runs Patchwell: a link to a root-only file outside, or a FIFO. The
    file outside, and everything outside the folder, must stay byte for byte as it was; the folder too,
    but for the package and its validator, or the new release where the update is to succeed."""
    keys = os.path.join(tmp, "keys")
    outside = os.path.join(tmp, "outside")
    write(os.path.join(outside, "config"), b"root only: secret settings\n", 0o600)
    cases = [
        # name, what is planted (file name -> "link" or "fifo"), publisher key, package, installs
        ("link at the package, key, unsigned package", {"app.zip": "link"}, True, "unsigned", False),
        ("link at the package, no key", {"app.zip": "link"}, False, "unsigned", True),
        ("link at the validator, key, signed package", {"app.zip.part-validator": "link"}, True, "signed", True),
        ("link at the validator, key, unsigned package", {"app.zip.part-validator": "link"}, True, "unsigned",
         False),
        ("FIFO at the package, key, unsigned package", {"app.zip": "fifo"}, True, "unsigned", False),
    ]
    for n, (name, planted, key, package, installs) in enumerate(cases):
        case = Case(tmp, server, "planted%d" % n)
        if key:
            shutil.copy(os.path.join(keys, "publisher.pub"), os.path.join(case.app_dir, "app.pubkey"))
        for folder in (tmp, case.dir):
            os.chmod(folder, 0o711)  # the local user reaches the folder, and may write into it
        os.chmod(case.app_dir, 0o777)
        case.old = snapshot(case.app_dir)
        expected = case.new_state(release) if installs else case.old

        def plant():
            for file, kind in planted.items():
                path = os.path.join(case.app_dir, file)
                if kind == "link":
                    os.symlink(os.path.join(outside, "config"), path)
                else:
                    os.mkfifo(path)

        as_local_user(plant)
        outside_before = snapshot(outside)
        # A copy of its own, so the requests of this case tell when it fetched the signature.
        served_name = "%s-planted%d" % (package, n)
        for suffix in (".zip", ".zip.sig"):
            if os.path.exists(os.path.join(served, package + suffix)):
                shutil.copy(os.path.join(served, package + suffix), os.path.join(served, served_name + suffix))
        package = served_name
        proc = start([case.descriptor(served, "/%s.zip" % package), case.app, "1", "0"])
        if installs:
            try:
                code = proc.wait(timeout=120)
            except subprocess.TimeoutExpired:
                code = None
            check(code == 0, "%s: exit status %s" % (name, code))
            after = snapshot(case.app_dir)
        else:
            check(case.settled_in_box(proc, "/%s.zip.sig" % package, extracts=False), "%s: no error box" % name)
            after = snapshot(case.app_dir, skip={"app.zip", "app.zip.part-validator"})
        end(proc)
        check(snapshot(outside) == outside_before, "%s: the file outside changed" % name)
        check(after == expected, "%s: the folder differs in %s" % (name, difference(after, expected)))


if __name__ == "__main__":
    sys.exit(main())
