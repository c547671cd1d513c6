// Two strings of code points below 256 only, rewritten one byte per code
// point (latin1_bytes(), sixteen bytes at a time), so that a scan reads them
// over masks indexed by bytes, as it reads ASCII. Decoding as it scans and
// marking the pattern as it is decoded cost some 17 instructions per code
// point each. The copies are on the stack.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "quillmatch/common.h"
#include "text/lowercase.h"
#include "text/utf8.h"

namespace quillmatch::detail {

class Latin1Pair {
 public:
  // The first string is at most 64 code points of two bytes: a distance's
  // pattern, or either string of the Jaro-Winkler byte kernels. The second
  // may be a distance's longer text.
  static constexpr Size kMaxFirstBytes = 128;
  static constexpr Size kMaxSecondBytes = 1024;

  // Whether both could be rewritten: every code point below 256, neither
  // longer than its copy, on a machine that has_byte_shuffles().
  [[nodiscard]] bool rewrite(std::string_view first, std::string_view second) noexcept {
    if (first.size() > kMaxFirstBytes || second.size() > kMaxSecondBytes || !has_byte_shuffles()) return false;
    const std::optional<Size> m = latin1_bytes(first, first_.data());
    if (!m) return false;
    const std::optional<Size> n = latin1_bytes(second, second_.data());
    if (!n) return false;
    first_len_ = *m;
    second_len_ = *n;
    return true;
  }
  // Both strings lowercased, code point by code point through `lower`.
  void lowercase(const Latin1Lowercase& lower) noexcept {
    lowercase_latin1(lower, first_.data(), first_len_);
    lowercase_latin1(lower, second_.data(), second_len_);
  }
  [[nodiscard]] std::string_view first() const noexcept { return {first_.data(), first_len_}; }
  [[nodiscard]] std::string_view second() const noexcept { return {second_.data(), second_len_}; }

 private:
  // latin1_bytes() may write 16 bytes past a copy's length.
  std::array<char, kMaxFirstBytes + 16> first_;    // NOLINT: written by rewrite() before any read
  std::array<char, kMaxSecondBytes + 16> second_;  // NOLINT: likewise
  Size first_len_ = 0;
  Size second_len_ = 0;
};

}  // namespace quillmatch::detail
