#!/usr/bin/python3
"""Generates common/LangDateTables.cpp: the Big5 -> GB2312 and GB2312 -> Big5 code tables.

Run once by hand and commit the output; the build never runs it, because the result depends on the
versions of the data below (a test checks the committed file against a fresh run where the data is
present).

Data, all shipped by Debian:
  * python3's own `big5` and `gb2312` codecs give each double-byte code's Unicode character. Big5 is
    the standard set: lead bytes 0xA1..0xF9, without the 0xC6A1..0xC7FC extension block (kana and
    other symbols some vendors added there).
  * The character dictionaries TSCharacters (traditional -> simplified) and STCharacters
    (simplified -> traditional) of libopencc1.1, dumped to text with its `opencc_dict` tool.
  * Unihan_Variants (unicode-data): kSimplifiedVariant / kTraditionalVariant for the few characters
    the dictionaries leave out.

Rule for each code of the source set, in this order (the first that yields a code wins):
  1. The code has no character in the source set, or it is one of the fixed "no counterpart" rows
     (the ideographic space U+3000 in both directions, and Big5 0xA144): 0x2020.
  2. The same character exists in the target set: its code there.
  3. Its simplified (Big5 -> GB) or traditional (GB -> Big5) counterparts from the dictionary, in
     the dictionary's own order (the first is the usual form): the first that exists in the target.
  4. Its Unihan counterparts of the same kind, in code point order: the first that exists.
  5. A look-alike: the hand list LOOK_ALIKES below (dots, dashes and signs whose code charts differ
     between the two sets), then the character's small, vertical, wide or narrow compatibility
     form (an ASCII form also in its full-width form), e.g. SMALL COMMA -> FULLWIDTH COMMA,
     vertical brackets -> the brackets.
  6. Otherwise 0x2020.
A character with two codes in the target set (Big5 has a few such duplicates) takes the lower code.
The fixed rows are the table's established values that callers rely on: the ideographic space
counts as a blank, not a character, and Big5 0xA144 (full-width full stop) stays unpaired.
Every step is a pure function of the data, so two runs on the same data give the same file.

Usage: gen_codetables.py [-o OUTPUT] [--opencc-dir DIR] [--unihan FILE]
"""

import argparse
import bz2
import os
import shutil
import subprocess
import sys
import tempfile
import unicodedata

NO_COUNTERPART = 0x2020
BIG5_ENTRIES = 94 * 157
GB_ENTRIES = 87 * 94
BIG5_EXTENSION = range(0xC6A1, 0xC7FC + 1)

# Characters without a counterpart whatever the data says, in both directions.
NO_COUNTERPART_CHARS = {"\u3000"}
# Source codes kept without a counterpart, per direction.
NO_COUNTERPART_BIG5 = {0xA144}
NO_COUNTERPART_GB = set()

# Look-alikes where the two code charts (as python's codecs read them) give different characters
# for what prints as the same mark. Each character lists its candidates, tried in order.
LOOK_ALIKES = {
    "\u2022": ["\u30fb", "\u00b7"],  # Big5's raised dot (bullet) -> GB's middle dot
    "\u00b7": ["\u30fb"],  # middle dot: GB2312 is read with the katakana middle dot
    "\u30fb": ["\u00b7"],
    "\u2027": ["\u30fb", "\u00b7"],  # hyphenation point
    "\u2014": ["\u2015"],  # em dash and horizontal bar: the same long dash
    "\u2015": ["\u2014"],
    "\u2013": ["\u2015", "\u2014"],  # en dash
    "\u2016": ["\u2225"],  # double vertical line / parallel to
    "\u2225": ["\u2016"],
    "\u223c": ["\uff5e", "\u301c"],  # tilde operator -> full-width tilde
    "\uff5e": ["\u223c", "\u301c"],
    "\u301c": ["\uff5e", "\u223c"],
    "\u2223": ["\uff5c"],  # divides -> full-width vertical line
    "\uff5c": ["\u2223"],
    "\u2266": ["\u2264"],  # less-than over equal to -> less-than or equal to
    "\u2267": ["\u2265"],
    "\u2264": ["\u2266"],
    "\u2265": ["\u2267"],
    "\u00a5": ["\uffe5"],  # yen, cent, pound -> their full-width forms
    "\u00a2": ["\uffe0"],
    "\u00a3": ["\uffe1"],
    "\uffe5": ["\u00a5"],
    "\uffe0": ["\u00a2"],
    "\uffe1": ["\u00a3"],
    "\u00af": ["\uffe3"],  # macron / overline -> full-width macron
    "\u203e": ["\uffe3"],
    "\uffe3": ["\u203e", "\u00af"],
    "\u02c9": ["\uffe3", "\u203e"],
}


def decode(code, codec):
    try:
        text = code.to_bytes(2, "big").decode(codec)
    except UnicodeDecodeError:
        return None
    return text if len(text) == 1 else None


def read_big5():
    chars = {}
    for lead in range(0xA1, 0xFA):
        for trail in list(range(0x40, 0x7F)) + list(range(0xA1, 0xFF)):
            code = lead << 8 | trail
            if code in BIG5_EXTENSION:
                continue
            char = decode(code, "big5")
            if char is not None:
                chars[code] = char
    return chars


def read_gb2312():
    chars = {}
    for lead in range(0xA1, 0xF8):
        for trail in range(0xA1, 0xFF):
            code = lead << 8 | trail
            char = decode(code, "gb2312")
            if char is not None:
                chars[code] = char
    return chars


def big5_index(code):
    lead, trail = code >> 8, code & 0xFF
    low = trail - 0x40 if trail <= 0x7E else 63 + trail - 0xA1
    return (lead - 0xA1) * 157 + low


def gb_index(code):
    return ((code >> 8) - 0xA1) * 94 + (code & 0xFF) - 0xA1


def read_opencc(opencc_dir, name, work_dir):
    """The dictionary as {character: [counterparts in the dictionary's order]}."""
    text_path = os.path.join(work_dir, name + ".txt")
    subprocess.run(
        ["opencc_dict", "-i", os.path.join(opencc_dir, name + ".ocd2"), "-o", text_path, "-f", "ocd2",
         "-t", "text"],
        check=True, stdout=subprocess.DEVNULL)
    pairs = {}
    with open(text_path, encoding="utf-8") as f:
        for line in f:
            key, _, values = line.rstrip("\n").partition("\t")
            if len(key) == 1 and values:
                pairs[key] = values.split(" ")
    return pairs


def read_unihan(path):
    """{character: sorted counterparts} for kSimplifiedVariant and for kTraditionalVariant."""
    simplified, traditional = {}, {}
    with bz2.open(path, "rt", encoding="utf-8") if path.endswith(".bz2") else open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith("#"):
                continue
            fields = line.rstrip("\n").split("\t")
            if len(fields) != 3 or fields[1] not in ("kSimplifiedVariant", "kTraditionalVariant"):
                continue
            char = chr(int(fields[0][2:], 16))
            values = sorted(chr(int(v[2:].split("<")[0], 16)) for v in fields[2].split(" "))
            (simplified if fields[1] == "kSimplifiedVariant" else traditional)[char] = values
    return simplified, traditional


# Compatibility decompositions that only change a mark's size, width or orientation; others
# (circled, squared, fractions, ligatures) change what the mark says and are not look-alikes.
LOOK_ALIKE_TAGS = ("<small>", "<vertical>", "<wide>", "<narrow>")


def look_alikes(char):
    yield from LOOK_ALIKES.get(char, [])
    tag, _, code = unicodedata.decomposition(char).partition(" ")
    if tag in LOOK_ALIKE_TAGS and " " not in code:
        plain = chr(int(code, 16))
        yield plain
        if "!" <= plain <= "~":
            yield chr(ord(plain) - 0x21 + 0xFF01)  # the ASCII mark's full-width form


def build(source, target_codes, dictionary, unihan, fixed_none):
    """{source code: target code} by the rule in the module's doc string."""
    result = {}
    for code, char in source.items():
        if char in NO_COUNTERPART_CHARS or code in fixed_none:
            continue
        steps = [[char], dictionary.get(char, []), unihan.get(char, []), look_alikes(char)]
        for candidates in steps:
            found = next((target_codes[c] for c in candidates if c in target_codes), None)
            if found is not None:
                result[code] = found
                break
    return result


def emit_array(out, name, size, mapping, index, per_line=12):
    table = [NO_COUNTERPART] * size
    for code, value in mapping.items():
        table[index(code)] = value
    # constinit: the compiler must place the table in static data, so nothing runs at start-up.
    out.append(f"constinit const std::array<uint16_t, {size}> {name} = {{")
    for start in range(0, size, per_line):
        out.append("    " + ", ".join(f"0x{v:04X}" for v in table[start:start + per_line]) + ",")
    out.append("};")
    return sum(1 for v in table if v != NO_COUNTERPART)


def generate(opencc_dir, unihan_path):
    big5 = read_big5()
    gb = read_gb2312()
    big5_codes = {char: code for code, char in sorted(big5.items(), reverse=True)}
    gb_codes = {char: code for code, char in sorted(gb.items(), reverse=True)}
    with tempfile.TemporaryDirectory() as work_dir:
        ts = read_opencc(opencc_dir, "TSCharacters", work_dir)
        st = read_opencc(opencc_dir, "STCharacters", work_dir)
    uni_simplified, uni_traditional = read_unihan(unihan_path)
    big5_to_gb = build(big5, gb_codes, ts, uni_simplified, NO_COUNTERPART_BIG5)
    gb_to_big5 = build(gb, big5_codes, st, uni_traditional, NO_COUNTERPART_GB)

    out = [
        "// Generated by tools/codetables/gen_codetables.py; do not edit. Regenerate by running it and",
        "// committing the result (the values depend on the versions of the data it reads).",
        '#include "LangDateRefs.h"',
        "",
        "// clang-format off",
    ]
    filled_big5 = emit_array(out, "Big5ToGbTable", BIG5_ENTRIES, big5_to_gb, big5_index)
    out.append("")
    filled_gb = emit_array(out, "GbToBig5Table", GB_ENTRIES, gb_to_big5, gb_index)
    out.append("// clang-format on")
    out.append("")
    return "\n".join(out), filled_big5, filled_gb


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    here = os.path.dirname(os.path.abspath(__file__))
    parser.add_argument("-o", "--output", default=os.path.join(here, "..", "..", "common", "LangDateTables.cpp"))
    parser.add_argument("--opencc-dir", default="/usr/share/opencc")
    parser.add_argument("--unihan", default="/usr/share/unicode/Unihan_Variants.txt.bz2")
    args = parser.parse_args()
    if shutil.which("opencc_dict") is None:
        sys.exit("gen_codetables.py: opencc_dict not found (Debian package opencc)")
    text, filled_big5, filled_gb = generate(args.opencc_dir, args.unihan)
    with open(args.output, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)
    print(f"Big5ToGbTable: {filled_big5} filled; GbToBig5Table: {filled_gb} filled", file=sys.stderr)


if __name__ == "__main__":
    main()
