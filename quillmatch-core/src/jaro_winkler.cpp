// jaro_winkler(): the pair's route, chosen once by pair_route(), then, on
// kRead, how it is read, chosen once by reading_of(), and, for strings held
// one byte per code point, the kernel, chosen by kernel_for()
// (jaro_winkler/jaro_winkler_kernels.h).
//
// PairRoute            Condition                                    Scored by
// kPlainAscii          both ASCII, nothing to fold                  kernel_score() on the strings as they are
// kLatin1              not folding, or the machine lowercases       latin1_kernel on Latin1Pair's copies; a pair
//                        code points below 256 so; both at most       the rewrite declines, or longer than 64,
//                        128 bytes                                    goes on as kRead
// kRead                any other pair                               read_similarity(), by its Reading:
//
// Reading              Condition                                    Scored by
// kCodePoints          not folding                                  code_point_score (jaro_winkler_kernels.cpp)
// kFoldedCodePoints    folding, not both ASCII                      code_point_score on the folded code points
// kFoldedAscii         folding, both ASCII                          kernel_score() on the folded copies
//
// Kernel (kernel_for)  Condition                                    File
// kShortByte           both ASCII, the longer at most 16            jaro_winkler_kernels.cpp (plain_ascii.cpp too)
// kBitParallelAscii    both ASCII, both at most 64                  jaro_winkler_kernels.cpp
// kGeneral             any other                                    jaro_winkler_kernels.cpp and
//                                                                     jaro_winkler_scan.cpp

#include "quillmatch/jaro_winkler.h"

#include "jaro_winkler/jaro_winkler_kernels.h"
#include "jaro_winkler/jaro_winkler_scan.h"
#include "text/latin1_pair.h"
#include "text/lowercase.h"
#include "text/prepare.h"

namespace quillmatch {
namespace detail {
namespace {

// Steps after the empty-string rules: the kernel by shape.
[[nodiscard]] double kernel_score(std::string_view s1, std::string_view s2, Size len1, Size len2, bool ascii,
                                  double p) {
  switch (kernel_for(len1, len2, ascii)) {
    case Kernel::kShortByte: return short_byte_kernel(s1, s2, p);
    case Kernel::kBitParallelAscii: return bit_parallel_ascii_kernel(s1, s2, p);
    case Kernel::kGeneral: break;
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

// How a pair is read (the table at the top of this file).
enum class PairRoute { kPlainAscii, kLatin1, kRead };

// At most 64 code points of at most two bytes each are at most 128 bytes:
// a longer pair is not rewritten only to be read again as code points.
inline constexpr Size kMaxLatin1Bytes = 2 * kAsciiKernelLimit;

// How a pair that is not rewritten one byte per code point is read.
enum class Reading { kCodePoints, kFoldedCodePoints, kFoldedAscii };

[[nodiscard]] inline Reading reading_of(std::string_view str_1, std::string_view str_2, bool fold) noexcept {
  if (!fold) return Reading::kCodePoints;
  return is_ascii(str_1) && is_ascii(str_2) ? Reading::kFoldedAscii : Reading::kFoldedCodePoints;
}

// The score of a pair on kRead. Code points are read at once, which counts
// them too, rather than counted first and read by the kernel after. Folding
// goes straight to code points, the same ones as lowercase() then decoding
// gives, with the limit checked on the folded lengths.
[[nodiscard]] Result<double> read_similarity(std::string_view str_1, std::string_view str_2, bool fold, double p,
                                             std::optional<Size> max_len, std::optional<double> score_cutoff) {
  switch (reading_of(str_1, str_2, fold)) {
    case Reading::kCodePoints:
      return code_point_similarity(str_1, str_2, p, max_len, score_cutoff,
                                   [](std::string_view s, auto& out) { read_code_points(s, out); });
    case Reading::kFoldedCodePoints:
      return code_point_similarity(str_1, str_2, p, max_len, score_cutoff,
                                   [](std::string_view s, auto& out) { lowercase_code_points_into(s, out); });
    case Reading::kFoldedAscii:
      break;
  }
  // ASCII folds to ASCII of the same length, for the byte kernels.
  const std::string folded_1 = lowercase(str_1);
  const std::string folded_2 = lowercase(str_2);
  if (const auto too_long = check_max_len(folded_1.size(), folded_2.size(), max_len)) return *too_long;
  return prepared_similarity(folded_1, folded_2, folded_1.size(), folded_2.size(), true, p, score_cutoff);
}

// The route of a pair. On kLatin1, `lower` is the lowercasing of code points
// below 256 to fold with, null when not folding.
[[nodiscard]] PairRoute pair_route(std::string_view str_1, std::string_view str_2,
                                   std::optional<bool> case_insensitive, const Latin1Lowercase*& lower) noexcept {
  // The common case, both ASCII and nothing to fold, needs no folded copies.
  if (plain_ascii_pair(str_1, str_2, case_insensitive)) return PairRoute::kPlainAscii;
  const bool fold = case_insensitive.value_or(false);
  lower = fold ? latin1_lowercase() : nullptr;
  if ((!fold || lower != nullptr) && str_1.size() <= kMaxLatin1Bytes && str_2.size() <= kMaxLatin1Bytes) {
    return PairRoute::kLatin1;
  }
  return PairRoute::kRead;
}

}  // namespace
}  // namespace detail

Result<double> jaro_winkler(std::string_view str_1, std::string_view str_2, std::optional<double> p,
                            std::optional<Size> max_len, std::optional<bool> case_insensitive,
                            std::optional<double> score_cutoff) {
  // The prefix scale is checked before the strings are even looked at.
  const Result<double> scale = detail::checked_prefix_scale(p);
  if (!scale.ok()) return scale.error();
  const detail::Latin1Lowercase* lower = nullptr;
  switch (detail::pair_route(str_1, str_2, case_insensitive, lower)) {
    case detail::PairRoute::kPlainAscii:
      if (const auto too_long = detail::check_max_len(str_1.size(), str_2.size(), max_len)) return *too_long;
      return detail::prepared_similarity(str_1, str_2, str_1.size(), str_2.size(), true, scale.value(),
                                         score_cutoff);
    case detail::PairRoute::kLatin1: {
      // Lowercased one code point to one below 256, as lowercase() maps them.
      detail::Latin1Pair latin1;
      if (latin1.rewrite(str_1, str_2)) {
        if (lower != nullptr) latin1.lowercase(*lower);
        const std::string_view s1 = latin1.first();
        const std::string_view s2 = latin1.second();
        if (const auto too_long = detail::check_max_len(s1.size(), s2.size(), max_len)) return *too_long;
        if (s1.size() <= detail::kAsciiKernelLimit && s2.size() <= detail::kAsciiKernelLimit) {
          return detail::after_empty_rules(s1.size(), s2.size(), score_cutoff,
                                           [&] { return detail::latin1_kernel(s1, s2, scale.value()); });
        }
      }
      // Declined (a code point of 256 or more), or longer than the byte
      // kernels take: read as any other pair.
      [[fallthrough]];
    }
    case detail::PairRoute::kRead:
      break;
  }
  return detail::read_similarity(str_1, str_2, case_insensitive.value_or(false), scale.value(), max_len,
                                 score_cutoff);
}

}  // namespace quillmatch
