// The bit-parallel match scan over code points, for strings of any length
// and any characters: the general kernel and the batch engine's prepared
// query both run it.
//
// One string, the pattern, is tabulated: for each of its code points a bit
// vector of the positions that hold it (ShortPatternTable when the pattern
// has at most 64 code points, or CompareMasks where those spread over more
// than one block of 256 above Latin-1 and the machine has AVX2;
// MultiWordTable otherwise). The other string, the driver, visits its
// positions in order; position i takes the lowest position of the pattern
// that holds its code point, lies within the window and is still free,
// found by masking the vector with the window and the taken positions, one
// word at a time from the window's low end. That is the partner the literal
// rule takes, at a cost per position that grows with the window's words
// rather than its positions.
#pragma once

#include <algorithm>
#include <array>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "jaro_winkler/jaro_winkler_rule.h"
#include "tables/mask_tables.h"
#include "text/utf8.h"

namespace quillmatch::detail {

// A buffer of the call's own: N elements in place, so that short strings
// need no heap, and a heap block beyond that, filled only when it grows. Resizing
// keeps the elements only while the size stays within what the buffer
// already holds; a resize beyond it leaves every element undefined. Neither
// copied nor moved: it points into itself.
template <class T, Size N>
class ScratchArray {
 public:
  ScratchArray() noexcept = default;
  ScratchArray(const ScratchArray&) = delete;
  ScratchArray& operator=(const ScratchArray&) = delete;

  void resize(Size n) {
    if (n > capacity_) {
      checked_allocation_size(n, sizeof(T));
      heap_.resize(n);
      data_ = heap_.data();
      capacity_ = n;
    }
    size_ = n;
  }
  void assign(Size n, T value) {
    resize(n);
    std::fill_n(data_, n, value);
  }
  [[nodiscard]] T* data() noexcept { return data_; }
  [[nodiscard]] Size size() const noexcept { return size_; }
  [[nodiscard]] Size capacity() const noexcept { return capacity_; }
  [[nodiscard]] T& operator[](Size i) noexcept { return data_[i]; }
  [[nodiscard]] std::span<const T> view() const noexcept { return {data_, size_}; }

 private:
  std::array<T, N> inline_;  // NOLINT: written before it is read
  std::vector<T> heap_;
  T* data_ = inline_.data();
  Size capacity_ = N;
  Size size_ = 0;
};

// Room in place for this many code points: every string of up to 64 code
// points (at most 256 bytes) is read without counting it first and scanned
// without heap scratch, and so is ASCII text of up to 256 bytes.
inline constexpr Size kInlineScratch = 256;

// What a scan writes as it goes. Owned by one call (or one batch call, which
// reuses it from candidate to candidate); never shared between threads.
struct MatchScratch {
  ScratchArray<char32_t, kInlineScratch> driver;   // the driver's code points
  ScratchArray<char32_t, kInlineScratch> pattern;  // the code points of a pattern read for one call
  // The driver's matched code points, in order, and a spare slot.
  ScratchArray<char32_t, kInlineScratch + 1> matched;
  ScratchArray<Word, words_for(kInlineScratch)> taken;  // the pattern's matched positions, one bit each
};

// A pattern prepared for the scan: its code points and their vectors.
class CodePointPattern {
 public:
  // Owns its code points; ready for any driver.
  explicit CodePointPattern(std::vector<char32_t> points);
  // Borrows its code points, which must outlive it; ready only for `reader`
  // as the driver (cheaper to build for one call).
  CodePointPattern(std::span<const char32_t> points, std::span<const char32_t> reader);

  [[nodiscard]] std::span<const char32_t> points() const noexcept {
    return borrowed_ != nullptr ? std::span<const char32_t>(borrowed_, size_) : std::span<const char32_t>(owned_);
  }

  // The matches and mismatched pairs of `driver` against the pattern, as the
  // literal rule finds them with the driver's positions visited in order.
  // Both strings must be non-empty.
  [[nodiscard]] MatchCounts matches(std::span<const char32_t> driver, MatchScratch& scratch) const;

 private:
  // Built first, from the constructor's argument, before owned_ takes it.
  std::variant<ShortPatternTable, CompareMasks, MultiWordTable> table_;
  // Both kept rather than a view into owned_, so that a move keeps it valid.
  std::vector<char32_t> owned_;
  const char32_t* borrowed_ = nullptr;
  Size size_ = 0;
};

// ASCII `s` into `out` with A-Z lowercased: the full lowercase mapping of
// ASCII text, one code point per byte.
template <class Out>
void read_lowered_ascii(std::string_view s, Out& out);


}  // namespace quillmatch::detail
