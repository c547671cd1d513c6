// Random strings for the property tests.
#pragma once

#include <cstdint>
#include <random>
#include <string>

#include "quillmatch/common.h"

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

}  // namespace quillmatch::testing
