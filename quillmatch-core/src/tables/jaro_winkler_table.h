// The vectors of a pattern of at most 64 code points, as the Jaro-Winkler
// scans read them: one word per code point. Code points below 256 index an
// array, and so do those of the block of 256 that holds the pattern's first
// code point above (a word in Greek, Cyrillic or most other alphabets keeps
// to one block); the others in a small hash table (code_point_map.h).
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "tables/mask_tables.h"
#include "text/code_point_map.h"

namespace quillmatch::detail {

class ShortPatternTable {
 public:
  static constexpr Size kMaxLength = kWordBits;
  static_assert(kMaxLength <= CodePointMap<Word>::kMaxKeys);

  // `pattern` holds at most 64 code points; every entry is defined.
  explicit ShortPatternTable(std::span<const char32_t> pattern) noexcept
      : low_{}, block_base_(block_of(pattern)), block_{} {
    mark(pattern);
  }

  // Defined only for the code points of `pattern` and `reader`: the only
  // ones a scan of `reader` looks up. Clearing those costs a store each
  // where clearing the whole array costs 2 KiB.
  ShortPatternTable(std::span<const char32_t> pattern, std::span<const char32_t> reader) noexcept
      : block_base_(block_of(pattern)) {
    const auto clear = [&](char32_t c) {
      if (c < 256) {
        low_[c] = 0;
      } else if (in_block(c)) {
        block_[c & 0xFF] = 0;
      }
    };
    for (const char32_t c : reader) clear(c);
    for (const char32_t c : pattern) clear(c);
    mark(pattern);
  }

  [[nodiscard]] Word get(char32_t c) const noexcept {
    if (c < 256) return low_[c];
    if (in_block(c)) return block_[c & 0xFF];
    return has_high_ ? high_.find(c, 0) : 0;
  }

 private:
  // The first code point of a block, for the pattern's first code point of
  // 256 or more; 0 (no block: every code point of 256 or more is outside
  // it) when there is none.
  [[nodiscard]] static char32_t block_of(std::span<const char32_t> pattern) noexcept {
    for (const char32_t c : pattern) {
      if (c >= 256) return c & ~char32_t{0xFF};
    }
    return 0;
  }
  // For c of 256 or more.
  [[nodiscard]] bool in_block(char32_t c) const noexcept { return (c & ~char32_t{0xFF}) == block_base_; }

  void mark(std::span<const char32_t> pattern) noexcept {
    for (Size i = 0; i < pattern.size(); ++i) {
      const char32_t c = pattern[i];
      if (c < 256) {
        low_[c] |= Word{1} << i;
        continue;
      }
      if (in_block(c)) {
        block_[c & 0xFF] |= Word{1} << i;
        continue;
      }
      if (!has_high_) {
        high_.clear();
        has_high_ = true;
      }
      high_[c] |= Word{1} << i;
    }
  }

  // NOLINTBEGIN: entries are defined as the constructors say, not all of them
  std::array<Word, 256> low_;
  char32_t block_base_;
  std::array<Word, 256> block_;  // the block's code points by their low byte
  bool has_high_ = false;
  CodePointMap<Word> high_;  // defined once has_high_
  // NOLINTEND
};

}  // namespace quillmatch::detail
