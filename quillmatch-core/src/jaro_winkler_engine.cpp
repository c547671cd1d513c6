#include "jaro_winkler_engine.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "ascii_case.h"
#include "jaro_winkler_lanes.h"
#include "jaro_winkler_rule.h"
#include "lowercase.h"
#include "prepare.h"
#include "query_codes.h"
#include "utf8.h"

namespace quillmatch::detail {
namespace {

// The bit-parallel scan with the candidate driving and the prepared query
// tabulated. By the symmetry of the matching rule this finds the matches and
// mismatched pairs that jaro_winkler() finds with the query driving, and the
// score takes the query's length as len1, as jaro_winkler() does.
template <class MapByte>
[[nodiscard]] double fast_similarity(std::string_view candidate, const AsciiMasks& query_masks,
                                     std::string_view query_ascii, double p, MapByte map_byte) noexcept {
  const Size n = candidate.size();
  const Size query_len = query_ascii.size();
  const MatchCounts counts =
      bit_parallel_matches(candidate, query_masks, query_ascii, match_window(query_len, n), map_byte);
  const Size prefix = common_prefix(
      n, query_len, [&](Size k) { return map_byte(byte_at(candidate, k)) == byte_at(query_ascii, k); });
  return jaro_winkler_score(counts, query_len, n, prefix, p);
}

// The code points of `s` as jaro_winkler() prepares it: folded when `fold`,
// an ASCII string by A-Z alone (all that the full mapping changes in ASCII
// text), any other by the full mapping, which may change its length.
template <class Out>
void read_prepared(std::string_view s, bool fold, Out& out) {
  if (!fold) {
    read_code_points(s, out);
  } else if (is_ascii(s)) {
    read_lowered_ascii(s, out);
  } else {
    lowercase_code_points_into(s, out);
  }
}

// True when a byte of `text` starts a sequence of three or four bytes (CJK,
// emoji), which the coder reads one code point at a time.
[[nodiscard]] bool has_wide_sequences(std::string_view text) noexcept {
  const auto three_top_bits = [](std::uint64_t w) { return w & (w << 1) & (w << 2) & kByteTopBits; };
  return or_of_byte_tests(text, three_top_bits) != 0;
}

// The query's codes for one batch call, its table for the lanes, and which
// candidates the lanes may read as they are. Matching, pairing and the
// prefix only ever compare a query position with a candidate position, and
// a candidate's code equals a query code exactly when the code points are
// equal, so every score on the codes is the score on the code points.
class CodedQuery {
 public:
  // `prepared` is the query after folding, 1 to 64 code points.
  explicit CodedQuery(std::string_view prepared) : codes_(prepared), masks_(AsciiMasks::of(codes_.query())) {
    for (unsigned b = 0; b < 0x80; ++b) {
      if (codes_.code(static_cast<char32_t>(b)) == b) continue;
      lowest_recoded_ = std::min(lowest_recoded_, b);
      highest_recoded_ = std::max(highest_recoded_, b);
    }
    for_each_code_point(prepared, [&](char32_t c) {
      if (c < kWideFrom) return;
      char32_t& key = wide_keys_[c % kWideSlots];
      key = key == 0 || key == c ? c : kShared;
      wide_codes_[c % kWideSlots] = codes_.code(c);
    });
  }

  [[nodiscard]] const QueryCodes& codes() const noexcept { return codes_; }
  // QueryCodes::code(c). A code point of three or four bytes is found in
  // a direct table of the query's own, without the branches of a hashed
  // probe, which a candidate's code points, mostly not the query's but
  // some at random, would make mispredict.
  [[nodiscard]] unsigned char code(char32_t c) const noexcept {
    if (c < kWideFrom) return codes_.code(c);
    const char32_t key = wide_keys_[c % kWideSlots];
    if (key == kShared) [[unlikely]]
      return codes_.code(c);
    // As a mask: the compiler makes a branch of the conditional expression.
    const unsigned hit = 0U - static_cast<unsigned>(key == c);
    return static_cast<unsigned char>((wide_codes_[c % kWideSlots] & hit) | (codes_.absent() & ~hit));
  }

  [[nodiscard]] LaneQuery lane_query(double p, bool fold) const noexcept {
    return LaneQuery{&masks_, codes_.query(), p, fold};
  }

  // True when `text` is ASCII and every byte of it is its own code, so that
  // the lanes may read it unchanged, A-Z lowered by the kernel when folding
  // (the codes of other code points are never letters). Conservative: a
  // byte between two bytes that code something else counts as one of them.
  [[nodiscard]] bool reads_as_is(std::string_view text) const noexcept {
    if (lowest_recoded_ > highest_recoded_) return is_ascii(text);
    // The byte test below cannot tell a zero byte of the text from the zero
    // padding of a short load.
    if (lowest_recoded_ == 0) return false;
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    const std::uint64_t at_least = kOnes * lowest_recoded_;
    const std::uint64_t above = kOnes * (highest_recoded_ + 1);
    // With every top bit set, no byte borrows from the next: the top bit of
    // (b | 0x80) - x is set exactly when b >= x, for an ASCII b and x <= 0x80.
    const auto recoded_or_not_ascii = [=](std::uint64_t w) {
      const std::uint64_t high = w | kByteTopBits;
      return w | ((high - at_least) & ~(high - above));
    };
    return (or_of_byte_tests(text, recoded_or_not_ascii) & kByteTopBits) == 0;
  }

 private:
  // The query's code points from U+0800 by their value modulo kWideSlots:
  // the code point (0 for none, kShared where two of the query's meet, which
  // then take the hashed lookup) and its code.
  static constexpr char32_t kWideFrom = 0x800;
  static constexpr Size kWideSlots = 1024;
  static constexpr char32_t kShared = 0xFFFFFFFF;

  QueryCodes codes_;
  AsciiMasks masks_;  // over codes_.query()
  std::array<char32_t, kWideSlots> wide_keys_{};
  std::array<unsigned char, kWideSlots> wide_codes_{};
  // The ASCII bytes that code another code point lie from the one to the
  // other; none when lowest_recoded_ > highest_recoded_.
  unsigned lowest_recoded_ = 0x80;
  unsigned highest_recoded_ = 0;
};

}  // namespace

Result<JaroWinklerBatch> JaroWinklerBatch::create(std::string_view query, std::optional<double> p,
                                                  std::optional<bool> case_insensitive) {
  const Result<double> scale = checked_prefix_scale(p);
  if (!scale.ok()) return scale.error();
  return JaroWinklerBatch(query, scale.value(), case_insensitive.value_or(false));
}

JaroWinklerBatch::JaroWinklerBatch(std::string_view query, double p, bool case_insensitive)
    : query_(query), p_(p), case_insensitive_(case_insensitive) {
  const bool ascii = is_ascii(query);
  query_len_ = ascii ? query.size() : count_code_points(query);
  if (query_len_ == 0) return;
  std::vector<char32_t> points;
  read_prepared(query, case_insensitive_, points);
  // Folding never shortens a string, and an ASCII one keeps its length.
  const bool fits_lanes = points.size() <= QueryCodes::kMaxLength;
  pattern_.emplace(std::move(points));
  if (!fits_lanes) return;
  if (!ascii) {
    lane_query_ = case_insensitive_ ? lowercase(query) : std::string(query);
    return;
  }
  ascii_fast_ = true;
  query_ascii_ = query;
  if (case_insensitive_) {
    for (char& ch : query_ascii_) ch = static_cast<char>(ascii_lower(static_cast<unsigned char>(ch)));
  }
  query_masks_ = AsciiMasks::of(query_ascii_);
}

double JaroWinklerBatch::similarity(std::string_view candidate) const {
  MatchScratch scratch;
  return similarity(candidate, scratch);
}

double JaroWinklerBatch::similarity(std::string_view candidate, MatchScratch& scratch) const {
  // Folding never empties a string nor fills an empty one, so the empty
  // rules can be settled on the strings as passed in.
  if (query_len_ == 0) return candidate.empty() ? 1.0 : 0.0;
  if (candidate.empty()) return 0.0;
  if (ascii_fast_ && candidate.size() <= kAsciiKernelLimit && is_ascii(candidate)) {
    if (case_insensitive_) return fast_similarity(candidate, query_masks_, query_ascii_, p_, LowerAsciiByte{});
    return fast_similarity(candidate, query_masks_, query_ascii_, p_, SameByte{});
  }
  return pattern_similarity(candidate, scratch);
}

// The candidate, prepared as jaro_winkler() prepares str_2, drives the scan
// over the query's pattern, as in the fast path.
double JaroWinklerBatch::pattern_similarity(std::string_view candidate, MatchScratch& scratch) const {
  read_prepared(candidate, case_insensitive_, scratch.driver);
  return pattern_score(*pattern_, scratch.driver.view(), p_, true, scratch);
}

void JaroWinklerBatch::similarities(std::span<const std::string_view> candidates, std::span<double> out) const {
  MatchScratch scratch;
  if (!ascii_fast_ && lane_query_.empty()) {
    for (Size i = 0; i < candidates.size(); ++i) out[i] = similarity(candidates[i], scratch);
    return;
  }
  lane_similarities(candidates, out, scratch);
}

void JaroWinklerBatch::lane_similarities(std::span<const std::string_view> candidates, std::span<double> out,
                                         MatchScratch& scratch) const {
  if (candidates.empty()) return;
  // An ASCII query is its own code and reads ASCII candidates as they are,
  // so it makes its codes only when a candidate needs them; a query that is
  // not ASCII needs them for its table.
  std::unique_ptr<const CodedQuery> coded;
  const auto coded_query = [&]() -> const CodedQuery& {
    if (!coded) coded = std::make_unique<const CodedQuery>(ascii_fast_ ? query_ascii_ : lane_query_);
    return *coded;
  };
  const CodedQuery* const as_is_test = ascii_fast_ ? nullptr : &coded_query();
  // Coded candidates are folded already, and their codes are never capital
  // letters, so the kernel's lowering (for the candidates read as they are)
  // leaves them alone.
  const LaneQuery lane = ascii_fast_ ? LaneQuery{&query_masks_, query_ascii_, p_, case_insensitive_}
                                     : as_is_test->lane_query(p_, case_insensitive_);
  // The codes of a chunk's coded candidates, kMaxLaneLength per slot; made
  // when the first one comes.
  std::vector<char> buffer;
  const auto place = [&](Size slot, std::string_view c, LaneInput& item, double& score) {
    if (c.empty()) {
      score = 0.0;
      return false;
    }
    if (c.size() <= kMaxLaneLength && (as_is_test == nullptr ? is_ascii(c) : as_is_test->reads_as_is(c))) {
      item = LaneInput{c.data(), c.size()};
      return true;
    }
    // Four bytes at most make a code point, and folding never shortens a
    // text by code points: this one is too long for the lanes either way.
    if (c.size() > 4 * kMaxLaneLength) {
      score = pattern_similarity(c, scratch);
      return false;
    }
    if (buffer.empty()) buffer.resize(kLaneChunk * kMaxLaneLength);
    char* const at = buffer.data() + slot * kMaxLaneLength;
    const CodedQuery& query = coded_query();
    std::optional<Size> len;
    if (!has_wide_sequences(c)) {
      len = case_insensitive_ ? query.codes().encode_lowercase(c, at, kMaxLaneLength)
                              : query.codes().encode(c, at, kMaxLaneLength);
    }
    if (!len) {
      // Wide code points, or folding that takes the full mapping: the
      // candidate is read as jaro_winkler() prepares it, and coded.
      read_prepared(c, case_insensitive_, scratch.driver);
      const std::span<const char32_t> points = scratch.driver.view();
      if (points.size() > kMaxLaneLength) {
        score = pattern_score(*pattern_, points, p_, true, scratch);
        return false;
      }
      for (Size k = 0; k < points.size(); ++k) at[k] = static_cast<char>(query.code(points[k]));
      len = points.size();
    }
    if (*len <= kMaxLaneLength) {
      item = LaneInput{at, *len};
      return true;
    }
    score = pattern_similarity(c, scratch);
    return false;
  };
  const JaroWinklerLaneKernel kernel = jaro_winkler_lane_kernel();
  score_placed_by_length(candidates, out, place,
                         [&](std::span<const LaneInput> items, double* scores) { kernel(lane, items, scores); });
}

}  // namespace quillmatch::detail
