#include "quillmatch/plain_ascii.h"

#include <algorithm>

#include "distance/bit_parallel.h"
#include "jaro_winkler/jaro_winkler_kernels.h"
#include "quillmatch/jaro_winkler.h"

namespace quillmatch {
namespace detail {
namespace {

// The scan of prepared_distance for a pattern of 1 to 16 bytes, flattened
// into one function: for words this short the calls around the scan cost
// about as much as the scan itself.
template <Edits edits>
[[gnu::flatten]] Size short_pattern_distance(std::string_view pattern, std::string_view text) noexcept {
  return scan_single_word<Word1Column<edits>>(ShortByteMasks(pattern), text, true, pattern.size());
}

template <Edits edits>
Size plain_ascii_distance(std::string_view str_1, std::string_view str_2) {
  // prepared_distance's own route for a short pattern, with its calls
  // flattened away; empty strings are settled there.
  if (!str_1.empty() && !str_2.empty() &&
      table_route(str_1.size(), str_2.size(), true) == TableRoute::kShortBytes) {
    if constexpr (kHaveShortByteMasks) return short_pattern_distance<edits>(str_1, str_2);
  }
  return prepared_distance<edits>(str_1, str_2, str_1.size(), str_2.size(), true, std::nullopt);
}

}  // namespace
}  // namespace detail

Size levenshtein_plain_ascii(std::string_view str_1, std::string_view str_2) {
  return detail::plain_ascii_distance<detail::Edits::kLevenshtein>(str_1, str_2);
}

Size damerau_plain_ascii(std::string_view str_1, std::string_view str_2) {
  return detail::plain_ascii_distance<detail::Edits::kTranspositions>(str_1, str_2);
}

double jaro_winkler_plain_ascii(std::string_view str_1, std::string_view str_2) {
  // The kernel jaro_winkler() picks for two non-empty ASCII strings of at
  // most kShortByteLimit bytes; every other shape goes through it.
  if (!str_1.empty() && !str_2.empty() &&
      detail::kernel_for(str_1.size(), str_2.size(), true) == detail::Kernel::kShortByte) {
    return detail::short_byte_kernel(str_1, str_2, detail::kDefaultPrefixScale);
  }
  // With every option absent jaro_winkler() cannot fail.
  return jaro_winkler(str_1, str_2, std::nullopt, std::nullopt, std::nullopt, std::nullopt).value();
}

}  // namespace quillmatch
