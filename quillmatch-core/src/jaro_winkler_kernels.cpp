/*
 * Scores a single pair of strings, byte by byte in the two ASCII kernels and by decoded code
 * points in the general one. In the bit-parallel scans s1 drives while s2 is held as masks.
 */
#include "jaro_winkler_kernels.h"

#include "jaro_winkler_literal.h"
#include "jaro_winkler_scan.h"
#include "prepare.h"

namespace quillmatch::detail {

double short_ascii_kernel(std::string_view s1, std::string_view s2, double p) noexcept {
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
  // Reached when s2 is longer than ShortByteMasks::kMaxLength, or in builds without those masks.
  WordFlags f1;
  WordFlags f2;
  const MatchCounts counts = literal_matches(s1, s2, f1, f2);
  return jaro_winkler_score(counts, s1.size(), s2.size(), sequence_prefix(s1, s2), p);
}

double bit_parallel_ascii_kernel(std::string_view s1, std::string_view s2, double p) noexcept {
  const AsciiMasks masks = AsciiMasks::read_by(s2, s1);
  const MatchCounts counts = bit_parallel_matches(s1, masks, s2, match_window(s1.size(), s2.size()), SameByte{});
  return jaro_winkler_score(counts, s1.size(), s2.size(), sequence_prefix(s1, s2), p);
}

double general_kernel(std::string_view s1, std::string_view s2, double p) {
  // str_2 is tabulated and str_1 drives, as the matching rule reads them.
  MatchScratch scratch;
  read_code_points(s1, scratch.driver);
  std::vector<char32_t> points;
  read_code_points(s2, points);
  // The pattern takes over `points` but is prepared for this driver alone, so s1 must already be
  // decoded and the same view must drive the scan.
  const CodePointPattern pattern(std::move(points), scratch.driver.view());
  // False because the pattern is the second string here; the batch, whose pattern is the query,
  // passes true.
  return pattern_score(pattern, scratch.driver.view(), p, false, scratch);
}

}  // namespace quillmatch::detail
