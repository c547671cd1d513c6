// Levenshtein distance between two strings, counted in code points, with the
// bit-vector algorithm of Myers (1999) in the whole-string form of Hyyrö (2003).
#pragma once

#include <optional>
#include <string_view>

#include "quillmatch/common.h"

namespace quillmatch {

// str_1 is always the pattern and str_2 the text: nothing is swapped, trimmed
// or short-cut, yet the result does not depend on the order.
//   max_len:          absent = no limit; str_1 is checked before str_2, after
//                     lowercasing; a length equal to the limit passes.
//   case_insensitive: lowercase both strings first when present and true.
//   score_cutoff k:   a distance above k is reported as k + 1.
// Errors: InputTooLong only. Faults: see common.h.
// Both strings ASCII, len1 <= 64 and no lowercasing: no heap allocation.
[[nodiscard]] Result<Size> levenshtein_bp(std::string_view str_1, std::string_view str_2,
                                          std::optional<Size> max_len, std::optional<bool> case_insensitive,
                                          std::optional<Size> score_cutoff);

}  // namespace quillmatch
