// Turns a fuzzer's bytes into inputs of the core, and reports a mismatch.
//
// An input is a fixed header of option bytes (each target documents its
// own; missing bytes read as 0) followed by strings. The core takes valid
// UTF-8 by contract, so the string bytes are decoded leniently into code
// points, which are then encoded as UTF-8 again:
//
//   0x00-0x7F  that ASCII character;
//   0x80-0xBF  a stray continuation byte b stands for U+0040 + b, that is
//              U+00C0-U+00FF (Latin-1 letters of both cases) in one byte;
//   0xC0-0xF7  a UTF-8 lead byte takes the next 1, 2 or 3 bytes as its
//              continuation bytes whatever their top bits (only the low six
//              bits count), so valid UTF-8 reads as itself and any bytes
//              reach the BMP and the astral planes; a result that is a
//              surrogate or above U+10FFFF is dropped, and so is a sequence
//              cut short by the end of the input;
//   0xF8-0xFF  at the start of a code point, ends the string (the seeds
//              use 0xFF).
//
// So plain UTF-8 text separated by 0xFF is a readable input.
//
// Coverage alone cannot steer the fuzzer towards dense matches: the
// bit-parallel scans have no branches to tell a transposition across a word
// boundary from none. So a target may narrow every code point c to a small
// alphabet (narrow() below), where such matches are common.
#pragma once

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "quillmatch/common.h"
#include "reference.h"
#include "text/lowercase.h"
#include "text/prepare.h"

namespace quillmatch::fuzz {

// One decoded string: its code points and their UTF-8 form.
struct FuzzString {
  std::u32string cps;
  std::string utf8;
};

class FuzzInput {
 public:
  FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  // The next header byte, 0 past the end.
  std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }

  [[nodiscard]] bool at_end() const { return pos_ >= size_; }

  // The next string, up to a separator or the end of the input.
  FuzzString string() {
    FuzzString s;
    while (pos_ < size_) {
      const std::uint8_t b = data_[pos_];
      if (b >= 0xF8) {
        ++pos_;
        break;
      }
      if (const auto c = code_point()) s.cps += *c;
    }
    s.utf8 = testing::utf8(s.cps);
    return s;
  }

 private:
  // Decodes one code point at pos_ (not a separator), by the rules above.
  std::optional<char32_t> code_point() {
    const std::uint8_t b = data_[pos_++];
    if (b < 0x80) return b;
    if (b < 0xC0) return static_cast<char32_t>(0x40 + b);
    const std::size_t extra = b < 0xE0 ? 1 : b < 0xF0 ? 2 : 3;
    if (size_ - pos_ < extra) {
      pos_ = size_;
      return std::nullopt;
    }
    char32_t c = b & (0x3F >> extra);
    for (std::size_t k = 0; k < extra; ++k) c = (c << 6) | (data_[pos_++] & 0x3F);
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return std::nullopt;
    return c;
  }

  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

// Two bits of a flags byte pick an alphabet: 0 keeps the code points, 1
// narrows each code point c to 'a' or 'b', 2 to one of "aAbB" (for
// folding), 3 to one of a, U+00E9, U+20AC and U+1F600 (ASCII, the Latin-1
// array, the ordered map, an astral plane).
inline void narrow(FuzzString& s, unsigned alphabet) {
  static constexpr char32_t kAlphabets[3][4] = {
      {'a', 'b', 'a', 'b'}, {'a', 'A', 'b', 'B'}, {'a', 0x00E9, 0x20AC, 0x1F600}};
  if (alphabet == 0) return;
  for (char32_t& c : s.cps) c = kAlphabets[alphabet - 1][c % 4];
  s.utf8 = testing::utf8(s.cps);
}

// Narrows every code point c to one of sixteen from several scripts and
// blocks of 256: ASCII and Latin-1 letters of both cases, Latin Extended
// (U+0101, and U+0130, which lowercases to two code points), Greek sigma of
// both cases (the capital's lowercase depends on context), Cyrillic of both
// cases, Armenian, the Kelvin sign (lowercased to ASCII 'k'), a CJK ideograph
// and an astral code point. A pattern then has code points in several blocks
// above 255 at once, and folding changes lengths.
inline void narrow_to_scripts(FuzzString& s) {
  static constexpr char32_t kScripts[16] = {'a',    'k',    'K',    0x00E9, 0x00C9, 0x0101, 0x0130, 0x03C3,
                                            0x03A3, 0x0430, 0x0410, 0x0431, 0x0562, 0x212A, 0x4E2D, 0x1F600};
  for (char32_t& c : s.cps) c = kScripts[c % 16];
  s.utf8 = testing::utf8(s.cps);
}

// Narrows every code point c to text that lowercasing leaves as it is, in
// several scripts (CJK ideographs, a Hangul syllable, emoji, small ASCII,
// Latin-1, Cyrillic and Greek letters, final sigma, a space), except one in
// sixteen, made a capital (ASCII, Latin-1, capital sigma, and U+0130, which
// lowercases to two code points). Folded strings are then often caseless as
// a whole, and otherwise changed by one capital or a few anywhere in them.
inline void narrow_to_caseless(FuzzString& s) {
  static constexpr char32_t kCaseless[12] = {0x4E2D, 0x6587, 0xAC00, 0x1F600, 0x1F3A8, 'a',
                                             'b',    0x00E9, 0x0434, 0x03C3,  0x03C2,  ' '};
  static constexpr char32_t kCapitals[4] = {'A', 0x00C9, 0x03A3, 0x0130};
  for (char32_t& c : s.cps) c = c % 64 < 60 ? kCaseless[c % 12] : kCapitals[c % 4];
  s.utf8 = testing::utf8(s.cps);
}

// Narrows every code point c to one of 24 spread over many blocks of 256
// above Latin-1, as a wide alphabet is: ideographs and Hangul syllables far
// apart (two ideographs in one block), kana, emoji of two blocks, Cyrillic
// of both cases, Greek capital sigma, ASCII of both cases and Latin-1. A
// pattern then has its code points above 255 in several blocks at once,
// equal code points stay common, and runs of three- and four-byte
// characters are common.
inline void narrow_to_wide(FuzzString& s) {
  static constexpr char32_t kWide[24] = {'a',     'B',     0x00E9,  0x0430,  0x0410,  0x03A3,  0x3042,  0x4E00,
                                         0x4E2D,  0x5A1F,  0x5B57,  0x6B3E,  0x7C5D,  0x9FA0,  0x9FA5,  0xAC00,
                                         0xB3A7,  0xD7A3,  0x1F300, 0x1F3FF, 0x1F600, 0x1F64F, 0x1F92A, 0x10FFFF};
  for (char32_t& c : s.cps) c = kWide[c % std::size(kWide)];
  s.utf8 = testing::utf8(s.cps);
}

// case_insensitive from the low two bits of a flags byte: absent, false, true, true.
[[nodiscard]] inline std::optional<bool> fold_option(std::uint8_t flags) {
  switch (flags & 3) {
    case 0: return std::nullopt;
    case 1: return false;
    default: return true;
  }
}

// A Jaro-Winkler prefix scale from one byte: 0 is absent, the next values
// pick the bounds, their neighbours and values with every text form of an
// invalid scale, and the rest spread evenly over [0.0, 0.3] (255 gives 0.3),
// valid up to 0.25.
[[nodiscard]] inline std::optional<double> prefix_scale_option(std::uint8_t sel) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  constexpr double kDenorm = std::numeric_limits<double>::denorm_min();
  // clang-format off
  const double special[] = {0.0,  -0.0,  0.25,    std::nextafter(0.25, 1.0), 0.1,    -0.1, kNaN, -kNaN,
                            kInf, -kInf, kDenorm, -kDenorm,                  1e20,   1.5e-7, 2.5, 1e15};
  // clang-format on
  constexpr std::size_t kSpecial = std::size(special);
  if (sel == 0) return std::nullopt;
  if (sel <= kSpecial) return special[sel - 1];
  return static_cast<double>(sel - kSpecial - 1) * (0.3 / static_cast<double>(255 - kSpecial - 1));
}

// Whether a (possibly absent) prefix scale is valid: absent, or 0 <= p <= 0.25.
[[nodiscard]] inline bool valid_prefix_scale(std::optional<double> p) { return !p || (*p >= 0.0 && *p <= 0.25); }

// Printable form of a string for a failure report: ASCII as is, other code
// points as \u{...}.
inline std::string describe(const std::u32string& cps) {
  std::string out = "\"";
  for (const char32_t c : cps) {
    if (c >= 0x20 && c < 0x7F && c != '\\' && c != '"') {
      out += static_cast<char>(c);
    } else {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%X}", static_cast<unsigned>(c));
      out += buf;
    }
  }
  return out + "\"";
}

// Reports a disagreement and aborts, so that libFuzzer keeps the input.
[[noreturn]] inline void fail(const std::string& what) {
  std::fprintf(stderr, "\n=== quillmatch fuzz mismatch\n%s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

// The text form of an optional for a report.
template <class T>
std::string describe(std::optional<T> v) {
  if (!v) return "absent";
  if constexpr (std::is_same_v<T, bool>)
    return *v ? "true" : "false";
  else if constexpr (std::is_same_v<T, double>) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", *v);
    return buf;
  } else {
    return std::to_string(*v);
  }
}

// Similarities must agree to the last bit, not only compare equal.
[[nodiscard]] inline bool same_bits(double a, double b) {
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// A result or error for a report.
template <class T>
std::string describe(const Result<T>& r) {
  if (!r.ok()) return to_string(r.error());
  return describe(std::optional<T>(r.value()));
}

// The string as a pairwise measure sees it: lowercased by the core's own
// lowercase() when folding (checked against Python's str.lower() elsewhere).
[[nodiscard]] inline std::string prepared_text(const FuzzString& s, std::optional<bool> fold) {
  return fold.value_or(false) ? detail::lowercase(s.utf8) : s.utf8;
}

[[nodiscard]] inline std::u32string prepared_code_points(const FuzzString& s, std::optional<bool> fold) {
  if (!fold.value_or(false)) return s.cps;
  const std::vector<char32_t> cps = detail::code_points(detail::lowercase(s.utf8));
  return std::u32string(cps.begin(), cps.end());
}

// The limit error a pairwise measure must report for prepared lengths, if any.
[[nodiscard]] inline std::optional<InputTooLong> expected_limit_error(Size len1, Size len2,
                                                                      std::optional<Size> max_len) {
  if (max_len && len1 > *max_len) return InputTooLong{"str_1", len1, *max_len};
  if (max_len && len2 > *max_len) return InputTooLong{"str_2", len2, *max_len};
  return std::nullopt;
}

// The text form of an InputTooLong, written out plainly.
[[nodiscard]] inline std::string limit_error_text(const InputTooLong& e) {
  return std::string("InputTooLong { which: \"") + e.which + "\", len: " + std::to_string(e.len) +
         ", limit: " + std::to_string(e.limit) + " }";
}

// Whether `error` is exactly `expected`, in its fields and its text form.
[[nodiscard]] inline bool is_limit_error(const MatchError& error, const InputTooLong& expected) {
  const InputTooLong* got = error.input_too_long();
  return got != nullptr && *got == expected && to_string(error) == limit_error_text(expected);
}

}  // namespace quillmatch::fuzz
