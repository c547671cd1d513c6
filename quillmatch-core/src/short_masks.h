// Match masks of a short ASCII string without a table: the positions of a
// byte in a string of at most 16 bytes, found by one vector comparison.
// A pairwise call over short strings then neither clears nor fills a table,
// and the masks equal the table's, so every path returns the same results.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>

#include <cstring>
#include <string_view>

#include "quillmatch/common.h"
#include "quillmatch/mask_table.h"

namespace quillmatch::detail {

inline constexpr bool kHaveShortByteMasks = true;

class ShortByteMasks {
 public:
  static constexpr Size kMaxLength = 16;

  // `s` holds at most kMaxLength bytes.
  explicit ShortByteMasks(std::string_view s) noexcept : valid_(static_cast<Word>((1U << s.size()) - 1)) {
    alignas(16) char bytes[16] = {};
    std::memcpy(bytes, s.data(), s.size());
    bytes_ = _mm_load_si128(reinterpret_cast<const __m128i*>(bytes));
  }
  // Bit i set when s[i] == b.
  [[nodiscard]] Word operator[](unsigned char b) const noexcept {
    const __m128i same = _mm_cmpeq_epi8(bytes_, _mm_set1_epi8(static_cast<char>(b)));
    // The zero padding past the end must not match a NUL byte.
    return static_cast<Word>(static_cast<unsigned>(_mm_movemask_epi8(same))) & valid_;
  }
  // The table interface of the distance scans; c is a byte there.
  [[nodiscard]] Word get(char32_t c) const noexcept { return (*this)[static_cast<unsigned char>(c)]; }

 private:
  __m128i bytes_;
  Word valid_;
};

}  // namespace quillmatch::detail

#else

namespace quillmatch::detail {
// Without SSE2 the short paths use the tables and the literal scan.
inline constexpr bool kHaveShortByteMasks = false;
}  // namespace quillmatch::detail

#endif
