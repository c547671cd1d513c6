#include "quillmatch/jaro_winkler_batch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <iomanip>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "alloc_counter.h"
#include "batch_checks.h"
#include "jaro_winkler/jaro_winkler_engine.h"
#include "jaro_winkler/jaro_winkler_lanes.h"
#include "jaro_winkler/jaro_winkler_literal.h"
#include "prefix_scales.h"
#include "quillmatch/jaro_winkler.h"
#include "random_strings.h"
#include "reference.h"
#include "same_bits.h"
#include "text/lowercase.h"
#include "text/prepare.h"

namespace quillmatch {
namespace {

using testing::RandomStrings;
using testing::same_bits;
using testing::utf8;
using V = std::vector<double>;

V batch(std::string_view query, std::vector<std::string_view> candidates, std::optional<bool> fold = std::nullopt,
        std::optional<double> p = std::nullopt) {
  auto r = jaro_winkler_batch(query, candidates, p, fold);
  EXPECT_TRUE(r.ok()) << query;
  return r.ok() ? std::move(r).value() : V{};
}

double pairwise(std::string_view a, std::string_view b, std::optional<double> p, std::optional<bool> fold) {
  return jaro_winkler(a, b, p, std::nullopt, fold, std::nullopt).value();
}

// Every lane kernel this machine can run, against jaro_winkler() one
// candidate at a time, bit for bit: groups of equal and of different
// lengths, partial last groups, folding, and lists longer than one chunk.
TEST(JaroWinklerBatch, LaneKernelsEqualPairwise) {
  RandomStrings gen(91);
  const std::u32string alphabet = U"abcdAB";
  std::vector<std::string> owned;
  for (int k = 0; k < 1200; ++k) owned.push_back(utf8(gen.make(1 + gen.length(k % 5 == 0 ? 63 : 12), alphabet)));
  // Then runs of one length, each filling whole groups of 4 and of 8 lanes.
  for (const Size len : {1, 4, 16, 17, 63, 64}) {
    for (int k = 0; k < 16; ++k) owned.push_back(utf8(gen.make(len, alphabet)));
  }
  const std::vector<std::string_view> cands(owned.begin(), owned.end());
  for (const Size qlen : {1, 4, 11, 40, 64}) {
    const std::string query = utf8(gen.make(qlen, alphabet));
    for (const bool fold : {false, true}) {
      for (const double p : {0.1, 0.25}) {
        std::string text = query;
        if (fold) {
          for (char& ch : text) ch = static_cast<char>(detail::ascii_lower(static_cast<unsigned char>(ch)));
        }
        const detail::AsciiMasks masks = detail::AsciiMasks::of(text);
        const detail::LaneQuery lane_query{masks.data(), text, p, fold};
        for (const Size count : {Size{1}, Size{5}, Size{8}, Size{19}, cands.size()}) {
          std::vector<detail::LaneInput> items;
          for (Size i = 0; i < count; ++i) items.push_back({cands[i].data(), cands[i].size()});
          ASSERT_NO_FATAL_FAILURE(testing::for_each_lane_tier([&](std::size_t k) {
            V scores(count);
            detail::all_jaro_winkler_lane_kernels()[k](lane_query, items, scores.data());
            for (Size i = 0; i < count; ++i) {
              ASSERT_TRUE(same_bits(scores[i], pairwise(query, cands[i], p, fold)))
                  << "kernel " << k << ": " << query << " | " << cands[i];
            }
          }));
        }
        const V all = batch(query, cands, fold, p);
        for (Size i = 0; i < cands.size(); ++i) {
          ASSERT_TRUE(same_bits(all[i], pairwise(query, cands[i], p, fold))) << query << " | " << cands[i];
        }
      }
    }
  }
}

// The kernels on texts readable for 64 bytes (LaneQuery::padded), which
// compare the prefix at once and may gather the matched pairs, against
// jaro_winkler(): a small alphabet, so that most positions match and many
// pairs differ, candidates of every length, and queries around 16.
TEST(JaroWinklerBatch, PaddedLaneKernelsEqualPairwise) {
  RandomStrings gen(57);
  const std::u32string alphabet = U"abcd";
  std::vector<std::array<char, detail::kMaxLaneLength>> slots(700);
  std::vector<detail::LaneInput> items;
  for (Size k = 0; k < slots.size(); ++k) {
    const std::string c = utf8(gen.make(1 + k % detail::kMaxLaneLength, alphabet));
    std::copy(c.begin(), c.end(), slots[k].begin());
    items.push_back({slots[k].data(), c.size()});
  }
  for (const Size qlen : {1, 3, 16, 17, 24, 40, 63, 64}) {
    const std::string query = utf8(gen.make(qlen, alphabet));
    std::array<char, detail::kMaxLaneLength> padded{};
    std::copy(query.begin(), query.end(), padded.begin());
    const detail::AsciiMasks masks = detail::AsciiMasks::of(query);
    for (const bool gather : {false, detail::has_byte_shuffles()}) {
      const detail::LaneQuery lane_query{masks.data(), std::string_view(padded.data(), qlen), 0.1, false, true,
                                         gather};
      ASSERT_NO_FATAL_FAILURE(testing::for_each_lane_tier([&](std::size_t k) {
        V scores(items.size());
        detail::all_jaro_winkler_lane_kernels()[k](lane_query, items, scores.data());
        for (Size i = 0; i < items.size(); ++i) {
          const std::string_view c(items[i].text, items[i].len);
          ASSERT_TRUE(same_bits(scores[i], pairwise(query, c, 0.1, false)))
              << "kernel " << k << " gather " << gather << ": " << query << " | " << c;
        }
      }));
    }
  }
}

// Queries and candidates of at most 16 bytes, sorted by length as the
// batch hands them over, so that whole groups of sixteen take the narrowest
// lanes: groups of one length and of several, slots whose bytes past the
// candidate are the query's (which a lane past its end must neither match
// nor count into its prefix), and with folding the bytes next to A-Z and
// a-z, which stay as they are.
TEST(JaroWinklerBatch, ShortSortedLanesEqualPairwise) {
  RandomStrings gen(23);
  const std::u32string alphabet = U"abAB@[`{";
  for (const Size qlen : {1, 5, 16, 17}) {
    const std::string query = utf8(gen.make(qlen, alphabet));
    std::vector<std::string> owned;
    for (Size len = 1; len <= 17; ++len) {
      for (int k = 0; k < (len % 3 == 0 ? 16 : 7); ++k) owned.push_back(utf8(gen.make(len, alphabet)));
      // The query's own prefixes, whose slots then go on as the query does.
      if (len < qlen) owned.push_back(query.substr(0, len));
    }
    std::stable_sort(owned.begin(), owned.end(),
                     [](const std::string& a, const std::string& b) { return a.size() < b.size(); });
    std::vector<std::array<char, detail::kMaxLaneLength>> slots(owned.size());
    std::vector<detail::LaneInput> items;
    for (Size k = 0; k < owned.size(); ++k) {
      for (Size i = 0; i < slots[k].size(); ++i) slots[k][i] = query[i % qlen];
      std::copy(owned[k].begin(), owned[k].end(), slots[k].begin());
      items.push_back({slots[k].data(), owned[k].size()});
    }
    std::array<char, detail::kMaxLaneLength> padded_query{};
    std::copy(query.begin(), query.end(), padded_query.begin());
    for (const bool fold : {false, true}) {
      std::string text = query;
      if (fold) {
        for (char& ch : text) ch = static_cast<char>(detail::ascii_lower(static_cast<unsigned char>(ch)));
      }
      const detail::AsciiMasks masks = detail::AsciiMasks::of(text);
      const detail::LaneQuery lane_query =
          fold ? detail::LaneQuery{masks.data(), text, 0.1, true}
               : detail::LaneQuery{masks.data(), std::string_view(padded_query.data(), qlen), 0.1, false, true};
      ASSERT_NO_FATAL_FAILURE(testing::for_each_lane_tier([&](std::size_t k) {
        V scores(items.size());
        detail::all_jaro_winkler_lane_kernels()[k](lane_query, items, scores.data());
        for (Size i = 0; i < items.size(); ++i) {
          ASSERT_TRUE(same_bits(scores[i], pairwise(query, owned[i], 0.1, fold)))
              << "kernel " << k << " fold " << fold << ": " << query << " | " << owned[i];
        }
      }));
    }
  }
}

TEST(JaroWinklerBatch, KnownScores) {
  const std::string a64(64, 'a'), a65(65, 'a');
  const struct {
    std::string query;
    std::vector<std::string_view> candidates;
    std::optional<bool> fold;
    V expected;
  } cases[] = {
      {"", {"", "a"}, std::nullopt, {1.0, 0.0}},
      {"", {"", "\u0130"}, true, {1.0, 0.0}},
      {"abc", {"", "abc"}, std::nullopt, {0.0, 1.0}},
      {"abc", {}, std::nullopt, {}},
      {"MARTHA", {"MARHTA", "", "marhta"}, std::nullopt, {0.9611111111111111, 0.0, 0.0}},
      {"MARTHA", {"MARHTA", "", "marhta"}, false, {0.9611111111111111, 0.0, 0.0}},
      {"MARTHA", {"MARHTA", "", "marhta"}, true, {0.9611111111111111, 0.0, 0.9611111111111111}},
      {"MARTHA", {"M\u00c1RTHA"}, true, {0.9}},  // served by the fallback
      {"martha", {"MARHTA", "MARTHA"}, true, {0.9611111111111111, 1.0}},
      {"DWAYNE", {"DUANE"}, std::nullopt, {0.8400000000000001}},
      {"DIXON", {"DICKSONX"}, std::nullopt, {0.8133333333333332}},
      {"DICKSONX", {"DIXON"}, std::nullopt, {0.8133333333333332}},
      {"JONES", {"JOHNSON"}, std::nullopt, {0.8323809523809523}},
      {"abc", {"bcabbb", "ab", "ba"}, std::nullopt, {0.7222222222222222, 0.9111111111111111, 0.0}},
      {"ABCD", {"BACD"}, std::nullopt, {0.9166666666666666}},
      {a65, {a65, a64}, std::nullopt, {1.0, pairwise(a65, a64, std::nullopt, std::nullopt)}},
  };
  for (const auto& c : cases) {
    const V got = batch(c.query, c.candidates, c.fold);
    ASSERT_EQ(got.size(), c.expected.size()) << c.query;
    for (Size i = 0; i < got.size(); ++i)
      EXPECT_TRUE(same_bits(got[i], c.expected[i])) << c.query << " | " << c.candidates[i];
  }
}

TEST(JaroWinklerBatch, PrefixScaleIsValidatedEvenWithoutCandidates) {
  for (const auto& c : testing::kPrefixScaleCases) {
    for (const std::vector<std::string_view>& candidates :
         {std::vector<std::string_view>{}, std::vector<std::string_view>{"abc", ""}}) {
      const auto r = jaro_winkler_batch("abc", candidates, c.p, std::nullopt);
      ASSERT_EQ(r.ok(), c.accepted) << c.p;
      if (c.accepted) {
        EXPECT_EQ(r.value().size(), candidates.size());
      } else {
        ASSERT_NE(r.error().invalid_prefix_scale(), nullptr);
        EXPECT_TRUE(same_bits(r.error().invalid_prefix_scale()->value, c.p));
      }
    }
    EXPECT_EQ(detail::JaroWinklerBatch::create("abc", c.p, true).ok(), c.accepted) << c.p;
  }
  EXPECT_EQ(batch("MARTHA", {"MARHTA"}, std::nullopt, 0.25), V{0.9861111111111112});
}

TEST(JaroWinklerBatch, EqualsPairwise) {
  RandomStrings gen(2025);
  // ASCII with both cases (the fast path, with and without folding), then
  // alphabets that force the fallback for the query, the candidate or both.
  const std::u32string alphabets[] = {U"abAB", U"abcdefgh", U"aA\u00e9\u00c9\u0130\u03a3 ", U"xy\u20ac\U0001F600"};
  const Size query_lengths[] = {0, 1, 2, 5, 16, 17, 40, 63, 64, 65, 100};
  const Size candidate_lengths[] = {0, 1, 3, 16, 17, 63, 64, 65, 90};
  const std::optional<double> scales[] = {std::nullopt, 0.0, -0.0, 0.25};
  const std::optional<bool> folds[] = {std::nullopt, false, true};
  for (const auto& qa : alphabets) {
    for (const Size qlen : query_lengths) {
      const std::string query = utf8(gen.make(qlen, qa));
      std::vector<std::string> owned;
      for (const auto& ca : alphabets) {
        for (const Size clen : candidate_lengths) owned.push_back(utf8(gen.make(clen, ca)));
        for (int k = 0; k < 6; ++k) owned.push_back(utf8(gen.make(gen.length(70), ca)));
      }
      const std::vector<std::string_view> candidates(owned.begin(), owned.end());
      for (const auto p : scales) {
        for (const auto fold : folds) {
          const V got = batch(query, candidates, fold, p);
          ASSERT_EQ(got.size(), candidates.size());
          for (Size i = 0; i < candidates.size(); ++i) {
            ASSERT_TRUE(same_bits(got[i], pairwise(query, candidates[i], p, fold)))
                << query << " | " << candidates[i];
            ASSERT_TRUE(same_bits(got[i], pairwise(candidates[i], query, p, fold)))
                << candidates[i] << " | " << query;
          }
        }
      }
    }
  }
}

// A caller that knows every candidate is ASCII says so, and the engine skips
// its own check: the same bits as jaro_winkler(), for empty candidates,
// candidates on both sides of the lanes' 64 bytes, lists longer than a
// sorting chunk, folding, and a query off the ASCII path.
TEST(JaroWinklerBatch, CandidatesKnownToBeAsciiEqualPairwise) {
  const std::vector<std::string> owned = testing::ascii_batch_candidates(32);
  const std::vector<std::string_view> candidates(owned.begin(), owned.end());
  for (const std::u32string& query_cps :
       {std::u32string(U"aXbc"), std::u32string(U"Zyxcab\u00e9"), std::u32string()}) {
    const std::string query = utf8(query_cps);
    for (const std::optional<bool> fold : {std::optional<bool>{}, std::optional<bool>{true}}) {
      V got(candidates.size());
      ASSERT_FALSE(jaro_winkler_batch(query, candidates, 0.2, fold, got, CandidateBytes::kAllAscii));
      for (Size i = 0; i < candidates.size(); ++i) {
        ASSERT_TRUE(same_bits(got[i], pairwise(query, candidates[i], 0.2, fold)))
            << query << " | " << candidates[i];
      }
    }
  }
}

// Batches of a query of each length over each alphabet, folded and not,
// against the plain reference on the prepared strings, bit for bit. The
// candidates: each length over each alphabet, then the query itself and
// another string of its alphabet and length, which share many code points
// with it.
void expect_batches_equal_reference(RandomStrings& gen, std::span<const std::u32string> alphabets,
                                    std::span<const Size> query_lengths, std::span<const Size> candidate_lengths) {
  for (const auto& qa : alphabets) {
    for (const Size qlen : query_lengths) {
      const std::string query = utf8(gen.make(qlen, qa));
      std::vector<std::string> owned;
      for (const auto& ca : alphabets) {
        for (const Size clen : candidate_lengths) owned.push_back(utf8(gen.make(clen, ca)));
      }
      owned.push_back(query);
      owned.push_back(utf8(gen.make(qlen, qa)));
      const std::vector<std::string_view> candidates(owned.begin(), owned.end());
      for (const bool fold : {false, true}) {
        const auto prepared = [&](std::string_view s) { return testing::prepared_code_points(s, fold); };
        const V got = batch(query, candidates, fold);
        ASSERT_EQ(got.size(), candidates.size());
        for (Size i = 0; i < candidates.size(); ++i) {
          const double expected = testing::reference_jaro_winkler(prepared(query), prepared(candidates[i]), 0.1);
          ASSERT_TRUE(same_bits(got[i], expected)) << query << " | " << candidates[i] << " fold " << fold;
        }
      }
    }
  }
}

// The prepared query (folded, read and tabulated once) against the plain
// reference on the prepared strings: queries and candidates on both sides of
// one and two words, ASCII against non-ASCII, and folding that changes
// lengths (U+0130 lowercases to two code points, U+212A KELVIN SIGN to ASCII
// k, a final capital sigma by its context).
TEST(JaroWinklerBatch, PreparedQueryEqualsReference) {
  RandomStrings gen(2026);
  const std::u32string alphabets[] = {U"kKaA", U"kK\u212a\u0130i\u00e9\u00c9\u03a3\u03c3 ",
                                      U"\u0430\u0410b\U0001F600"};
  const Size query_lengths[] = {1, 40, 64, 65, 128, 129, 300};
  const Size candidate_lengths[] = {1, 16, 17, 63, 64, 65, 128, 129, 260};
  expect_batches_equal_reference(gen, alphabets, query_lengths, candidate_lengths);
}

// Queries and candidates over alphabets spread across many blocks (emoji
// queries take the scan, the others the coded lanes), on both sides of one
// word.
TEST(JaroWinklerBatch, WideAlphabetsEqualReference) {
  RandomStrings gen(2027);
  const Size query_lengths[] = {1, 9, 16, 17, 40, 63, 64, 65};
  const Size candidate_lengths[] = {1, 8, 17, 30, 63, 64, 65, 100};
  expect_batches_equal_reference(gen, testing::wide_alphabets(), query_lengths, candidate_lengths);
}

TEST(JaroWinklerBatch, FoldedAsciiQueryLowercasesNonAsciiCandidatesFully) {
  // The ASCII query is tabulated once; a non-ASCII candidate must still be
  // lowercased in full, so that KELVIN SIGN meets the query's k and U+0130
  // counts as two code points.
  const struct {
    std::string query, candidate;
    double expected;
  } cases[] = {
      {"kelvin", "\u212aELVIN", 1.0},
      {"kelvin", "\u212aelvin", 1.0},
      {"i", "\u0130", pairwise("i", "\u0130", std::nullopt, true)},
      {"istanbul", "\u0130STANBUL", pairwise("istanbul", "\u0130STANBUL", std::nullopt, true)},
  };
  for (const auto& c : cases) {
    const V got = batch(c.query, {c.candidate}, true);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(same_bits(got[0], c.expected)) << c.query << " | " << c.candidate;
    const double reference = testing::reference_jaro_winkler(testing::prepared_code_points(c.query),
                                                             testing::prepared_code_points(c.candidate), 0.1);
    EXPECT_TRUE(same_bits(got[0], reference));
  }
  // Folded, U+0130 is "i" and a combining dot: against "istanbul" the length
  // is 9, not 8, so the score is not 1.0.
  EXPECT_LT(batch("istanbul", {"\u0130STANBUL"}, true)[0], 1.0);
}

// The literal scan over the prepared code points, with the empty rules.
double literal(std::string_view query, std::string_view candidate, bool fold, double p = 0.1) {
  const std::string q = fold ? detail::lowercase(query) : std::string(query);
  const std::string c = fold ? detail::lowercase(candidate) : std::string(candidate);
  if (q.empty()) return c.empty() ? 1.0 : 0.0;
  if (c.empty()) return 0.0;
  return detail::literal_score(q, c, p);
}

// Candidates that are not ASCII, and every candidate of a query that is not,
// scored in the lanes through the query's codes, or as their own code points
// below 256 for a query of such code points, against the literal scan and
// jaro_winkler(). Each list is taken once and repeated past one sorting
// chunk, so that the lanes hold full groups of coded and uncoded candidates.
TEST(JaroWinklerBatch, CodedCandidatesEqualLiteralScan) {
  std::u32string many;  // 60 distinct code points: their codes reach the space, digits and punctuation
  for (char32_t c = 0x0621; many.size() < 60; ++c) many += c;
  const std::string many_letters = utf8(many);
  const std::string e64 = utf8(U"\u00e9" + std::u32string(63, U'b'));
  const std::string e63 = utf8(U"\u00e9" + std::u32string(62, U'b'));
  const std::string e65 = utf8(U"\u00e9" + std::u32string(64, U'b'));
  const std::string i63 = utf8(U"\u0130" + std::u32string(62, U'\u00e9'));  // 64 when folded
  const std::string i64 = utf8(U"\u0130" + std::u32string(63, U'\u00e9'));  // 65 when folded
  const std::string b64(64, 'b');
  const struct {
    std::string query;
    std::vector<std::string> candidates;
  } cases[] = {
      // Code points the query lacks share one code: here \u00f6, \u00fc, NUL, and
      // SOH, whose byte codes the query's \u00e9 and so must be coded itself.
      {utf8(U"\u00e9a"),
       {utf8(U"\u00f6\u00fca"), utf8(U"\u00fc\u00f6a\u00e9"), std::string("\1a", 2), std::string("a\1", 2),
        std::string("\0\1\u00e9a", 5), utf8(U"\u00e9\u00f6\u00fc"), "a", "A", utf8(U"\u00c9A")}},
      // Prefixes that start with, or stop at, a code point that is not ASCII.
      {utf8(U"\u00f1and\u00fa"),
       {utf8(U"\u00f1andu"), utf8(U"\u00f1ax d\u00fa"), utf8(U"nand\u00fa"), "nandu", utf8(U"\u00d1AND\u00da"),
        utf8(U"\u00f1\u00f1and\u00fa")}},
      // Folding that the coder declines: U+0130 lengthens, capital sigma
      // lowercases by its context.
      {utf8(U"\u0130stanbul"), {utf8(U"\u0130STANBUL"), "istanbul", utf8(U"i\u0307stanbul"), "ISTANBUL"}},
      {utf8(U"\u03a3\u0391\u03a3"),
       {utf8(U"\u03c3\u03b1\u03c2"), utf8(U"\u03a3\u0391\u03a3"), utf8(U"\u03a3\u0391\u03a3 \u0391"),
        utf8(U"\u03c3\u03b1\u03c3"), utf8(U"\u0391\u03a3\u0391")}},
      // An ASCII query with candidates that are not ASCII.
      {"martha",
       {utf8(U"m\u00e1rtha"), utf8(U"M\u00c1RTHA"), "marhta", utf8(U"\u212aMARTHA"), utf8(U"\u0430rtha")}},
      // ASCII candidates whose digits and punctuation are codes of the
      // query's other code points.
      {many_letters + "a", {"a1 2", "#$%a", "a!", utf8(many.substr(0, 8)) + "a", utf8(many.substr(3, 50) + U"1")}},
      // Queries and candidates around the lanes' limit of 64 code points.
      {utf8(U"\u00e9"), {utf8(U"\u00e9"), "e", b64, e63, e64, e65}},
      {e63, {e63, e64, e65, b64, utf8(U"\u00e9b")}},
      {e64, {e63, e64, e65, b64, utf8(U"\u00e9b")}},
      {e65, {e63, e64, e65, b64}},
      {i63, {i63, i64, e64, utf8(U"i\u0307")}},
      {i64, {i63, i64, e64}},
      // Code points of three and four bytes, which the query lacks, beside
      // shorter ones; a query that has them takes the scan.
      {utf8(U"\u00e9\u0430a"),
       {utf8(U"\u4e2d\u00e9"), utf8(U"\U0001F600\u0430a"), utf8(U"\u4e2dA\u00c9"), utf8(U"\u212aA")}},
      // Candidates of more than 64 bytes but fewer code points, coded
      // without a look at their shape: with and without code points of
      // three bytes, first or after a whole block.
      {utf8(U"\u00e9\u0430a"),
       {utf8(std::u32string(22, U'\u4e2d')), utf8(U"ab" + std::u32string(30, U'\u00c9') + U"\u4e2d"),
        utf8(U"a\u0430" + std::u32string(40, U'\u00e9')), utf8(std::u32string(33, U'\u0410'))}},
      {utf8(U"\u4e2d\u00e9\U0001F600"), {utf8(U"\u4e2d\u00e9"), utf8(U"\U0001F600\u00e9"), utf8(U"\u00e9\u4e2d")}},
      // A query of three-byte code points takes the lanes: its neighbours
      // and four-byte code points are not its own.
      {utf8(U"\u4e2d\u6587\u5b57a"),
       {utf8(U"\u4e2d\u6587"), utf8(U"\u6587\u4e2d\u5b57a"), utf8(U"\u4e2e\u6586\u5b58a"),
        utf8(U"\u4e2d\U0001F600a"), "a", utf8(U"\u5b57\u5b57\u5b57\u5b57\u4e2d")}},
      // A query below U+0100 (capitals too, for folding) against candidates
      // with code points above it, some of which lowercase into it: KELVIN
      // SIGN to k, U+0178 to \u00ff; and \u00b5, \u00d7, \u00df, which
      // have no lowercase of their own.
      {utf8(U"K\u00c9\u00ff\u00b5\u00df\u00d7"),
       {utf8(U"\u212a\u00c9\u0178\u00b5"), utf8(U"k\u00e9\u00ff\u039c\u00df\u00d7"), utf8(U"\u0130k\u00e9"),
        utf8(U"\u03a3k\u00e9\u03a3"), utf8(U"\u4e2dK\u00c9\u00ff"), utf8(U"K\u00c9\u0178\u00d7\u00df\u00b5"),
        utf8(U"\u00dfk\u00e9"),
        // Code points whose low byte is one of the query's, folded or not.
        utf8(U"\u014b\u01c9\u016b\u01e9\u01ff\u00ff")}},
  };
  for (const auto& c : cases) {
    std::vector<std::string_view> list;
    while (list.size() <= 600)
      for (const std::string& s : c.candidates) list.push_back(s);
    list.push_back("");
    for (const bool fold : {false, true}) {
      for (const double p : {0.1, 0.25}) {
        const V got = batch(c.query, list, fold, p);
        ASSERT_EQ(got.size(), list.size());
        for (Size i = 0; i < list.size(); ++i) {
          ASSERT_TRUE(same_bits(got[i], literal(c.query, list[i], fold, p)))
              << c.query << " | " << list[i] << " fold " << fold << " p " << p;
          ASSERT_TRUE(same_bits(got[i], pairwise(c.query, list[i], p, fold))) << c.query << " | " << list[i];
        }
      }
    }
  }
  // Two absent code points never match each other, and SOH never meets the
  // query's code point whose code it is.
  EXPECT_EQ(batch(utf8(U"\u00e9a"), {utf8(U"\u00f6\u00fc"), std::string("\1\1", 2), utf8(U"\u4e2d\U0001F600")}),
            (V{0.0, 0.0, 0.0}));
}

// A batch call allocates per call, never per candidate: the lanes' buffer,
// the query's codes and the scan's scratch are made once, so a call with
// fifty copies of a list counts the allocations of a call with one. The
// list holds candidates for every route: ASCII ones read as they are, empty,
// accented ones rewritten below 256 or coded, and ones too long for the
// lanes, of which one is too long for the scan's own buffers; the queries
// are ASCII (of 64 bytes, too), accented Latin with Cyrillic, and too long
// for the lanes.
TEST(JaroWinklerBatch, AllocationsPerCallDoNotGrowWithTheCandidates) {
  const std::string queries[] = {"Saturday and Sunday", std::string(64, 'x'), "Gr\u00e4fin \u0417\u043e\u044f",
                                 std::string(80, 'q') + "\u00e9"};
  const std::vector<std::string> list = {"SUNDAY",
                                         "saturday and monday",
                                         "",
                                         std::string(63, 'x') + "y",
                                         "SATURDAY AND SUNDAY\u00c9",
                                         "\u0417\u043e\u044f Gr\u00e4fin",
                                         std::string(100, 'x'),
                                         std::string(300, 'S') + "\u00c9"};
  for (const std::string& query : queries) {
    for (const bool fold : {false, true}) {
      const auto batch = detail::JaroWinklerBatch::create(query, std::nullopt, fold);
      ASSERT_TRUE(batch.ok());
      const auto allocations_for = [&](Size copies) {
        std::vector<std::string_view> cands;
        for (Size k = 0; k < copies; ++k) cands.insert(cands.end(), list.begin(), list.end());
        std::vector<double> out(cands.size());
        const testing::AllocationCount allocs;
        batch.value().similarities(cands, out);
        const std::size_t count = allocs.count();
        for (Size i = 0; i < cands.size(); ++i) {
          EXPECT_TRUE(same_bits(out[i], pairwise(query, cands[i], std::nullopt, fold)))
              << query << " | " << cands[i];
        }
        return count;
      };
      // The first call of the process also builds the tables made once.
      (void)allocations_for(1);
      const std::size_t once = allocations_for(1);
      EXPECT_EQ(allocations_for(50), once) << query << " fold " << fold;
      // The counter sees the batch's own allocations.
      EXPECT_GT(once, 0u) << query << " fold " << fold;
    }
  }
}

}  // namespace
}  // namespace quillmatch
