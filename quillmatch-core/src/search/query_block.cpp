#include "search/query_block.h"

#include "text/utf8.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace quillmatch::search::detail {

bool QueryBlock::available() noexcept {
#if defined(__x86_64__)
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

bool QueryBlock::takes(std::string_view query) noexcept {
  return !query.empty() && query.size() <= kMaxQuery && is_ascii(query);
}

QueryBlock::QueryBlock(std::span<const std::string_view> queries, bool transpositions) noexcept
    : transpositions_(transpositions) {
  for (Size l = 0; l < queries.size() && l < kLanes; ++l) {
    const std::string_view q = queries[l];
    for (Size i = 0; i < q.size(); ++i) {
      masks_[static_cast<unsigned char>(q[i])][l] |= static_cast<std::uint16_t>(1u << i);
    }
    length_[l] = static_cast<std::uint16_t>(q.size());
    last_[l] = static_cast<std::uint16_t>(1u << (q.size() - 1));
  }
  // Lanes without a query run a one-byte pattern that matches nothing.
  for (Size l = queries.size(); l < kLanes; ++l) {
    length_[l] = 1;
    last_[l] = 1;
  }
}

#if defined(__x86_64__)
namespace {

template <bool transpositions>
__attribute__((target("avx2"))) void run(const std::array<std::array<std::uint16_t, 16>, 128>& masks,
                                         const std::uint16_t* last_bits, const std::uint16_t* lengths,
                                         std::string_view text, std::uint16_t* out) noexcept {
  const __m256i ones = _mm256_set1_epi16(-1);
  const __m256i one = _mm256_set1_epi16(1);
  const __m256i last = _mm256_load_si256(reinterpret_cast<const __m256i*>(last_bits));
  __m256i score = _mm256_load_si256(reinterpret_cast<const __m256i*>(lengths));
  __m256i vp = ones;
  __m256i vn = _mm256_setzero_si256();
  __m256i d0 = _mm256_setzero_si256();
  __m256i pm_prev = _mm256_setzero_si256();
  for (const char ch : text) {
    const __m256i pm =
        _mm256_load_si256(reinterpret_cast<const __m256i*>(masks[static_cast<unsigned char>(ch)].data()));
    __m256i x = _mm256_or_si256(pm, vn);
    if constexpr (transpositions) {
      // TR = ((~D0 & PM) << 1) & PM_prev, with the previous step's D0.
      const __m256i tr = _mm256_and_si256(_mm256_slli_epi16(_mm256_andnot_si256(d0, pm), 1), pm_prev);
      x = _mm256_or_si256(x, tr);
      pm_prev = pm;
    }
    // D0 = (((PM & VP) + VP) ^ VP) | PM | VN (| TR), the addition within each lane.
    d0 = _mm256_or_si256(_mm256_xor_si256(_mm256_add_epi16(_mm256_and_si256(pm, vp), vp), vp), x);
    const __m256i hp = _mm256_or_si256(vn, _mm256_xor_si256(_mm256_or_si256(d0, vp), ones));
    const __m256i hn = _mm256_and_si256(vp, d0);
    // score += bit m-1 of HP, score -= bit m-1 of HN (compare gives -1 where set).
    score = _mm256_sub_epi16(score, _mm256_cmpeq_epi16(_mm256_and_si256(hp, last), last));
    score = _mm256_add_epi16(score, _mm256_cmpeq_epi16(_mm256_and_si256(hn, last), last));
    const __m256i hp_shifted = _mm256_or_si256(_mm256_slli_epi16(hp, 1), one);
    const __m256i hn_shifted = _mm256_slli_epi16(hn, 1);
    vn = _mm256_and_si256(hp_shifted, d0);
    vp = _mm256_or_si256(hn_shifted, _mm256_xor_si256(_mm256_or_si256(d0, hp_shifted), ones));
  }
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), score);
}

}  // namespace
#endif

void QueryBlock::distances(std::string_view text, std::uint16_t* out) const noexcept {
#if defined(__x86_64__)
  alignas(32) std::uint16_t lanes[kLanes];
  if (transpositions_) {
    run<true>(masks_, last_.data(), length_.data(), text, lanes);
  } else {
    run<false>(masks_, last_.data(), length_.data(), text, lanes);
  }
  for (Size l = 0; l < kLanes; ++l) out[l] = lanes[l];
#else
  (void)text;
  (void)out;
#endif
}

}  // namespace quillmatch::search::detail
