#include "quillmatch/mask_table.h"

namespace quillmatch {

SingleWordTable::SingleWordTable(std::span<const char32_t> pattern) {
  for (Size i = 0; i < pattern.size(); ++i) {
    const char32_t c = pattern[i];
    const Word bit = Word{1} << i;
    if (c < 256)
      low_[c] |= bit;
    else
      high_[c] |= bit;
  }
}

MultiWordTable::MultiWordTable(std::span<const char32_t> pattern) : words_(words_for(pattern.size())) {
  // 256 rows of W words: 2048 * W bytes in one allocation.
  checked_allocation_size(words_, 256 * sizeof(Word));
  low_.assign(256 * words_, 0);
  zero_.assign(words_, 0);
  for (Size i = 0; i < pattern.size(); ++i) {
    const char32_t c = pattern[i];
    const Size w = i / kWordBits;
    const Word bit = Word{1} << (i % kWordBits);
    if (c < 256) {
      low_[static_cast<Size>(c) * words_ + w] |= bit;
    } else {
      auto [it, inserted] = high_.try_emplace(c);
      if (inserted) it->second.assign(words_, 0);
      it->second[w] |= bit;
    }
  }
}

}  // namespace quillmatch
