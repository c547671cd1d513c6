#include "mask_tables.h"

#include <algorithm>
#include <cstdint>
#include <numeric>

namespace quillmatch::detail {

HighKeys::HighKeys(std::span<const char32_t> pattern) {
  const auto high =
      static_cast<Size>(std::count_if(pattern.begin(), pattern.end(), [](char32_t c) { return c >= 256; }));
  keys_.reserve(high);
  for (const char32_t c : pattern) {
    if (c >= 256) keys_.push_back(c);
  }
  std::sort(keys_.begin(), keys_.end());
  keys_.erase(std::unique(keys_.begin(), keys_.end()), keys_.end());
}

Size HighKeys::index_of(char32_t c) const noexcept {
  // A binary search whose steps are selects, not branches: the text's code
  // points come in no order a branch predictor could learn, and a
  // mispredicted step costs more than the whole search.
  Size n = keys_.size();
  if (n == 0) return 0;
  const char32_t* base = keys_.data();
  while (n > 1) {
    const Size half = n / 2;
    base = base[half] <= c ? base + half : base;
    n -= half;
  }
  return *base == c ? static_cast<Size>(base - keys_.data()) : keys_.size();
}

SingleWordTable::SingleWordTable(std::span<const char32_t> pattern) : keys_(pattern), high_(keys_.size(), 0) {
  for (Size i = 0; i < pattern.size(); ++i) {
    const char32_t c = pattern[i];
    if (c < 256) {
      low_[c] |= Word{1} << i;
    } else {
      // Cannot miss: every code point >= 256 of the pattern is a key.
      high_[keys_.index_of(c)] |= Word{1} << i;
    }
  }
}

MultiWordTable::MultiWordTable(std::span<const char32_t> pattern)
    : words_(words_for(pattern.size())),
      keys_(pattern),
      row_at_(keys_.size(), kNoRow),
      starts_(keys_.size() + 1, 0) {
  // 256 rows of W words: 2048 * W bytes in one allocation.
  checked_allocation_size(words_, 256 * sizeof(Word));
  low_.assign(256 * words_, 0);
  for (Size i = 0; i < pattern.size(); ++i) {
    const char32_t c = pattern[i];
    if (c < 256) low_[static_cast<Size>(c) * words_ + i / kWordBits] |= Word{1} << (i % kWordBits);
  }
  if (keys_.size() == 0) return;
  if (keys_.size() <= kRowShare * pattern.size() / words_) {
    // Whole rows for every key fit in kRowShare words per position: the
    // common case of an alphabet of up to about 64 * kRowShare code points.
    for (Size key = 0; key < keys_.size(); ++key) row_at_[key] = key * words_;
    rows_.assign(keys_.size() * words_, 0);
    for (Size i = 0; i < pattern.size(); ++i) {
      if (pattern[i] < 256) continue;
      // Cannot miss: every code point >= 256 of the pattern is a key.
      rows_[keys_.index_of(pattern[i]) * words_ + i / kWordBits] |= Word{1} << (i % kWordBits);
    }
    return;
  }

  std::vector<Size> key_at(pattern.size(), kNoRow);  // the key of each position >= 256
  std::vector<Size> count(keys_.size(), 0);
  for (Size i = 0; i < pattern.size(); ++i) {
    if (pattern[i] >= 256) ++count[key_at[i] = keys_.index_of(pattern[i])];
  }
  // A code point at W / 8 positions or more gets a whole row, read in place:
  // spreading it costs the scan a store per position (and one to clear it)
  // for every text code point. The whole rows then take at most eight words
  // per position, and the other code points one RowWord per position.
  Size rows = 0;
  for (Size key = 0; key < keys_.size(); ++key) {
    if (kRowShare * count[key] >= words_) {
      row_at_[key] = rows++ * words_;
    } else {
      starts_[key + 1] = count[key];
    }
  }
  std::partial_sum(starts_.begin(), starts_.end(), starts_.begin());
  rows_.assign(rows * words_, 0);
  sparse_.resize(starts_.back());
  std::vector<Size>& next = count;  // reused: where each key's next word goes
  std::copy(starts_.begin(), starts_.end() - 1, next.begin());
  for (Size i = 0; i < pattern.size(); ++i) {
    const Size key = key_at[i];
    if (key == kNoRow) continue;
    const Size word = i / kWordBits;
    const Word bit = Word{1} << (i % kWordBits);
    if (row_at_[key] != kNoRow) {
      rows_[row_at_[key] + word] |= bit;
    } else {
      sparse_[next[key]++] = {word, bit};
    }
  }
}

MultiWordVectors::MultiWordVectors(const MultiWordTable& table) : table_(table), buffer_(table.words(), 0) {}

const Word* MultiWordVectors::high(char32_t c) noexcept {
  const HighVector v = table_.high(c);
  if (v.row != nullptr) return v.row;
  for (const RowWord& w : spread_) buffer_[w.word] = 0;
  spread_ = v.words;
  for (const RowWord& w : spread_) buffer_[w.word] |= w.bits;
  return buffer_.data();
}

}  // namespace quillmatch::detail
