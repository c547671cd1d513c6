// Levenshtein distance of one query against many candidates.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "quillmatch/common.h"

namespace quillmatch {

// One levenshtein_bp distance per candidate (no limit, no cutoff), in order.
[[nodiscard]] std::vector<Size> levenshtein_batch(std::string_view query,
                                                  std::span<const std::string_view> candidates,
                                                  std::optional<bool> case_insensitive);

// The same distances written into out[i] (out.size() == candidates.size()),
// for a caller that keeps its buffer from one batch to the next; `bytes` is
// what the caller knows of the candidates (see CandidateBytes).
void levenshtein_batch(std::string_view query, std::span<const std::string_view> candidates,
                       std::optional<bool> case_insensitive, std::span<Size> out,
                       CandidateBytes bytes = CandidateBytes::kUnknown);

}  // namespace quillmatch
