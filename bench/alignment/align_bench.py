#!/usr/bin/env python3
"""How often `seismara --align` finds the mapping, and how long it takes on a long recording.

Usage: align_bench.py BUILD_DIR [CASES] [UNRELATED]
Makes CASES (default 20) pairs of generated media with tests/alignment/make_aligned_media.py: 2 to 10
minutes long, offset between -30 and +30 s, clock rate between -500 and +500 ppm, background noise in
both, a tenth of the impacts missing from each side. A case is right when the mapping printed by
`seismara --align VIDEO DATA` is within one frame (40 ms at 25 fps) of the truth at both the start and
the end of the video (goal: at least 19 of 20). UNRELATED (default 10) pairs whose impacts do not
match must end with "no confident match" (goal: at least 9 of 10). Last, a 10-minute video with
10 M records is aligned three times and the median wall time printed (goal: <= 5 s on 2 cores).
"""
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
GENERATOR = os.path.join(SOURCE, "tests", "alignment", "make_aligned_media.py")
FRAME = 0.040


def make(folder, vdftool, **options):
    args = ["/usr/bin/python3", GENERATOR, "--vdftool", vdftool, "--out", folder]
    for name, value in options.items():
        flag = "--" + name.replace("_", "-")
        args += [flag] if value is True else [flag, str(value)]
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL)


def align(seismara, folder):
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    start = time.monotonic()
    done = subprocess.run([seismara, "--align", os.path.join(folder, "video.mp4"), os.path.join(folder, "data.vdf")],
                          capture_output=True, text=True, env=env, timeout=600)
    elapsed = time.monotonic() - start
    if done.returncode == 3:
        return None, elapsed
    if done.returncode != 0:
        raise SystemExit("seismara --align failed (%d): %s" % (done.returncode, done.stderr))
    values = dict(item.split("=") for item in done.stdout.split())
    return (float(values["offset"]), float(values["rate_ppm"]), float(values["confidence"])), elapsed


def main():
    build = sys.argv[1]
    cases = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    unrelated = int(sys.argv[3]) if len(sys.argv) > 3 else 10
    seismara = os.path.join(build, "player", "seismara")
    vdftool = os.path.join(build, "tools", "vdftool", "vdftool")
    rng = random.Random(23)
    with tempfile.TemporaryDirectory(prefix="align-bench-") as tmp:
        right = 0
        for i in range(cases):
            duration = rng.uniform(120, 600)
            offset, rate = rng.uniform(-30, 30), rng.uniform(-500, 500)
            folder = os.path.join(tmp, "case%d" % i)
            make(folder, vdftool, seed=1000 + i, duration="%.1f" % duration, offset="%.3f" % offset,
                 rate_ppm="%.1f" % rate)
            found, elapsed = align(seismara, folder)
            if found is None:
                errors = "no confident match"
            else:
                mapped = lambda t: t * (1 + found[1] * 1e-6) + found[0]  # noqa: E731
                truth = lambda t: t * (1 + rate * 1e-6) + offset  # noqa: E731
                worst = max(abs(mapped(t) - truth(t)) for t in (0.0, duration))
                errors = "error %.1f ms, confidence %.2f" % (worst * 1000, found[2])
                right += worst <= FRAME
            print("case %2d: %5.0f s, offset %+7.3f s, %+6.1f ppm: %s (%.1f s)" %
                  (i, duration, offset, rate, errors, elapsed), flush=True)
            subprocess.run(["rm", "-rf", folder], check=True)
        refused = 0
        for i in range(unrelated):
            folder = os.path.join(tmp, "unrelated%d" % i)
            make(folder, vdftool, seed=2000 + i, duration="%.1f" % rng.uniform(120, 600),
                 offset="%.3f" % rng.uniform(-30, 30), rate_ppm="%.1f" % rng.uniform(-500, 500), unrelated=True)
            found, _ = align(seismara, folder)
            refused += found is None
            subprocess.run(["rm", "-rf", folder], check=True)
        print("within one frame at both ends: %d of %d (goal: 19 of 20)" % (right, cases))
        print("unrelated pairs refused: %d of %d (goal: 9 of 10)" % (refused, unrelated))

        folder = os.path.join(tmp, "long")
        make(folder, vdftool, seed=3000, duration=600, offset=-12.5, rate_ppm=180, data_rate="16667")
        times = [align(seismara, folder)[1] for _ in range(3)]
        print("10-minute video, 10 M records: median %.2f s over %d runs (goal <= 5 s), %d cores" %
              (statistics.median(times), len(times), os.cpu_count()))


if __name__ == "__main__":
    main()
