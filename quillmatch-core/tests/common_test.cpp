/*
 * Pins the text that doubles and error values print as, and the bound that allocation sizes are
 * held to. A table fixes exact spellings at the edges of the format, then a sweep over random bit
 * patterns checks the rules between them. The error texts show their doubles in that same
 * spelling.
 */
#include "quillmatch/common.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace quillmatch {
namespace {

// Plain notation covers zero and magnitudes from 1e-4 up to, but not including, 1e16, so both
// bounds have rows on either side. NaN drops its sign, while zero and infinity keep theirs.
TEST(FormatDouble, Cases) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {0.3, "0.3"},
      {1.0, "1.0"},
      {-0.5, "-0.5"},
      {-0.1, "-0.1"},
      {0.25, "0.25"},
      {0.25000000000000006, "0.25000000000000006"},
      {0.0001, "0.0001"},
      {0.00009999999999999999, "9.999999999999999e-5"},
      {2.5e-5, "2.5e-5"},
      {1e-5, "1e-5"},
      {1.5e-7, "1.5e-7"},
      {123.456, "123.456"},
      {100.0, "100.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e16"},
      {1e20, "1e20"},
      {1.2345e300, "1.2345e300"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {-std::numeric_limits<double>::quiet_NaN(), "NaN"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_double(c.value), c.text) << c.text;
}

TEST(FormatDouble, ReadsBackExactly) {
  std::mt19937_64 rng(7);
  for (int i = 0; i < 20000; ++i) {
    // Random bits rather than random values spread the samples over the whole exponent range. The
    // few patterns that are NaN or infinite are skipped below, as NaN would not compare equal even
    // to itself.
    const std::uint64_t bits = rng();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    if (!std::isfinite(v)) continue;
    const std::string text = format_double(v);
    ASSERT_EQ(std::strtod(text.c_str(), nullptr), v) << text;
    ASSERT_EQ(text.find('+'), std::string::npos) << text;
    const bool scientific = text.find('e') != std::string::npos;
    const double mag = std::fabs(v);
    // Zero lies below 1e-4 yet prints as 0.0, hence its exemption.
    ASSERT_EQ(scientific, mag != 0.0 && (mag < 1e-4 || mag >= 1e16)) << text;
    if (!scientific) {
      ASSERT_NE(text.find('.'), std::string::npos) << text;
    }
  }
}

TEST(MatchErrorText, Variants) {
  EXPECT_EQ(to_string(InputTooLong{"str_1", 7, 5}), "InputTooLong { which: \"str_1\", len: 7, limit: 5 }");
  EXPECT_EQ(to_string(InputTooLong{"str_2", 6, 0}), "InputTooLong { which: \"str_2\", len: 6, limit: 0 }");
  EXPECT_EQ(to_string(InputTooLong{"str_1", SIZE_MAX, SIZE_MAX - 1}),
            "InputTooLong { which: \"str_1\", len: " + std::to_string(SIZE_MAX) +
                ", limit: " + std::to_string(SIZE_MAX - 1) + " }");
  EXPECT_EQ(to_string(InvalidPrefixScale{0.3}), "InvalidPrefixScale { value: 0.3 }");
  EXPECT_EQ(to_string(InvalidPrefixScale{1.0}), "InvalidPrefixScale { value: 1.0 }");
  EXPECT_EQ(to_string(InvalidPrefixScale{-0.1}), "InvalidPrefixScale { value: -0.1 }");
  EXPECT_EQ(to_string(InvalidPrefixScale{std::nan("")}), "InvalidPrefixScale { value: NaN }");
  EXPECT_EQ(to_string(InvalidPrefixScale{1e20}), "InvalidPrefixScale { value: 1e20 }");
  EXPECT_EQ(to_string(InvalidPrefixScale{std::numeric_limits<double>::infinity()}),
            "InvalidPrefixScale { value: inf }");
}

TEST(CheckedAllocationSize, FaultsAboveThePlatformLimit) {
  EXPECT_EQ(checked_allocation_size(10, 8), 80u);
  EXPECT_EQ(checked_allocation_size(0, 8), 0u);
  EXPECT_NO_THROW((void)checked_allocation_size(static_cast<Size>(PTRDIFF_MAX), 1));
  // With 64-bit sizes the count is 2^52, and 2^52 * 2048 = 2^63 is one past PTRDIFF_MAX without
  // wrapping, so a test for wraparound alone would miss it.
  try {
    (void)checked_allocation_size(static_cast<Size>(PTRDIFF_MAX) / 2048 + 1, 2048);
    FAIL() << "no fault";
  } catch (const Fault& f) {
    EXPECT_STREQ(f.what(), "capacity overflow");
    // The fault carries the location of the caller, here this test.
    EXPECT_NE(std::string(f.where().file_name()).find("common_test"), std::string::npos);
  }
}

}  // namespace
}  // namespace quillmatch
