// The searches of a collection against the pairwise functions: every score
// of all(), topk() (order and ties included), within() and pairs() is the
// pairwise result for (query, choice) with the same folding and prefix
// scale, the similarity bit for bit, so that no length bound or group skip
// ever drops or changes a score.
//
// Input (see fuzz_input.h for the strings and the prefix-scale byte):
//   byte 0  flags: bits 0-1 case_insensitive; bits 2-3 the alphabet of every
//           string (narrow()); bit 4 narrows to several scripts instead;
//           bits 5-6 the measure (3 reads as Jaro-Winkler)
//   byte 1  prefix scale (an invalid one must be refused by create())
//   byte 2  k, from 1 to 16
//   byte 3  threshold: a distance 0 to 15, or a similarity (byte / 255)
//   byte 4  workers, 1 to 4
//   then    the number of queries (byte % 24 + 1: from 4 of a kind, the
//           searches with bounds take distance queries in blocks, from 8
//           Jaro-Winkler ones), then the queries and the
//           choices, each string ended by 0xFF or by the end of the input
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_input.h"
#include "quillmatch/search.h"
#include "search_reference.h"

namespace quillmatch::fuzz {
namespace {

using search::Measure;

double pairwise(Measure m, std::string_view q, std::string_view c, std::optional<bool> fold, std::optional<double> p) {
  return testing::pairwise_score(m, q, c, fold, p);
}
bool better(Measure m, double a, double b) { return testing::ranks_before(m, a, b); }
bool reaches(Measure m, double s, double t) { return testing::within_threshold(m, s, t); }

template <class Score>
void check(Measure m, const std::vector<std::string_view>& qv, const std::vector<std::string_view>& cv,
           std::optional<bool> fold, std::optional<double> p, Size k, search::Threshold threshold,
           unsigned workers) {
  Result<search::Collection> made = search::Collection::create(cv, m, fold, p);
  if (m == Measure::kJaroWinkler && !valid_prefix_scale(p)) {
    if (made.ok()) fail("create() took an invalid prefix scale " + describe(p));
    return;
  }
  if (!made.ok()) fail("create() refused a valid collection");
  const search::Collection& c = made.value();
  const search::Queries q(c, qv);
  search::Run run;
  run.workers = workers;
  const Size n = cv.size();
  std::vector<std::vector<double>> want(qv.size(), std::vector<double>(n));
  for (Size r = 0; r < qv.size(); ++r) {
    for (Size i = 0; i < n; ++i) want[r][i] = pairwise(m, qv[r], cv[i], fold, p);
  }
  auto mismatch = [&](const char* what, Size r, Size i) {
    fail(std::string(what) + ": query " + std::to_string(r) + " choice " + std::to_string(i) + " fold " +
         describe(fold) + " p " + describe(p));
  };

  std::vector<Score> dense(qv.size() * n);
  if (search::all<Score>(c, q, dense, run) != search::Outcome::kDone) fail("all() stopped");
  for (Size r = 0; r < qv.size(); ++r) {
    for (Size i = 0; i < n; ++i) {
      if (!same_bits(static_cast<double>(dense[r * n + i]), want[r][i])) mismatch("all()", r, i);
    }
  }

  const Size width = std::min(k, n);
  std::vector<search::Index> idx(qv.size() * width);
  std::vector<Score> sc(qv.size() * width);
  if (search::topk<Score>(c, q, k, idx, sc, run) != search::Outcome::kDone) fail("topk() stopped");
  for (Size r = 0; r < qv.size(); ++r) {
    std::vector<Size> order(n);
    for (Size i = 0; i < n; ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](Size a, Size b) { return better(m, want[r][a], want[r][b]); });
    for (Size i = 0; i < width; ++i) {
      if (idx[r * width + i] != static_cast<search::Index>(order[i]) ||
          !same_bits(static_cast<double>(sc[r * width + i]), want[r][order[i]])) {
        mismatch("topk()", r, i);
      }
    }
  }

  const double t = m == Measure::kJaroWinkler ? threshold.min_similarity : static_cast<double>(threshold.max_distance);
  search::Sparse<Score> near;
  if (search::within<Score>(c, q, threshold, near, run) != search::Outcome::kDone) fail("within() stopped");
  for (Size r = 0; r < qv.size(); ++r) {
    Size at = static_cast<Size>(near.indptr[r]);
    for (Size i = 0; i < n; ++i) {
      if (!reaches(m, want[r][i], t)) continue;
      if (at >= static_cast<Size>(near.indptr[r + 1]) || near.indices[at] != static_cast<search::Index>(i) ||
          !same_bits(static_cast<double>(near.scores[at]), want[r][i])) {
        mismatch("within()", r, i);
      }
      ++at;
    }
    if (at != static_cast<Size>(near.indptr[r + 1])) mismatch("within() has extra matches", r, 0);
  }

  search::PairList<Score> joined;
  if (search::pairs<Score>(c, threshold, joined, run) != search::Outcome::kDone) fail("pairs() stopped");
  Size at = 0;
  for (Size i = 0; i < n; ++i) {
    for (Size j = i + 1; j < n; ++j) {
      const double s = pairwise(m, cv[i], cv[j], fold, p);
      if (!reaches(m, s, t)) continue;
      if (at >= joined.first.size() || joined.first[at] != static_cast<search::Index>(i) ||
          joined.second[at] != static_cast<search::Index>(j) ||
          !same_bits(static_cast<double>(joined.scores[at]), s)) {
        mismatch("pairs()", i, j);
      }
      ++at;
    }
  }
  if (at != joined.first.size()) fail("pairs() has extra pairs");
}

}  // namespace
}  // namespace quillmatch::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillmatch;
  fuzz::FuzzInput in(data, size);
  const std::uint8_t flags = in.byte();
  const std::optional<double> p = fuzz::prefix_scale_option(in.byte());
  const Size k = in.byte() % 16 + 1;
  const std::uint8_t t = in.byte();
  const unsigned workers = in.byte() % 4 + 1;
  const Size query_count = in.byte() % 24 + 1;
  const std::optional<bool> fold = fuzz::fold_option(flags);
  const unsigned m = (flags >> 5) & 3;
  const search::Measure measure = m == 0 ? search::Measure::kLevenshtein
                                  : m == 1 ? search::Measure::kOsa
                                           : search::Measure::kJaroWinkler;
  std::vector<fuzz::FuzzString> strings;
  while (!in.at_end() && strings.size() < 64) {
    fuzz::FuzzString s = in.string();
    if (flags & 16) {
      fuzz::narrow_to_scripts(s);
    } else {
      fuzz::narrow(s, (flags >> 2) & 3);
    }
    strings.push_back(std::move(s));
  }
  std::vector<std::string_view> queries, choices;
  for (Size i = 0; i < strings.size(); ++i) {
    (i < query_count ? queries : choices).push_back(strings[i].utf8);
  }
  const search::Threshold threshold{t % 16u, t / 255.0};
  if (measure == search::Measure::kJaroWinkler) {
    fuzz::check<double>(measure, queries, choices, fold, p, k, threshold, workers);
  } else {
    fuzz::check<search::Distance>(measure, queries, choices, fold, p, k, threshold, workers);
  }
  return 0;
}
