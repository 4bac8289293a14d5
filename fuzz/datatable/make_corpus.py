#!/usr/bin/env python3
"""Writes the seed corpus: one small valid binary table stream per stream version the reader knows, and
a data file of the common shape (float fields without nulls) long enough for the reader to share its runs of
records between two threads."""
import math
import os
import struct
import sys


def integer(v):
    if -128 <= v <= 127:
        return b"\x02" + struct.pack("<b", v)
    if -32768 <= v <= 32767:
        return b"\x03" + struct.pack("<h", v)
    return b"\x04" + struct.pack("<i", v)


def extended(x):
    if x == 0:
        return b"\x05" + bytes(8) + (b"\x00\x80" if math.copysign(1, x) < 0 else b"\x00\x00")
    m, e = math.frexp(abs(x))  # x = m * 2**e, 0.5 <= m < 1
    mant = int(m * (1 << 64))
    se = (e - 1 + 16383) | (0x8000 if x < 0 else 0)
    return b"\x05" + struct.pack("<QH", mant, se)


def string(text):
    raw = text.encode("cp1252")
    if any(b >= 0x80 for b in raw):
        utf8 = text.encode("utf-8")
        return b"\x14" + struct.pack("<I", len(utf8)) + utf8
    if len(raw) <= 255:
        return b"\x06" + bytes([len(raw)]) + raw
    return b"\x0c" + struct.pack("<I", len(raw)) + raw


def boolean(v):
    return b"\x09" if v else b"\x08"


FIELDS = [  # name, type name, ordinal, size
    ("Sec", "Float", 6, 0),
    ("Label", "String", 1, 20),
    ("Count", "Integer", 3, 0),
    ("Flag", "Boolean", 5, 0),
    ("Price", "Currency", 7, 0),
    ("Day", "Date", 9, 0),
    ("Wide", "WideString", 24, 10),
]

ROWS = [
    (0.0, "first", 1, True, 1.25, 45000.0, "ab"),
    (0.5, "zweite \u00e4", -300, False, 1.23456, 0.0, "\u00e9t\u00e9"),
    (None, None, 70000, None, None, None, None),
]


def value(ordinal, v):
    if ordinal in (2, 3, 4, 14):
        return integer(v)
    if ordinal == 5:
        return boolean(v)
    if ordinal in (6, 7, 8, 9, 10, 11, 25):
        return extended(v)
    if ordinal == 24:
        return string(v.encode("utf-8").decode("cp1252", errors="strict"))
    return string(v)


# A data file as the recorders write it: time and three axes, every value present.
FLOAT_FIELDS = [("Sec", "Float", 6, 0), ("X", "Float", 6, 0), ("Y", "Float", 6, 0), ("Z", "Float", 6, 0)]
FLOAT_ROWS = [(i / 1000.0, math.sin(i / 50.0), math.cos(i / 70.0), (i % 13) / 8.0 - 0.75) for i in range(4500)]


def stream(version, header=True, fields=FIELDS, rows=ROWS, history=True):
    out = b"TPF0"
    if version != 100:
        out += integer(version)
    out += b"\x01"
    for name, tname, _, size in fields:
        out += string(name) + string(tname) + integer(size) + string(name) + string("") + integer(10)
        out += boolean(False) + boolean(False)
        if version >= 250:
            out += string("Data")
        if version >= 251:
            out += string("")
    out += b"\x00"
    if version >= 200:
        out += b"\x01" + string("BySec") + string("Sec") + string("BySec") + boolean(False) * 3 + boolean(True) + b"\x00"
    if header:
        out += b"\x01" + integer(len(fields)) + b"".join(integer(f[2]) for f in fields) + b"\x00"
    out += b"\x01"
    for k, row in enumerate(rows):
        if version >= 230:
            out += b"\x01" + integer(3 if k == 2 and history else 0)
        for (name, tname, ordinal, size), v in zip(fields, row):
            if version >= 249:
                out += boolean(v is None)
                if v is None:
                    continue
            elif v is None:
                v = {1: "", 24: ""}.get(ordinal, 0 if ordinal != 5 else False)
            out += value(ordinal, v)
        if version >= 230:
            if k == 0 and history:  # an older version of the first record
                out += integer(1)
                for (name, tname, ordinal, size), v in zip(fields, row):
                    if version >= 249:
                        out += boolean(False)
                    out += value(ordinal, v)
            out += b"\x00"
    out += b"\x00"
    return out


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus")
    os.makedirs(folder, exist_ok=True)
    for version in (100, 200, 229, 230, 248, 249, 250, 251):
        with open(os.path.join(folder, "version-%d.vdf" % version), "wb") as f:
            f.write(stream(version))
    with open(os.path.join(folder, "float-run.vdf"), "wb") as f:
        f.write(stream(251, fields=FLOAT_FIELDS, rows=FLOAT_ROWS, history=False))


if __name__ == "__main__":
    main()
