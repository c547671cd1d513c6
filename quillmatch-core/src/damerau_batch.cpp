/*
 * Batch distances from one query to many candidates, with kTranspositions selecting optimal string
 * alignment: an adjacent swap costs one edit, yet "ca" to "abc" is 3, since swapped code points
 * are not edited again.
 */
#include "quillmatch/damerau_batch.h"

#include "distance/distance_engine.h"

namespace quillmatch {

std::vector<Size> damerau_batch(std::string_view query, std::span<const std::string_view> candidates,
                                std::optional<bool> case_insensitive) {
  return detail::distance_batch<detail::Edits::kTranspositions>(query, candidates, case_insensitive);
}

void damerau_batch(std::string_view query, std::span<const std::string_view> candidates,
                   std::optional<bool> case_insensitive, std::span<Size> out, CandidateBytes bytes) {
  // Built from the query alone, before any candidate is seen; results go to the caller's `out`.
  const detail::DistanceBatch<detail::Edits::kTranspositions> batch(query, case_insensitive);
  batch.distances(candidates, out, bytes);
}

}  // namespace quillmatch
