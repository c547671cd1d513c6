// quillmatch::detail::lowercase and the generated tables behind it, checked against
// hand-picked cases from the Unicode data and, through ctest, against
// Python's str.lower() for every assigned code point (dump_python_lower.py
// writes the reference; QUILLMATCH_PYTHON_LOWER names the file).

#include "text/lowercase.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "reference.h"
#include "text/lowercase_table.h"
#include "text/prepare.h"

namespace quillmatch::detail {
namespace {

using testing::utf8;

std::u32string lowered(char32_t c) {
  const Lowered l = lower_code_point(c);
  return std::u32string(l.cps.begin(), l.cps.begin() + l.size);
}

std::u32string utf8_to_u32(const std::string& s) {
  std::u32string out;
  for_each_code_point(s, [&](char32_t c) { out += c; });
  return out;
}

// lowercase_code_points() into a heap block of exactly the promised room,
// so that a write past it shows under the address sanitizer.
std::u32string lowered_code_points(const std::string& s) {
  const Size room = lowercase_code_point_bound(s.size());
  const auto buffer = std::make_unique<char32_t[]>(room);
  const Size n = lowercase_code_points(s, buffer.get());
  EXPECT_LE(n, room);
  return std::u32string(buffer.get(), n);
}

// The lowercase of s in both forms, which must agree: as UTF-8, decoded, and
// straight as code points.
std::u32string lowercase_both(const std::string& s) {
  const std::u32string via_utf8 = utf8_to_u32(lowercase(s));
  EXPECT_EQ(lowered_code_points(s), via_utf8) << s;
  return via_utf8;
}

std::string hex(const std::u32string& s) {
  std::string out;
  for (const char32_t c : s) {
    char buf[8];
    const auto r = std::to_chars(buf, buf + sizeof buf, static_cast<std::uint32_t>(c), 16);
    if (!out.empty()) out += ' ';
    out.append(buf, r.ptr);
  }
  return out;
}

template <class F>
void for_each_scalar_value(F&& f) {
  for (char32_t c = 0; c <= kMaxScalarValue; ++c) {
    if (is_scalar_value(c)) f(c);
  }
}

// --- The tables --------------------------------------------------------------

TEST(LowercaseTable, IsUnicode15) { EXPECT_STREQ(kUnicodeVersion, "15.0.0"); }

TEST(LowercaseTable, KnownMappings) {
  // clang-format off
  const struct {
    char32_t c;
    std::u32string lower;
  } cases[] = {
      {U'A', U"a"},           {U'a', U"a"},            {U'@', U"@"},
      {0x00C0, U"\u00e0"},    {0x00D7, U"\u00d7"},     {0x00DF, U"\u00df"},       // × and ß stay
      {0x0100, U"\u0101"},    {0x0101, U"\u0101"},     {0x012E, U"\u012f"},       // alternating pairs
      {0x0130, U"i\u0307"},   {0x0131, U"\u0131"},     {0x0178, U"\u00ff"},
      {0x03A3, U"\u03c3"},    {0x03C2, U"\u03c2"},     {0x1F88, U"\u1f80"},       // sigma out of context
      {0x1E9E, U"\u00df"},    {0x212A, U"k"},          {0x2126, U"\u03c9"},
      {0x13A0, U"\uab70"},    {0x10A0, U"\u2d00"},     {0x1C90, U"\u10d0"},
      {0x10400, U"\U00010428"}, {0x1E900, U"\U0001e922"}, {0x1E921, U"\U0001e943"},
      {0x1E922, U"\U0001e922"}, {0x4E00, U"\u4e00"},   {0x10FFFF, U"\U0010ffff"},
  };
  // clang-format on
  for (const auto& k : cases) EXPECT_EQ(hex(lowered(k.c)), hex(k.lower)) << "U+" << hex({k.c});
}

TEST(LowercaseTable, KnownProperties) {
  const struct {
    char32_t c;
    bool cased;
    bool ignorable;
  } cases[] = {
      {U'A', true, false},      {U'z', true, false},    {U'1', false, false},   {U' ', false, false},
      {U'\'', false, true},     {U'.', false, true},    {U':', false, true},    {U'^', false, true},
      {U'`', false, true},      {U'-', false, false},   {0x00AA, true, false},  {0x00AD, false, true},
      {0x02B0, true, true},     {0x0301, false, true},  {0x0345, true, true},   {0x03A3, true, false},
      {0x05D0, false, false},   {0x200D, false, true},  {0x2019, false, true},  {0x4E00, false, false},
      {0x10400, true, false},   {0x1F130, true, false}, {0x1F3FB, false, true}, {0xE0001, false, true},
      {0x10FFFF, false, false},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(is_cased(k.c), k.cased) << "U+" << hex({k.c});
    EXPECT_EQ(is_case_ignorable(k.c), k.ignorable) << "U+" << hex({k.c});
  }
}

TEST(LowercaseTable, AsciiIsArithmetic) {
  for (char32_t c = 0; c < 0x80; ++c) {
    const bool upper = c >= U'A' && c <= U'Z';
    const std::string at = "U+" + hex({c});
    EXPECT_EQ(hex(lowered(c)), hex({upper ? c + 32 : c})) << at;
    EXPECT_EQ(is_cased(c), upper || (c >= U'a' && c <= U'z')) << at;
    EXPECT_EQ(is_case_ignorable(c), std::u32string_view(U"'.:^`").find(c) != std::u32string_view::npos)
        << at;
    EXPECT_TRUE(contains(kAssigned, c)) << at;
  }
}

// Facts of the Unicode data that a decoding slip (a wrong parity, a range one
// too long) would break somewhere among the 1.1 million scalar values.
TEST(LowercaseTable, EveryScalarValueLowercasesConsistently) {
  std::size_t changed = 0;
  for_each_scalar_value([&](char32_t c) {
    const std::u32string l = lowered(c);
    if (l == std::u32string(1, c)) return;
    ++changed;
    // Lowercasing is idempotent, and only cased letters change.
    std::u32string again;
    for (const char32_t d : l) again += lowered(d);
    EXPECT_EQ(hex(again), hex(l)) << "U+" << hex({c});
    EXPECT_TRUE(is_cased(c)) << "U+" << hex({c});
    EXPECT_TRUE(contains(kAssigned, c)) << "U+" << hex({c});
    for (const char32_t d : l) EXPECT_TRUE(is_scalar_value(d)) << "U+" << hex({c});
  });
  // UnicodeData.txt 15.0 has 1433 lowercase mappings, 26 of them ASCII.
  EXPECT_EQ(changed, 1433u);
}

// The change bitmap says of every scalar value what the mapping does to it.
TEST(LowercaseTable, ChangeBitmapAgreesWithTheMapping) {
  std::size_t changed = 0;
  for_each_scalar_value([&](char32_t c) {
    const bool changes = lowered(c) != std::u32string(1, c);
    changed += changes;
    EXPECT_EQ(detail::lowercase_changes(c), changes) << "U+" << hex({c});
  });
  EXPECT_EQ(changed, 1433u);
  // Capital sigma changes in every context, final or not.
  EXPECT_TRUE(detail::lowercase_changes(0x03A3));
  EXPECT_FALSE(detail::lowercase_changes(0x03C2));
}

// --- lowercase() -------------------------------------------------------------

TEST(Lowercase, Cases) {
  const struct {
    std::u32string in;
    std::u32string out;
  } cases[] = {
      {U"", U""},
      {U"Hello, World! 123", U"hello, world! 123"},
      {U"\u0130", U"i\u0307"},  // grows by a code point
      {U"\u0130STANBUL", U"i\u0307stanbul"},
      {U"\u00df", U"\u00df"},  // not case folding
      {U"STRA\u1e9eE", U"stra\u00dfe"},
      {U"\u023a\u2c62\u212a", U"\u2c65\u026bk"},  // 2->3, 3->2, 3->1 bytes
      {U"\u00c0\U00010400x\u4e00", U"\u00e0\U00010428x\u4e00"},
      // Capital sigma: final after a cased letter when no cased letter follows.
      {U"\u03a3\u0391\u03a3", U"\u03c3\u03b1\u03c2"},
      {U"\u039f\u0394\u03a5\u03a3\u03a3\u0395\u03a5\u03a3", U"\u03bf\u03b4\u03c5\u03c3\u03c3\u03b5\u03c5\u03c2"},
      {U"\u0391\u03a3\u0391", U"\u03b1\u03c3\u03b1"},
      {U"\u03a3", U"\u03c3"},
      {U"\u03a3\u03a3", U"\u03c3\u03c2"},
      {U"\u0391\u03a3\u03a3", U"\u03b1\u03c3\u03c2"},
      {U"\u0391\u03a3 \u0391", U"\u03b1\u03c2 \u03b1"},
      {U"\u0391\u03a3.", U"\u03b1\u03c2."},
      // After a character that is not cased.
      {U"1\u03a3", U"1\u03c3"},
      {U" \u03a3", U" \u03c3"},
      {U"\u05d0\u03a3", U"\u05d0\u03c3"},
      // Case-ignorable characters are looked through on both sides.
      {U"\u0391\u03a3\u0301", U"\u03b1\u03c2\u0301"},
      {U"\u0391\u0301\u03a3", U"\u03b1\u0301\u03c2"},
      {U"\u0391\u03a3\u0301\u0391", U"\u03b1\u03c3\u0301\u03b1"},
      {U"\u03a3\u0301", U"\u03c3\u0301"},
      {U"\u0391'\u03a3", U"\u03b1'\u03c2"},
      {U"\u0391\u03a3'\u0391", U"\u03b1\u03c3'\u03b1"},
      {U"'\u03a3", U"'\u03c3"},
      {U"\u0391\U0001f3fb\u03a3", U"\u03b1\U0001f3fb\u03c2"},  // four-byte ignorable
      {U"\U00010400\u03a3", U"\U00010428\u03c2"},              // four-byte cased letter
      // Both cased and case-ignorable: skipped, never the cased letter.
      {U"\u02b0\u03a3", U"\u02b0\u03c3"},
      {U"\u0391\u02b0\u03a3", U"\u03b1\u02b0\u03c2"},
      {U"\u0391\u03a3\u02b0", U"\u03b1\u03c2\u02b0"},
      {U"\u0391\u03a3\u0345\u0391", U"\u03b1\u03c3\u0345\u03b1"},
  };
  for (const auto& k : cases) EXPECT_EQ(hex(lowercase_both(utf8(k.in))), hex(k.out)) << hex(k.in);
}

// Every code point below U+0800 (sigma aside, whose form depends on
// context) alone, between letters, and before eight ASCII bytes, at every
// offset from the start: one- and two-byte sequences are lowercased by a
// table there, and eight ASCII bytes at a time.
TEST(Lowercase, EveryOneAndTwoByteCodePointInContext) {
  for (char32_t c = 0; c < 0x800; ++c) {
    if (c == 0x03A3) continue;
    for (Size shift = 0; shift < 9; ++shift) {
      const std::u32string lead(shift, U'Q');
      const std::u32string lead_lowered(shift, U'q');
      const struct {
        std::u32string in, out;
      } cases[] = {
          {lead + c, lead_lowered + lowered(c)},
          {lead + U"Ab" + c + U"Cd", lead_lowered + U"ab" + lowered(c) + U"cd"},
          {lead + c + U"XYZWVUTS", lead_lowered + lowered(c) + U"xyzwvuts"},
          {lead + c + U"\u00c9", lead_lowered + lowered(c) + U"\u00e9"},
      };
      for (const auto& k : cases) {
        ASSERT_EQ(hex(lowercase_both(utf8(k.in))), hex(k.out)) << "U+" << hex({c}) << " shift " << shift;
      }
    }
  }
}

// The byte table of the code points below 256 is lowercase() of each, which
// the table tests hold to Python's str.lower().
TEST(Lowercase, LatinOneBytesLowercaseAsTheirCodePoints) {
  const Latin1Lowercase* table = latin1_lowercase();
  ASSERT_NE(table, nullptr);
  for (char32_t c = 0; c < 256; ++c) {
    ASSERT_EQ(utf8({(*table)[c]}), lowercase(utf8({c}))) << "U+" << hex({c});
  }
}

// Into a buffer that held other text, longer or shorter: the same as
// lowercase(), whether the result grows (U+0130, 2 bytes to 3) or shrinks
// (U+212A, 3 bytes to 1) past what the buffer held.
// unchanged_by_lowercase() and lowercase_view() on text with and without
// case, the changing code point at every place of the 8-byte ASCII steps.
TEST(Lowercase, UnchangedTextIsItsOwnLowercase) {
  const struct {
    std::u32string text;
    bool unchanged;
  } cases[] = {
      {U"", true},
      {U"abc 123-_.", true},
      {U"abC", false},
      {U"Abcdefghijklmnop", false},
      {U"abcdefghijklmnoP", false},
      {U"abcdefgh\u4e2d", true},
      {U"\u4e2d\u6587\uac00\U0001F600\U0001F3A8", true},  // ideographs, Hangul, emoji: no case
      {U"\u4e2d\u6587A", false},
      {U"\u4e2d\u03a3", false},      // capital sigma, final here
      {U"\u03a3\u4e2d", false},      // and not final there
      {U"\u03c3\u03c2\u00df", true},  // small and final sigma, sharp s: already lowercase
      {U"\u00e9\u00e0\u00fc\u0434", true},
      {U"\u00e9\u00c9", false},
      {U"\u0434\u0414", false},
      {U"\u0130", false},             // lowercases to two code points
      {U"\U00010428\U0001E922", true},  // small Deseret and Adlam
      {U"\U00010400", false},         // capital Deseret
      {U"\U0001E900", false},         // capital Adlam
      {U"\U00020000\U0010FFFD", true},  // beyond the mapped planes
      {U"\u2c65\u1e9e", false},      // small a with stroke stays, capital sharp s becomes U+00DF
  };
  for (const auto& [text, unchanged] : cases) {
    const std::string s = utf8(text);
    EXPECT_EQ(unchanged_by_lowercase(s), unchanged) << hex(text);
    EXPECT_EQ(unchanged_by_lowercase(s), lowercase(s) == s) << hex(text);
    std::string folded = "left over";
    const std::string_view view = lowercase_view(s, folded);
    EXPECT_EQ(view, lowercase(s)) << hex(text);
    if (unchanged) EXPECT_EQ(view.data(), s.data()) << hex(text) << ": an unchanged text is not copied";
  }
  for (std::size_t at = 0; at < 20; ++at) {
    for (const char32_t capital : {U'Q', U'\u00c4', U'\u0414', U'\U00010400'}) {
      std::u32string text(20, U'q');
      text[at] = capital;
      EXPECT_FALSE(unchanged_by_lowercase(utf8(text))) << hex(text);
      text[at] = U'\u4e2d';
      EXPECT_TRUE(unchanged_by_lowercase(utf8(text))) << hex(text);
    }
  }
}

TEST(Lowercase, IntoAReusedBufferEqualsLowercase) {
  const std::u32string inputs[] = {U"\u0130\u0130\u0130\u0130\u0130\u0130\u0130\u0130\u0130\u0130",
                                   U"\u212a\u212a\u212aELVIN",
                                   U"",
                                   U"M\u00dcLLER STR\u00d6M",
                                   U"\u0411\u041e\u0420\u0418\u0421 \u03a3\u0391\u03a3",
                                   U"x"};
  std::string buffer = "left over from a previous string, longer than most";
  for (int round = 0; round < 2; ++round) {
    for (const std::u32string& in : inputs) {
      lowercase_into(utf8(in), buffer);
      ASSERT_EQ(buffer, lowercase(utf8(in))) << hex(in);
    }
  }
}

// The code-point form grows most where every character is a two-byte one
// that lowercases to two code points (U+0130): within its promised room, and
// equal to the UTF-8 form at every length, in a reused buffer too.
TEST(Lowercase, CodePointsWithinTheirRoom) {
  std::u32string reused = U"left over from a previous string";
  for (Size len = 0; len <= 70; ++len) {
    for (const char32_t c : {U'\u0130', U'\u212a', U'\u03a3', U'A'}) {
      const std::string in = utf8(std::u32string(len, c) + U"\u0130");
      const std::u32string both = lowercase_both(in);
      lowercase_code_points_into(in, reused);
      ASSERT_EQ(reused, both) << len;
    }
  }
}

TEST(Lowercase, AsciiRunsAroundOtherText) {
  // Every ASCII byte, in runs that start and end at each position of a
  // non-ASCII neighbour, so the run copier sees every boundary.
  std::string ascii, expected;
  for (int b = 0; b < 0x80; ++b) {
    ascii += static_cast<char>(b);
    expected += static_cast<char>(b >= 'A' && b <= 'Z' ? b + 32 : b);
  }
  EXPECT_EQ(lowercase(ascii), expected);
  for (std::size_t cut = 0; cut <= ascii.size(); cut += 17) {
    const std::string in = ascii.substr(0, cut) + "\u00c9" + ascii.substr(cut) + "\u0130";
    const std::string out = expected.substr(0, cut) + "\u00e9" + expected.substr(cut) + "i\u0307";
    EXPECT_EQ(lowercase(in), out) << cut;
    EXPECT_EQ(lowercase_both(in), utf8_to_u32(out)) << cut;
  }
}

// --- Against Python's str.lower() --------------------------------------------

struct PythonLower {
  std::string unidata_version;
  std::string python_version;
  std::vector<std::pair<char32_t, std::u32string>> code_points;
  std::vector<std::pair<std::u32string, std::u32string>> strings;
};

std::u32string parse_hexes(std::string_view text) {
  std::u32string out;
  std::istringstream in{std::string(text)};
  std::string word;
  while (in >> word) {
    std::uint32_t c = 0;
    const auto r = std::from_chars(word.data(), word.data() + word.size(), c, 16);
    if (r.ec != std::errc() || r.ptr != word.data() + word.size()) ADD_FAILURE() << "bad hex " << word;
    out += static_cast<char32_t>(c);
  }
  return out;
}

PythonLower read_python_lower(const char* path) {
  PythonLower p;
  std::ifstream in(path);
  if (!in) ADD_FAILURE() << "cannot read " << path;
  std::string line;
  while (std::getline(in, line)) {
    const std::string_view v(line);
    if (v.starts_with("unidata_version ")) {
      p.unidata_version = v.substr(16);
    } else if (v.starts_with("python ")) {
      p.python_version = v.substr(7);
    } else if (v.starts_with("c ")) {
      const std::u32string cps = parse_hexes(v.substr(2));
      if (cps.empty())
        ADD_FAILURE() << "bad line " << line;
      else
        p.code_points.emplace_back(cps[0], cps.substr(1));
    } else if (v.starts_with("s ") && v.find(';') != std::string_view::npos) {
      const auto semi = v.find(';');
      p.strings.emplace_back(parse_hexes(v.substr(2, semi - 2)), parse_hexes(v.substr(semi + 1)));
    } else {
      ADD_FAILURE() << "bad line " << line;
    }
  }
  return p;
}

// Read once; nullptr (and the tests skip) when run outside ctest.
const PythonLower* python_lower() {
  static const std::optional<PythonLower> loaded = []() -> std::optional<PythonLower> {
    const char* path = std::getenv("QUILLMATCH_PYTHON_LOWER");
    if (path == nullptr) return std::nullopt;
    return read_python_lower(path);
  }();
  return loaded ? &*loaded : nullptr;
}

TEST(LowercasePython, EveryAssignedCodePoint) {
  const PythonLower* py = python_lower();
  if (py == nullptr) GTEST_SKIP() << "QUILLMATCH_PYTHON_LOWER is not set (ctest sets it)";
  ASSERT_FALSE(py->unidata_version.empty());
  // Where Python's Unicode version differs, compare only what Unicode 15.0
  // assigns too: a character added later has no mapping in these tables.
  const bool same_version = py->unidata_version == kUnicodeVersion;
  std::size_t compared = 0, mismatches = 0;
  for (const auto& [c, expected] : py->code_points) {
    if (!contains(kAssigned, c)) {
      EXPECT_FALSE(same_version) << "U+" << hex({c}) << " assigned by Python but not by the tables";
      continue;
    }
    ++compared;
    const std::u32string got = lowercase_both(utf8({c}));
    if (unchanged_by_lowercase(utf8({c})) != (expected == std::u32string(1, c)) && ++mismatches <= 20) {
      ADD_FAILURE() << "U+" << hex({c}) << ": unchanged_by_lowercase() disagrees with Python "
                    << py->python_version << ", whose lowercase is " << hex(expected);
    }
    if (got != expected && ++mismatches <= 20) {
      ADD_FAILURE() << "U+" << hex({c}) << ": lowercase gives " << hex(got) << ", Python " << py->python_version
                    << " gives " << hex(expected);
    }
  }
  EXPECT_EQ(mismatches, 0u);
  if (same_version) {
    std::size_t assigned = 0;
    for_each_scalar_value([&](char32_t c) { assigned += contains(kAssigned, c); });
    EXPECT_EQ(compared, assigned) << "the tables assign code points that Python does not";
  }
  EXPECT_GT(compared, 250000u);  // the private use planes alone hold 131068
  std::cout << "compared " << compared << " of " << py->code_points.size() << " code points with Python "
            << py->python_version << " (Unicode " << py->unidata_version << ")\n";
}

TEST(LowercasePython, RandomStringsAroundCapitalSigma) {
  const PythonLower* py = python_lower();
  if (py == nullptr) GTEST_SKIP() << "QUILLMATCH_PYTHON_LOWER is not set (ctest sets it)";
  ASSERT_GT(py->strings.size(), 1000u);
  std::size_t mismatches = 0;
  for (const auto& [in, expected] : py->strings) {
    const std::u32string got = lowercase_both(utf8(in));
    if (unchanged_by_lowercase(utf8(in)) != (expected == in) && ++mismatches <= 20) {
      ADD_FAILURE() << hex(in) << ": unchanged_by_lowercase() disagrees with Python " << py->python_version;
    }
    if (got != expected && ++mismatches <= 20) {
      ADD_FAILURE() << hex(in) << ": lowercase gives " << hex(got) << ", Python " << py->python_version
                    << " gives " << hex(expected);
    }
  }
  EXPECT_EQ(mismatches, 0u);
}

}  // namespace
}  // namespace quillmatch::detail
