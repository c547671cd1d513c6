#include "search/query_block.h"

#include <algorithm>

#include "text/utf8.h"

#if defined(__x86_64__)
#include "search/block_lanes.h"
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
QueryBlock<Lane>::QueryBlock(std::span<const std::string_view> queries, std::span<const Size> lengths,
                             bool transpositions)
    : codes_(queries.first(std::min(queries.size(), kLanes))), transpositions_(transpositions) {
  used_ = std::min(queries.size(), kLanes);
  for (Size l = 0; l < used_; ++l) {
    const std::string_view q = queries[l];
    Size position = 0;
    for (Size i = 0; i < q.size(); ++position) {
      const std::uint16_t code = codes_.code_of(quillmatch::detail::decode_utf8(q, i));
      masks_[code].lane[l] |= static_cast<Lane>(Lane{1} << position);
    }
    mask_.lane[l] = static_cast<Lane>(static_cast<Lane>(~Lane{0}) >> (kMaxQuery - lengths[l]));
    const Histogram h = histogram_of(q);
    for (Size k = 0; k < 16; ++k) counts_[k][l] = h.count[k];
    query_length_[l] = static_cast<std::uint8_t>(lengths[l]);
  }
}

#if defined(__x86_64__)
namespace {

// The set bits of each lane (Hamming weight of each byte by nibble lookup,
// then summed over the lane's bytes).
template <class Lane>
__attribute__((target("avx2"))) __m256i lane_popcount(__m256i x) {
  const __m256i lut = _mm256_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4, 0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2,
                                       3, 2, 3, 3, 4);
  const __m256i low = _mm256_set1_epi8(0x0f);
  const __m256i lo = _mm256_shuffle_epi8(lut, _mm256_and_si256(x, low));
  const __m256i hi = _mm256_shuffle_epi8(lut, _mm256_and_si256(_mm256_srli_epi16(x, 4), low));
  return BlockLanes<Lane>::sum_bytes(_mm256_add_epi8(lo, hi));
}

// Code is unsigned char (ASCII bytes, their own codes) or std::uint16_t.
// Texts texts[0 .. N) of n characters each run side by side: each text's
// step waits on its previous one, so a second independent text fills the
// gaps that the chain of one leaves. No score is kept along the way: VP
// and VN hold the last column's vertical deltas, whose sum over the m rows
// is D[m][n] - D[0][n], and D[0][n] = n.
template <class Lane, bool transpositions, int N, class Code>
__attribute__((target("avx2"))) void run(const Lane* masks, const Lane* row_bits, const Code* const* texts, Size n,
                                         Lane* const* outs) noexcept {
  using O = BlockLanes<Lane>;
  constexpr Size kLanes = 32 / sizeof(Lane);
  const __m256i ones = _mm256_set1_epi32(-1);
  const __m256i one = O::splat(1);
  __m256i vp[N], vn[N], d0[N], pm_prev[N];
  for (int t = 0; t < N; ++t) {
    vp[t] = ones;
    vn[t] = _mm256_setzero_si256();
    d0[t] = _mm256_setzero_si256();
    pm_prev[t] = _mm256_setzero_si256();
  }
  for (Size j = 0; j < n; ++j) {
    for (int t = 0; t < N; ++t) {
      const __m256i pm = _mm256_load_si256(reinterpret_cast<const __m256i*>(masks + kLanes * Size{texts[t][j]}));
      __m256i x = _mm256_or_si256(pm, vn[t]);
      if constexpr (transpositions) {
        // TR = ((~D0 & PM) << 1) & PM_prev, with the previous step's D0.
        const __m256i tr = _mm256_and_si256(O::shl1(_mm256_andnot_si256(d0[t], pm)), pm_prev[t]);
        x = _mm256_or_si256(x, tr);
        pm_prev[t] = pm;
      }
      // D0 = (((PM & VP) + VP) ^ VP) | PM | VN (| TR), the addition within each lane.
      d0[t] = _mm256_or_si256(_mm256_xor_si256(O::add(_mm256_and_si256(pm, vp[t]), vp[t]), vp[t]), x);
      const __m256i hp = _mm256_or_si256(vn[t], _mm256_xor_si256(_mm256_or_si256(d0[t], vp[t]), ones));
      const __m256i hn = _mm256_and_si256(vp[t], d0[t]);
      const __m256i hp_shifted = _mm256_or_si256(O::shl1(hp), one);
      const __m256i hn_shifted = O::shl1(hn);
      vn[t] = _mm256_and_si256(hp_shifted, d0[t]);
      vp[t] = _mm256_or_si256(hn_shifted, _mm256_xor_si256(_mm256_or_si256(d0[t], hp_shifted), ones));
    }
  }
  const __m256i rows = _mm256_load_si256(reinterpret_cast<const __m256i*>(row_bits));
  for (int t = 0; t < N; ++t) {
    const __m256i up = lane_popcount<Lane>(_mm256_and_si256(vp[t], rows));
    const __m256i down = lane_popcount<Lane>(_mm256_and_si256(vn[t], rows));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(outs[t]), O::sub(O::add(O::splat(n), up), down));
  }
}

template <class Lane, int N, class Code>
void run_either(bool transpositions, const Lane* masks, const Lane* row_bits, const Code* const* texts, Size n,
                Lane* const* outs) noexcept {
  if (transpositions) {
    run<Lane, true, N>(masks, row_bits, texts, n, outs);
  } else {
    run<Lane, false, N>(masks, row_bits, texts, n, outs);
  }
}

// The histogram bound of up to sixteen lanes at once, one byte each: the
// query's excess over the choice, class by class (a query's counts never
// saturate: it has at most 32 code points), plus what the choice is longer.
// That is the larger of the two excesses, as their difference is the
// difference of the lengths.
__attribute__((target("avx2"))) LaneSet lanes_within(const std::uint8_t (*counts)[16],
                                                     const std::uint8_t* query_length, const Histogram& choice,
                                                     Size length, const std::uint8_t* targets) noexcept {
  const __m128i c = _mm_load_si128(reinterpret_cast<const __m128i*>(choice.count));
  __m128i excess = _mm_setzero_si128();
  for (int k = 0; k < 16; ++k) {
    const __m128i q = _mm_load_si128(reinterpret_cast<const __m128i*>(counts[k]));
    excess = _mm_adds_epu8(excess, _mm_subs_epu8(q, _mm_shuffle_epi8(c, _mm_set1_epi8(static_cast<char>(k)))));
  }
  const __m128i longer = _mm_subs_epu8(_mm_set1_epi8(static_cast<char>(std::min<Size>(length, 255))),
                                       _mm_load_si128(reinterpret_cast<const __m128i*>(query_length)));
  const __m128i bound = _mm_adds_epu8(excess, longer);
  const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(targets));
  return static_cast<LaneSet>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(bound, t), bound)));
}

}  // namespace
#endif

template <class Lane>
void QueryBlock<Lane>::distances(std::string_view ascii_text, Lane* out) const noexcept {
#if defined(__x86_64__)
  const auto* text = reinterpret_cast<const unsigned char*>(ascii_text.data());
  run_either<Lane, 1>(transpositions_, masks_[0].lane.data(), mask_.lane.data(), &text,
                      ascii_text.size(), &out);
#else
  (void)ascii_text;
  (void)out;
#endif
}

template <class Lane>
void QueryBlock<Lane>::distances(std::string_view a, std::string_view b, Lane* out_a, Lane* out_b) const noexcept {
#if defined(__x86_64__)
  const unsigned char* texts[2] = {reinterpret_cast<const unsigned char*>(a.data()),
                                   reinterpret_cast<const unsigned char*>(b.data())};
  Lane* outs[2] = {out_a, out_b};
  run_either<Lane, 2>(transpositions_, masks_[0].lane.data(), mask_.lane.data(), texts,
                      a.size(), outs);
#else
  (void)a;
  (void)b;
  (void)out_a;
  (void)out_b;
#endif
}

template <class Lane>
void QueryBlock<Lane>::distances(std::span<const char32_t> text, Lane* out, std::vector<std::uint16_t>& codes) const {
  codes.resize(text.size());
  for (Size j = 0; j < text.size(); ++j) codes[j] = codes_.code_of(text[j]);
#if defined(__x86_64__)
  const std::uint16_t* texts = codes.data();
  run_either<Lane, 1>(transpositions_, masks_[0].lane.data(), mask_.lane.data(), &texts,
                      codes.size(), &out);
#else
  (void)out;
#endif
}

template <class Lane>
void QueryBlock<Lane>::distances(std::span<const char32_t> a, std::span<const char32_t> b, Lane* out_a, Lane* out_b,
                                 std::vector<std::uint16_t>& codes) const {
  const Size n = a.size();
  codes.resize(2 * n);
  for (Size j = 0; j < n; ++j) {
    codes[j] = codes_.code_of(a[j]);
    codes[n + j] = codes_.code_of(b[j]);
  }
#if defined(__x86_64__)
  const std::uint16_t* texts[2] = {codes.data(), codes.data() + n};
  Lane* outs[2] = {out_a, out_b};
  run_either<Lane, 2>(transpositions_, masks_[0].lane.data(), mask_.lane.data(), texts, n, outs);
#else
  (void)out_a;
  (void)out_b;
#endif
}

template <class Lane>
LaneSet QueryBlock<Lane>::may_reach(const Histogram& choice, Size length, const std::uint8_t* targets) const noexcept {
#if defined(__x86_64__)
  return lanes_within(reinterpret_cast<const std::uint8_t(*)[16]>(counts_.data()), query_length_.data(), choice,
                      length, targets) &
         used();
#else
  (void)choice;
  (void)length;
  (void)targets;
  return used();
#endif
}

template class QueryBlock<std::uint16_t>;
template class QueryBlock<std::uint32_t>;

}  // namespace quillmatch::search::detail
