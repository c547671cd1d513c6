// Match-mask tables over a pattern: for each code point c, a bit vector in
// which bit i is set exactly when pattern position i holds c. Three forms:
//   ByteTable        ASCII pattern and text, m <= 64: 256 words, no heap.
//   SingleWordTable  m <= 64 otherwise: 256 words for c < 256, plus an
//                    ordered map for the pattern's own code points >= 256.
//   MultiWordTable   m >= 65: W = ceil(m/64) words per vector, rows for
//                    c < 256 in one array, an ordered map above, and a shared
//                    all-zero vector for absent code points.
// The ordered maps are held flat (HighRows): sorted keys and their rows in
// two arrays, so that a table is built with two allocations rather than one
// per code point, and a lookup is a binary search over cache-friendly keys.
// The split is at 256, so Latin-1 text never touches the map.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "quillmatch/common.h"

namespace quillmatch {

using Word = std::uint64_t;
inline constexpr Size kWordBits = 64;

[[nodiscard]] constexpr Size words_for(Size m) noexcept { return (m + kWordBits - 1) / kWordBits; }

struct ByteTable {
  std::array<Word, 256> words{};

  // `pattern` is ASCII (or any bytes) of at most 64 bytes.
  static ByteTable build(std::string_view pattern) noexcept {
    ByteTable t;
    for (Size i = 0; i < pattern.size(); ++i)
      t.words[static_cast<unsigned char>(pattern[i])] |= Word{1} << i;
    return t;
  }
  [[nodiscard]] Word get(char32_t c) const noexcept { return words[c & 0xFF]; }
};

// The pattern's code points >= 256, in ascending order, each with a row of
// `words` words in which bit i is set when pattern position i holds it.
class HighRows {
 public:
  HighRows(std::span<const char32_t> pattern, Size words);
  // The row of c, or nullptr when the pattern does not hold c.
  [[nodiscard]] const Word* find(char32_t c) const noexcept;

 private:
  // The index of c among the keys, or keys_.size() when it is none of them.
  [[nodiscard]] Size index_of(char32_t c) const noexcept;

  std::vector<char32_t> keys_;
  std::vector<Word> rows_;  // keys_.size() rows of words_ words
  Size words_;
};

class SingleWordTable {
 public:
  // `pattern` holds at most 64 code points.
  explicit SingleWordTable(std::span<const char32_t> pattern);
  [[nodiscard]] Word get(char32_t c) const noexcept {
    if (c < 256) return low_[c];
    const Word* row = high_.find(c);
    return row == nullptr ? 0 : *row;
  }

 private:
  std::array<Word, 256> low_{};
  HighRows high_;
};

class MultiWordTable {
 public:
  // `pattern` holds 65 or more code points (any non-zero count works).
  explicit MultiWordTable(std::span<const char32_t> pattern);
  [[nodiscard]] Size words() const noexcept { return words_; }
  // Pointer to the W words of c's vector.
  [[nodiscard]] const Word* get(char32_t c) const noexcept {
    if (c < 256) return low_.data() + static_cast<Size>(c) * words_;
    const Word* row = high_.find(c);
    return row == nullptr ? zero_.data() : row;
  }

 private:
  Size words_;
  std::vector<Word> low_;  // 256 rows of words_ words
  HighRows high_;
  std::vector<Word> zero_;
};

}  // namespace quillmatch
