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
#include <utility>

#include "ascii_case.h"
#include "columns.h"
#include "lanes.h"
#include "mask_tables.h"
#include "quillmatch/common.h"

namespace quillmatch::detail {

// Scores `items` (in groups of the kernel's lane count; a last partial group
// repeats its last item) against the query's byte table; scores[i] is the
// distance of items[i]. `m` is the query length, 1 to 64.
using LaneKernel = void (*)(const AsciiMasks& masks, Size m, std::span<const LaneInput> items, Size* scores);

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
[[gnu::always_inline]] inline void score_group(const AsciiMasks& masks, Size m, const LaneInput* in,
                                               Size* out) noexcept {
  const GroupLength length = group_length<N>(in);
  if (length.equal) {
    run_group<edits, N, true>(masks, m, in, length.longest, out);
  } else {
    run_group<edits, N, false>(masks, m, in, length.longest, out);
  }
}

template <Edits edits, Size N>
[[gnu::always_inline]] inline void score_lanes(const AsciiMasks& masks, Size m, std::span<const LaneInput> items,
                                               Size* scores) noexcept {
  // Inlined, so that the group is compiled for the kernel's target.
  for_each_group<N>(
      items, scores, [&](const LaneInput* in, Size* out) __attribute__((always_inline)) {
        score_group<edits, N>(masks, m, in, out);
      });
}

// The kernel for this machine, and every kernel by level for the tests
// (LaneTiers in lanes.h).
template <Edits edits>
[[nodiscard]] LaneKernel lane_kernel() noexcept;
template <Edits edits>
[[nodiscard]] std::array<LaneKernel, kLaneLevels> all_lane_kernels() noexcept;

}  // namespace quillmatch::detail
