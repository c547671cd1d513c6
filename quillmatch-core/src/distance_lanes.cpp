/*
 * Turns the inline lane scoring templates into plain function pointers, one set for single-word
 * queries and one for multi-word queries. Each small struct hands its static run to LaneTiers,
 * which supplies either the kernel for this machine or the array of kernels by level.
 */
#include "distance_lanes.h"

namespace quillmatch::detail {
namespace {

template <Edits edits>
struct DistanceLanes {
  // Forced inline so that the scoring loop is compiled for the target of the kernel that calls it.
  template <Size N>
  [[gnu::always_inline]] static void run(const AsciiMasks& masks, Size m, std::span<const LaneInput> items,
                                         Size* scores) {
    // With N of 4, ten items make three groups, the last repeating its final item twice.
    score_lanes<edits, N>(masks, m, items, scores);
  }
};

// The types after the struct must match the parameters of both run and LaneKernel, since the
// pointers are returned as that type.
template <Edits edits>
using DistanceTiers = LaneTiers<DistanceLanes<edits>, const AsciiMasks&, Size, std::span<const LaneInput>, Size*>;

template <Edits edits>
struct MultiWordDistanceLanes {
  template <Size N>
  [[gnu::always_inline]] static void run(const LaneRows& rows, Size m, std::span<const LaneInput> items,
                                         Size* scores) {
    score_multi_word_lanes<edits, N>(rows, m, items, scores);
  }
};

template <Edits edits>
using MultiWordDistanceTiers =
    LaneTiers<MultiWordDistanceLanes<edits>, const LaneRows&, Size, std::span<const LaneInput>, Size*>;

}  // namespace

template <Edits edits>
std::array<LaneKernel, kLaneLevels> all_lane_kernels() noexcept {
  return DistanceTiers<edits>::all();
}

template <Edits edits>
LaneKernel lane_kernel() noexcept {
  return DistanceTiers<edits>::best();
}

template <Edits edits>
std::array<MultiWordLaneKernel, kLaneLevels> all_multi_word_lane_kernels() noexcept {
  return MultiWordDistanceTiers<edits>::all();
}

template <Edits edits>
MultiWordLaneKernel multi_word_lane_kernel() noexcept {
  return MultiWordDistanceTiers<edits>::best();
}

// The header only declares these templates, so callers in other files link against these
// instantiations; another Edits value would need its own.
template LaneKernel lane_kernel<Edits::kLevenshtein>() noexcept;
template LaneKernel lane_kernel<Edits::kTranspositions>() noexcept;
template std::array<LaneKernel, kLaneLevels> all_lane_kernels<Edits::kLevenshtein>() noexcept;
template std::array<LaneKernel, kLaneLevels> all_lane_kernels<Edits::kTranspositions>() noexcept;

template MultiWordLaneKernel multi_word_lane_kernel<Edits::kLevenshtein>() noexcept;
template MultiWordLaneKernel multi_word_lane_kernel<Edits::kTranspositions>() noexcept;
template std::array<MultiWordLaneKernel, kLaneLevels> all_multi_word_lane_kernels<Edits::kLevenshtein>() noexcept;
template std::array<MultiWordLaneKernel, kLaneLevels>
all_multi_word_lane_kernels<Edits::kTranspositions>() noexcept;

}  // namespace quillmatch::detail
