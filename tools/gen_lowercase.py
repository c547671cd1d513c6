#!/usr/bin/env python3
"""Writes quillmatch-core/src/text/lowercase_table.cpp from the Unicode Character Database.

Design
======

The tables serve `quillmatch::detail::lowercase`: the full default lowercase mapping of
one code point, plus the two properties (Cased, Case_Ignorable) that the
Final_Sigma rule of capital sigma looks at. The goals, in order:

1. Small. The tables ship in every copy of the extension module, while
   lowercasing is an optional first step of a call whose real work is the
   measure that follows. Kilobytes matter more than nanoseconds here.
2. Fast enough. One lookup per non-ASCII code point of an input that asked for
   folding; ASCII never reaches the tables (the callers take an arithmetic fast
   path), so the lookups only see text that is already the slow case.
3. Checkable. Every encoding is round-tripped here, over all 0x110000 code
   points, through a Python copy of the C++ lookup before anything is written,
   and the C++ side re-checks the structural invariants with static_assert.

Why these encodings:

* Lowercase mapping: a sorted table of ranges, one 32-bit word each:
  start << 15 | (length - 1) << 8 | rule. A rule is a 32-bit word
  value << 2 | kind, shared by every range that uses it: kind 0 adds `value`
  to every code point of the range (Cyrillic, Deseret: runs of capitals with
  one offset), kind 1 adds it to every other code point from the start (Latin
  Extended-A: alternating capital/small pairs, the small ones map to
  themselves), kind 2 takes the mapping from the side table of multi-code-point
  mappings at index value + offset. The 1407 non-ASCII mappings of Unicode
  15.0 fold into 182 ranges over 83 rules: about 1.1 KB, found by binary search in eight
  probes. The best two-stage (block-indexed) table for the same data, with 64
  entries per block and one byte per entry, needs about 5.7 KB; it would save
  the binary search, which goal 1 ranks below the size. What does pay for
  itself is a 64-byte filter with one bit per 256-code-point block below
  2^17: only 23 of those 512 blocks hold a mapping, so the text of most
  scripts without case (CJK, Arabic, Indic, Thai) skips the search.
* Which code points lowercasing changes: a two-stage bitmap over the same
  256-code-point blocks below 2^17, a row index byte per block (512 bytes)
  and 256 bits per row, row 0 empty for the blocks without a mapping. It
  tells in one load whether a text is its own lowercase, so that folding can
  take the text as it is (CJK, Hangul and emoji have no case at all, and
  many inputs are lowercase already) and a caller spares the copy. A sorted
  range set would cost a binary search per code point, which this test, run
  over whole texts that need no lowercasing, cannot afford: the 800 bytes
  or so are worth it here. It is derived from the mapping itself (capital
  sigma, whatever its context, changes), not from the Changes_When_Lowercased
  property, so that it agrees with lower_code_point() by construction.
* Mappings to several code points (only U+0130 in Unicode 15.0 once the
  conditional rows of SpecialCasing.txt are set aside) live in a side table of
  zero-padded triples: a full case mapping is at most three code points long.
* Cased, Case_Ignorable, and the set of assigned code points: sorted range
  sets, one 32-bit word per range: start << 11 | (length - 1), longer runs
  split. Binary search for the last start at or below the code point. 155 and
  432 ranges; the assigned set (824 words) is there for the tests, which
  compare against Python interpreters built on other Unicode versions only at
  the code points that Unicode 15.0 assigns.
* ASCII: a 128-bit mask per set; the mapping itself is A-Z plus 32, which
  this generator checks against the data instead of tabulating it.

The Final_Sigma rule itself is code in lowercase.cpp, not data: it is the only
context-dependent row of SpecialCasing.txt without a language tag, and this
generator fails if that ever stops being true.

Usage:
  tools/gen_lowercase.py [--ucd-dir DIR] [--output FILE] [--check]

--check regenerates in memory and exits with status 1 when the committed file
differs (stale or edited by hand), 2 when the UCD cannot be read or encoded.
"""

from __future__ import annotations

import argparse
import bisect
import difflib
import re
import sys
from dataclasses import dataclass
from pathlib import Path

UNICODE_VERSION = "15.0.0"
DEFAULT_UCD_DIR = Path("/usr/share/unicode")
REPO_ROOT = Path(__file__).resolve().parent.parent
DEFAULT_OUTPUT = REPO_ROOT / "quillmatch-core" / "src" / "text" / "lowercase_table.cpp"

MAX_CODE_POINT = 0x10FFFF
SURROGATES = range(0xD800, 0xE000)
CAPITAL_SIGMA = 0x03A3
SMALL_SIGMA = 0x03C3
FINAL_SIGMA = 0x03C2

# Bit layouts; lowercase_table.h declares the same constants.
LOWER_START_SHIFT = 15          # start: 17 bits
LOWER_CODE_POINT_LIMIT = 1 << (32 - LOWER_START_SHIFT)
LOWER_BLOCK_SHIFT = 8           # the filter has one bit per 256 code points
LOWER_LENGTH_SHIFT = 8          # length - 1: 7 bits
LOWER_LENGTH_MAX = 1 << 7
LOWER_RULE_MAX = 1 << 8         # rule index: 8 bits
KIND_EVERY, KIND_ALTERNATE, KIND_MULTI = 0, 1, 2
RULE_KIND_BITS = 2
SET_START_SHIFT = 11            # start: 21 bits
SET_LENGTH_MAX = 1 << SET_START_SHIFT
MAX_LOWER_LENGTH = 3            # longest full case mapping Unicode permits
TEST_ONLY_SETS = ("kAssigned",)
CHANGE_ROW_BITS = 256           # code points per row of the change bitmap, one block
CHANGE_ROW_MAX = 1 << 8         # row index: one byte per block


class UcdError(Exception):
    pass


# ---------------------------------------------------------------------------
# Reading the UCD


def data_lines(path: Path):
    """Yields the semicolon-separated fields of every non-comment line."""
    with path.open(encoding="utf-8") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if line:
                yield [field.strip() for field in line.split(";")]


def check_version(path: Path) -> None:
    """The first line of the derived files names their version."""
    with path.open(encoding="utf-8") as f:
        first = f.readline()
    m = re.match(r"#\s*\S+-(\d+\.\d+\.\d+)\.txt", first)
    if not m or m.group(1) != UNICODE_VERSION:
        raise UcdError(f"{path}: expected Unicode {UNICODE_VERSION}, found {first.strip()!r}")


def code_points(text: str) -> tuple[int, ...]:
    return tuple(int(cp, 16) for cp in text.split())


@dataclass
class UnicodeData:
    simple_lower: dict[int, int]
    assigned: set[int]


def read_unicode_data(path: Path) -> UnicodeData:
    simple_lower: dict[int, int] = {}
    assigned: set[int] = set()
    range_first = None
    for fields in data_lines(path):
        cp, name, lower = int(fields[0], 16), fields[1], fields[13]
        if name.endswith(", First>"):
            range_first = cp
            continue
        if name.endswith(", Last>"):
            assigned.update(range(range_first, cp + 1))
            range_first = None
            continue
        assigned.add(cp)
        if lower:
            simple_lower[cp] = int(lower, 16)
    return UnicodeData(simple_lower, assigned - set(SURROGATES))


def read_special_lower(path: Path) -> dict[int, tuple[int, ...]]:
    """Unconditional lowercase rows of SpecialCasing.txt.

    Conditional rows are either tailored to a language (ignored: no locale
    tailoring) or Final_Sigma, which lowercase.cpp implements as code.
    """
    check_version(path)
    special: dict[int, tuple[int, ...]] = {}
    final_sigma_seen = False
    for fields in data_lines(path):
        cp, lower = int(fields[0], 16), code_points(fields[1])
        conditions = fields[4].split() if len(fields) > 4 else []
        if not conditions:
            special[cp] = lower
            continue
        if re.fullmatch(r"[a-z]{2,3}", conditions[0]):
            continue
        if conditions == ["Final_Sigma"] and cp == CAPITAL_SIGMA and lower == (FINAL_SIGMA,):
            final_sigma_seen = True
            continue
        raise UcdError(f"SpecialCasing.txt: unhandled condition {conditions} for U+{cp:04X}")
    if not final_sigma_seen:
        raise UcdError("SpecialCasing.txt: no Final_Sigma row for U+03A3")
    return special


def read_properties(path: Path, names: tuple[str, ...]) -> dict[str, set[int]]:
    check_version(path)
    props: dict[str, set[int]] = {name: set() for name in names}
    for fields in data_lines(path):
        if fields[1] not in props:
            continue
        first, _, last = fields[0].partition("..")
        props[fields[1]].update(range(int(first, 16), int(last or first, 16) + 1))
    return props


# ---------------------------------------------------------------------------
# The mapping as data


def full_lowercase(ud: UnicodeData, special: dict[int, tuple[int, ...]]) -> dict[int, tuple[int, ...]]:
    """Every code point whose context-free full lowercase is not itself."""
    lower = {cp: (target,) for cp, target in ud.simple_lower.items()}
    lower.update(special)
    return {cp: m for cp, m in lower.items() if m != (cp,)}


def check_ascii_and_sigma(lower: dict[int, tuple[int, ...]]) -> None:
    """lowercase.cpp hard-codes these instead of looking them up."""
    for cp in range(0x80):
        expected = (cp + 32,) if ord("A") <= cp <= ord("Z") else (cp,)
        if lower.get(cp, (cp,)) != expected:
            raise UcdError(f"U+{cp:04X}: ASCII lowercase is not A-Z + 32")
    if lower.get(CAPITAL_SIGMA) != (SMALL_SIGMA,):
        raise UcdError("U+03A3 does not lowercase to U+03C3 outside Final_Sigma")
    for cp, m in lower.items():
        if len(m) > MAX_LOWER_LENGTH or any(c in SURROGATES or c > MAX_CODE_POINT for c in m):
            raise UcdError(f"U+{cp:04X}: mapping {m} cannot be encoded")


# ---------------------------------------------------------------------------
# Encoding


@dataclass
class Run:
    start: int
    members: int
    rule: tuple[int, int]   # (kind, value)

    def stride(self) -> int:
        return 2 if self.rule[0] == KIND_ALTERNATE else 1

    def span(self, members: int) -> int:
        """Code points covered by the run's first `members` members."""
        return self.stride() * (members - 1) + 1

    def extends_to(self, cp: int) -> bool:
        return self.start + self.stride() * self.members == cp \
            and self.span(self.members + 1) <= LOWER_LENGTH_MAX


@dataclass
class LowerTables:
    ranges: list[int]                 # packed range words
    rules: list[int]                  # packed rule words
    multi: list[tuple[int, ...]]
    range_fields: list[tuple[int, int, int]]   # (start, length, rule index) per range
    rule_fields: list[tuple[int, int]]         # (kind, value) per rule
    blocks: list[int]                 # 64-bit words of the block filter


def encode_lower(lower: dict[int, tuple[int, ...]]) -> LowerTables:
    """Greedy runs over the non-ASCII mappings in code point order.

    A run only ever grows by the next mapped code point, so an alternating run
    never covers another mapping: the code points it skips map to themselves.
    """
    multi: list[tuple[int, ...]] = []
    runs: list[Run] = []
    for cp in sorted(c for c in lower if c >= 0x80):
        m = lower[cp]
        last = runs[-1] if runs else None
        if len(m) > 1:
            multi.append(m)
            if last and last.rule[0] == KIND_MULTI and last.extends_to(cp):
                last.members += 1
            else:
                runs.append(Run(cp, 1, (KIND_MULTI, len(multi) - 1)))
            continue
        delta = m[0] - cp
        if last and last.rule[0] != KIND_MULTI and last.rule[1] == delta:
            if last.members == 1 and cp - last.start in (1, 2):
                last.rule = (KIND_EVERY if cp - last.start == 1 else KIND_ALTERNATE, delta)
                last.members = 2
                continue
            if last.members > 1 and last.extends_to(cp):
                last.members += 1
                continue
        runs.append(Run(cp, 1, (KIND_EVERY, delta)))

    rule_index: dict[tuple[int, int], int] = {}
    ranges = []
    range_fields = []
    for run in runs:
        index = rule_index.setdefault(run.rule, len(rule_index))
        span = run.span(run.members)
        if run.start + span > LOWER_CODE_POINT_LIMIT:
            raise UcdError(f"U+{run.start:04X}: mapping start does not fit the range word")
        ranges.append(run.start << LOWER_START_SHIFT | (span - 1) << LOWER_LENGTH_SHIFT | index)
        range_fields.append((run.start, span, index))
    if len(rule_index) > LOWER_RULE_MAX:
        raise UcdError(f"{len(rule_index)} rules do not fit the rule index")
    rule_fields = sorted(rule_index, key=rule_index.get)
    rules = [value << RULE_KIND_BITS | kind for kind, value in rule_fields]
    blocks = [0] * (LOWER_CODE_POINT_LIMIT >> LOWER_BLOCK_SHIFT >> 6)
    for start, length, _ in range_fields:
        for block in range(start >> LOWER_BLOCK_SHIFT, ((start + length - 1) >> LOWER_BLOCK_SHIFT) + 1):
            blocks[block >> 6] |= 1 << (block & 63)
    return LowerTables(ranges, rules, multi, range_fields, rule_fields, blocks)


@dataclass
class ChangeTables:
    rows_of: list[int]      # row index per block below LOWER_CODE_POINT_LIMIT, 0: no code point changes
    bits: list[int]         # 64-bit words, CHANGE_ROW_BITS // 64 per row, row 0 all zero


def encode_changes(changed: set[int]) -> ChangeTables:
    """The two-stage bitmap of the non-ASCII code points that lowercasing changes."""
    words_per_row = CHANGE_ROW_BITS // 64
    rows_of = [0] * (LOWER_CODE_POINT_LIMIT >> LOWER_BLOCK_SHIFT)
    bits = [0] * words_per_row
    for cp in sorted(c for c in changed if c >= 0x80):
        if cp >= LOWER_CODE_POINT_LIMIT:
            raise UcdError(f"U+{cp:04X}: a changed code point beyond the change bitmap")
        block = cp >> LOWER_BLOCK_SHIFT
        if rows_of[block] == 0:
            rows_of[block] = len(bits) // words_per_row
            bits += [0] * words_per_row
        offset = cp & (CHANGE_ROW_BITS - 1)
        bits[rows_of[block] * words_per_row + offset // 64] |= 1 << (offset % 64)
    if len(bits) // words_per_row > CHANGE_ROW_MAX:
        raise UcdError(f"{len(bits) // words_per_row} rows do not fit the change bitmap's row index")
    return ChangeTables(rows_of, bits)


def encode_set(members: set[int]) -> list[int]:
    """Sorted ranges of the non-ASCII members, split to fit the length field."""
    words = []
    cps = sorted(c for c in members if c >= 0x80)
    i = 0
    while i < len(cps):
        start = cps[i]
        j = i
        while j + 1 < len(cps) and cps[j + 1] == cps[j] + 1 and cps[j + 1] - start < SET_LENGTH_MAX:
            j += 1
        words.append(start << SET_START_SHIFT | (cps[j] - start))
        i = j + 1
    return words


def ascii_mask(members: set[int]) -> tuple[int, int]:
    bits = sum(1 << c for c in members if c < 0x80)
    return bits & (2**64 - 1), bits >> 64


# ---------------------------------------------------------------------------
# Round trip: the same lookups as lowercase_table.h, over every code point


def lookup_lower(t: LowerTables, cp: int) -> tuple[int, ...]:
    if cp < 0x80:
        return (cp + 32,) if ord("A") <= cp <= ord("Z") else (cp,)
    if cp >= LOWER_CODE_POINT_LIMIT:
        return (cp,)
    block = cp >> LOWER_BLOCK_SHIFT
    if not t.blocks[block >> 6] >> (block & 63) & 1:
        return (cp,)
    i = bisect.bisect_right(t.ranges, cp << LOWER_START_SHIFT | (1 << LOWER_START_SHIFT) - 1)
    if i == 0:
        return (cp,)
    word = t.ranges[i - 1]
    offset = cp - (word >> LOWER_START_SHIFT)
    if offset > (word >> LOWER_LENGTH_SHIFT) & (LOWER_LENGTH_MAX - 1):
        return (cp,)
    rule = t.rules[word & (LOWER_RULE_MAX - 1)]
    kind, value = rule & ((1 << RULE_KIND_BITS) - 1), rule >> RULE_KIND_BITS
    if kind == KIND_MULTI:
        return t.multi[value + offset]
    if kind == KIND_ALTERNATE and offset % 2:
        return (cp,)
    return (cp + value,)


def lookup_set(words: list[int], mask: tuple[int, int], cp: int) -> bool:
    if cp < 0x80:
        return bool(mask[cp >> 6] >> (cp & 63) & 1)
    i = bisect.bisect_right(words, cp << SET_START_SHIFT | SET_LENGTH_MAX - 1)
    return i > 0 and cp - (words[i - 1] >> SET_START_SHIFT) <= words[i - 1] & (SET_LENGTH_MAX - 1)


def lookup_change(t: ChangeTables, cp: int) -> bool:
    if cp < 0x80:
        return ord("A") <= cp <= ord("Z")
    if cp >= LOWER_CODE_POINT_LIMIT:
        return False
    offset = cp & (CHANGE_ROW_BITS - 1)
    return bool(t.bits[t.rows_of[cp >> LOWER_BLOCK_SHIFT] * (CHANGE_ROW_BITS // 64) + offset // 64] >> (offset % 64) & 1)


def round_trip(lower, tables: LowerTables, changes: ChangeTables, sets) -> None:
    for cp in range(MAX_CODE_POINT + 1):
        if cp in SURROGATES:
            continue
        if lookup_lower(tables, cp) != lower.get(cp, (cp,)):
            raise UcdError(f"round trip: lowercase of U+{cp:04X} does not survive the encoding")
        if lookup_change(changes, cp) != (cp in lower):
            raise UcdError(f"round trip: whether lowercasing changes U+{cp:04X} does not survive the encoding")
        for name, (members, words, mask) in sets.items():
            if lookup_set(words, mask, cp) != (cp in members):
                raise UcdError(f"round trip: {name} of U+{cp:04X} does not survive the encoding")


# ---------------------------------------------------------------------------
# Output


def rows(items: list[str], per_row: int) -> str:
    lines = []
    for i in range(0, len(items), per_row):
        lines.append("    " + " ".join(item + "," for item in items[i:i + per_row]))
    return "\n".join(lines)


RULE_BUILDERS = {KIND_EVERY: "every", KIND_ALTERNATE: "alternate", KIND_MULTI: "multi"}


def render_lower(t: LowerTables) -> str:
    ranges = [f"lower_range(0x{start:05x}, {length:3}, {rule:2})" for start, length, rule in t.range_fields]
    rules = [f"{RULE_BUILDERS[kind]}({value})" for kind, value in t.rule_fields]
    multi = ["{{" + ", ".join(f"0x{c:04x}" for c in m + (0,) * (MAX_LOWER_LENGTH - len(m))) + "}}"
             for m in t.multi]
    return f"""\
// lower_range(start, length, rule index)
constexpr std::array<std::uint32_t, {len(ranges)}> kLowerRangeData = {{{{
{rows(ranges, 3)}
}}}};

constexpr std::array<std::int32_t, {len(rules)}> kLowerRuleData = {{{{
{rows(rules, 6)}
}}}};

constexpr std::array<MultiLower, {len(multi)}> kLowerMultiData = {{{{
{rows(multi, 4)}
}}}};

// Bit b set: block b (code points b * 256 to b * 256 + 255) holds a range.
constexpr std::array<std::uint64_t, {len(t.blocks)}> kLowerBlockData = {{{{
{rows([f"0x{w:016x}u" for w in t.blocks], 4)}
}}}};

static_assert(lower_table_well_formed(kLowerRangeData, kLowerRuleData, kLowerMultiData, kLowerBlockData));
"""


def render_changes(t: ChangeTables) -> str:
    return f"""
// Row index per block (code points b * 256 to b * 256 + 255); row 0 is empty.
constexpr std::array<std::uint8_t, {len(t.rows_of)}> kLowerChangeRowData = {{{{
{rows([f"{r:2}" for r in t.rows_of], 16)}
}}}};

// Bit c % 64 of word 4 * row + c % 256 / 64: lowercasing changes code point c.
constexpr std::array<std::uint64_t, {len(t.bits)}> kLowerChangeBitData = {{{{
{rows([f"0x{w:016x}u" for w in t.bits], 4)}
}}}};

static_assert(change_bitmap_well_formed(kLowerChangeRowData, kLowerChangeBitData, kLowerBlockData));
"""


def render_set(name: str, words: list[int]) -> str:
    items = [f"set_range(0x{w >> SET_START_SHIFT:05x}, {(w & SET_LENGTH_MAX - 1) + 1:4})" for w in words]
    return f"""
// set_range(start, length)
constexpr std::array<std::uint32_t, {len(items)}> k{name}Data = {{{{
{rows(items, 4)}
}}}};

static_assert(range_set_well_formed(k{name}Data));
"""


def render(tables: LowerTables, changes: ChangeTables, sets) -> str:
    u32 = 4
    sizes = [
        ("kLowerRangeData", len(tables.ranges) * u32, f"{len(tables.ranges)} ranges"),
        ("kLowerRuleData", len(tables.rules) * u32, f"{len(tables.rules)} rules"),
        ("kLowerMultiData", len(tables.multi) * MAX_LOWER_LENGTH * u32, f"{len(tables.multi)} mappings"),
        ("kLowerBlockData", len(tables.blocks) * 8, f"{sum(bin(w).count('1') for w in tables.blocks)} blocks marked"),
        ("kLowerChangeRowData", len(changes.rows_of), f"{len(changes.rows_of)} blocks"),
        ("kLowerChangeBitData", len(changes.bits) * 8, f"{len(changes.bits) * 64 // CHANGE_ROW_BITS} rows"),
    ]
    for name, (_, words, _) in sets.items():
        sizes.append((f"k{name}Data", len(words) * u32, f"{len(words)} ranges"))
        sizes.append((f"k{name} ASCII mask", 16, "128 bits"))
    width = max(len(name) for name, _, _ in sizes)
    size_lines = "\n".join(f"//   {name:<{width}}  {size:>5} bytes  ({what})" for name, size, what in sizes)
    lowercase_total = sum(size for name, size, _ in sizes if not name.startswith(TEST_ONLY_SETS))
    sets_text = "".join(render_set(name, words) for name, (_, words, _) in sets.items())
    set_objects = "".join(
        f"constinit const RangeSet k{name}{{k{name}Data, {{0x{mask[0]:016x}u, 0x{mask[1]:016x}u}}}};\n"
        for name, (_, _, mask) in sets.items())
    return f"""\
// generated by tools/gen_lowercase.py from Unicode {UNICODE_VERSION}; do not edit.
// tools/gen_lowercase.py rewrites it; tools/gen_lowercase.py --check fails when it is stale.
//
// Table sizes:
{size_lines}
// Used by lowercase(): {lowercase_total} bytes in all; kAssigned serves the tests only.
// Encodings and lookups: lowercase_table.h.

#include "text/lowercase_table.h"

#include <array>
#include <cstdint>

namespace quillmatch::detail {{
namespace {{

{render_lower(tables)}{render_changes(changes)}{sets_text}
}}  // namespace

constinit const LowerTable kLowerTable{{kLowerRangeData, kLowerRuleData, kLowerMultiData, kLowerBlockData}};
constinit const ChangeBitmap kLowerChanges{{kLowerChangeRowData, kLowerChangeBitData}};
{set_objects}
const char kUnicodeVersion[] = "{UNICODE_VERSION}";

}}  // namespace quillmatch::detail
"""


def generate(ucd_dir: Path) -> str:
    ud = read_unicode_data(ucd_dir / "UnicodeData.txt")
    special = read_special_lower(ucd_dir / "SpecialCasing.txt")
    props = read_properties(ucd_dir / "DerivedCoreProperties.txt", ("Cased", "Case_Ignorable"))
    lower = full_lowercase(ud, special)
    check_ascii_and_sigma(lower)
    tables = encode_lower(lower)
    changes = encode_changes(set(lower))
    members = {"Cased": props["Cased"], "CaseIgnorable": props["Case_Ignorable"], "Assigned": ud.assigned}
    sets = {name: (m, encode_set(m), ascii_mask(m)) for name, m in members.items()}
    round_trip(lower, tables, changes, sets)
    return render(tables, changes, sets)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n", 1)[0])
    parser.add_argument("--ucd-dir", type=Path, default=DEFAULT_UCD_DIR,
                        help=f"directory with the Unicode {UNICODE_VERSION} UCD files (default: %(default)s)")
    parser.add_argument("--output", type=Path, default=DEFAULT_OUTPUT, help="default: %(default)s")
    parser.add_argument("--check", action="store_true",
                        help="compare with the existing output instead of writing it; exit 1 when it differs")
    args = parser.parse_args()
    try:
        text = generate(args.ucd_dir)
    except (UcdError, OSError) as e:
        print(f"gen_lowercase.py: {e}", file=sys.stderr)
        return 2
    if args.check:
        current = args.output.read_text(encoding="utf-8") if args.output.exists() else ""
        if current == text:
            return 0
        sys.stderr.writelines(difflib.unified_diff(
            current.splitlines(True), text.splitlines(True), str(args.output), "regenerated", n=1))
        print(f"gen_lowercase.py: {args.output} is stale; rerun tools/gen_lowercase.py", file=sys.stderr)
        return 1
    args.output.write_text(text, encoding="utf-8")
    return 0


if __name__ == "__main__":
    sys.exit(main())
