// Unicode data behind quillmatch::detail::lowercase: the context-free full lowercase
// mapping of one code point, and the Cased and Case_Ignorable properties that
// the Final_Sigma rule consults.
//
// tools/gen_lowercase.py writes the data into lowercase_table.cpp; the word
// layouts below are shared with it, so change both together (the generator
// round-trips every code point through a copy of these lookups, and the
// static_asserts in lowercase_table.cpp run the checks at the end of this
// file over the data). Every lookup is total over the scalar values and
// answers ASCII without touching the tables.
#pragma once

#include <algorithm>
#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <span>

namespace quillmatch::detail {

// The Unicode version of the generated data, e.g. "15.0.0".
extern const char kUnicodeVersion[];

inline constexpr char32_t kMaxScalarValue = 0x10FFFF;

[[nodiscard]] constexpr bool is_scalar_value(char32_t c) noexcept {
  return c <= kMaxScalarValue && (c < 0xD800 || c > 0xDFFF);
}

// --- Lowercase mapping -------------------------------------------------------
//
// Range word:  start << 15 | (length - 1) << 8 | rule index, sorted by start;
//              start and length count code points, all starts are >= 0x80 and
//              every range ends below 2^17.
// Rule word:   value << 2 | kind (value is signed):
//   kEvery      every code point c of the range maps to c + value;
//   kAlternate  c maps to c + value at even offsets from the start, to itself
//               at odd ones (alternating capital/small pairs);
//   kMulti      c maps to the side-table entry value + offset.
// Code points in no range map to themselves.
// Block filter: bit b of the 512 (bit b % 64 of word b / 64) is set when a
// range touches code points b * 256 to b * 256 + 255; lookups in a clear
// block end there, which spares most caseless scripts the binary search.

inline constexpr unsigned kLowerStartShift = 15;
inline constexpr unsigned kLowerLengthShift = 8;
inline constexpr std::uint32_t kLowerLengthMask = 0x7F;
inline constexpr std::uint32_t kLowerRuleMask = 0xFF;
inline constexpr char32_t kLowerCodePointLimit = char32_t{1} << (32 - kLowerStartShift);
inline constexpr unsigned kRuleKindBits = 2;
inline constexpr unsigned kLowerBlockShift = 8;
inline constexpr std::size_t kLowerBlockWords = (kLowerCodePointLimit >> kLowerBlockShift) / 64;

enum class LowerKind : std::uint32_t { kEvery = 0, kAlternate = 1, kMulti = 2 };

// A full case mapping is at most three code points long (Unicode 15.0, 3.13).
inline constexpr std::size_t kMaxLowerLength = 3;

// A multi-code-point mapping, padded with zeros (U+0000 is never part of one).
using MultiLower = std::array<char32_t, kMaxLowerLength>;

struct LowerTable {
  std::span<const std::uint32_t> ranges;
  std::span<const std::int32_t> rules;
  std::span<const MultiLower> multi;
  std::span<const std::uint64_t, kLowerBlockWords> blocks;
};

extern const LowerTable kLowerTable;

// The lowercase of one code point out of context: cps[0] to cps[size - 1].
struct Lowered {
  std::array<char32_t, kMaxLowerLength> cps;
  std::uint8_t size;
};

// Builders for the generated data. Being consteval, a field that does not fit
// its bits stops the compilation at the call that needs it.
void field_does_not_fit();  // never defined: calling it is not a constant expression

consteval std::uint32_t lower_range(char32_t start, std::uint32_t length, std::uint32_t rule) {
  if (start >= kLowerCodePointLimit || length == 0 || length - 1 > kLowerLengthMask || rule > kLowerRuleMask)
    field_does_not_fit();
  return static_cast<std::uint32_t>(start) << kLowerStartShift | (length - 1) << kLowerLengthShift | rule;
}
consteval std::int32_t lower_rule(LowerKind kind, std::int32_t value) {
  if (value < INT32_MIN / 4 || value > INT32_MAX / 4) field_does_not_fit();
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(value) << kRuleKindBits |
                                   static_cast<std::uint32_t>(kind));
}
consteval std::int32_t every(std::int32_t delta) { return lower_rule(LowerKind::kEvery, delta); }
consteval std::int32_t alternate(std::int32_t delta) { return lower_rule(LowerKind::kAlternate, delta); }
consteval std::int32_t multi(std::int32_t index) { return lower_rule(LowerKind::kMulti, index); }

[[nodiscard]] constexpr std::uint32_t range_start(std::uint32_t word) noexcept { return word >> kLowerStartShift; }
[[nodiscard]] constexpr std::uint32_t range_last_offset(std::uint32_t word) noexcept {
  return (word >> kLowerLengthShift) & kLowerLengthMask;
}
[[nodiscard]] constexpr LowerKind rule_kind(std::int32_t rule) noexcept {
  return static_cast<LowerKind>(static_cast<std::uint32_t>(rule) & ((1u << kRuleKindBits) - 1));
}
[[nodiscard]] constexpr std::int32_t rule_value(std::int32_t rule) noexcept {
  return rule >> kRuleKindBits;  // arithmetic shift: C++20 defines it for negative values
}
[[nodiscard]] constexpr bool block_marked(std::span<const std::uint64_t, kLowerBlockWords> blocks,
                                          char32_t c) noexcept {
  const std::uint32_t block = static_cast<std::uint32_t>(c) >> kLowerBlockShift;
  return ((blocks[block / 64] >> (block % 64)) & 1) != 0;
}

// Context-free full lowercase of the scalar value c. Capital sigma gives
// small sigma here; its final form depends on context (lowercase.cpp).
[[nodiscard]] constexpr Lowered lower_code_point(char32_t c, const LowerTable& t = kLowerTable) noexcept {
  const Lowered identity{{c}, 1};
  if (c < 0x80) return {{c >= U'A' && c <= U'Z' ? c + 32 : c}, 1};
  if (c >= kLowerCodePointLimit || !block_marked(t.blocks, c)) return identity;
  // The last range that starts at or before c: every word of a later start
  // compares greater than this key.
  const std::uint32_t key = static_cast<std::uint32_t>(c) << kLowerStartShift | ((1u << kLowerStartShift) - 1);
  const auto it = std::upper_bound(t.ranges.begin(), t.ranges.end(), key);
  if (it == t.ranges.begin()) return identity;
  const std::uint32_t word = *(it - 1);
  const std::uint32_t offset = c - range_start(word);
  if (offset > range_last_offset(word)) return identity;
  const std::int32_t rule = t.rules[word & kLowerRuleMask];
  const std::int32_t value = rule_value(rule);
  switch (rule_kind(rule)) {
    case LowerKind::kMulti: {
      const MultiLower& m = t.multi[static_cast<std::size_t>(value) + offset];
      Lowered out{m, 0};
      while (out.size < kMaxLowerLength && m[out.size] != 0) ++out.size;
      return out;
    }
    case LowerKind::kAlternate:
      if (offset % 2 != 0) return identity;
      [[fallthrough]];
    case LowerKind::kEvery: return {{static_cast<char32_t>(static_cast<std::int32_t>(c) + value)}, 1};
  }
  return identity;
}

// --- Code points that lowercasing changes ------------------------------------
//
// Two stages over the blocks of the filter above: rows[c >> 8] picks a row of
// 256 bits (row 0, all clear, for a block without a mapping), and bit c % 64
// of the row's word c % 256 / 64 is set when lower_code_point(c) is not c
// alone. Capital sigma is set whatever its context. The generator derives it
// from the mapping and round-trips every code point through it.

inline constexpr std::size_t kChangeBlocks = kLowerCodePointLimit >> kLowerBlockShift;
inline constexpr std::size_t kChangeRowWords = (std::size_t{1} << kLowerBlockShift) / 64;

struct ChangeBitmap {
  std::span<const std::uint8_t, kChangeBlocks> rows;
  std::span<const std::uint64_t> bits;
};

extern const ChangeBitmap kLowerChanges;

// Whether lowercasing changes the scalar value c, in any context: whether
// lower_code_point(c) differs from c alone.
[[nodiscard]] constexpr bool lowercase_changes(char32_t c, const ChangeBitmap& t = kLowerChanges) noexcept {
  if (c < 0x80) return c >= U'A' && c <= U'Z';
  if (c >= kLowerCodePointLimit) return false;
  const std::uint32_t offset = static_cast<std::uint32_t>(c) & ((1u << kLowerBlockShift) - 1);
  const std::size_t word = std::size_t{t.rows[c >> kLowerBlockShift]} * kChangeRowWords + offset / 64;
  return ((t.bits[word] >> (offset % 64)) & 1) != 0;
}

// --- Code point sets ---------------------------------------------------------
//
// Range word: start << 11 | (length - 1), sorted by start, all starts >= 0x80;
// ASCII members are the bits of `ascii` (bit c % 64 of word c / 64).

inline constexpr unsigned kSetStartShift = 11;
inline constexpr std::uint32_t kSetLengthMask = (1u << kSetStartShift) - 1;

consteval std::uint32_t set_range(char32_t start, std::uint32_t length) {
  if (start > kMaxScalarValue || length == 0 || length - 1 > kSetLengthMask) field_does_not_fit();
  return static_cast<std::uint32_t>(start) << kSetStartShift | (length - 1);
}

struct RangeSet {
  std::span<const std::uint32_t> ranges;
  std::array<std::uint64_t, 2> ascii;
};

extern const RangeSet kCased;          // DerivedCoreProperties.txt: Cased
extern const RangeSet kCaseIgnorable;  // DerivedCoreProperties.txt: Case_Ignorable
// Code points that the table's Unicode version assigns (General_Category other
// than Cn and Cs). Only the tests need it: they compare with Python builds on
// other Unicode versions where the two agree on what exists.
extern const RangeSet kAssigned;

// Whether the scalar value c is a member of `set`.
[[nodiscard]] constexpr bool contains(const RangeSet& set, char32_t c) noexcept {
  if (c < 0x80) return ((set.ascii[c / 64] >> (c % 64)) & 1) != 0;
  const std::uint32_t key = static_cast<std::uint32_t>(c) << kSetStartShift | kSetLengthMask;
  const auto it = std::upper_bound(set.ranges.begin(), set.ranges.end(), key);
  if (it == set.ranges.begin()) return false;
  const std::uint32_t word = *(it - 1);
  return c - (word >> kSetStartShift) <= (word & kSetLengthMask);
}

[[nodiscard]] inline bool is_cased(char32_t c) noexcept { return contains(kCased, c); }
[[nodiscard]] inline bool is_case_ignorable(char32_t c) noexcept { return contains(kCaseIgnorable, c); }

// --- Invariants, checked by static_assert on the generated data -------------

// Ranges sorted, disjoint, outside ASCII, below kLowerCodePointLimit and in
// marked blocks; rule indexes and kinds valid; every result a scalar value;
// multi entries of two or more code points, zero-padded, each used by exactly
// one code point.
[[nodiscard]] constexpr bool lower_table_well_formed(
    std::span<const std::uint32_t> ranges, std::span<const std::int32_t> rules, std::span<const MultiLower> multi,
    std::span<const std::uint64_t, kLowerBlockWords> blocks) noexcept {
  std::uint32_t next_free = 0x80;
  std::size_t multi_used = 0;
  for (const std::uint32_t word : ranges) {
    const std::uint32_t start = range_start(word);
    const std::uint32_t end = start + range_last_offset(word) + 1;
    if (start < next_free || end > kLowerCodePointLimit) return false;
    // A range spans at most two blocks (128 < 256), so its two ends cover it.
    if (!block_marked(blocks, start) || !block_marked(blocks, end - 1)) return false;
    next_free = end;
    if ((word & kLowerRuleMask) >= rules.size()) return false;
    const std::int32_t rule = rules[word & kLowerRuleMask];
    const std::int32_t value = rule_value(rule);
    switch (rule_kind(rule)) {
      case LowerKind::kMulti:
        if (value < 0 || static_cast<std::size_t>(value) != multi_used) return false;
        multi_used += end - start;
        break;
      case LowerKind::kAlternate:
        if ((end - start) % 2 == 0) return false;  // ends on a mapped code point
        [[fallthrough]];
      case LowerKind::kEvery:
        if (value == 0) return false;
        for (std::uint32_t c = start; c < end; ++c) {
          const std::int64_t to = std::int64_t{c} + value;
          if (to < 0 || !is_scalar_value(static_cast<char32_t>(to))) return false;
        }
        break;
      default: return false;
    }
  }
  if (multi_used != multi.size()) return false;
  for (const MultiLower& m : multi) {
    if (m[0] == 0 || m[1] == 0) return false;
    for (std::size_t k = 0; k < kMaxLowerLength; ++k) {
      if (m[k] == 0) {
        if (k + 1 < kMaxLowerLength && m[k + 1] != 0) return false;
      } else if (!is_scalar_value(m[k])) {
        return false;
      }
    }
  }
  return true;
}

// Whole rows, row 0 clear, every row index in range, every other row used by
// exactly one block and that block marked in the lowercase filter (no code
// point changes outside a block that holds a mapping).
[[nodiscard]] constexpr bool change_bitmap_well_formed(std::span<const std::uint8_t, kChangeBlocks> rows,
                                                       std::span<const std::uint64_t> bits,
                                                       std::span<const std::uint64_t, kLowerBlockWords> blocks) noexcept {
  if (bits.size() % kChangeRowWords != 0 || bits.size() == 0) return false;
  const std::size_t row_count = bits.size() / kChangeRowWords;
  for (std::size_t k = 0; k < kChangeRowWords; ++k)
    if (bits[k] != 0) return false;
  std::size_t used = 0;
  for (std::size_t block = 0; block < kChangeBlocks; ++block) {
    const std::size_t row = rows[block];
    if (row == 0) continue;
    if (row >= row_count || row != used + 1) return false;  // rows in order of their blocks, none shared
    if (!block_marked(blocks, static_cast<char32_t>(block << kLowerBlockShift))) return false;
    ++used;
  }
  return used + 1 == row_count;
}

// Ranges sorted, disjoint, outside ASCII, and made of scalar values only.
[[nodiscard]] constexpr bool range_set_well_formed(std::span<const std::uint32_t> ranges) noexcept {
  std::uint32_t next_free = 0x80;
  for (const std::uint32_t word : ranges) {
    const std::uint32_t start = word >> kSetStartShift;
    const std::uint32_t last = start + (word & kSetLengthMask);
    if (start < next_free || last > kMaxScalarValue) return false;
    if (start <= 0xDFFF && last >= 0xD800) return false;
    next_free = last + 1;
  }
  return true;
}

}  // namespace quillmatch::detail
