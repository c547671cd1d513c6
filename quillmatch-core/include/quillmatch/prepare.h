// Preparation shared by the pairwise measures: optional lowercasing,
// code-point lengths, the character limit, code-point sequences and a UTF-8
// decoder. Inputs are valid UTF-8 by contract; nothing here validates them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillmatch/common.h"

namespace quillmatch {

// True when every byte is below 0x80.
[[nodiscard]] bool is_ascii(std::string_view s) noexcept;

// Number of code points of valid UTF-8 (the number of non-continuation bytes).
[[nodiscard]] Size count_code_points(std::string_view s) noexcept;

// Full default Unicode lowercase mapping (multi-code-point mappings, the
// Final_Sigma rule for U+03A3, no locale tailoring). Not case folding:
// U+00DF stays one code point.
[[nodiscard]] std::string lowercase(std::string_view s);

// Decodes the code point starting at s[i] and advances i past it.
[[nodiscard]] inline char32_t decode_utf8(std::string_view s, Size& i) noexcept {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    i += 1;
    return b0;
  }
  auto cont = [&](Size k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k]) & 0x3F); };
  char32_t c;
  if (b0 < 0xE0) {
    c = (static_cast<char32_t>(b0 & 0x1F) << 6) | cont(1);
    i += 2;
  } else if (b0 < 0xF0) {
    c = (static_cast<char32_t>(b0 & 0x0F) << 12) | (cont(1) << 6) | cont(2);
    i += 3;
  } else {
    c = (static_cast<char32_t>(b0 & 0x07) << 18) | (cont(1) << 12) | (cont(2) << 6) | cont(3);
    i += 4;
  }
  return c;
}

// Calls f(c) for each code point of s, in order.
template <class F>
void for_each_code_point(std::string_view s, F&& f) {
  for (Size i = 0; i < s.size();) f(decode_utf8(s, i));
}

// The string as a contiguous sequence of scalar values, one per code point.
[[nodiscard]] std::vector<char32_t> code_points(std::string_view s);

// An input after optional lowercasing: the caller's view, or a folded copy
// owned here. Safe to move: the view is recomputed, never stored into `folded_`.
class PreparedString {
 public:
  explicit PreparedString(std::string_view original) noexcept : original_(original) {}
  explicit PreparedString(std::string folded) noexcept : folded_(std::move(folded)) {}
  [[nodiscard]] std::string_view text() const noexcept {
    return folded_ ? std::string_view(*folded_) : original_;
  }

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

// Steps shared by every pairwise measure, in order: lowercase both strings
// when case_insensitive is present and true; count lengths; check max_len
// against str_1 and then str_2 (a length equal to the limit passes).
[[nodiscard]] Result<PreparedPair> prepare_pair(std::string_view str_1, std::string_view str_2,
                                                std::optional<Size> max_len,
                                                std::optional<bool> case_insensitive);

}  // namespace quillmatch
