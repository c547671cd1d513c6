#include "tables/mask_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "lanes/lanes.h"
#include "random_strings.h"
#include "reference.h"

namespace quillmatch::detail {
namespace {

TEST(AsciiMasks, SetsOneBitPerPosition) {
  const AsciiMasks t = AsciiMasks::of("abca");
  EXPECT_EQ(t.get('a'), 0b1001u);
  EXPECT_EQ(t['b'], 0b0010u);
  EXPECT_EQ(t.get('c'), 0b0100u);
  EXPECT_EQ(t.get('z'), 0u);
  EXPECT_EQ(t[0], 0u);
  const AsciiMasks full = AsciiMasks::of(std::string(64, 'x'));
  EXPECT_EQ(full.get('x'), ~Word{0});
  EXPECT_EQ(AsciiMasks()['x'], 0u);
}

TEST(AsciiMasks, EitherCaseMarksBothFormsOfALetterOnly) {
  const AsciiMasks t = AsciiMasks::of_either_case("aB1b");
  EXPECT_EQ(t['a'], 0b0001u);
  EXPECT_EQ(t['A'], 0b0001u);
  EXPECT_EQ(t['b'], 0b1010u);
  EXPECT_EQ(t['B'], 0b1010u);
  EXPECT_EQ(t['1'], 0b0100u);
  EXPECT_EQ(t['c'], 0u);
  // The neighbours of the letter ranges have no other case.
  for (const unsigned char b : {'@', '[', '`', '{'}) EXPECT_EQ(t[b], 0u) << b;
}

// Read only at the bytes of the two strings, the table equals the whole one.
TEST(AsciiMasks, ReadByEqualsTheWholeTableWhereTheReaderReads) {
  const struct {
    std::string s, reader;
  } cases[] = {{"kitten", "sitting"}, {"", "abc"}, {"abc", ""}, {std::string("a\0b", 3), "\x7f\0"}};
  for (const auto& c : cases) {
    const AsciiMasks whole = AsciiMasks::of(c.s);
    const AsciiMasks read = AsciiMasks::read_by(c.s, c.reader);
    for (const std::string& side : {c.s, c.reader}) {
      for (const char ch : side) {
        const auto b = static_cast<unsigned char>(ch);
        EXPECT_EQ(read[b], whole[b]) << c.s << " | " << c.reader << " @ " << int{b};
      }
    }
  }
}

TEST(SingleWordTable, LatinOneInArrayAboveInMap) {
  const SingleWordTable t = SingleWordTable::of_utf8("\u00e9\u20aca\u20ac\U0001F600");
  EXPECT_EQ(t.get(U'\u00e9'), 0b00001u);
  EXPECT_EQ(t.get(U'\u20ac'), 0b01010u);
  EXPECT_EQ(t.get(U'a'), 0b00100u);
  EXPECT_EQ(t.get(U'\U0001F600'), 0b10000u);
  EXPECT_EQ(t.get(U'\u20ad'), 0u);
  EXPECT_EQ(t.get(U'\u00ea'), 0u);
}

TEST(MultiWordTable, PositionsAcrossWords) {
  // 65 code points: position 64 is bit 0 of word 1.
  std::vector<char32_t> p(65, U'a');
  p[64] = U'b';
  p[63] = U'\u20ac';
  p[0] = U'\u20ac';
  const MultiWordTable t(p);
  ASSERT_EQ(t.words(), 2u);
  MultiWordVectors v(t);
  EXPECT_EQ(v.get(U'b')[0], 0u);
  EXPECT_EQ(v.get(U'b')[1], 1u);
  EXPECT_EQ(v.get(U'\u20ac')[0], (Word{1} << 63) | 1u);
  EXPECT_EQ(v.get(U'\u20ac')[1], 0u);
  EXPECT_EQ(v.get(U'a')[0], ~Word{0} & ~((Word{1} << 63) | 1u));
  EXPECT_EQ(v.get(U'a')[1], 0u);
  for (const char32_t absent : {U'z', U'\u20ad'}) {
    EXPECT_EQ(v.get(absent)[0], 0u);
    EXPECT_EQ(v.get(absent)[1], 0u);
  }
}

TEST(MultiWordTable, HighBitsOfTopWordStayClear) {
  const std::vector<char32_t> p(130, U'\u0100');
  const MultiWordTable t(p);
  ASSERT_EQ(t.words(), 3u);
  MultiWordVectors v(t);
  const Word* row = v.get(U'\u0100');
  EXPECT_EQ(row[0], ~Word{0});
  EXPECT_EQ(row[1], ~Word{0});
  EXPECT_EQ(row[2], 0b11u);
}

TEST(MultiWordTable, KeepsAWholeRowOnlyForACodePointAtAnEighthOfTheWords) {
  // 2560 positions, forty words: U+20AC at three positions (fewer than 40 / 8:
  // its positions kept, two in one word), U+4E2D at five (a whole row). 600
  // other code points, one position each, make whole rows for all too many.
  std::vector<char32_t> p(2560, U'a');
  for (Size i = 0; i < 600; ++i) p[1000 + i] = static_cast<char32_t>(0x10000 + i);
  for (const Size i : {5, 199, 200}) p[i] = U'\u20ac';
  for (const Size i : {6, 70, 71, 72, 2559}) p[i] = U'\u4e2d';
  const MultiWordTable t(p);
  ASSERT_EQ(t.words(), 40u);
  const MultiWordVector euro = t.get(U'\u20ac');
  EXPECT_EQ(euro.row, nullptr);
  EXPECT_EQ(euro.words.size(), 3u);
  const MultiWordVector han = t.get(U'\u4e2d');
  ASSERT_NE(han.row, nullptr);
  EXPECT_TRUE(han.words.empty());
  const MultiWordVector absent = t.get(U'\u20ad');
  EXPECT_EQ(absent.row, nullptr);
  EXPECT_TRUE(absent.words.empty());

  std::vector<Word> euro_vector(40, 0);
  euro_vector[0] = Word{1} << 5;
  euro_vector[3] = Word{0b11} << 7;
  std::vector<Word> han_vector(40, 0);
  han_vector[0] = Word{1} << 6;
  han_vector[1] = Word{0b111} << 6;
  han_vector[39] = Word{1} << 63;
  MultiWordVectors v(t);
  for (int round = 0; round < 2; ++round) {
    const Word* got = v.get(U'\u20ac');
    EXPECT_EQ(std::vector<Word>(got, got + 40), euro_vector);
    got = v.get(U'\u4e2d');
    EXPECT_EQ(std::vector<Word>(got, got + 40), han_vector);
    got = v.get(U'\u20ad');
    EXPECT_EQ(std::vector<Word>(got, got + 40), std::vector<Word>(40, 0));
  }
}

// Bit i of the plain vector of c: pattern[i] == c.
std::vector<Word> plain_vector(const std::u32string& pattern, char32_t c) {
  std::vector<Word> v(words_for(pattern.size()), 0);
  for (Size i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == c) v[i / kWordBits] |= Word{1} << (i % kWordBits);
  }
  return v;
}

// Every table form against the plain vectors, for random patterns over
// alphabets with many code points >= 256, read in random order (so that a
// vector spread into the buffer follows another one's, whose words must be
// gone, or a whole row, or a code point below 256). The largest alphabet
// leaves most code points of a long pattern at a position or two, too many
// for whole rows; every other position then holds one of three frequent
// code points, which get whole rows beside them.
TEST(MaskTables, EqualThePlainVectors) {
  testing::RandomStrings random(15);
  std::u32string wide;
  for (char32_t c = 0x4e00; c < 0x4e00 + 40; ++c) wide += c;
  for (char32_t c = 0x1f600; c < 0x1f600 + 40; ++c) wide += c;
  std::u32string huge;
  for (char32_t c = 0x4e00; c < 0x4e00 + 3000; ++c) huge += c;
  std::vector<std::u32string> alphabets(std::begin(testing::kAlphabets), std::end(testing::kAlphabets));
  alphabets.push_back(wide);
  alphabets.push_back(U"ab\u00e9" + wide);
  alphabets.push_back(huge);
  // Every code point above 255 in one block, its first and last among them.
  alphabets.push_back(U"a\u00e9\u0400\u0430\u0431\u044f\u04ff");
  const std::u32string frequent = U"x\u20ac\U0001F600";
  for (const std::u32string& alphabet : alphabets) {
    for (int round = 0; round < 40; ++round) {
      // Longer patterns leave most of a rare code point's words zero.
      const Size m = 1 + random.length(round % 2 == 0 ? 2000 : 300);
      std::u32string pattern = random.make(m, alphabet);
      if (round % 4 == 0) {
        for (Size i = 0; i < m; i += 2) pattern[i] = random.make(1, frequent)[0];
      }
      std::u32string probes = alphabet + frequent + U"z\u00fe\u20ad\U0010FFFF";
      probes += random.make(2 * probes.size(), probes);
      std::shuffle(probes.begin(), probes.end(), random.rng());
      const std::vector<char32_t> cps(pattern.begin(), pattern.end());
      if (m <= kWordBits) {
        const SingleWordTable single = SingleWordTable::of_utf8(testing::utf8(pattern));
        for (const char32_t c : probes) ASSERT_EQ(single.get(c), plain_vector(pattern, c)[0]) << m;
      }
      if (m > kWordBits && m <= FewWordsTable::kMaxLength) {
        const FewWordsTable few(testing::utf8(pattern), m);
        ASSERT_EQ(few.words(), words_for(m));
        for (const char32_t c : probes) {
          const Word* got = few.get(c);
          ASSERT_EQ(std::vector<Word>(got, got + few.words()), plain_vector(pattern, c)) << m;
        }
      }
      const MultiWordTable multi(cps);
      ASSERT_EQ(multi.words(), words_for(m));
      MultiWordVectors vectors(multi);
      for (const char32_t c : probes) {
        const Word* got = vectors.get(c);
        ASSERT_EQ(std::vector<Word>(got, got + multi.words()), plain_vector(pattern, c)) << m;
      }
    }
  }
}

// The stack table of two to four words at the lengths where W changes, over
// ASCII, over Cyrillic alone (nothing below 256), over code points on both
// sides of 256 and in several blocks, and with every position a distinct
// code point, most of them outside the block of the first one above 255.
TEST(FewWordsTable, EveryLengthAndAlphabetEqualsThePlainVectors) {
  testing::RandomStrings random(256);
  std::u32string distinct;
  for (char32_t c = 0x4e00; c < 0x4e00 + 300; ++c) distinct += c;
  const std::u32string alphabets[] = {U"ab", U"\u0430\u0431\u044f", U"a\u00ff\u0100\u20ac\U0001F600"};
  for (const Size m : {Size{65}, Size{127}, Size{128}, Size{129}, Size{192}, Size{193}, Size{255}, Size{256}}) {
    std::vector<std::u32string> patterns;
    for (const std::u32string& alphabet : alphabets) patterns.push_back(random.make(m, alphabet));
    std::shuffle(distinct.begin(), distinct.end(), random.rng());
    patterns.push_back(U"\u0100" + distinct.substr(0, m - 1));
    for (const std::u32string& pattern : patterns) {
      const FewWordsTable few(testing::utf8(pattern), m);
      ASSERT_EQ(few.words(), words_for(m));
      std::u32string probes = pattern + U"z\u00ff\u0101\u20ad\U0010FFFF";
      probes += char32_t{0};
      for (const char32_t c : probes) {
        const Word* got = few.get(c);
        ASSERT_EQ(std::vector<Word>(got, got + few.words()), plain_vector(pattern, c))
            << m << " at U+" << std::hex << static_cast<std::uint32_t>(c);
      }
    }
  }
}

// The mask of c in `table` through each comparison by position this machine
// runs: the plain one, then those of AVX2 and AVX-512.
template <class Table>
std::vector<Word> masks_by_every_build(const Table& table, char32_t c) {
  std::vector<Word> got{table.get(c)};
  if constexpr (kHaveVectorPositions) {
    if (lane_level_supported(1)) got.push_back(PositionsReader<Table, Avx2Positions>{table}.get(c));
    if (lane_level_supported(2)) got.push_back(PositionsReader<Table, Avx512Positions>{table}.get(c));
  }
  return got;
}

// The single-word table of `pattern` reads each probe as the plain vectors
// say, through every build; `label` names the case in a failure.
template <class Probes>
void expect_single_word_table_reads(const std::u32string& pattern, const Probes& probes,
                                    const std::string& label) {
  const SingleWordTable table = SingleWordTable::of_utf8(testing::utf8(pattern));
  for (const char32_t c : probes) {
    const Word expected = plain_vector(pattern, c)[0];
    for (const Word got : masks_by_every_build(table, c)) {
      ASSERT_EQ(got, expected) << label << " at U+" << std::hex << static_cast<std::uint32_t>(c);
    }
  }
}

// The single-word table against the plain vectors: patterns of 1 to 64
// code points in several blocks of 256 at once, the block of the first code
// point above 255 holding most, few or none of the others, read at every
// code point of the pattern and at the edges of every block it uses (the
// first and last code point of each, and those just outside).
TEST(SingleWordTable, EveryBlockLayoutEqualsThePlainVectors) {
  testing::RandomStrings random(64);
  const std::u32string cyrillic = U"\u0400\u0430\u0431\u0410\u04ff";
  const std::u32string alphabets[] = {
      cyrillic,
      U"ab\u00e9" + cyrillic,
      U"a\u00ff\u0100\u01ff\u0200" + cyrillic + U"\u03c3\u03a3",
      U"\u0430\u0431\u03b1\u03b2\u4e2d\u4e2e\U0001F600\U0010FFFF",
      U"\u0100\u0101\u0102\u0103\u0104\u0105\u0106\u0107\u0108\u0109\u010a\u010b",
  };
  for (const std::u32string& alphabet : alphabets) {
    for (int round = 0; round < 60; ++round) {
      const Size m = round < 4 ? kWordBits - round % 2 : 1 + random.length(kWordBits - 1);
      const std::u32string pattern = random.make(m, alphabet);
      std::u32string probes = alphabet + U"z\u00fe\u20ad";
      for (const char32_t c : pattern) {
        const char32_t start = c & ~char32_t{0xFF};
        for (const char32_t edge : {start, char32_t(start + 0xFF), char32_t(start + 0x100)}) probes += edge;
        if (start > 0) probes += char32_t(start - 1);
      }
      expect_single_word_table_reads(pattern, probes, testing::utf8(pattern));
    }
  }
}

// Patterns of Cyrillic with at most one code point below 256, at every
// position of every length up to 20 (either side of the eight-byte words in
// which the UTF-8 builder looks for one): without it the part below 256 is
// neither cleared nor read, and every code point there must read as zero.
TEST(SingleWordTable, CodePointsBelow256WithAndWithoutThemInThePattern) {
  const char32_t lows[] = {0, U'a', 0x7F, 0x80, 0xC0, 0xFF};
  const char32_t probes[] = {0, U'a', 0x7F, 0x80, 0xC0, 0xFF, 0x100, 0x430, 0x431, 0x7FF};
  for (Size m = 1; m <= 20; ++m) {
    for (Size at = 0; at <= m; ++at) {
      for (const char32_t low : lows) {
        // at == m: no code point below 256 at all.
        std::u32string pattern(m, U'\u0430');
        for (Size i = 1; i < m; i += 2) pattern[i] = U'\u0431';
        if (at < m) pattern[at] = low;
        expect_single_word_table_reads(pattern, probes, std::to_string(m) + " " + std::to_string(at));
        if (at == m) break;
      }
    }
  }
}

// The UTF-8 builder's block reaches 64 code points either side of the first
// one above 255 when that is below U+0800 (and not below 256), else it is
// that one's 256-aligned block: patterns that put code points just inside
// and just outside each edge, for first code points at the clamp, in Greek
// and Cyrillic, at the last two-byte one and the first three-byte one, read
// there and one further out.
TEST(SingleWordTable, UtfEightBlockEdgesAroundTheFirstCodePoint) {
  const char32_t firsts[] = {0x100, 0x13F, 0x140, 0x141, 0x3B1, 0x430, 0x7C0, 0x7FF, 0x800, 0x4E80};
  const int offsets[] = {-129, -65, -64, -63, -1, 1, 62, 63, 64, 65, 128, 200};
  for (const char32_t first : firsts) {
    std::u32string around;
    for (const int d : offsets) {
      const auto c = static_cast<char32_t>(static_cast<int>(first) + d);
      if (c >= 256 && (c < 0xD800 || c > 0xDFFF)) around += c;
    }
    std::u32string probes = around + first;
    for (const char32_t c : around) probes += {c - 1, c + 1};
    for (const std::u32string& rest : {around, std::u32string(around.rbegin(), around.rend())}) {
      for (const std::u32string& lead : {std::u32string(), std::u32string(U"a\u00e9")}) {
        const std::u32string pattern = lead + first + rest + first;
        expect_single_word_table_reads(pattern, probes, testing::utf8(pattern));
      }
    }
  }
}

// The UTF-8 builder clears and reads only the rows of 16 code points below
// 256 from that of the pattern's smallest byte up to 0x80, 0xC0 or 0x100:
// two code points below 256 (the same, or one below the other, either
// first) at the start and the end of a filler that is empty, ASCII or
// Cyrillic, at lengths that read the bytes one by one, as two words of eight
// and by sixteen, read at every code point up to 0x10F.
TEST(SingleWordTable, UtfEightLowRowsHoldEveryCodePointBelow256) {
  const char32_t lows[] = {0x00, 0x0F, 0x10, 0x41, 0x61, 0x7F, 0x80, 0x9F, 0xBF, 0xC0, 0xDF, 0xFF};
  const std::u32string fillers[] = {U"", U"z", U"\u0430\u0431"};
  std::u32string probes;
  for (char32_t c = 0; c <= 0x10F; ++c) probes += c;
  for (const char32_t first : lows) {
    for (const char32_t last : lows) {
      for (const std::u32string& filler : fillers) {
        for (Size m = 2; m <= 20; ++m) {
          std::u32string pattern(1, first);
          while (!filler.empty() && pattern.size() < m - 1) pattern += filler[pattern.size() % filler.size()];
          pattern += last;
          expect_single_word_table_reads(pattern, probes, testing::utf8(pattern));
          if (filler.empty()) break;
        }
      }
    }
  }
}

// 64 distinct code points above 255, every one in a block of its own, in
// descending order: all found by position, the last at bit 63.
TEST(SingleWordTable, SixtyFourBlocksOfOneCodePointEach) {
  std::u32string pattern;
  for (char32_t k = 0; k < kWordBits; ++k) pattern += static_cast<char32_t>(0x10000 + (kWordBits - k) * 0x100 + k);
  const SingleWordTable t = SingleWordTable::of_utf8(testing::utf8(pattern));
  EXPECT_TRUE(t.by_position());
  for (Size i = 0; i < pattern.size(); ++i) {
    EXPECT_EQ(t.get(pattern[i]), Word{1} << i) << i;
    EXPECT_EQ(t.get(pattern[i] + 1), 0u) << i;
  }
  EXPECT_EQ(t.get(0x10000), 0u);
  EXPECT_EQ(t.get(U'a'), 0u);
  std::u32string probes = pattern + U"a\U00010000";
  for (const char32_t c : pattern) probes += {c - 1, c + 1};
  expect_single_word_table_reads(pattern, probes, "sixty-four blocks");
}

// The UTF-8 builder keeps the block of the first code point above 255 only
// when it holds every other one: patterns whose first such code point is
// alone in its block, with the others repeated (a code point at several
// positions) and coming in falling and rising order, at lengths 1 to 64.
TEST(SingleWordTable, FirstBlockInTheMinorityKeepsEveryOtherCodePointExact) {
  const std::u32string lead_ins[] = {U"\U0001F600", U"a\U0001F600", U"\u00e9\u4f00"};
  const std::u32string bodies[] = {U"\u4e2d\u4e00\u4e2d\u4eff", U"\u0431\u0430b\u0431\U0010FFFF",
                                   U"\u4fff\u4e00\u4f00\u4e01"};
  for (const std::u32string& lead_in : lead_ins) {
    for (const std::u32string& body : bodies) {
      for (Size m = lead_in.size(); m <= kWordBits; m += m < 20 ? 1 : 11) {
        std::u32string pattern = lead_in;
        while (pattern.size() < m) pattern += body[pattern.size() % body.size()];
        std::u32string probes = pattern + U"\u4dff\u4e00\u4f00\u4fff\u5000\U0001F5FF\U0001F601\u0432";
        expect_single_word_table_reads(pattern, probes, testing::utf8(pattern));
      }
    }
  }
}

// Wide alphabets, whose code points spread over many blocks of 256 (2,000
// ideographs, 2,000 Hangul syllables, emoji over two blocks), alone and
// mixed with ASCII, Latin-1 and a script that one block holds: the block is
// kept exactly when it holds every code point above 255, and every build
// reads the plain vectors, at lengths up to 64 and at 64 itself.
TEST(SingleWordTable, WideAlphabetsFoundByPositionInEveryBuild) {
  testing::RandomStrings random(2000);
  std::u32string cjk, hangul, emoji;
  for (char32_t k = 0; k < 2000; ++k) cjk += 0x4E00 + k;
  for (char32_t k = 0; k < 2000; ++k) hangul += 0xAC00 + k;
  for (char32_t k = 0; k < 256; ++k) emoji += 0x1F300 + k;
  for (char32_t k = 0; k < 80; ++k) emoji += 0x1F900 + k;
  const std::u32string one_block = U"ぁあアー";  // kana: U+3000 to U+30FF
  const std::u32string alphabets[] = {cjk, hangul, emoji, cjk + U"abé", one_block, one_block + U"aé",
                                      one_block + U"中", U"аб😀"};
  for (const std::u32string& alphabet : alphabets) {
    for (int round = 0; round < 40; ++round) {
      const Size m = round < 2 ? kWordBits : 1 + random.length(kWordBits - 1);
      const std::u32string pattern = random.make(m, alphabet);
      const SingleWordTable table = SingleWordTable::of_utf8(testing::utf8(pattern));
      std::u32string high;
      for (const char32_t c : pattern) {
        if (c >= 256) high += c;
      }
      const char32_t first = high.empty() ? 0 : high[0];
      const bool one = std::all_of(high.begin(), high.end(), [first](char32_t c) {
        // The block the builder places for the first one.
        if (first < 0x800) return c + 64 >= first && c < std::max<char32_t>(first - 64, 256) + 128;
        return (c >> 8) == (first >> 8);
      });
      EXPECT_EQ(table.by_position(), !one) << testing::utf8(pattern);
      std::u32string probes = pattern + random.make(40, alphabet) + U"zþ䷿꯿🋿🥐";
      expect_single_word_table_reads(pattern, probes, testing::utf8(pattern));
    }
  }
}

// The Jaro-Winkler scans' table of a pattern of at most 64 code points,
// whole and read only where a reader reads, and the masks compared without
// a table where the machine can.
TEST(ShortPatternTable, HoldsEachCodePointsPositions) {
  // Code points 128 apart share their low bits, neighbours come in runs:
  // both must keep their own vectors, in the block's array or hashed.
  testing::RandomStrings gen(13);
  std::u32string spaced, run;
  for (char32_t k = 0; k < 64; ++k) {
    spaced += static_cast<char32_t>(0x100 + 128 * k);
    run += static_cast<char32_t>(0x400 + k);
  }
  // And a block's neighbour at the same low byte, inside the block or out.
  const std::u32string alphabets[] = {spaced, run, spaced + U"a\u00e9", U"\U0001F600\U0001F601\u00ff",
                                      run + U"\u0501\u0541\u0301"};
  for (const auto& alphabet : alphabets) {
    for (const Size len : {Size{1}, Size{8}, Size{9}, Size{17}, Size{40}, Size{63}, Size{64}}) {
      const std::u32string pattern = gen.make(len, alphabet);
      const std::u32string reader = gen.make(40, alphabet + U"zq\u5000");
      const ShortPatternTable whole(pattern);
      const ShortPatternTable for_reader(pattern, reader);
      auto expected = [&](char32_t c) {
        Word w = 0;
        for (Size i = 0; i < pattern.size(); ++i) w |= pattern[i] == c ? Word{1} << i : 0;
        return w;
      };
      for (const char32_t c : alphabet + U"zq\u5000") EXPECT_EQ(whole.get(c), expected(c)) << len;
      const CompareMasks compared(pattern);
      // NUL, in none of these patterns, must not match the padding past the
      // pattern's end.
      for (const char32_t c : alphabet + std::u32string(U"zq\u5000\0", 4)) {
        for (const Word got : masks_by_every_build(compared, c)) EXPECT_EQ(got, expected(c)) << len;
      }
      for (const char32_t c : reader) EXPECT_EQ(for_reader.get(c), expected(c)) << len;
      for (const char32_t c : pattern) EXPECT_EQ(for_reader.get(c), expected(c)) << len;
    }
  }
}

}  // namespace
}  // namespace quillmatch::detail
