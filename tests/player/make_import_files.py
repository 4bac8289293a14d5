#!/usr/bin/python3
"""Writes the files the window's import tests open, and what each holds, read back by Python alone.

    make_import_files.py DIR

DIR/logger.csv      Python's csv module: "time,ax,ay,az", 2000 rows at 1 kHz, values in g
DIR/logger2.csv     the same header, other values (a second export of the same shape)
DIR/export.csv      a spreadsheet-style export: ";" between cells, decimal commas, m/s² in the header
DIR/recording.wav   three channels of 16-bit samples at 4 kHz (Python's wave module)
DIR/expected.json   per file: "sec", "x", "y", "z" as the chart must hold them (g), from the text written
"""
import csv
import json
import math
import os
import struct
import sys
import wave

G = 9.80665
out = sys.argv[1]
expected = {}


def logger(name, phase):
    rows = []
    with open(os.path.join(out, name), "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(["time", "ax", "ay", "az"])
        for i in range(2000):
            row = ["%.3f" % (i / 1000.0)] + ["%.5f" % (math.sin(i / 50.0 + phase + k) * (k + 1)) for k in range(3)]
            w.writerow(row)
            rows.append(row)
    # What the file says, read back as Python reads its own csv.
    with open(os.path.join(out, name), newline="") as f:
        back = list(csv.reader(f))[1:]
    expected[name] = {key: [float(r[c]) for r in back] for c, key in enumerate(("sec", "x", "y", "z"))}


logger("logger.csv", 0.0)
logger("logger2.csv", 1.0)

# A spreadsheet in a decimal-comma locale: semicolons, commas in the numbers, the unit in the header.
lines = ["Zeit [s];Beschl. X [m/s\u00b2];Beschl. Y [m/s\u00b2];Beschl. Z [m/s\u00b2]"]
values = []
for i in range(500):
    cells = ["%.4f" % (i * 0.002)] + ["%.4f" % (G * math.cos(i / 30.0 + k)) for k in range(3)]
    values.append([float(c) for c in cells])
    lines.append(";".join(c.replace(".", ",") for c in cells))
with open(os.path.join(out, "export.csv"), "w", encoding="utf-8", newline="") as f:
    f.write("\r\n".join(lines) + "\r\n")
expected["export.csv"] = {"sec": [v[0] for v in values], "x": [v[1] / G for v in values],
                          "y": [v[2] / G for v in values], "z": [v[3] / G for v in values]}

# A recording: full scale (32768) is 1 g.
rate, frames = 4000, 4000
samples = [[int(20000 * math.sin(2 * math.pi * (50 + 25 * k) * n / rate)) for k in range(3)] for n in range(frames)]
with wave.open(os.path.join(out, "recording.wav"), "wb") as w:
    w.setnchannels(3)
    w.setsampwidth(2)
    w.setframerate(rate)
    w.writeframes(b"".join(struct.pack("<3h", *s) for s in samples))
expected["recording.wav"] = {"sec": [n / rate for n in range(frames)],
                             "x": [s[0] / 32768 for s in samples], "y": [s[1] / 32768 for s in samples],
                             "z": [s[2] / 32768 for s in samples]}

with open(os.path.join(out, "expected.json"), "w") as f:
    json.dump(expected, f)
