/*
 * Checks the collection searches against a brute-force reference built from the pairwise
 * functions. The helpers fill a table of expected scores, one row per query and one column per
 * choice, then derive from it what all(), topk() and within() must return; pairs() is compared
 * with a double loop over the choices. The tests feed these helpers seeded random strings whose
 * lengths and alphabets steer the search through its different engines, with one or several
 * workers. Scores are compared exactly, without a tolerance. The remaining tests pin down the
 * collection's layout, option checking, polling and the fault for a wrong score type.
 */
#include "quillmatch/search.h"
#include "search/query_block.h"
#include "search_reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <random>
#include <string>
#include <tuple>
#include <vector>


namespace quillmatch::search {
namespace {

using NarrowBlock = detail::QueryBlock<std::uint16_t>;

// The pairwise function a collection's scores must equal, query as str_1.
double pairwise(Measure m, std::string_view q, std::string_view c, std::optional<bool> fold, std::optional<double> p) {
  return testing::pairwise_score(m, q, c, fold, p);
}
// Strict on purpose: equal scores rank neither way, which std::stable_sort requires of its
// comparison and which leaves ties in index order.
bool better(Measure m, double a, double b) { return testing::ranks_before(m, a, b); }
// Inclusive at the limit: a distance of 2 is within a threshold of 2.
bool reaches(Measure m, double s, double t) { return testing::within_threshold(m, s, t); }

// Lengths run from 0 to max_len and count picks from the alphabet, not bytes. A pick takes one to
// three bytes in UTF-8, so max_len 10 can give 30 bytes, and empty strings occur. The result
// depends only on the state of rng, so a seed reproduces a failure.
std::vector<std::string> random_strings(std::mt19937& rng, Size n, Size max_len) {
  // ASCII of both cases, Latin-1, Cyrillic, CJK and U+0130, which folds to two.
  const std::vector<std::string> alphabet = {"a", "b", "c", "A", "B", "\u00e9", "\u00c9", "\u00df",
                                             "\u0436", "\u6771", "\u0130", "\u03a3"};
  std::uniform_int_distribution<Size> len(0, max_len);
  std::uniform_int_distribution<Size> pick(0, alphabet.size() - 1);
  std::vector<std::string> out(n);
  for (std::string& s : out) {
    const Size l = len(rng);
    for (Size i = 0; i < l; ++i) s += alphabet[pick(rng)];
  }
  return out;
}

// Every search over `choices` for `queries` against the pairwise function,
// within() at each of `thresholds` (distances; similarities at 0.75).
template <class Score>
void check_searches(Measure m, bool fold, unsigned workers, const std::vector<std::string>& choices,
                    const std::vector<std::string>& queries, bool join = true,
                    std::initializer_list<double> thresholds = {2.0}, double p = 0.15) {
  const Size n = choices.size();
  // The views point into the caller's strings, which must stay alive and unchanged until the last
  // search here is done.
  const std::vector<std::string_view> cv(choices.begin(), choices.end());
  const std::vector<std::string_view> qv(queries.begin(), queries.end());
  Result<Collection> made = Collection::create(cv, m, fold, p);
  ASSERT_TRUE(made.ok());
  const Collection& c = made.value();
  const Queries q(c, qv);
  Run run;
  run.workers = workers;

  // Row r belongs to query r, column i to choice i in the caller's order. Every check below except
  // the join reads this table.
  std::vector<std::vector<double>> expected(qv.size(), std::vector<double>(n));
  for (Size r = 0; r < qv.size(); ++r) {
    for (Size i = 0; i < n; ++i) expected[r][i] = pairwise(m, qv[r], cv[i], fold, p);
  }

  // The dense result is row-major: with n = 120, the score of query 2 against choice 5 lies at 2 *
  // 120 + 5 = 245.
  std::vector<Score> dense(qv.size() * n);
  ASSERT_EQ(all<Score>(c, q, dense, run), Outcome::kDone);
  for (Size r = 0; r < qv.size(); ++r) {
    for (Size i = 0; i < n; ++i) ASSERT_EQ(static_cast<double>(dense[r * n + i]), expected[r][i]) << r << " " << i;
  }

  // The last k exceeds the number of choices. A row then holds n results, not k: for n = 120, k =
  // 122 gives a width of 120, and both buffers are sized and indexed by that width.
  for (const Size k : {Size{1}, Size{3}, n + 2}) {
    const Size width = std::min(k, n);
    std::vector<Index> idx(qv.size() * width);
    std::vector<Score> sc(qv.size() * width);
    ASSERT_EQ(topk<Score>(c, q, k, idx, sc, run), Outcome::kDone);
    for (Size r = 0; r < qv.size(); ++r) {
      std::vector<Index> order(n);
      for (Size i = 0; i < n; ++i) order[i] = static_cast<Index>(i);
      // The indices start ascending and the sort is stable, so equal scores must come back with
      // the lower index first. Distances {2, 1, 1} give the order 1, 2, 0.
      std::stable_sort(order.begin(), order.end(),
                       [&](Index a, Index b) { return better(m, expected[r][a], expected[r][b]); });
      for (Size i = 0; i < width; ++i) {
        ASSERT_EQ(idx[r * width + i], order[i]) << "row " << r << " k " << k << " rank " << i;
        ASSERT_EQ(static_cast<double>(sc[r * width + i]), expected[r][order[i]]);
      }
    }
  }

  for (const double distance : thresholds) {
    // A similarity ignores the listed distance and is tested at 0.75 for each entry. Threshold
    // carries both limits, the distance first and the similarity second.
    const double t = m == Measure::kJaroWinkler ? 0.75 : distance;
    const Threshold threshold{static_cast<Size>(distance), 0.75};
    Sparse<Score> near;
    ASSERT_EQ(within<Score>(c, q, threshold, near, run), Outcome::kDone);
    // One offset more than there are rows: row r occupies indptr[r] up to but excluding indptr[r +
    // 1], and a row without matches has two equal offsets.
    ASSERT_EQ(near.indptr.size(), qv.size() + 1);
    for (Size r = 0; r < qv.size(); ++r) {
      std::vector<Index> want;
      std::vector<double> want_scores;
      for (Size i = 0; i < n; ++i) {
        if (reaches(m, expected[r][i], t)) {
          want.push_back(static_cast<Index>(i));
          want_scores.push_back(expected[r][i]);
        }
      }
      const auto from = static_cast<std::ptrdiff_t>(near.indptr[r]);
      const auto to = static_cast<std::ptrdiff_t>(near.indptr[r + 1]);
      const std::vector<Index> got(near.indices.begin() + from, near.indices.begin() + to);
      const std::vector<double> got_scores(near.scores.begin() + from, near.scores.begin() + to);
      // The expected indices were collected in ascending order, so this also fixes the order
      // within a row: by choice index, not by score.
      ASSERT_EQ(got, want) << "row " << r << " threshold " << t;
      ASSERT_EQ(got_scores, want_scores) << "row " << r << " threshold " << t;
    }
  }
  // The join runs once, at distance 2 or similarity 0.75, whatever list of thresholds the caller
  // passed.
  const double t = m == Measure::kJaroWinkler ? 0.75 : 2.0;
  const Threshold threshold{2, 0.75};

  // The reference below scores n * (n - 1) / 2 pairs: 7140 for 120 choices, but 40,495,500 for
  // 9000.
  if (!join) return;
  PairList<Score> joined;
  ASSERT_EQ(pairs<Score>(c, threshold, joined, run), Outcome::kDone);
  std::vector<std::tuple<Index, Index, double>> want, got;
  for (Size i = 0; i < n; ++i) {
    for (Size j = i + 1; j < n; ++j) {
      // The choice with the lower index goes in as str_1. Each unordered pair appears once, and no
      // choice is paired with itself.
      const double s = pairwise(m, cv[i], cv[j], fold, p);
      if (reaches(m, s, t)) want.emplace_back(i, j, s);
    }
  }
  for (Size i = 0; i < joined.first.size(); ++i) {
    got.emplace_back(joined.first[i], joined.second[i], static_cast<double>(joined.scores[i]));
  }
  // Compared as sequences, so the join must report its pairs by first index, then by second, for
  // any number of workers.
  ASSERT_EQ(got, want);
}

template <class Score>
void check_all_searches(Measure m, bool fold, unsigned workers, Size n, Size max_len, std::uint32_t seed,
                        bool join = true, Size query_count = 7, double p = 0.15) {
  // The checks sit in a helper shared by many calls, so the trace names the combination that
  // failed. A failed ASSERT leaves only check_searches; the calling test goes on with its next
  // combination.
  SCOPED_TRACE(::testing::Message() << "measure " << static_cast<int>(m) << " fold " << fold << " workers " << workers
                                  << " seed " << seed);
  std::mt19937 rng(seed);
  // Choices are drawn before queries from one generator. Swapping the two lines would change the
  // data behind every seed.
  const std::vector<std::string> choices = random_strings(rng, n, max_len);
  const std::vector<std::string> queries = random_strings(rng, query_count, max_len);
  check_searches<Score>(m, fold, workers, choices, queries, join, {2.0}, p);
}

TEST(Search, EverySearchEqualsThePairwiseFunctions) {
  for (const bool fold : {false, true}) {
    for (const unsigned workers : {1u, 3u}) {
      for (std::uint32_t seed = 1; seed <= 3; ++seed) {
        check_all_searches<Distance>(Measure::kLevenshtein, fold, workers, 120, 10, seed);
        check_all_searches<Distance>(Measure::kOsa, fold, workers, 120, 10, seed);
        check_all_searches<double>(Measure::kJaroWinkler, fold, workers, 120, 10, seed);
      }
    }
  }
}

TEST(Search, LongStringsAndManyParts) {
  // Enough choices that a few rows are cut into parts for 4 threads (the
  // self-join's reference would take too long there).
  check_all_searches<Distance>(Measure::kLevenshtein, false, 4, 9000, 8, 11, false);
  // Folding turns each U+0130 into two code points, so 90 picks can become as many as 180.
  check_all_searches<double>(Measure::kJaroWinkler, true, 4, 300, 90, 12);
  check_all_searches<Distance>(Measure::kOsa, true, 2, 300, 150, 13);
}

TEST(Search, ShortAsciiQueriesInBlocks) {
  // Queries of 1 to 33 bytes (16-bit lanes up to 16, 32-bit lanes up to 32,
  // the row engine beyond) in whole and partial blocks, over choices of both
  // kinds and of lengths across the lanes' bits, with transposition-dense text.
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> letter(0, 3);
  auto word = [&](Size n) {
    std::string s;
    // Four letters give many near matches and swapped neighbours; with fold on they collapse to
    // two, which makes repeats and transpositions denser still.
    for (Size i = 0; i < n; ++i) s += "abAB"[letter(rng)];
    return s;
  };
  std::vector<std::string> queries, choices;
  for (Size len = 1; len <= 33; ++len) {
    queries.push_back(word(len));
    queries.push_back(word(len));
  }
  // Lengths 0 to 39, five choices of each, so the empty choice is covered and some choices are
  // longer than the longest query of 33.
  for (Size i = 0; i < 200; ++i) choices.push_back(word(i % 40));
  // One choice outside ASCII, then one of 70 letters, well beyond the other choices.
  choices.push_back("\u00e9" + word(5));
  choices.push_back(std::string(70, 'a'));
  const std::vector<std::string_view> qv(queries.begin(), queries.end());
  const std::vector<std::string_view> cv(choices.begin(), choices.end());
  for (const Measure m : {Measure::kLevenshtein, Measure::kOsa}) {
    for (const bool fold : {false, true}) {
      for (const unsigned workers : {1u, 3u}) {
        Result<Collection> made = Collection::create(cv, m, fold, std::nullopt);
        const Queries q(made.value(), qv);
        search::Run run;
        run.workers = workers;
        std::vector<Distance> out(qv.size() * cv.size());
        ASSERT_EQ(all<Distance>(made.value(), q, out, run), Outcome::kDone);
        for (Size r = 0; r < qv.size(); ++r) {
          for (Size i = 0; i < cv.size(); ++i) {
            ASSERT_EQ(out[r * cv.size() + i], pairwise(m, qv[r], cv[i], fold, std::nullopt))
                << queries[r] << " / " << choices[i] << " fold " << fold;
          }
        }
      }
    }
  }
}

TEST(Search, JaroWinklerQueriesInBlocks) {
  // Enough queries of 1 to 16 and of 17 to 32 code points that every search
  // takes them in blocks, whole and partial, with the empty and the longer
  // ones alone; choices on both sides of the blocks' longest text.
  for (const bool fold : {false, true}) {
    for (const unsigned workers : {1u, 3u}) {
      check_all_searches<double>(Measure::kJaroWinkler, fold, workers, 150, 36, 21, true, 45, 0.1);
      check_all_searches<double>(Measure::kJaroWinkler, fold, workers, 100, 70, 22, true, 40, 0.25);
    }
  }
  // At a weight of 0.0 a common prefix adds nothing to the score.
  check_all_searches<double>(Measure::kJaroWinkler, false, 2, 120, 18, 23, true, 16, 0.0);
}

TEST(Search, JaroWinklerThresholdsAtAndAroundEachScore) {
  // Every score that occurs, and the doubles just above and below it, as
  // the threshold of within() and pairs(): a bound may skip only what
  // cannot reach it.
  std::mt19937 rng(31);
  std::vector<std::string> choices = random_strings(rng, 25, 14);
  const std::vector<std::string> queries = random_strings(rng, 10, 14);
  const std::vector<std::string_view> cv(choices.begin(), choices.end());
  const std::vector<std::string_view> qv(queries.begin(), queries.end());
  Result<Collection> made = Collection::create(cv, Measure::kJaroWinkler, true, 0.2);
  const Collection& c = made.value();
  const Queries q(c, qv);
  std::vector<double> query_scores, pair_scores;
  for (const std::string_view x : qv) {
    for (const std::string_view y : cv) query_scores.push_back(pairwise(Measure::kJaroWinkler, x, y, true, 0.2));
  }
  for (Size i = 0; i < cv.size(); ++i) {
    // Only j > i, to match the join: 25 choices give 300 pairs, next to the 250 scores of queries
    // against choices.
    for (Size j = i + 1; j < cv.size(); ++j) pair_scores.push_back(pairwise(Measure::kJaroWinkler, cv[i], cv[j], true, 0.2));
  }
  // The expected number of results at threshold t, equality included. Only counts are compared in
  // this test; check_searches compares indices and scores.
  auto reaching = [](const std::vector<double>& scores, double t) {
    return static_cast<Size>(std::count_if(scores.begin(), scores.end(), [&](double x) { return x >= t; }));
  };
  std::vector<double> seen = query_scores;
  seen.insert(seen.end(), pair_scores.begin(), pair_scores.end());
  std::sort(seen.begin(), seen.end());
  // std::unique drops only neighbouring duplicates, so the sort has to come first.
  seen.erase(std::unique(seen.begin(), seen.end()), seen.end());
  for (const double s : seen) {
    // The directions 2.0 and -1.0 lie outside the range of scores, so even 1.0 steps up and 0.0
    // steps down. For s = 1.0 the step up must match nothing, while s itself must still match the
    // scores equal to it.
    for (const double t : {s, std::nextafter(s, 2.0), std::nextafter(s, -1.0)}) {
      // The step below a score of 0.0 is negative and is not tried as a threshold.
      if (t < 0.0) continue;
      Sparse<double> near;
      ASSERT_EQ(within<double>(c, q, Threshold{0, t}, near, search::Run{}), Outcome::kDone);
      ASSERT_EQ(near.indices.size(), reaching(query_scores, t)) << "threshold " << t;
      PairList<double> joined;
      ASSERT_EQ(pairs<double>(c, Threshold{0, t}, joined, search::Run{}), Outcome::kDone);
      ASSERT_EQ(joined.first.size(), reaching(pair_scores, t)) << "threshold " << t;
    }
  }
}

TEST(Search, QueriesInBlocksOfAnyCodePoints) {
  // Queries of 1 to 40 code points (16-bit lanes up to 16, 32-bit lanes up
  // to 32, the row engine beyond; U+0130 folds to two, which moves a query
  // across those limits) from ASCII, Latin-1, Cyrillic, CJK and astral code
  // points, six of each length so that blocks are whole and partial. The
  // choices repeat some queries and near copies of them (ties for a top k),
  // and one is longer than a lane's distances hold.
  std::mt19937 rng(23);
  const std::vector<std::string> alphabet = {"a", "b", "A", "\u00e9", "\u0436", "\u6771", "\U0001F600", "\u0130"};
  std::uniform_int_distribution<Size> pick(0, alphabet.size() - 1);
  auto word = [&](Size n) {
    std::string s;
    for (Size i = 0; i < n; ++i) s += alphabet[pick(rng)];
    return s;
  };
  std::vector<std::string> queries, choices;
  for (const Size len : {1, 2, 3, 5, 8, 15, 16, 17, 24, 31, 32, 33, 40}) {
    for (int i = 0; i < 6; ++i) queries.push_back(word(len));
  }
  std::uniform_int_distribution<Size> length(0, 40);
  for (Size i = 0; i < 150; ++i) choices.push_back(word(length(rng)));
  // A step of five over groups of six reaches each of the 13 lengths at least once. The two exact
  // copies stand around the near copy, so equal scores occur at indices that are not adjacent.
  for (Size i = 0; i < queries.size(); i += 5) {
    choices.push_back(queries[i]);
    choices.push_back(queries[i] + alphabet[pick(rng)]);
    choices.push_back(queries[i]);
  }
  choices.push_back(std::string(NarrowBlock::kMaxText, 'a') + word(8));
  for (const Measure m : {Measure::kLevenshtein, Measure::kOsa}) {
    for (const bool fold : {false, true}) {
      for (const unsigned workers : {1u, 3u}) {
        SCOPED_TRACE(::testing::Message() << "measure " << static_cast<int>(m) << " fold " << fold << " workers "
                                          << workers);
        // A threshold of 0 admits only choices equal to the query, after folding when fold is on.
        check_searches<Distance>(m, fold, workers, choices, queries, true, {0.0, 1.0, 3.0});
      }
    }
  }
}

TEST(Search, TheLayoutGroupsByLengthAsciiFirst) {
  const std::vector<std::string_view> choices = {"bb", "\u00e9a", "a", "", "cc", "\u0130"};
  Result<Collection> made = Collection::create(choices, Measure::kLevenshtein, true, std::nullopt);
  ASSERT_TRUE(made.ok());
  const Collection& c = made.value();
  ASSERT_EQ(c.groups().size(), 3u);  // U+0130 folds to two code points
  EXPECT_EQ(c.groups()[0].length, 0u);
  EXPECT_EQ(c.groups()[1].length, 1u);
  EXPECT_EQ(c.groups()[2].length, 2u);
  const std::vector<Index> order(c.indices().begin(), c.indices().end());
  // Slots are ordered by folded length, then ASCII before the rest, then original index: the empty
  // string (3), "a" (2), "bb" (0), "cc" (4), and last the two choices outside ASCII (1 and 5).
  EXPECT_EQ(order, (std::vector<Index>{3, 2, 0, 4, 1, 5}));
  // A slot in the whole layout, not a count within the group: slots 2 and 3 hold "bb" and "cc", so
  // the ASCII part ends at 4.
  EXPECT_EQ(c.groups()[2].ascii_end, 4u);
  // The argument is a slot, not an original index: slot 0 holds the empty string of group 0, while
  // original choice 0, "bb", belongs to group 2.
  EXPECT_EQ(c.group_of(0), 0u);
  EXPECT_EQ(c.group_of(5), 2u);
}

TEST(Search, APrefixWeightIsCheckedAsP) {
  const std::vector<std::string_view> none;
  // The weight is rejected when the collection is created, even with no choices to score. The same
  // value passes for Levenshtein, which has no use for it.
  Result<Collection> bad = Collection::create(none, Measure::kJaroWinkler, false, 0.3);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(to_string(bad.error()), "InvalidPrefixScale { value: 0.3 }");
  EXPECT_TRUE(Collection::create(none, Measure::kLevenshtein, false, 0.3).ok());
}

TEST(Search, PollStopsTheCallAndReportsProgress) {
  std::vector<std::string> owned(20000, std::string(40, 'x'));
  const std::vector<std::string_view> choices(owned.begin(), owned.end());
  Result<Collection> made = Collection::create(choices, Measure::kOsa, false, std::nullopt);
  ASSERT_TRUE(made.ok());
  const std::vector<std::string_view> qv(100, "xyxyxyxyxyxyxyxyxyxyxyxyxyxyxyxyxyxyxy");
  const Queries q(made.value(), qv);
  for (const unsigned workers : {1u, 4u}) {
    std::atomic<int> calls{0};
    search::Run run;
    run.workers = workers;
    run.poll_interval_ms = 0;  // every chunk
    run.poll = [&](Size, Size total) {
      // Progress is counted in queries, not in scores: 100, although the call fills 2,000,000
      // cells.
      EXPECT_EQ(total, 100u);
      // The first two calls return true and the third returns false. The count must then stay at
      // exactly 3, so no worker may poll again after a refusal.
      return ++calls < 3;
    };
    std::vector<Distance> out(qv.size() * choices.size());
    EXPECT_EQ(all<Distance>(made.value(), q, out, run), Outcome::kStopped);
    EXPECT_EQ(calls.load(), 3);

    std::vector<std::pair<Size, Size>> seen;
    run.poll = [&](Size done, Size total) {
      seen.emplace_back(done, total);
      return true;
    };
    const Queries few(made.value(), std::span(qv).first(3));
    std::vector<Distance> small(3 * choices.size());
    EXPECT_EQ(all<Distance>(made.value(), few, small, run), Outcome::kDone);
    ASSERT_FALSE(seen.empty());
    // The last report must say that everything is done, even though nothing is left to stop.
    EXPECT_EQ(seen.back(), (std::pair<Size, Size>{3, 3}));
    // The total is constant, so sorted pairs mean that the done count never goes back; repeated
    // values are allowed.
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  }
}

TEST(Search, AScoreTypeThatDoesNotFitTheMeasureIsAFault) {
  const std::vector<std::string_view> choices = {"a"};
  Result<Collection> made = Collection::create(choices, Measure::kJaroWinkler, false, std::nullopt);
  const Queries q(made.value(), choices);
  std::vector<Distance> out(1);
  // The buffer has the right size for one query and one choice, so only the score type is at odds
  // with the measure. The mismatch is thrown, not returned as an Outcome.
  EXPECT_THROW((void)all<Distance>(made.value(), q, out, search::Run{}), Fault);
}

}  // namespace
}  // namespace quillmatch::search
