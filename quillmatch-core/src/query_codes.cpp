#include "query_codes.h"

#include <algorithm>
#include <bit>
#include <cstdint>

#include "ascii_case.h"
#include "utf8.h"

namespace quillmatch::detail {
namespace {

// The bytes a non-ASCII code point of the query may take: not an ASCII
// letter, and not in `taken` (entry b for byte b).
class FreeCodes {
 public:
  explicit FreeCodes(const std::array<bool, 128>& taken) noexcept : taken_(taken) {}
  // The next free byte. A query of at most 64 code points leaves at least
  // twelve of the 76 bytes that are not letters, so there always is one.
  [[nodiscard]] unsigned char next() noexcept {
    while (taken_[next_] || ascii_lower(next_) != ascii_upper(next_)) ++next_;
    return static_cast<unsigned char>(next_++);
  }

 private:
  std::array<bool, 128> taken_;
  unsigned char next_ = 0;
};

}  // namespace

QueryCodes::QueryCodes(std::string_view query) {
  std::array<bool, 128> taken{};
  for (const char ch : query)
    if (static_cast<unsigned char>(ch) < 0x80) taken[static_cast<unsigned char>(ch)] = true;
  FreeCodes free(taken);
  absent_ = free.next();
  for (Size c = 0; c < kLow; ++c) low_[c] = c < 0x80 ? static_cast<unsigned char>(c) : absent_;
  for_each_code_point(query, [&](char32_t c) {
    if (code(c) == absent_) {
      if (c < kLow) {
        low_[c] = free.next();
      } else {
        add_high(c, free.next());
      }
    }
    query_ += static_cast<char>(code(c));
  });
  pairs_.fill(absent_);
  for (Size b0 = 0; b0 < 0xE0; ++b0) {
    for (Size low6 = 0; low6 < 64; ++low6) {
      const Size c = b0 < 0x80 ? b0 : ((b0 & 0x1F) << 6) | low6;
      pairs_[pair_index(static_cast<unsigned char>(b0), static_cast<unsigned char>(low6))] = low_[c];
    }
  }
}

void QueryCodes::add_high(char32_t c, unsigned char code) noexcept {
  Size slot = slot_of(c);
  while (keys_[slot] != 0) slot = (slot + 1) % kSlots;
  keys_[slot] = c;
  codes_[slot] = code;
}

// True when no byte of `text` starts a sequence of three or four bytes.
[[nodiscard]] bool at_most_two_bytes_each(std::string_view text) noexcept {
  unsigned char high = 0;
  for (const char ch : text) high = std::max(high, static_cast<unsigned char>(ch));
  return high < 0xE0;
}

Size QueryCodes::encode(std::string_view text, char* out, Size room) const noexcept {
  if (room == 0 || text.empty() || !at_most_two_bytes_each(text)) return encode_any(text, out, room);
  // Latin, Greek, Cyrillic and the like mix one- and two-byte sequences at
  // random, which no predictor learns: each code point is one lookup of its
  // first two bytes (the last byte of the text, ASCII, pairs with itself).
  constexpr Size kBlock = 64;
  const char* p = text.data();
  const Size n = text.size();
  Size k = 0;
  for (Size base = 0; base < n; base += kBlock) {
    for (std::uint64_t starts = code_point_starts(p + base, std::min(kBlock, n - base)); starts != 0;
         starts &= starts - 1) {
      const Size i = base + static_cast<Size>(std::countr_zero(starts));
      const auto b0 = static_cast<unsigned char>(p[i]);
      const auto b1 = static_cast<unsigned char>(p[std::min(i + 1, n - 1)]);
      // A text too long for `room` has its codes dropped, so where they land
      // past it does not matter as long as it is inside.
      out[std::min(k, room - 1)] = static_cast<char>(pairs_[pair_index(b0, b1)]);
      ++k;
    }
  }
  return k;
}

Size QueryCodes::encode_any(std::string_view text, char* out, Size room) const noexcept {
  Size k = 0;
  // Counted as written, so that a text too long writes nothing past `room`.
  for_each_code_point(text, [&](char32_t c) {
    if (k < room) out[k] = static_cast<char>(code(c));
    ++k;
  });
  return k;
}

}  // namespace quillmatch::detail
