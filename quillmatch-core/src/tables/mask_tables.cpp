#include "tables/mask_tables.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <numeric>

#include "text/utf8.h"

namespace quillmatch::detail {

HighKeys::HighKeys(std::span<const char32_t> pattern) {
  const auto high =
      static_cast<Size>(std::count_if(pattern.begin(), pattern.end(), [](char32_t c) { return c >= 256; }));
  if (high == 0) return;
  const auto first = std::find_if(pattern.begin(), pattern.end(), [](char32_t c) { return c >= 256; });
  const char32_t block = *first & ~char32_t{0xFF};
  const bool one_block =
      std::all_of(first, pattern.end(), [block](char32_t c) { return c < 256 || (c & ~char32_t{0xFF}) == block; });
  if (one_block) {
    // All in one block of 256, as a pattern in one script has them: a bit
    // per code point of the block, read back in order, gives the keys sorted
    // and distinct without a sort, whose comparisons the code points would
    // mispredict.
    std::array<std::uint64_t, 4> present{};
    for (const char32_t c : pattern) {
      if (c >= 256) present[(c >> 6) & 3] |= std::uint64_t{1} << (c & 63);
    }
    Size distinct = 0;
    for (const std::uint64_t bits : present) distinct += static_cast<Size>(std::popcount(bits));
    keys_.reserve(distinct);
    block_ = block;
    block_index_.assign(256, static_cast<std::uint16_t>(distinct));
    for (Size w = 0; w < present.size(); ++w) {
      for (std::uint64_t bits = present[w]; bits != 0; bits &= bits - 1) {
        const Size offset = 64 * w + static_cast<Size>(std::countr_zero(bits));
        block_index_[offset] = static_cast<std::uint16_t>(keys_.size());
        keys_.push_back(block + static_cast<char32_t>(offset));
      }
    }
    return;
  }
  keys_.reserve(high);
  for (const char32_t c : pattern) {
    if (c >= 256) keys_.push_back(c);
  }
  std::sort(keys_.begin(), keys_.end());
  keys_.erase(std::unique(keys_.begin(), keys_.end()), keys_.end());
}

Size sorted_index_of(std::span<const char32_t> keys, char32_t c) noexcept {
  // A binary search whose steps are selects, not branches: the text's code
  // points come in no order a branch predictor could learn, and a
  // mispredicted step costs more than the whole search.
  Size n = keys.size();
  if (n == 0) return 0;
  const char32_t* base = keys.data();
  while (n > 1) {
    const Size half = n / 2;
    base = base[half] <= c ? base + half : base;
    n -= half;
  }
  return *base == c ? static_cast<Size>(base - keys.data()) : keys.size();
}

namespace {

// The compiler would turn a plain loop (or std::fill) into `rep stosq`,
// whose start-up on its own cost about a fifth of a pairwise call on short
// accented words; the empty asm on the pointer keeps it from recognising
// the loop as a memset.
template <class T>
void clear_by_vectors(T* at, Size count) noexcept {
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  auto* p = reinterpret_cast<__m128i*>(at);
  auto* const end = p + count * sizeof(T) / 16;
  for (; p != end; p += 8) {
    asm("" : "+r"(p));
    for (Size k = 0; k < 8; ++k) _mm_storeu_si128(p + k, zero);
  }
#else
  std::fill_n(at, count, T{0});
#endif
}

}  // namespace

void clear_words(Word* words, Size count) noexcept { clear_by_vectors(words, count); }
void clear_points(char32_t* points, Size count) noexcept { clear_by_vectors(points, count); }

namespace {

// Code points begin to end - 1, a range of whole rows of 16.
struct LowRange {
  char32_t begin;
  char32_t end;
};

// A range that holds every code point below 256 of valid UTF-8 `s`, empty
// when it has none. Such a code point is an ASCII byte, or a lead byte 0xC2
// (then the code point is its continuation byte) or 0xC3 (that byte plus
// 0x40): none is below the smallest byte of s, and each is below 0x80, 0xC0
// or 0x100 as s has neither lead byte, only 0xC2, or 0xC3.
[[nodiscard]] LowRange low_code_point_range(std::string_view s) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const Size n = s.size();
  unsigned smallest = 0xFF;
  bool c2 = false;
  bool c3 = false;
  Size i = 0;
#if defined(__SSE2__)
  if (n >= 8) {
    // 16 bytes at a time, the last 16 (or two 8) read again rather than a
    // loop over the last few: the minimum and the tests do not mind.
    __m128i lowest = _mm_set1_epi8(-1);
    __m128i leads_c2 = _mm_setzero_si128();
    __m128i leads_c3 = _mm_setzero_si128();
    auto take = [&](__m128i v) {
      lowest = _mm_min_epu8(lowest, v);
      leads_c2 = _mm_or_si128(leads_c2, _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0xC2))));
      leads_c3 = _mm_or_si128(leads_c3, _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0xC3))));
    };
    auto load8_twice = [](const unsigned char* at) {
      const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(at));
      return _mm_unpacklo_epi64(v, v);
    };
    if (n >= 16) {
      for (; i + 16 <= n; i += 16) take(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
      take(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 16)));
    } else {
      take(load8_twice(p));
      take(load8_twice(p + n - 8));
    }
    // The byte shift must be a constant.
    lowest = _mm_min_epu8(lowest, _mm_srli_si128(lowest, 8));
    lowest = _mm_min_epu8(lowest, _mm_srli_si128(lowest, 4));
    lowest = _mm_min_epu8(lowest, _mm_srli_si128(lowest, 2));
    lowest = _mm_min_epu8(lowest, _mm_srli_si128(lowest, 1));
    smallest = static_cast<unsigned>(_mm_cvtsi128_si32(lowest)) & 0xFF;
    c2 = _mm_movemask_epi8(leads_c2) != 0;
    c3 = _mm_movemask_epi8(leads_c3) != 0;
    i = n;
  }
#endif
  for (; i < n; ++i) {
    smallest = std::min(smallest, unsigned{p[i]});
    c2 = c2 || p[i] == 0xC2;
    c3 = c3 || p[i] == 0xC3;
  }
  if (smallest >= 0x80 && !c2 && !c3) return {0, 0};
  return {smallest & ~0xFU, c3 ? 0x100U : c2 ? 0xC0U : 0x80U};
}

}  // namespace

SingleWordTable SingleWordTable::of_utf8(std::string_view pattern) noexcept {
  // Code points below 256 are marked as they are decoded. The block is
  // placed by the first code point above, as a pattern in one script has
  // its letters there, and kept when it holds them all. Below U+0800
  // (Cyrillic, Greek, Hebrew) it is small and most often kept: it is
  // cleared and marked at once, and the code points are kept by position
  // only if one falls outside it. Above, where a wide alphabet (CJK, Hangul,
  // emoji) would clear 2 KiB for nothing, they are kept by position first
  // and the block filled from them once it is known to hold them all. Which
  // block it is, and whether there is one, changes no mask, only how a
  // lookup finds it.
  SingleWordTable t(Uncleared{});
  const LowRange low = low_code_point_range(pattern);
  t.low_begin_ = low.begin;
  t.low_size_ = low.end - low.begin;
  clear_words(t.low_.data() + low.begin, t.low_size_);
  Size n = 0;
  char32_t first = 0;
  BlockSpan span{};     // the first one's block, as place_block() puts it
  BlockSpan marking{};  // the block marked as decoded: span, or none
  bool outside = false;
  // Locals, not the table's members, which the stores to points_ would
  // make the compiler reload at every code point.
  for_each_code_point_in_turn(
      pattern, [&](char32_t c) __attribute__((always_inline)) {
        const Size i = n++;
        if (c < 256) {
          t.low_[c] |= Word{1} << i;
          return;
        }
        if (first == 0) {
          first = c;
          span = block_span(c);
          if (c < 0x800) {
            t.place_block(span);
            marking = span;
          } else {
            clear_points(t.points_.data(), kMaxLength);
          }
        }
        const char32_t offset = c - marking.start;
        if (offset < marking.size) {
          t.block_[offset] |= Word{1} << i;
          return;
        }
        t.points_[i] = c;
        outside = outside || c - span.start >= span.size;
      });
  if (first == 0) return t;
  if (!outside) {
    if (first >= 0x800) {
      t.place_block(span);
      t.fill_block(n);
    }
    return t;
  }
  if (first < 0x800) {
    // The code points the block took are kept by position only now.
    clear_points(t.points_.data(), kMaxLength);
    Size i = 0;
    for_each_code_point_in_turn(pattern, [&](char32_t c) { t.points_[i++] = c < 256 ? 0 : c; });
  }
  t.block_size_ = 0;
  t.points_in_use_ = (n + 15) & ~Size{15};
  return t;
}

SingleWordTable::BlockSpan SingleWordTable::block_span(char32_t first) noexcept {
  // From 256 up: the block never holds what low_ does.
  if (first < 0x800) return {std::max(static_cast<char32_t>(first - kReach), char32_t{256}), 2 * kReach};
  return {first & ~char32_t{0xFF}, 256};
}

void SingleWordTable::place_block(BlockSpan span) noexcept {
  block_start_ = span.start;
  block_size_ = span.size;
  clear_words(block_.data(), block_size_);
}

void SingleWordTable::fill_block(Size m) noexcept {
  for (Size i = 0; i < m; ++i) {
    // A code point below 256 (zero here) wraps past the block.
    const char32_t offset = points_[i] - block_start_;
    if (offset < block_size_) block_[offset] |= Word{1} << i;
  }
}

namespace {

// The index of c among the `count` sorted `keys`, where it is inserted,
// with the value fresh(), when it is none of them; the arrays have room for
// one more. A linear insertion: the tables that keep such keys have at most
// a few hundred.
template <class Value, class Fresh>
Size find_or_insert_sorted(char32_t* keys, Value* values, Size& count, char32_t c, Fresh fresh) noexcept {
  Size at = 0;
  while (at < count && keys[at] < c) ++at;
  if (at < count && keys[at] == c) return at;
  for (Size k = count; k > at; --k) {
    keys[k] = keys[k - 1];
    values[k] = values[k - 1];
  }
  keys[at] = c;
  values[at] = fresh();
  ++count;
  return at;
}

}  // namespace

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

inline Size FewWordsTable::new_row() noexcept {
  const Size row = rows_used_++;
  std::fill_n(rows_.begin() + static_cast<std::ptrdiff_t>(row * words_), words_, Word{0});
  return row;
}

inline Size FewWordsTable::add_row(char32_t c) noexcept {
  Index* index = nullptr;
  if (c < 256) {
    index = &low_[c];
  } else if (c - block_start_ < 256) {
    index = &block_[c - block_start_];
  } else {
    return add_other(c);
  }
  if (*index == 0) *index = static_cast<Index>(new_row());
  return *index;
}

FewWordsTable::FewWordsTable(std::string_view pattern, Size m) noexcept : words_(words_for(m)) {
  const LowRange range = low_code_point_range(pattern);
  const bool low = range.end > range.begin;
  low_end_ = low ? 256 : 0;
  if (low) low_.fill(0);
  std::fill_n(rows_.begin(), words_, Word{0});
  if (pattern.size() == m) {
    // ASCII: a byte per code point, none to decode and none above 255.
    for (Size i = 0; i < m; ++i) mark(add_row(static_cast<unsigned char>(pattern[i])), i);
    return;
  }
  Size i = 0;
  bool high = false;
  for_each_code_point_in_turn(
      pattern, [&](char32_t c) __attribute__((always_inline)) {
        if (c >= 256 && !high) {
          // The block of the first code point above 255, as in
          // SingleWordTable::of_utf8(): which block it is changes no mask.
          high = true;
          block_start_ = c & ~char32_t{0xFF};
          block_.fill(0);
        }
        mark(add_row(c), i++);
      });
}

Size FewWordsTable::add_other(char32_t c) noexcept {
  const auto fresh = [this] { return static_cast<Index>(new_row()); };
  return other_rows_[find_or_insert_sorted(other_keys_.data(), other_rows_.data(), others_, c, fresh)];
}

MultiWordVectors::MultiWordVectors(const MultiWordTable& table) : table_(table), buffer_(table.words(), 0) {}

const Word* MultiWordVectors::spread(std::span<const RowWord> words) noexcept {
  for (const RowWord& w : spread_) buffer_[w.word] = 0;
  spread_ = words;
  for (const RowWord& w : spread_) buffer_[w.word] |= w.bits;
  return buffer_.data();
}

}  // namespace quillmatch::detail
