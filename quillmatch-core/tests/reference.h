// Plain references for the tests and the fuzz targets, written for clarity.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

namespace quillmatch::testing {

// n copies of s.
inline std::string repeat(std::size_t n, const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Encodes code points as UTF-8.
inline std::string utf8(const std::u32string& cps) {
  std::string out;
  for (const char32_t c : cps) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      // The lead byte marks the sequence length and the later bytes carry six bits each, high bits
      // first. In the three-byte branch below, U+20AC becomes E2 82 AC.
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Textbook Levenshtein distance over code points.
inline std::size_t levenshtein_dp(const std::u32string& a, const std::u32string& b) {
  // The extra row and column stand for empty prefixes, so an empty input needs no special case:
  // the result is the other string's length.
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i)
    for (std::size_t j = 1; j <= b.size(); ++j)
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
  return d[a.size()][b.size()];
}

// Optimal string alignment distance: Levenshtein plus adjacent transpositions
// of substrings that are not edited again.
inline std::size_t osa_dp(const std::u32string& a, const std::u32string& b) {
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i)
    for (std::size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      // The bounds on i and j keep the unsigned indexes from wrapping. The swap builds on d[i -
      // 2][j - 2], so "ab" to "ba" costs 1 here but 2 in levenshtein_dp, while "ca" to "abc" still
      // costs 3.
      if (i >= 2 && j >= 2 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[a.size()][b.size()];
}

// The matching rule, transpositions, prefix and formula, written out plainly
// over code points (no cutoff).
inline double reference_jaro_winkler(const std::u32string& a, const std::u32string& b, double p) {
  // Handling empty strings first also keeps the divisions by length below away from zero.
  if (a.empty()) return b.empty() ? 1.0 : 0.0;
  if (b.empty()) return 0.0;
  const std::size_t half = std::max(a.size(), b.size()) / 2;
  // half is 0 only when both strings have length 1; subtracting 1 would then wrap around.
  const std::size_t window = half == 0 ? 0 : half - 1;
  std::vector<bool> matched_a(a.size()), matched_b(b.size());
  std::size_t m = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const std::size_t first = i >= window ? i - window : 0;
    // When a is much longer than b, end can fall below first, and the loop then does nothing.
    const std::size_t end = std::min(b.size(), i + window + 1);
    for (std::size_t j = first; j < end; ++j) {
      // Each character of a takes the leftmost free equal one in b, so in_a and in_b both end up
      // with length m.
      if (!matched_b[j] && a[i] == b[j]) {
        matched_a[i] = true;
        matched_b[j] = true;
        ++m;
        break;
      }
    }
  }
  if (m == 0) return 0.0;
  std::u32string in_a, in_b;  // the matched characters of each string, in order
  for (std::size_t i = 0; i < a.size(); ++i)
    if (matched_a[i]) in_a += a[i];
  for (std::size_t j = 0; j < b.size(); ++j)
    if (matched_b[j]) in_b += b[j];
  std::size_t t = 0;
  for (std::size_t k = 0; k < m; ++k)
    if (in_a[k] != in_b[k]) ++t;
  std::size_t prefix = 0;
  while (prefix < 4 && prefix < a.size() && prefix < b.size() && a[prefix] == b[prefix]) ++prefix;
  const double q1 = static_cast<double>(m) / static_cast<double>(b.size());
  const double q2 = static_cast<double>(m) / static_cast<double>(a.size());
  // t counts mismatched positions, and integer division halves it, rounding down. For MARTHA and
  // MARHTA, m is 6 and t is 2, giving 5/6.
  const double q3 = static_cast<double>(m - t / 2) / static_cast<double>(m);
  // Keep this grouping: floating-point addition is not associative, and another order can change
  // the last bits.
  const double jaro = (q3 + (q1 + q2)) / 3.0;
  // The comparison is strict, so exactly 0.7 gets no boost. MARTHA and MARHTA with p = 0.1 and
  // prefix 3 go from about 0.944 to 0.961.
  if (jaro > 0.7) return jaro + (1.0 - jaro) * (p * static_cast<double>(prefix));
  return jaro;
}

}  // namespace quillmatch::testing
