// The pieces of the Jaro-Winkler similarity shared by every path, the
// pairwise kernels, the code-point scans and the batch engine: the
// prefix-scale check, the window, the common prefix, the bit-parallel match
// scan of ASCII text and the final formula. Keeping each of them in one place
// is what makes every path return the same bits.
#pragma once

#include <algorithm>
#include <bit>
#include <optional>
#include <string_view>

#include "quillmatch/common.h"
#include "tables/mask_tables.h"

namespace quillmatch::detail {

// The prefix scale used when `p` is absent.
inline constexpr double kDefaultPrefixScale = 0.1;
// The largest accepted prefix scale (the smallest is 0.0); with a prefix of
// at most 4 code points it keeps the score at or below 1.0.
inline constexpr double kMaxPrefixScale = 0.25;
// Longest common prefix that earns the Winkler boost, in code points.
inline constexpr Size kPrefixCap = 4;
// The boost applies only to a Jaro value strictly above this.
inline constexpr double kBoostThreshold = 0.7;
// Strings of at most this many bytes (both of them, both ASCII or both
// rewritten one byte per code point) take the single-word kernels; when the
// longer is at most kShortByteLimit, the short kernel, which needs no mask
// table.
inline constexpr Size kAsciiKernelLimit = kWordBits;
inline constexpr Size kShortByteLimit = 16;

// An absent p becomes the default; a present one must lie in [0.0, 0.25].
// Written as a negated range test so that NaN fails it; -0.0 passes.
[[nodiscard]] inline Result<double> checked_prefix_scale(std::optional<double> p) {
  const double value = p.value_or(kDefaultPrefixScale);
  if (!(value >= 0.0 && value <= kMaxPrefixScale)) return InvalidPrefixScale{value};
  return value;
}

// floor(max / 2) - 1, saturating at 0: positions i and j may match only when
// |i - j| <= window.
[[nodiscard]] constexpr Size match_window(Size len1, Size len2) noexcept {
  const Size half = std::max(len1, len2) / 2;
  return half == 0 ? 0 : half - 1;
}

struct MatchCounts {
  Size m = 0;  // matched positions in each string
  Size t = 0;  // pairs of matched positions (k-th of each string) that differ
};

// The Jaro value and the Winkler boost, in the one order of operations every
// path shares, over a double or a vector of them (lane by lane, the same
// bits). m is the number of matches (not zero), kept = m - t / 2: t / 2
// rounds down, three mismatched pairs are one transposition. Swapping len1
// and len2 gives the same bits: the two quotients are added first, and
// double addition is commutative. (Results are out-parameters, as vectors
// pass by value differently between the lane kernels' targets.)
// The Jaro value from its three quotients, q1 = m / len2, q2 = m / len1 and
// q3 = kept / m, which a caller may also take from tables of them (a
// quotient is the same double however it was obtained).
template <class D>
[[gnu::always_inline]] inline void jaro_of_quotients(const D& q1, const D& q2, const D& q3, D& jaro) noexcept {
  const D s = q1 + q2;
  jaro = (q3 + s) / 3.0;
}
template <class D>
[[gnu::always_inline]] inline void jaro_value(const D& m, const D& len1, const D& len2, const D& kept,
                                              D& jaro) noexcept {
  jaro_of_quotients<D>(m / len2, m / len1, kept / m, jaro);
}
// `scaled_prefix` is p times the common prefix (at most kPrefixCap); the
// boost applies where jaro > kBoostThreshold.
template <class D>
[[gnu::always_inline]] inline void winkler_boosted(const D& jaro, const D& scaled_prefix, D& boosted) noexcept {
  boosted = jaro + (1.0 - jaro) * scaled_prefix;
}

// The score from the Jaro value: boosted when it is above kBoostThreshold.
[[nodiscard]] inline double winkler_score(double jaro, Size prefix, double p) noexcept {
  if (!(jaro > kBoostThreshold)) return jaro;
  double boosted;
  winkler_boosted(jaro, p * static_cast<double>(prefix), boosted);
  return boosted;
}

[[nodiscard]] inline double jaro_winkler_score(MatchCounts c, Size len1, Size len2, Size prefix,
                                               double p) noexcept {
  if (c.m == 0) return 0.0;
  double jaro;
  jaro_value(static_cast<double>(c.m), static_cast<double>(len1), static_cast<double>(len2),
             static_cast<double>(c.m - c.t / 2), jaro);
  return winkler_score(jaro, prefix, p);
}

// Length of the common prefix, capped at kPrefixCap; same(k) tells whether
// position k holds the same character in both strings.
template <class Same>
[[nodiscard]] Size common_prefix(Size len1, Size len2, Same same) {
  const Size n = std::min({len1, len2, kPrefixCap});
  Size k = 0;
  while (k < n && same(k)) ++k;
  return k;
}

// common_prefix() of two sequences of the same element type.
template <class Seq>
[[nodiscard]] Size sequence_prefix(const Seq& a, const Seq& b) {
  return common_prefix(a.size(), b.size(), [&](Size k) { return a[k] == b[k]; });
}

[[nodiscard]] inline unsigned char byte_at(std::string_view s, Size i) noexcept {
  return static_cast<unsigned char>(s[i]);
}

// The mismatched pairs of a bit-parallel match scan: the k-th set bit of
// `f1` (positions of `driver`, each byte passed through map_byte) against the
// k-th set bit of `f2` (positions of `other`).
template <class MapByte>
[[nodiscard]] Size count_transpositions(std::string_view driver, std::string_view other, Word f1, Word f2,
                                        MapByte map_byte) noexcept {
  Size t = 0;
  while (f1 != 0) {
    const auto a = static_cast<Size>(std::countr_zero(f1));
    const auto b = static_cast<Size>(std::countr_zero(f2));
    t += map_byte(byte_at(driver, a)) != byte_at(other, b) ? 1 : 0;
    f1 &= f1 - 1;
    f2 &= f2 - 1;
  }
  return t;
}

// The matching and transposition count of the bit-parallel ASCII kernel.
// `driver` (at most 64 ASCII bytes, each passed through map_byte first)
// visits its positions in order; `masks` tabulates `other` (at most 64 ASCII
// bytes, already mapped). The window mask B holds exactly the positions
// i - window ... i + window of `other` when position i is visited, so
// (masks[c] & B & ~F2) are the free partners of i, and its lowest set bit
// (x & -x) is the leftmost of them: the partner the literal scan would take.
// Transpositions pair the k-th set bit of F1 with the k-th of F2.
// `masks[b]` is the vector of positions of byte b in `other`: AsciiMasks,
// ShortByteMasks, or anything else indexed the same way.
template <class Masks, class MapByte>
[[nodiscard]] MatchCounts bit_parallel_matches(std::string_view driver, const Masks& masks, std::string_view other,
                                               Size window, MapByte map_byte) noexcept {
  Word f1 = 0;
  Word f2 = 0;
  Word band = (Word{2} << window) - 1;  // bits 0 ... window; window <= 31 here
  MatchCounts counts;
  for (Size i = 0; i < driver.size(); ++i) {
    const Word partners = masks[map_byte(byte_at(driver, i))] & band & ~f2;
    f2 |= partners & (~partners + 1);
    // Counted here rather than by a population count at the end, which
    // without a popcnt instruction in the baseline target is a library call.
    const Word matched = partners != 0 ? 1 : 0;
    f1 |= matched << i;
    counts.m += matched;
    band = (band << 1) | (i < window ? Word{1} : Word{0});
  }
  counts.t = count_transpositions(driver, other, f1, f2, map_byte);
  return counts;
}

}  // namespace quillmatch::detail
