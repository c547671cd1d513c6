// ASCII letter case, for the batch fast paths: on ASCII text the full Unicode
// lowercase mapping is exactly A-Z to a-z. Header-only: each of these is a
// comparison the scans inline byte by byte.
#pragma once

namespace quillmatch::detail {

[[nodiscard]] constexpr unsigned char ascii_lower(unsigned char b) noexcept {
  return b >= 'A' && b <= 'Z' ? static_cast<unsigned char>(b + 0x20) : b;
}
[[nodiscard]] constexpr unsigned char ascii_upper(unsigned char b) noexcept {
  return b >= 'a' && b <= 'z' ? static_cast<unsigned char>(b - 0x20) : b;
}

// The byte maps of the scans that read candidates as they are: each byte as
// it is, or compared as its lowercased form would be.
struct SameByte {
  constexpr unsigned char operator()(unsigned char b) const noexcept { return b; }
};
struct LowerAsciiByte {
  constexpr unsigned char operator()(unsigned char b) const noexcept { return ascii_lower(b); }
};

}  // namespace quillmatch::detail
