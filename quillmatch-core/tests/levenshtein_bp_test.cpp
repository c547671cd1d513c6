/*
 * Checks levenshtein_bp() on fixed string pairs, with and without case folding, a cutoff and a
 * length limit. The distance tests share a helper that sets no limit and unwraps the result; the
 * limit test calls the function directly to inspect its error. Distances and limits count code
 * points, not UTF-8 bytes.
 */
#include "quillmatch/levenshtein_bp.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "reference.h"

namespace quillmatch {
namespace {

using testing::repeat;

Size distance(const std::string& a, const std::string& b, std::optional<Size> cutoff = std::nullopt,
              std::optional<bool> fold = std::nullopt) {
  auto r = levenshtein_bp(a, b, std::nullopt, fold, cutoff);
  EXPECT_TRUE(r.ok());
  // SIZE_MAX matches no expected distance, so a failed call also fails the comparison while the
  // table runs on.
  return r.ok() ? r.value() : SIZE_MAX;
}

TEST(LevenshteinBp, KnownDistances) {
  const struct {
    std::string a, b;
    Size d;
  } cases[] = {
      {"saturday", "sunday", 3},
      {"flaw", "lawn", 2},
      {"", "", 0},
      {"", "abc", 3},
      {"abc", "", 3},
      {"abc", "abc", 0},
      {"ABC", "abc", 3},
      {"caf\u00e9", "cafe", 1},
      {"\u20acuro", "euro", 1},
      {"c", "abcabcac", 7},
      {"x", "abcabcab", 8},
      {repeat(64, "a"), repeat(63, "a") + "b", 1},
      {repeat(65, "a"), "b" + repeat(64, "a"), 1},
      {repeat(65, "\u00e9"), "b" + repeat(64, "\u00e9"), 1},
      {repeat(130, "ab"), repeat(130, "ba"), 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(distance(c.a, c.b), c.d) << c.a << " | " << c.b;
    EXPECT_EQ(distance(c.b, c.a), c.d) << c.b << " | " << c.a;
  }
  EXPECT_EQ(distance("ABC", "abc", std::nullopt, true), 0u);
  EXPECT_EQ(distance("ABC", "abc", std::nullopt, false), 3u);
  // Lowercasing keeps ß, so "straße" to "strasse" takes a substitution and an insertion.
  EXPECT_EQ(distance("Stra\u00dfe", "STRASSE", std::nullopt, true), 2u);
}

TEST(LevenshteinBp, Cutoff) {
  // clang-format off
  const struct {
    std::string a, b;
    // A distance above k is reported as k + 1: 3 with k = 1 gives 2. At k = SIZE_MAX that sum
    // would wrap to 0, so the true distance must still come back.
    Size k, d;
  } cases[] = {
      {"abc", "xyz", 1, 2},      {"abc", "xyz", 3, 3},   {"abc", "abcdefg", 3, 4},
      {"", "abcde", 3, 4},       {"abc", "abc", 0, 0},   {"abc", "abd", 0, 1},
      {"abc", "xyz", SIZE_MAX, 3}, {"", "abc", SIZE_MAX, 3},
      {repeat(100, "a"), repeat(100, "b"), 99, 100}, {repeat(100, "a"), repeat(100, "b"), 100, 100},
  };
  // clang-format on
  for (const auto& c : cases) EXPECT_EQ(distance(c.a, c.b, c.k), c.d) << c.a << " | " << c.b << " k=" << c.k;
}

TEST(LevenshteinBp, LimitComesBeforeCutoff) {
  auto r = levenshtein_bp("abcdef", "abc", 2, std::nullopt, 0);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(*r.error().input_too_long(), (InputTooLong{"str_1", 6, 2}));
  // The limit applies after folding: U+0130 is one code point but lowercases to two.
  auto folded = levenshtein_bp("\u0130", "i", 1, true, std::nullopt);
  ASSERT_FALSE(folded.ok());
  EXPECT_EQ(*folded.error().input_too_long(), (InputTooLong{"str_1", 2, 1}));
  auto second = levenshtein_bp("abc", "abcdef", 5, std::nullopt, std::nullopt);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(*second.error().input_too_long(), (InputTooLong{"str_2", 6, 5}));
  EXPECT_TRUE(levenshtein_bp("abc", "abcde", 5, std::nullopt, std::nullopt).ok());
}

}  // namespace
}  // namespace quillmatch
