// Preparation shared by the pairwise measures: optional lowercasing,
// code-point lengths, the character limit, code-point sequences and a UTF-8
// decoder. Inputs are valid UTF-8 by contract; nothing here validates them.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillmatch/common.h"

namespace quillmatch {

// True when every byte is below 0x80. Inline, with overlapping loads for the
// tail: most strings are short, and a pairwise call checks two of them.
[[nodiscard]] inline bool is_ascii(std::string_view s) noexcept {
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  const char* p = s.data();
  const Size n = s.size();
  auto load8 = [](const char* at) {
    std::uint64_t w;
    std::memcpy(&w, at, 8);
    return w;
  };
  std::uint64_t acc = 0;
  if (n >= 8) {
    for (Size i = 0; i + 8 <= n; i += 8) acc |= load8(p + i);
    acc |= load8(p + n - 8);
  } else if (n >= 4) {
    std::uint32_t head;
    std::uint32_t tail;
    std::memcpy(&head, p, 4);
    std::memcpy(&tail, p + n - 4, 4);
    acc = head | tail;
  } else {
    for (Size i = 0; i < n; ++i) acc |= static_cast<unsigned char>(p[i]);
  }
  return (acc & kHighBits) == 0;
}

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
                                                std::optional<Size> max_len,
                                                std::optional<bool> case_insensitive);

}  // namespace quillmatch
