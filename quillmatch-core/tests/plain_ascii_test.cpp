#include "quillmatch/plain_ascii.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "quillmatch/damerau_bp.h"
#include "quillmatch/jaro_winkler.h"
#include "quillmatch/levenshtein_bp.h"
#include "reference.h"

namespace quillmatch {
namespace {

std::u32string widen(const std::string& s) { return {s.begin(), s.end()}; }

// ASCII pairs with lengths on both sides of every switch of the short paths
// (empty, 16/17 bytes for the vector-compare pattern, 64/65 for one word),
// over an alphabet small enough for frequent matches, with NUL and DEL, the
// two ends of ASCII. The 16-byte pattern is loaded in pieces, so every length
// up to 17 is here.
std::vector<std::pair<std::string, std::string>> pairs() {
  std::mt19937 rng(13);
  const std::string alphabet = std::string("ab\x7f", 3) + std::string(1, '\0');
  auto word = [&](std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += alphabet[rng() % alphabet.size()];
    return s;
  };
  std::vector<std::pair<std::string, std::string>> out;
  for (std::size_t n = 0; n <= 18; ++n) {
    for (std::size_t m :
         {std::size_t{0}, std::size_t{1}, n, n + 1, std::size_t{16}, std::size_t{17}, std::size_t{65}}) {
      for (int k = 0; k < 4; ++k) out.emplace_back(word(n), word(m));
    }
  }
  for (std::size_t n : {63, 64, 65, 100}) {
    for (std::size_t m : {0, 5, 64, 65}) out.emplace_back(word(n), word(m));
  }
  return out;
}

TEST(PlainAscii, DistancesAreTheDynamicProgrammingOnes) {
  for (const auto& [a, b] : pairs()) {
    EXPECT_EQ(levenshtein_plain_ascii(a, b), testing::levenshtein_dp(widen(a), widen(b))) << a << " / " << b;
    EXPECT_EQ(damerau_plain_ascii(a, b), testing::osa_dp(widen(a), widen(b))) << a << " / " << b;
  }
}

TEST(PlainAscii, DistancesAreTheGeneralForms) {
  for (const auto& [a, b] : pairs()) {
    EXPECT_EQ(levenshtein_plain_ascii(a, b),
              levenshtein_bp(a, b, std::nullopt, std::nullopt, std::nullopt).value());
    EXPECT_EQ(damerau_plain_ascii(a, b), damerau_bp(a, b, std::nullopt, std::nullopt, std::nullopt).value());
  }
}

TEST(PlainAscii, SimilarityHasTheBitsOfTheGeneralFormAndTheReference) {
  for (const auto& [a, b] : pairs()) {
    const double plain = jaro_winkler_plain_ascii(a, b);
    const double general = jaro_winkler(a, b, std::nullopt, std::nullopt, std::nullopt, std::nullopt).value();
    EXPECT_EQ(std::bit_cast<std::uint64_t>(plain), std::bit_cast<std::uint64_t>(general)) << a << " / " << b;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(plain),
              std::bit_cast<std::uint64_t>(testing::reference_jaro_winkler(widen(a), widen(b), 0.1)))
        << a << " / " << b;
  }
}

}  // namespace
}  // namespace quillmatch
