// Match-mask tables over a pattern: for each code point c, a bit vector in
// which bit i is set exactly when pattern position i holds c. Three forms:
//   ByteTable        ASCII pattern and text, m <= 64: 256 words, no heap.
//   SingleWordTable  m <= 64 otherwise: 256 words for c < 256, plus a flat
//                    map for the pattern's own code points >= 256.
//   MultiWordTable   m >= 65: W = ceil(m/64) words per vector; rows for
//                    c < 256 in one array; for the pattern's code points
//                    >= 256 a whole row where a code point is at W / 8
//                    positions or more, and one bit per position otherwise.
// The maps are held flat (HighKeys): sorted keys and their words in arrays,
// so that a table is built with a few allocations rather than one per code
// point, and a lookup is a binary search over cache-friendly keys.
// A whole row for every distinct code point >= 256 would take (distinct code
// points) x W words, quadratic in the pattern length. Held this way, the
// whole rows take at most eight words per position, and the rest two words
// per position. When whole rows for all keys fit in the eight words, as for
// an alphabet of up to about 512 code points, every key gets one.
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

// The pattern's distinct code points >= 256, in ascending order.
class HighKeys {
 public:
  explicit HighKeys(std::span<const char32_t> pattern);
  [[nodiscard]] Size size() const noexcept { return keys_.size(); }
  // The index of c among the keys, or size() when it is none of them.
  [[nodiscard]] Size index_of(char32_t c) const noexcept;

 private:
  std::vector<char32_t> keys_;
};

class SingleWordTable {
 public:
  // `pattern` holds at most 64 code points.
  explicit SingleWordTable(std::span<const char32_t> pattern);
  [[nodiscard]] Word get(char32_t c) const noexcept {
    if (c < 256) return low_[c];
    const Size index = keys_.index_of(c);
    return index == keys_.size() ? 0 : high_[index];
  }

 private:
  std::array<Word, 256> low_{};
  HighKeys keys_;
  std::vector<Word> high_;  // the vector of each key
};

// A position of a vector: bits `bits` of word `word` (pattern positions
// 64 * word to 64 * word + 63) are set.
struct RowWord {
  Size word;
  Word bits;
};

// The vector of a code point >= 256 as a MultiWordTable keeps it: its W
// words in place (`row`), or, when row is null, the words and bits of its
// positions (`words`, a word more than once when it holds several).
struct HighVector {
  const Word* row;
  std::span<const RowWord> words;
};

class MultiWordTable {
 public:
  // `pattern` holds 65 or more code points (any non-zero count works).
  explicit MultiWordTable(std::span<const char32_t> pattern);
  [[nodiscard]] Size words() const noexcept { return words_; }
  // The W words of the vector of c < 256.
  [[nodiscard]] const Word* low(char32_t c) const noexcept { return low_.data() + static_cast<Size>(c) * words_; }
  // The vector of c >= 256; no row and no words when the pattern lacks c.
  [[nodiscard]] HighVector high(char32_t c) const noexcept {
    const Size index = keys_.index_of(c);
    if (index == keys_.size()) return {nullptr, {}};
    if (row_at_[index] != kNoRow) return {rows_.data() + row_at_[index], {}};
    return {nullptr, {sparse_.data() + starts_[index], sparse_.data() + starts_[index + 1]}};
  }

 private:
  static constexpr Size kNoRow = SIZE_MAX;
  // A key gets a whole row when it is at W / kRowShare positions or more.
  static constexpr Size kRowShare = 8;

  Size words_;
  std::vector<Word> low_;  // 256 rows of words_ words
  HighKeys keys_;
  std::vector<Size> row_at_;     // per key: where its row starts in rows_, or kNoRow
  std::vector<Word> rows_;       // the whole rows
  std::vector<Size> starts_;     // keys_.size() + 1 offsets: key k's words start at starts_[k]
  std::vector<RowWord> sparse_;  // the positions of the keys without a row
};

// The full vectors of a MultiWordTable, one code point at a time, as a scan
// reads them. A whole row is read in place; any other vector is spread into
// a buffer of W words, which outside the words last spread is all zero:
// clearing just those before the next spread costs as many stores as the
// spread itself, where clearing the whole buffer would cost W.
class MultiWordVectors {
 public:
  explicit MultiWordVectors(const MultiWordTable& table);
  // Pointer to the W words of c's vector, valid until the next call.
  [[nodiscard]] const Word* get(char32_t c) noexcept { return c < 256 ? table_.low(c) : high(c); }

 private:
  [[nodiscard]] const Word* high(char32_t c) noexcept;

  const MultiWordTable& table_;
  std::vector<Word> buffer_;
  std::span<const RowWord> spread_;  // every word of buffer_ that is not zero
};

}  // namespace quillmatch
