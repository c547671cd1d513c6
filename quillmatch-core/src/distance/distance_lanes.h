// The lane kernels of the two distance batches (see lanes.h): each lane runs
// the single-word column step of columns.h for its own candidate. A lane's
// score is taken at its own last byte, so the steps past a shorter
// candidate's end (which re-read its last byte) never reach a result.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "distance/columns.h"
#include "lanes/lanes.h"
#include "quillmatch/common.h"
#include "tables/mask_tables.h"
#include "text/ascii_case.h"

namespace quillmatch::detail {

// Scores `items` (in groups of the kernel's lane count; a last partial group
// repeats its last item) against the query's byte table; scores[i] is the
// distance of items[i]. `m` is the query length, 1 to 64.
using LaneKernel = void (*)(const AsciiMasks& masks, Size m, std::span<const LaneInput> items, Size* scores);

// Runs run(in, steps, out, std::bool_constant<equal>) for each group of N
// items (for_each_group()), `steps` and `equal` as run_by_group_length()
// finds them.
template <Size N, class Run>
[[gnu::always_inline]] inline void for_each_group_by_length(std::span<const LaneInput> items, Size* scores,
                                                            Run run) {
  // Inlined, so that the group is compiled for the kernel's target.
  for_each_group<N>(
      items, scores, [&](const LaneInput* in, Size* out) __attribute__((always_inline)) {
        run_by_group_length<N>(
            in, [&](Size steps, auto equal) __attribute__((always_inline)) { run(in, steps, out, equal); });
      });
}

// Runs a group of N candidates for `steps` steps. With `equal` every lane is
// exactly `steps` long and the scores are those after the last step;
// otherwise each lane's score is taken after its own last byte.
template <Edits edits, Size N, bool equal>
[[gnu::always_inline]] inline void run_group(const AsciiMasks& masks, Size m, const LaneInput* in, Size steps,
                                             Size* out) noexcept {
  using V = LaneWords<N>;
  V last_step{};
  for (Size l = 0; l < N; ++l) last_step[l] = in[l].len - 1;
  const unsigned shift = static_cast<unsigned>(m - 1);
  ColumnDeltas<edits, V> deltas;
  V score = V{} + m;
  V final_score = score;
  for (Size s = 0; s < steps; ++s) {
    V pm;
    lane_masks<!equal, N>(masks, in, s, SameByte{}, pm, std::make_index_sequence<N>{});
    const auto [hp, hn] = deltas.advance(pm);
    score += (hp >> shift) & 1;
    score -= (hn >> shift) & 1;
    if constexpr (!equal) final_score = last_step == s ? score : final_score;
  }
  if constexpr (equal) final_score = score;
  for (Size l = 0; l < N; ++l) out[l] = static_cast<Size>(final_score[l]);
}

template <Edits edits, Size N>
[[gnu::always_inline]] inline void score_lanes(const AsciiMasks& masks, Size m, std::span<const LaneInput> items,
                                               Size* scores) noexcept {
  for_each_group_by_length<N>(
      items, scores, [&](const LaneInput* in, Size steps, Size* out, auto equal) __attribute__((always_inline)) {
        run_group<edits, N, decltype(equal)::value>(masks, m, in, steps, out);
      });
}

// The multi-word lanes: a query of 65 to 64 * kMaxLaneWords code points
// against ASCII candidates of 1 to kMaxMultiWordLaneLength bytes, each lane
// exactly WordNColumn's scan of its own candidate. The state of every word
// of every lane is on the kernel's stack, so the cap on the words keeps it
// small (4 KiB for AVX-512's eight lanes of transpositions); a longer query
// keeps the scalar scan.
inline constexpr Size kMaxLaneWords = 16;
// Candidates sort by length in buckets of one byte (lanes.h), which bounds
// their length; longer ones, rare, keep the scalar scan.
inline constexpr Size kMaxMultiWordLaneLength = 1024;

// The W words of the vector of each lane byte: for an ASCII byte, its row
// of the table (MultiWordTable::get()), or that of its lowercase form when
// folding (a folded query holds no capital letter, and an ASCII candidate
// folds byte by byte); bytes 128 to 255 are the codes of MultiWordCodes.
using LaneRows = std::array<const Word*, 256>;
// The ASCII rows; the others are left null.
[[nodiscard]] inline LaneRows lane_rows_of(const MultiWordTable& table, bool fold) noexcept {
  LaneRows rows{};
  for (Size b = 0; b < 128; ++b) {
    const auto byte = static_cast<unsigned char>(b);
    rows[b] = table.get(fold ? ascii_lower(byte) : byte).row;
  }
  return rows;
}

// Codes of one byte for the code points of a text scored in the multi-word
// lanes against a query with at most kMaxCodes distinct code points of 128
// or more: ASCII stands for itself, each of the query's other code points
// for a code from 128 on, and every code point the query lacks for kAbsent,
// whose vector is zero. A query of code points below 256 alone has each of
// them for its own code instead (latin1()), and a code the query leaves
// unused for those of 256 or more. The scans depend on the vectors alone, so
// a text so coded has exactly the distances of the text itself.
class MultiWordCodes {
 public:
  static constexpr unsigned char kAbsent = 255;
  static constexpr Size kMaxCodes = kAbsent - 128;

  // `query` is the code points the table was built from.
  MultiWordCodes(const MultiWordTable& table, std::span<const char32_t> query);
  // Whether the query has codes at all (few enough distinct code points).
  [[nodiscard]] bool usable() const noexcept { return usable_; }
  // Whether every code point below 256 is its own code, as it is for a
  // query of code points below 256 alone: a text of code points below 256,
  // rewritten one byte each (latin1_bytes()), is then its own codes.
  [[nodiscard]] bool latin1() const noexcept { return latin1_; }
  // Sets rows[128] to rows[255] to the vectors of the codes.
  void fill_rows(LaneRows& rows) const noexcept;
  // Writes the codes of valid UTF-8 `text` into out[0, room) and returns
  // their count, which may exceed room (only room are written then).
  [[nodiscard]] Size encode(std::string_view text, char* out, Size room) const noexcept;

 private:
  [[nodiscard]] unsigned char code(char32_t c) const noexcept {
    if (c < 128) return static_cast<unsigned char>(c);
    if (c < 256) return low_codes_[c];
    const Size index = keys_.index_of(c);
    return index == keys_.size() ? absent_ : static_cast<unsigned char>(high_base_ + index);
  }
  // The codes of a query of code points below 256 (latin1()); false, with
  // nothing set, when no code is left for the others.
  bool latin1_codes(const MultiWordTable& table, std::span<const char32_t> query);

  HighKeys keys_;
  bool usable_ = false;
  bool latin1_ = false;
  unsigned char absent_ = kAbsent;  // the code of the code points the query lacks beyond 255
  std::array<unsigned char, 256> low_codes_;  // of the code points 128 to 255
  Size high_base_ = 128;                      // the code of keys_' first key
  // Per code from 128 to 255: where its W words are, null for a zero row;
  // spread_ holds a zero row, then those of high keys without a whole row
  // of the table.
  std::array<const Word*, 128> rows_{};
  std::vector<Word> spread_;
};

// Scores `items` as LaneKernel does, for a query of m code points, 65 to
// 64 * kMaxLaneWords, whose rows are `rows`.
using MultiWordLaneKernel = void (*)(const LaneRows& rows, Size m, std::span<const LaneInput> items, Size* scores);

// Word w of each lane's row.
template <Size N, Size... l>
[[gnu::always_inline]] inline void lane_row_words(const std::array<const Word*, N>& row, Size w, LaneWords<N>& out,
                                                  std::index_sequence<l...>) noexcept {
  out = LaneWords<N>{row[l][w]...};
}

// run_group() for the multi-word lanes: the same score at the last row,
// found in the top word.
template <Edits edits, Size N, bool equal>
[[gnu::always_inline]] inline void run_multi_word_group(const LaneRows& rows, Size m, const LaneInput* in,
                                                        Size steps, Size* out) noexcept {
  constexpr bool kTr = edits == Edits::kTranspositions;
  using V = LaneWords<N>;
  const Size words = words_for(m);
  std::array<V, kMaxLaneWords> vp;
  std::array<V, kMaxLaneWords> vn;
  std::array<V, kTr ? kMaxLaneWords : 1> d0;
  std::array<V, kTr ? kMaxLaneWords : 1> pm_prev;
  for (Size w = 0; w < words; ++w) {
    vp[w] = ~V{};
    vn[w] = V{};
    if constexpr (kTr) {
      d0[w] = V{};
      pm_prev[w] = V{};
    }
  }
  V last_step{};
  for (Size l = 0; l < N; ++l) last_step[l] = in[l].len - 1;
  const unsigned shift = static_cast<unsigned>((m - 1) % kWordBits);
  V score = V{} + m;
  V final_score = score;
  for (Size s = 0; s < steps; ++s) {
    std::array<const Word*, N> row;
    for (Size l = 0; l < N; ++l) row[l] = rows[lane_byte<!equal>(in[l], s)];
    WordCarries<V> carries;
    // words >= 2: both end as the top word's.
    V hp{};
    V hn{};
    for (Size w = 0; w < words; ++w) {
      V pm;
      lane_row_words<N>(row, w, pm, std::make_index_sequence<N>{});
      std::tie(hp, hn) = multi_word_step<edits>(pm, vp[w], vn[w], d0[kTr ? w : 0], pm_prev[kTr ? w : 0], carries);
    }
    score += (hp >> shift) & 1;
    score -= (hn >> shift) & 1;
    if constexpr (!equal) final_score = last_step == s ? score : final_score;
  }
  if constexpr (equal) final_score = score;
  for (Size l = 0; l < N; ++l) out[l] = static_cast<Size>(final_score[l]);
}

template <Edits edits, Size N>
[[gnu::always_inline]] inline void score_multi_word_lanes(const LaneRows& rows, Size m,
                                                          std::span<const LaneInput> items,
                                                          Size* scores) noexcept {
  for_each_group_by_length<N>(
      items, scores, [&](const LaneInput* in, Size steps, Size* out, auto equal) __attribute__((always_inline)) {
        run_multi_word_group<edits, N, decltype(equal)::value>(rows, m, in, steps, out);
      });
}

// The kernel for this machine, and every kernel by level for the tests
// (LaneTiers in lanes.h).
template <Edits edits>
[[nodiscard]] LaneKernel lane_kernel() noexcept;
template <Edits edits>
[[nodiscard]] std::array<LaneKernel, kLaneLevels> all_lane_kernels() noexcept;
template <Edits edits>
[[nodiscard]] MultiWordLaneKernel multi_word_lane_kernel() noexcept;
template <Edits edits>
[[nodiscard]] std::array<MultiWordLaneKernel, kLaneLevels> all_multi_word_lane_kernels() noexcept;

}  // namespace quillmatch::detail
