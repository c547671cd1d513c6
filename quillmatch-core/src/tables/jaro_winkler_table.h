// The vectors of a pattern of at most 64 code points, as the Jaro-Winkler
// scans read them: one word per code point. Code points below 256 index an
// array, and so do those of the block of 256 that holds the pattern's first
// code point above (a word in Greek, Cyrillic or most other alphabets keeps
// to one block); the others are kept in a small open-addressed hash table,
// since a scan looks one up for every position of the driver and a probe
// that usually ends at its first slot is cheaper than any ordered search.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "tables/mask_tables.h"

namespace quillmatch::detail {

class ShortPatternTable {
 public:
  static constexpr Size kMaxLength = kWordBits;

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
    if (!has_high_) return 0;
    for (Size slot = slot_of(c);; slot = (slot + 1) % kSlots) {
      if (keys_[slot] == c) return words_[slot];
      if (keys_[slot] == kEmpty) return 0;
    }
  }

 private:
  // Twice the most keys there can be, so that a probe ends quickly and
  // always finds an empty slot.
  static constexpr Size kSlots = 2 * kMaxLength;
  // No key is below 256, so 0 marks a free slot.
  static constexpr char32_t kEmpty = 0;

  // Fibonacci hashing: the top bits of the product, so that runs of
  // neighbouring code points (one script's letters) land in distinct slots.
  [[nodiscard]] static Size slot_of(char32_t c) noexcept {
    return static_cast<Size>((static_cast<std::uint32_t>(c) * 0x9E3779B1U) >> 25);
  }
  static_assert(kSlots == Size{1} << (32 - 25));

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
        keys_.fill(kEmpty);
        has_high_ = true;
      }
      Size slot = slot_of(c);
      while (keys_[slot] != kEmpty && keys_[slot] != c) slot = (slot + 1) % kSlots;
      if (keys_[slot] == kEmpty) {
        keys_[slot] = c;
        words_[slot] = 0;
      }
      words_[slot] |= Word{1} << i;
    }
  }

  // NOLINTBEGIN: entries are defined as the constructors say, not all of them
  std::array<Word, 256> low_;
  char32_t block_base_;
  std::array<Word, 256> block_;  // the block's code points by their low byte
  bool has_high_ = false;
  std::array<char32_t, kSlots> keys_;  // defined once has_high_
  std::array<Word, kSlots> words_;     // defined where keys_ holds a key
  // NOLINTEND
};

}  // namespace quillmatch::detail
