#!/usr/bin/env python3
"""Generates vextil/src/utils/unicode_tables.cc from the Unicode Character Database.

Usage (from the repository root):

    python3 tools/gen_unicode_tables.py [UCD_DIR] > vextil/src/utils/unicode_tables.cc

UCD_DIR defaults to /usr/share/unicode (Debian's unicode-data package). It must
hold UnicodeData.txt, DerivedCoreProperties.txt and PropList.txt.

The output holds compact sorted tables only; the lookups over them live in
unicode.cc. The general-category table is a list of runs that covers every
code point from U+0000 to U+10FFFF, so a lookup is one binary search and
unassigned code points need no special case (they are runs of Cn).
"""

import os
import re
import sys

MAX_CP = 0x10FFFF

CATEGORIES = [
    "Lu", "Ll", "Lt", "Lm", "Lo",
    "Mn", "Mc", "Me",
    "Nd", "Nl", "No",
    "Pc", "Pd", "Ps", "Pe", "Pi", "Pf", "Po",
    "Sm", "Sc", "Sk", "So",
    "Zs", "Zl", "Zp",
    "Cc", "Cf", "Cs", "Co", "Cn",
]


def read_version(path):
    with open(path, encoding="utf-8") as f:
        first = f.readline()
    m = re.search(r"-(\d+\.\d+\.\d+)\.txt", first)
    if not m:
        sys.exit(f"cannot read the Unicode version from {path}")
    return m.group(1)


def read_categories(path):
    """Returns a list of length MAX_CP + 1 with each code point's category."""
    cats = ["Cn"] * (MAX_CP + 1)
    range_start = None
    with open(path, encoding="utf-8") as f:
        for line in f:
            fields = line.rstrip("\n").split(";")
            if len(fields) < 3:
                continue
            cp = int(fields[0], 16)
            name, cat = fields[1], fields[2]
            if cat not in CATEGORIES:
                sys.exit(f"unknown general category {cat} at U+{cp:04X}")
            # Large blocks (CJK ideographs, Hangul syllables, private use, ...)
            # are given as a First/Last pair of lines that stand for every code
            # point between them.
            if name.endswith(", First>"):
                range_start = cp
                continue
            if name.endswith(", Last>"):
                if range_start is None:
                    sys.exit(f"range end without start at U+{cp:04X}")
                for c in range(range_start, cp + 1):
                    cats[c] = cat
                range_start = None
                continue
            cats[cp] = cat
    if range_start is not None:
        sys.exit("unterminated First/Last range")
    return cats


def read_property(path, prop):
    """Returns the set of code points that have the binary property `prop`."""
    points = set()
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            cps, name = (part.strip() for part in line.split(";")[:2])
            if name != prop:
                continue
            if ".." in cps:
                lo, hi = (int(x, 16) for x in cps.split(".."))
            else:
                lo = hi = int(cps, 16)
            points.update(range(lo, hi + 1))
    if not points:
        sys.exit(f"property {prop} not found in {path}")
    return points


def to_ranges(points):
    """Sorted, merged (non-overlapping, non-adjacent) inclusive ranges."""
    ranges = []
    for cp in sorted(points):
        if ranges and ranges[-1][1] + 1 == cp:
            ranges[-1][1] = cp
        else:
            ranges.append([cp, cp])
    return ranges


def category_runs(cats):
    runs = []
    for cp, cat in enumerate(cats):
        if not runs or runs[-1][1] != cat:
            runs.append((cp, cat))
    return runs


def emit_ranges(out, name, ranges):
    out.append(f"const CodePointRange {name}[] = {{")
    line = "   "
    for lo, hi in ranges:
        item = f" {{0x{lo:X}, 0x{hi:X}}},"
        if len(line) + len(item) > 96:
            out.append(line)
            line = "   "
        line += item
    if line.strip():
        out.append(line)
    out.append("};")
    out.append("")


def main():
    ucd = sys.argv[1] if len(sys.argv) > 1 else "/usr/share/unicode"
    unicode_data = os.path.join(ucd, "UnicodeData.txt")
    derived = os.path.join(ucd, "DerivedCoreProperties.txt")
    proplist = os.path.join(ucd, "PropList.txt")

    version = read_version(derived)
    cats = read_categories(unicode_data)
    alphabetic = read_property(derived, "Alphabetic")
    grapheme_extend = read_property(derived, "Grapheme_Extend")
    white_space = read_property(proplist, "White_Space")
    join_control = read_property(proplist, "Join_Control")

    digits = {cp for cp, c in enumerate(cats) if c == "Nd"}
    word_cats = {"Mn", "Mc", "Me", "Nd", "Pc"}
    word = alphabetic | join_control | {cp for cp, c in enumerate(cats) if c in word_cats}

    out = []
    out.append("// GENERATED FILE, DO NOT EDIT.")
    out.append(f"// Unicode {version} character tables, regenerated from the repository root with:")
    out.append("//   python3 tools/gen_unicode_tables.py /usr/share/unicode > vextil/src/utils/unicode_tables.cc")
    out.append("")
    out.append('#include "vextil/src/utils/unicode.h"')
    out.append("")
    out.append("namespace vextil::unicode {")
    out.append("")
    out.append(f'const std::string_view kUnicodeVersion = "{version}";')
    out.append("")
    out.append("namespace {")
    out.append("")
    out.append("using GC = GeneralCategory;")
    out.append("")
    out.append("// Runs of equal general category, by first code point; each run ends where")
    out.append("// the next begins, the last at U+10FFFF.")
    out.append("const detail::CategoryRun kCategoryRuns[] = {")
    line = "   "
    for cp, cat in category_runs(cats):
        item = f" {{0x{cp:X}, GC::{cat}}},"
        if len(line) + len(item) > 96:
            out.append(line)
            line = "   "
        line += item
    if line.strip():
        out.append(line)
    out.append("};")
    out.append("")
    emit_ranges(out, "kAlphabetic", to_ranges(alphabetic))
    emit_ranges(out, "kGraphemeExtend", to_ranges(grapheme_extend))
    emit_ranges(out, "kDecimalDigit", to_ranges(digits))
    emit_ranges(out, "kWhiteSpace", to_ranges(white_space))
    emit_ranges(out, "kWord", to_ranges(word))
    out.append("}  // namespace")
    out.append("")
    out.append("namespace detail {")
    out.append("std::span<const CategoryRun> category_runs() { return kCategoryRuns; }")
    out.append("std::span<const CodePointRange> alphabetic_ranges() { return kAlphabetic; }")
    out.append("std::span<const CodePointRange> grapheme_extend_ranges() { return kGraphemeExtend; }")
    out.append("}  // namespace detail")
    out.append("")
    out.append("std::span<const CodePointRange> decimal_digit_ranges() { return kDecimalDigit; }")
    out.append("std::span<const CodePointRange> word_ranges() { return kWord; }")
    out.append("std::span<const CodePointRange> white_space_ranges() { return kWhiteSpace; }")
    out.append("")
    out.append("}  // namespace vextil::unicode")
    sys.stdout.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
