// Levenshtein distance of one query against many candidates.
#pragma once

#include "quillmatch/distance_batch.h"

namespace quillmatch {

using LevenshteinBatch = detail::DistanceBatch<detail::LevenshteinMeasure>;

// One levenshtein_bp distance per candidate (no limit, no cutoff), in order.
[[nodiscard]] std::vector<Size> levenshtein_batch(std::string_view query,
                                                  std::span<const std::string_view> candidates,
                                                  std::optional<bool> case_insensitive);

}  // namespace quillmatch
