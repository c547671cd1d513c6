#include "distance_lanes.h"

namespace quillmatch::detail {
namespace {

template <Edits edits>
void portable_kernel(const std::array<Word, 256>& masks, Size m, std::span<const LaneInput> items, Size* scores) {
  score_lanes<edits, 4>(masks, m, items, scores);
}

#if defined(__x86_64__) && defined(__GNUC__)
#define QUILLMATCH_X86_LANES 1

template <Edits edits>
[[gnu::target("avx2")]] void avx2_kernel(const std::array<Word, 256>& masks, Size m,
                                         std::span<const LaneInput> items, Size* scores) {
  score_lanes<edits, 4>(masks, m, items, scores);
}

template <Edits edits>
[[gnu::target("avx512f,avx512bw")]] void avx512_kernel(const std::array<Word, 256>& masks, Size m,
                                                       std::span<const LaneInput> items, Size* scores) {
  score_lanes<edits, 8>(masks, m, items, scores);
}
#endif

}  // namespace

template <Edits edits>
std::array<LaneKernel, kLaneLevels> all_lane_kernels() noexcept {
#if defined(QUILLMATCH_X86_LANES)
  return {&portable_kernel<edits>, &avx2_kernel<edits>, &avx512_kernel<edits>};
#else
  return {&portable_kernel<edits>, nullptr, nullptr};
#endif
}

template <Edits edits>
LaneKernel lane_kernel() noexcept {
  return all_lane_kernels<edits>()[best_lane_level()];
}

template LaneKernel lane_kernel<Edits::kLevenshtein>() noexcept;
template LaneKernel lane_kernel<Edits::kTranspositions>() noexcept;
template std::array<LaneKernel, kLaneLevels> all_lane_kernels<Edits::kLevenshtein>() noexcept;
template std::array<LaneKernel, kLaneLevels> all_lane_kernels<Edits::kTranspositions>() noexcept;

}  // namespace quillmatch::detail
