// What the two bit-parallel distances share, run for each: known distances,
// cutoffs and limits, and sweeps against its own plain recurrence (random
// strings of every table form, folding) and the paths that must not
// allocate.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "alloc_counter.h"
#include "distance/bit_parallel.h"
#include "batch_checks.h"
#include "quillmatch/damerau_bp.h"
#include "quillmatch/levenshtein_bp.h"
#include "random_strings.h"
#include "reference.h"
#include "text/lowercase.h"
#include "text/prepare.h"

namespace quillmatch {
namespace {

using testing::kAlphabets;
using testing::RandomStrings;
using testing::utf8;

struct Levenshtein {
  static Result<Size> measure(std::string_view a, std::string_view b, std::optional<Size> max_len,
                              std::optional<bool> fold, std::optional<Size> cutoff) {
    return levenshtein_bp(a, b, max_len, fold, cutoff);
  }
  static Size reference(const std::u32string& a, const std::u32string& b) { return testing::levenshtein_dp(a, b); }
  static constexpr detail::Edits kEdits = detail::Edits::kLevenshtein;
  // Of a table that gives both distances, this one's.
  static Size pick(Size levenshtein, Size /*osa*/) { return levenshtein; }
};

struct Damerau {
  static Result<Size> measure(std::string_view a, std::string_view b, std::optional<Size> max_len,
                              std::optional<bool> fold, std::optional<Size> cutoff) {
    return damerau_bp(a, b, max_len, fold, cutoff);
  }
  static Size reference(const std::u32string& a, const std::u32string& b) { return testing::osa_dp(a, b); }
  static constexpr detail::Edits kEdits = detail::Edits::kTranspositions;
  static Size pick(Size /*levenshtein*/, Size osa) { return osa; }
};

template <class M>
class Distances : public ::testing::Test {
 protected:
  static Size distance(const std::string& a, const std::string& b, std::optional<Size> cutoff = std::nullopt,
                       std::optional<bool> fold = std::nullopt) {
    auto r = M::measure(a, b, std::nullopt, fold, cutoff);
    EXPECT_TRUE(r.ok());
    return r.ok() ? r.value() : SIZE_MAX;
  }
  // Both orders, and a random cutoff around the distance.
  void expect_reference(const std::u32string& a, const std::u32string& b, RandomStrings& gen) {
    const Size expected = M::reference(a, b);
    const std::string ua = utf8(a), ub = utf8(b);
    ASSERT_EQ(distance(ua, ub), expected) << ua << " | " << ub;
    ASSERT_EQ(distance(ub, ua), expected) << ub << " | " << ua;
    const Size k = gen.length(expected + 2);
    ASSERT_EQ(distance(ua, ub, k), expected > k ? k + 1 : expected) << ua << " | " << ub << " k=" << k;
  }
  // Folded, against the reference on the lowercased strings.
  void expect_folded_reference(const std::u32string& a, const std::u32string& b) {
    const std::string ua = utf8(a), ub = utf8(b);
    const Size expected = M::reference(testing::prepared_code_points(ua), testing::prepared_code_points(ub));
    ASSERT_EQ(distance(ua, ub, std::nullopt, true), expected) << ua << " | " << ub;
  }
};

struct MeasureNames {
  template <class M>
  static std::string GetName(int) {
    return std::is_same_v<M, Levenshtein> ? "Levenshtein" : "Damerau";
  }
};
using Measures = ::testing::Types<Levenshtein, Damerau>;
TYPED_TEST_SUITE(Distances, Measures, MeasureNames);

using testing::repeat;

// Known distances, both orders, with each distance's own: the table forms
// (up to 64 code points, more than 64 of one and of two bytes, more than
// 128), and adjacent transpositions, which only the optimal string
// alignment counts as one edit, at and past the word boundaries.
TYPED_TEST(Distances, KnownDistances) {
  const struct {
    std::string a, b;
    Size lev, osa;
  } cases[] = {
      {"saturday", "sunday", 3, 3},
      {"flaw", "lawn", 2, 2},
      {"", "", 0, 0},
      {"", "abc", 3, 3},
      {"abc", "", 3, 3},
      {"abc", "abc", 0, 0},
      {"ABC", "abc", 3, 3},
      {"caf\u00e9", "cafe", 1, 1},
      {"\u20acuro", "euro", 1, 1},
      {"c", "abcabcac", 7, 7},
      {"x", "abcabcab", 8, 8},
      {"ca", "abc", 3, 3},
      {"ca" + repeat(70, "x"), "abc" + repeat(70, "x"), 3, 3},
      {"ab", "ba", 2, 1},
      {"abc", "acb", 2, 1},
      {"abcd", "acbd", 2, 1},
      {"abcdefghij", "badcfehgji", 6, 5},
      {"abcd", "dcba", 4, 3},
      {"\u20acab", "\u20acba", 2, 1},
      {"ab\u20ac", "a\u20acb", 2, 1},
      {repeat(62, "x") + "bc", repeat(62, "x") + "cb", 2, 1},
      {repeat(63, "x") + "bc", repeat(63, "x") + "cb", 2, 1},
      {repeat(64, "x") + "bc", repeat(64, "x") + "cb", 2, 1},
      {repeat(127, "\u00e9") + "bc", repeat(127, "\u00e9") + "cb", 2, 1},
      {repeat(64, "a"), repeat(63, "a") + "b", 1, 1},
      {repeat(65, "a"), "b" + repeat(64, "a"), 1, 1},
      {repeat(65, "\u00e9"), "b" + repeat(64, "\u00e9"), 1, 1},
      {repeat(130, "ab"), repeat(130, "ba"), 2, 2},
  };
  for (const auto& c : cases) {
    const Size d = TypeParam::pick(c.lev, c.osa);
    EXPECT_EQ(this->distance(c.a, c.b), d) << c.a << " | " << c.b;
    EXPECT_EQ(this->distance(c.b, c.a), d) << c.b << " | " << c.a;
  }
  EXPECT_EQ(this->distance("ABC", "abc", std::nullopt, true), 0u);
  EXPECT_EQ(this->distance("ABC", "abc", std::nullopt, false), 3u);
  EXPECT_EQ(this->distance("Stra\u00dfe", "STRASSE", std::nullopt, true), 2u);
  EXPECT_EQ(this->distance("Ab", "bA", std::nullopt, true), TypeParam::pick(2, 1));
}

// A distance above the cutoff k is k + 1; one at or below it is itself.
TYPED_TEST(Distances, Cutoff) {
  // clang-format off
  const struct {
    std::string a, b;
    Size k, lev, osa;
  } cases[] = {
      {"abc", "xyz", 1, 2, 2},       {"abc", "xyz", 3, 3, 3},     {"abc", "abcdefg", 3, 4, 4},
      {"", "abcde", 3, 4, 4},        {"abc", "abc", 0, 0, 0},     {"abc", "abd", 0, 1, 1},
      {"abc", "xyz", SIZE_MAX, 3, 3}, {"", "abc", SIZE_MAX, 3, 3},
      {repeat(100, "a"), repeat(100, "b"), 99, 100, 100}, {repeat(100, "a"), repeat(100, "b"), 100, 100, 100},
      {"abcd", "badc", 0, 1, 1},     {"abcd", "badc", 1, 2, 2},   {"abcd", "badc", 2, 3, 2},
      {"abcd", "badc", 3, 3, 2},     {"abcd", "badc", SIZE_MAX, 3, 2},
  };
  // clang-format on
  for (const auto& c : cases) {
    EXPECT_EQ(this->distance(c.a, c.b, c.k), TypeParam::pick(c.lev, c.osa)) << c.a << " | " << c.b << " k=" << c.k;
  }
}

// The character limit is checked on the folded lengths, str_1 first, before
// the cutoff; a length equal to the limit passes.
TYPED_TEST(Distances, LimitComesBeforeCutoff) {
  auto r = TypeParam::measure("abcdef", "abc", 2, std::nullopt, 0);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(*r.error().input_too_long(), (InputTooLong{"str_1", 6, 2}));
  auto folded = TypeParam::measure("\u0130", "i", 1, true, std::nullopt);
  ASSERT_FALSE(folded.ok());
  EXPECT_EQ(*folded.error().input_too_long(), (InputTooLong{"str_1", 2, 1}));
  auto second = TypeParam::measure("abc", "abcdef", 5, std::nullopt, std::nullopt);
  ASSERT_FALSE(second.ok());
  EXPECT_EQ(*second.error().input_too_long(), (InputTooLong{"str_2", 6, 5}));
  EXPECT_TRUE(TypeParam::measure("abc", "abcde", 5, std::nullopt, std::nullopt).ok());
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

// Every table form and every width of column: lengths on both sides of each
// word boundary up to eleven words, texts that are the pattern with swapped
// neighbours or unrelated, short or long.
TYPED_TEST(Distances, MatchReference) {
  RandomStrings gen(42);
  const Size lengths[] = {0,   1,   2,   3,   7,   17,  31,  63,  64,  65,  66,  100, 127,
                          128, 129, 200, 256, 257, 300, 384, 449, 512, 577, 640, 641};
  for (const auto& alphabet : kAlphabets) {
    for (const Size la : lengths) {
      for (int rep = 0; rep < 3; ++rep) {
        const std::u32string a = gen.make(la, alphabet);
        const std::u32string b = rep == 1   ? with_swaps(a, gen)
                                 : rep == 0 ? gen.make(gen.length(210), alphabet)
                                            : gen.make(gen.length(la + 10), alphabet);
        this->expect_reference(a, b, gen);
      }
    }
  }
}

// Alphabets whose code points spread over many blocks of 256: 2,000
// ideographs, 2,000 Hangul syllables, emoji over two blocks, and CJK with
// cased Cyrillic and Greek, which folding changes.
std::vector<std::u32string> wide_alphabets() {
  std::u32string cjk, hangul, emoji;
  for (char32_t k = 0; k < 2000; ++k) cjk += 0x4E00 + k;
  for (char32_t k = 0; k < 2000; ++k) hangul += 0xAC00 + k;
  for (char32_t k = 0; k < 256; ++k) emoji += 0x1F300 + k;
  for (char32_t k = 0; k < 80; ++k) emoji += 0x1F900 + k;
  return {cjk, hangul, emoji, cjk.substr(0, 300) + U"\u0416\u0436\u03a3\u03c3\u0130Ab "};
}

// Text in the scripts of real names, with and without folding: a pattern's
// code points above 255 in one block (Cyrillic, Greek), or spread over
// several blocks so that some fall outside the one the table indexes
// directly, or over many (the wide alphabets); lengths on both sides of 64
// code points.
TYPED_TEST(Distances, ScriptsMatchReference) {
  RandomStrings gen(1251);
  std::vector<std::u32string> alphabets = {
      U"\u0430\u0431\u0432\u0410\u0411 ",
      U"\u03b1\u03b2\u03c3\u03c2\u0391\u03a3",
      U"a\u00e9\u00c9\u00df\u00ff",
      U"ab\u0430\u0431\u0432\u03b1\u4e2d\U0001F600\u0100\u212a",
  };
  for (const std::u32string& wide : wide_alphabets()) alphabets.push_back(wide);
  for (const auto& alphabet : alphabets) {
    for (const Size la : {1, 2, 17, 30, 45, 60, 63, 64, 65, 100}) {
      for (int rep = 0; rep < 4; ++rep) {
        const std::u32string a = gen.make(la, alphabet);
        const std::u32string b = rep % 2 == 1 ? with_swaps(a, gen) : gen.make(gen.length(la + 10), alphabet);
        this->expect_reference(a, b, gen);
        ASSERT_NO_FATAL_FAILURE(this->expect_folded_reference(a, b));
      }
    }
  }
}

// The single-word scan of a pattern whose code points above 255 are found
// by position, in every lane tier's build: patterns over the wide alphabets
// (and the one-block kana, which keeps its block) of 1 to 64 code points,
// texts of those alphabets, of ASCII and of both mixed, of every length up
// to 100 code points, against the plain recurrence.
TYPED_TEST(Distances, WideAlphabetScanInEveryLaneTier) {
  RandomStrings gen(4000);
  std::vector<std::u32string> alphabets = wide_alphabets();
  alphabets.push_back(U"\u3041\u3042\u30a2\u30fcab");
  for (const std::u32string& alphabet : alphabets) {
    const std::u32string mixed = alphabet.substr(0, 40) + U"abcxyz\u00e9";
    for (const Size la : {1, 2, 15, 16, 17, 31, 32, 33, 47, 48, 63, 64}) {
      const std::u32string a = gen.make(la, alphabet);
      const std::string pattern = utf8(a);
      const auto table = detail::SingleWordTable::of_utf8(pattern);
      for (const std::u32string& text_alphabet : {alphabet, mixed, std::u32string(U"abc")}) {
        for (int rep = 0; rep < 3; ++rep) {
          // The scan wants a text: an empty one is settled before it.
          const std::u32string b = rep == 0 ? with_swaps(a, gen) : gen.make(1 + gen.length(99), text_alphabet);
          const std::string text = utf8(b);
          const Size expected = TypeParam::reference(a, b);
          const bool ascii = detail::is_ascii(text);
          testing::for_each_lane_tier([&](std::size_t level) {
            ASSERT_EQ(detail::single_word_scan_at<TypeParam::kEdits>(level, table, text, ascii, la), expected)
                << "tier " << level << ": " << pattern << " | " << text;
          });
        }
      }
    }
  }
}

// Texts decoded code point by code point: every sequence length mixed with
// the edges of each (U+007F / U+0080, U+07FF / U+0800, U+FFFF / U+10000,
// U+10FFFF), a text that ends in a single byte or in a longer sequence, and
// patterns with and without code points below 256; lengths on both sides of
// the eight-byte words and of the 64-code-point word.
TYPED_TEST(Distances, DecodingEdgesMatchReference) {
  RandomStrings gen(2048);
  const std::u32string alphabets[] = {
      U"a\u007f\u0080\u00ff",
      U"a\u0080\u07ff\u0800",
      U"\u0100\u07ff\u0800\uffff",
      U"a\u00e9\u0430\u07ff\u0800\u4e2d\uffff\U00010000\U0001F600\U0010FFFF",
  };
  const Size lengths[] = {1, 2, 7, 8, 9, 33, 63, 64, 65};
  for (const auto& pattern_alphabet : alphabets) {
    for (const auto& text_alphabet : alphabets) {
      for (const Size la : lengths) {
        for (const Size lb : lengths) {
          const std::u32string a = gen.make(la, pattern_alphabet);
          std::u32string b = gen.make(lb, text_alphabet);
          this->expect_reference(a, b, gen);
          b.back() = U'z';  // a last single byte after whatever came before
          this->expect_reference(a, b, gen);
        }
      }
    }
  }
}

// Pattern and text of code points below 256 only, which are rewritten a
// byte per code point before the scan: every such code point in play (NUL,
// the two-byte edges U+0080, U+00BF / U+00C0, U+00FF), ASCII texts against
// accented patterns and back, patterns up to 64 code points on both sides
// of 16, and texts on both sides of 1,024 bytes, beyond which the text is
// decoded as it is scanned; unfolded and folded.
TYPED_TEST(Distances, LatinOneMatchReference) {
  RandomStrings gen(256);
  std::u32string every;
  for (char32_t c = 0; c < 256; ++c) every += c;
  const std::u32string alphabets[] = {std::u32string(U"a\0\u0080\u00bf\u00c0\u00ff", 6), U"ab\u00e9\u00c9", U"abc",
                                      every};
  for (const auto& pattern_alphabet : alphabets) {
    for (const auto& text_alphabet : alphabets) {
      for (const Size la : {1, 2, 16, 17, 40, 63, 64}) {
        for (const Size lb : {1, 16, 60, 70, 100, 511, 512, 513, 1100}) {
          const std::u32string a = gen.make(la, pattern_alphabet);
          const std::u32string b = gen.make(lb, text_alphabet);
          this->expect_reference(a, b, gen);
          ASSERT_NO_FATAL_FAILURE(this->expect_folded_reference(a, b));
        }
      }
    }
  }
}

TYPED_TEST(Distances, LongPatternsMatchReference) {
  RandomStrings gen(5);
  for (const Size la : {65, 129, 400, 700}) {
    const std::u32string a = gen.make(la, U"abc\u00e9\u4e2d");
    this->expect_reference(a, with_swaps(with_swaps(a, gen), gen), gen);
  }
}

// Patterns over thousands of code points, most of them at one position or
// two: the multi-word table keeps only their positions, and spreads them
// into whole vectors as the text is read.
TYPED_TEST(Distances, PatternsOfManyDistinctCodePointsMatchReference) {
  RandomStrings gen(15);
  std::u32string alphabet = U"ab";
  for (char32_t c = 0x4e00; c < 0x4e00 + 3000; ++c) alphabet += c;
  for (char32_t c = 0x10000; c < 0x10000 + 1000; ++c) alphabet += c;
  for (const Size la : {65, 300, 1200}) {
    const std::u32string a = gen.make(la, alphabet);
    this->expect_reference(a, with_swaps(a, gen), gen);
    this->expect_reference(a, gen.make(gen.length(la), alphabet), gen);
    this->expect_reference(a, a.substr(la / 3, la / 3) + U"x", gen);
  }
}

TYPED_TEST(Distances, FoldedMatchReferenceOnFoldedStrings) {
  RandomStrings gen(43);
  // Case pairs whose lowercase forms are single code points, plus U+0130
  // (two code points) and sigma (context dependent).
  const std::u32string alphabet = U"aAbB\u00e9\u00c9\u0130i\u03a3\u03c3 ";
  for (int rep = 0; rep < 300; ++rep) {
    const std::u32string a = gen.make(gen.length(140), alphabet);
    const std::u32string b = rep % 2 ? with_swaps(a, gen) : gen.make(gen.length(140), alphabet);
    ASSERT_NO_FATAL_FAILURE(this->expect_folded_reference(a, b));
  }
}

// Folding takes caseless text as it is and lowercases text with one changing
// code point anywhere in it: each pair mixes the two, in scripts without
// case and with, short and past one word.
TYPED_TEST(Distances, FoldedCaselessAndCasedMatchReference) {
  RandomStrings gen(2626);
  for (int rep = 0; rep < 300; ++rep) {
    std::u32string a = gen.make(1 + gen.length(rep % 2 ? 20 : 300), testing::kCaseless);
    std::u32string b = rep % 3 ? with_swaps(a, gen) : gen.make(1 + gen.length(200), testing::kCaseless);
    if (rep % 4 != 0) testing::put_capital(a, gen);
    if (rep % 4 == 1) testing::put_capital(b, gen);
    ASSERT_NO_FATAL_FAILURE(this->expect_folded_reference(a, b));
  }
}

TYPED_TEST(Distances, ShortAsciiAllocatesNothing) {
  const std::string a(64, 'a'), b = "the quick brown fox jumps over the lazy dog";
  Size sum = 0;
  {
    testing::AllocationCount allocs;
    sum += TypeParam::measure(a, b, 100, false, 10).value();
    sum += TypeParam::measure("kitten", "sitting", std::nullopt, std::nullopt, std::nullopt).value();
    sum += TypeParam::measure("abcd", "badc", std::nullopt, std::nullopt, std::nullopt).value();
    sum += TypeParam::measure("", "abc", std::nullopt, std::nullopt, std::nullopt).value();
    EXPECT_EQ(allocs.count(), 0u);
  }
  EXPECT_EQ(sum, 11 + TypeParam::reference(U"kitten", U"sitting") + TypeParam::reference(U"abcd", U"badc") + 3);
  // Folding ASCII keeps the lengths: a pattern of up to 64 is tabulated
  // under both cases and neither string is copied.
  {
    testing::AllocationCount allocs;
    const Size d = TypeParam::measure("KiTTen", "sitTING", std::nullopt, true, std::nullopt).value();
    EXPECT_EQ(allocs.count(), 0u);
    EXPECT_EQ(d, TypeParam::reference(U"kitten", U"sitting"));
  }
  // The allocation counter does see the other paths.
  testing::AllocationCount folded;
  (void)TypeParam::measure(a + "A", b, std::nullopt, true, std::nullopt);
  EXPECT_GT(folded.count(), 0u);
}

// ASCII with folding against the reference on the lowercased strings:
// letters of both cases beside the bytes next to them in ASCII order ('@'
// and '[' around the capitals, '`' and '{' around the small letters), which
// must not match a letter; patterns on both sides of 64 and pairs on both
// sides of 128 bytes together, where the table is built differently.
TYPED_TEST(Distances, FoldedAsciiMatchReference) {
  RandomStrings gen(65);
  const std::u32string alphabets[] = {U"aAbB", U"aAzZ@[`{", U"xXyY "};
  const auto lower = [](std::u32string s) {
    for (char32_t& c : s) c = c >= U'A' && c <= U'Z' ? c + (U'a' - U'A') : c;
    return s;
  };
  for (const auto& alphabet : alphabets) {
    for (const Size la : {0, 1, 16, 17, 63, 64, 65}) {
      for (const Size lb : {0, 1, 17, 63, 64, 65, 66, 100}) {
        const std::u32string a = gen.make(la, alphabet);
        const std::u32string b = gen.make(lb, alphabet);
        const Size expected = TypeParam::reference(lower(a), lower(b));
        ASSERT_EQ(this->distance(utf8(a), utf8(b), std::nullopt, true), expected) << utf8(a) << " | " << utf8(b);
        ASSERT_EQ(this->distance(utf8(b), utf8(a), std::nullopt, true), expected) << utf8(b) << " | " << utf8(a);
        const Size k = gen.length(expected + 2);
        ASSERT_EQ(this->distance(utf8(a), utf8(b), k, true), expected > k ? k + 1 : expected)
            << utf8(a) << " | " << utf8(b) << " k=" << k;
      }
    }
  }
}

}  // namespace
}  // namespace quillmatch
