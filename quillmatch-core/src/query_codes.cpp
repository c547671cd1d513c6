#include "query_codes.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ascii_case.h"
#include "lowercase.h"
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

// The lowercase form of each code point of one or two UTF-8 bytes when it is
// one code point that needs no context, else 0 (which nothing from U+0080
// up lowercases to). Made once per process, on first use.
const std::array<char32_t, 0x800>& two_byte_lowercase() {
  static const std::array<char32_t, 0x800> table = [] {
    std::array<char32_t, 0x800> t{};
    for (char32_t c = 0x80; c < 0x800; ++c) {
      const detail::Lowered lowered = detail::lower_code_point(c);
      // Capital sigma lowercases by what surrounds it.
      if (lowered.size == 1 && c != 0x03A3) t[c] = lowered.cps[0];
    }
    return t;
  }();
  return table;
}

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
  // An ASCII code point whose byte now codes another code point of the
  // query must not match it.
  for (Size c = 0x80; c < kLow; ++c)
    if (low_[c] != absent_) low_[low_[c]] = absent_;
  for (Size slot = 0; slot < kSlots; ++slot)
    if (keys_[slot] != 0) low_[codes_[slot]] = absent_;
  pairs_.fill(absent_);
  folded_pairs_.fill(kNeedsContext);
  const std::array<char32_t, 0x800>& lower = two_byte_lowercase();
  for (Size b0 = 0; b0 < 0xE0; ++b0) {
    if (b0 >= 0x80 && b0 < 0xC0) continue;  // continuation bytes start nothing
    for (Size low6 = 0; low6 < 64; ++low6) {
      const Size index = pair_index(static_cast<unsigned char>(b0), static_cast<unsigned char>(low6));
      if (b0 < 0x80) {
        pairs_[index] = low_[b0];
        folded_pairs_[index] = low_[ascii_lower(static_cast<unsigned char>(b0))];
        continue;
      }
      const char32_t c = static_cast<char32_t>(((b0 & 0x1F) << 6) | low6);
      pairs_[index] = low_[c];
      if (lower[c] != 0) folded_pairs_[index] = code(lower[c]);
    }
  }
}

void QueryCodes::add_high(char32_t c, unsigned char code) noexcept {
  Size slot = slot_of(c);
  while (keys_[slot] != 0) slot = (slot + 1) % kSlots;
  keys_[slot] = c;
  codes_[slot] = code;
}

// True when no byte of `text` starts a sequence of three or four bytes,
// that is, has its top three bits set.
[[nodiscard]] bool at_most_two_bytes_each(std::string_view text) noexcept {
  const auto three_top_bits = [](std::uint64_t w) { return w & (w << 1) & (w << 2) & kByteTopBits; };
  return or_of_byte_tests(text, three_top_bits) == 0;
}

Size QueryCodes::encode(std::string_view text, char* out, Size room) const noexcept {
  if (room == 0 || text.empty() || !at_most_two_bytes_each(text)) return encode_any(text, out, room);
  return encode_pairs(pairs_, text, out, room).count;
}

std::optional<Size> QueryCodes::encode_lowercase(std::string_view text, char* out, Size room) const noexcept {
  if (room == 0 || text.empty() || !at_most_two_bytes_each(text)) return std::nullopt;
  const PairsResult r = encode_pairs(folded_pairs_, text, out, room);
  if (r.seen & kNeedsContext) return std::nullopt;
  return r.count;
}

QueryCodes::PairsResult QueryCodes::encode_pairs(const std::array<unsigned char, 256 * 64>& pairs,
                                                 std::string_view text, char* out, Size room) noexcept {
  // Latin, Greek, Cyrillic and the like mix one- and two-byte sequences at
  // random, which no predictor learns: each code point is one lookup of its
  // first two bytes (the last byte of the text, ASCII, pairs with itself).
  constexpr Size kBlock = 64;
  const char* p = text.data();
  const Size n = text.size();
  Size k = 0;
  unsigned char seen = 0;
  for (Size base = 0; base < n; base += kBlock) {
    for (std::uint64_t starts = code_point_starts(p + base, std::min(kBlock, n - base)); starts != 0;
         starts &= starts - 1) {
      const Size i = base + static_cast<Size>(std::countr_zero(starts));
      const auto b0 = static_cast<unsigned char>(p[i]);
      const auto b1 = static_cast<unsigned char>(p[std::min(i + 1, n - 1)]);
      const unsigned char code = pairs[pair_index(b0, b1)];
      seen |= code;
      // A text too long for `room` has its codes dropped, so where they land
      // past it does not matter as long as it is inside.
      out[std::min(k, room - 1)] = static_cast<char>(code);
      ++k;
    }
  }
  return {k, seen};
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
