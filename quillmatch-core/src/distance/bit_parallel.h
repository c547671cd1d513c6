// The skeleton shared by the two bit-parallel distances: preparation, the
// length cutoff, empty inputs, the choice of table form and the text scan.
// The edits a distance allows pick its column steps (columns.h); nothing
// else differs. Header-only: levenshtein_bp.cpp and damerau_bp.cpp each
// instantiate it for their own edits. A pair takes two choices, each made
// once, by pair_route() and then table_route():
//
// PairRoute (bit_parallel_distance)   Condition
// kPlainAscii                         both ASCII, nothing to fold: read as they are
// kEitherCaseAscii                    folding, both ASCII, str_1 at most 64 bytes: either_case_ascii_distance,
//                                       AsciiMasks marking both cases of each letter
// kLatin1                             code points below 256, rewritten by Latin1Pair (lowercased there when
//                                       folding), str_1 at most 64 of them: latin1_scan; a pair the rewrite
//                                       declines, or a longer str_1, goes on as kPrepared
// kPrepared                           any other pair: prepare_pair() (text/prepare.h)
//
// TableRoute (prepared_distance)      Condition (pattern = str_1 prepared, m code points)
// kShortBytes                         both ASCII, m at most 16: ShortByteMasks (also plain_ascii.cpp)
// kAsciiReadBy                        both ASCII, m at most 64, both together at most 128 bytes
// kAscii                              both ASCII, m at most 64
// kSingleWord                         m at most 64: SingleWordTable, its comparisons by position at the
//                                       lane level of the machine (single_word_scan)
// kFewWords                           m at most FewWordsTable::kMaxLength: few_words_distance
// kMultiWord                          longer: long_pattern_distance over MultiWordTable
//
// Every kernel is in this file; the tables are in tables/mask_tables.h and
// the columns in columns.h.
#pragma once

#include <array>
#include <optional>
#include <string_view>
#include <type_traits>
#include <vector>

#include "distance/columns.h"
#include "lanes/lanes.h"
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

// The single-word scan of a SingleWordTable that finds code points above
// 255 by position, in the build of each lane tier: the vector comparisons
// are inlined into the scan (flatten) only where the scan is built for
// their target. `level` is a lane level this machine runs.
template <Edits edits, class Positions>
[[nodiscard, gnu::always_inline]] inline Size scan_by_positions(const SingleWordTable& table,
                                                                std::string_view text, Size m) {
  return scan_single_word<Word1Column<edits>>(PositionsReader<SingleWordTable, Positions>{table}, text, false, m);
}
// Out of line, as the vector builds are, so that the dispatch inlines
// into its callers without their loops.
template <Edits edits>
[[nodiscard, gnu::noinline]] Size scan_by_positions_portable(const SingleWordTable& table, std::string_view text,
                                                            Size m) {
  return scan_by_positions<edits, PlainPositions>(table, text, m);
}
#if defined(__x86_64__) && defined(__GNUC__)
template <Edits edits>
[[nodiscard, gnu::target("avx2"), gnu::flatten]] Size scan_by_positions_avx2(const SingleWordTable& table,
                                                                             std::string_view text, Size m) {
  return scan_by_positions<edits, Avx2Positions>(table, text, m);
}
template <Edits edits>
[[nodiscard, gnu::target("avx512f,avx512bw"), gnu::flatten]] Size scan_by_positions_avx512(
    const SingleWordTable& table, std::string_view text, Size m) {
  return scan_by_positions<edits, Avx512Positions>(table, text, m);
}
#endif

// The scan of a pattern of at most 64 code points over its SingleWordTable,
// at lane level `level`, which this machine must run. An ASCII text never
// reaches the comparisons, nor a table that needs none.
template <Edits edits>
[[nodiscard]] Size single_word_scan_at(std::size_t level, const SingleWordTable& table, std::string_view text,
                                       bool ascii, Size m) {
  if (ascii || !table.by_position()) return scan_single_word<Word1Column<edits>>(table, text, ascii, m);
#if defined(__x86_64__) && defined(__GNUC__)
  if (level == 2) return scan_by_positions_avx512<edits>(table, text, m);
  if (level == 1) return scan_by_positions_avx2<edits>(table, text, m);
#endif
  (void)level;
  return scan_by_positions_portable<edits>(table, text, m);
}

template <Edits edits>
[[nodiscard]] Size single_word_scan(const SingleWordTable& table, std::string_view text, bool ascii, Size m) {
  return single_word_scan_at<edits>(lane_level(), table, text, ascii, m);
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

// The table form of a prepared pair (the table at the top of this file):
// m = len1 code points of the pattern, `ascii` when both strings are ASCII.
enum class TableRoute { kShortBytes, kAsciiReadBy, kAscii, kSingleWord, kFewWords, kMultiWord };

[[nodiscard]] constexpr TableRoute table_route(Size len1, Size len2, bool ascii) noexcept {
  if (len1 <= kWordBits && ascii) {
    if constexpr (kHaveShortByteMasks) {
      if (len1 <= ShortByteMasks::kMaxLength) return TableRoute::kShortBytes;
    }
    // ASCII: the lengths are the strings' bytes.
    return len1 + len2 <= AsciiMasks::kMaxReadFor ? TableRoute::kAsciiReadBy : TableRoute::kAscii;
  }
  if (len1 <= kWordBits) return TableRoute::kSingleWord;
  if (len1 <= FewWordsTable::kMaxLength) return TableRoute::kFewWords;
  return TableRoute::kMultiWord;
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
  Size d = 0;
  switch (table_route(len1, len2, ascii)) {
    case TableRoute::kShortBytes:
      if constexpr (kHaveShortByteMasks) d = scan_single_word<Word1>(ShortByteMasks(pattern), text, true, len1);
      break;
    case TableRoute::kAsciiReadBy:
      d = scan_single_word<Word1>(AsciiMasks::read_by(pattern, text), text, true, len1);
      break;
    case TableRoute::kAscii:
      d = scan_single_word<Word1>(AsciiMasks::of(pattern), text, true, len1);
      break;
    case TableRoute::kSingleWord:
      d = single_word_scan<edits>(SingleWordTable::of_utf8(pattern), text, text_ascii, len1);
      break;
    case TableRoute::kFewWords:
      d = few_words_distance<edits>(pattern, text, text_ascii, len1);
      break;
    case TableRoute::kMultiWord: {
      const std::vector<char32_t> cps = code_points(pattern);
      d = long_pattern_distance<edits>(MultiWordTable(cps), text, text_ascii, len1);
      break;
    }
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

// How a pair is read before its scan (the table at the top of this file).
enum class PairRoute { kPlainAscii, kEitherCaseAscii, kLatin1, kPrepared };

// The route of a pair. On kLatin1, `lower` is the lowercasing of code points
// below 256 to fold with, null when not folding.
[[nodiscard]] inline PairRoute pair_route(std::string_view str_1, std::string_view str_2,
                                          std::optional<bool> case_insensitive,
                                          const Latin1Lowercase*& lower) noexcept {
  // The common case, both ASCII and nothing to fold, needs no PreparedPair.
  if (plain_ascii_pair(str_1, str_2, case_insensitive)) return PairRoute::kPlainAscii;
  const bool fold = case_insensitive.value_or(false);
  if (fold && str_1.size() <= kWordBits && is_ascii(str_1) && is_ascii(str_2)) return PairRoute::kEitherCaseAscii;
  // Accented Latin is rewritten a byte per code point, which counts its code
  // points, and lowercased there byte by byte when asked: the pair needs no
  // PreparedPair. The rewrite itself tells whether every code point is
  // below 256.
  lower = fold ? latin1_lowercase() : nullptr;
  return !fold || lower != nullptr ? PairRoute::kLatin1 : PairRoute::kPrepared;
}

template <Edits edits>
[[nodiscard]] Result<Size> bit_parallel_distance(std::string_view str_1, std::string_view str_2,
                                                 std::optional<Size> max_len, std::optional<bool> case_insensitive,
                                                 std::optional<Size> score_cutoff) {
  const Latin1Lowercase* lower = nullptr;
  switch (pair_route(str_1, str_2, case_insensitive, lower)) {
    case PairRoute::kPlainAscii:
      if (const auto too_long = check_max_len(str_1.size(), str_2.size(), max_len)) return *too_long;
      return prepared_distance<edits>(str_1, str_2, str_1.size(), str_2.size(), true, score_cutoff);
    case PairRoute::kEitherCaseAscii:
      if (const auto too_long = check_max_len(str_1.size(), str_2.size(), max_len)) return *too_long;
      return either_case_ascii_distance<edits>(str_1, str_2, score_cutoff);
    case PairRoute::kLatin1: {
      Latin1Pair latin1;
      // Declined (a code point of 256 or more, or too long a copy): as kPrepared.
      if (!latin1.rewrite(str_1, str_2)) break;
      if (lower != nullptr) latin1.lowercase(*lower);
      const Size len1 = latin1.first().size();
      const Size len2 = latin1.second().size();
      if (const auto too_long = check_max_len(len1, len2, max_len)) return *too_long;
      if (const auto settled = settled_by_lengths(len1, len2, score_cutoff)) return *settled;
      if (len1 <= kWordBits) return apply_cutoff(latin1_scan<edits>(latin1), score_cutoff);
      // A longer pattern is read as code points, as any other pair.
      break;
    }
    case PairRoute::kPrepared:
      break;
  }
  auto prepared = prepare_pair(str_1, str_2, max_len, case_insensitive);
  if (!prepared.ok()) return prepared.error();
  const PreparedPair& p = prepared.value();
  return prepared_distance<edits>(p.s1.text(), p.s2.text(), p.len1, p.len2, p.ascii, score_cutoff);
}

}  // namespace quillmatch::detail
