#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "alloc_counter.h"
#include "batch_checks.h"
#include "distance/distance_engine.h"
#include "distance/distance_lanes.h"
#include "quillmatch/damerau_batch.h"
#include "quillmatch/damerau_bp.h"
#include "quillmatch/levenshtein_batch.h"
#include "quillmatch/levenshtein_bp.h"
#include "random_strings.h"
#include "reference.h"
#include "text/lowercase.h"
#include "text/query_codes.h"
#include "text/utf8.h"

namespace quillmatch {
namespace {

using testing::RandomStrings;
using testing::utf8;

std::vector<Size> lev(std::string_view q, std::vector<std::string_view> c, std::optional<bool> fold = {}) {
  return levenshtein_batch(q, c, fold);
}
std::vector<Size> osa(std::string_view q, std::vector<std::string_view> c, std::optional<bool> fold = {}) {
  return damerau_batch(q, c, fold);
}
using V = std::vector<Size>;

TEST(DistanceBatch, KnownDistances) {
  const std::vector<std::string_view> sat = {"sunday", "", "SATURDAY", "saturday", "\u00e9"};
  EXPECT_EQ(lev("saturday", sat), (V{3, 8, 8, 0, 8}));
  EXPECT_EQ(lev("saturday", sat, true), (V{3, 8, 0, 0, 8}));
  EXPECT_EQ(osa("saturday", sat), (V{3, 8, 8, 0, 8}));
  EXPECT_EQ(osa("saturday", sat, true), (V{3, 8, 0, 0, 8}));
  EXPECT_EQ(lev("abc", {}), V{});
  EXPECT_EQ(osa("abc", {}), V{});

  EXPECT_EQ(osa("abcd", {"acbd", "badc", "dcba", "ABDC"}), (V{1, 2, 3, 4}));
  EXPECT_EQ(osa("ABCD", {"acbd", "badc", "dcba", "abdc"}, true), (V{1, 2, 3, 1}));
  EXPECT_EQ(osa("ca", {"abc", "ac", "CA"}, true), (V{3, 1, 0}));
  EXPECT_EQ(osa("abcd", {"acbd", "acbd", "badc"}), (V{1, 1, 2}));

  for (auto f : {lev, osa}) {
    EXPECT_EQ(f("cafe", {"CAF\u00c9", "caf\u00e9", "CAFE"}, true), (V{1, 1, 0}));
    EXPECT_EQ(f("cafe", {"CAF\u00c9", "caf\u00e9", "CAFE"}, false), (V{4, 1, 4}));
    EXPECT_EQ(f("Stra\u00dfe", {"STRASSE", "strasse", "stra\u00dfe"}, true), (V{2, 2, 0}));
    EXPECT_EQ(f(std::string(64, 'a'), {std::string(63, 'a') + "b"}, {}), V{1});
    EXPECT_EQ(f(std::string(65, 'a'), {std::string(64, 'a') + "b"}, {}), V{1});
  }
}

TEST(DistanceBatch, EmptyQueryMatchesPairwiseEvenWhenFoldingChangesLength) {
  // U+0130 lowercases to two code points, so the folded distance is 2.
  const std::vector<std::string_view> c = {"\u0130", "abc", "", "\u00c9x"};
  EXPECT_EQ(lev("", c, true), (V{2, 3, 0, 2}));
  EXPECT_EQ(osa("", c, true), (V{2, 3, 0, 2}));
  EXPECT_EQ(lev("", c), (V{1, 3, 0, 2}));
  EXPECT_EQ(osa("", c), (V{1, 3, 0, 2}));
}

TEST(DistanceBatch, EqualsPairwise) {
  RandomStrings gen(2024);
  const std::u32string alphabets[] = {U"abAB",
                                      U"abcdefgh",
                                      U"aA\u00e9\u00c9\u0130\u03a3 ",
                                      U"xy\u20ac\U0001F600",
                                      U"kK\u212a\u0430\u0410\u0431",
                                      U"a\u0430\u03b1\u4e2d\u0100\u00e9\u03a3"};
  for (const auto& qa : alphabets) {
    for (const Size qlen : {0, 1, 5, 30, 63, 64, 65, 100}) {
      const std::string query = utf8(gen.make(qlen, qa));
      std::vector<std::string> owned;
      for (const auto& ca : alphabets)
        for (int k = 0; k < 8; ++k) owned.push_back(utf8(gen.make(gen.length(k < 6 ? 20 : 90), ca)));
      const std::vector<std::string_view> cands(owned.begin(), owned.end());
      for (const std::optional<bool> fold :
           {std::optional<bool>{}, std::optional<bool>{false}, std::optional<bool>{true}}) {
        ASSERT_NO_FATAL_FAILURE(testing::expect_batches_equal_pairwise(query, cands, fold));
      }
    }
  }
}

// A caller that knows every candidate is ASCII says so, and the engine skips
// its own check: the scores are the pairwise ones all the same, for empty
// candidates, candidates on both sides of the lanes' 64 bytes, lists longer
// than a sorting chunk, folding, a query off the ASCII path and one of the
// multi-word lanes.
TEST(DistanceBatch, CandidatesKnownToBeAsciiEqualPairwise) {
  const std::vector<std::string> owned = testing::ascii_batch_candidates(31);
  const std::vector<std::string_view> cands(owned.begin(), owned.end());
  for (const std::u32string& query_cps : {std::u32string(U"aXbc"), std::u32string(U"Zyxcab\u00e9"),
                                          std::u32string(), testing::RandomStrings(8).make(100, U"abcXYZ")}) {
    const std::string query = utf8(query_cps);
    for (const std::optional<bool> fold : {std::optional<bool>{}, std::optional<bool>{true}}) {
      V l(cands.size()), d(cands.size());
      levenshtein_batch(query, cands, fold, l, CandidateBytes::kAllAscii);
      damerau_batch(query, cands, fold, d, CandidateBytes::kAllAscii);
      ASSERT_NO_FATAL_FAILURE(
          testing::expect_distances(testing::pairwise_distances(query, cands, fold), l, d, query, cands, fold,
                                    "candidates known to be ASCII"));
    }
  }
}

// Every lane kernel this machine can run, against levenshtein_bp and
// damerau_bp one candidate at a time: groups of equal and of very different
// lengths, partial last groups, queries on both sides of 16 and of 32
// bytes, and lists longer than one sorting chunk.
TEST(DistanceBatch, LaneKernelsEqualPairwise) {
  RandomStrings gen(77);
  const std::u32string alphabet = U"abcAB";
  std::vector<std::string> owned;
  for (int k = 0; k < 1500; ++k) owned.push_back(utf8(gen.make(1 + gen.length(k % 7 == 0 ? 63 : 11), alphabet)));
  const std::vector<std::string_view> cands(owned.begin(), owned.end());
  for (const Size qlen : {1, 2, 9, 16, 17, 31, 32, 33, 63, 64}) {
    const std::string query = utf8(gen.make(qlen, alphabet));
    for (const bool fold : {false, true}) {
      const detail::AsciiMasks masks =
          fold ? detail::AsciiMasks::of_either_case(query) : detail::AsciiMasks::of(query);
      const testing::PairwiseDistances want = testing::pairwise_distances(query, cands, fold);
      for (const Size count : {Size{1}, Size{3}, Size{8}, Size{13}, Size{16}, Size{17}, Size{33}, cands.size()}) {
        std::vector<detail::LaneInput> items;
        for (Size i = 0; i < count; ++i) items.push_back({cands[i].data(), cands[i].size()});
        ASSERT_NO_FATAL_FAILURE(testing::for_each_lane_tier([&](std::size_t k) {
          V l(count), d(count);
          detail::all_lane_kernels<detail::Edits::kLevenshtein>()[k](masks, qlen, items, l.data());
          detail::all_lane_kernels<detail::Edits::kTranspositions>()[k](masks, qlen, items, d.data());
          testing::expect_distances(want, l, d, query, cands, fold, "kernel " + std::to_string(k));
        }));
      }
      ASSERT_NO_FATAL_FAILURE(testing::expect_batches_equal_pairwise(query, cands, fold));
    }
  }
}

// The multi-word lane kernels, held the same way: queries on both sides of
// two words and up to the widest the lanes take, some holding a code point
// that no candidate does; ASCII candidates from 1 byte to well past the
// query's length in one list, so that groups of unequal length occur, and
// partial last groups. The batch over the same list, with candidates the
// lanes leave to the scan (empty, not ASCII, longer than the lanes take).
TEST(DistanceBatch, MultiWordLaneKernelsEqualPairwise) {
  RandomStrings gen(65);
  const std::u32string alphabet = U"abcAB";
  std::vector<std::string> owned;
  for (int k = 0; k < 600; ++k) {
    const Size len = k % 5 == 0 ? 1 + gen.length(700) : 60 + gen.length(80);
    owned.push_back(utf8(gen.make(len, alphabet)));
  }
  const Size lanes = owned.size();
  for (const Size len : {Size{0}, detail::kMaxMultiWordLaneLength, detail::kMaxMultiWordLaneLength + 1})
    owned.push_back(utf8(gen.make(len, alphabet)));
  owned.push_back(utf8(gen.make(70, U"abcAB\u0436\u0416")));
  const std::vector<std::string_view> cands(owned.begin(), owned.end());
  std::vector<detail::LaneInput> all_items;
  for (Size i = 0; i < lanes; ++i) all_items.push_back({cands[i].data(), cands[i].size()});
  const Size widest = detail::kMaxLaneWords * detail::kWordBits;
  for (const Size qlen : {Size{65}, Size{127}, Size{128}, Size{129}, Size{300}, widest}) {
    for (const std::u32string& qa : {alphabet, std::u32string(U"abcAB\u0436\u0416")}) {
      const std::string query = utf8(gen.make(qlen, qa));
      for (const bool fold : {false, true}) {
        const testing::PairwiseDistances want = testing::pairwise_distances(query, cands, fold);
        const std::string prepared = fold ? detail::lowercase(query) : query;
        const detail::MultiWordTable table(detail::code_points(prepared));
        const detail::LaneRows rows = detail::lane_rows_of(table, fold);
        for (const Size count : {Size{1}, Size{3}, Size{8}, Size{13}, Size{17}, lanes}) {
          const std::span<const detail::LaneInput> items(all_items.data(), count);
          ASSERT_NO_FATAL_FAILURE(testing::for_each_lane_tier([&](std::size_t k) {
            V l(count), d(count);
            detail::all_multi_word_lane_kernels<detail::Edits::kLevenshtein>()[k](rows, qlen, items, l.data());
            detail::all_multi_word_lane_kernels<detail::Edits::kTranspositions>()[k](rows, qlen, items, d.data());
            testing::expect_distances(want, l, d, query, cands, fold, "kernel " + std::to_string(k));
          }));
        }
        EXPECT_EQ(levenshtein_batch(query, cands, fold), want.lev) << query;
        EXPECT_EQ(damerau_batch(query, cands, fold), want.osa) << query;
      }
    }
  }
}

// Candidates that are not ASCII against queries of the multi-word lanes, in
// the lanes through the codes of the query's code points: queries on both
// sides of two words, candidates holding code points the query lacks, that
// folding lengthens (U+0130) or that are too long for the codes, and a
// query with too many distinct code points for codes at all.
TEST(DistanceBatch, CodedMultiWordCandidatesEqualPairwise) {
  RandomStrings gen(129);
  const std::u32string query_alphabet = U"ab\u0430\u0431\u0432\u0410\u0411\u00e9\u03a3";
  const std::u32string candidate_alphabet = query_alphabet + U"\u0436\u0130\u20ac\U0001F600A";
  std::vector<std::string> owned;
  for (int k = 0; k < 700; ++k) {
    const Size len = k % 7 == 0 ? 1 + gen.length(300) : 50 + gen.length(100);
    owned.push_back(utf8(gen.make(len, k % 3 == 0 ? query_alphabet : candidate_alphabet)));
  }
  owned.push_back("");
  owned.push_back("ab");
  const std::vector<std::string_view> cands(owned.begin(), owned.end());
  std::u32string many;
  for (char32_t c = 0x4e00; many.size() < 200; ++c) many += c;
  std::vector<std::string> queries;
  for (const Size qlen : {65, 128, 129, 300}) queries.push_back(utf8(gen.make(qlen, query_alphabet)));
  queries.push_back(utf8(many + gen.make(100, query_alphabet)));
  for (const std::string& query : queries) {
    for (const bool fold : {false, true}) {
      ASSERT_NO_FATAL_FAILURE(testing::expect_batches_equal_pairwise(query, cands, fold));
    }
  }
}

// An ASCII query folded against candidates that lowercase to ASCII only
// when lowercased in full: the Kelvin sign is 'k' then, U+0130 two code
// points, and the either-case table of the query knows neither.
TEST(DistanceBatch, FoldedAsciiQueryLowercasesOtherCandidatesInFull) {
  const std::vector<std::string_view> c = {"\u212aELVIN", "\u212a", "\u0130", "KELVIN", "kelvin\u0130"};
  EXPECT_EQ(lev("kelvin", c, true), (V{0, 5, 5, 0, 2}));
  EXPECT_EQ(osa("kelvin", c, true), (V{0, 5, 5, 0, 2}));
  EXPECT_EQ(lev("kelvin", c, false), (V{6, 6, 6, 6, 1}));
  EXPECT_EQ(lev("i", {"\u0130"}, true), V{1});
}

// A two-byte code point whose lowercase takes three bytes (U+023A, whose
// lowercase is U+2C65): folding, the coder declines it, and the candidate
// is lowercased in full.
TEST(DistanceBatch, FoldedCandidateWhoseLowercaseIsLongerInBytes) {
  const std::vector<std::string_view> c = {"\u023ab", "\u023a", "\u2c65b", "ab"};
  EXPECT_EQ(lev("\u2c65b", c, true), (V{0, 1, 0, 1}));
  EXPECT_EQ(osa("\u2c65b", c, true), (V{0, 1, 0, 1}));
  EXPECT_EQ(lev("\u2c65b", c, false), (V{1, 2, 0, 1}));
}

std::u32string decoded(std::string_view s) {
  const std::vector<char32_t> cps = detail::code_points(s);
  return std::u32string(cps.begin(), cps.end());
}

// Non-ASCII candidates of a short query run in the lanes over the query's
// codes: every result is the plain dynamic programming over the prepared
// code points and the pairwise measure's. Queries on both sides of 16 and
// 64 code points in several scripts; candidates that mix ASCII and others
// in one list longer than a sorting chunk, hold code points the query
// lacks, change length when folded, and lie on both sides of the lane limit.
TEST(DistanceBatch, CodedCandidatesEqualReference) {
  RandomStrings gen(1313);
  const std::u32string latin1 = U"ab\u00e9\u00c9\u00fc\u00dc\u00df\u00ff";
  const std::u32string cyrillic = U"\u0430\u0431\u0432\u0410\u0411\u0412";
  const std::u32string cjk = U"\u4e2d\u6587\u5b57\u4e00\U00020000";
  const std::u32string mixed = U"aZ\u00e9\u0430\u03a3\u03c3\u4e2d\u0130\u212a\U0001F600 ";
  const std::u32string alphabets[] = {latin1, cyrillic, cjk, mixed};
  // Candidate lengths 1-20, and around the lane limit of 64 code points
  // (65, and 64 of four bytes each, 256 bytes).
  std::vector<std::string> owned;
  for (const auto& ca : alphabets) {
    const std::u32string wider = ca + U"xyKQ\u00e8\u0440\u4e8c\U0001F601";  // with code points absent from queries
    for (int k = 0; k < 150; ++k) owned.push_back(utf8(gen.make(1 + gen.length(19), k % 3 ? ca : wider)));
    for (const Size len : {63, 64, 65}) owned.push_back(utf8(gen.make(len, ca)));
    owned.push_back(utf8(std::u32string(64, U'\U0001F600')));
    owned.push_back(utf8(std::u32string(63, U'\U0001F600') + U"\u0130"));  // 65 when folded
    owned.push_back(utf8(U"\u03a3a\u03a3 \u03a3"));                        // final sigma
    owned.push_back("Ascii");
    owned.push_back("");
  }
  const std::vector<std::string_view> cands(owned.begin(), owned.end());
  for (const auto& qa : alphabets) {
    for (const Size qlen : {1, 16, 17, 63, 64, 65}) {
      const std::string query = utf8(gen.make(qlen, qa));
      for (const bool fold : {false, true}) {
        const V l = levenshtein_batch(query, cands, fold);
        const V d = damerau_batch(query, cands, fold);
        const std::u32string q = decoded(fold ? detail::lowercase(query) : query);
        for (Size i = 0; i < cands.size(); ++i) {
          const std::u32string c = decoded(fold ? detail::lowercase(cands[i]) : std::string(cands[i]));
          ASSERT_EQ(l[i], testing::levenshtein_dp(q, c)) << query << " | " << cands[i] << " fold " << fold;
          ASSERT_EQ(d[i], testing::osa_dp(q, c)) << query << " | " << cands[i] << " fold " << fold;
        }
        ASSERT_NO_FATAL_FAILURE(
            testing::expect_distances(testing::pairwise_distances(query, cands, fold), l, d, query, cands, fold,
                                      "batch"));
      }
    }
  }
}

// Folded text without case is taken as it is, text with one changing code
// point anywhere is lowercased: caseless candidates (ideographs, Hangul,
// emoji, text already lowercase) and the same with one capital put in at a
// random place, of every length from the short lanes through the lanes'
// limits to the scan, against queries on each route. Every distance is the
// plain dynamic programming over the lowercase.
TEST(DistanceBatch, FoldedCaselessAndCasedCandidatesEqualReference) {
  RandomStrings gen(2626);
  const std::u32string& caseless = testing::kCaseless;
  std::vector<std::string> owned;
  for (int k = 0; k < 240; ++k) {
    const Size lengths[] = {1 + gen.length(19), 60 + gen.length(8), 250 + gen.length(12), 300 + gen.length(400)};
    std::u32string text = gen.make(lengths[k % 4], caseless);
    if (k % 3 != 0) testing::put_capital(text, gen);
    owned.push_back(utf8(text));
  }
  const std::vector<std::string_view> cands(owned.begin(), owned.end());
  const std::string queries[] = {
      "kelvin",                                          // ASCII lanes
      utf8(gen.make(12, caseless)),                      // coded lanes
      utf8(U"\u4e2d\u6587A\u03a3"),                      // a query that folding changes
      utf8(gen.make(100, caseless)),                     // multi-word lanes
      utf8(gen.make(100, caseless) + U"\u0414\U00010400"),
  };
  for (const std::string& query : queries) {
    const V l = levenshtein_batch(query, cands, true);
    const V d = damerau_batch(query, cands, true);
    const std::u32string q = decoded(detail::lowercase(query));
    for (Size i = 0; i < cands.size(); ++i) {
      const std::u32string c = decoded(detail::lowercase(cands[i]));
      ASSERT_EQ(l[i], testing::levenshtein_dp(q, c)) << query << " | " << cands[i];
      ASSERT_EQ(d[i], testing::osa_dp(q, c)) << query << " | " << cands[i];
    }
    ASSERT_NO_FATAL_FAILURE(testing::expect_distances(testing::pairwise_distances(query, cands, true), l, d, query,
                                                      cands, true, "batch"));
  }
}

// Long candidates of code points below 256 against a long query of them,
// in the multi-word lanes up to their limit of 1,024 code points and
// scanned beyond: accented Latin of 255 to 257 code points (past the codes'
// slots), 1,023 to 1,025 (the lanes' limit), 2,048 bytes and one more, with
// a code point of 256 or more somewhere (which the rewriting declines),
// folded and not, in lists longer than a chunk; queries of code points
// below 256 (their own codes), with U+00FF, with all 128 from U+0080 on
// (which leave no code for the others), and with one of 256 or more. Every
// distance is the plain dynamic programming's.
TEST(DistanceBatch, LongLatin1CandidatesEqualReference) {
  RandomStrings gen(2627);
  const std::u32string latin1 = U"ab \u00e9\u00c9\u00fc\u00dc\u00df\u00e0\u00c0\u00b5";
  std::vector<std::string> owned;
  for (const Size len : {1, 64, 200, 255, 256, 257, 600, 1023, 1024, 1025}) {
    owned.push_back(utf8(gen.make(len, latin1)));
    owned.push_back(utf8(gen.make(len, latin1 + U"\u00ff")));
    std::u32string wide = gen.make(len, latin1);
    wide[gen.length(len - 1)] = U'\u0101';
    owned.push_back(utf8(wide));
  }
  owned.push_back(utf8(std::u32string(1024, U'\u00e9')));  // 2,048 bytes
  owned.push_back(utf8(std::u32string(1024, U'\u00e9') + U"a"));
  owned.push_back("ascii only");
  owned.push_back("");
  std::u32string upper_half;
  for (char32_t c = 0x80; c < 0x100; ++c) upper_half += c;
  const std::string queries[] = {
      utf8(gen.make(300, latin1)),
      utf8(gen.make(70, latin1) + U"\u00ff"),
      utf8(upper_half),
      utf8(gen.make(70, latin1) + U"\u0101"),
  };
  for (const std::string& query : queries) {
    std::vector<std::string_view> cands;
    while (cands.size() < detail::kLaneChunk + 40) cands.insert(cands.end(), owned.begin(), owned.end());
    for (const bool fold : {false, true}) {
      const V l = levenshtein_batch(query, cands, fold);
      const V d = damerau_batch(query, cands, fold);
      const std::u32string q = decoded(fold ? detail::lowercase(query) : query);
      for (Size i = 0; i < owned.size(); ++i) {
        const std::u32string c = decoded(fold ? detail::lowercase(owned[i]) : owned[i]);
        const Size want_l = testing::levenshtein_dp(q, c), want_d = testing::osa_dp(q, c);
        for (Size at = i; at < cands.size(); at += owned.size()) {
          ASSERT_EQ(l[at], want_l) << "candidate " << i << " at " << at << ", fold " << fold;
          ASSERT_EQ(d[at], want_d) << "candidate " << i << " at " << at << ", fold " << fold;
        }
      }
    }
  }
}

// The bytes that code a non-ASCII query's code points are ASCII code points
// too, and those match nothing in the query, in ASCII candidates and others.
TEST(DistanceBatch, AsciiBytesOfCodesMatchNothing) {
  std::string controls;
  for (char b = 0; b < 0x20; ++b) controls += b;
  const std::string mixed = controls + utf8(U"\u00db");
  const std::vector<std::string_view> c = {controls, mixed, std::string_view("\0\2ya-", 5)};
  for (const std::string query : {utf8(U"\u00db\u00cd"), utf8(U"\u00db\u00cd\u0430\u4e2d\U0001F600x")}) {
    for (const bool fold : {false, true}) {
      ASSERT_NO_FATAL_FAILURE(testing::expect_batches_equal_pairwise(query, c, fold));
    }
  }
  EXPECT_EQ(lev(utf8(U"\u00db\u00cd"), c), (V{32, 33, 5}));
}

// A query that folds to a different number of code points is coded in its
// folded form; a candidate whose folded form leaves the lanes' limit is
// scanned instead.
TEST(DistanceBatch, CodedQueryIsTheFoldedQuery) {
  const std::string i_dot = utf8(U"\u0130");  // two code points when folded
  const std::string at_limit = utf8(std::u32string(32, U'\u0130'));
  const std::string past_limit = utf8(std::u32string(33, U'\u0130'));
  const std::string i_and_dot = utf8(U"i\u0307");
  const std::vector<std::string_view> c = {"i", i_and_dot, i_dot, "I", at_limit, past_limit};
  EXPECT_EQ(lev(i_dot, c, true), (V{1, 0, 0, 1, 62, 64}));
  EXPECT_EQ(osa(i_dot, c, true), (V{1, 0, 0, 1, 62, 64}));
  EXPECT_EQ(lev(i_dot, c, false), (V{1, 2, 0, 1, 31, 32}));
}

// distances() of one engine from several threads at once, on candidates off
// the fast path (folded, non-ASCII), each thread against its own results.
TEST(DistanceBatch, OneEngineFromManyThreads) {
  RandomStrings gen(9);
  std::vector<std::string> owned;
  for (int k = 0; k < 400; ++k)
    owned.push_back(utf8(gen.make(gen.length(40), U"aB\u00e9\u00c9\u0430\u0410\u0130")));
  const std::vector<std::string_view> cands(owned.begin(), owned.end());
  for (const std::string query : {std::string("Abc"), utf8(U"\u00c9t\u0430\u0410"), std::string(70, 'a')}) {
    const detail::DistanceBatch<detail::Edits::kTranspositions> engine(query, true);
    const std::vector<Size> expected = testing::pairwise_distances(query, cands, true).osa;
    std::vector<std::vector<Size>> got(4, std::vector<Size>(cands.size()));
    std::vector<std::thread> threads;
    for (auto& out : got) {
      threads.emplace_back([&] {
        for (int round = 0; round < 20; ++round) engine.distances(cands, out);
      });
    }
    for (auto& t : threads) t.join();
    for (const auto& out : got) EXPECT_EQ(out, expected) << query;
  }
}

// Off the fast path the candidates are folded into one buffer of the call:
// the allocations of a call do not grow with the number of candidates.
TEST(DistanceBatch, PreparedPathAllocatesNoMorePerCandidate) {
  std::vector<std::string> owned;
  for (int k = 0; k < 2000; ++k) owned.push_back(k % 2 ? "M\u00dcLLER" : "m\u00fcller Str\u00f6m");
  const std::vector<std::string_view> cands(owned.begin(), owned.end());
  const detail::DistanceBatch<detail::Edits::kLevenshtein> engine("M\u00fcller", true);
  std::vector<Size> out(cands.size());
  const auto allocations = [&](Size count) {
    testing::AllocationCount allocs;
    engine.distances(std::span(cands).first(count), std::span(out).first(count));
    return allocs.count();
  };
  EXPECT_EQ(allocations(cands.size()), allocations(2));
  EXPECT_EQ(out[0], 6u);
  EXPECT_EQ(out[1], 0u);
}

// An ASCII query's ASCII candidates, in the lanes, empty or too long for
// them, take no heap at all, in chunk after chunk.
TEST(DistanceBatch, AsciiCandidatesOfAnAsciiQueryAllocateNothing) {
  const detail::DistanceBatch<detail::Edits::kLevenshtein> l("Saturday", true);
  const detail::DistanceBatch<detail::Edits::kTranspositions> d("Saturday", true);
  const std::string long_candidate(100, 'x');
  const std::vector<std::string_view> kinds = {"SUNDAY", "sautrday", "", long_candidate};
  std::vector<std::string_view> cands;
  for (int k = 0; k < 300; ++k) cands.insert(cands.end(), kinds.begin(), kinds.end());
  std::vector<Size> lev_out(cands.size());
  std::vector<Size> osa_out(cands.size());
  testing::AllocationCount allocs;
  l.distances(cands, lev_out);
  d.distances(cands, osa_out);
  EXPECT_EQ(allocs.count(), 0u);
  for (Size i = 0; i < cands.size(); ++i) {
    ASSERT_EQ(lev_out[i], (V{3, 2, 8, 100}[i % 4])) << i;
    ASSERT_EQ(osa_out[i], (V{3, 1, 8, 100}[i % 4])) << i;
  }
}

}  // namespace
}  // namespace quillmatch
