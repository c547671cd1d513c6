// UTF-8 as the core reads it: the ASCII test, code-point counts, a decoder
// and code-point sequences. Inputs are valid UTF-8 by contract; nothing here
// validates them.
#pragma once

#include <cstdint>
#include <cstring>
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

}  // namespace quillmatch
