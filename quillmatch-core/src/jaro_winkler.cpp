#include "quillmatch/jaro_winkler.h"

#include "jaro_winkler/jaro_winkler_kernels.h"
#include "jaro_winkler/jaro_winkler_scan.h"
#include "text/latin1_pair.h"
#include "text/lowercase.h"
#include "text/prepare.h"

namespace quillmatch {
namespace detail {
namespace {

// Steps after the empty-string rules: choose the kernel by shape.
[[nodiscard]] double kernel_score(std::string_view s1, std::string_view s2, Size len1, Size len2, bool ascii,
                                  double p) {
  if (ascii && len1 <= kAsciiKernelLimit && len2 <= kAsciiKernelLimit) {
    if (std::max(len1, len2) <= kShortByteLimit) return short_byte_kernel(s1, s2, p);
    return bit_parallel_ascii_kernel(s1, s2, p);
  }
  return general_kernel(s1, s2, p);
}

// The empty-string rules, then kernel() and the cutoff.
template <class Kernel>
[[nodiscard]] double after_empty_rules(Size len1, Size len2, std::optional<double> score_cutoff, Kernel kernel) {
  // Empty strings are settled before the cutoff, which does not apply to them.
  if (len1 == 0) return len2 == 0 ? 1.0 : 0.0;
  if (len2 == 0) return 0.0;
  const double score = kernel();
  // Written so that a NaN cutoff (every comparison false) keeps the score.
  return score_cutoff && *score_cutoff > score ? 0.0 : score;
}

// The similarity of prepared strings, from the empty-string rules on.
[[nodiscard]] double prepared_similarity(std::string_view s1, std::string_view s2, Size len1, Size len2,
                                         bool ascii, double p, std::optional<double> score_cutoff) {
  return after_empty_rules(len1, len2, score_cutoff, [&] { return kernel_score(s1, s2, len1, len2, ascii, p); });
}

// The code points of both strings, read by `read` (which replaces what a
// buffer held), then the length limit on them, str_1 first, and the score.
template <class Read>
[[nodiscard]] Result<double> code_point_similarity(std::string_view str_1, std::string_view str_2, double p,
                                                   std::optional<Size> max_len, std::optional<double> score_cutoff,
                                                   Read read) {
  MatchScratch scratch;
  read(str_1, scratch.driver);
  read(str_2, scratch.pattern);
  const std::span<const char32_t> c1 = scratch.driver.view();
  const std::span<const char32_t> c2 = scratch.pattern.view();
  if (const auto too_long = check_max_len(c1.size(), c2.size(), max_len)) return *too_long;
  return after_empty_rules(c1.size(), c2.size(), score_cutoff,
                           [&] { return code_point_score(c1, c2, p, scratch); });
}

}  // namespace
}  // namespace detail

Result<double> jaro_winkler(std::string_view str_1, std::string_view str_2, std::optional<double> p,
                            std::optional<Size> max_len, std::optional<bool> case_insensitive,
                            std::optional<double> score_cutoff) {
  // The prefix scale is checked before the strings are even looked at.
  const Result<double> scale = detail::checked_prefix_scale(p);
  if (!scale.ok()) return scale.error();
  // The common case, both ASCII and nothing to fold, needs no folded copies.
  if (plain_ascii_pair(str_1, str_2, case_insensitive)) {
    if (const auto too_long = check_max_len(str_1.size(), str_2.size(), max_len)) return *too_long;
    return detail::prepared_similarity(str_1, str_2, str_1.size(), str_2.size(), true, scale.value(),
                                       score_cutoff);
  }
  // Accented Latin is rewritten one byte per code point, which counts its
  // code points, and lowercased there byte by byte when asked (one code
  // point to one below 256, as lowercase() maps them), for the byte
  // kernels.
  const bool fold = case_insensitive.value_or(false);
  const Latin1Lowercase* const lower = fold ? latin1_lowercase() : nullptr;
  // At most 64 code points of at most two bytes each are at most 128 bytes:
  // a longer pair is not rewritten only to be read again as code points.
  constexpr Size kMaxLatin1Bytes = 2 * detail::kAsciiKernelLimit;
  if ((!fold || lower != nullptr) && str_1.size() <= kMaxLatin1Bytes && str_2.size() <= kMaxLatin1Bytes) {
    detail::Latin1Pair latin1;
    if (latin1.rewrite(str_1, str_2)) {
      if (lower != nullptr) latin1.lowercase(*lower);
      const std::string_view s1 = latin1.first();
      const std::string_view s2 = latin1.second();
      if (const auto too_long = check_max_len(s1.size(), s2.size(), max_len)) return *too_long;
      if (s1.size() <= detail::kAsciiKernelLimit && s2.size() <= detail::kAsciiKernelLimit) {
        return detail::after_empty_rules(s1.size(), s2.size(), score_cutoff,
                                         [&] { return detail::latin1_kernel(s1, s2, scale.value()); });
      }
    }
  }
  // Otherwise read into code points at once, which counts them too, rather
  // than counted first and read by the kernel after. Folding goes straight
  // to code points, the same ones as lowercase() then decoding gives, with
  // the limit checked on the folded lengths.
  if (!fold) {
    return detail::code_point_similarity(str_1, str_2, scale.value(), max_len, score_cutoff,
                                         [](std::string_view s, auto& out) { read_code_points(s, out); });
  }
  if (!is_ascii(str_1) || !is_ascii(str_2)) {
    return detail::code_point_similarity(
        str_1, str_2, scale.value(), max_len, score_cutoff,
        [](std::string_view s, auto& out) { lowercase_code_points_into(s, out); });
  }
  // ASCII folds to ASCII of the same length, for the byte kernels.
  const std::string folded_1 = lowercase(str_1);
  const std::string folded_2 = lowercase(str_2);
  if (const auto too_long = check_max_len(folded_1.size(), folded_2.size(), max_len)) return *too_long;
  return detail::prepared_similarity(folded_1, folded_2, folded_1.size(), folded_2.size(), true, scale.value(),
                                     score_cutoff);
}

}  // namespace quillmatch
