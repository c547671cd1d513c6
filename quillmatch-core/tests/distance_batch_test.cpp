#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "alloc_counter.h"
#include "distance_engine.h"
#include "distance_lanes.h"
#include "quillmatch/damerau_batch.h"
#include "quillmatch/damerau_bp.h"
#include "quillmatch/levenshtein_batch.h"
#include "quillmatch/levenshtein_bp.h"
#include "random_strings.h"
#include "reference.h"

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
        const V l = levenshtein_batch(query, cands, fold);
        const V d = damerau_batch(query, cands, fold);
        ASSERT_EQ(l.size(), cands.size());
        ASSERT_EQ(d.size(), cands.size());
        for (Size i = 0; i < cands.size(); ++i) {
          ASSERT_EQ(l[i], levenshtein_bp(query, cands[i], std::nullopt, fold, std::nullopt).value())
              << query << " | " << cands[i];
          ASSERT_EQ(d[i], damerau_bp(query, cands[i], std::nullopt, fold, std::nullopt).value())
              << query << " | " << cands[i];
        }
      }
    }
  }
}

// Every lane kernel this machine can run, against levenshtein_bp and
// damerau_bp one candidate at a time: groups of equal and of very different
// lengths, partial last groups, and lists longer than one sorting chunk.
TEST(DistanceBatch, LaneKernelsEqualPairwise) {
  RandomStrings gen(77);
  const std::u32string alphabet = U"abcAB";
  std::vector<std::string> owned;
  for (int k = 0; k < 1500; ++k) owned.push_back(utf8(gen.make(1 + gen.length(k % 7 == 0 ? 63 : 11), alphabet)));
  const std::vector<std::string_view> cands(owned.begin(), owned.end());
  for (const Size qlen : {1, 2, 9, 63, 64}) {
    const std::string query = utf8(gen.make(qlen, alphabet));
    for (const bool fold : {false, true}) {
      const detail::AsciiMasks masks =
          fold ? detail::AsciiMasks::of_either_case(query) : detail::AsciiMasks::of(query);
      for (const Size count : {Size{1}, Size{3}, Size{8}, Size{13}, cands.size()}) {
        std::vector<detail::LaneInput> items;
        for (Size i = 0; i < count; ++i) items.push_back({cands[i].data(), cands[i].size()});
        for (std::size_t k = 0; k < detail::kLaneLevels; ++k) {
          if (!detail::lane_level_supported(k)) continue;
          std::vector<Size> l(count), d(count);
          detail::all_lane_kernels<detail::Edits::kLevenshtein>()[k](masks, qlen, items, l.data());
          detail::all_lane_kernels<detail::Edits::kTranspositions>()[k](masks, qlen, items, d.data());
          for (Size i = 0; i < count; ++i) {
            ASSERT_EQ(l[i], levenshtein_bp(query, cands[i], std::nullopt, fold, std::nullopt).value())
                << "kernel " << k << ": " << query << " | " << cands[i];
            ASSERT_EQ(d[i], damerau_bp(query, cands[i], std::nullopt, fold, std::nullopt).value())
                << "kernel " << k << ": " << query << " | " << cands[i];
          }
        }
      }
      const V l = levenshtein_batch(query, cands, fold);
      const V d = damerau_batch(query, cands, fold);
      for (Size i = 0; i < cands.size(); ++i) {
        ASSERT_EQ(l[i], levenshtein_bp(query, cands[i], std::nullopt, fold, std::nullopt).value());
        ASSERT_EQ(d[i], damerau_bp(query, cands[i], std::nullopt, fold, std::nullopt).value());
      }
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
    std::vector<Size> expected(cands.size());
    for (Size i = 0; i < cands.size(); ++i)
      expected[i] = damerau_bp(query, cands[i], std::nullopt, true, std::nullopt).value();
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

TEST(DistanceBatch, FastPathAllocatesNothingPerCandidate) {
  const detail::DistanceBatch<detail::Edits::kLevenshtein> l("Saturday", true);
  const detail::DistanceBatch<detail::Edits::kTranspositions> d("Saturday", true);
  testing::AllocationCount allocs;
  const Size sum = l.distance("SUNDAY") + d.distance("sautrday") + l.distance("");
  EXPECT_EQ(allocs.count(), 0u);
  EXPECT_EQ(sum, 3u + 1u + 8u);
}

}  // namespace
}  // namespace quillmatch
