// Similarities are compared as bit patterns: equal values are not enough, the
// arithmetic must be the same on every path.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <iomanip>

namespace quillmatch::testing {

inline ::testing::AssertionResult same_bits(double actual, double expected) {
  if (std::bit_cast<std::uint64_t>(actual) == std::bit_cast<std::uint64_t>(expected))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << std::setprecision(17) << actual << " differs from " << expected;
}

}  // namespace quillmatch::testing
