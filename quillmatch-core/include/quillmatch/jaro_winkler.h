// Jaro-Winkler similarity of two strings, compared as code points: the Jaro
// similarity (Jaro 1989) raised by the common-prefix boost of Winkler (1990).
//
// The score is fixed to the last bit: one rule picks the matches, and one
// formula turns them into a double in a fixed order of operations, so every
// kernel (and jaro_winkler_batch()) returns the same bits.
#pragma once

#include <optional>
#include <string_view>

#include "quillmatch/common.h"

namespace quillmatch {

// Similarity from 0.0 to 1.0. str_1 drives the matching scan and str_2 is
// searched within the window; the score does not depend on the order.
//   p:                prefix scale, 0.0 <= p <= 0.25 (-0.0 included);
//                     absent = 0.1. Checked before anything else.
//   max_len:          absent = no limit; str_1 is checked before str_2, after
//                     lowercasing; a length equal to the limit passes.
//   case_insensitive: lowercase both strings first when present and true.
//   score_cutoff c:   a score below c is reported as 0.0 (a NaN cutoff never
//                     suppresses). Two empty strings give 1.0 and one empty
//                     string 0.0, whatever the cutoff.
// Errors: InvalidPrefixScale (a negative, too large or NaN p, carried
// unchanged), then InputTooLong. Faults: see common.h.
// Both strings ASCII, both at most 64 bytes and no lowercasing: no heap allocation.
[[nodiscard]] Result<double> jaro_winkler(std::string_view str_1, std::string_view str_2, std::optional<double> p,
                                          std::optional<Size> max_len, std::optional<bool> case_insensitive,
                                          std::optional<double> score_cutoff);

}  // namespace quillmatch
