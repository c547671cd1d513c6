// Preparation shared by the pairwise measures: optional lowercasing,
// code-point lengths and the character limit. The UTF-8 primitives it
// builds on (utf8.h) come with it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "quillmatch/common.h"
#include "text/utf8.h"

namespace quillmatch::detail {

// An input after optional lowercasing: the caller's view, or a folded copy
// owned here. Safe to move: the view is recomputed, never stored into `folded_`.
class PreparedString {
 public:
  explicit PreparedString(std::string_view original) noexcept : original_(original) {}
  explicit PreparedString(std::string folded) noexcept : folded_(std::move(folded)) {}
  [[nodiscard]] std::string_view text() const noexcept { return folded_ ? std::string_view(*folded_) : original_; }

 private:
  std::string_view original_;
  std::optional<std::string> folded_;
};

struct PreparedPair {
  PreparedString s1;
  PreparedString s2;
  Size len1;   // code points of s1.text()
  Size len2;   // code points of s2.text()
  bool ascii;  // both prepared strings ASCII (then lengths are byte lengths)
};

// The limit check of prepare_pair on lengths already known: str_1 first, a
// length equal to the limit passes.
[[nodiscard]] inline std::optional<InputTooLong> check_max_len(Size len1, Size len2,
                                                               std::optional<Size> max_len) noexcept {
  if (max_len) {
    if (len1 > *max_len) return InputTooLong{"str_1", len1, *max_len};
    if (len2 > *max_len) return InputTooLong{"str_2", len2, *max_len};
  }
  return std::nullopt;
}

// True when prepare_pair would use both strings in place as ASCII: nothing
// is to be lowercased and both are ASCII. The pairwise measures then take
// the byte lengths as they are and skip building a PreparedPair.
[[nodiscard]] inline bool plain_ascii_pair(std::string_view str_1, std::string_view str_2,
                                           std::optional<bool> case_insensitive) noexcept {
  return !case_insensitive.value_or(false) && is_ascii(str_1) && is_ascii(str_2);
}

// Steps shared by every pairwise measure, in order: lowercase both strings
// when case_insensitive is present and true; count lengths; check max_len
// against str_1 and then str_2 (a length equal to the limit passes).
[[nodiscard]] Result<PreparedPair> prepare_pair(std::string_view str_1, std::string_view str_2,
                                                std::optional<Size> max_len, std::optional<bool> case_insensitive);

}  // namespace quillmatch::detail
