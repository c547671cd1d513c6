#include "text/prepare.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "random_strings.h"
#include "reference.h"

namespace quillmatch::detail {
namespace {

using testing::utf8;

TEST(Prepare, CountsCodePoints) {
  const struct {
    std::u32string s;
    Size len;
  } cases[] = {
      {U"", 0}, {U"abc", 3}, {U"\u00e9", 1}, {U"e\u0301", 2}, {U"\u20ac", 1}, {U"\U0001F600x", 2},
  };
  for (const auto& c : cases) {
    const std::string s = utf8(c.s);
    EXPECT_EQ(count_code_points(s), c.len) << s;
    EXPECT_EQ(code_points(s), std::vector<char32_t>(c.s.begin(), c.s.end())) << s;
  }
}

// Strings of every length up to 70 code points mixing one- to four-byte
// sequences, so that each length of sequence sits at every offset from the
// start and the end and on both sides of a 64-byte block: counted and decoded
// as the code points they encode, by each reader and into buffers with room
// for a code point per byte (the vector) and without (a string that must
// count first).
TEST(Prepare, CountsAndDecodesMixedSequenceLengths) {
  testing::RandomStrings random(8);
  const std::u32string alphabets[] = {U"a\u00e9",           U"a\u00e9\u20ac\U0001F600", U"\u0430\u4e2d",
                                      U"\U0010FFFF\u0080b", U"\u0430\u00ff\u07ff",      U"a\u4e2d"};
  for (const std::u32string& alphabet : alphabets) {
    for (Size len = 0; len <= 70; ++len) {
      for (int round = 0; round < 8; ++round) {
        const std::u32string cps = random.make(len, alphabet);
        const std::string s = utf8(cps);
        ASSERT_EQ(count_code_points(s), len) << s;
        std::u32string decoded;
        for_each_code_point(s, [&](char32_t c) { decoded += c; });
        ASSERT_TRUE(decoded == cps) << s;
        std::u32string in_turn;
        for_each_code_point_in_turn(s, [&](char32_t c) { in_turn += c; });
        ASSERT_TRUE(in_turn == cps) << s;
        ASSERT_EQ(code_points(s), std::vector<char32_t>(cps.begin(), cps.end())) << s;
        std::u32string read = U"left over";
        read_code_points(s, read);
        ASSERT_TRUE(read == cps) << s;
      }
    }
  }
}

// Runs of three-byte and of four-byte characters, the edges of each range
// among them, decoded several at a time, broken by one character of
// another length at every position: decoded as the code points they encode
// into a buffer of exactly their count.
TEST(Prepare, DecodesRunsOfWideSequences) {
  testing::RandomStrings random(9);
  const std::u32string runs[] = {U"\u0800\u0fff\u1000\ud7ff\ue000\uffff\u4e00\uac00",
                                 U"\U00010000\U0010FFFF\U0001F600\U0003FFFF\U00040000\U000FFFFF"};
  const char32_t breakers[] = {U'a', U'\u00e9', U'\u4e2d', U'\U0001F600'};
  for (const std::u32string& alphabet : runs) {
    for (Size len = 1; len <= 40; ++len) {
      const std::u32string run = random.make(len, alphabet);
      for (Size k = 0; k <= len; ++k) {
        for (const char32_t breaker : breakers) {
          std::u32string cps = run;
          if (k < len) cps[k] = breaker;
          const std::string s = utf8(cps);
          std::vector<char32_t> decoded(count_code_points(s));
          ASSERT_EQ(decode_code_points(s, decoded.data()), cps.size()) << s;
          ASSERT_TRUE(std::u32string(decoded.begin(), decoded.end()) == cps) << s;
        }
      }
    }
  }
}

TEST(Prepare, IsAsciiLooksAtEveryByte) {
  for (Size len = 0; len < 40; ++len) {
    std::string s(len, 'a');
    EXPECT_TRUE(is_ascii(s));
    for (Size k = 0; k < len; ++k) {
      std::string t = s;
      t[k] = static_cast<char>(0x80);
      EXPECT_FALSE(is_ascii(t)) << len << " " << k;
    }
  }
}

// The edges of the code points below 256, and the first above, at each
// position of strings on both sides of the 16-byte blocks: rewritten one
// byte per code point, or refused for the whole string.
TEST(Prepare, LatinOneBytesLookAtEveryPosition) {
  if (!has_byte_shuffles()) GTEST_SKIP() << "no SSSE3";
  for (Size len = 1; len < 40; ++len) {
    for (Size k = 0; k < len; ++k) {
      for (const char32_t c : {U'\0', U'\u007f', U'\u0080', U'\u00bf', U'\u00c0', U'\u00ff', U'\u0100'}) {
        std::u32string cps(len, U'\u00e9');
        cps[k] = c;
        const std::string s = utf8(cps);
        // Exactly the room the contract asks for, so that a write past it
        // shows under AddressSanitizer.
        std::vector<char> bytes(s.size() + 16, '?');
        if (c >= 256) {
          ASSERT_EQ(latin1_bytes(s, bytes.data()), std::nullopt) << len << " " << k;
          continue;
        }
        const std::optional<Size> n = latin1_bytes(s, bytes.data());
        ASSERT_EQ(n, std::optional<Size>(len)) << len << " " << k;
        for (Size i = 0; i < len; ++i) ASSERT_EQ(static_cast<unsigned char>(bytes[i]), cps[i]) << len << " " << k;
      }
    }
  }
  char bytes[40];
  EXPECT_EQ(latin1_bytes("", bytes), std::optional<Size>(0));
  EXPECT_EQ(latin1_bytes(utf8(U"ab\u4e2d"), bytes), std::nullopt);
  EXPECT_EQ(latin1_bytes(utf8(U"\U0001F600"), bytes), std::nullopt);
}

struct LimitCase {
  std::u32string a, b;
  std::optional<Size> max_len;
  bool fold;
  std::optional<InputTooLong> error;
};

TEST(Prepare, CharacterLimit) {
  const LimitCase cases[] = {
      {U"\u0130", U"", 1, true, InputTooLong{"str_1", 2, 1}},
      {U"\u0130", U"", 1, false, std::nullopt},
      {U"", U"", 0, false, std::nullopt},
      {U"a", U"", 0, false, InputTooLong{"str_1", 1, 0}},
      {U"", U"a", 0, false, InputTooLong{"str_2", 1, 0}},
      {U"abc", U"abc", 3, false, std::nullopt},
      {U"abcd", U"abcde", 3, false, InputTooLong{"str_1", 4, 3}},
      {U"abc", U"abcdef", 5, false, InputTooLong{"str_2", 6, 5}},
      {U"\u00e9\u00e9", U"x", 2, false, std::nullopt},
      {U"abc", U"abcdef", std::nullopt, false, std::nullopt},
  };
  for (const auto& c : cases) {
    const std::string a = utf8(c.a), b = utf8(c.b);
    auto r = prepare_pair(a, b, c.max_len, c.fold);
    if (c.error) {
      ASSERT_FALSE(r.ok()) << a << "|" << b;
      ASSERT_NE(r.error().input_too_long(), nullptr);
      EXPECT_EQ(*r.error().input_too_long(), *c.error) << a << "|" << b;
    } else {
      EXPECT_TRUE(r.ok()) << a << "|" << b;
    }
  }
}

TEST(Prepare, FoldsOnlyWhenTrue) {
  for (const std::optional<bool> fold : {std::optional<bool>{}, std::optional<bool>{false}}) {
    auto r = prepare_pair("ABC", "D\u00c9", std::nullopt, fold);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value().s1.text(), "ABC");
    EXPECT_EQ(r.value().s2.text(), "D\u00c9");
    EXPECT_FALSE(r.value().ascii);
    EXPECT_EQ(r.value().len2, 2u);
  }
  auto r = prepare_pair("ABC", "\u03a3\u0391\u03a3", std::nullopt, true);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value().s1.text(), "abc");
  EXPECT_EQ(r.value().s2.text(), utf8(U"\u03c3\u03b1\u03c2"));
  EXPECT_EQ(r.value().len1, 3u);
  EXPECT_EQ(r.value().len2, 3u);
}

TEST(Prepare, PreparedStringSurvivesMoves) {
  // A short folded copy lives in the string's inline buffer; the view must follow a move.
  PreparedString s(std::string("ab"));
  PreparedString moved = std::move(s);
  EXPECT_EQ(moved.text(), "ab");
}

}  // namespace
}  // namespace quillmatch::detail
