#!/usr/bin/python3
"""seismara --align on generated media, without any display: the printed line and the exit status.

    align_command_test.py SEISMARA VDFTOOL GENERATOR
"""
import os
import re
import subprocess
import sys
import tempfile

seismara, vdftool, generator = sys.argv[1:4]
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what)


def run(*args):
    # No display of any kind: the alignment must not need one.
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
    return subprocess.run([seismara, *args], capture_output=True, text=True, env=env, timeout=120)


with tempfile.TemporaryDirectory() as work:
    matched, unrelated = os.path.join(work, "matched"), os.path.join(work, "unrelated")
    for folder, extra in ((matched, []), (unrelated, ["--unrelated"])):
        subprocess.run(["/usr/bin/python3", generator, "--vdftool", vdftool, "--out", folder, "--seed", "31",
                        "--duration", "120", "--offset", "-12.5", "--rate-ppm", "250", *extra], check=True)

    r = run("--align", os.path.join(matched, "video.mp4"), os.path.join(matched, "data.vdf"))
    m = re.fullmatch(r"offset=(-?\d+\.\d+) rate_ppm=(-?\d+\.\d+) confidence=(\d\.\d+) events=(\d+)\n", r.stdout)
    check(r.returncode == 0 and m is not None, f"matched pair: status {r.returncode}, {r.stdout!r} {r.stderr!r}")
    if m:
        offset, ppm, confidence = float(m.group(1)), float(m.group(2)), float(m.group(3))
        for t in (0.0, 120.0):
            error = abs(t * (1 + ppm * 1e-6) + offset - (t * (1 + 250e-6) - 12.5))
            check(error <= 0.040, f"mapping off by {error * 1000:.1f} ms at {t} s")
        check(0.0 <= confidence <= 1.0, f"confidence {confidence}")

    # The files in either order; the data file is the .vdf.
    r = run(os.path.join(matched, "data.vdf"), "--align", os.path.join(matched, "video.mp4"), "--search", "20")
    m = re.match(r"offset=(\S+) ", r.stdout)
    check(r.returncode == 0 and m is not None and abs(float(m.group(1)) + 12.5) < 0.04,
          f"data first, --search 20: {r.stdout!r}")

    # The offset outside a narrow search: nothing confident there.
    r = run("--align", "--search", "5", os.path.join(matched, "video.mp4"), os.path.join(matched, "data.vdf"))
    check(r.returncode == 3 and r.stdout == "no confident match\n", f"--search 5: {r.returncode} {r.stdout!r}")

    r = run("--align", os.path.join(unrelated, "video.mp4"), os.path.join(unrelated, "data.vdf"))
    check(r.returncode == 3 and r.stdout == "no confident match\n", f"unrelated: {r.returncode} {r.stdout!r}")

    for args, expected in (
            (["--align", os.path.join(matched, "video.mp4")],
             "seismara: --align needs a video and a .vdf data file.\nTry 'seismara --help'.\n"),
            (["--align", "--search", "-3", "a.mp4", "b.vdf"],
             "seismara: --search needs a number of seconds above 0.\nTry 'seismara --help'.\n")):
        r = run(*args)
        check(r.returncode == 2 and r.stderr == expected and r.stdout == "", f"{args}: {r.returncode} {r.stderr!r}")

    r = run("--align", os.path.join(work, "none.mp4"), os.path.join(matched, "data.vdf"))
    check(r.returncode == 1 and r.stdout == "" and "none.mp4" in r.stderr, f"missing video: {r.returncode} {r.stderr!r}")

sys.exit(1 if failures else 0)
