#include "jaro_winkler_lanes.h"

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
  template <Size N>
  [[gnu::always_inline]] static void run(const LaneQuery& q, std::span<const LaneInput> items, double* scores) {
    score_jaro_winkler_lanes<N>(q, items, scores);
  }
};

using JaroWinklerTiers = LaneTiers<JaroWinklerLanes, const LaneQuery&, std::span<const LaneInput>, double*>;

#if QUILLMATCH_GATHER_PAIRS
// For each 8-bit mask, the byte shuffle (pshufb) that moves the bytes at its
// set bits to the front, in order; the places after them take a zero (an
// index with its top bit set).
constexpr auto kGatherShuffles = [] {
  std::array<std::array<unsigned char, 16>, 256> t{};
  for (unsigned bits = 0; bits < 256; ++bits) {
    t[bits].fill(0x80);
    unsigned k = 0;
    for (unsigned i = 0; i < 8; ++i)
      if ((bits >> i) & 1) t[bits][k++] = static_cast<unsigned char>(i);
  }
  return t;
}();

// The bytes of text[0, 8 * words) at the set bits of `bits` (bit i for
// position i), in order, at dst[0, popcount(bits)), and zeros after them
// up to dst[8 * words + 8).
[[gnu::target("ssse3,popcnt")]] void gather_positions(const char* text, Size words, Word bits,
                                                      char* dst) noexcept {
  Size at = 0;
  for (Size w = 0; w < words; ++w) {
    const unsigned eight = static_cast<unsigned>(bits >> (8 * w)) & 0xFF;
    const __m128i shuffle = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kGatherShuffles[eight].data()));
    const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(text + 8 * w));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + at), _mm_shuffle_epi8(bytes, shuffle));
    at += static_cast<Size>(std::popcount(eight));
  }
}
#endif

}  // namespace

#if QUILLMATCH_GATHER_PAIRS
// The matched bytes of each side are gathered in order, as many of each,
// then compared eight at a time, with no step per pair, whose count no
// predictor knows. Each side is gathered up to its last matched position
// only, and compared over the words the pairs fill: past the pairs both
// hold zeros, which differ in nothing.
[[gnu::target("ssse3,popcnt")]] Size gathered_transpositions(const char* driver, Size, const char* other, Size,
                                                             Word f1, Word f2) noexcept {
  std::array<char, kMaxLaneLength + 8> a{};
  std::array<char, kMaxLaneLength + 8> b{};
  const auto words_to_last = [](Word flags) { return (static_cast<Size>(std::bit_width(flags)) + 7) / 8; };
  gather_positions(driver, words_to_last(f1), f1, a.data());
  gather_positions(other, words_to_last(f2), f2, b.data());
  const Size pair_words = (static_cast<Size>(std::popcount(f2)) + 7) / 8;
  constexpr Word kLow7 = 0x7F7F7F7F7F7F7F7FULL;
  Size t = 0;
  for (Size w = 0; w < pair_words; ++w) {
    Word x;
    Word y;
    std::memcpy(&x, a.data() + 8 * w, 8);
    std::memcpy(&y, b.data() + 8 * w, 8);
    const Word differ = x ^ y;
    // The top bit of each byte that is not zero (no carry crosses a byte).
    t += static_cast<Size>(std::popcount((((differ & kLow7) + kLow7) | differ) & ~kLow7));
  }
  return t;
}

bool gathers_pairs() noexcept { return __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("popcnt"); }
#else
Size gathered_transpositions(const char* driver, Size driver_len, const char* other, Size other_len, Word f1,
                             Word f2) noexcept {
  return count_transpositions({driver, driver_len}, {other, other_len}, f1, f2, SameByte{});
}

bool gathers_pairs() noexcept { return false; }
#endif

std::array<JaroWinklerLaneKernel, kLaneLevels> all_jaro_winkler_lane_kernels() noexcept {
  return JaroWinklerTiers::all();
}

JaroWinklerLaneKernel jaro_winkler_lane_kernel() noexcept { return JaroWinklerTiers::best(); }

}  // namespace quillmatch::detail
