// What the batch and distance tests share: the lane tiers this machine runs,
// the pairwise distances a batch must give, and strings as folding prepares
// them for the references.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lanes/lanes.h"
#include "quillmatch/common.h"
#include "quillmatch/damerau_batch.h"
#include "quillmatch/damerau_bp.h"
#include "quillmatch/levenshtein_batch.h"
#include "quillmatch/levenshtein_bp.h"
#include "text/lowercase.h"
#include "text/utf8.h"

namespace quillmatch::testing {

// Calls check(k) for every lane tier k this machine runs, up to the first
// fatal failure; under ASSERT_NO_FATAL_FAILURE that failure ends the test.
template <class Check>
void for_each_lane_tier(Check check) {
  for (std::size_t k = 0; k < detail::kLaneLevels; ++k) {
    if (!detail::lane_level_supported(k)) continue;
    check(k);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// The code points of s, lowercased first when `fold`: the strings the plain
// references take. lowercase() itself is held against Python's str.lower()
// in lowercase_test.
inline std::u32string prepared_code_points(std::string_view s, bool fold = true) {
  const std::vector<char32_t> cps = detail::code_points(fold ? detail::lowercase(s) : std::string(s));
  return {cps.begin(), cps.end()};
}

// levenshtein_bp() and damerau_bp() of the query and each candidate, with no
// limit or cutoff: what every batch path must give.
struct PairwiseDistances {
  std::vector<Size> lev;
  std::vector<Size> osa;
};
inline PairwiseDistances pairwise_distances(std::string_view query, std::span<const std::string_view> cands,
                                            std::optional<bool> fold) {
  PairwiseDistances out;
  for (const std::string_view c : cands) {
    out.lev.push_back(levenshtein_bp(query, c, std::nullopt, fold, std::nullopt).value());
    out.osa.push_back(damerau_bp(query, c, std::nullopt, fold, std::nullopt).value());
  }
  return out;
}

// `lev` and `osa`, from some batch path that `where` names, are the
// pairwise distances `want` of the first lev.size() candidates.
inline void expect_distances(const PairwiseDistances& want, std::span<const Size> lev, std::span<const Size> osa,
                             std::string_view query, std::span<const std::string_view> cands,
                             std::optional<bool> fold, const std::string& where) {
  ASSERT_EQ(lev.size(), osa.size()) << where;
  ASSERT_LE(lev.size(), cands.size()) << where;
  ASSERT_EQ(want.lev.size(), cands.size()) << where;
  for (Size i = 0; i < lev.size(); ++i) {
    ASSERT_EQ(lev[i], want.lev[i]) << where << ", Levenshtein, fold " << fold.value_or(false) << ": " << query
                                   << " | " << cands[i];
    ASSERT_EQ(osa[i], want.osa[i]) << where << ", OSA, fold " << fold.value_or(false) << ": " << query << " | "
                                   << cands[i];
  }
}

// levenshtein_batch() and damerau_batch() of the query and the candidates
// are the pairwise distances.
inline void expect_batches_equal_pairwise(std::string_view query, std::span<const std::string_view> cands,
                                          std::optional<bool> fold) {
  const std::vector<Size> lev = levenshtein_batch(query, cands, fold);
  const std::vector<Size> osa = damerau_batch(query, cands, fold);
  ASSERT_EQ(lev.size(), cands.size());
  ASSERT_EQ(osa.size(), cands.size());
  expect_distances(pairwise_distances(query, cands, fold), lev, osa, query, cands, fold, "batch");
}

}  // namespace quillmatch::testing
