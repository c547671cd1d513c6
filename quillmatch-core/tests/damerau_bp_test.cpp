/*
 * Checks a distance that counts a swap of two neighbouring code points as one edit, with fixed
 * cases for folding, cutoffs and the length limit.
 */
#include "quillmatch/damerau_bp.h"

#include <gtest/gtest.h>

#include <string>

#include "reference.h"

namespace quillmatch {
namespace {

using testing::repeat;

// An error fails the expectation and yields SIZE_MAX, so the remaining rows still run.
Size distance(const std::string& a, const std::string& b, std::optional<Size> cutoff = std::nullopt,
              std::optional<bool> fold = std::nullopt) {
  auto r = damerau_bp(a, b, std::nullopt, fold, cutoff);
  EXPECT_TRUE(r.ok());
  return r.ok() ? r.value() : SIZE_MAX;
}

// A swapped pair is not edited again: "ca" to "abc" costs 3, where a swap and an insertion between
// the two would cost 2. Runs of 62, 63 and 64 put the swap before, across and after a 64-position
// boundary.
TEST(DamerauBp, KnownDistances) {
  const struct {
    std::string a, b;
    Size d;
  } cases[] = {
      {"ca", "abc", 3},
      {"ca" + repeat(70, "x"), "abc" + repeat(70, "x"), 3},
      {"ab", "ba", 1},
      {"abc", "acb", 1},
      {"abcd", "acbd", 1},
      {"abcdefghij", "badcfehgji", 5},
      {"abcd", "dcba", 3},
      {"saturday", "sunday", 3},
      {"flaw", "lawn", 2},
      {"", "", 0},
      {"", "abc", 3},
      {"ABC", "abc", 3},
      {"caf\u00e9", "cafe", 1},
      {"\u20acab", "\u20acba", 1},
      {"ab\u20ac", "a\u20acb", 1},
      {repeat(62, "x") + "bc", repeat(62, "x") + "cb", 1},
      {repeat(63, "x") + "bc", repeat(63, "x") + "cb", 1},
      {repeat(64, "x") + "bc", repeat(64, "x") + "cb", 1},
      {repeat(127, "\u00e9") + "bc", repeat(127, "\u00e9") + "cb", 1},
      {repeat(64, "a"), repeat(63, "a") + "b", 1},
      {repeat(65, "a"), "b" + repeat(64, "a"), 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(distance(c.a, c.b), c.d) << c.a << " | " << c.b;
    EXPECT_EQ(distance(c.b, c.a), c.d) << c.b << " | " << c.a;
  }
  EXPECT_EQ(distance("ABC", "abc", std::nullopt, true), 0u);
  EXPECT_EQ(distance("Ab", "bA", std::nullopt, true), 1u);
}

// A distance above the cutoff k comes back as k + 1: for a true distance of 2, k = 0 gives 1. At
// SIZE_MAX that sum would wrap to 0.
TEST(DamerauBp, CutoffAndLimit) {
  const struct {
    std::string a, b;
    Size k, d;
  } cases[] = {
      {"abcd", "badc", 0, 1},   {"abcd", "badc", 1, 2}, {"abcd", "badc", 2, 2}, {"abcd", "badc", 3, 2},
      {"abc", "abcdefg", 3, 4}, {"", "abcde", 3, 4},    {"abc", "abc", 0, 0},   {"abcd", "badc", SIZE_MAX, 2},
  };
  for (const auto& c : cases) EXPECT_EQ(distance(c.a, c.b, c.k), c.d) << c.a << " | " << c.b << " k=" << c.k;
  // Both strings exceed the limit of 2; the first is reported, whatever the cutoff.
  auto r = damerau_bp("abcdef", "abc", 2, std::nullopt, 0);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(*r.error().input_too_long(), (InputTooLong{"str_1", 6, 2}));
}

}  // namespace
}  // namespace quillmatch
