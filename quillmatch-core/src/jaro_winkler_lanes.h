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
    Size prefix;
    if constexpr (std::is_same_v<MapByte, SameByte>) {
      counts.t = q.gather ? gathered_transpositions(in[l].text, in[l].len, q.text.data(), query_len, f1[l], f2[l])
                          : count_transpositions(candidate, q.text, f1[l], f2[l], map_byte);
      prefix = q.padded ? lanes_detail::padded_prefix(in[l].text, q.text.data(), std::min(in[l].len, query_len))
                        : common_prefix(
                              candidate.size(), query_len, [&](Size k) __attribute__((always_inline)) {
                                return byte_at(candidate, k) == byte_at(q.text, k);
                              });
    } else {
      counts.t = count_transpositions(candidate, q.text, f1[l], f2[l], map_byte);
      prefix = common_prefix(
          candidate.size(), query_len, [&](Size k) __attribute__((always_inline)) {
            return map_byte(byte_at(candidate, k)) == byte_at(q.text, k);
          });
    }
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
