// Optimal string alignment distance (the restricted Damerau-Levenshtein
// distance) between two strings, counted in code points, with Hyyrö's (2003)
// bit-vector algorithm.
#pragma once

#include <optional>
#include <string_view>

#include "quillmatch/common.h"

namespace quillmatch {

// Insertions, deletions, substitutions and transpositions of two adjacent
// code points, each costing 1, with no substring edited twice: "ca" against
// "abc" is 3, not the unrestricted 2. Arguments, errors, cutoff and the
// no-allocation guarantee as for levenshtein_bp.
[[nodiscard]] Result<Size> damerau_bp(std::string_view str_1, std::string_view str_2, std::optional<Size> max_len,
                                      std::optional<bool> case_insensitive, std::optional<Size> score_cutoff);

}  // namespace quillmatch
