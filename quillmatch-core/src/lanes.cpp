/*
 * Tests at run time which vector level the CPU supports and picks the highest one that passes.
 */
#include "lanes.h"

namespace quillmatch::detail {

bool lane_level_supported(std::size_t level) noexcept {
#if defined(__x86_64__) && defined(__GNUC__)
  switch (level) {
    case 0: return true;
    case 1: return __builtin_cpu_supports("avx2");
    case 2: return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
    default: return false;
  }
#else
  return level == 0;
#endif
}

std::size_t best_lane_level() noexcept {
  // With three levels this tries 2, then 1; level 0 always runs, so it needs no test.
  for (std::size_t level = kLaneLevels; level-- > 1;) {
    if (lane_level_supported(level)) return level;
  }
  return 0;
}

}  // namespace quillmatch::detail
