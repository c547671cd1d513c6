// The lane-wise AVX2 operations of the search blocks, one struct per lane
// width (16 lanes of 16 bits, or 8 of 32), so a block's kernel is written
// once for both widths. Every operation is always inlined into the kernel,
// which is built for AVX2 (gnu::target): the 256-bit values never cross a
// call. Include only where __x86_64__ is defined.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "quillmatch/common.h"

namespace quillmatch::search::detail {

template <class Lane>
struct BlockLanes;

template <>
struct BlockLanes<std::uint16_t> {
  [[gnu::target("avx2"), gnu::always_inline]] static __m256i add(__m256i a, __m256i b) { return _mm256_add_epi16(a, b); }
  [[gnu::target("avx2"), gnu::always_inline]] static __m256i sub(__m256i a, __m256i b) { return _mm256_sub_epi16(a, b); }
  [[gnu::target("avx2"), gnu::always_inline]] static __m256i shl1(__m256i a) { return _mm256_slli_epi16(a, 1); }
  [[gnu::target("avx2"), gnu::always_inline]] static __m256i eq(__m256i a, __m256i b) {
    return _mm256_cmpeq_epi16(a, b);
  }
  [[gnu::target("avx2"), gnu::always_inline]] static __m256i gt(__m256i a, __m256i b) {
    return _mm256_cmpgt_epi16(a, b);
  }
  [[gnu::target("avx2"), gnu::always_inline]] static __m256i max(__m256i a, __m256i b) {
    return _mm256_max_epu16(a, b);
  }
  [[gnu::target("avx2"), gnu::always_inline]] static __m256i splat(Size v) {
    return _mm256_set1_epi16(static_cast<short>(v));
  }
  // Sums of adjacent byte pairs: the 16-bit lanes.
  [[gnu::target("avx2"), gnu::always_inline]] static __m256i sum_bytes(__m256i bytes) {
    return _mm256_maddubs_epi16(bytes, _mm256_set1_epi8(1));
  }
};

template <>
struct BlockLanes<std::uint32_t> {
  [[gnu::target("avx2"), gnu::always_inline]] static __m256i add(__m256i a, __m256i b) { return _mm256_add_epi32(a, b); }
  [[gnu::target("avx2"), gnu::always_inline]] static __m256i sub(__m256i a, __m256i b) { return _mm256_sub_epi32(a, b); }
  [[gnu::target("avx2"), gnu::always_inline]] static __m256i shl1(__m256i a) { return _mm256_slli_epi32(a, 1); }
  [[gnu::target("avx2"), gnu::always_inline]] static __m256i eq(__m256i a, __m256i b) {
    return _mm256_cmpeq_epi32(a, b);
  }
  [[gnu::target("avx2"), gnu::always_inline]] static __m256i gt(__m256i a, __m256i b) {
    return _mm256_cmpgt_epi32(a, b);
  }
  [[gnu::target("avx2"), gnu::always_inline]] static __m256i max(__m256i a, __m256i b) {
    return _mm256_max_epu32(a, b);
  }
  [[gnu::target("avx2"), gnu::always_inline]] static __m256i splat(Size v) {
    return _mm256_set1_epi32(static_cast<int>(v));
  }
  // Sums of each lane's four bytes.
  [[gnu::target("avx2"), gnu::always_inline]] static __m256i sum_bytes(__m256i bytes) {
    return _mm256_madd_epi16(_mm256_maddubs_epi16(bytes, _mm256_set1_epi8(1)), _mm256_set1_epi16(1));
  }
};

}  // namespace quillmatch::search::detail
