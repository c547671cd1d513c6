#include "quillmatch/jaro_winkler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <iomanip>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "alloc_counter.h"
#include "batch_checks.h"
#include "jaro_winkler/jaro_winkler_kernels.h"
#include "jaro_winkler/jaro_winkler_literal.h"
#include "prefix_scales.h"
#include "random_strings.h"
#include "reference.h"
#include "same_bits.h"
#include "text/lowercase.h"
#include "text/prepare.h"

namespace quillmatch {
namespace {

using testing::kAlphabets;
using testing::RandomStrings;
using testing::reference_jaro_winkler;
using testing::repeat;
using testing::same_bits;
using testing::utf8;

// Doubles as a cutoff under test and as the value score() returns when the call fails.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Runs the public call with no length limit and unwraps the result. An unexpected error is
// recorded here, and the NaN returned in its place then also fails the caller's comparison with a
// finite score. Omitted arguments are passed on as nullopt, so the library's own defaults are what
// gets tested.
double score(std::string_view a, std::string_view b, std::optional<double> p = std::nullopt,
             std::optional<bool> fold = std::nullopt, std::optional<double> cutoff = std::nullopt) {
  const auto r = jaro_winkler(a, b, p, std::nullopt, fold, cutoff);
  EXPECT_TRUE(r.ok()) << a << " | " << b;
  return r.ok() ? r.value() : kNaN;
}

TEST(JaroWinkler, KnownScores) {
  // MARTHA | MARHTA worked through: 6 matches and one transposition give (6/6 + 6/6 + 5/6) / 3 =
  // 0.9444. The shared prefix MAR then adds 3 * p * (1 - 0.9444), which is 0.0167 at the default p
  // of 0.1 and 0.0417 at 0.25. The accented case gives 0.8833 because lengths are counted in code
  // points: 3 of 4 match on each side, where UTF-8 bytes would make the first string 5 long.
  const struct {
    std::string a, b;
    std::optional<double> p;
    double expected;
  } cases[] = {
      {"", "", std::nullopt, 1.0},
      {"", "a", std::nullopt, 0.0},
      {"ab", "ba", std::nullopt, 0.0},  // window 0: only equal positions match
      {"abc", "xyz", std::nullopt, 0.0},
      {"MARTHA", "MARHTA", std::nullopt, 0.9611111111111111},
      {"MARTHA", "MARHTA", 0.25, 0.9861111111111112},
      {"MARTHA", "MARHTA", 0.0, 0.9444444444444445},
      {"MARTHA", "MARHTA", -0.0, 0.9444444444444445},
      {"DWAYNE", "DUANE", std::nullopt, 0.8400000000000001},
      {"DIXON", "DICKSONX", std::nullopt, 0.8133333333333332},
      {"JONES", "JOHNSON", std::nullopt, 0.8323809523809523},
      {"abc", "bcabbb", std::nullopt, 0.7222222222222222},  // t = 3 is one transposition; no prefix
      {"ABCD", "BACD", std::nullopt, 0.9166666666666666},
      {"ABC", "abc", std::nullopt, 0.0},
      {"caf\u00e9", "cafe", std::nullopt, 0.8833333333333334},
      {"\u00e9\u20ac\U0001F600", "\u00e9\u20ac\U0001F600", std::nullopt, 1.0},
      {repeat(16, "a"), repeat(16, "a"), std::nullopt, 1.0},
      {repeat(17, "a"), repeat(17, "a"), std::nullopt, 1.0},
      {repeat(64, "a"), repeat(64, "a"), std::nullopt, 1.0},
      {repeat(65, "a"), repeat(65, "a"), std::nullopt, 1.0},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(same_bits(score(c.a, c.b, c.p), c.expected)) << c.a << " | " << c.b;
    // Swapping the arguments must not change even the last bit, so the order in which the terms
    // are summed matters as much as the matching.
    EXPECT_TRUE(same_bits(score(c.b, c.a, c.p), c.expected)) << c.b << " | " << c.a;
  }
}

TEST(JaroWinkler, CaseInsensitive) {
  EXPECT_EQ(score("ABC", "abc", std::nullopt, true), 1.0);
  EXPECT_EQ(score("ABC", "abc", std::nullopt, false), 0.0);
  // An absent flag must behave like false.
  EXPECT_EQ(score("ABC", "abc", std::nullopt, std::nullopt), 0.0);
  EXPECT_EQ(score("MARTHA", "marhta", std::nullopt, true), 0.9611111111111111);
  // At 80 characters a side this pair is past 64, so folding is also exercised away from the short
  // inputs.
  EXPECT_EQ(score(repeat(40, "AB"), repeat(40, "ab"), std::nullopt, true), 1.0);
}

TEST(JaroWinkler, PrefixScaleBounds) {
  for (const auto& c : testing::kPrefixScaleCases) {
    const auto r = jaro_winkler("MARTHA", "MARHTA", c.p, std::nullopt, std::nullopt, std::nullopt);
    ASSERT_EQ(r.ok(), c.accepted) << c.p;
    if (!c.accepted) {
      ASSERT_NE(r.error().invalid_prefix_scale(), nullptr) << c.p;
      // The error must hand back the rejected scale unchanged. Comparing bits also works for
      // values that == cannot check, such as a NaN.
      EXPECT_TRUE(same_bits(r.error().invalid_prefix_scale()->value, c.p));
    }
  }
}

TEST(JaroWinkler, PrefixScaleIsCheckedBeforeTheLimit) {
  // Both arguments are wrong here: 0.3 is not an accepted scale and six characters exceed a limit
  // of 2. The scale error must be the one reported.
  const auto r = jaro_winkler("abcdef", "abcdef", 0.3, 2, true, std::nullopt);
  ASSERT_FALSE(r.ok());
  ASSERT_NE(r.error().invalid_prefix_scale(), nullptr);
  EXPECT_EQ(r.error().invalid_prefix_scale()->value, 0.3);
}

TEST(JaroWinkler, Limit) {
  // A length equal to the limit passes. The limit applies to code points as they will be scored,
  // so after folding when that is on: 63 letters plus U+0130 are 64 code points but fold to 65,
  // which fails a limit of 64 and passes 65. When both strings are too long, as with 7 and 6
  // against 5, str_1 is the one named.
  const struct {
    std::string a, b;
    Size limit;
    std::optional<bool> fold;
    std::optional<InputTooLong> error;
  } cases[] = {
      {"MARTHA", "MARHTA", 6, std::nullopt, std::nullopt},
      {"MARTHA", "MARHTA", 5, std::nullopt, InputTooLong{"str_1", 6, 5}},
      {"abc", "abcdef", 5, std::nullopt, InputTooLong{"str_2", 6, 5}},
      {"abcdefg", "abcdef", 5, std::nullopt, InputTooLong{"str_1", 7, 5}},
      {"", "", 0, std::nullopt, std::nullopt},
      {"", "a", 0, std::nullopt, InputTooLong{"str_2", 1, 0}},
      {"\u20ac\u20ac", "\u00e9", 2, std::nullopt, std::nullopt},  // code points, not bytes
      {"\u0130", "i", 1, std::nullopt, std::nullopt},
      {"\u0130", "i", 1, false, std::nullopt},
      {"\u0130", "i", 1, true, InputTooLong{"str_1", 2, 1}},  // lowercases to i + U+0307
      {"i", "\u0130", 1, true, InputTooLong{"str_2", 2, 1}},
      // Folded lengths, str_1 first, whether folding grows or keeps them.
      {std::string(63, 'A') + "\u0130", "x", 64, true, InputTooLong{"str_1", 65, 64}},
      {std::string(63, 'A') + "\u0130", "x", 65, true, std::nullopt},
      {"\u212a\u212a", "\u0130\u0130", 3, true, InputTooLong{"str_2", 4, 3}},
      {"\u0130\u0130", "\u0130", 3, true, InputTooLong{"str_1", 4, 3}},
      {"\u0391\u03a3", "\u212a", 2, true, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto r = jaro_winkler(c.a, c.b, std::nullopt, c.limit, c.fold, std::nullopt);
    // An empty error column means the call must succeed, which is why ok() is compared with its
    // negation.
    ASSERT_EQ(r.ok(), !c.error) << c.a << " | " << c.b << " limit " << c.limit;
    if (c.error) {
      ASSERT_NE(r.error().input_too_long(), nullptr);
      EXPECT_EQ(*r.error().input_too_long(), *c.error) << c.a << " | " << c.b;
    }
  }
}

TEST(JaroWinkler, Cutoff) {
  const double s = 0.9611111111111111;  // MARTHA | MARHTA
  // A score equal to the cutoff survives and a lower one becomes 0.0, so one step of nextafter
  // above s is enough to drop it. A NaN cutoff drops nothing, which is what a plain score < cutoff
  // test yields, since comparisons with NaN are false. Rewriting that test as !(score >= cutoff)
  // would break this row.
  const struct {
    std::string a, b;
    double cutoff;
    double expected;
  } cases[] = {
      {"MARTHA", "MARHTA", s, s},
      {"MARTHA", "MARHTA", std::nextafter(s, 2.0), 0.0},
      {"MARTHA", "MARHTA", std::nextafter(s, 0.0), s},
      {"MARTHA", "MARHTA", kNaN, s},
      {"MARTHA", "MARHTA", -1.0, s},
      {"MARTHA", "MARHTA", -kInf, s},
      {"MARTHA", "MARHTA", kInf, 0.0},
      {"abc", "abc", 1.0, 1.0},
      {"abc", "abc", 1.5, 0.0},
      {"", "", 1.5, 1.0},  // the empty rules ignore the cutoff
      {"", "a", -1.0, 0.0},
      {"a", "", -1.0, 0.0},
  };
  for (const auto& c : cases) {
    const auto r = jaro_winkler(c.a, c.b, std::nullopt, std::nullopt, std::nullopt, c.cutoff);
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(same_bits(r.value(), c.expected)) << c.a << " | " << c.b << " cutoff " << c.cutoff;
  }
}

// Lengths on each side of the kernel boundaries (16/17 and 64/65).
constexpr Size kLengths[] = {0, 1, 2, 3, 4, 5, 8, 15, 16, 17, 18, 31, 32, 33, 63, 64, 65, 66, 100};

TEST(JaroWinkler, MatchesReferenceAndIsSymmetric) {
  RandomStrings gen(7);
  const double scales[] = {0.0, 0.1, 0.25};
  for (const auto& alphabet : kAlphabets) {
    for (const Size la : kLengths) {
      for (const Size lb : kLengths) {
        // The same strings exist in two forms: code points for the reference and UTF-8 for the
        // library, so decoding is tested along with scoring.
        const std::u32string a = gen.make(la, alphabet), b = gen.make(lb, alphabet);
        const std::string ua = utf8(a), ub = utf8(b);
        for (const double p : scales) {
          const double expected = reference_jaro_winkler(a, b, p);
          const double forward = score(ua, ub, p), backward = score(ub, ua, p);
          ASSERT_TRUE(same_bits(forward, expected)) << ua << " | " << ub << " p " << p;
          ASSERT_TRUE(same_bits(backward, forward)) << ub << " | " << ua << " p " << p;
          // The cutoff keeps a score equal to it and drops it one ulp below.
          const bool empty = a.empty() || b.empty();
          // Passing the expected score as its own cutoff must return it. The next double above
          // must turn it into 0.0, except when a string is empty: two empty strings still score
          // 1.0 there, because the empty rules come before the cutoff.
          ASSERT_TRUE(same_bits(score(ua, ub, p, std::nullopt, expected), expected));
          ASSERT_TRUE(
              same_bits(score(ua, ub, p, std::nullopt, std::nextafter(expected, 2.0)), empty ? expected : 0.0))
              << ua << " | " << ub;
        }
      }
    }
  }
}

TEST(JaroWinkler, RepetitiveStringsMatchReference) {
  // Long runs of one character stress the choice of the leftmost free partner.
  RandomStrings gen(8);
  for (int rep = 0; rep < 400; ++rep) {
    // The repeated letters in each alphabet are there to produce the runs. Alternating the two
    // covers ASCII input and two-byte characters mixed with ASCII.
    const std::u32string alphabet = rep % 2 == 0 ? U"aaaab" : U"\u00e9\u00e9\u00e9a";
    const std::u32string a = gen.make(gen.length(70), alphabet), b = gen.make(gen.length(70), alphabet);
    ASSERT_TRUE(same_bits(score(utf8(a), utf8(b)), reference_jaro_winkler(a, b, 0.1)))
        << utf8(a) << " | " << utf8(b);
  }
}

TEST(JaroWinkler, FoldedMatchesReferenceOnLowercasedStrings) {
  RandomStrings gen(9);
  const std::u32string alphabets[] = {U"aAbBcC", U"aAbB\u00e9\u00c9\u0130i\u03a3\u03c3 "};
  for (const auto& alphabet : alphabets) {
    for (int rep = 0; rep < 300; ++rep) {
      const std::string a = utf8(gen.make(gen.length(80), alphabet));
      const std::string b = utf8(gen.make(gen.length(80), alphabet));
      const double expected =
          reference_jaro_winkler(testing::prepared_code_points(a), testing::prepared_code_points(b), 0.1);
      ASSERT_TRUE(same_bits(score(a, b, std::nullopt, true), expected)) << a << " | " << b;
    }
  }
}

// Caseless text (ideographs, Hangul, emoji, lowercase letters) beside text
// with one capital put in anywhere, folded.
TEST(JaroWinkler, FoldedCaselessAndCasedMatchReference) {
  RandomStrings gen(2626);
  for (int rep = 0; rep < 300; ++rep) {
    std::u32string a = gen.make(1 + gen.length(rep % 2 ? 20 : 150), testing::kCaseless);
    std::u32string b = rep % 3 ? a : gen.make(1 + gen.length(150), testing::kCaseless);
    if (rep % 4 != 0) testing::put_capital(a, gen);
    if (rep % 4 == 1) testing::put_capital(b, gen);
    const double expected = reference_jaro_winkler(testing::prepared_code_points(utf8(a)),
                                                   testing::prepared_code_points(utf8(b)), 0.1);
    ASSERT_TRUE(same_bits(score(utf8(a), utf8(b), std::nullopt, true), expected)) << utf8(a) << " | " << utf8(b);
  }
}

// Folding that changes the number of code points (U+0130 grows, KELVIN SIGN
// keeps it, sigma depends on its neighbours) on both sides of 64 code
// points, where the scan changes its table.
TEST(JaroWinkler, FoldedLengthChangesAroundOneWord) {
  const std::u32string tails[] = {U"\u0130", U"\u212a", U"\u0391\u03a3", U"\u03a3\u0301", U"\u03a3 \u0130"};
  for (Size len = 58; len <= 68; ++len) {
    for (const std::u32string& tail : tails) {
      std::u32string body;
      while (body.size() < len) body += U"AbK\u00c9";
      const std::string a = utf8(body.substr(0, len - tail.size()) + tail);
      const std::string b = utf8(tail + body.substr(0, len));
      for (const auto& [x, y] : {std::pair{a, b}, std::pair{b, a}, std::pair{a, a}}) {
        const double expected =
            reference_jaro_winkler(testing::prepared_code_points(x), testing::prepared_code_points(y), 0.1);
        ASSERT_TRUE(same_bits(score(x, y, std::nullopt, true), expected)) << x << " | " << y;
      }
    }
  }
}

// Alphabets spread over many blocks of 256, whose patterns of up to 64 code
// points are compared with each code point rather than tabulated, and the
// lengths where a pattern leaves one word (64/65), both orders, folded too.
TEST(JaroWinkler, WideAlphabetsMatchReference) {
  RandomStrings gen(10);
  const Size lengths[] = {1, 2, 7, 8, 9, 16, 17, 33, 40, 63, 64, 65, 130};
  for (const auto& alphabet : testing::wide_alphabets()) {
    for (const Size la : lengths) {
      for (const Size lb : lengths) {
        const std::u32string a = gen.make(la, alphabet), b = gen.make(lb, alphabet);
        const std::string ua = utf8(a), ub = utf8(b);
        const double expected = reference_jaro_winkler(a, b, 0.1);
        ASSERT_TRUE(same_bits(score(ua, ub), expected)) << ua << " | " << ub;
        ASSERT_TRUE(same_bits(score(ub, ua), reference_jaro_winkler(b, a, 0.1))) << ub << " | " << ua;
        const double folded =
            reference_jaro_winkler(testing::prepared_code_points(ua), testing::prepared_code_points(ub), 0.1);
        ASSERT_TRUE(same_bits(score(ua, ub, std::nullopt, true), folded)) << ua << " | " << ub;
      }
    }
  }
}

// Near copies over a wide alphabet: most positions find their partner, so
// the transpositions and the prefix are exercised, not only the misses.
TEST(JaroWinkler, WideNearCopiesMatchReference) {
  RandomStrings gen(11);
  for (const auto& alphabet : testing::wide_alphabets()) {
    for (int rep = 0; rep < 60; ++rep) {
      const std::u32string a = gen.make(1 + gen.length(69), alphabet);
      std::u32string b = a;
      for (int edit = 0; edit < 3 && b.size() > 1; ++edit) {
        const Size at = gen.length(b.size() - 2);
        std::swap(b[at], b[at + 1]);
        b[gen.length(b.size() - 1)] = alphabet[gen.length(alphabet.size() - 1)];
      }
      ASSERT_TRUE(same_bits(score(utf8(a), utf8(b)), reference_jaro_winkler(a, b, 0.1))) << utf8(a) << " | " << utf8(b);
    }
  }
}

TEST(JaroWinklerKernels, AsciiKernelsEqualTheGeneralKernel) {
  // Every pair of lengths the ASCII kernels accept, over alphabets small
  // enough that most characters find a partner.
  RandomStrings gen(10);
  const std::u32string alphabets[] = {U"ab", U"abcd", U"abcdefgh"};
  for (Size la = 1; la <= 64; ++la) {
    for (Size lb = 1; lb <= 64; ++lb) {
      const std::u32string& alphabet = alphabets[(la + lb) % 3];
      const std::string a = utf8(gen.make(la, alphabet)), b = utf8(gen.make(lb, alphabet));
      const double general = detail::general_kernel(a, b, 0.1);
      ASSERT_TRUE(same_bits(detail::short_byte_kernel(a, b, 0.1), general)) << a << " | " << b;
      ASSERT_TRUE(same_bits(detail::bit_parallel_ascii_kernel(a, b, 0.1), general)) << a << " | " << b;
      ASSERT_TRUE(same_bits(score(a, b), general)) << a << " | " << b;
    }
  }
}

// Lengths on each side of one, two and four words, where the window's words
// and the single- and multi-word tables change.
constexpr Size kWordLengths[] = {1, 2, 3, 4, 63, 64, 65, 66, 127, 128, 129, 130, 131, 200, 257, 258, 259};

TEST(JaroWinklerKernels, GeneralKernelEqualsLiteralScan) {
  RandomStrings gen(11);
  // ASCII, Latin-1, high and astral code points, low and high mixed, and an
  // alphabet so large that most code points of a long string are distinct
  // (the multi-word table then keeps them position by position).
  std::u32string wide;
  // With 1500 code points to draw from and at most 259 positions, repeats stay rare.
  for (char32_t c = 0x4E00; c < 0x4E00 + 1500; ++c) wide += c;
  const std::u32string alphabets[] = {U"ab", U"a\u00e9", U"\u20ac\U0001F600", U"ab\u0100\u0101\u00ff", wide};
  for (const auto& alphabet : alphabets) {
    for (const Size la : kWordLengths) {
      for (const Size lb : kWordLengths) {
        const std::u32string ca = gen.make(la, alphabet), cb = gen.make(lb, alphabet);
        const std::string a = utf8(ca), b = utf8(cb);
        const double literal = detail::literal_score(a, b, 0.1);
        // The literal scan is checked against the independent reference first, because the lines
        // below and later tests rely on it as their yardstick.
        ASSERT_TRUE(same_bits(literal, reference_jaro_winkler(ca, cb, 0.1))) << la << " x " << lb;
        ASSERT_TRUE(same_bits(detail::general_kernel(a, b, 0.1), literal)) << la << " x " << lb;
        ASSERT_TRUE(same_bits(detail::general_kernel(b, a, 0.1), literal)) << lb << " x " << la;
        ASSERT_TRUE(same_bits(score(a, b), literal)) << la << " x " << lb;
      }
    }
  }
}

TEST(JaroWinklerKernels, WindowEdgesAcrossWords) {
  // One character in common, at distance window or window + 1, at positions
  // on both sides of word boundaries: it matches exactly when the literal
  // rule says so, with a pattern of one word (len2 <= 64) or several.
  const struct {
    Size len1, len2;
  } shapes[] = {{66, 66}, {128, 128}, {129, 129}, {130, 130}, {200, 64}, {200, 200}, {258, 258}, {259, 40}};
  // The two fills differ from each other and from the common character, so a score above zero can
  // come only from that one pair.
  const struct {
    std::string fill1, fill2, common;
  } texts[] = {{"x", "y", "q"}, {"\u00e9", "\u00fc", "\u4e2d"}, {"\u0430", "b", "\U0001F600"}};
  for (const auto& shape : shapes) {
    // The window is half the longer length minus one: 32 for 66, 63 for 128 and 129, 64 for 130,
    // and 128 for 258 and 259. The shapes thus put it just below, at and beyond whole words.
    const Size window = detail::match_window(shape.len1, shape.len2);
    // Some of these positions coincide for certain shapes, such as 63 and the window at length
    // 128. That merely repeats a check, and positions past the end are skipped.
    for (const Size i : {Size{0}, Size{63}, Size{64}, Size{65}, Size{127}, Size{128}, window, shape.len1 - 1}) {
      if (i >= shape.len1) continue;
      // Signed arithmetic is needed because the partner may lie to the left. For 66 x 66 and i =
      // 0, the distances 32 and 33 give a match and a miss, while -32 and -33 fall before the
      // start and are skipped.
      for (const long d : {-static_cast<long>(window) - 1, -static_cast<long>(window), static_cast<long>(window),
                           static_cast<long>(window) + 1}) {
        const long j = static_cast<long>(i) + d;
        if (j < 0 || j >= static_cast<long>(shape.len2)) continue;
        for (const auto& t : texts) {
          std::string a, b;
          for (Size k = 0; k < shape.len1; ++k) a += k == i ? t.common : t.fill1;
          for (Size k = 0; k < shape.len2; ++k) b += k == static_cast<Size>(j) ? t.common : t.fill2;
          const double literal = detail::literal_score(a, b, 0.1);
          // Checks the yardstick itself against the window rule before the general kernel is
          // compared with it.
          EXPECT_EQ(literal > 0.0, static_cast<Size>(d < 0 ? -d : d) <= window) << i << " " << d;
          EXPECT_TRUE(same_bits(detail::general_kernel(a, b, 0.1), literal))
              << shape.len1 << " x " << shape.len2 << " at " << i << " + " << d;
          EXPECT_TRUE(same_bits(detail::general_kernel(b, a, 0.1), literal))
              << shape.len2 << " x " << shape.len1 << " at " << j << " - " << d;
        }
      }
    }
  }
}

TEST(JaroWinklerKernels, RepeatedCharactersAcrossWordsEqualLiteralScan) {
  // Runs of one character make each position take the lowest free partner
  // of many, in a window that spans several words.
  RandomStrings gen(12);
  const std::u32string alphabets[] = {U"aaaaaaab", U"\u00e9\u00e9\u00e9\u00e9a", U"\u4e2d\u4e2d\u4e2d\U0001F600"};
  for (const auto& alphabet : alphabets) {
    for (int rep = 0; rep < 150; ++rep) {
      const std::string a = utf8(gen.make(gen.length(300), alphabet));
      const std::string b = utf8(gen.make(gen.length(300), alphabet));
      // Lengths are random and may be zero. The empty rules are tested through jaro_winkler, so
      // such pairs are not passed to the kernels here.
      if (a.empty() || b.empty()) continue;
      ASSERT_TRUE(same_bits(detail::general_kernel(a, b, 0.1), detail::literal_score(a, b, 0.1)))
          << a << " | " << b;
    }
  }
}

TEST(JaroWinklerKernels, WindowSaturatesAtZero) {
  // For a longer length of 0 or 1, half minus one would be -1, and the window must be 0 instead.
  // Lengths 2 and 3 reach 0 without help, and 4 is the first to give 1.
  const struct {
    Size len1, len2, window;
  } cases[] = {
      {0, 0, 0}, {1, 1, 0}, {1, 3, 0},  {3, 2, 0},    {4, 1, 1},
      {5, 5, 1}, {6, 2, 2}, {17, 1, 7}, {64, 64, 31}, {65, 3, 31},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detail::match_window(c.len1, c.len2), c.window) << c.len1 << " " << c.len2;
    EXPECT_EQ(detail::match_window(c.len2, c.len1), c.window) << c.len2 << " " << c.len1;
  }
}

TEST(JaroWinkler, ShortAsciiAllocatesNothing) {
  const std::string a = "the quick brown fox jumps over the lazy dog";
  const std::string b = "a quick brown dog jumps over the lazy fox!!";
  const std::string c = repeat(32, "ab"), d = repeat(32, "ba");
  testing::AllocationCount allocs;
  // Summing the scores makes use of each result, and the check on the total after the count
  // confirms that real scores were computed.
  double sum = 0.0;
  sum += jaro_winkler("MARTHA", "MARHTA", std::nullopt, 6, false, 0.5).value();  // short kernel
  sum += jaro_winkler(a, b, 0.2, 64, std::nullopt, std::nullopt).value();        // bit-parallel kernel
  sum += jaro_winkler(c, d, std::nullopt, std::nullopt, std::nullopt, 0.0).value();
  sum += jaro_winkler("", "abc", std::nullopt, std::nullopt, std::nullopt, std::nullopt).value();
  // The count is taken right after the measured calls, before anything else in the test can
  // allocate.
  EXPECT_EQ(allocs.count(), 0u);
  EXPECT_GT(sum, 1.0);
  // The counter does see the other paths: past what its buffers hold in
  // place, the general kernel takes heap.
  const std::string long_accented = repeat(300, "\u00e9");
  // A fresh counter, started once the long string exists, so building that string is not mistaken
  // for an allocation by the scorer.
  testing::AllocationCount general;
  (void)jaro_winkler(long_accented, "cafe", std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  EXPECT_GT(general.count(), 0u);
}

TEST(JaroWinkler, ShortNonAsciiAllocatesNothingUnfolded) {
  // Up to 64 code points each, the general kernel reads and scans in the
  // call's own buffers, whatever the characters.
  const std::string cases[][2] = {
      {"caf\u00e9", "cafe"},
      {"\u0417\u043e\u044f", "\u0437\u043e\u044f"},
      {repeat(64, "\u00e9"), repeat(64, "\u20ac")},
      {repeat(63, "\U0001F600") + "a", "a"},
  };
  testing::AllocationCount allocs;
  // Scores go into a plain array and are verified after the count has been read, since the literal
  // scan used for checking is not held to the no-allocation rule.
  double scores[4];
  for (Size i = 0; i < 4; ++i) scores[i] = score(cases[i][0], cases[i][1]);
  EXPECT_EQ(allocs.count(), 0u);
  for (Size i = 0; i < 4; ++i) {
    EXPECT_TRUE(same_bits(scores[i], detail::literal_score(cases[i][0], cases[i][1], 0.1))) << cases[i][0];
  }
}

}  // namespace
}  // namespace quillmatch
