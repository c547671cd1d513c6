/*
 * Checks the bit masks that three tables build from a pattern: bit i of a character's mask is set
 * where the pattern holds that character at position i. The byte and single-word tables return one
 * word, the multi-word table a row of words. Characters not in the pattern must read as zero.
 */
#include "quillmatch/mask_table.h"

#include <gtest/gtest.h>

#include <vector>

namespace quillmatch {
namespace {

TEST(ByteTable, SetsOneBitPerPosition) {
  const ByteTable t = ByteTable::build("abca");
  EXPECT_EQ(t.get('a'), 0b1001u);
  EXPECT_EQ(t.get('b'), 0b0010u);
  EXPECT_EQ(t.get('c'), 0b0100u);
  EXPECT_EQ(t.get('z'), 0u);
  const ByteTable full = ByteTable::build(std::string(64, 'x'));
  EXPECT_EQ(full.get('x'), ~Word{0});
}

TEST(SingleWordTable, LatinOneInArrayAboveInMap) {
  const std::vector<char32_t> p = {U'\u00e9', U'\u20ac', U'a', U'\u20ac', U'\U0001F600'};
  const SingleWordTable t(p);
  EXPECT_EQ(t.get(U'\u00e9'), 0b00001u);
  // U+20AC sits at positions 1 and 3, so its bits merge: 2 + 8 = 0b01010.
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
  EXPECT_EQ(t.get(U'b')[0], 0u);
  EXPECT_EQ(t.get(U'b')[1], 1u);
  EXPECT_EQ(t.get(U'\u20ac')[0], (Word{1} << 63) | 1u);
  EXPECT_EQ(t.get(U'\u20ac')[1], 0u);
  // Positions 0 and 63 were overwritten with U+20AC, so those two bits are missing here.
  EXPECT_EQ(t.get(U'a')[0], ~Word{0} & ~((Word{1} << 63) | 1u));
  EXPECT_EQ(t.get(U'a')[1], 0u);
  for (const char32_t absent : {U'z', U'\u20ad'}) {
    EXPECT_EQ(t.get(absent)[0], 0u);
    EXPECT_EQ(t.get(absent)[1], 0u);
  }
}

TEST(MultiWordTable, HighBitsOfTopWordStayClear) {
  // 130 = 2 * 64 + 2, so the third word uses just its two lowest bits.
  const std::vector<char32_t> p(130, U'\u0100');
  const MultiWordTable t(p);
  ASSERT_EQ(t.words(), 3u);
  EXPECT_EQ(t.get(U'\u0100')[0], ~Word{0});
  EXPECT_EQ(t.get(U'\u0100')[1], ~Word{0});
  EXPECT_EQ(t.get(U'\u0100')[2], 0b11u);
}

}  // namespace
}  // namespace quillmatch
