#include "quillmatch/damerau_bp.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "alloc_counter.h"
#include "lowercase.h"
#include "prepare.h"
#include "random_strings.h"
#include "reference.h"

namespace quillmatch {
namespace {

using testing::kAlphabets;
using testing::osa_dp;
using testing::RandomStrings;
using testing::repeat;
using testing::utf8;

Size distance(const std::string& a, const std::string& b, std::optional<Size> cutoff = std::nullopt,
              std::optional<bool> fold = std::nullopt) {
  auto r = damerau_bp(a, b, std::nullopt, fold, cutoff);
  EXPECT_TRUE(r.ok());
  return r.ok() ? r.value() : SIZE_MAX;
}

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

TEST(DamerauBp, CutoffAndLimit) {
  const struct {
    std::string a, b;
    Size k, d;
  } cases[] = {
      {"abcd", "badc", 0, 1}, {"abcd", "badc", 1, 2},  {"abcd", "badc", 2, 2},
      {"abcd", "badc", 3, 2}, {"abc", "abcdefg", 3, 4}, {"", "abcde", 3, 4},
      {"abc", "abc", 0, 0},   {"abcd", "badc", SIZE_MAX, 2},
  };
  for (const auto& c : cases) EXPECT_EQ(distance(c.a, c.b, c.k), c.d) << c.a << " | " << c.b << " k=" << c.k;
  auto r = damerau_bp("abcdef", "abc", 2, std::nullopt, 0);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(*r.error().input_too_long(), (InputTooLong{"str_1", 6, 2}));
}

// Swaps random adjacent pairs, so that transpositions are common, wherever
// they fall relative to the word boundaries.
std::u32string with_swaps(std::u32string s, RandomStrings& gen) {
  if (s.size() < 2) return s;
  const Size swaps = gen.length(4);
  for (Size k = 0; k < swaps; ++k) {
    const Size i = gen.length(s.size() - 2);
    std::swap(s[i], s[i + 1]);
  }
  return s;
}

TEST(DamerauBp, MatchesTheRecurrence) {
  RandomStrings gen(99);
  const Size lengths[] = {0, 1, 2, 3, 17, 63, 64, 65, 66, 127, 128, 129, 200, 300};
  for (const auto& alphabet : kAlphabets) {
    for (const Size la : lengths) {
      for (int rep = 0; rep < 3; ++rep) {
        const std::u32string a = gen.make(la, alphabet);
        // Half the texts are the pattern with swapped neighbours, half are unrelated.
        const std::u32string b = rep % 2 ? with_swaps(a, gen) : gen.make(gen.length(la + 10), alphabet);
        const Size expected = osa_dp(a, b);
        const std::string ua = utf8(a), ub = utf8(b);
        ASSERT_EQ(distance(ua, ub), expected) << ua << " | " << ub;
        ASSERT_EQ(distance(ub, ua), expected) << ub << " | " << ua;
        const Size k = gen.length(expected + 2);
        ASSERT_EQ(distance(ua, ub, k), expected > k ? k + 1 : expected) << ua << " | " << ub << " k=" << k;
      }
    }
  }
}

TEST(DamerauBp, LongPatterns) {
  RandomStrings gen(5);
  for (const Size la : {65, 129, 400, 700}) {
    const std::u32string a = gen.make(la, U"abc\u00e9\u4e2d");
    const std::u32string b = with_swaps(with_swaps(a, gen), gen);
    ASSERT_EQ(distance(utf8(a), utf8(b)), osa_dp(a, b)) << la;
  }
}

TEST(DamerauBp, FoldedMatchesTheRecurrenceOnFoldedStrings) {
  RandomStrings gen(44);
  const std::u32string alphabet = U"aAbB\u00e9\u00c9\u0130i\u03a3\u03c3 ";
  for (int rep = 0; rep < 300; ++rep) {
    const std::u32string a = gen.make(gen.length(140), alphabet);
    const std::u32string b = rep % 2 ? with_swaps(a, gen) : gen.make(gen.length(140), alphabet);
    const auto fa = code_points(lowercase(utf8(a))), fb = code_points(lowercase(utf8(b)));
    const Size expected = osa_dp(std::u32string(fa.begin(), fa.end()), std::u32string(fb.begin(), fb.end()));
    ASSERT_EQ(distance(utf8(a), utf8(b), std::nullopt, true), expected) << utf8(a) << " | " << utf8(b);
  }
}

TEST(DamerauBp, ShortAsciiAllocatesNothing) {
  const std::string a(64, 'a'), b = "the quick brown fox jumps over the lazy dog";
  testing::AllocationCount allocs;
  Size sum = damerau_bp(a, b, 100, false, 10).value();
  sum += damerau_bp("abcd", "badc", std::nullopt, std::nullopt, std::nullopt).value();
  EXPECT_EQ(allocs.count(), 0u);
  EXPECT_EQ(sum, 11u + 2u);
}

}  // namespace
}  // namespace quillmatch
