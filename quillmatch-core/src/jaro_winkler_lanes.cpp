#include "jaro_winkler_lanes.h"

namespace quillmatch::detail {
namespace {

void portable_kernel(const LaneQuery& q, std::span<const LaneInput> items, double* scores) {
  score_jaro_winkler_lanes<4>(q, items, scores);
}

#if defined(__x86_64__) && defined(__GNUC__)
#define QUILLMATCH_X86_LANES 1

[[gnu::target("avx2")]] void avx2_kernel(const LaneQuery& q, std::span<const LaneInput> items, double* scores) {
  score_jaro_winkler_lanes<4>(q, items, scores);
}

[[gnu::target("avx512f,avx512bw")]] void avx512_kernel(const LaneQuery& q, std::span<const LaneInput> items,
                                                       double* scores) {
  score_jaro_winkler_lanes<8>(q, items, scores);
}
#endif

}  // namespace

std::array<JaroWinklerLaneKernel, kLaneLevels> all_jaro_winkler_lane_kernels() noexcept {
#if defined(QUILLMATCH_X86_LANES)
  return {&portable_kernel, &avx2_kernel, &avx512_kernel};
#else
  return {&portable_kernel, nullptr, nullptr};
#endif
}

JaroWinklerLaneKernel jaro_winkler_lane_kernel() noexcept { return all_jaro_winkler_lane_kernels()[best_lane_level()]; }

}  // namespace quillmatch::detail
