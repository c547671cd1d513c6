/*
 * Checks that JaroWinklerBlock, which scores several queries against one text at once, gives each
 * lane the same double as the one-pair jaro_winkler(). Three tests hand fixed or seeded random
 * queries and texts to check_blocks(), which packs queries into lanes, scores each text as UTF-8
 * and again as code points, and compares the bits. The last test drives the block itself, because
 * it also passes per-lane needs derived from target scores and checks when a text may go unscored.
 * Without AVX2 the checks are skipped.
 */
#include "search/jaro_winkler_block.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "quillmatch/jaro_winkler.h"
#include "text/utf8.h"

namespace quillmatch::search::detail {
namespace {

double pairwise(std::string_view q, std::string_view t, double p) {
  return jaro_winkler(q, t, p, std::nullopt, std::nullopt, std::nullopt).value();
}

Size code_points(std::string_view s) {
  Size n = 0;
  for (const char ch : s) n += (static_cast<unsigned char>(ch) & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

// Every lane of blocks of `lanes` queries (cut from `queries` in order)
// against every text whose length the block takes, bit for bit.
template <class Lane>
void check_blocks(const std::vector<std::string>& queries, const std::vector<std::string>& texts, Size lanes,
                  double p) {
  using Block = JaroWinklerBlock<Lane>;
  // The skip returns from this helper only; the calling test goes on to its next check_blocks()
  // call. A failed ASSERT below behaves the same way.
  if (!Block::available()) GTEST_SKIP() << "no AVX2";
  for (Size first = 0; first < queries.size(); first += lanes) {
    std::vector<std::string_view> qv;
    std::vector<Size> lengths;
    for (Size l = first; l < std::min(queries.size(), first + lanes); ++l) {
      // A query whose length the lane type does not take is dropped and the later ones move up, so
      // lane l is qv[l], not queries[first + l].
      if (!Block::takes(code_points(queries[l]))) continue;
      qv.push_back(queries[l]);
      lengths.push_back(code_points(queries[l]));
    }
    if (qv.empty()) continue;
    const Block block(qv, lengths, p);
    for (const std::string& text : texts) {
      const Size n = code_points(text);
      if (n > Block::kMaxText) continue;
      const std::string_view tv = text;
      // No score is negative, so a lane that similarities() fails to write keeps -1.0 and fails
      // the comparison.
      std::vector<double> out(Block::kLanes, -1.0);
      block.similarities({&tv, 1}, n, quillmatch::detail::is_ascii(text), nullptr, out.data());
      // The same text handed over as its code points.
      const std::vector<char32_t> points = quillmatch::detail::code_points(text);
      std::vector<double> from_points(Block::kLanes, -1.0);
      // A false return counts as zero in every lane, so it passes only if the UTF-8 call wrote
      // zeros throughout.
      if (!block.similarities(points, nullptr, from_points.data())) from_points.assign(Block::kLanes, 0.0);
      ASSERT_EQ(std::memcmp(out.data(), from_points.data(), sizeof(double) * Block::kLanes), 0) << text;
      for (Size l = 0; l < Block::kLanes; ++l) {
        // Lanes past the last query must hold exactly +0.0; memcmp would tell -0.0 apart.
        const double want = l < qv.size() ? pairwise(qv[l], text, p) : 0.0;
        ASSERT_EQ(std::memcmp(&out[l], &want, sizeof want), 0)
            << "query '" << (l < qv.size() ? qv[l] : "") << "' text '" << text << "' lane " << l << " of "
            << qv.size() << ": " << out[l] << " vs " << want;
      }
    }
  }
}

// Lengths count alphabet entries, not bytes, since an entry may be a multi-byte character. The
// alphabet must not be empty, or size() - 1 wraps around.
std::vector<std::string> words(std::mt19937& rng, const std::vector<std::string>& alphabet, Size count, Size min_len,
                               Size max_len) {
  std::uniform_int_distribution<Size> len(min_len, max_len);
  std::uniform_int_distribution<Size> pick(0, alphabet.size() - 1);
  std::vector<std::string> out(count);
  for (std::string& s : out) {
    // The length is drawn once per word, then one entry per step; changing the order of draws
    // changes the data every seed yields.
    for (Size i = len(rng); i > 0; --i) s += alphabet[pick(rng)];
  }
  return out;
}

TEST(JaroWinklerBlock, KnownScores) {
  // Scores whose values are known, among them one with t = 3 and no prefix.
  const std::vector<std::string> queries = {"MARTHA", "DWAYNE", "DIXON", "JONES", "abc", "ABCD", "ab", "a"};
  const std::vector<std::string> texts = {"MARHTA", "DUANE", "DICKSONX", "JOHNSON", "bcabbb", "BACD", "ba", "", "a"};
  for (const double p : {0.1, 0.0, 0.25}) {
    check_blocks<std::uint16_t>(queries, texts, 16, p);
    check_blocks<std::uint32_t>(queries, texts, 8, p);
  }
}

TEST(JaroWinklerBlock, EveryBlockSizeAndLengthAcrossTheLanes) {
  // Small alphabets: many candidates in every window, many transpositions.
  std::mt19937 rng(3);
  const std::vector<std::string> abc = {"a", "b", "c", "d"};
  std::vector<std::string> queries;
  for (Size len = 1; len <= 33; ++len) {
    for (int k = 0; k < 3; ++k) queries.push_back(words(rng, abc, 1, len, len)[0]);
  }
  std::vector<std::string> texts = words(rng, abc, 150, 0, 66);
  texts.push_back(std::string(64, 'a'));
  texts.push_back(std::string(65, 'a'));
  // Smaller groups leave more lanes unused and shift which query lands in which lane.
  for (Size lanes = 1; lanes <= 16; ++lanes) check_blocks<std::uint16_t>(queries, texts, lanes, 0.1);
  for (Size lanes = 1; lanes <= 8; ++lanes) check_blocks<std::uint32_t>(queries, texts, lanes, 0.2);
}

TEST(JaroWinklerBlock, CodePointsBeyondAscii) {
  // Queries and texts of accented, Cyrillic and CJK code points with ASCII:
  // a text's code point that no query has matches nothing, one that some
  // query has matches exactly there.
  std::mt19937 rng(4);
  const std::vector<std::string> mixed = {"a", "b", "\u00e9", "\u00df", "\u0436", "\u6771", "\U0001F600", "c"};
  // "a" and U+00E9 also occur in the queries' alphabet; the other three are each one away from a
  // code point there (U+6772 beside U+6771), so a near miss must not count as a match.
  const std::vector<std::string> others = {"a", "\u00e8", "\u0437", "\u6772", "\u00e9"};
  const std::vector<std::string> queries = words(rng, mixed, 60, 1, 33);
  std::vector<std::string> texts = words(rng, mixed, 120, 0, 40);
  for (const std::string& s : words(rng, others, 30, 0, 20)) texts.push_back(s);
  check_blocks<std::uint16_t>(queries, texts, 16, 0.1);
  check_blocks<std::uint16_t>(queries, texts, 5, 0.25);
  check_blocks<std::uint32_t>(queries, texts, 8, 0.1);
}

TEST(JaroWinklerBlock, ATextLeftUnscoredCannotReachAnyLanesTarget) {
  // Targets at, just above and just below the lanes' own scores and the
  // usual thresholds: a text the needed matches leave unscored scores below
  // every lane's target; one scored is scored exactly.
  using Block = JaroWinklerBlock<std::uint16_t>;
  if (!Block::available()) GTEST_SKIP() << "no AVX2";
  std::mt19937 rng(8);
  const std::vector<std::string> abc = {"a", "b", "c", "d", "e", "\u00e9"};
  // These queries go to the block without a takes() check, so their lengths must stay within what
  // 16-bit lanes accept.
  const std::vector<std::string> queries = words(rng, abc, 16, 1, 16);
  const std::vector<std::string> texts = words(rng, abc, 200, 0, 20);
  std::vector<std::string_view> qv(queries.begin(), queries.end());
  std::vector<Size> lengths;
  for (const std::string& q : queries) lengths.push_back(code_points(q));
  Size unscored = 0;
  for (const double p : {0.1, 0.25}) {
    const Block block(qv, lengths, p);
    for (const std::string& text : texts) {
      const Size n = code_points(text);
      std::vector<double> want(Block::kLanes);
      for (Size l = 0; l < qv.size(); ++l) want[l] = pairwise(qv[l], text, p);
      std::vector<std::vector<double>> target_sets;
      for (const double t : {0.5, 0.8, 0.9, 0.95, 1.0}) target_sets.emplace_back(Block::kLanes, t);
      for (const double step : {0.0, 1.0, -1.0}) {
        std::vector<double> at(Block::kLanes);
        // Scores lie in [0, 1], so heading for 2.0 or -2.0 moves one representable double up or
        // down, even from 1.0 or 0.0.
        for (Size l = 0; l < qv.size(); ++l) at[l] = step == 0.0 ? want[l] : std::nextafter(want[l], step * 2.0);
        target_sets.push_back(at);
      }
      for (const std::vector<double>& targets : target_sets) {
        alignas(32) std::array<std::uint16_t, Block::kLanes> need;
        // needs() must fill the array for this text length and these targets before similarities()
        // reads it.
        block.needs(n, targets, need.data());
        std::vector<double> out(Block::kLanes, -1.0);
        const std::string_view tv = text;
        // One lane that reaches its target obliges the block to score the text for all lanes. With
        // targets equal to or just below the scores, a false return therefore always fails.
        if (block.similarities(tv, n, quillmatch::detail::is_ascii(text), need.data(), out.data())) {
          for (Size l = 0; l < qv.size(); ++l) ASSERT_EQ(out[l], want[l]) << text << " lane " << l;
        } else {
          ++unscored;
          for (Size l = 0; l < qv.size(); ++l) ASSERT_LT(want[l], targets[l]) << text << " lane " << l;
        }
      }
    }
  }
  // Without this, a block that scored every text would pass and the else branch would go untested.
  EXPECT_GT(unscored, 0u);  // the case above was reached
}

}  // namespace
}  // namespace quillmatch::search::detail
