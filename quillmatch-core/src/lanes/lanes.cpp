#include "lanes/lanes.h"

namespace quillmatch::detail {
namespace {

#if defined(__x86_64__) && defined(__GNUC__)
// BMI1 and BMI2, which every x86-64 with AVX2 has but which AVX2 does not
// imply: the wide builds count trailing zeros and clear the lowest set bit
// in one instruction each.
bool has_bit_manipulation() noexcept { return __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2"); }
#endif

}  // namespace

bool lane_level_supported(std::size_t level) noexcept {
#if defined(__x86_64__) && defined(__GNUC__)
  switch (level) {
    case 0: return true;
    case 1: return __builtin_cpu_supports("avx2") && has_bit_manipulation();
    case 2:
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") && has_bit_manipulation();
    default: return false;
  }
#else
  return level == 0;
#endif
}

std::size_t best_lane_level() noexcept {
  for (std::size_t level = kLaneLevels; level-- > 1;) {
    if (lane_level_supported(level)) return level;
  }
  return 0;
}

}  // namespace quillmatch::detail
