#include "search/jaro_winkler_block.h"

#include <algorithm>
#include <limits>

#include "jaro_winkler/jaro_winkler_rule.h"
#include "lanes/lanes.h"
#include "text/utf8.h"

#if defined(__x86_64__)
#include "search/block_lanes.h"
#endif

namespace quillmatch::search::detail {

using namespace ::quillmatch::detail;

namespace {

// Longest query of any block, in code points.
constexpr Size kMostMatches = 32;
// Added to a best score before it is held against a target, so that
// rounding can never make it fall below a score it bounds.
constexpr double kNeedMargin = 1e-9;

// kept / m for every m up to kMostMatches and kept <= m: the Jaro value's
// third quotient by table (row m, column kept).
const std::array<std::array<double, kMostMatches + 1>, kMostMatches + 1>& kept_quotients() {
  static const auto table = [] {
    std::array<std::array<double, kMostMatches + 1>, kMostMatches + 1> t{};
    for (Size m = 1; m <= kMostMatches; ++m) {
      for (Size kept = 0; kept <= m; ++kept) t[m][kept] = static_cast<double>(kept) / static_cast<double>(m);
    }
    return t;
  }();
  return table;
}

// m / n for every text length n up to the blocks' longest text and m up to
// kMostMatches: the Jaro value's m / len2 by table (row n).
const std::array<std::array<double, kMostMatches + 1>, 65>& text_quotients() {
  static const auto table = [] {
    std::array<std::array<double, kMostMatches + 1>, 65> t{};
    for (Size n = 1; n < t.size(); ++n) {
      for (Size m = 0; m <= kMostMatches; ++m) t[n][m] = static_cast<double>(m) / static_cast<double>(n);
    }
    return t;
  }();
  return table;
}

}  // namespace

template <class Lane>
bool JaroWinklerBlock<Lane>::available() noexcept {
  // The AVX2 level of the lane kernels (it also has BMI, which the block
  // does not need).
  return lane_level_supported(1);
}

template <class Lane>
JaroWinklerBlock<Lane>::JaroWinklerBlock(std::span<const std::string_view> queries, std::span<const Size> lengths,
                                         double p)
    : codes_(queries.first(std::min(queries.size(), kLanes))),
      masks_(codes_.size()),
      used_(std::min(queries.size(), kLanes)),
      p_(p) {
  for (Size l = 0; l < used_; ++l) {
    Size i = 0;
    for_each_code_point(queries[l], [&](char32_t c) {
      masks_[codes_.code_of(c)][l] |= static_cast<Lane>(Lane{1} << i);
      ++i;
    });
    lengths_[l] = lengths[l];
    for (Size m = 0; m <= lengths[l]; ++m) {
      quotient_[l][m] = static_cast<double>(m) / static_cast<double>(lengths[l]);
    }
  }
  for (Size n = 0; n <= kMaxText; ++n) {
    for (Size l = 0; l < kLanes; ++l) {
      const Size w = match_window(lengths_[l], n);
      windows_[n].window[l] = static_cast<Lane>(w);
      // Bits 0 ... w, those beyond the lane dropped: no query reaches them.
      windows_[n].band[l] = static_cast<Lane>((Word{2} << w) - 1);
    }
  }
}

#if defined(__x86_64__)
namespace {

// The scan of every lane over one text of n codes (n <= kMaxText): m, t and
// the common prefix of each lane. `masks` holds kLanes lanes per code;
// `window` and `band` the lanes' windows and their first window masks
// (bits 0 ... window). A first pass flags the matches as
// bit_parallel_matches() does; the second pairs them in order: at the k-th
// matched text position, the lane's k-th matched query position is the
// lowest one not yet paired, and the two hold different characters exactly
// when that position is not in the mask of the text's character.
template <class Lane, class Code>
[[gnu::target("avx2")]] bool scan(const Lane* masks, const Code* text, Size n, const Lane* window, const Lane* band0,
                                  const Lane* need, Lane* m_out, Lane* t_out, Lane* prefix_out) noexcept {
  using O = BlockLanes<Lane>;
  constexpr Size kLanes = 32 / sizeof(Lane);
  auto masks_of = [&](Size i) __attribute__((always_inline, target("avx2"))) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(masks + kLanes * text[i]));
  };
  const __m256i zero = _mm256_setzero_si256();
  const __m256i ones = _mm256_set1_epi32(-1);
  const __m256i one = O::splat(1);
  const __m256i w = _mm256_load_si256(reinterpret_cast<const __m256i*>(window));
  __m256i band = _mm256_load_si256(reinterpret_cast<const __m256i*>(band0));
  __m256i taken = zero;  // F2: matched query positions
  __m256i m = zero;
  __m256i prefix = zero;
  __m256i same = ones;  // lanes whose prefix still runs
  __m256i matched[JaroWinklerBlock<Lane>::kMaxText];
  for (Size i = 0; i < n; ++i) {
    const __m256i pm = masks_of(i);
    const __m256i partners = _mm256_andnot_si256(taken, _mm256_and_si256(pm, band));
    taken = _mm256_or_si256(taken, _mm256_and_si256(partners, O::sub(zero, partners)));
    const __m256i hit = _mm256_xor_si256(O::eq(partners, zero), ones);
    matched[i] = hit;
    m = O::sub(m, hit);
    if (i < kPrefixCap) {
      const __m256i bit = O::splat(Size{1} << i);
      same = _mm256_and_si256(same, O::eq(_mm256_and_si256(pm, bit), bit));
      prefix = O::sub(prefix, same);
    }
    band = _mm256_or_si256(O::shl1(band), _mm256_and_si256(O::gt(w, O::splat(i)), one));
  }
  if (need != nullptr) {
    // No lane has the matches its target needs (m >= need where max(m, need) == m).
    const __m256i reach = O::eq(O::max(m, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(need))), m);
    if (_mm256_testz_si256(reach, reach)) return false;
  }
  __m256i t = zero;
  __m256i left = taken;
  for (Size i = 0; i < n; ++i) {
    const __m256i low = _mm256_and_si256(left, O::sub(zero, left));
    const __m256i hit = matched[i];
    const __m256i differ = O::eq(_mm256_and_si256(masks_of(i), low), zero);
    t = O::sub(t, _mm256_and_si256(differ, hit));
    left = _mm256_xor_si256(left, _mm256_and_si256(low, hit));
  }
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(m_out), m);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(t_out), t);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(prefix_out), prefix);
  return true;
}

// The scores of every lane from its counts, four lanes to a vector of
// doubles: the quotients come from tables (by_text[m] = m / the text's
// length, quotients[l][m] = m / lane l's length, and the
// kept quotients), then the shared formula runs on the vectors, lane by
// lane the same operations as the scalar path. A lane without matches
// scores 0.0.
template <class Lane>
[[gnu::target("avx2")]] void score_lanes_avx2(const Lane* m, const Lane* t, const Lane* prefix, const double* by_text,
                                              const std::array<std::array<double, JaroWinklerBlock<Lane>::kMaxQuery + 1>,
                                                               JaroWinklerBlock<Lane>::kLanes>& quotients,
                                              double p, double* out) noexcept {
  constexpr Size kLanes = JaroWinklerBlock<Lane>::kLanes;
  const auto& kept = kept_quotients();
  for (Size l0 = 0; l0 < kLanes; l0 += 4) {
    LaneDoubles4 q1, q2, q3, scaled_prefix, matched;
    for (Size k = 0; k < 4; ++k) {
      const Size l = l0 + k;
      const Size ml = m[l];
      q1[k] = by_text[ml];
      q2[k] = quotients[l][ml];
      q3[k] = kept[ml][ml - t[l] / 2];
      scaled_prefix[k] = static_cast<double>(prefix[l]);
      matched[k] = static_cast<double>(ml);
    }
    LaneDoubles4 jaro;
    jaro_of_quotients<LaneDoubles4>(q1, q2, q3, jaro);
    LaneDoubles4 boosted;
    winkler_boosted<LaneDoubles4>(jaro, p * scaled_prefix, boosted);
    const LaneDoubles4 score = (jaro > kBoostThreshold) ? boosted : jaro;
    const LaneDoubles4 zero{};
    const LaneDoubles4 result = (matched == 0.0) ? zero : score;
    for (Size k = 0; k < 4; ++k) out[l0 + k] = result[k];
  }
}

}  // namespace
#endif

template <class Lane>
void JaroWinklerBlock<Lane>::score_lanes(const Lane* m, const Lane* t, const Lane* prefix, const double* by_text,
                                         double* out) const noexcept {
#if defined(__x86_64__)
  score_lanes_avx2<Lane>(m, t, prefix, by_text, quotient_, p_, out);
#else
  (void)m;
  (void)t;
  (void)prefix;
  (void)by_text;
  (void)out;
#endif
}

template <class Lane>
bool JaroWinklerBlock<Lane>::similarities(std::string_view text, Size length, bool ascii, const Lane* need,
                                          double* out) const {
  if (ascii) return scored(reinterpret_cast<const unsigned char*>(text.data()), length, need, out);
  std::array<Code, kMaxText> codes;
  Size k = 0;
  for_each_code_point(text, [&](char32_t c) { codes[k++] = codes_.code_of(c); });
  return scored(codes.data(), length, need, out);
}

template <class Lane>
template <class C>
bool JaroWinklerBlock<Lane>::scored(const C* codes, Size length, const Lane* need, double* out) const {
#if defined(__x86_64__)
  static_assert(kMaxText + 1 <= 65 && kMaxQuery <= kMostMatches);
  alignas(32) std::array<Lane, kLanes> m;
  alignas(32) std::array<Lane, kLanes> t;
  alignas(32) std::array<Lane, kLanes> prefix;
  const Windows& w = windows_[length];
  const bool done = scan<Lane>(masks_[0].data(), codes, length, w.window.data(), w.band.data(), need, m.data(),
                               t.data(), prefix.data());
  if (done) score_lanes(m.data(), t.data(), prefix.data(), text_quotients()[length].data(), out);
  return done;
#else
  (void)codes;
  (void)length;
  (void)need;
  (void)out;
  return false;
#endif
}

template <class Lane>
bool JaroWinklerBlock<Lane>::similarities(std::span<const char32_t> points, const Lane* need, double* out) const {
  std::array<Code, kMaxText> codes;
  for (Size k = 0; k < points.size(); ++k) codes[k] = codes_.code_of(points[k]);
  return scored(codes.data(), points.size(), need, out);
}

template <class Lane>
void JaroWinklerBlock<Lane>::similarities(std::span<const std::string_view> texts, Size length, bool ascii,
                                          const Lane* need, double* out) const {
  for (Size i = 0; i < texts.size(); ++i) {
    double* const lanes = out + kLanes * i;
    if (!similarities(texts[i], length, ascii, need, lanes)) std::fill(lanes, lanes + kLanes, 0.0);
  }
}

template <class Lane>
void JaroWinklerBlock<Lane>::needs(Size length, std::span<const double> targets, Lane* need) const noexcept {
  for (Size l = 0; l < kLanes; ++l) {
    if (l >= used_) {
      need[l] = std::numeric_limits<Lane>::max();
      continue;
    }
    // The best score m matches allow: no transposition and the longest
    // prefix, which only grows with m; with a margin far above the rounding
    // of the formula.
    const Size prefix = std::min({lengths_[l], length, kPrefixCap});
    Size m = 0;
    while (m <= std::min(lengths_[l], length)) {
      const double best = m == 0 ? 0.0 : jaro_winkler_score(MatchCounts{m, 0}, lengths_[l], length, prefix, p_);
      if (best + kNeedMargin >= targets[l]) break;
      ++m;
    }
    need[l] = static_cast<Lane>(m);
  }
}

template class JaroWinklerBlock<std::uint16_t>;
template class JaroWinklerBlock<std::uint32_t>;

}  // namespace quillmatch::search::detail
