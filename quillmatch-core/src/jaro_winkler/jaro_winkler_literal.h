// The matching rule of the Jaro-Winkler similarity taken literally: each
// position of one string tries every window position of the other in turn.
// Its cost grows with the window, so the kernels use it only where the
// window is tiny; it stays here whole as the reference the tests and the
// fuzz targets hold every other scan to.
#pragma once

#include <algorithm>
#include <string_view>
#include <vector>

#include "jaro_winkler/jaro_winkler_rule.h"
#include "text/utf8.h"

namespace quillmatch::detail {

// Match flags over at most 64 positions: bit i stands for position i.
class WordFlags {
 public:
  [[nodiscard]] bool test(Size i) const noexcept { return ((bits_ >> i) & 1) != 0; }
  void set(Size i) noexcept { bits_ |= Word{1} << i; }

 private:
  Word bits_ = 0;
};

// Match flags over any number of positions: one zero-filled byte each.
class ByteFlags {
 public:
  explicit ByteFlags(Size n) : flags_(n, 0) {}
  [[nodiscard]] bool test(Size i) const noexcept { return flags_[i] != 0; }
  void set(Size i) noexcept { flags_[i] = 1; }

 private:
  std::vector<unsigned char> flags_;
};

// Each position i of a takes the first unmatched position of b within the
// window that holds the same character. Then the k-th matched position of a
// is paired with the k-th of b. Seq is a string_view (bytes) or a code-point
// vector.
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

// The whole score of two prepared, non-empty strings by the literal scan
// over their code points.
[[nodiscard]] inline double literal_score(std::string_view s1, std::string_view s2, double p) {
  const std::vector<char32_t> c1 = code_points(s1);
  const std::vector<char32_t> c2 = code_points(s2);
  ByteFlags f1(c1.size());
  ByteFlags f2(c2.size());
  const MatchCounts counts = literal_matches(c1, c2, f1, f2);
  return jaro_winkler_score(counts, c1.size(), c2.size(), sequence_prefix(c1, c2), p);
}

}  // namespace quillmatch::detail
