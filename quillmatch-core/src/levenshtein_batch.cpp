/*
 * Computes Levenshtein distances from one query to a list of candidates, both overloads handing
 * the work to the distance engine with the edit kind fixed at compile time.
 */
#include "quillmatch/levenshtein_batch.h"

#include "distance/distance_engine.h"

namespace quillmatch {

std::vector<Size> levenshtein_batch(std::string_view query, std::span<const std::string_view> candidates,
                                    std::optional<bool> case_insensitive) {
  return detail::distance_batch<detail::Edits::kLevenshtein>(query, candidates, case_insensitive);
}

void levenshtein_batch(std::string_view query, std::span<const std::string_view> candidates,
                       std::optional<bool> case_insensitive, std::span<Size> out, CandidateBytes bytes) {
  // Built once from the query, then used for the whole list; the results go into the caller's
  // span.
  const detail::DistanceBatch<detail::Edits::kLevenshtein> batch(query, case_insensitive);
  batch.distances(candidates, out, bytes);
}

}  // namespace quillmatch
