#include "jaro_winkler/jaro_winkler_engine.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "jaro_winkler/jaro_winkler_lanes.h"
#include "jaro_winkler/jaro_winkler_rule.h"
#include "text/ascii_case.h"
#include "text/latin1_slots.h"
#include "text/lowercase.h"
#include "text/prepare.h"
#include "text/query_codes.h"
#include "text/utf8.h"

namespace quillmatch::detail {
namespace {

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

// The lane query of a query whose text, padded, is readable for
// kMaxLaneLength bytes, for candidates all placed in slots of as many bytes
// and folded already (the kernel need not lower them). Against a short
// query a candidate has few matched pairs, which cost less one at a time
// than gathered.
[[nodiscard]] LaneQuery padded_lane_query(const Word* masks, const char* padded, Size len, double p) noexcept {
  return LaneQuery{
      masks, std::string_view(padded, len), p, false, true, len > kShortByteLimit && has_byte_shuffles()};
}

// The query's codes for one batch call and its table for the lanes.
// Matching, pairing and the prefix only ever compare a query position with
// a candidate position, and a candidate's code equals a query code exactly
// when the code points are equal, so every score on the codes is the score
// on the code points.
class CodedQuery {
 public:
  // `prepared` is the query after folding, 1 to 64 code points.
  explicit CodedQuery(std::string_view prepared) : codes_(prepared), masks_(AsciiMasks::of(codes_.query())) {
    std::copy(codes_.query().begin(), codes_.query().end(), padded_.begin());
  }

  [[nodiscard]] const QueryCodes& codes() const noexcept { return codes_; }
  // For candidates all coded into slots of kMaxLaneLength bytes. No code is
  // a capital letter.
  [[nodiscard]] LaneQuery lane_query(double p) const noexcept {
    return padded_lane_query(masks_.data(), padded_.data(), codes_.query().size(), p);
  }

 private:
  QueryCodes codes_;
  AsciiMasks masks_;  // over codes_.query()
  std::array<char, kMaxLaneLength> padded_{};
};

// A query of code points below 256, one byte each, and its table over every
// byte: candidates of such code points take the lanes as their own code
// points, one byte each, with nothing to look up per code point.
class Latin1Query {
 public:
  // `bytes`: the query after folding, 1 to kMaxLaneLength code points.
  explicit Latin1Query(std::string_view bytes) : masks_(Latin1Masks::of(bytes)), len_(bytes.size()) {
    std::array<bool, 256> taken{};
    for (const char ch : bytes) taken[static_cast<unsigned char>(ch)] = true;
    // 64 code points leave most bytes free.
    while (taken[absent_]) ++absent_;
    std::copy(bytes.begin(), bytes.end(), padded_.begin());
  }

  [[nodiscard]] LaneQuery lane_query(double p) const noexcept {
    return padded_lane_query(masks_.data(), padded_.data(), len_, p);
  }
  // The byte for every code point of 256 or more: none of the query's.
  [[nodiscard]] unsigned char absent() const noexcept { return absent_; }

 private:
  Latin1Masks masks_;
  std::array<char, kMaxLaneLength> padded_{};
  Size len_;
  unsigned char absent_ = 0;
};

// The longest text whose code points all below 256 may still number at most
// kMaxLaneLength: two bytes each.
constexpr Size kMaxLatin1LaneBytes = Latin1Slots<kMaxLaneLength>::kMaxBytes;

}  // namespace

Result<JaroWinklerBatch> JaroWinklerBatch::create(std::string_view query, std::optional<double> p,
                                                  std::optional<bool> case_insensitive) {
  const Result<double> scale = checked_prefix_scale(p);
  if (!scale.ok()) return scale.error();
  return JaroWinklerBatch(query, scale.value(), case_insensitive.value_or(false));
}

JaroWinklerBatch::JaroWinklerBatch(std::string_view query, double p, bool fold)
    : query_(query), p_(p), fold_(fold) {
  const bool ascii = is_ascii(query);
  query_len_ = ascii ? query.size() : count_code_points(query);
  if (query_len_ == 0) return;
  std::vector<char32_t> points;
  read_prepared(query, fold_, points);
  // Folding never shortens a string, and an ASCII one keeps its length: the
  // lanes, the codes and the ASCII kernel share one limit.
  static_assert(QueryCodes::kMaxLength == kAsciiKernelLimit && kMaxLaneLength == kAsciiKernelLimit);
  const bool fits_lanes = points.size() <= QueryCodes::kMaxLength;
  pattern_.emplace(std::move(points));
  if (!fits_lanes) return;
  if (!ascii) {
    // A query with code points of four bytes (emoji) is met by candidates
    // in the same, whose codes take a search each: the scan serves them as
    // fast as coding them for the lanes does (measured).
    if (has_four_byte_sequences(query)) return;
    lane_query_ = fold_ ? lowercase(query) : std::string(query);
    route_ = Route::kCodedLanes;
    take_latin1_query();
    return;
  }
  route_ = Route::kAsciiLanes;
  query_ascii_ = query;
  if (fold_) {
    for (char& ch : query_ascii_) ch = static_cast<char>(ascii_lower(static_cast<unsigned char>(ch)));
  }
  query_masks_ = Latin1Masks::of(query_ascii_);
}

void JaroWinklerBatch::take_latin1_query() {
  if (lane_query_.size() > kMaxLatin1LaneBytes || !rewrites_latin1(fold_)) return;
  std::array<char, kMaxLatin1LaneBytes + 16> bytes;
  if (const std::optional<Size> n = latin1_bytes(lane_query_, bytes.data())) {
    latin1_query_.assign(bytes.data(), *n);
    route_ = Route::kLatin1Lanes;
  }
}

double JaroWinklerBatch::similarity(std::string_view candidate, MatchScratch& scratch) const {
  // Folding never empties a string nor fills an empty one, so the empty
  // rules can be settled on the strings as passed in.
  if (query_len_ == 0) return candidate.empty() ? 1.0 : 0.0;
  if (candidate.empty()) return 0.0;
  return pattern_similarity(candidate, scratch);
}

// The candidate, prepared as jaro_winkler() prepares str_2, drives the scan
// over the query's pattern, as in the fast path.
double JaroWinklerBatch::pattern_similarity(std::string_view candidate, MatchScratch& scratch) const {
  read_prepared(candidate, fold_, scratch.driver);
  return pattern_score(scratch.driver.view(), scratch);
}

double JaroWinklerBatch::pattern_score(std::span<const char32_t> points, MatchScratch& scratch) const {
  const std::span<const char32_t> query = pattern_->points();
  return jaro_winkler_score(pattern_->matches(points, scratch), query.size(), points.size(),
                            sequence_prefix(query, points), p_);
}

void JaroWinklerBatch::similarities(std::span<const std::string_view> candidates, std::span<double> out,
                                    CandidateBytes bytes) const {
  MatchScratch scratch;
  switch (route_) {
    case Route::kAsciiLanes:
    case Route::kCodedLanes:
      lane_similarities(candidates, out, bytes, scratch);
      return;
    case Route::kLatin1Lanes:
      latin1_lane_similarities(candidates, out, scratch);
      return;
    case Route::kScan:
      for (Size i = 0; i < candidates.size(); ++i) out[i] = similarity(candidates[i], scratch);
      return;
  }
}

void JaroWinklerBatch::latin1_lane_similarities(std::span<const std::string_view> candidates,
                                                std::span<double> out, MatchScratch& scratch) const {
  if (candidates.empty()) return;
  const Latin1Query query(latin1_query_);
  const LaneQuery lane = query.lane_query(p_);
  Latin1Slots<kMaxLaneLength> slots(fold_ ? latin1_lowercase() : nullptr);
  // A candidate with a code point of 256 or more, or too long to be
  // rewritten: read as jaro_winkler() prepares it, each code point of 256
  // or more as absent(). Out of line, as for the coded lanes.
  const auto read_other = [&](std::string_view c, char* at, double& score) __attribute__((noinline)) -> Size {
    read_prepared(c, fold_, scratch.driver);
    const std::span<const char32_t> points = scratch.driver.view();
    if (points.size() > kMaxLaneLength) {
      score = pattern_score(points, scratch);
      return kScoredAlready;
    }
    for (Size k = 0; k < points.size(); ++k) {
      at[k] = static_cast<char>(points[k] < 256 ? points[k] : query.absent());
    }
    return points.size();
  };
  const auto encode = [&](std::string_view c, char* at, double& score) -> Size {
    if (const std::optional<Size> n = slots.rewrite(c, at)) return *n;
    return read_other(c, at, score);
  };
  const JaroWinklerLaneKernel kernel = jaro_winkler_lane_kernel();
  const auto never_as_is = [](std::string_view) { return std::false_type{}; };
  const auto scan = [&](std::string_view c) { return pattern_similarity(c, scratch); };
  score_in_lanes(candidates, out, 0.0, never_as_is, std::true_type{}, scan, encode,
                 [&](std::span<const LaneInput> items, double* scores) { kernel(lane, items, scores); });
}

void JaroWinklerBatch::lane_similarities(std::span<const std::string_view> candidates, std::span<double> out,
                                         CandidateBytes bytes, MatchScratch& scratch) const {
  if (candidates.empty()) return;
  const bool ascii_query = route_ == Route::kAsciiLanes;
  // An ASCII query is its own code and reads ASCII candidates as they are,
  // so it makes its codes only when a candidate needs them; a query that is
  // not ASCII needs them for its table.
  std::unique_ptr<const CodedQuery> coded;
  const auto coded_query = [&]() -> const CodedQuery& {
    if (!coded) coded = std::make_unique<const CodedQuery>(ascii_query ? query_ascii_ : lane_query_);
    return *coded;
  };
  // Coded candidates are folded already, and their codes are never capital
  // letters, so the kernel's lowering (for the candidates read as they are)
  // leaves them alone.
  const LaneQuery lane = ascii_query ? LaneQuery{query_masks_.data(), query_ascii_, p_, fold_}
                                     : coded_query().lane_query(p_);
  // A candidate coded for the lanes. Out of line, so that the loop placing
  // an ASCII query's ASCII candidates stays as tight as it is without it.
  const auto code = [&](std::string_view c, bool wide, char* at, double& score) __attribute__((noinline)) -> Size {
    const CodedQuery& query = coded_query();
    if (!wide) {
      const std::optional<Size> len = fold_ ? query.codes().encode_lowercase(c, at, kMaxLaneLength)
                                            : query.codes().encode(c, at, kMaxLaneLength);
      if (len) return *len;
    }
    // Wide code points, or folding that takes the full mapping: the
    // candidate is read as jaro_winkler() prepares it, and coded.
    read_prepared(c, fold_, scratch.driver);
    const std::span<const char32_t> points = scratch.driver.view();
    if (points.size() > kMaxLaneLength) {
      score = pattern_score(points, scratch);
      return kScoredAlready;
    }
    for (Size k = 0; k < points.size(); ++k) at[k] = static_cast<char>(query.codes().code(points[k]));
    return points.size();
  };
  // Where an ASCII query's candidates below U+0100 are rewritten.
  std::optional<Latin1Slots<kMaxLaneLength>> latin1_slots;
  if (ascii_query && rewrites_latin1(fold_)) {
    latin1_slots.emplace(fold_ ? latin1_lowercase() : nullptr);
  }
  const bool all_ascii = bytes == CandidateBytes::kAllAscii;
  const auto encode = [&](std::string_view c, char* at, double& score) -> Size {
    // A query that is not ASCII codes every candidate, even one that could
    // be read as it is: the coder declines wide sequences itself, and a
    // test over the text first would cost about as much as coding it, with
    // a branch on its length besides.
    if (!ascii_query) return code(c, false, at, score);
    // The query's table covers every byte: a candidate of code points
    // below 256 is read as those, one byte each, and needs no codes.
    if (latin1_slots) {
      if (const std::optional<Size> n = latin1_slots->rewrite(c, at)) return *n;
    }
    return code(c, !below_u0800(c), at, score);
  };
  // The length first: the ASCII test of a text known to fit the lanes
  // compiles to a shorter loop. A longer ASCII candidate is then declined
  // by the encoders, and scanned.
  const auto as_is = [ascii_query, all_ascii](std::string_view c) {
    return ascii_query && c.size() <= kMaxLaneLength && (all_ascii || is_ascii(c));
  };
  const JaroWinklerLaneKernel kernel = jaro_winkler_lane_kernel();
  const auto scan = [&](std::string_view c) { return pattern_similarity(c, scratch); };
  score_in_lanes(candidates, out, 0.0, as_is, std::true_type{}, scan, encode,
                 [&](std::span<const LaneInput> items, double* scores) { kernel(lane, items, scores); });
}

}  // namespace quillmatch::detail
