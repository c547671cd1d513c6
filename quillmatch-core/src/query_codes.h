// A byte per code point for kernels that read one byte per position.
//
// The distances and Jaro-Winkler depend only on which positions of the two
// strings hold equal code points. So a short query and a candidate may be
// rewritten in any codes that keep that equality: each distinct code point
// of the query gets a code of its own, and every code point the query lacks
// one shared code that no query code point has. The lane kernels, which read
// ASCII bytes, then score candidates in any script exactly as the scalar
// scans do.
//
// An ASCII code point is its own code, so an ASCII candidate needs no
// rewriting. The other code points of the query take bytes that are neither
// ASCII letters nor in the query: a table that marks both cases of each
// letter (AsciiMasks::of_either_case) over the codes thus still marks each
// such code point alone.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "quillmatch/common.h"

namespace quillmatch::detail {

class QueryCodes {
 public:
  static constexpr Size kMaxLength = 64;

  // `query` is valid UTF-8 of 1 to kMaxLength code points.
  explicit QueryCodes(std::string_view query);

  // The query rewritten, one code per code point.
  [[nodiscard]] std::string_view query() const noexcept { return query_; }

  // The code of c: its own for a code point of the query (c itself when
  // ASCII), absent() for any other.
  [[nodiscard]] unsigned char code(char32_t c) const noexcept {
    if (c < kLow) return low_[c];
    // Open addressing over at most kMaxLength keys in twice as many slots;
    // no key is below kLow, so 0 marks an empty slot.
    for (Size slot = slot_of(c);; slot = (slot + 1) % kSlots) {
      if (keys_[slot] == c) return codes_[slot];
      if (keys_[slot] == 0) return absent_;
    }
  }
  [[nodiscard]] unsigned char absent() const noexcept { return absent_; }

  // Writes the code of each code point of `text` (valid UTF-8) to out[0],
  // out[1], ...; out has room for every one.
  void encode(std::string_view text, char* out) const noexcept;

 private:
  static constexpr Size kLow = 256;
  static constexpr Size kSlots = 2 * kMaxLength;

  [[nodiscard]] static Size slot_of(char32_t c) noexcept {
    return static_cast<Size>((static_cast<std::uint32_t>(c) * 0x9E3779B1U) >> 25) % kSlots;
  }
  void add_high(char32_t c, unsigned char code) noexcept;

  std::array<unsigned char, kLow> low_;
  std::array<char32_t, kSlots> keys_{};
  std::array<unsigned char, kSlots> codes_{};
  unsigned char absent_ = 0;
  std::string query_;
};

}  // namespace quillmatch::detail
