// Several fast-path candidates of a distance batch scored at once, one per
// lane of a vector of words.
//
// One candidate's scan is a chain of dependent word operations, so a single
// scan leaves most of the core idle. Lanes run the same single-word column
// step (columns.h) for several candidates side by side; each lane is exactly
// the scalar scan of its own candidate. A group runs for its longest
// candidate's length, and each lane's score is taken at its own last byte,
// so the steps past a shorter candidate's end (which re-read its last byte)
// never reach a result. The batch sorts candidates by length first, so the
// lanes of a group almost always end together.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

#include "columns.h"
#include "quillmatch/common.h"
#include "quillmatch/mask_table.h"

namespace quillmatch::detail {

// A candidate for the lanes: ASCII, 1 to kMaxLaneLength bytes.
struct LaneInput {
  const char* text;
  Size len;
};

// Longer candidates take the single scan: a lane would hold its group's
// other lanes for too long.
inline constexpr Size kMaxLaneLength = 64;

// Scores `items` (in groups of the kernel's lane count; a last partial group
// repeats its last item) against the query's byte table; scores[i] is the
// distance of items[i]. `m` is the query length, 1 to 64.
using LaneKernel = void (*)(const std::array<Word, 256>& masks, Size m, std::span<const LaneInput> items,
                            Size* scores);

// GCC's generic vectors: the compiler maps them onto whatever vector
// registers the function is compiled for.
typedef Word Lanes4 __attribute__((vector_size(4 * sizeof(Word))));
typedef Word Lanes8 __attribute__((vector_size(8 * sizeof(Word))));
template <Size N>
struct LaneWordsOf;
template <>
struct LaneWordsOf<4> {
  using type = Lanes4;
};
template <>
struct LaneWordsOf<8> {
  using type = Lanes8;
};
template <Size N>
using LaneWords = typename LaneWordsOf<N>::type;

// The mask words of each lane's byte at step s. With `clamp`, a lane past
// its end re-reads its last byte; without, every lane must still be in range.
template <bool clamp, Size N, Size... l>
[[gnu::always_inline]] inline void lane_masks(const std::array<Word, 256>& masks, const LaneInput* in, Size s,
                                              LaneWords<N>& out, std::index_sequence<l...>) noexcept {
  out = LaneWords<N>{masks[static_cast<unsigned char>(in[l].text[clamp ? std::min(s, in[l].len - 1) : s])]...};
}

// Runs a group of N candidates for `steps` steps. With `equal` every lane is
// exactly `steps` long and the scores are those after the last step;
// otherwise each lane's score is taken after its own last byte.
template <Edits edits, Size N, bool equal>
[[gnu::always_inline]] inline void run_group(const std::array<Word, 256>& masks, Size m, const LaneInput* in,
                                             Size steps, Size* out) noexcept {
  using V = LaneWords<N>;
  V last_step{};
  for (Size l = 0; l < N; ++l) last_step[l] = in[l].len - 1;
  const unsigned shift = static_cast<unsigned>(m - 1);
  ColumnDeltas<edits, V> deltas;
  V score = V{} + m;
  V final_score = score;
  for (Size s = 0; s < steps; ++s) {
    V pm;
    lane_masks<!equal, N>(masks, in, s, pm, std::make_index_sequence<N>{});
    const auto [hp, hn] = deltas.advance(pm);
    score += (hp >> shift) & 1;
    score -= (hn >> shift) & 1;
    if constexpr (!equal) final_score = last_step == s ? score : final_score;
  }
  if constexpr (equal) final_score = score;
  for (Size l = 0; l < N; ++l) out[l] = static_cast<Size>(final_score[l]);
}

template <Edits edits, Size N>
[[gnu::always_inline]] inline void score_group(const std::array<Word, 256>& masks, Size m,
                                               const LaneInput* in, Size* out) noexcept {
  Size shortest = in[0].len;
  Size longest = in[0].len;
  for (Size l = 1; l < N; ++l) {
    shortest = std::min(shortest, in[l].len);
    longest = std::max(longest, in[l].len);
  }
  // Sorted by length, the lanes of a group are nearly always equally long.
  if (shortest == longest) {
    run_group<edits, N, true>(masks, m, in, longest, out);
  } else {
    run_group<edits, N, false>(masks, m, in, longest, out);
  }
}

template <Edits edits, Size N>
[[gnu::always_inline]] inline void score_lanes(const std::array<Word, 256>& masks, Size m,
                                               std::span<const LaneInput> items, Size* scores) noexcept {
  Size i = 0;
  for (; i + N <= items.size(); i += N) score_group<edits, N>(masks, m, items.data() + i, scores + i);
  if (i == items.size()) return;
  std::array<LaneInput, N> tail;
  std::array<Size, N> tail_scores;
  for (Size l = 0; l < N; ++l) tail[l] = items[std::min(i + l, items.size() - 1)];
  score_group<edits, N>(masks, m, tail.data(), tail_scores.data());
  std::copy_n(tail_scores.begin(), items.size() - i, scores + i);
}

// The kernel for this machine: the widest vectors it supports, or portable
// code of the same lanes.
template <Edits edits>
[[nodiscard]] LaneKernel lane_kernel() noexcept;

// Each kernel by name, for the tests: every one must give the scalar scan's
// distances. The wide ones are null where the compiler cannot build them;
// call them only where lane_kernel_supported() says so.
template <Edits edits>
[[nodiscard]] std::array<LaneKernel, 3> all_lane_kernels() noexcept;
[[nodiscard]] bool lane_kernel_supported(std::size_t index) noexcept;

}  // namespace quillmatch::detail
