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
    for (const std::string_view q : queries) {
      ::quillmatch::detail::for_each_code_point(q, [&](char32_t c) {
        if (c >= 0x80) others_.push_back(c);
      });
    }
    std::sort(others_.begin(), others_.end());
    others_.erase(std::unique(others_.begin(), others_.end()), others_.end());
    short_.fill(kAbsent);
    first_long_ = 0;
    for (; first_long_ < others_.size() && others_[first_long_] < kShort; ++first_long_) {
      short_[others_[first_long_] - 0x80] = code_at(first_long_);
    }
  }

  // How many codes there are: every code is below it.
  [[nodiscard]] Size size() const noexcept { return kAbsent + 1 + others_.size(); }

  [[nodiscard]] Code code_of(char32_t c) const noexcept {
    if (c < 0x80) return static_cast<Code>(c);
    if (c < kShort) return short_[c - 0x80];
    const auto begin = others_.begin() + static_cast<std::ptrdiff_t>(first_long_);
    const auto at = std::lower_bound(begin, others_.end(), c);
    return at != others_.end() && *at == c ? code_at(static_cast<Size>(at - others_.begin())) : kAbsent;
  }

 private:
  static constexpr char32_t kShort = 0x800;
  [[nodiscard]] static Code code_at(Size k) noexcept { return static_cast<Code>(kAbsent + 1 + k); }

  std::vector<char32_t> others_;  // the queries' non-ASCII code points, ascending
  Size first_long_ = 0;           // the first of others_ at or above kShort
  std::array<Code, kShort - 0x80> short_;
};

}  // namespace quillmatch::search::detail
