"""What the end-to-end Python tests share: soft checks that collect failures, file helpers, a folder
snapshot to compare whole application folders, and waiting on a started program.

    sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "support"))
    from folder_checks import check, finish, read, write, snapshot, difference, wait_until, end
"""
import os
import time

failures = []


def check(condition, what):
    """Records a failed check and goes on, so one run reports every difference."""
    if not condition:
        failures.append(what)
        print("FAIL:", what, flush=True)


def finish(passed_message):
    """The test's exit status: 1 after any failed check, else 0 with passed_message."""
    if failures:
        print("%d failure(s)" % len(failures))
        return 1
    print(passed_message)
    return 0


def write(path, data, mode=0o644):
    """Writes data to path (making its folder), then sets mode (None: leave the umask's)."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    if mode is not None:
        os.chmod(path, mode)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def snapshot(folder, skip=()):
    """Every entry under folder by relative path: ('link', target), ('dir',) or ('file', bytes, mode).
    Names in skip, and everything under a top-level name in skip, are left out."""
    result = {}
    for dirpath, dirnames, filenames in os.walk(folder):
        for name in dirnames + filenames:
            path = os.path.join(dirpath, name)
            rel = os.path.relpath(path, folder)
            if rel in skip or rel.split(os.sep)[0] in skip:
                continue
            if os.path.islink(path):
                result[rel] = ("link", os.readlink(path))
            elif os.path.isdir(path):
                result[rel] = ("dir",)
            else:
                result[rel] = ("file", read(path), os.lstat(path).st_mode & 0o7777)
    return result


def difference(actual, expected):
    """The first few names whose entries differ between two snapshots."""
    return [n for n in sorted(set(actual) | set(expected)) if actual.get(n) != expected.get(n)][:6]


def wait_until(condition, timeout, step=0.02):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(step)
    return condition()


def end(proc):
    """Ends a started program (by its own handle) unless it already ended."""
    if proc.poll() is None:
        proc.kill()
    proc.wait()
