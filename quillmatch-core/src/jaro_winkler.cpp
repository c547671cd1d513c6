#include "quillmatch/jaro_winkler.h"

#include <vector>

#include "jaro_winkler_kernels.h"
#include "short_masks.h"
#include "quillmatch/prepare.h"

namespace quillmatch {
namespace detail {
namespace {

// Match flags of the short ASCII kernel: bit i stands for position i.
class WordFlags {
 public:
  [[nodiscard]] bool test(Size i) const noexcept { return ((bits_ >> i) & 1) != 0; }
  void set(Size i) noexcept { bits_ |= Word{1} << i; }

 private:
  Word bits_ = 0;
};

// Match flags of the general kernel: one zero-filled byte per position.
class ByteFlags {
 public:
  explicit ByteFlags(Size n) : flags_(n, 0) {}
  [[nodiscard]] bool test(Size i) const noexcept { return flags_[i] != 0; }
  void set(Size i) noexcept { flags_[i] = 1; }

 private:
  std::vector<unsigned char> flags_;
};

// The matching rule taken literally: each position i of a takes the first
// unmatched position of b within the window that holds the same character.
// Then the k-th matched position of a is paired with the k-th of b.
// Seq is a string_view (bytes) or a code-point vector.
template <class Seq, class Flags>
[[nodiscard]] MatchCounts literal_matches(const Seq& a, const Seq& b, Flags& fa, Flags& fb) {
  const Size window = match_window(a.size(), b.size());
  MatchCounts counts;
  for (Size i = 0; i < a.size(); ++i) {
    const Size lo = i > window ? i - window : 0;
    const Size hi = std::min(b.size(), i + window + 1);
    for (Size j = lo; j < hi; ++j) {
      if (!fb.test(j) && a[i] == b[j]) {
        fa.set(i);
        fb.set(j);
        ++counts.m;
        break;
      }
    }
  }
  for (Size i = 0, k = 0; i < a.size(); ++i) {
    if (!fa.test(i)) continue;
    while (!fb.test(k)) ++k;
    if (a[i] != b[k]) ++counts.t;
    ++k;
  }
  return counts;
}

template <class Seq>
[[nodiscard]] Size sequence_prefix(const Seq& a, const Seq& b) {
  return common_prefix(a.size(), b.size(), [&](Size k) { return a[k] == b[k]; });
}

// Steps after the empty-string rules: choose the kernel by shape.
[[nodiscard]] double kernel_score(std::string_view s1, std::string_view s2, Size len1, Size len2, bool ascii,
                                  double p) {
  if (ascii && len1 <= kAsciiKernelLimit && len2 <= kAsciiKernelLimit) {
    if (std::max(len1, len2) <= kShortAsciiLimit) return short_ascii_kernel(s1, s2, p);
    return bit_parallel_ascii_kernel(s1, s2, p);
  }
  return general_kernel(s1, s2, p);
}

// The similarity of prepared strings, from the empty-string rules on.
[[nodiscard]] double prepared_similarity(std::string_view s1, std::string_view s2, Size len1, Size len2,
                                         bool ascii, double p, std::optional<double> score_cutoff) {
  // Empty strings are settled before the cutoff, which does not apply to them.
  if (len1 == 0) return len2 == 0 ? 1.0 : 0.0;
  if (len2 == 0) return 0.0;
  const double score = kernel_score(s1, s2, len1, len2, ascii, p);
  // Written so that a NaN cutoff (every comparison false) keeps the score.
  return score_cutoff && *score_cutoff > score ? 0.0 : score;
}

}  // namespace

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
  WordFlags f1;
  WordFlags f2;
  const MatchCounts counts = literal_matches(s1, s2, f1, f2);
  return jaro_winkler_score(counts, s1.size(), s2.size(), sequence_prefix(s1, s2), p);
}

double bit_parallel_ascii_kernel(std::string_view s1, std::string_view s2, double p) noexcept {
  // Only the entries that the scan over s1 reads are cleared: a few stores
  // instead of the whole 1 KiB.
  AsciiMaskTable masks;
  for (const char ch : s1) masks[static_cast<unsigned char>(ch)] = 0;
  for (const char ch : s2) masks[static_cast<unsigned char>(ch)] = 0;
  for (Size j = 0; j < s2.size(); ++j) masks[byte_at(s2, j)] |= Word{1} << j;
  const MatchCounts counts =
      bit_parallel_matches(s1, masks, s2, match_window(s1.size(), s2.size()), SameByte{});
  return jaro_winkler_score(counts, s1.size(), s2.size(), sequence_prefix(s1, s2), p);
}

double general_kernel(std::string_view s1, std::string_view s2, double p) {
  const std::vector<char32_t> c1 = code_points(s1);
  const std::vector<char32_t> c2 = code_points(s2);
  ByteFlags f1(c1.size());
  ByteFlags f2(c2.size());
  const MatchCounts counts = literal_matches(c1, c2, f1, f2);
  return jaro_winkler_score(counts, c1.size(), c2.size(), sequence_prefix(c1, c2), p);
}

}  // namespace detail

Result<double> jaro_winkler(std::string_view str_1, std::string_view str_2, std::optional<double> p,
                            std::optional<Size> max_len, std::optional<bool> case_insensitive,
                            std::optional<double> score_cutoff) {
  // The prefix scale is checked before the strings are even looked at.
  const Result<double> scale = detail::checked_prefix_scale(p);
  if (!scale.ok()) return scale.error();
  // The common case, both ASCII and nothing to fold, needs no PreparedPair.
  if (plain_ascii_pair(str_1, str_2, case_insensitive)) {
    if (const auto too_long = check_max_len(str_1.size(), str_2.size(), max_len)) return *too_long;
    return detail::prepared_similarity(str_1, str_2, str_1.size(), str_2.size(), true, scale.value(),
                                       score_cutoff);
  }
  const Result<PreparedPair> prepared = prepare_pair(str_1, str_2, max_len, case_insensitive);
  if (!prepared.ok()) return prepared.error();
  const PreparedPair& pair = prepared.value();
  return detail::prepared_similarity(pair.s1.text(), pair.s2.text(), pair.len1, pair.len2, pair.ascii,
                                     scale.value(), score_cutoff);
}

}  // namespace quillmatch
