// The full default lowercase mapping over UTF-8, with the Final_Sigma rule
// for capital sigma and no locale tailoring. The per-code-point data is in
// lowercase_table.h; ASCII runs never reach it.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "quillmatch/common.h"
#include "text/lowercase_table.h"
#include "text/utf8.h"

namespace quillmatch::detail {

// Full default Unicode lowercase mapping (multi-code-point mappings, the
// Final_Sigma rule for U+03A3, no locale tailoring). Not case folding:
// U+00DF stays one code point.
[[nodiscard]] std::string lowercase(std::string_view s);

// lowercase(s) into `out`, replacing what it held: a caller that folds many
// strings keeps one buffer and its capacity.
void lowercase_into(std::string_view s, std::string& out);

// Whether lowercase(s) is s itself: no code point of s is one that
// lowercasing changes (lowercase_changes(); capital sigma counts
// whatever its context). Text without case (CJK, Hangul, emoji, digits) and
// text already lowercase pass; the answer comes from the code points alone.
[[nodiscard]] bool unchanged_by_lowercase(std::string_view s) noexcept;

// lowercase(s): s itself when unchanged_by_lowercase(s), which spares the
// copy, otherwise the lowercase written into `folded` (what it held is
// replaced) and a view of it.
[[nodiscard]] std::string_view lowercase_view(std::string_view s, std::string& folded);

// Room enough for the code points of lowercase(s) when s has `bytes` bytes:
// an ASCII code point lowercases to one, any other (two bytes or more) to at
// most kMaxLowerLength, so to at most kMaxLowerLength / 2 per byte.
static_assert(kMaxLowerLength >= 2);
[[nodiscard]] constexpr Size lowercase_code_point_bound(Size bytes) noexcept {
  return (bytes * kMaxLowerLength + 1) / 2;
}

// The code points of lowercase(s) into `out`, which has room for
// lowercase_code_point_bound(s.size()) of them; returns their number. The
// same walk as lowercase(), without encoding the result as UTF-8.
[[nodiscard]] Size lowercase_code_points(std::string_view s, char32_t* out) noexcept;

// The lowercase of each code point of one or two UTF-8 bytes (below
// U+0800) when it is one code point of the same sequence length, found from
// the code point alone; 0 for the rest: capital sigma, whose form depends on
// context, and NUL, its own lowercase, among them. Accented Latin, Greek and
// Cyrillic letters then lowercase by one load, with no branch on which of
// the two lengths comes next. Built once, on first use.
inline constexpr char32_t kTwoByteEnd = 0x800;
using TwoByteLowercase = std::array<char16_t, kTwoByteEnd>;
[[nodiscard]] const TwoByteLowercase& two_byte_lowercase();

// lowercase() of each code point below 256, one byte each, when every one of
// them lowercases to one code point below 256, as in every Unicode version
// so far; null otherwise. Text of such code points alone then lowercases
// code point by code point (the one rule with context, Final_Sigma, is for
// U+03A3). Built once, on first use.
using Latin1Lowercase = std::array<unsigned char, 256>;
[[nodiscard]] const Latin1Lowercase* latin1_lowercase() noexcept;

// Lowercases n code points below 256, held one byte each at p, in place.
inline void lowercase_latin1(const Latin1Lowercase& lower, char* p, Size n) noexcept {
  for (Size i = 0; i < n; ++i) p[i] = static_cast<char>(lower[static_cast<unsigned char>(p[i])]);
}

// lowercase_code_points() into a resizable buffer (resize, capacity, data),
// replacing what it held. Text that lowercasing leaves as it is is decoded
// as it stands, which spares a lookup per code point.
template <class Out>
void lowercase_code_points_into(std::string_view s, Out& out) {
  if (unchanged_by_lowercase(s)) {
    read_code_points(s, out);
    return;
  }
  out.resize(lowercase_code_point_bound(s.size()));
  out.resize(lowercase_code_points(s, out.data()));
}

}  // namespace quillmatch::detail
