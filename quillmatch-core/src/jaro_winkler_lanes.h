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
#include <cstring>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

#include "ascii_case.h"
#include "jaro_winkler_rule.h"
#include "lanes.h"

namespace quillmatch::detail {

// The prepared query as the kernels see it.
struct LaneQuery {
  const AsciiMasks* masks;  // over `text`
  std::string_view text;    // ASCII, 1 to 64 bytes, lowercased when folding
  double p;
  bool fold;  // candidates' A-Z compare as a-z
  // Only without `fold`: `text` and every lane's text may be read for
  // kMaxLaneLength bytes from their starts, whatever their lengths, as the
  // padded codes of a query and the slots of coded candidates can. The
  // mismatched pairs are then counted eight positions at a time.
  bool padded = false;
};

namespace lanes_detail {

// For each 8-bit mask, the byte shuffle that moves the bytes at its set
// bits to the front, in order, of eight bytes followed by eight zeros; the
// places after them take a zero.
inline constexpr auto kGatherShuffles = [] {
  std::array<std::array<unsigned char, 16>, 256> t{};
  for (unsigned bits = 0; bits < 256; ++bits) {
    t[bits].fill(8);
    unsigned k = 0;
    for (unsigned i = 0; i < 8; ++i)
      if ((bits >> i) & 1) t[bits][k++] = static_cast<unsigned char>(i);
  }
  return t;
}();

// GCC's generic vectors: a byte shuffle by a vector of indices becomes one
// pshufb where the kernel's target has it.
typedef unsigned char Bytes16 __attribute__((vector_size(16)));
typedef Word Words2 __attribute__((vector_size(16)));

[[gnu::always_inline]] inline Word load_word(const char* at) noexcept {
  Word w;
  std::memcpy(&w, at, sizeof w);
  return w;
}

// The bytes of text[0, 8 * words) at the set bits of `bits` (bit i for
// position i), in order, at dst[0, popcount(bits)), and zeros after them up
// to at least dst[8 * words); dst[8 * words, 8 * words + 8) may be written.
[[gnu::always_inline]] inline void gather_positions(const char* text, Size words, Word bits, char* dst) noexcept {
  Size at = 0;
  for (Size w = 0; w < words; ++w) {
    const unsigned eight = static_cast<unsigned>(bits >> (8 * w)) & 0xFF;
    Bytes16 shuffle;
    std::memcpy(&shuffle, kGatherShuffles[eight].data(), sizeof shuffle);
    const Bytes16 gathered = __builtin_shuffle((Bytes16)(Words2{load_word(text + 8 * w), 0}), shuffle);
    std::memcpy(dst + at, &gathered, 8);
    at += static_cast<Size>(std::popcount(eight));
  }
}

// count_transpositions() with SameByte, for a driver of driver_len bytes
// and other of other_len bytes, both readable for kMaxLaneLength bytes: the
// matched bytes of each are gathered in order, as many of each, then
// compared eight at a time, with no step per pair. Past the pairs both
// hold zeros, which differ in nothing, so the comparison runs by the other
// string's length (the query's: the same for every lane of the batch).
[[gnu::always_inline]] inline Size gathered_transpositions(const char* driver, Size driver_len, const char* other,
                                                           Size other_len, Word f1, Word f2) noexcept {
  std::array<char, kMaxLaneLength + 8> a{};
  std::array<char, kMaxLaneLength + 8> b{};
  const Size other_words = (other_len + 7) / 8;
  gather_positions(driver, (driver_len + 7) / 8, f1, a.data());
  gather_positions(other, other_words, f2, b.data());
  constexpr Word kLow7 = 0x7F7F7F7F7F7F7F7FULL;
  Size t = 0;
  for (Size w = 0; w < other_words; ++w) {
    const Word differ = load_word(a.data() + 8 * w) ^ load_word(b.data() + 8 * w);
    // The top bit of each byte that is not zero (no carry crosses a byte).
    t += static_cast<Size>(std::popcount((((differ & kLow7) + kLow7) | differ) & ~kLow7));
  }
  return t;
}

}  // namespace lanes_detail

using JaroWinklerLaneKernel = void (*)(const LaneQuery& query, std::span<const LaneInput> items, double* scores);

// Runs a group of N candidates for `steps` steps, its longest length. With
// `equal` every lane is exactly `steps` long: none runs past its end, so
// none needs its index clamped nor its matching stopped.
template <Size N, bool equal, class MapByte>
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
  V f2{};
  V matches{};
  for (Size s = 0; s < steps; ++s) {
    V pm;
    // Unless `equal`, a lane past its end re-reads its last byte and is kept
    // from matching.
    lane_masks<!equal, N>(*q.masks, in, s, map_byte, pm, std::make_index_sequence<N>{});
    V partners = pm & band & ~f2;
    // A lane past its end takes no more partners.
    if constexpr (!equal) partners &= (V)(len > s);  // lane comparisons are all ones or zero
    f2 |= partners & (V{} - partners);
    const V matched = (V)(partners != 0);
    f1 |= matched & (Word{1} << s);
    matches -= matched;
    // Equally long lanes share their window: one scalar test for all.
    if constexpr (equal) {
      band = (band << 1) | static_cast<Word>(window[0] > s);
    } else {
      band = (band << 1) | ((V)(window > s) & 1);
    }
  }
  for (Size l = 0; l < N; ++l) {
    const std::string_view candidate(in[l].text, in[l].len);
    MatchCounts counts;
    counts.m = static_cast<Size>(matches[l]);
    if constexpr (std::is_same_v<MapByte, SameByte>) {
      counts.t = q.padded ? lanes_detail::gathered_transpositions(in[l].text, in[l].len, q.text.data(), query_len,
                                                                  f1[l], f2[l])
                          : count_transpositions(candidate, q.text, f1[l], f2[l], map_byte);
    } else {
      counts.t = count_transpositions(candidate, q.text, f1[l], f2[l], map_byte);
    }
    const Size prefix = common_prefix(
        candidate.size(), query_len, [&](Size k) __attribute__((always_inline)) {
          return map_byte(byte_at(candidate, k)) == byte_at(q.text, k);
        });
    out[l] = jaro_winkler_score(counts, query_len, candidate.size(), prefix, q.p);
  }
}

template <Size N, class MapByte>
[[gnu::always_inline]] inline void jaro_winkler_group(const LaneQuery& q, const LaneInput* in, double* out,
                                                      MapByte map_byte) noexcept {
  const GroupLength length = group_length<N>(in);
  if (length.equal) {
    run_jaro_winkler_group<N, true>(q, in, length.longest, out, map_byte);
  } else {
    run_jaro_winkler_group<N, false>(q, in, length.longest, out, map_byte);
  }
}

template <Size N>
[[gnu::always_inline]] inline void score_jaro_winkler_lanes(const LaneQuery& q, std::span<const LaneInput> items,
                                                            double* scores) noexcept {
  // The lambdas are inlined, so that the groups are compiled for the
  // kernel's target.
  if (q.fold) {
    for_each_group<N>(
        items, scores, [&](const LaneInput* in, double* out) __attribute__((always_inline)) {
          jaro_winkler_group<N>(q, in, out, LowerAsciiByte{});
        });
  } else {
    for_each_group<N>(
        items, scores, [&](const LaneInput* in, double* out) __attribute__((always_inline)) {
          jaro_winkler_group<N>(q, in, out, SameByte{});
        });
  }
}

// The kernel for this machine, and every kernel by level for the tests.
[[nodiscard]] JaroWinklerLaneKernel jaro_winkler_lane_kernel() noexcept;
[[nodiscard]] std::array<JaroWinklerLaneKernel, kLaneLevels> all_jaro_winkler_lane_kernels() noexcept;

}  // namespace quillmatch::detail
