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

}  // namespace quillmatch
