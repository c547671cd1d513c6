// What a search of a collection must report, from the pairwise functions:
// shared by the search tests and the search fuzz target.
#pragma once

#include <optional>
#include <string_view>

#include "quillmatch/damerau_bp.h"
#include "quillmatch/jaro_winkler.h"
#include "quillmatch/levenshtein_bp.h"
#include "quillmatch/search.h"

namespace quillmatch::testing {

// The pairwise score of (q, c) with the collection's options, q as str_1.
inline double pairwise_score(search::Measure m, std::string_view q, std::string_view c, std::optional<bool> fold,
                             std::optional<double> p) {
  switch (m) {
    case search::Measure::kLevenshtein:
      return static_cast<double>(levenshtein_bp(q, c, std::nullopt, fold, std::nullopt).value());
    case search::Measure::kOsa:
      return static_cast<double>(damerau_bp(q, c, std::nullopt, fold, std::nullopt).value());
    case search::Measure::kJaroWinkler:
      return jaro_winkler(q, c, p, std::nullopt, fold, std::nullopt).value();
  }
  return 0.0;
}

// Whether score a ranks before b: smaller distances, larger similarities.
inline bool ranks_before(search::Measure m, double a, double b) {
  return m == search::Measure::kJaroWinkler ? a > b : a < b;
}
// Whether a score is within a threshold: at most a distance, at least a similarity.
inline bool within_threshold(search::Measure m, double score, double threshold) {
  return m == search::Measure::kJaroWinkler ? score >= threshold : score <= threshold;
}

}  // namespace quillmatch::testing
