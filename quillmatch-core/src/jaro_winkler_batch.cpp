/*
 * Scores one query against a list of candidates, preparing the query once so that its tables serve
 * the whole list. Both forms return the error of a failed preparation before scoring anything;
 * they differ in who owns the scores.
 */
#include "quillmatch/jaro_winkler_batch.h"

#include "jaro_winkler/jaro_winkler_engine.h"

namespace quillmatch {

Result<std::vector<double>> jaro_winkler_batch(std::string_view query,
                                               std::span<const std::string_view> candidates,
                                               std::optional<double> p, std::optional<bool> case_insensitive) {
  Result<detail::JaroWinklerBatch> batch = detail::JaroWinklerBatch::create(query, p, case_insensitive);
  if (!batch.ok()) return batch.error();
  checked_allocation_size(candidates.size(), sizeof(double));
  std::vector<double> scores(candidates.size());
  batch.value().similarities(candidates, scores);
  return scores;
}

// Writes the score of candidates[i] to out[i], so `out` needs room for one score per candidate. An
// empty optional means success; on an error `out` is left as it was.
std::optional<MatchError> jaro_winkler_batch(std::string_view query, std::span<const std::string_view> candidates,
                                             std::optional<double> p, std::optional<bool> case_insensitive,
                                             std::span<double> out, CandidateBytes bytes) {
  Result<detail::JaroWinklerBatch> batch = detail::JaroWinklerBatch::create(query, p, case_insensitive);
  if (!batch.ok()) return batch.error();
  batch.value().similarities(candidates, out, bytes);
  return std::nullopt;
}

}  // namespace quillmatch
