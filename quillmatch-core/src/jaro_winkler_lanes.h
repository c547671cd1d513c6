// The lane kernels of the Jaro-Winkler batch (see lanes.h): each lane runs
// the bit-parallel match scan of bit_parallel_matches() for its own
// candidate, driving, against the query's mask table. The scan is the chain
// of dependent steps; the transpositions, the prefix and the formula are then
// taken per lane by the same code as the scalar path, so every score is the
// scalar path's, bit for bit.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

#include "ascii_case.h"
#include "jaro_winkler_rule.h"
#include "lanes.h"
#include "utf8.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace quillmatch::detail {

// The prepared query as the kernels see it.
struct LaneQuery {
  // The mask table over `text`, with an entry for every byte a lane holds:
  // an AsciiMasks' for ASCII lanes, a Latin1Masks' for lanes of code points
  // below 256 held one byte each.
  const Word* masks;
  std::string_view text;  // 1 to 64 bytes, lowercased when folding; ASCII with `fold`
  double p;
  bool fold;  // candidates' A-Z compare as a-z
  // Only without `fold`: `text` and every lane's text may be read for
  // kMaxLaneLength bytes from their starts, whatever their lengths, as the
  // padded codes of a query and the slots of coded candidates can. The
  // prefix is then compared at once.
  bool padded = false;
  // Only with `padded`, and where gathers_pairs(): the mismatched pairs are
  // counted by gathered_transpositions().
  bool gather = false;
};

namespace lanes_detail {

// common_prefix() of two texts readable for kMaxLaneLength bytes, the
// shorter `shorter` bytes long: their first kPrefixCap bytes compared at
// once, with no branch on where they first differ.
[[gnu::always_inline]] inline Size padded_prefix(const char* a, const char* b, Size shorter) noexcept {
  static_assert(kPrefixCap == 4);
  std::uint32_t x;
  std::uint32_t y;
  std::memcpy(&x, a, 4);
  std::memcpy(&y, b, 4);
  // The first byte in memory must be the low byte of the word.
  if constexpr (std::endian::native == std::endian::big) {
    x = __builtin_bswap32(x);
    y = __builtin_bswap32(y);
  }
  const auto equal = static_cast<Size>(std::countr_zero(x ^ y) / 8);  // 4 when all are
  return std::min({equal, shorter, kPrefixCap});
}

#if defined(__x86_64__) && defined(__GNUC__)
// For k = 0 to 8, the byte shuffle that moves 8 bytes up by k places.
inline constexpr auto kShiftUp = [] {
  std::array<std::array<unsigned char, 16>, 9> t{};
  for (unsigned k = 0; k < t.size(); ++k) {
    t[k].fill(0x80);
    for (unsigned i = 0; i < 8; ++i) t[k][i + k] = static_cast<unsigned char>(i);
  }
  return t;
}();

// The bytes of `bytes` at the set bits of `bits` (16 at most), in order, and
// zeros after them: each half's moved to the front of its own eight, the
// upper ones then moved up past the lower ones.
[[gnu::target("ssse3,popcnt"), gnu::always_inline]] inline __m128i gathered_16(__m128i bytes,
                                                                               unsigned bits) noexcept {
  const auto shuffle = [](const std::array<unsigned char, 16>& t) __attribute__((target("ssse3,popcnt"))) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.data()));
  };
  const unsigned low = bits & 0xFF;
  const __m128i front = _mm_shuffle_epi8(bytes, shuffle(kCompactLanes<1>[low]));
  const __m128i back = _mm_shuffle_epi8(_mm_srli_si128(bytes, 8), shuffle(kCompactLanes<1>[(bits >> 8) & 0xFF]));
  return _mm_or_si128(front, _mm_shuffle_epi8(back, shuffle(kShiftUp[std::popcount(low)])));
}

// count_transpositions() with SameByte of texts of at most 16 bytes each,
// held in vectors: the matched bytes of each side gathered in order and
// compared at once, with no step per pair, whose count no predictor knows.
[[gnu::target("ssse3,popcnt"), gnu::always_inline]] inline Size short_transpositions(__m128i driver, __m128i other,
                                                                                     Word f1, Word f2) noexcept {
  const __m128i same = _mm_cmpeq_epi8(gathered_16(driver, static_cast<unsigned>(f1)),
                                      gathered_16(other, static_cast<unsigned>(f2)));
  const unsigned pairs = (1U << std::popcount(f1)) - 1;
  return static_cast<Size>(std::popcount(~static_cast<unsigned>(_mm_movemask_epi8(same)) & pairs));
}

inline constexpr bool kHaveShortTranspositions = true;

// For the lanes where `short_lanes` is set, the query at most 16 bytes
// long: short_transpositions() into t[l], and the common prefix into
// prefix[l], from the same vectors, with no step per byte. Called once per
// group, and not inlined where the kernel's target and its own differ.
template <Size N>
[[gnu::target("ssse3,popcnt")]] inline void short_lane_pairs(const LaneQuery& q, const LaneInput* in,
                                                             const LaneWords<N>& f1, const LaneWords<N>& f2,
                                                             const LaneWords<N>& short_lanes, LaneWords<N>& t,
                                                             LaneWords<N>& prefix) noexcept {
  const __m128i query = load_short_bytes(q.text.data(), q.text.size());
  for (Size l = 0; l < N; ++l) {
    if (short_lanes[l] == 0) continue;
    const __m128i lane = q.padded ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(in[l].text))
                                  : load_short_bytes(in[l].text, in[l].len);
    t[l] = short_transpositions(lane, query, f1[l], f2[l]);
    const unsigned same = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(lane, query)));
    const auto equal = static_cast<Size>(std::countr_one(same));
    prefix[l] = std::min({equal, in[l].len, q.text.size(), kPrefixCap});
  }
}
#else
inline constexpr bool kHaveShortTranspositions = false;

template <Size N>
void short_lane_pairs(const LaneQuery&, const LaneInput*, const LaneWords<N>&, const LaneWords<N>&,
                      const LaneWords<N>&, LaneWords<N>&, LaneWords<N>&) noexcept {}
#endif

// Each lane's value (below 2^52) as a double, exactly: 2^52 + v has v as
// its low mantissa bits, and taking 2^52 away again rounds nothing.
// (Vectors pass by reference here, as the ABI of passing them by value
// differs between the kernels' targets.)
template <Size N>
[[gnu::always_inline]] inline void exact_doubles(const LaneWords<N>& v, LaneDoubles<N>& out) noexcept {
  const LaneWords<N> biased = v | std::bit_cast<Word>(0x1p52);
  std::memcpy(&out, &biased, sizeof out);
  out -= 0x1p52;
}

}  // namespace lanes_detail

// count_transpositions() with SameByte of a driver of driver_len bytes and
// other of other_len bytes, both readable for kMaxLaneLength bytes, with no
// step per matched pair. Only where gathers_pairs() says so.
[[nodiscard]] Size gathered_transpositions(const char* driver, Size driver_len, const char* other, Size other_len,
                                           Word f1, Word f2) noexcept;
// Whether this machine runs gathered_transpositions() (x86-64 with SSSE3).
[[nodiscard]] bool gathers_pairs() noexcept;

using JaroWinklerLaneKernel = void (*)(const LaneQuery& query, std::span<const LaneInput> items, double* scores);

// Runs a group of N candidates for `steps` steps, its longest length. With
// `equal` every lane is exactly `steps` long: none runs past its end, so
// none needs its index clamped nor its matching stopped.
template <Size N, bool wide, bool equal, class MapByte>
[[gnu::always_inline]] inline void run_jaro_winkler_group(const LaneQuery& q, const LaneInput* in, Size steps,
                                                          double* out, MapByte map_byte) noexcept {
  using V = LaneWords<N>;
  const Size query_len = q.text.size();
  V len{};
  V window{};
  for (Size l = 0; l < N; ++l) {
    len[l] = in[l].len;
    window[l] = match_window(query_len, in[l].len);
  }
  // As in bit_parallel_matches: the band holds the query positions within
  // the window of the current candidate position.
  V band = ((V{} + 2) << window) - 1;
  V f1{};
  // The query positions not yet taken, ~F2: kept so, a step's chain is an
  // AND, the lowest bit and its removal, with no negation on it.
  V free = V{} - 1;
  V bit = V{} + 1;  // Word{1} << s
  // `fill` is what enters the band from the right: 1 in lanes whose window
  // still reaches past s.
  const auto step = [&](Size s, const V& fill) __attribute__((always_inline)) {
    V pm;
    // Unless `equal`, a lane past its end re-reads its last byte and is kept
    // from matching.
    lane_masks<!equal, N>(q.masks, in, s, map_byte, pm, std::make_index_sequence<N>{});
    // The step's carried chain runs through `free`: mask and band are met
    // off it, first.
    V in_band = pm & band;
    settle<wide>(in_band);
    V partners = in_band & free;
    // A lane past its end takes no more partners.
    if constexpr (!equal) partners &= (V)(len > s);  // lane comparisons are all ones or zero
    free ^= partners & (V{} - partners);
    f1 |= bit & ~(V)(partners == 0);
    bit += bit;
    band = (band << 1) | fill;
  };
  if constexpr (equal) {
    // Equally long lanes share their window: it feeds the band for its
    // first `window` steps and no more, with no test per step.
    const Size feeding = std::min(steps, static_cast<Size>(window[0]));
    Size s = 0;
    for (; s < feeding; ++s) step(s, V{} + 1);
    for (; s < steps; ++s) step(s, V{});
  } else {
    for (Size s = 0; s < steps; ++s) step(s, (V)(window > s) & 1);
  }
  const V f2 = ~free;
  V m{};
  V t{};
  V prefix{};
  // Where both texts are short, the wide builds take the transpositions and
  // the prefix at once (short_lane_pairs()); `short_pairs` says which lanes.
  V short_pairs{};
  if constexpr (lanes_detail::kHaveShortTranspositions && wide && std::is_same_v<MapByte, SameByte>) {
    if (query_len <= kShortAsciiLimit) {
      short_pairs = (V)(len <= kShortAsciiLimit);
      lanes_detail::short_lane_pairs<N>(q, in, f1, f2, short_pairs, t, prefix);
    }
  }
  for (Size l = 0; l < N; ++l) {
    const std::string_view candidate(in[l].text, in[l].len);
    // Each matched step takes one partner.
    m[l] = static_cast<Word>(std::popcount(f2[l]));
    if constexpr (std::is_same_v<MapByte, SameByte>) {
      if (short_pairs[l] != 0) continue;
      t[l] = q.gather ? gathered_transpositions(in[l].text, in[l].len, q.text.data(), query_len, f1[l], f2[l])
                      : count_transpositions(candidate, q.text, f1[l], f2[l], map_byte);
      prefix[l] = q.padded ? lanes_detail::padded_prefix(in[l].text, q.text.data(), std::min(in[l].len, query_len))
                           : common_prefix(
                                 candidate.size(), query_len, [&](Size k) __attribute__((always_inline)) {
                                   return byte_at(candidate, k) == byte_at(q.text, k);
                                 });
    } else {
      t[l] = count_transpositions(candidate, q.text, f1[l], f2[l], map_byte);
      prefix[l] = common_prefix(
          candidate.size(), query_len, [&](Size k) __attribute__((always_inline)) {
            return map_byte(byte_at(candidate, k)) == byte_at(q.text, k);
          });
    }
  }
  // The formula for all lanes at once: four divisions of each lane are four
  // vector divisions of the group. A lane without matches scores 0, whatever
  // its (not finite) Jaro value.
  using D = LaneDoubles<N>;
  D md;
  D len2;
  D kept;
  D scaled_prefix;
  lanes_detail::exact_doubles<N>(m, md);
  lanes_detail::exact_doubles<N>(len, len2);
  lanes_detail::exact_doubles<N>(m - (t >> 1), kept);
  lanes_detail::exact_doubles<N>(prefix, scaled_prefix);
  D jaro;
  jaro_value<D>(md, D{} + static_cast<double>(query_len), len2, kept, jaro);
  D boosted;
  winkler_boosted<D>(jaro, q.p * scaled_prefix, boosted);
  const D score = (jaro > kBoostThreshold) ? boosted : jaro;
  const D zero{};
  const D result = (m == 0) ? zero : score;
  for (Size l = 0; l < N; ++l) out[l] = result[l];
}

template <Size N, bool wide, class MapByte>
[[gnu::always_inline]] inline void jaro_winkler_group(const LaneQuery& q, const LaneInput* in, double* out,
                                                      MapByte map_byte) noexcept {
  const GroupLength length = group_length<N>(in);
  if (length.equal) {
    run_jaro_winkler_group<N, wide, true>(q, in, length.longest, out, map_byte);
  } else {
    run_jaro_winkler_group<N, wide, false>(q, in, length.longest, out, map_byte);
  }
}

template <Size N, bool wide>
[[gnu::always_inline]] inline void score_jaro_winkler_lanes(const LaneQuery& q, std::span<const LaneInput> items,
                                                            double* scores) noexcept {
  // The lambdas are inlined, so that the groups are compiled for the
  // kernel's target.
  if (q.fold) {
    for_each_group<N>(
        items, scores, [&](const LaneInput* in, double* out) __attribute__((always_inline)) {
          jaro_winkler_group<N, wide>(q, in, out, LowerAsciiByte{});
        });
  } else {
    for_each_group<N>(
        items, scores, [&](const LaneInput* in, double* out) __attribute__((always_inline)) {
          jaro_winkler_group<N, wide>(q, in, out, SameByte{});
        });
  }
}

// The kernel for this machine, and every kernel by level for the tests.
[[nodiscard]] JaroWinklerLaneKernel jaro_winkler_lane_kernel() noexcept;
[[nodiscard]] std::array<JaroWinklerLaneKernel, kLaneLevels> all_jaro_winkler_lane_kernels() noexcept;

}  // namespace quillmatch::detail
