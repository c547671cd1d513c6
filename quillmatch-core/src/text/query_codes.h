// A byte per code point for kernels that read one byte per position.
//
// The distances and Jaro-Winkler depend only on which positions of one
// string hold the same code point as which positions of the other. So a
// short query and a candidate may be rewritten in any codes under which a
// candidate's code equals a query code exactly when the code points are
// equal: each distinct code point of the query gets a code of its own, and
// the code points it lacks codes that none of its own has. The lane kernels,
// which read ASCII bytes, then score candidates in any script exactly as the
// scalar scans do.
//
// An ASCII code point of the query is its own code, so for an ASCII query
// an ASCII candidate needs no rewriting. The other code points of the query
// take bytes that are neither ASCII letters nor in the query: a table that
// marks both cases of each letter (AsciiMasks::of_either_case) over the
// codes thus still marks each such code point alone. Every other code point
// is its own byte when ASCII and that byte codes nothing else, and otherwise
// absent(), which no code point of the query has.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillmatch/common.h"
#include "text/code_point_map.h"

namespace quillmatch::detail {

// About 34 KiB (96 KiB for a query with code points of three UTF-8 bytes),
// meant for the heap.
class QueryCodes {
 public:
  static constexpr Size kMaxLength = 64;
  static_assert(kMaxLength <= CodePointMap<unsigned char>::kMaxKeys);

  // `query` is valid UTF-8 of 1 to kMaxLength code points.
  explicit QueryCodes(std::string_view query);

  // The query rewritten, one code per code point.
  [[nodiscard]] std::string_view query() const noexcept { return query_; }

  // The code of c: c itself when ASCII and in the query, its own for
  // another code point of the query; for any other c a code that no code
  // point of the query has (c itself when ASCII and free, else absent()).
  [[nodiscard]] unsigned char code(char32_t c) const noexcept {
    if (c < kLow) return low_[c];
    // Code points of three UTF-8 bytes (CJK, say) by a table of their own,
    // made only for a query that has some: each is then a load, where a
    // search would branch on whether it finds the code point, which no
    // predictor foresees.
    if (c < kThreeByteEnd) return three_byte_.empty() ? absent_ : three_byte_[c - kLow];
    // Only code points of four UTF-8 bytes come here.
    return four_byte_.find(c, absent_);
  }
  [[nodiscard]] unsigned char absent() const noexcept { return absent_; }

  // The number of code points of `text` (valid UTF-8). When it is at most
  // `room`, their codes are written to out[0], out[1], ..., and out[count]
  // may be written too if inside `room`; otherwise out[0, room) is left
  // with codes of the text's code points in no order a caller may rely on.
  // Nothing is ever written from out[room] on.
  [[nodiscard]] Size encode(std::string_view text, char* out, Size room) const noexcept;
  // encode() of lowercase(text), found without lowercasing the text, or
  // nothing when that takes the full mapping (a sequence of three or four
  // bytes, capital sigma, a code point whose lowercase has another length,
  // such as U+0130): the caller then lowercases and encodes.
  [[nodiscard]] std::optional<Size> encode_lowercase(std::string_view text, char* out, Size room) const noexcept;

 private:
  // Every code point of one or two UTF-8 bytes (Latin, Greek, Cyrillic,
  // Hebrew, Arabic...) has its code in a table.
  static constexpr Size kLow = 0x800;
  static constexpr Size kThreeByteEnd = 0x10000;
  // pairs_ and folded_pairs_ of the query, the other members set.
  void fill_pair_tables(std::string_view query) noexcept;
  struct PairTemplates;
  static const PairTemplates& pair_templates();
  // Stands for absent() in the templates: a value no code has.
  static constexpr unsigned char kAbsentMark = 0x81;
  // pairs_ or folded_pairs_ over a text of one- and two-byte sequences;
  // the bitwise or of the entries looked up is returned beside the count.
  struct PairsResult {
    Size count;
    unsigned char seen;
  };
  using PairTable = std::array<unsigned char, 256 * 64>;
  [[nodiscard]] static PairsResult encode_pairs(const PairTable& pairs, std::string_view text, char* out,
                                                Size room) noexcept;
  // Whether encode_short() takes `text` with `room`: 1 to kMaxShort bytes,
  // room for one code more than it has bytes, and a first sequence of one
  // or two bytes.
  static constexpr Size kMaxShort = 32;
  [[nodiscard]] static bool fits_short(std::string_view text, Size room) noexcept;
  // encode_pairs() of such a text in one step per byte, whatever its bytes,
  // so that no branch waits on them; it may also write out[count]. When the
  // text holds a sequence of three or four bytes, kNeedsContext is among the
  // entries seen and the codes are not the text's. The entries seen include
  // those of continuation bytes.
  [[nodiscard]] static PairsResult encode_short(const PairTable& pairs, std::string_view text, char* out) noexcept;
  // Whether encode_long() takes `text` with `room`: kMaxShort + 1 to
  // kMaxLong bytes, some room, a first sequence of one or two bytes, and a
  // machine with SSSE3 and popcnt (x86-64 only).
  static constexpr Size kMaxLong = 256;
  [[nodiscard]] static bool fits_long(std::string_view text, Size room) noexcept;
  // encode_pairs() of such a text: 16 bytes at a time, the pair-table
  // indices of each block's starts moved together by byte shuffles, then
  // one lookup per code point. Nothing when the text holds a sequence of
  // three or four bytes.
  [[nodiscard]] static std::optional<PairsResult> encode_long(const PairTable& pairs, std::string_view text,
                                                              char* out, Size room) noexcept;
  // encode() of any valid UTF-8, code point by code point.
  [[nodiscard]] Size encode_any(std::string_view text, char* out, Size room) const noexcept;

  // The code of the sequence that starts with bytes b0 b1, at b0 * 64 +
  // (b1 & 0x3F), for every b0 of one or two bytes: one load per code point,
  // with no branch between the two lengths.
  [[nodiscard]] static Size pair_index(unsigned char b0, unsigned char b1) noexcept {
    return (static_cast<Size>(b0) << 6) | (b1 & 0x3F);
  }
  std::array<unsigned char, kLow> low_;
  // The rows of sequences of three or four bytes hold kNeedsContext in both
  // tables, so that encode_short() tells them apart without a test of its
  // own; the rows of continuation bytes hold a code in both: the short path
  // looks up every byte, and those lookups are written over.
  static constexpr unsigned char kNeedsContext = 0x80;
  PairTable pairs_;
  // The same for the lowercase form of each sequence, or kNeedsContext
  // where that is not one code point of as many bytes found from the
  // sequence alone.
  PairTable folded_pairs_;
  // The code of each code point from kLow to kThreeByteEnd, when the query
  // has one of them; empty otherwise (62 KiB).
  std::vector<unsigned char> three_byte_;
  // The code of each code point of four bytes that the query has.
  CodePointMap<unsigned char> four_byte_;
  unsigned char absent_ = 0;
  std::string query_;
};

}  // namespace quillmatch::detail
