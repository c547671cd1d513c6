// Match-mask tables: for each character c of a tabulated string (the
// pattern), a bit vector in which bit i is set exactly when position i holds
// c. Every measure and every batch engine takes its masks from here:
//   AsciiMasks       ASCII string of at most 64 bytes: 128 words, no heap.
//                    Built whole, marking both cases of each letter, or
//                    defined only for the bytes a scan will read.
//   Latin1Masks      the same, 256 words, for a string of code points below
//                    256 held one byte per code point.
//   ShortByteMasks   ASCII string of at most 16 bytes: no table at all, each
//                    mask found by one vector comparison (SSE2 only).
//   SingleWordTable  any string of at most 64 code points: 256 words for
//                    c < 256, and up to 256 more for one block of
//                    consecutive code points when all its higher ones
//                    share it, or else those kept by position and found by
//                    comparison; no heap.
//   ShortPatternTable  the same shape from code points, for the
//                    Jaro-Winkler scans: the code points outside the block
//                    in a small hash table, so that a pattern built per
//                    candidate costs no sorted insertions.
//   CompareMasks     the same for the Jaro-Winkler scans with no table at
//                    all: each mask found by comparing the code point with
//                    every code point of the pattern at once, as
//                    SingleWordTable compares those it keeps by position.
//   FewWordsTable    any string of 65 to 256 code points, for one pairwise
//                    scan: a row of W words per distinct code point; no heap.
//   MultiWordTable   any string of 65 or more code points: W = ceil(m/64)
//                    words per vector; rows for c < 256 in one array; for the
//                    code points >= 256 a whole row where a code point is at
//                    W / 8 positions or more, and one bit per position
//                    otherwise (MultiWordVectors spreads those as a scan
//                    reads them).
// Every table is read by get(c), the mask of code point c: a Word for the
// single-word tables, a pointer to W words for FewWordsTable, and for
// MultiWordTable the vector as it keeps it (MultiWordVector), which
// MultiWordVectors turns into W words as a scan reads them.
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

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "quillmatch/common.h"
#include "text/ascii_case.h"
#include "text/code_point_map.h"
#include "text/utf8.h"

namespace quillmatch::detail {

using Word = std::uint64_t;
inline constexpr Size kWordBits = 64;

[[nodiscard]] constexpr Size words_for(Size m) noexcept { return (m + kWordBits - 1) / kWordBits; }

// Zeroes `count` (a multiple of 16) words from `words` by 16-byte stores.
void clear_words(Word* words, Size count) noexcept;
// The same for `count` (a multiple of 32) code points.
void clear_points(char32_t* points, Size count) noexcept;

// Bit j of entry b is set when position j of the tabulated string of bytes
// holds byte b; only bytes below kEntries may index it. AsciiMasks (128
// entries, 1 KiB) tabulates ASCII strings; Latin1Masks (256 entries) strings
// of code points below 256 held one byte per code point. Meant for the stack.
template <Size kEntries>
class ByteMasks {
 public:
  // All zero: the table of the empty string.
  ByteMasks() noexcept : words_{} {}

  // `s` holds at most 64 bytes below kEntries.
  [[nodiscard]] static ByteMasks of(std::string_view s) noexcept {
    ByteMasks t(Uncleared{});
    clear_words(t.words_.data(), kEntries);
    t.mark(s);
    return t;
  }
  // Each letter of `s` marks its position under both its small and its
  // capital form: a scan of unfolded ASCII text over this table matches
  // exactly what a scan of the lowercased text over the lowercased `s` does.
  [[nodiscard]] static ByteMasks of_either_case(std::string_view s) noexcept {
    ByteMasks t;
    t.mark_either_case(s);
    return t;
  }
  // Defined only for the bytes of `s` and of `reader` (below kEntries too):
  // the only entries a scan of `reader` reads. Clearing those costs a store
  // per byte where clearing the whole table costs kEntries / 2 stores of 16
  // bytes, which pays while the two strings together are well below 128
  // bytes.
  static constexpr Size kMaxReadFor = 128;
  [[nodiscard]] static ByteMasks read_by(std::string_view s, std::string_view reader) noexcept {
    ByteMasks t(Uncleared{});
    for (const char ch : reader) t.words_[static_cast<unsigned char>(ch)] = 0;
    for (const char ch : s) t.words_[static_cast<unsigned char>(ch)] = 0;
    t.mark(s);
    return t;
  }

  // of_either_case(s) defined only for the bytes of s, their other cases
  // and the bytes of `reader` (ASCII too): read_by() for a scan of unfolded
  // text that matches the folded one.
  [[nodiscard]] static ByteMasks either_case_read_by(std::string_view s, std::string_view reader) noexcept {
    ByteMasks t(Uncleared{});
    for (const char ch : reader) t.words_[static_cast<unsigned char>(ch)] = 0;
    for (const char ch : s) {
      const auto b = static_cast<unsigned char>(ch);
      t.words_[ascii_lower(b)] = 0;
      t.words_[ascii_upper(b)] = 0;
    }
    t.mark_either_case(s);
    return t;
  }

  [[nodiscard]] Word operator[](unsigned char b) const noexcept { return words_[b]; }
  // The kEntries words, for kernels that take any byte-indexed table.
  [[nodiscard]] const Word* data() const noexcept { return words_.data(); }
  // The table interface of the distance scans; c is an ASCII byte there.
  [[nodiscard]] Word get(char32_t c) const noexcept { return words_[c]; }

 private:
  struct Uncleared {};
  explicit ByteMasks(Uncleared) noexcept {}  // NOLINT: words_ deliberately left undefined

  void mark(std::string_view s) noexcept {
    for (Size i = 0; i < s.size(); ++i) words_[static_cast<unsigned char>(s[i])] |= Word{1} << i;
  }
  void mark_either_case(std::string_view s) noexcept {
    for (Size i = 0; i < s.size(); ++i) {
      const auto b = static_cast<unsigned char>(s[i]);
      words_[ascii_lower(b)] |= Word{1} << i;
      // A byte that is not a letter is its own other case: its bit is set
      // twice, which changes nothing.
      words_[ascii_upper(b)] |= Word{1} << i;
    }
  }

  std::array<Word, kEntries> words_;
};

using AsciiMasks = ByteMasks<128>;
using Latin1Masks = ByteMasks<256>;

#if defined(__SSE2__)
inline constexpr bool kHaveShortByteMasks = true;

// The masks of a short ASCII string without a table: the positions of a
// byte in a string of at most 16 bytes, found by one vector comparison. A
// pairwise call over short strings then neither clears nor fills a table,
// and the masks equal the table's, so every path returns the same results.
class ShortByteMasks {
 public:
  static constexpr Size kMaxLength = 16;

  // `s` holds at most kMaxLength bytes.
  explicit ShortByteMasks(std::string_view s) noexcept
      : bytes_(load_short_bytes(s.data(), s.size())), valid_(static_cast<Word>((1U << s.size()) - 1)) {}
  // Bit i set when s[i] == b.
  [[nodiscard]] Word operator[](unsigned char b) const noexcept {
    const __m128i same = _mm_cmpeq_epi8(bytes_, _mm_set1_epi8(static_cast<char>(b)));
    // The zero padding past the end must not match a NUL byte.
    return static_cast<Word>(static_cast<unsigned>(_mm_movemask_epi8(same))) & valid_;
  }
  // The table interface of the distance scans; c is a byte there.
  [[nodiscard]] Word get(char32_t c) const noexcept { return (*this)[static_cast<unsigned char>(c)]; }

 private:
  __m128i bytes_;
  Word valid_;
};
#else
// Without SSE2 the short paths use AsciiMasks.
inline constexpr bool kHaveShortByteMasks = false;
#endif

// The index of c among the ascending `keys`, or keys.size() when it is none
// of them.
[[nodiscard]] Size sorted_index_of(std::span<const char32_t> keys, char32_t c) noexcept;

// The pattern's distinct code points >= 256, in ascending order.
class HighKeys {
 public:
  explicit HighKeys(std::span<const char32_t> pattern);
  [[nodiscard]] Size size() const noexcept { return keys_.size(); }
  // The index of c among the keys, or size() when it is none of them.
  [[nodiscard]] Size index_of(char32_t c) const noexcept {
    if (block_index_.empty()) return sorted_index_of(keys_, c);
    const char32_t offset = c - block_;
    return offset < 256 ? block_index_[offset] : keys_.size();
  }

 private:
  std::vector<char32_t> keys_;
  // When every key is in one block of 256 code points: per code point of
  // the block, from block_ on, its index among the keys or keys_.size(), so
  // that a scan finds a key by one load rather than a binary search.
  char32_t block_ = 0;
  std::vector<std::uint16_t> block_index_;
};

// The positions of code point c among the first `count` (a multiple of 16,
// at most 64) of a pattern's code points held by position in 64 entries of
// `points`, aligned to 32 bytes, all of them defined and none past `count`
// equal to c: bit i set when position i holds c. SingleWordTable and
// CompareMasks both find their masks this way. Compared one by one here;
// the vector builds below compare 8, 16 or 32 at once, and are inlined
// only into functions built for their target (PositionsReader).
//
// Two layouts: position i in entry i (operator()), or in entry
// position_slot(i) (packed()). The vector builds narrow four comparisons of
// 8 to a byte each by two rounds of packing and take the bytes' signs at
// once. Packing interleaves within each 128-bit lane, so bit b (b < 32) of
// a group of 32 comes from vector (b >> 2) & 3, lane (b & 3) + 4 * ((b >> 4)
// & 1): held where the packing puts them, the positions need no
// permutation at each lookup. That suits a table built once and read for
// many texts (CompareMasks); SingleWordTable, built for each pair and often
// filling its block from the positions, keeps them in order.
[[nodiscard]] constexpr Size position_slot(Size position) noexcept {
  const Size b = position % 32;
  return position - b + ((b >> 2) & 3) * 8 + ((b >> 4) & 1) * 4 + (b & 3);
}

struct PlainPositions {
  [[nodiscard]] Word operator()(const char32_t* points, Size count, char32_t c) const noexcept {
    Word bits = 0;
    for (Size i = 0; i < count; ++i) bits |= static_cast<Word>(points[i] == c) << i;
    return bits;
  }
  [[nodiscard]] Word packed(const char32_t* points, Size count, char32_t c) const noexcept {
    Word bits = 0;
    for (Size i = 0; i < count; ++i) bits |= static_cast<Word>(points[position_slot(i)] == c) << i;
    return bits;
  }
};

#if defined(__x86_64__) && defined(__GNUC__)
inline constexpr bool kHaveVectorPositions = true;
struct Avx2Positions {
  // 48 positions are compared as 64, and in packed() 16 as 32: the entries
  // past them are defined and never equal c, and two comparisons of 32 cost
  // less than a loop.
  [[nodiscard, gnu::target("avx2")]] Word operator()(const char32_t* points, Size count, char32_t c) const noexcept {
    const __m256i wanted = _mm256_set1_epi32(static_cast<int>(c));
    if (count > 16) {
      Word bits = in_order(points, wanted);
      if (count > 32) bits |= static_cast<Word>(in_order(points + 32, wanted)) << 32;
      return bits;
    }
    return count == 0 ? 0 : sixteen(points, wanted);
  }
  [[nodiscard, gnu::target("avx2")]] Word packed(const char32_t* points, Size count, char32_t c) const noexcept {
    const __m256i wanted = _mm256_set1_epi32(static_cast<int>(c));
    Word bits = thirty_two(points, wanted);
    if (count > 32) bits |= static_cast<Word>(thirty_two(points + 32, wanted)) << 32;
    return bits;
  }

 private:
  [[nodiscard, gnu::target("avx2")]] static __m256i same(const char32_t* at, __m256i wanted) noexcept {
    return _mm256_cmpeq_epi32(_mm256_load_si256(reinterpret_cast<const __m256i*>(at)), wanted);
  }
  // Two comparisons of 8, their signs taken as they are.
  [[nodiscard, gnu::target("avx2")]] static std::uint32_t sixteen(const char32_t* at, __m256i wanted) noexcept {
    const auto signs = [&](Size k) __attribute__((target("avx2"))) {
      return static_cast<std::uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(same(at + k, wanted))));
    };
    return signs(0) | signs(8) << 8;
  }
  // The packed comparisons of 32 entries, bit b from position_slot(b).
  [[nodiscard, gnu::target("avx2")]] static __m256i packed_bytes(const char32_t* at, __m256i wanted) noexcept {
    return _mm256_packs_epi16(_mm256_packs_epi32(same(at, wanted), same(at + 8, wanted)),
                              _mm256_packs_epi32(same(at + 16, wanted), same(at + 24, wanted)));
  }
  [[nodiscard, gnu::target("avx2")]] static std::uint32_t thirty_two(const char32_t* at, __m256i wanted) noexcept {
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(packed_bytes(at, wanted)));
  }
  // The same of 32 entries in order: the packing leaves the groups of four
  // in the order 0, 2, 4, 6, 1, 3, 5, 7, and one permutation of 32-bit
  // groups puts them back.
  [[nodiscard, gnu::target("avx2")]] static std::uint32_t in_order(const char32_t* at, __m256i wanted) noexcept {
    const __m256i bytes =
        _mm256_permutevar8x32_epi32(packed_bytes(at, wanted), _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(bytes));
  }
};
struct Avx512Positions {
  [[nodiscard, gnu::target("avx512f,avx512bw")]] Word operator()(const char32_t* points, Size count,
                                                                  char32_t c) const noexcept {
    const __m512i wanted = _mm512_set1_epi32(static_cast<int>(c));
    Word bits = 0;
    for (Size k = 0; k < count; k += 16) {
      bits |= static_cast<Word>(_mm512_cmpeq_epi32_mask(_mm512_loadu_si512(points + k), wanted)) << k;
    }
    return bits;
  }
  // The packing's layout, which 512-bit masks would not follow.
  [[nodiscard, gnu::target("avx512f,avx512bw")]] Word packed(const char32_t* points, Size count,
                                                              char32_t c) const noexcept {
    return Avx2Positions{}.packed(points, count, c);
  }
};
#else
inline constexpr bool kHaveVectorPositions = false;
#endif

// A table that finds code points by position (SingleWordTable,
// CompareMasks) read through `Positions`, by get(c) as any other table.
template <class Table, class Positions>
struct PositionsReader {
  const Table& table;
  [[nodiscard, gnu::always_inline]] Word get(char32_t c) const noexcept { return table.get(c, Positions{}); }
};

// The table of a pattern of at most 64 code points, built without the heap.
// Code points below 256 have an array indexed by the code point. Above, when
// all of the pattern's share one block of up to 256 consecutive code points
// (one script: Cyrillic, Greek, kana, ...), the block has an array indexed
// by the offset in it, placed by the first of them, and a text in the
// pattern's script finds every mask by one indexed load, as Latin-1 text
// does. Otherwise (CJK, Hangul, emoji, mixed scripts) the pattern's code
// points are kept by position and a text code point finds its mask by
// comparing it with all 64, whatever the spread of the alphabet: a vector
// comparison in a build for AVX2 or AVX-512.
class SingleWordTable {
 public:
  static constexpr Size kMaxLength = kWordBits;

  // The table of valid UTF-8 of at most kMaxLength code points.
  [[nodiscard]] static SingleWordTable of_utf8(std::string_view pattern) noexcept;

  // The mask of c, where `positions` compares a code point above 255 with
  // the pattern's by position (PlainPositions or a vector build of it).
  template <class Positions>
  [[nodiscard, gnu::always_inline]] Word get(char32_t c, const Positions& positions) const noexcept {
    // Below low_begin_, the difference wraps past low_size_.
    if (c - low_begin_ < low_size_) return low_[c];
    if (c < 256) return 0;
    // Without a block, block_size_ is 0.
    const char32_t offset = c - block_start_;
    if (offset < block_size_) return block_[offset];
    // points_in_use_ is 0 when nothing is kept by position.
    return positions(points_.data(), points_in_use_, c);
  }
  [[nodiscard]] Word get(char32_t c) const noexcept { return get(c, PlainPositions{}); }
  // Whether a code point above 255 is found by comparing it with the
  // pattern's code points; if not, no Positions is ever called.
  [[nodiscard]] bool by_position() const noexcept { return points_in_use_ != 0; }

 private:
  struct Uncleared {};
  explicit SingleWordTable(Uncleared) noexcept {}  // NOLINT: the arrays are defined by of_utf8()

  // The code points either side of the first one >= 256 that of_utf8() puts
  // in the block when that one is below U+0800. The alphabets of those
  // scripts (Cyrillic of both cases, Greek, Hebrew) span fewer, and clearing
  // half a block costs half the stores. Above, where an alphabet may span
  // thousands, the block is the whole 256-aligned one.
  static constexpr char32_t kReach = 64;
  struct BlockSpan {
    char32_t start;
    char32_t size;
  };
  // The block for `first`, the first code point >= 256 of the pattern.
  [[nodiscard]] static BlockSpan block_span(char32_t first) noexcept;
  // Places the block and clears it.
  void place_block(BlockSpan span) noexcept;
  // Marks in the cleared block the pattern's code points above 255, all of
  // which it holds, from points_[0, m).
  void fill_block(Size m) noexcept;

  // low_ holds the words of code points low_begin_ to low_begin_ +
  // low_size_ - 1, a range of whole rows of 16 that covers the pattern's
  // code points below 256; the others read as zero. Of a pattern in
  // accented Latin the rows below that of its smallest byte (controls,
  // digits, capitals) go unread and uncleared; of a pattern with none below
  // 256 (Cyrillic, Greek, CJK) all of low_, which saves clearing 2 KiB.
  char32_t low_begin_ = 0;
  char32_t low_size_ = 256;
  std::array<Word, 256> low_;
  // The block: block_size_ code points from block_start_, at most 256.
  char32_t block_start_ = 0;
  char32_t block_size_ = 0;
  // The positions compared: the pattern's length rounded up to 16 when
  // code points are found by position, else 0.
  Size points_in_use_ = 0;
  // Only entries read by get() are ever defined: the low_size_ words of
  // low_ from low_begin_, block_ when there is a block, and points_ as
  // below.
  std::array<Word, 256> block_;
  // Per position, the pattern's code point when it is 256 or more, and zero
  // otherwise (no code point above 255 equals it); zero past the pattern.
  // Defined whole when found by position or when the block is filled from
  // it.
  alignas(64) std::array<char32_t, kMaxLength> points_;
};

// The table of a pattern of at most 64 code points as the Jaro-Winkler
// scans read it: one word per code point. Code points below 256 index an
// array, and so do those of the block of 256 that holds the pattern's first
// code point above (a word in Greek, Cyrillic or most other alphabets keeps
// to one block); the others go to a small hash table (code_point_map.h).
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

  // Whether some code point of `pattern` is neither below 256 nor in its
  // block, so that the table would look it up in the hash.
  [[nodiscard]] static bool spreads_past_block(std::span<const char32_t> pattern) noexcept {
    const auto first = std::find_if(pattern.begin(), pattern.end(), [](char32_t c) { return c >= 256; });
    if (first == pattern.end()) return false;
    const char32_t base = *first >> 8;
    return std::any_of(first + 1, pattern.end(), [base](char32_t c) { return c >= 256 && (c >> 8) != base; });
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

// The masks of a pattern of at most 64 code points without a table: each
// found by comparing the code point with all of the pattern's (Positions).
// A lookup then costs the same whatever the pattern's alphabet, where
// ShortPatternTable sends the code points of a wide one (CJK, Hangul, emoji
// over several blocks) to its hash; and there is nothing to clear or to
// mark. It pays only where the comparison is a vector one.
class CompareMasks {
 public:
  static constexpr Size kMaxLength = kWordBits;

  // `pattern` holds at most kMaxLength code points.
  explicit CompareMasks(std::span<const char32_t> pattern) noexcept
      : count_((pattern.size() + 15) & ~Size{15}) {
    // No code point is this, not even in the driver: the padding matches
    // nothing.
    points_.fill(kNoCodePoint);
    for (Size i = 0; i < pattern.size(); ++i) points_[position_slot(i)] = pattern[i];
  }

  template <class Positions>
  [[nodiscard, gnu::always_inline]] Word get(char32_t c, const Positions& positions) const noexcept {
    return positions.packed(points_.data(), count_, c);
  }
  [[nodiscard]] Word get(char32_t c) const noexcept { return get(c, PlainPositions{}); }

 private:
  static constexpr char32_t kNoCodePoint = 0xFFFFFFFF;

  alignas(32) std::array<char32_t, kMaxLength> points_;
  Size count_;  // the pattern's length rounded up to 16
};

// A position of a vector: bits `bits` of word `word` (pattern positions
// 64 * word to 64 * word + 63) are set.
struct RowWord {
  Size word;
  Word bits;
};

// The vector of a code point as a MultiWordTable keeps it: its W words in
// place (`row`), or, when row is null, the words and bits of its positions
// (`words`, a word more than once when it holds several).
struct MultiWordVector {
  const Word* row;
  std::span<const RowWord> words;
};

class MultiWordTable {
 public:
  // `pattern` holds 65 or more code points (any non-zero count works).
  explicit MultiWordTable(std::span<const char32_t> pattern);
  [[nodiscard]] Size words() const noexcept { return words_; }
  // The vector of c: a row for every c < 256, and for a c >= 256 that the
  // pattern lacks neither a row nor words.
  [[nodiscard]] MultiWordVector get(char32_t c) const noexcept {
    if (c < 256) return {low_.data() + static_cast<Size>(c) * words_, {}};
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

// The table of a pattern of 65 to 256 code points (two to four words per
// vector), built from its UTF-8 without the heap, as one pairwise scan
// needs it. Each distinct code point of the pattern has a row of W words,
// and row 0, all zero, stands for every other code point; a code point
// finds its row's index as SingleWordTable finds its word: by an indexed
// load below 256 and in the block of the first code point above 255, by a
// binary search over the other keys. Only the rows and indices in use are
// ever written, so a Cyrillic pattern clears no entries for Latin-1 and an
// ASCII one none for the higher blocks.
class FewWordsTable {
 public:
  static constexpr Size kMaxWords = 4;
  static constexpr Size kMaxLength = kMaxWords * kWordBits;

  // `pattern` is valid UTF-8 of m code points, 0 < m <= kMaxLength.
  FewWordsTable(std::string_view pattern, Size m) noexcept;
  [[nodiscard]] Size words() const noexcept { return words_; }
  // The W words of the vector of c.
  [[nodiscard]] const Word* get(char32_t c) const noexcept { return rows_.data() + row_of(c) * words_; }

 private:
  using Index = std::uint16_t;

  [[nodiscard]] Size row_of(char32_t c) const noexcept {
    if (c < low_end_) return low_[c];
    if (c < 256) return 0;
    // Without a block, block_start_ is 0 and every c here is past it.
    const char32_t offset = c - block_start_;
    if (offset < 256) return block_[offset];
    const Size index = sorted_index_of({other_keys_.data(), others_}, c);
    return index == others_ ? 0 : other_rows_[index];
  }
  // The row of c, a new one when the pattern had no c so far.
  [[nodiscard]] Size add_row(char32_t c) noexcept;
  [[nodiscard]] Size new_row() noexcept;
  void mark(Size row, Size position) noexcept {
    rows_[row * words_ + position / kWordBits] |= Word{1} << (position % kWordBits);
  }
  [[nodiscard]] Size add_other(char32_t c) noexcept;

  Size words_;
  Size rows_used_ = 1;
  char32_t low_end_ = 256;  // 0 when the pattern has no code point below 256: low_ is then never read
  char32_t block_start_ = 0;
  Size others_ = 0;
  // Only entries that row_of() reads are ever defined, as in SingleWordTable.
  std::array<Index, 256> low_;
  std::array<Index, 256> block_;
  std::array<char32_t, kMaxLength> other_keys_;
  std::array<Index, kMaxLength> other_rows_;
  std::array<Word, (kMaxLength + 1) * kMaxWords> rows_;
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
  [[nodiscard]] const Word* get(char32_t c) noexcept {
    // Text below 256 (ASCII, Latin-1) tests for a row no further.
    if (c < 256) return table_.get(c).row;
    const MultiWordVector v = table_.get(c);
    return v.row != nullptr ? v.row : spread(v.words);
  }

 private:
  [[nodiscard]] const Word* spread(std::span<const RowWord> words) noexcept;

  const MultiWordTable& table_;
  std::vector<Word> buffer_;
  std::span<const RowWord> spread_;  // every word of buffer_ that is not zero
};

}  // namespace quillmatch::detail
