#include "quillmatch/mask_table.h"

#include <algorithm>

namespace quillmatch {

HighRows::HighRows(std::span<const char32_t> pattern, Size words) : words_(words) {
  const auto high = static_cast<Size>(std::count_if(pattern.begin(), pattern.end(), [](char32_t c) { return c >= 256; }));
  keys_.reserve(high);
  for (const char32_t c : pattern) {
    if (c >= 256) keys_.push_back(c);
  }
  std::sort(keys_.begin(), keys_.end());
  keys_.erase(std::unique(keys_.begin(), keys_.end()), keys_.end());
  checked_allocation_size(keys_.size(), words_ * sizeof(Word));
  rows_.assign(keys_.size() * words_, 0);
  for (Size i = 0; i < pattern.size(); ++i) {
    if (pattern[i] < 256) continue;
    // Cannot miss: every code point >= 256 of the pattern is a key.
    rows_[index_of(pattern[i]) * words_ + i / kWordBits] |= Word{1} << (i % kWordBits);
  }
}

Size HighRows::index_of(char32_t c) const noexcept {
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

const Word* HighRows::find(char32_t c) const noexcept {
  const Size index = index_of(c);
  return index == keys_.size() ? nullptr : rows_.data() + index * words_;
}

SingleWordTable::SingleWordTable(std::span<const char32_t> pattern) : high_(pattern, 1) {
  for (Size i = 0; i < pattern.size(); ++i) {
    if (pattern[i] < 256) low_[pattern[i]] |= Word{1} << i;
  }
}

MultiWordTable::MultiWordTable(std::span<const char32_t> pattern)
    : words_(words_for(pattern.size())), high_(pattern, words_) {
  // 256 rows of W words: 2048 * W bytes in one allocation.
  checked_allocation_size(words_, 256 * sizeof(Word));
  low_.assign(256 * words_, 0);
  zero_.assign(words_, 0);
  for (Size i = 0; i < pattern.size(); ++i) {
    const char32_t c = pattern[i];
    if (c < 256) low_[static_cast<Size>(c) * words_ + i / kWordBits] |= Word{1} << (i % kWordBits);
  }
}

}  // namespace quillmatch
