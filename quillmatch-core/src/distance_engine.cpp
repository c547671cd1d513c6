#include "distance_engine.h"

#include "distance_lanes.h"
#include "prepare.h"
#include "quillmatch/damerau_bp.h"
#include "quillmatch/levenshtein_bp.h"

namespace quillmatch::detail {
namespace {

// The pairwise measure of `edits`, with no limit and no cutoff.
template <Edits edits>
[[nodiscard]] Size pairwise_distance(std::string_view query, std::string_view candidate,
                                     std::optional<bool> fold) {
  // Without a limit the pairwise measure cannot fail.
  if constexpr (edits == Edits::kLevenshtein) {
    return levenshtein_bp(query, candidate, std::nullopt, fold, std::nullopt).value();
  } else {
    return damerau_bp(query, candidate, std::nullopt, fold, std::nullopt).value();
  }
}

}  // namespace

template <Edits edits>
DistanceBatch<edits>::DistanceBatch(std::string_view query, std::optional<bool> case_insensitive)
    : query_(query), case_insensitive_(case_insensitive) {
  if (!is_ascii(query)) {
    query_len_ = count_code_points(query);
    return;
  }
  query_len_ = query.size();
  fast_ = query_len_ >= 1 && query_len_ <= kWordBits;
  if (!fast_) return;
  // Lowercasing ASCII both sides matches exactly what marking both cases of
  // each query letter matches, so candidates are never lowercased.
  masks_ = case_insensitive.value_or(false) ? AsciiMasks::of_either_case(query) : AsciiMasks::of(query);
}

template <Edits edits>
Size DistanceBatch<edits>::distance(std::string_view candidate) const {
  if (fast_ && is_ascii(candidate)) {
    if (candidate.empty()) return query_len_;
    Word1Column<edits> column(query_len_);
    for (const char ch : candidate) column.advance(masks_[static_cast<unsigned char>(ch)]);
    return column.score();
  }
  // An empty query is as far from a candidate as the candidate is long; when
  // folding may change that length, the pairwise measure counts it.
  if (query_len_ == 0 && !case_insensitive_.value_or(false)) return count_code_points(candidate);
  return pairwise_distance<edits>(query_, candidate, case_insensitive_);
}

template <Edits edits>
void DistanceBatch<edits>::distances(std::span<const std::string_view> candidates, std::span<Size> out) const {
  if (!fast_) {
    for (Size i = 0; i < candidates.size(); ++i) out[i] = distance(candidates[i]);
    return;
  }
  const LaneKernel kernel = lane_kernel<edits>();
  score_by_length(
      candidates, out, [&](std::string_view c) { return distance(c); },
      [&](std::span<const LaneInput> items, Size* scores) { kernel(masks_, query_len_, items, scores); });
}

template class DistanceBatch<Edits::kLevenshtein>;
template class DistanceBatch<Edits::kTranspositions>;

}  // namespace quillmatch::detail
