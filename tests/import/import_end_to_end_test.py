#!/usr/bin/python3
"""vdftool import against independent readings of the same data.

Fixtures come from real writers: Python's csv module, a ';' export with decimal commas as spreadsheets
write it, WAV from Python's wave module, FLAC and W64 from sox, and the camera clip of the shared test
data (read by gpmf_reference.py; skipped with a message when the shared folder is absent). Each import
is dumped back with `vdftool dump` and compared: times within 1 ms, values within 1e-4 g.

    import_end_to_end_test.py VDFTOOL CAMERA_TELEMETRY_DIR
"""
import csv
import io
import math
import os
import random
import struct
import subprocess
import sys
import tempfile
import wave
from datetime import datetime, timedelta

VDFTOOL = sys.argv[1]
CAMERA = sys.argv[2]
HERE = os.path.dirname(os.path.abspath(__file__))
G0 = 9.80665
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what)


def run(*args):
    return subprocess.run([VDFTOOL, *args], capture_output=True, text=True)


def imported(work, source, *options):
    """(records as lists of floats or None, stdout, stderr) of importing source."""
    out = os.path.join(work, "out.vdf")
    r = run("import", *options, source, out)
    if r.returncode != 0:
        failures.append("import %s failed: %s" % (source, r.stderr))
        return [], r.stdout, r.stderr
    dump = run("dump", out)
    rows = list(csv.reader(io.StringIO(dump.stdout)))
    check(rows[0] == ["Sec", "AccXg", "AccYg", "AccZg"], "fields of %s: %s" % (source, rows[0]))
    records = [[float(c) if c else None for c in row] for row in rows[1:]]
    return records, r.stdout, r.stderr


def compare(label, got, want):
    """want: rows of (seconds, x, y, z in g or None)."""
    check(len(got) == len(want), "%s: %d records, expected %d" % (label, len(got), len(want)))
    bad = 0
    for g, w in zip(got, want):
        for k, (a, b) in enumerate(zip(g, w)):
            if b is None:
                ok = a is None
            else:
                ok = a is not None and abs(a - b) <= (1e-3 if k == 0 else 1e-4)
            if not ok:
                if bad < 3:
                    print("%s: got %s, expected %s" % (label, g, w))
                bad += 1
    check(bad == 0, "%s: %d values differ" % (label, bad))


def python_csv(work):
    rng = random.Random(7)
    path = os.path.join(work, "python.csv")
    want = []
    with open(path, "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(["time_s", "acc_x", "acc_y", "acc_z"])
        for i in range(5000):
            t = i / 1000.0
            row = [t] + [round(rng.uniform(-3, 3), 6) for _ in range(3)]
            if i % 101 == 5:
                row[2] = ""  # a gap
            w.writerow(["%.6f" % row[0]] + [c if c == "" else "%.6f" % c for c in row[1:]])
            want.append([row[0]] + [None if c == "" else c for c in row[1:]])
    got, out, _ = imported(work, path)
    compare("python csv", got, want)
    check("Separator: ,\n" in out and "Columns: acc_x, acc_y, acc_z\n" in out and "Records: 5000\n" in out,
          "python csv detection printed: %r" % out)


def spreadsheet_export(work):
    """';' separated, decimal commas, a byte order mark, CRLF, m/s² in the header, hh:mm:ss,fff times."""
    rng = random.Random(11)
    path = os.path.join(work, "export.csv")
    start = datetime(2024, 5, 1, 23, 59, 58)
    want = []
    lines = ["Zeit;Beschl. X [m/s²];Beschl. Y [m/s²];Beschl. Z [m/s²]"]
    for i in range(3000):
        when = start + timedelta(milliseconds=2 * i)
        values = [round(rng.uniform(-20, 20), 4) for _ in range(3)]
        lines.append(when.strftime("%H:%M:%S,") + "%03d" % (when.microsecond // 1000) + ";" +
                     ";".join(("%.4f" % v).replace(".", ",") for v in values))
        # seconds from the first row, the clock's midnight included
        want.append([(when - start).total_seconds()] + [v / G0 for v in values])
    with open(path, "w", encoding="utf-8-sig", newline="\r\n") as f:
        f.write("\n".join(lines) + "\n")
    got, out, err = imported(work, path)
    # The clock passes midnight: the time of day starts again, which is drawn as given with a warning.
    midnight = next(i for i, r in enumerate(want) if r[0] >= 2.0)
    for r in want[midnight:]:
        r[0] -= 86400
    compare("spreadsheet export", got, want)
    check("Separator: ;\nDecimal mark: ,\n" in out and "Units: m/s2\n" in out, "export detection: %r" % out)
    check(err.count("warning") == 1 and "does not ascend" in err, "one warning for the time: %r" % err)


def rate_and_units(work):
    path = os.path.join(work, "norate.tsv")
    with open(path, "w", newline="") as f:
        w = csv.writer(f, delimiter="\t")
        w.writerow(["x", "y", "z"])
        for i in range(100):
            w.writerow([i, -i, 1000])
    got, out, _ = imported(work, path, "--rate", "250", "--units", "mg")
    compare("rate and mg", got, [[i / 250.0, i / 1000.0, -i / 1000.0, 1.0] for i in range(100)])
    check("Time: sample rate 250 Hz\n" in out, "rate printed: %r" % out)


def recordings(work):
    rng = random.Random(3)
    wav = os.path.join(work, "rec.wav")
    frames = [[rng.randint(-32768, 32767) for _ in range(4)] for _ in range(4800)]
    with wave.open(wav, "wb") as w:
        w.setnchannels(4)
        w.setsampwidth(2)
        w.setframerate(4800)
        w.writeframes(b"".join(struct.pack("<4h", *f) for f in frames))
    want = [[i / 4800.0] + [f[c] / 32768.0 * 2.5 for c in (1, 2, 3)] for i, f in enumerate(frames)]
    for name in ("rec.wav", "rec.flac", "rec.w64"):
        path = os.path.join(work, name)
        if name != "rec.wav":
            subprocess.run(["sox", wav, path], check=True)
        got, out, _ = imported(work, path, "--columns", "2,3,4", "--scale", "2.5")
        compare(name, got, want)
        check("recording, 4 channels" in out and "Scale: 2.5 g at full scale" in out, "%s printed: %r" % (name, out))


def errors(work):
    path = os.path.join(work, "data.csv")
    with open(path, "w") as f:
        f.write("t;ax;ay;az\n" + "".join("%d;0,5;1;2\n" % i for i in range(1202)) + "1202;0;\"1,2,3\";1\n")
    r = run("import", path, os.path.join(work, "bad.vdf"))
    check(r.returncode == 1, "a bad cell fails the import")
    check(r.stderr == 'vdftool: data.csv line 1204, column "ay": "1,2,3" is not a number\n', "message: %r" % r.stderr)
    check(not os.path.exists(os.path.join(work, "bad.vdf")), "no file written after a failed import")
    r = run("import", "--time", "t", "--rate", "5", path, os.path.join(work, "bad.vdf"))
    check(r.returncode == 1 and r.stderr.startswith("usage:"), "--time with --rate shows the usage")


def camera(work):
    clip = os.path.join(CAMERA, "karma.mp4")
    if not os.path.exists(clip):
        print("SKIP camera clip: %s is absent" % clip)
        return
    ref = subprocess.run(["/usr/bin/python3", os.path.join(HERE, "gpmf_reference.py"), clip],
                         capture_output=True, text=True, check=True).stdout.split("\n")
    ref = [tuple(map(float, line.split())) for line in ref if line]
    got, out, _ = imported(work, clip)
    check(len(got) == len(ref) and len(ref) > 2000, "camera samples: %d, reference %d" % (len(got), len(ref)))
    worst_t = max(abs(g[0] - r[0]) for g, r in zip(got, ref))
    worst_a = max(abs(math.sqrt(g[1] ** 2 + g[2] ** 2 + g[3] ** 2) - r[1]) for g, r in zip(got, ref))
    print("camera: %d samples, worst time %.2g s, worst |a| %.2g g" % (len(got), worst_t, worst_a))
    check(worst_t <= 1e-3, "camera times within 1 ms")
    check(worst_a <= 2e-3, "camera |a| within 2e-3 g")
    mean = sum(r[1] for r in ref) / len(ref)
    check(abs(mean - 1) < 0.02, "the camera stands still: mean |a| %.4f g" % mean)


with tempfile.TemporaryDirectory() as work:
    for test in (python_csv, spreadsheet_export, rate_and_units, recordings, errors, camera):
        test(work)

if failures:
    print("%d failures" % len(failures))
    sys.exit(1)
print("all passed")
