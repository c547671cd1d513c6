#include "jaro_winkler/jaro_winkler_lanes.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define QUILLMATCH_GATHER_PAIRS 1
#endif

namespace quillmatch::detail {
namespace {

struct JaroWinklerLanes {
  template <Size N, bool wide>
  [[gnu::always_inline]] static void run(const LaneQuery& q, std::span<const LaneInput> items, double* scores) {
    score_jaro_winkler_lanes<N, wide>(q, items, scores);
  }
};

using JaroWinklerTiers = LaneTiers<JaroWinklerLanes, const LaneQuery&, std::span<const LaneInput>, double*>;

#if QUILLMATCH_GATHER_PAIRS
// The bytes of text[0, len) at the set bits of `bits` (bit i for position
// i), in order, at dst[0, popcount(bits)); dst has room for len + 16 bytes,
// and the text is readable for 16 bytes from each multiple of 16 below len.
// The blocks taken follow from the length, which the lanes of a group share,
// rather than from the bits, which no predictor knows.
[[gnu::target("ssse3,popcnt")]] void gather_positions(const char* text, Size len, Word bits, char* dst) noexcept {
  Size at = 0;
  const auto compact = [&](__m128i bytes, unsigned eight) __attribute__((target("ssse3,popcnt"))) {
    const __m128i shuffle = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kCompactLanes<1>[eight].data()));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + at), _mm_shuffle_epi8(bytes, shuffle));
    at += static_cast<Size>(std::popcount(eight));
  };
  for (Size base = 0; base < len; base += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + base));
    compact(bytes, static_cast<unsigned>(bits >> base) & 0xFF);
    compact(_mm_srli_si128(bytes, 8), static_cast<unsigned>(bits >> (base + 8)) & 0xFF);
  }
}
#endif

}  // namespace

#if QUILLMATCH_GATHER_PAIRS
// The matched bytes of each side are gathered in order, as many of each,
// then compared sixteen at a time, with no step per pair, whose count no
// predictor knows. There are at most as many pairs as the shorter side has
// bytes, so the blocks compared follow from the lengths too; past the
// pairs, what the blocks hold is masked off.
[[gnu::target("ssse3,popcnt")]] Size gathered_transpositions(const char* driver, Size driver_len,
                                                             const char* other, Size other_len, Word f1,
                                                             Word f2) noexcept {
  std::array<char, kMaxLaneLength + 16> a;  // NOLINT: written up to the pairs, read under a mask
  std::array<char, kMaxLaneLength + 16> b;  // NOLINT: likewise
  gather_positions(driver, driver_len, f1, a.data());
  gather_positions(other, other_len, f2, b.data());
  const Size pairs = static_cast<Size>(std::popcount(f1));
  const Size shorter = std::min(driver_len, other_len);
  Size t = 0;
  for (Size base = 0; base < shorter; base += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a.data() + base));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b.data() + base));
    const unsigned differ = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, y)));
    const Size left = pairs - std::min(pairs, base);  // pairs from base on
    const unsigned in_pairs = left >= 16 ? 0xFFFFU : (1U << left) - 1;
    t += static_cast<Size>(std::popcount(differ & in_pairs));
  }
  return t;
}

namespace lanes_detail {

NibbleMasks nibble_masks(std::string_view query) noexcept {
  std::array<std::uint16_t, 16> by_low{};
  std::array<std::uint16_t, 16> by_high{};
  for (Size j = 0; j < query.size(); ++j) {
    const auto b = static_cast<unsigned char>(query[j]);
    by_low[b & 15] = static_cast<std::uint16_t>(by_low[b & 15] | (1U << j));
    by_high[b >> 4] = static_cast<std::uint16_t>(by_high[b >> 4] | (1U << j));
  }
  const auto bytes = [](const std::array<std::uint16_t, 16>& masks, unsigned shift) {
    std::array<unsigned char, 16> out;
    for (Size k = 0; k < out.size(); ++k) out[k] = static_cast<unsigned char>(masks[k] >> shift);
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(out.data()));
  };
  return {bytes(by_low, 0), bytes(by_low, 8), bytes(by_high, 0), bytes(by_high, 8)};
}

[[gnu::target("ssse3,popcnt")]] void narrow_lane_counts(const ByteRows& rows, std::string_view query,
                                                        const std::array<std::uint16_t, kNarrowLanes>& len,
                                                        const std::array<std::uint16_t, kNarrowLanes>& f1,
                                                        const std::array<std::uint16_t, kNarrowLanes>& f2,
                                                        NarrowCounts& out) noexcept {
  const __m128i query_bytes = load_short_bytes(query.data(), query.size());
  for (Size l = 0; l < kNarrowLanes; ++l) {
    out.m[l] = static_cast<Word>(std::popcount(f2[l]));
    short_pair_counts(rows[l], query_bytes, len[l], query.size(), f1[l], f2[l], out.t[l], out.prefix[l]);
  }
}

}  // namespace lanes_detail
#else
Size gathered_transpositions(const char* driver, Size driver_len, const char* other, Size other_len, Word f1,
                             Word f2) noexcept {
  return count_transpositions({driver, driver_len}, {other, other_len}, f1, f2, SameByte{});
}
#endif

std::array<JaroWinklerLaneKernel, kLaneLevels> all_jaro_winkler_lane_kernels() noexcept {
  return JaroWinklerTiers::all();
}

JaroWinklerLaneKernel jaro_winkler_lane_kernel() noexcept { return JaroWinklerTiers::best(); }

}  // namespace quillmatch::detail
