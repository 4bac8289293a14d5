#!/usr/bin/env python3
"""Writes the fuzzer's seed corpus: the raw compressed data of the legacy-method fixtures, each
behind the selector byte and output limit the fuzz target expects (see LegacyDecodersFuzzer.cpp).
Usage: make-corpus.py [FIXTURE_DIR [OUT_DIR]]
(defaults: ../shared/testdata/legacy-zip next to the work tree, and ./corpus beside this script).
The fixtures stay outside the project, so ctest writes the corpus into the build folder each run.
Further seeds (crash reproducers, inputs found by fuzzing) can be added to ./corpus and are replayed too."""
import os
import struct
import sys
import zipfile

here = os.path.dirname(os.path.abspath(__file__))
fixtures = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "..", "..", "shared", "testdata", "legacy-zip")
out_dir = sys.argv[2] if len(sys.argv) > 2 else os.path.join(here, "corpus")
if not os.path.isdir(fixtures):
    print(f"skipped: the fixture folder {fixtures} is missing", file=sys.stderr)
    sys.exit(77)  # ctest's skip code for the replay test

# (archive, selector): Shrink; Reduce factor 4; Implode with 8K window and 3 trees.
seeds = [("shrink.zip", 0x00), ("reduce.zip", 0x01 | (3 << 2)), ("implode.zip", 0x02 | (3 << 2))]


def raw_data(path):
    with zipfile.ZipFile(path) as z:
        info = z.infolist()[0]
    with open(path, "rb") as f:
        blob = f.read()
    at = info.header_offset
    name_len, extra_len = struct.unpack_from("<HH", blob, at + 26)
    start = at + 30 + name_len + extra_len
    return blob[start:start + info.compress_size], info.file_size


os.makedirs(out_dir, exist_ok=True)
for archive, selector in seeds:
    data, size = raw_data(os.path.join(fixtures, archive))
    limit = (size - 1 + 15) // 16  # the target's limit is value * 16 + 1: at least the entry's size
    for chunked in (False, True):
        sel = selector | (0xB0 if chunked else 0)  # pieces of 4 bytes
        name = os.path.splitext(archive)[0] + ("-chunked" if chunked else "")
        with open(os.path.join(out_dir, name), "wb") as f:
            f.write(bytes([sel]) + struct.pack("<H", limit) + data)
        print(name, len(data) + 3)
