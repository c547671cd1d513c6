#include "utf8.h"

#include <cstdint>
#include <cstring>

namespace quillmatch {

Size count_code_points(std::string_view s) noexcept {
  // A continuation byte is 10xxxxxx: its top bit set and the next one clear.
  // Eight bytes at a time, the shift brings each byte's bit 6 under its bit 7.
  constexpr std::uint64_t kTopBits = 0x8080808080808080ULL;
  Size continuations = 0;
  Size i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    // One bit per continuation byte, at bit 0 of its byte; the product sums
    // the eight bytes into the top one (std::popcount may be a library call).
    const std::uint64_t ones = (w & ~(w << 1) & kTopBits) >> 7;
    continuations += static_cast<Size>((ones * 0x0101010101010101ULL) >> 56);
  }
  for (; i < s.size(); ++i) continuations += (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80;
  return s.size() - continuations;
}

std::vector<char32_t> code_points(std::string_view s) {
  std::vector<char32_t> out;
  checked_allocation_size(s.size(), sizeof(char32_t));
  if (is_ascii(s)) {
    // A long ASCII pattern is widened byte by byte, without the decoder.
    out.resize(s.size());
    for (Size i = 0; i < s.size(); ++i) out[i] = static_cast<unsigned char>(s[i]);
    return out;
  }
  out.reserve(s.size());
  for_each_code_point(s, [&](char32_t c) { out.push_back(c); });
  return out;
}

}  // namespace quillmatch
