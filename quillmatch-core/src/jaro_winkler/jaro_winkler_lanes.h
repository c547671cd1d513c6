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

#include "jaro_winkler/jaro_winkler_rule.h"
#include "lanes/lanes.h"
#include "text/ascii_case.h"
#include "text/utf8.h"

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
  // Only with `padded`, and where has_byte_shuffles(): the mismatched pairs are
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

// short_transpositions() and the common prefix of a lane of `len` bytes
// against the query of `query_len`, both held in vectors.
[[gnu::target("ssse3,popcnt"), gnu::always_inline]] inline void short_pair_counts(__m128i lane, __m128i query,
                                                                                  Size len, Size query_len,
                                                                                  Word f1, Word f2, Word& t,
                                                                                  Word& prefix) noexcept {
  t = short_transpositions(lane, query, f1, f2);
  const unsigned same = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(lane, query)));
  const auto equal = static_cast<Size>(std::countr_one(same));
  prefix = std::min({equal, len, query_len, kPrefixCap});
}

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
    Word lane_t;
    Word lane_prefix;
    short_pair_counts(lane, query, in[l].len, q.text.size(), f1[l], f2[l], lane_t, lane_prefix);
    t[l] = lane_t;
    prefix[l] = lane_prefix;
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

// The scores of N lanes from their counts against a query of query_len
// bytes: the formula for all lanes at once, so that four divisions of each
// lane are four vector divisions of the group. A lane without matches
// scores 0, whatever its (not finite) Jaro value.
template <Size N>
[[gnu::always_inline]] inline void lane_scores(double p, Size query_len, const LaneWords<N>& m,
                                               const LaneWords<N>& len, const LaneWords<N>& t,
                                               const LaneWords<N>& prefix, double* out) noexcept {
  using D = LaneDoubles<N>;
  D md;
  D len2;
  D kept;
  D scaled_prefix;
  exact_doubles<N>(m, md);
  exact_doubles<N>(len, len2);
  exact_doubles<N>(m - (t >> 1), kept);
  exact_doubles<N>(prefix, scaled_prefix);
  D jaro;
  jaro_value<D>(md, D{} + static_cast<double>(query_len), len2, kept, jaro);
  D boosted;
  winkler_boosted<D>(jaro, p * scaled_prefix, boosted);
  const D score = (jaro > kBoostThreshold) ? boosted : jaro;
  const D zero{};
  const D result = (m == 0) ? zero : score;
  for (Size l = 0; l < N; ++l) out[l] = result[l];
}

}  // namespace lanes_detail

// count_transpositions() with SameByte of a driver of driver_len bytes and
// other of other_len bytes, both readable for kMaxLaneLength bytes, with no
// step per matched pair. Only where has_byte_shuffles().
[[nodiscard]] Size gathered_transpositions(const char* driver, Size driver_len, const char* other, Size other_len,
                                           Word f1, Word f2) noexcept;

using JaroWinklerLaneKernel = void (*)(const LaneQuery& query, std::span<const LaneInput> items, double* scores);

// The carried scan of a group of lanes over `steps` steps, the lanes' own
// lengths `len` and windows `window`; masks_at(s, pm) sets pm to their
// match masks at step s, and `start` holds the query positions within each
// lane's window at step 0 (vectors pass by reference, as the ABI of passing
// them by value differs between the kernels' targets). f1 gets the lane positions that matched, and `free` (all
// ones to start) loses the query positions they took. With `equal` every lane is `steps` long and shares its
// window.
template <bool wide, bool equal, class V, class MasksAt>
[[gnu::always_inline]] inline void scan_lanes(Size steps, const V& len, const V& window, const V& start,
                                              MasksAt masks_at, V& f1, V& free) noexcept {
  using Lane = std::remove_cvref_t<decltype(len[0])>;
  V band = start;
  V bit = V{} + 1;  // 1 << s
  // `fill` is what enters the band from the right: 1 in lanes whose window
  // still reaches past s.
  const auto step = [&](Size s, const V& fill) __attribute__((always_inline)) {
    // The step's carried chain runs through `free`, the query positions not
    // yet taken (~F2): a step's chain is then an AND, the lowest bit and its
    // removal, with no negation on it, and mask and band are met off it.
    V pm;
    masks_at(s, pm);
    V in_band = pm & band;
    settle<wide>(in_band);
    V partners = in_band & free;
    // A lane past its end takes no more partners.
    if constexpr (!equal) partners &= (V)(len > static_cast<Lane>(s));  // all ones or zero per lane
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
    for (Size s = 0; s < steps; ++s) step(s, (V)(window > static_cast<Lane>(s)) & 1);
  }
}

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
  const V band = ((V{} + 2) << window) - 1;
  V f1{};
  V free = V{} - 1;
  scan_lanes<wide, equal>(
      steps, len, window, band,
      [&](Size s, V & pm) __attribute__((always_inline)) {
        // Unless `equal`, a lane past its end re-reads its last byte (and
        // the scan keeps it from matching).
        lane_masks<!equal, N>(q.masks, in, s, map_byte, pm, std::make_index_sequence<N>{});
      },
      f1, free);
  const V f2 = ~free;
  V m{};
  V t{};
  V prefix{};
  // Where both texts are short, the wide builds take the transpositions and
  // the prefix at once (short_lane_pairs()); `short_pairs` says which lanes.
  V short_pairs{};
  if constexpr (lanes_detail::kHaveShortTranspositions && wide && std::is_same_v<MapByte, SameByte>) {
    if (query_len <= kShortByteLimit) {
      short_pairs = (V)(len <= kShortByteLimit);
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
  lanes_detail::lane_scores<N>(q.p, query_len, m, len, t, prefix, out);
}

template <Size N, bool wide, class MapByte>
[[gnu::always_inline]] inline void jaro_winkler_group(const LaneQuery& q, const LaneInput* in, double* out,
                                                      MapByte map_byte) noexcept {
  run_by_group_length<N>(in, [&](Size steps, auto equal) __attribute__((always_inline)) {
    run_jaro_winkler_group<N, wide, decltype(equal)::value>(q, in, steps, out, map_byte);
  });
}

#if defined(__x86_64__) && defined(__GNUC__)
namespace lanes_detail {

// Sixteen lanes of 16 bits, one AVX2 register. Where the query and the
// candidates are at most 16 bytes long, every word of the scan fits 16
// bits: a step costs a quarter of a step on 64-bit lanes, and the lanes'
// masks are looked up sixteen at a time, from the bytes of the step, rather
// than one by one.
typedef std::uint16_t NarrowWords __attribute__((vector_size(32)));
inline constexpr Size kNarrowLanes = 16;
inline constexpr bool kHaveNarrowLanes = true;

// The match masks of a query of at most 16 bytes, by nibble: bit j of
// by_low[x] is set where the query's byte j has x as its low nibble, and of
// by_high[y] where y is its high nibble, so that byte b is at the positions
// by_low[b & 15] & by_high[b >> 4]. Each table is held as the masks' low
// bytes and their high bytes, for byte shuffles.
struct NibbleMasks {
  __m128i low_lo;
  __m128i low_hi;
  __m128i high_lo;
  __m128i high_hi;
};
[[nodiscard]] NibbleMasks nibble_masks(std::string_view query) noexcept;

// The match masks of the sixteen bytes of `column`, one lane each.
[[gnu::target("avx2,bmi,bmi2"), gnu::always_inline]] inline NarrowWords column_masks(const NibbleMasks& t,
                                                                                     __m128i column) noexcept {
  const __m128i nibble = _mm_set1_epi8(0x0F);
  const __m128i low = _mm_and_si128(column, nibble);
  const __m128i high = _mm_and_si128(_mm_srli_epi16(column, 4), nibble);
  const __m128i lo = _mm_and_si128(_mm_shuffle_epi8(t.low_lo, low), _mm_shuffle_epi8(t.high_lo, high));
  const __m128i hi = _mm_and_si128(_mm_shuffle_epi8(t.low_hi, low), _mm_shuffle_epi8(t.high_hi, high));
  return (NarrowWords)_mm256_set_m128i(_mm_unpackhi_epi8(lo, hi), _mm_unpacklo_epi8(lo, hi));
}

// ascii_lower() of each byte.
[[gnu::target("avx2,bmi,bmi2"), gnu::always_inline]] inline __m128i lowered_ascii(__m128i bytes) noexcept {
  const __m128i from_a = _mm_sub_epi8(bytes, _mm_set1_epi8('A'));
  const __m128i upper = _mm_cmpeq_epi8(_mm_min_epu8(from_a, _mm_set1_epi8(25)), from_a);
  return _mm_or_si128(bytes, _mm_and_si128(upper, _mm_set1_epi8(0x20)));
}

// Sixteen vectors of sixteen bytes. (A std::array would drop the vector
// type's attributes.)
struct ByteRows {
  __m128i at[kNarrowLanes];
  [[nodiscard]] __m128i& operator[](Size i) noexcept { return at[i]; }
  [[nodiscard]] const __m128i& operator[](Size i) const noexcept { return at[i]; }
};

// One round of transposed(): the groups of `width` lanes pair up, each
// vector of positions splitting into two of half as many.
template <int width>
[[gnu::target("avx2,bmi,bmi2"), gnu::always_inline]] inline void transpose_round(const ByteRows& from,
                                                                                 ByteRows& to) noexcept {
  for (Size h = 0; h < kNarrowLanes / (2 * width); ++h) {
    for (Size c = 0; c < width; ++c) {
      const __m128i a = from[2 * h * width + c];
      const __m128i b = from[(2 * h + 1) * width + c];
      __m128i& lo = to[2 * h * width + 2 * c];
      __m128i& hi = to[2 * h * width + 2 * c + 1];
      if constexpr (width == 1) {
        lo = _mm_unpacklo_epi8(a, b);
        hi = _mm_unpackhi_epi8(a, b);
      } else if constexpr (width == 2) {
        lo = _mm_unpacklo_epi16(a, b);
        hi = _mm_unpackhi_epi16(a, b);
      } else if constexpr (width == 4) {
        lo = _mm_unpacklo_epi32(a, b);
        hi = _mm_unpackhi_epi32(a, b);
      } else {
        lo = _mm_unpacklo_epi64(a, b);
        hi = _mm_unpackhi_epi64(a, b);
      }
    }
  }
}

// columns[s] holds byte s of rows[0] to rows[15], in that order.
[[gnu::target("avx2,bmi,bmi2"), gnu::always_inline]] inline void transposed(const ByteRows& rows,
                                                                            ByteRows& columns) noexcept {
  ByteRows half;
  transpose_round<1>(rows, half);
  transpose_round<2>(half, columns);
  transpose_round<4>(columns, half);
  transpose_round<8>(half, columns);
}

// What short_lane_pairs() takes, for sixteen lanes held in `rows` and
// `query`, all at most 16 bytes: each lane's matches (the set bits of its
// f2), transpositions and common prefix.
struct NarrowCounts {
  std::array<Word, kNarrowLanes> m;
  std::array<Word, kNarrowLanes> t;
  std::array<Word, kNarrowLanes> prefix;
};
void narrow_lane_counts(const ByteRows& rows, std::string_view query,
                        const std::array<std::uint16_t, kNarrowLanes>& len,
                        const std::array<std::uint16_t, kNarrowLanes>& f1,
                        const std::array<std::uint16_t, kNarrowLanes>& f2, NarrowCounts& out) noexcept;

// run_jaro_winkler_group() for sixteen lanes of at most 16 bytes against a
// query of at most 16. With `fold` the lanes are lowered as they are
// loaded, and then compare as they are.
template <bool fold, bool equal>
[[gnu::target("avx2,bmi,bmi2"), gnu::always_inline]] inline void run_narrow_group(const LaneQuery& q,
                                                                                  const NibbleMasks& masks,
                                                                                  const LaneInput* in, Size steps,
                                                                                  double* out) noexcept {
  using V = NarrowWords;
  const Size query_len = q.text.size();
  ByteRows rows;
  std::array<std::uint16_t, kNarrowLanes> lens;
  std::array<std::uint16_t, kNarrowLanes> windows;
  for (Size l = 0; l < kNarrowLanes; ++l) {
    const __m128i row = q.padded ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(in[l].text))
                                 : load_short_bytes(in[l].text, in[l].len);
    rows[l] = fold ? lowered_ascii(row) : row;
    lens[l] = static_cast<std::uint16_t>(in[l].len);
    windows[l] = static_cast<std::uint16_t>(match_window(query_len, in[l].len));
  }
  ByteRows columns;
  transposed(rows, columns);
  V len;
  V window;
  std::memcpy(&len, lens.data(), sizeof len);
  std::memcpy(&window, windows.data(), sizeof window);
  // As in run_jaro_winkler_group(); a window is at most 7 wide here, and a
  // band's bits past 16 are positions no query of 16 bytes has.
  V band{};
  for (Size l = 0; l < kNarrowLanes; ++l) band[l] = static_cast<std::uint16_t>((2U << windows[l]) - 1);
  // The masks of every step first: they do not depend on the scan.
  V masks_at[kNarrowLanes];
  for (Size s = 0; s < steps; ++s) masks_at[s] = column_masks(masks, columns[s]);
  V f1{};
  V free = V{} - 1;
  scan_lanes<true, equal>(
      steps, len, window, band, [&](Size s, V & pm) __attribute__((always_inline)) { pm = masks_at[s]; }, f1,
      free);
  const V f2 = ~free;
  std::array<std::uint16_t, kNarrowLanes> f1s;
  std::array<std::uint16_t, kNarrowLanes> f2s;
  std::memcpy(f1s.data(), &f1, sizeof f1);
  std::memcpy(f2s.data(), &f2, sizeof f2);
  NarrowCounts counts;
  narrow_lane_counts(rows, q.text, lens, f1s, f2s, counts);
  for (Size g = 0; g < kNarrowLanes; g += 4) {
    const auto four = [&](const std::array<Word, kNarrowLanes>& from)
        __attribute__((always_inline, target("avx2,bmi,bmi2"))) {
      return LaneWords<4>{from[g], from[g + 1], from[g + 2], from[g + 3]};
    };
    const LaneWords<4> four_lens{lens[g], lens[g + 1], lens[g + 2], lens[g + 3]};
    lane_scores<4>(q.p, query_len, four(counts.m), four_lens, four(counts.t), four(counts.prefix), out + g);
  }
}

// Scores the leading items that the narrow lanes take, in whole groups of
// kNarrowLanes, and returns how many: none unless the query is at most 16
// bytes long, and then those up to the first longer item (the items come
// sorted by length). Called, not inlined, from the kernels of both wide
// builds.
template <bool fold>
[[gnu::target("avx2,bmi,bmi2")]] Size score_narrow_lanes(const LaneQuery& q, std::span<const LaneInput> items,
                                                         double* scores) noexcept {
  if (q.text.size() > kShortByteLimit) return 0;
  Size narrow = 0;
  while (narrow < items.size() && items[narrow].len <= kShortByteLimit) ++narrow;
  narrow -= narrow % kNarrowLanes;
  if (narrow == 0) return 0;
  const NibbleMasks masks = nibble_masks(q.text);
  for (Size i = 0; i < narrow; i += kNarrowLanes) {
    // run_by_group_length() written out: its callback, built for no
    // particular target, could not inline this AVX2 group.
    const GroupLength length = group_length<kNarrowLanes>(items.data() + i);
    if (length.equal) {
      run_narrow_group<fold, true>(q, masks, items.data() + i, length.longest, scores + i);
    } else {
      run_narrow_group<fold, false>(q, masks, items.data() + i, length.longest, scores + i);
    }
  }
  return narrow;
}

}  // namespace lanes_detail
#else
namespace lanes_detail {
inline constexpr bool kHaveNarrowLanes = false;
template <bool fold>
Size score_narrow_lanes(const LaneQuery&, std::span<const LaneInput>, double*) noexcept {
  return 0;
}
}  // namespace lanes_detail
#endif

template <Size N, bool wide>
[[gnu::always_inline]] inline void score_jaro_winkler_lanes(const LaneQuery& q, std::span<const LaneInput> items,
                                                            double* scores) noexcept {
  // The lambdas are inlined, so that the groups are compiled for the
  // kernel's target.
  if constexpr (wide && lanes_detail::kHaveNarrowLanes) {
    const Size narrow = q.fold ? lanes_detail::score_narrow_lanes<true>(q, items, scores)
                               : lanes_detail::score_narrow_lanes<false>(q, items, scores);
    items = items.subspan(narrow);
    scores += narrow;
  }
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
