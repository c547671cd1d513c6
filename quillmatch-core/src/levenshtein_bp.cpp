/*
 * Computes the Levenshtein distance of two strings by passing every argument unchanged to the
 * bit-parallel template, whose Result, error or value, is returned as it is.
 */
#include "quillmatch/levenshtein_bp.h"

#include "distance/bit_parallel.h"

namespace quillmatch {

Result<Size> levenshtein_bp(std::string_view str_1, std::string_view str_2, std::optional<Size> max_len,
                            std::optional<bool> case_insensitive, std::optional<Size> score_cutoff) {
  return detail::bit_parallel_distance<detail::Edits::kLevenshtein>(str_1, str_2, max_len, case_insensitive,
                                                                    score_cutoff);
}

}  // namespace quillmatch
