#include "search/query_block.h"

#include "text/utf8.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace quillmatch::search::detail {

template <class Lane>
bool QueryBlock<Lane>::available() noexcept {
#if defined(__x86_64__)
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

template <class Lane>
bool QueryBlock<Lane>::takes(std::string_view query) noexcept {
  return !query.empty() && query.size() <= kMaxQuery && quillmatch::detail::is_ascii(query);
}

template <class Lane>
QueryBlock<Lane>::QueryBlock(std::span<const std::string_view> queries, bool transpositions) noexcept
    : transpositions_(transpositions) {
  for (Size l = 0; l < queries.size() && l < kLanes; ++l) {
    const std::string_view q = queries[l];
    for (Size i = 0; i < q.size(); ++i) masks_[static_cast<unsigned char>(q[i])][l] |= static_cast<Lane>(Lane{1} << i);
    length_[l] = static_cast<Lane>(q.size());
    last_[l] = static_cast<Lane>(Lane{1} << (q.size() - 1));
  }
  // Lanes without a query run a one-byte pattern that matches nothing.
  for (Size l = queries.size(); l < kLanes; ++l) {
    length_[l] = 1;
    last_[l] = 1;
  }
}

#if defined(__x86_64__)
namespace {

// The lane-wise operations of one lane width.
template <class Lane>
struct Ops;
template <>
struct Ops<std::uint16_t> {
  __attribute__((target("avx2"))) static __m256i add(__m256i a, __m256i b) { return _mm256_add_epi16(a, b); }
  __attribute__((target("avx2"))) static __m256i sub(__m256i a, __m256i b) { return _mm256_sub_epi16(a, b); }
  __attribute__((target("avx2"))) static __m256i shl1(__m256i a) { return _mm256_slli_epi16(a, 1); }
  __attribute__((target("avx2"))) static __m256i eq(__m256i a, __m256i b) { return _mm256_cmpeq_epi16(a, b); }
  __attribute__((target("avx2"))) static __m256i one() { return _mm256_set1_epi16(1); }
};
template <>
struct Ops<std::uint32_t> {
  __attribute__((target("avx2"))) static __m256i add(__m256i a, __m256i b) { return _mm256_add_epi32(a, b); }
  __attribute__((target("avx2"))) static __m256i sub(__m256i a, __m256i b) { return _mm256_sub_epi32(a, b); }
  __attribute__((target("avx2"))) static __m256i shl1(__m256i a) { return _mm256_slli_epi32(a, 1); }
  __attribute__((target("avx2"))) static __m256i eq(__m256i a, __m256i b) { return _mm256_cmpeq_epi32(a, b); }
  __attribute__((target("avx2"))) static __m256i one() { return _mm256_set1_epi32(1); }
};

template <class Lane, bool transpositions>
__attribute__((target("avx2"))) void run(const Lane* masks, const Lane* last_bits, const Lane* lengths,
                                         std::string_view text, Lane* out) noexcept {
  using O = Ops<Lane>;
  constexpr Size kLanes = 32 / sizeof(Lane);
  const __m256i ones = _mm256_set1_epi32(-1);
  const __m256i one = O::one();
  const __m256i last = _mm256_load_si256(reinterpret_cast<const __m256i*>(last_bits));
  __m256i score = _mm256_load_si256(reinterpret_cast<const __m256i*>(lengths));
  __m256i vp = ones;
  __m256i vn = _mm256_setzero_si256();
  __m256i d0 = _mm256_setzero_si256();
  __m256i pm_prev = _mm256_setzero_si256();
  for (const char ch : text) {
    const __m256i pm =
        _mm256_load_si256(reinterpret_cast<const __m256i*>(masks + kLanes * static_cast<unsigned char>(ch)));
    __m256i x = _mm256_or_si256(pm, vn);
    if constexpr (transpositions) {
      // TR = ((~D0 & PM) << 1) & PM_prev, with the previous step's D0.
      const __m256i tr = _mm256_and_si256(O::shl1(_mm256_andnot_si256(d0, pm)), pm_prev);
      x = _mm256_or_si256(x, tr);
      pm_prev = pm;
    }
    // D0 = (((PM & VP) + VP) ^ VP) | PM | VN (| TR), the addition within each lane.
    d0 = _mm256_or_si256(_mm256_xor_si256(O::add(_mm256_and_si256(pm, vp), vp), vp), x);
    const __m256i hp = _mm256_or_si256(vn, _mm256_xor_si256(_mm256_or_si256(d0, vp), ones));
    const __m256i hn = _mm256_and_si256(vp, d0);
    // score += bit m-1 of HP, score -= bit m-1 of HN (a compare gives -1 where set).
    score = O::sub(score, O::eq(_mm256_and_si256(hp, last), last));
    score = O::add(score, O::eq(_mm256_and_si256(hn, last), last));
    const __m256i hp_shifted = _mm256_or_si256(O::shl1(hp), one);
    const __m256i hn_shifted = O::shl1(hn);
    vn = _mm256_and_si256(hp_shifted, d0);
    vp = _mm256_or_si256(hn_shifted, _mm256_xor_si256(_mm256_or_si256(d0, hp_shifted), ones));
  }
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), score);
}

}  // namespace
#endif

template <class Lane>
void QueryBlock<Lane>::distances(std::string_view text, Lane* out) const noexcept {
#if defined(__x86_64__)
  if (transpositions_) {
    run<Lane, true>(masks_[0].data(), last_.data(), length_.data(), text, out);
  } else {
    run<Lane, false>(masks_[0].data(), last_.data(), length_.data(), text, out);
  }
#else
  (void)text;
  (void)out;
#endif
}

template class QueryBlock<std::uint16_t>;
template class QueryBlock<std::uint32_t>;

}  // namespace quillmatch::search::detail
