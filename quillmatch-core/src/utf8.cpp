#include "utf8.h"

#include <algorithm>

namespace quillmatch {

Size count_code_points(std::string_view s) noexcept {
  return static_cast<Size>(
      std::count_if(s.begin(), s.end(), [](char ch) { return (static_cast<unsigned char>(ch) & 0xC0) != 0x80; }));
}

std::vector<char32_t> code_points(std::string_view s) {
  std::vector<char32_t> out;
  checked_allocation_size(s.size(), sizeof(char32_t));
  out.reserve(s.size());
  for_each_code_point(s, [&](char32_t c) { out.push_back(c); });
  return out;
}

}  // namespace quillmatch
