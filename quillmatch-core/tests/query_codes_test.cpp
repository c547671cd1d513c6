// QueryCodes::encode and encode_lowercase against the plain mapping: the
// text decoded one sequence at a time and each code point looked up with
// code(). Texts of every byte length from 0 to 260 (across each length at
// which the coder changes how it reads a text), of one sequence length or
// mixed, and rooms below, at and above their counts. Each text lies right
// against inaccessible pages on both sides, so a read outside it faults.
#include "text/query_codes.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "reference.h"
#include "text/lowercase.h"

namespace quillmatch::detail {
namespace {

using testing::utf8;

// Valid UTF-8 decoded by each sequence's lead byte.
std::u32string plain_decode(std::string_view s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    const std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = len == 1 ? b : len == 2 ? b & 0x1F : len == 3 ? b & 0x0F : b & 0x07;
    for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    out += c;
    i += len;
  }
  return out;
}

// A copy of a text whose first byte follows an inaccessible page, and one
// whose last byte precedes one.
class GuardedText {
 public:
  GuardedText() {
    page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    void* p = mmap(nullptr, 3 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    base_ = static_cast<char*>(p);
    mprotect(base_, page_, PROT_NONE);
    mprotect(base_ + 2 * page_, page_, PROT_NONE);
  }
  GuardedText(const GuardedText&) = delete;
  GuardedText& operator=(const GuardedText&) = delete;
  ~GuardedText() { munmap(base_, 3 * page_); }

  std::string_view at_start(const std::string& s) {
    char* at = base_ + page_;
    std::memcpy(at, s.data(), s.size());
    return {at, s.size()};
  }
  std::string_view at_end(const std::string& s) {
    char* at = base_ + 2 * page_ - s.size();
    std::memcpy(at, s.data(), s.size());
    return {at, s.size()};
  }

 private:
  std::size_t page_ = 0;
  char* base_ = nullptr;
};

// Code points to build texts from, by UTF-8 length. Besides the query's
// own, there are the control bytes that the query's other code points take
// as codes, capitals that fold onto the query, and the code points folding
// declines (U+0130, capital sigma, three and four bytes).
const std::u32string kQuery = U"a\u00e9\u0436\u03c3\u4e2d!x";
const std::array<std::u32string, 4> kPieces = {
    std::u32string(U"aAxX!\x01\x02\x03\x04\x7f", 10) + std::u32string(1, U'\0'),
    U"\u00e9\u00c9\u0436\u0416\u03c3\u03a3\u0130\u023a\u00ff\u07ff\u0080",
    U"\u4e2d\u20ac\u0800\uffff",
    U"\U0001F600\U0010FFFF",
};

// A text of exactly `bytes` UTF-8 bytes whose sequences have lengths up to
// `longest`; with `uniform`, all of length `longest` but for a shorter tail
// where the bytes do not divide.
std::u32string make_text(std::mt19937_64& rng, std::size_t bytes, std::size_t longest, bool uniform) {
  std::u32string out;
  std::size_t left = bytes;
  while (left > 0) {
    std::size_t len = std::min(left, longest);
    if (!uniform) len = std::uniform_int_distribution<std::size_t>(1, len)(rng);
    const std::u32string& pieces = kPieces[len - 1];
    out += pieces[std::uniform_int_distribution<std::size_t>(0, pieces.size() - 1)(rng)];
    left -= len;
  }
  return out;
}

std::string expected_codes(const QueryCodes& codes, const std::u32string& cps) {
  std::string out;
  for (const char32_t c : cps) out += static_cast<char>(codes.code(c));
  return out;
}

// Past the longest coded in 16-byte blocks, with room for a code per byte.
constexpr std::size_t kLongestText = 260;
using CodeBuffer = std::array<char, kLongestText + 16>;

// Where the codes fit, out[0, count) holds them and out[count] alone past
// them may have been written; nothing is written from `room` on.
void expect_written(const std::string& want, const CodeBuffer& out, std::size_t room, const std::string& where) {
  const std::size_t count = want.size();
  if (count <= room) {
    for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(out[i], want[i]) << where << " at " << i;
  }
  for (std::size_t i = count + 1; i < room; ++i) ASSERT_EQ(out[i], '#') << where << " at " << i;
  for (std::size_t i = room; i < out.size(); ++i) ASSERT_EQ(out[i], '#') << where << " at " << i;
}

std::vector<std::size_t> rooms_for(std::size_t count, std::size_t bytes) {
  std::vector<std::size_t> rooms = {0, 1, count / 2, count + 1, bytes, bytes + 1, 64};
  if (count > 0) rooms.push_back(count - 1);
  rooms.push_back(count);
  std::sort(rooms.begin(), rooms.end());
  rooms.erase(std::unique(rooms.begin(), rooms.end()), rooms.end());
  return rooms;
}

std::string describe(const std::string& text, std::size_t room) {
  std::string out = "text";
  for (const char ch : text) out += " " + std::to_string(static_cast<unsigned char>(ch));
  return out + ", room " + std::to_string(room);
}

// Calls check(cps, text, placed, room) for texts of every byte length from
// 0 to 260, of each longest sequence length, uniform or mixed, each placed
// against either guarded page and with rooms around count_of(text).
template <class CountOf, class Check>
void for_each_case(std::uint64_t seed, CountOf count_of, Check check) {
  GuardedText guard;
  std::mt19937_64 rng(seed);
  for (std::size_t bytes = 0; bytes <= kLongestText; ++bytes) {
    for (std::size_t longest = 1; longest <= 4; ++longest) {
      for (const bool uniform : {true, false}) {
        for (int round = 0; round < 6; ++round) {
          const std::u32string cps = make_text(rng, bytes, longest, uniform);
          const std::string text = utf8(cps);
          for (const std::size_t room : rooms_for(count_of(text), bytes)) {
            for (const std::string_view placed : {guard.at_start(text), guard.at_end(text)}) {
              check(cps, text, placed, room);
              if (::testing::Test::HasFatalFailure()) return;
            }
          }
        }
      }
    }
  }
}

// The contract every kernel relies on: a code point's code equals the code
// of a query code point exactly when the two are equal. Queries with code
// points of every UTF-8 length, at the edges of each length and beside one
// another, against their neighbours and others of every length.
TEST(QueryCodes, CodesTellTheQueryCodePointsApart) {
  const std::u32string queries[] = {
      kQuery,
      U"\u0800\uffff\u4e2d\u4e2e\U00010000\U0001F600",
      U"\u4e2d\u6587\u5b57",
      U"\u07ff\u0800a",
  };
  std::u32string others = U"\u0801\u4e2c\u4e2f\ufffe\U00010001\U0001F601\U0010FFFF\u07fe\u0080bB\x01";
  for (const std::u32string& q : queries) others += q;
  for (const std::u32string& q : queries) {
    const QueryCodes codes(utf8(q));
    for (const char32_t a : q) {
      for (const char32_t b : q) EXPECT_EQ(codes.code(a) == codes.code(b), a == b) << utf8(q);
      for (const char32_t c : others) EXPECT_EQ(codes.code(a) == codes.code(c), a == c) << utf8(q);
    }
  }
}

TEST(QueryCodes, EncodeEqualsThePlainMapping) {
  const QueryCodes codes(utf8(kQuery));
  const auto want_of = [&](const std::string& text) { return expected_codes(codes, plain_decode(text)); };
  for_each_case(
      13, [&](const std::string& text) { return want_of(text).size(); },
      [&](const std::u32string&, const std::string& text, std::string_view placed, std::size_t room) {
        const std::string want = want_of(text);
        CodeBuffer out;
        out.fill('#');
        const std::string where = describe(text, room);
        ASSERT_EQ(codes.encode(placed, out.data(), room), want.size()) << where;
        expect_written(want, out, room, where);
      });
}

// A non-empty text folds through the pairs when all of its code points have
// one or two bytes, none is capital sigma, and each lowercases to one code
// point of as many bytes (U+0130 lowercases to two code points, U+023A to
// one of three bytes); otherwise it is declined, as it is with no room.
bool folds_by_pairs(const std::u32string& cps) {
  return std::all_of(cps.begin(), cps.end(), [](char32_t c) {
    const std::string one = utf8(std::u32string(1, c));
    const std::string lowered = lowercase(one);
    return c < 0x800 && c != 0x3A3 && plain_decode(lowered).size() == 1 && lowered.size() == one.size();
  });
}

TEST(QueryCodes, EncodeLowercaseEqualsThePlainMappingOfTheLowercase) {
  const QueryCodes codes(lowercase(utf8(kQuery)));
  const auto want_of = [&](const std::string& text) {
    return expected_codes(codes, plain_decode(lowercase(text)));
  };
  for_each_case(
      31, [&](const std::string& text) { return want_of(text).size(); },
      [&](const std::u32string& cps, const std::string& text, std::string_view placed, std::size_t room) {
        const std::string want = want_of(text);
        CodeBuffer out;
        out.fill('#');
        const std::string where = describe(text, room);
        const std::optional<Size> got = codes.encode_lowercase(placed, out.data(), room);
        if (room == 0 || text.empty() || !folds_by_pairs(cps)) {
          ASSERT_FALSE(got) << where;
          return;
        }
        ASSERT_TRUE(got) << where;
        ASSERT_EQ(*got, want.size()) << where;
        expect_written(want, out, room, where);
      });
}

// One sequence of three or four bytes at every place of a text of one- and
// two-byte sequences, at the ends of the pages: encode() still gives the
// plain mapping, and encode_lowercase() declines.
TEST(QueryCodes, OneWideSequenceAnywhereIsCodedOrDeclined) {
  const QueryCodes codes(utf8(kQuery));
  const QueryCodes folded_codes(lowercase(utf8(kQuery)));
  const std::u32string filler = U"a\u00e9x\u0436\u00c9!\u03c3A";
  GuardedText guard;
  for (const char32_t wide : {U'\u4e2d', U'\U0001F600'}) {
    for (std::size_t len = 0; len <= 100; ++len) {
      for (std::size_t at = 0; at <= len; ++at) {
        std::u32string cps;
        for (std::size_t i = 0; i < len; ++i) cps += filler[i % filler.size()];
        cps.insert(at, 1, wide);
        const std::string text = utf8(cps);
        const std::string want = expected_codes(codes, cps);
        for (const std::size_t room : {want.size(), text.size() + 1, std::size_t{64}}) {
          for (const std::string_view placed : {guard.at_start(text), guard.at_end(text)}) {
            CodeBuffer out;
            out.fill('#');
            const std::string where = describe(text, room);
            ASSERT_EQ(codes.encode(placed, out.data(), room), want.size()) << where;
            expect_written(want, out, room, where);
            ASSERT_FALSE(folded_codes.encode_lowercase(placed, out.data(), room)) << where;
          }
        }
      }
    }
  }
}

// A code equals the code of a query code point exactly when the code
// points are equal; the query's ASCII code points are themselves, its
// others never an ASCII letter, and the non-ASCII code points it lacks
// share one code.
TEST(QueryCodes, KeepEqualityOfCodePoints) {
  const std::u32string queries[] = {U"a", U"\u00e9", U"Ab\u00e9\u0430\u4e2d\U0001F600",
                                    std::u32string(U"\0x\u00ff", 3),
                                    U"\u0430\u0431\u0432\u0430\u0431\u0432\u0433\u0434\u0435\u0436\u0437"};
  const std::u32string others = U"zZ\u00e8\u00c9\u0100\u04ff\u0500\u4e2e\U0001F601\u07ff\u0800";
  for (const std::u32string& q : queries) {
    const QueryCodes codes(utf8(q));
    ASSERT_EQ(codes.query().size(), q.size());
    for (Size i = 0; i < q.size(); ++i) {
      const unsigned char code = codes.code(q[i]);
      EXPECT_EQ(static_cast<unsigned char>(codes.query()[i]), code);
      EXPECT_LT(code, 0x80);
      EXPECT_NE(code, codes.absent());
      if (q[i] < 0x80) {
        EXPECT_EQ(code, q[i]);
      } else {
        EXPECT_FALSE(std::isalpha(code)) << static_cast<int>(code);
      }
      for (Size j = 0; j < q.size(); ++j) EXPECT_EQ(code == codes.code(q[j]), q[i] == q[j]);
    }
    for (const char32_t c : others) {
      if (q.find(c) != std::u32string::npos) continue;
      if (c >= 0x80) EXPECT_EQ(codes.code(c), codes.absent());
      EXPECT_EQ(codes.query().find(static_cast<char>(codes.code(c))), std::string_view::npos);
    }
    EXPECT_EQ(codes.query().find(static_cast<char>(codes.absent())), std::string_view::npos);
  }
}

// A query of 64 distinct code points, as many ASCII non-letters as there
// are, and every one of them taken: codes are still found for the rest.
TEST(QueryCodes, LongestQueryOfNonLettersStillHasCodes) {
  std::u32string q;
  for (char32_t c = 0; c < 0x80 && q.size() < 40; ++c)
    if (!std::isalpha(static_cast<int>(c))) q += c;
  for (char32_t c = 0x4e00; q.size() < QueryCodes::kMaxLength; ++c) q += c;
  const QueryCodes codes(utf8(q));
  std::string seen;
  for (const char32_t c : q) seen += static_cast<char>(codes.code(c));
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(std::unique(seen.begin(), seen.end()), seen.end());
  EXPECT_EQ(codes.code(U'\u4dff'), codes.absent());
  EXPECT_EQ(seen.find(static_cast<char>(codes.absent())), std::string::npos);
}

TEST(QueryCodes, EncodeCountsAllAndWritesOnlyItsRoom) {
  const QueryCodes codes(utf8(U"a\u00e9\u0430"));
  const char a = 'a';
  const auto e = static_cast<char>(codes.code(U'\u00e9'));
  const auto be = static_cast<char>(codes.code(U'\u0430'));
  const auto x = static_cast<char>(codes.absent());
  std::string out(6, '#');
  EXPECT_EQ(codes.encode(utf8(U"\u0430a\u00e9\U0001F600b"), out.data(), 6), 5u);
  EXPECT_EQ(out, (std::string{be, a, e, x, 'b', '#'}));
  out.assign(6, '#');
  EXPECT_EQ(codes.encode(utf8(U"\u00e9\u00e9\u00e9\u00e9"), out.data(), 2), 4u);
  EXPECT_EQ(out, (std::string{e, e, '#', '#', '#', '#'}));
  const std::string long_text = utf8(std::u32string(100, U'\u0430'));
  EXPECT_EQ(codes.encode(long_text, out.data(), 0), 100u);
  EXPECT_EQ(out, (std::string{e, e, '#', '#', '#', '#'}));
}

}  // namespace
}  // namespace quillmatch::detail
