#!/usr/bin/python3
"""Writes the seed corpora of the import's fuzz targets: delimited text in the layouts the import
detects, and camera metadata payloads (a device with an accelerometer stream, with and without ORIN,
per-axis SCAL, float samples, a gyroscope beside it).

    make_corpus.py CORPUS_DIR
"""
import csv
import io
import os
import struct
import sys

out = sys.argv[1]
os.makedirs(os.path.join(out, "text"), exist_ok=True)
os.makedirs(os.path.join(out, "gpmf"), exist_ok=True)


def text(name, content):
    with open(os.path.join(out, "text", name), "wb") as f:
        f.write(content.encode("utf-8"))


buf = io.StringIO()
w = csv.writer(buf)
w.writerow(["time", "ax", "ay", "az"])
for i in range(8):
    w.writerow([i / 100, 0.1 * i, "" if i == 3 else -0.2, 1.0])
text("python-csv.csv", buf.getvalue())
text("semicolon-decimal-comma.csv", "\ufeffZeit;X (mg);Y (mg);Z (mg)\r\n12:00:00,000;1,5;2;1000\r\n12:00:00,010;1,6;;1001\r\n")
text("tab-iso.tsv", "date\taz [m/s2]\tax [m/s2]\tay [m/s2]\n2024-02-29T23:59:59.5+01:00\t9.8\t0\t-9.8\n2024-03-01T00:00:00Z\t0\t1\t0\n")
text("blanks-no-header.txt", "# comment\n  0.1 0.2 0.3\n\n0.4\t0.5 0.6\n")
text("quoted.csv", 't;ax;ay;az\n0;"1,5";2;3\n0,1;1;"1,2,3";4\n')


def record(key, kind, size, repeat, data):
    return key + struct.pack(">cBH", kind, size, repeat) + data + b"\0" * ((4 - len(data) % 4) % 4)


def nested(key, children):
    return record(key, b"\0", 4, len(children) // 4, children)


def accelerometer(samples, scale, orin=b"", kind=b"s"):
    fmt = {b"s": ">3h", b"f": ">3f"}[kind]
    stream = record(b"TSMP", b"L", 4, 1, struct.pack(">I", len(samples)))
    stream += record(b"SIUN", b"c", 4, 1, b"m/s\xb2")
    if orin:
        stream += record(b"ORIN", b"c", len(orin), 1, orin)
    stream += record(b"SCAL", b"s", 2, len(scale), struct.pack(">%dh" % len(scale), *scale))
    stream += record(b"ACCL", kind, struct.calcsize(fmt), len(samples), b"".join(struct.pack(fmt, *s) for s in samples))
    gyro = record(b"SCAL", b"s", 2, 1, struct.pack(">h", 1)) + record(b"GYRO", b"s", 6, 1, struct.pack(">3h", 1, 2, 3))
    return nested(b"DEVC", record(b"DVNM", b"c", 1, 6, b"Camera") + nested(b"STRM", stream) + nested(b"STRM", gyro))


def payload(name, data):
    with open(os.path.join(out, "gpmf", name), "wb") as f:
        f.write(data)


payload("stored-order.gpmf", accelerometer([(418, 0, -836), (4180, 209, 0)], [418]))
payload("orin-inverted.gpmf", accelerometer([(100, 200, 300)] * 4, [100], b"ZxY"))
payload("per-axis-scale.gpmf", accelerometer([(1, 2, 4)], [1, 2, 4]))
payload("float-samples.gpmf", accelerometer([(9.8, 0.5, -9.8)], [1], kind=b"f"))
