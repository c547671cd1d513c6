// Jaro-Winkler similarity of one query against many candidates.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "quillmatch/common.h"

namespace quillmatch {

// One jaro_winkler() score per candidate (query as str_1, no limit, no
// cutoff), in candidate order. Errors: InvalidPrefixScale, even when there
// are no candidates.
[[nodiscard]] Result<std::vector<double>> jaro_winkler_batch(std::string_view query,
                                                             std::span<const std::string_view> candidates,
                                                             std::optional<double> p,
                                                             std::optional<bool> case_insensitive);

// The same scores written into out[i] (out.size() == candidates.size()), for
// a caller that keeps its buffer from one batch to the next; the error, if
// any, is returned and out is left as it was. `bytes` is what the caller
// knows of the candidates (see CandidateBytes).
[[nodiscard]] std::optional<MatchError> jaro_winkler_batch(
    std::string_view query, std::span<const std::string_view> candidates, std::optional<double> p,
    std::optional<bool> case_insensitive, std::span<double> out, CandidateBytes bytes = CandidateBytes::kUnknown);

}  // namespace quillmatch
