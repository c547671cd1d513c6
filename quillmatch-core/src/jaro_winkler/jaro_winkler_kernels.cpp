#include "jaro_winkler/jaro_winkler_kernels.h"

#include <algorithm>

#include "jaro_winkler/jaro_winkler_literal.h"
#include "jaro_winkler/jaro_winkler_scan.h"
#include "text/prepare.h"

namespace quillmatch::detail {

double short_byte_kernel(std::string_view s1, std::string_view s2, double p) noexcept {
  if constexpr (kHaveShortByteMasks) {
    // The bit-parallel scan over masks found without a table: free of the
    // literal scan's unpredictable branches.
    if (s2.size() <= ShortByteMasks::kMaxLength) {
      const ShortByteMasks masks(s2);
      const MatchCounts counts =
          bit_parallel_matches(s1, masks, s2, match_window(s1.size(), s2.size()), SameByte{});
      return jaro_winkler_score(counts, s1.size(), s2.size(), sequence_prefix(s1, s2), p);
    }
  }
  WordFlags f1;
  WordFlags f2;
  const MatchCounts counts = literal_matches(s1, s2, f1, f2);
  return jaro_winkler_score(counts, s1.size(), s2.size(), sequence_prefix(s1, s2), p);
}

namespace {

// The bit-parallel scan over a table of s2's bytes that a scan of s1 reads.
template <class Masks>
[[nodiscard]] double byte_table_kernel(std::string_view s1, std::string_view s2, double p) noexcept {
  const Masks masks = Masks::read_by(s2, s1);
  const MatchCounts counts = bit_parallel_matches(s1, masks, s2, match_window(s1.size(), s2.size()), SameByte{});
  return jaro_winkler_score(counts, s1.size(), s2.size(), sequence_prefix(s1, s2), p);
}

}  // namespace

double bit_parallel_ascii_kernel(std::string_view s1, std::string_view s2, double p) noexcept {
  return byte_table_kernel<AsciiMasks>(s1, s2, p);
}

double latin1_kernel(std::string_view s1, std::string_view s2, double p) noexcept {
  if (std::max(s1.size(), s2.size()) <= kShortByteLimit) return short_byte_kernel(s1, s2, p);
  return byte_table_kernel<Latin1Masks>(s1, s2, p);
}

double code_point_score(std::span<const char32_t> c1, std::span<const char32_t> c2, double p,
                        MatchScratch& scratch) {
  // str_2 is tabulated and str_1 drives, as the matching rule reads them.
  const CodePointPattern pattern(c2, c1);
  return jaro_winkler_score(pattern.matches(c1, scratch), c1.size(), c2.size(), sequence_prefix(c1, c2), p);
}

double general_kernel(std::string_view s1, std::string_view s2, double p) {
  MatchScratch scratch;
  read_code_points(s1, scratch.driver);
  read_code_points(s2, scratch.pattern);
  return code_point_score(scratch.driver.view(), scratch.pattern.view(), p, scratch);
}

}  // namespace quillmatch::detail
