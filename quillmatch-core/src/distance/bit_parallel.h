// The skeleton shared by the two bit-parallel distances: preparation, the
// length cutoff, empty inputs, the choice of table form and the text scan.
// The edits a distance allows pick its column steps (columns.h); nothing
// else differs. Header-only: levenshtein_bp.cpp and damerau_bp.cpp each
// instantiate it for their own edits.
#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <type_traits>
#include <vector>

#include "distance/columns.h"
#include "quillmatch/common.h"
#include "tables/mask_tables.h"
#include "text/lowercase.h"
#include "text/latin1_pair.h"
#include "text/prepare.h"

namespace quillmatch::detail {

// Calls f(c) for every code point of `text`: byte by byte when both strings
// are ASCII, decoding UTF-8 in turn otherwise.
template <class F>
[[gnu::always_inline]] inline void scan_text(std::string_view text, bool ascii, F&& f) {
  if (ascii) {
    for (const char ch : text) f(static_cast<char32_t>(static_cast<unsigned char>(ch)));
  } else {
    for_each_code_point_in_turn(text, f);
  }
}

[[nodiscard]] constexpr Size abs_diff(Size a, Size b) noexcept { return a > b ? a - b : b - a; }

// k + 1 for a distance above the cutoff k. k + 1 cannot wrap: d > k implies k < SIZE_MAX.
[[nodiscard]] constexpr Size apply_cutoff(Size d, std::optional<Size> cutoff) noexcept {
  return cutoff && d > *cutoff ? *cutoff + 1 : d;
}

// Runs the single-word column step of `Column` (a type constructed from the
// pattern length m, with advance(Word pm) and score()) over the text.
template <class Column, class Table>
[[nodiscard]] Size scan_single_word(const Table& table, std::string_view text, bool ascii, Size m) {
  Column column(m);
  scan_text(
      text, ascii, [&](char32_t c) __attribute__((always_inline)) { column.advance(table.get(c)); });
  return column.score();
}

// The same with the multi-word column of `Column` (constructed from m and W,
// with advance(const Word* pm) and score()). Aligned to a cache line: its
// loop within a loop ran about 30% slower on long ASCII with transpositions
// when an unrelated change to another file moved it, and a start of its own
// fixes where the loops fall.
template <class Column>
[[nodiscard, gnu::aligned(64)]] Size scan_multi_word(const MultiWordTable& table, std::string_view text,
                                                     bool ascii, Size m) {
  Column column(m, table.words());
  MultiWordVectors vectors(table);
  scan_text(
      text, ascii, [&](char32_t c) __attribute__((always_inline)) { column.advance(vectors.get(c)); });
  return column.score();
}

// The scan of a pattern of two to four words over its FewWordsTable, with
// the column of that fixed width, whose state fits in registers.
template <Edits edits>
[[nodiscard]] Size few_words_distance(std::string_view pattern, std::string_view text, bool ascii, Size m) {
  const FewWordsTable table(pattern, m);
  auto scan = [&]<class Column>(std::type_identity<Column>) {
    Column column(m, table.words());
    scan_text(
        text, ascii, [&](char32_t c) __attribute__((always_inline)) { column.advance(table.get(c)); });
    return column.score();
  };
  switch (table.words()) {
    case 2: return scan(std::type_identity<FixedWordsColumn<edits, 2>>{});
    case 3: return scan(std::type_identity<FixedWordsColumn<edits, 3>>{});
    default: return scan(std::type_identity<FixedWordsColumn<edits, 4>>{});
  }
}

// The scan of a pattern of more than four words (FewWordsTable takes those
// up to four): with the column of the table's fixed width up to
// kMaxFixedWords words, which runs about a fifth faster than WordNColumn's
// loop over the words, and with WordNColumn beyond, where a fixed width
// would add code for ever rarer patterns.
inline constexpr Size kMaxFixedWords = 10;
template <Edits edits, Size W = FewWordsTable::kMaxWords + 1>
[[nodiscard]] Size long_pattern_distance(const MultiWordTable& table, std::string_view text, bool ascii, Size m) {
  if constexpr (W > kMaxFixedWords) {
    return scan_multi_word<WordNColumn<edits>>(table, text, ascii, m);
  } else {
    if (table.words() == W) return scan_multi_word<FixedWordsColumn<edits, W>>(table, text, ascii, m);
    return long_pattern_distance<edits, W + 1>(table, text, ascii, m);
  }
}

// The answers that need no scan: above the cutoff by the lengths alone, or
// an empty string.
[[nodiscard]] constexpr std::optional<Size> settled_by_lengths(Size len1, Size len2,
                                                               std::optional<Size> score_cutoff) noexcept {
  // The distance is never below the difference of the lengths.
  if (score_cutoff && abs_diff(len1, len2) > *score_cutoff) return *score_cutoff + 1;
  if (len1 == 0) return apply_cutoff(len2, score_cutoff);
  if (len2 == 0) return apply_cutoff(len1, score_cutoff);
  return std::nullopt;
}

// The scan of a rewritten pair whose first string, the pattern, holds 1 to
// 64 code points.
template <Edits edits>
[[nodiscard]] Size latin1_scan(const Latin1Pair& pair) {
  using Word1 = Word1Column<edits>;
  const std::string_view p = pair.first();
  if constexpr (kHaveShortByteMasks) {
    if (p.size() <= ShortByteMasks::kMaxLength) {
      return scan_single_word<Word1>(ShortByteMasks(p), pair.second(), true, p.size());
    }
  }
  return scan_single_word<Word1>(Latin1Masks::of(p), pair.second(), true, p.size());
}

// The distance of prepared strings: the length cutoff, empty inputs, the
// choice of table form and the scan.
template <Edits edits>
[[nodiscard]] Size prepared_distance(std::string_view pattern, std::string_view text, Size len1, Size len2,
                                     bool ascii, std::optional<Size> score_cutoff) {
  if (const auto settled = settled_by_lengths(len1, len2, score_cutoff)) return *settled;

  using Word1 = Word1Column<edits>;
  // Valid UTF-8 with as many code points as bytes is ASCII: such a text is
  // read byte by byte whatever the pattern holds.
  const bool text_ascii = len2 == text.size();
  Size d;
  if (len1 <= kWordBits && ascii) {
    if constexpr (kHaveShortByteMasks) {
      if (len1 <= ShortByteMasks::kMaxLength) {
        return apply_cutoff(scan_single_word<Word1>(ShortByteMasks(pattern), text, true, len1), score_cutoff);
      }
    }
    if (pattern.size() + text.size() <= AsciiMasks::kMaxReadFor) {
      d = scan_single_word<Word1>(AsciiMasks::read_by(pattern, text), text, true, len1);
    } else {
      d = scan_single_word<Word1>(AsciiMasks::of(pattern), text, true, len1);
    }
  } else if (len1 <= kWordBits) {
    d = scan_single_word<Word1>(SingleWordTable::of_utf8(pattern), text, text_ascii, len1);
  } else if (len1 <= FewWordsTable::kMaxLength) {
    d = few_words_distance<edits>(pattern, text, text_ascii, len1);
  } else {
    const std::vector<char32_t> cps = code_points(pattern);
    d = long_pattern_distance<edits>(MultiWordTable(cps), text, text_ascii, len1);
  }
  return apply_cutoff(d, score_cutoff);
}

// The distance of two ASCII strings with folding, len1 at most 64: folding
// ASCII keeps every length, and a table that marks each letter of the
// pattern under both its cases lets the scan read the text as it is, so
// neither string is copied. The rest is prepared_distance()'s.
template <Edits edits>
[[nodiscard]] Size either_case_ascii_distance(std::string_view pattern, std::string_view text,
                                              std::optional<Size> score_cutoff) {
  const Size len1 = pattern.size();
  const Size len2 = text.size();
  if (const auto settled = settled_by_lengths(len1, len2, score_cutoff)) return *settled;
  using Word1 = Word1Column<edits>;
  const Size d = len1 + len2 <= AsciiMasks::kMaxReadFor
                     ? scan_single_word<Word1>(AsciiMasks::either_case_read_by(pattern, text), text, true, len1)
                     : scan_single_word<Word1>(AsciiMasks::of_either_case(pattern), text, true, len1);
  return apply_cutoff(d, score_cutoff);
}

template <Edits edits>
[[nodiscard]] Result<Size> bit_parallel_distance(std::string_view str_1, std::string_view str_2,
                                                 std::optional<Size> max_len, std::optional<bool> case_insensitive,
                                                 std::optional<Size> score_cutoff) {
  // The common case, both ASCII and nothing to fold, needs no PreparedPair.
  if (plain_ascii_pair(str_1, str_2, case_insensitive)) {
    if (const auto too_long = check_max_len(str_1.size(), str_2.size(), max_len)) return *too_long;
    return prepared_distance<edits>(str_1, str_2, str_1.size(), str_2.size(), true, score_cutoff);
  }
  if (case_insensitive.value_or(false) && str_1.size() <= kWordBits && is_ascii(str_1) && is_ascii(str_2)) {
    if (const auto too_long = check_max_len(str_1.size(), str_2.size(), max_len)) return *too_long;
    return either_case_ascii_distance<edits>(str_1, str_2, score_cutoff);
  }
  // Accented Latin is rewritten a byte per code point, which counts its code
  // points, and lowercased there byte by byte when asked: the pair needs no
  // PreparedPair. A longer pattern takes the general path below.
  const bool fold = case_insensitive.value_or(false);
  const Latin1Lowercase* const lower = fold ? latin1_lowercase() : nullptr;
  if (!fold || lower != nullptr) {
    Latin1Pair latin1;
    if (latin1.rewrite(str_1, str_2)) {
      if (lower != nullptr) latin1.lowercase(*lower);
      const Size len1 = latin1.first().size();
      const Size len2 = latin1.second().size();
      if (const auto too_long = check_max_len(len1, len2, max_len)) return *too_long;
      if (const auto settled = settled_by_lengths(len1, len2, score_cutoff)) return *settled;
      if (len1 <= kWordBits) return apply_cutoff(latin1_scan<edits>(latin1), score_cutoff);
    }
  }
  auto prepared = prepare_pair(str_1, str_2, max_len, case_insensitive);
  if (!prepared.ok()) return prepared.error();
  const PreparedPair& p = prepared.value();
  return prepared_distance<edits>(p.s1.text(), p.s2.text(), p.len1, p.len2, p.ascii, score_cutoff);
}

}  // namespace quillmatch::detail
