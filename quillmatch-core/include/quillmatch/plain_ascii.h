// The three pairwise measures for the call that most callers make: two ASCII
// strings and every option absent (no limit, no folding, no cutoff, the
// default prefix scale). Each returns exactly what its general form returns
// for the same strings, without the checks the caller has already made: a
// caller that reads a string's storage already knows whether it is ASCII.
#pragma once

#include <string_view>

#include "quillmatch/common.h"

namespace quillmatch {

// Both strings must be ASCII. Never fail and never allocate while the first
// string is at most 64 bytes (and the second, for Jaro-Winkler), as the
// general forms; longer strings may throw the faults of common.h.
[[nodiscard]] Size levenshtein_plain_ascii(std::string_view str_1, std::string_view str_2);     // levenshtein_bp
[[nodiscard]] Size damerau_plain_ascii(std::string_view str_1, std::string_view str_2);         // damerau_bp
[[nodiscard]] double jaro_winkler_plain_ascii(std::string_view str_1, std::string_view str_2);  // jaro_winkler

}  // namespace quillmatch
