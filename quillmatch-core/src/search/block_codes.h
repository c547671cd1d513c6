// The codes of one search block's characters, which index its mask tables:
// an ASCII byte is its own code, each other code point that occurs in the
// block's queries gets one code after kAbsent (in ascending order of the
// code points), and every other code point shares kAbsent, whose masks the
// block leaves empty, as a character that occurs in no query matches
// nowhere. Code points below 0x800 (accented Latin, Greek, Cyrillic, ...:
// most non-ASCII text of names) find their code by table; those above by a
// binary search of the few the queries hold.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "quillmatch/common.h"
#include "text/utf8.h"

namespace quillmatch::search::detail {

class BlockCodes {
 public:
  using Code = std::uint16_t;
  static constexpr Code kAbsent = 128;

  // queries: the block's prepared queries (valid UTF-8).
  template <class Queries>
  explicit BlockCodes(const Queries& queries) {
    std::vector<char32_t> others;
    for (const std::string_view q : queries) {
      ::quillmatch::detail::for_each_code_point(q, [&](char32_t c) {
        if (c >= 0x80) others.push_back(c);
      });
    }
    std::sort(others.begin(), others.end());
    others.erase(std::unique(others.begin(), others.end()), others.end());
    short_.fill(kAbsent);
    Size k = 0;
    for (; k < others.size() && others[k] < kShort; ++k) short_[others[k] - 0x80] = code_at(k);
    long_first_ = code_at(k);
    long_.assign(others.begin() + static_cast<std::ptrdiff_t>(k), others.end());
  }

  // How many codes there are: every code is below it.
  [[nodiscard]] Size size() const noexcept { return long_first_ + long_.size(); }

  [[nodiscard]] Code code_of(char32_t c) const noexcept {
    if (c < 0x80) return static_cast<Code>(c);
    if (c < kShort) return short_[c - 0x80];
    const auto at = std::lower_bound(long_.begin(), long_.end(), c);
    return at != long_.end() && *at == c ? static_cast<Code>(long_first_ + (at - long_.begin())) : kAbsent;
  }

 private:
  static constexpr char32_t kShort = 0x800;
  [[nodiscard]] static Code code_at(Size k) noexcept { return static_cast<Code>(kAbsent + 1 + k); }

  std::array<Code, kShort - 0x80> short_;
  std::vector<char32_t> long_;  // the queries' code points at or above kShort, ascending
  Code long_first_ = 0;         // the code of long_[0]
};

}  // namespace quillmatch::search::detail
