#include "jaro_winkler_engine.h"

#include "ascii_case.h"
#include "jaro_winkler_lanes.h"
#include "jaro_winkler_rule.h"
#include "lowercase.h"
#include "prepare.h"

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
  pattern_.emplace(std::move(points));
  ascii_fast_ = ascii && query_len_ <= kAsciiKernelLimit;
  if (!ascii_fast_) return;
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

void JaroWinklerBatch::similarities(std::span<const std::string_view> candidates, std::span<double> out,
                                    CandidateBytes bytes) const {
  MatchScratch scratch;
  if (!ascii_fast_) {
    for (Size i = 0; i < candidates.size(); ++i) out[i] = similarity(candidates[i], scratch);
    return;
  }
  const JaroWinklerLaneKernel kernel = jaro_winkler_lane_kernel();
  const LaneQuery query{&query_masks_, query_ascii_, p_, case_insensitive_};
  score_by_length(
      candidates, out, [&](std::string_view c) { return similarity(c, scratch); },
      [&](std::span<const LaneInput> items, double* scores) { kernel(query, items, scores); }, bytes);
}

}  // namespace quillmatch::detail
