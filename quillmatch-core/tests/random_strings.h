// Random strings for the property tests.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "quillmatch/common.h"
#include "reference.h"

namespace quillmatch::testing {

// Random strings over small alphabets, so that matches are frequent, mixing
// ASCII, Latin-1, other BMP and astral code points.
class RandomStrings {
 public:
  explicit RandomStrings(std::uint64_t seed) : rng_(seed) {}
  std::u32string make(Size len, const std::u32string& alphabet) {
    std::u32string s;
    std::uniform_int_distribution<Size> pick(0, alphabet.size() - 1);
    for (Size i = 0; i < len; ++i) s += alphabet[pick(rng_)];
    return s;
  }
  Size length(Size max) { return std::uniform_int_distribution<Size>(0, max)(rng_); }
  std::mt19937_64& rng() { return rng_; }

 private:
  std::mt19937_64 rng_;
};

inline const std::u32string kAlphabets[] = {
    U"ab",   std::u32string(U"a\0b", 3),  // NUL is an ordinary character
    U"abcd", U"aB\u00e9\u00c9",          U"a\u20ac\U0001F600b", U"xyz\u00ff\u0100\u4e2d\U00010400",
};

// Text that lowercasing leaves as it is (ideographs, Hangul, emoji, small
// letters), and capitals that it changes, one of them into two code points
// (U+0130), one by its context (capital sigma).
inline const std::u32string kCaseless = U"\u4e2d\u6587\uac00\ub098\U0001F600\U0001F3A8ab\u00e9\u0434\u03c3 1";
inline const std::u32string kCapitals = U"A\u00c9\u0414\u03a3\u0130\U00010400\u212a";

// s with the code point at a random place made a random one of kCapitals.
inline void put_capital(std::u32string& s, RandomStrings& gen) {
  if (!s.empty()) s[gen.length(s.size() - 1)] = kCapitals[gen.length(kCapitals.size() - 1)];
}

// Alphabets whose code points above 255 spread over several blocks of 256,
// where a table by blocks cannot hold them all: ideographs and Hangul
// syllables far apart, emoji over two blocks, one script's block with
// outliers (and NUL, and ASCII) around it, and cased letters of three
// scripts beside caseless ones for folding. Few enough code points that
// matches stay frequent.
inline std::vector<std::u32string> wide_alphabets() {
  std::u32string cjk, hangul, emoji;
  for (char32_t k = 0; k < 12; ++k) {
    cjk += static_cast<char32_t>(0x4E00 + 173 * k);
    hangul += static_cast<char32_t>(0xAC00 + 911 * k);
    emoji += static_cast<char32_t>((k % 2 == 0 ? 0x1F300 : 0x1F600) + 7 * k);
  }
  return {cjk, hangul, emoji, std::u32string(U"\u0430\u0431\u0432\u4e2d\U0001F600\0z", 7),
          U"\u0410\u0430\u0391\u03b1\u03a3\u03c3\u0130i\u4e2d\uac00Aa\U0001F601"};
}

// ASCII candidates for a batch: empty ones, some on both sides of the lanes'
// 64 bytes, and more short ones than one sorting chunk holds.
inline std::vector<std::string> ascii_batch_candidates(std::uint64_t seed) {
  RandomStrings gen(seed);
  const std::u32string alphabet = U"abcXYZ";
  std::vector<std::string> out;
  for (const Size len : {0, 1, 16, 17, 63, 64, 65, 100}) out.push_back(utf8(gen.make(len, alphabet)));
  for (int k = 0; k < 700; ++k) out.push_back(utf8(gen.make(gen.length(k % 9 == 0 ? 80 : 14), alphabet)));
  return out;
}

}  // namespace quillmatch::testing
