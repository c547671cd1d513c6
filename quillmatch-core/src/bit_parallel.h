// The skeleton shared by the two bit-parallel distances: preparation, the
// length cutoff, empty inputs, the choice of table form and the text scan.
// A measure supplies only its single-word and multi-word column steps.
#pragma once

#include <string_view>
#include <vector>

#include "quillmatch/common.h"
#include "quillmatch/mask_table.h"
#include "quillmatch/prepare.h"

namespace quillmatch::detail {

// Calls f(c) for every code point of `text`: byte by byte when both strings
// are ASCII, decoding UTF-8 otherwise.
template <class F>
inline void scan_text(std::string_view text, bool ascii, F&& f) {
  if (ascii) {
    for (const char ch : text) f(static_cast<char32_t>(static_cast<unsigned char>(ch)));
  } else {
    for_each_code_point(text, f);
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
  scan_text(text, ascii, [&](char32_t c) { column.advance(table.get(c)); });
  return column.score();
}

// The same with the multi-word column of `Column` (constructed from m and W,
// with advance(const Word* pm) and score()).
template <class Column>
[[nodiscard]] Size scan_multi_word(const MultiWordTable& table, std::string_view text, bool ascii, Size m) {
  Column column(m, table.words());
  scan_text(text, ascii, [&](char32_t c) { column.advance(table.get(c)); });
  return column.score();
}

// Measure provides the nested types Word1 (single-word column) and WordN
// (multi-word column).
template <class Measure>
[[nodiscard]] Result<Size> bit_parallel_distance(std::string_view str_1, std::string_view str_2,
                                                 std::optional<Size> max_len,
                                                 std::optional<bool> case_insensitive,
                                                 std::optional<Size> score_cutoff) {
  auto prepared = prepare_pair(str_1, str_2, max_len, case_insensitive);
  if (!prepared.ok()) return prepared.error();
  const PreparedPair& p = prepared.value();
  // The distance is never below the difference of the lengths.
  if (score_cutoff && abs_diff(p.len1, p.len2) > *score_cutoff) return *score_cutoff + 1;
  if (p.len1 == 0) return apply_cutoff(p.len2, score_cutoff);
  if (p.len2 == 0) return apply_cutoff(p.len1, score_cutoff);

  const std::string_view pattern = p.s1.text();
  const std::string_view text = p.s2.text();
  Size d;
  if (p.len1 <= kWordBits && p.ascii) {
    d = scan_single_word<typename Measure::Word1>(ByteTable::build(pattern), text, true, p.len1);
  } else if (p.len1 <= kWordBits) {
    const std::vector<char32_t> cps = code_points(pattern);
    d = scan_single_word<typename Measure::Word1>(SingleWordTable(cps), text, false, p.len1);
  } else {
    const std::vector<char32_t> cps = code_points(pattern);
    d = scan_multi_word<typename Measure::WordN>(MultiWordTable(cps), text, p.ascii, p.len1);
  }
  return apply_cutoff(d, score_cutoff);
}

}  // namespace quillmatch::detail
