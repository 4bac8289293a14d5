#!/usr/bin/python3
"""An independent reader of a camera's accelerometer track, for the import's tests: the MP4's boxes
(moov/trak/mdia/minf/stbl) give each payload of the "gpmd" track its offset, size, time and duration;
the payload's key-length-value records give the ACCL samples, divided by SCAL and turned from m/s² into
g. Prints one line per sample: time in seconds and |a| in g (axis order does not change |a|).

    gpmf_reference.py VIDEO
"""
import math
import struct
import sys

STANDARD_GRAVITY = 9.80665


def boxes(data, start, end):
    """(type, payload start, payload end) of the boxes in data[start:end]."""
    at = start
    while at + 8 <= end:
        size, kind = struct.unpack(">I4s", data[at:at + 8])
        header = 8
        if size == 1:
            size = struct.unpack(">Q", data[at + 8:at + 16])[0]
            header = 16
        elif size == 0:
            size = end - at
        yield kind, at + header, at + size
        at += size


def child(data, start, end, kind):
    for k, s, e in boxes(data, start, end):
        if k == kind:
            return s, e
    return None


def full_box(data, s):
    """Skips a full box's version and flags."""
    return s + 4


def gpmd_track(data):
    moov = child(data, 0, len(data), b"moov")
    for kind, s, e in boxes(data, *moov):
        if kind != b"trak":
            continue
        mdia = child(data, s, e, b"mdia")
        stbl = child(data, *child(data, *mdia, b"minf"), b"stbl")
        stsd = child(data, *stbl, b"stsd")
        entry_type = data[stsd[0] + 12:stsd[0] + 16]
        if entry_type != b"gpmd":
            continue
        mdhd = child(data, *mdia, b"mdhd")
        version = data[mdhd[0]]
        p = full_box(data, mdhd[0])
        timescale = struct.unpack(">I", data[p + 8:p + 12] if version == 0 else data[p + 16:p + 20])[0]
        return stbl, timescale
    raise SystemExit("no gpmd track")


def table(data, stbl):
    def entries(kind, fmt):
        box = child(data, *stbl, kind)
        if box is None:
            return None
        p = full_box(data, box[0])
        count = struct.unpack(">I", data[p:p + 4])[0]
        size = struct.calcsize(fmt)
        return [struct.unpack(fmt, data[p + 4 + i * size:p + 4 + (i + 1) * size]) for i in range(count)]

    # sizes
    box = child(data, *stbl, b"stsz")
    p = full_box(data, box[0])
    uniform, count = struct.unpack(">II", data[p:p + 8])
    sizes = [uniform] * count if uniform else [struct.unpack(">I", data[p + 8 + 4 * i:p + 12 + 4 * i])[0] for i in range(count)]
    # chunk offsets and samples per chunk
    offsets = entries(b"stco", ">I") or entries(b"co64", ">Q")
    offsets = [o[0] for o in offsets]
    stsc = entries(b"stsc", ">III")
    sample_offsets = []
    for c, chunk_offset in enumerate(offsets, start=1):
        per_chunk = [spc for first, spc, _ in stsc if first <= c][-1]
        at = chunk_offset
        for _ in range(per_chunk):
            if len(sample_offsets) == len(sizes):
                break
            sample_offsets.append(at)
            at += sizes[len(sample_offsets) - 1]
    # times
    durations = []
    for n, delta in entries(b"stts", ">II"):
        durations += [delta] * n
    return list(zip(sample_offsets, sizes, durations))


def accl(payload):
    """The first ACCL stream's samples of the payload, in g."""
    out = []

    def walk(b, state):
        at = 0
        while at + 8 <= len(b):
            key = b[at:at + 4]
            kind, size, repeat = b[at + 4], b[at + 5], struct.unpack(">H", b[at + 6:at + 8])[0]
            body = b[at + 8:at + 8 + size * repeat]
            at += 8 + ((size * repeat + 3) & ~3)
            if kind == 0:
                walk(body, {} if key == b"STRM" else state)
                continue
            if key == b"SCAL":
                fmt = {ord("s"): "h", ord("S"): "H", ord("l"): "i", ord("L"): "I", ord("f"): "f"}[kind]
                state["scal"] = struct.unpack(">%d%s" % (len(body) // struct.calcsize(fmt), fmt), body)
            elif key == b"ACCL" and not out:
                fmt = {ord("s"): "h", ord("l"): "i", ord("f"): "f"}[kind]
                n = size // struct.calcsize(fmt)
                values = struct.unpack(">%d%s" % (n * repeat, fmt), body)
                scal = state.get("scal", (1,))
                for i in range(repeat):
                    v = [values[i * n + e] / (scal[e] if len(scal) > 1 else scal[0]) for e in range(3)]
                    out.append([x / STANDARD_GRAVITY for x in v])

    walk(payload, {})
    return out


def main():
    data = open(sys.argv[1], "rb").read()
    stbl, timescale = gpmd_track(data)
    start = 0
    for offset, size, duration in table(data, stbl):
        samples = accl(data[offset:offset + size])
        for i, v in enumerate(samples):
            t = (start + duration * i / len(samples)) / timescale
            print("%.9f %.9f" % (t, math.sqrt(sum(x * x for x in v))))
        start += duration


main()
