#include "jaro_winkler_lanes.h"

namespace quillmatch::detail {
namespace {

struct JaroWinklerLanes {
  template <Size N>
  [[gnu::always_inline]] static void run(const LaneQuery& q, std::span<const LaneInput> items, double* scores) {
    score_jaro_winkler_lanes<N>(q, items, scores);
  }
};

using JaroWinklerTiers = LaneTiers<JaroWinklerLanes, const LaneQuery&, std::span<const LaneInput>, double*>;

}  // namespace

std::array<JaroWinklerLaneKernel, kLaneLevels> all_jaro_winkler_lane_kernels() noexcept {
  return JaroWinklerTiers::all();
}

JaroWinklerLaneKernel jaro_winkler_lane_kernel() noexcept { return JaroWinklerTiers::best(); }

}  // namespace quillmatch::detail
