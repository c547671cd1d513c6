// Member definitions of DistanceBatch, instantiated once per measure in
// levenshtein_batch.cpp and damerau_batch.cpp.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

#include "ascii_case.h"
#include "distance_lanes.h"
#include "quillmatch/distance_batch.h"
#include "quillmatch/prepare.h"

namespace quillmatch::detail {

template <class Measure>
DistanceBatch<Measure>::DistanceBatch(std::string_view query, std::optional<bool> case_insensitive)
    : query_(query), case_insensitive_(case_insensitive) {
  if (!is_ascii(query)) {
    query_len_ = count_code_points(query);
    return;
  }
  query_len_ = query.size();
  fast_ = query_len_ >= 1 && query_len_ <= kWordBits;
  if (!fast_) return;
  const bool fold = case_insensitive.value_or(false);
  for (Size i = 0; i < query_len_; ++i) {
    const auto b = static_cast<unsigned char>(query[i]);
    const Word bit = Word{1} << i;
    if (fold) {
      // Lowercasing ASCII both sides matches exactly what marking both cases
      // of each query letter matches, so candidates are never lowercased.
      masks_[ascii_lower(b)] |= bit;
      masks_[ascii_upper(b)] |= bit;
    } else {
      masks_[b] |= bit;
    }
  }
}

template <class Measure>
Size DistanceBatch<Measure>::distance(std::string_view candidate) const {
  if (fast_ && is_ascii(candidate)) {
    if (candidate.empty()) return query_len_;
    typename Measure::Word1 column(query_len_);
    for (const char ch : candidate) column.advance(masks_[static_cast<unsigned char>(ch)]);
    return column.score();
  }
  // An empty query is as far from a candidate as the candidate is long; when
  // folding may change that length, the pairwise measure counts it.
  if (query_len_ == 0 && !case_insensitive_.value_or(false)) return count_code_points(candidate);
  return Measure::pairwise(query_, candidate, case_insensitive_);
}

template <class Measure>
void DistanceBatch<Measure>::distances(std::span<const std::string_view> candidates, std::span<Size> out) const {
  if (!fast_) {
    for (Size i = 0; i < candidates.size(); ++i) out[i] = distance(candidates[i]);
    return;
  }
  const LaneKernel kernel = lane_kernel<Measure::kEdits>();
  score_by_length(
      candidates, out, [&](std::string_view c) { return distance(c); },
      [&](std::span<const LaneInput> items, Size* scores) { kernel(masks_, query_len_, items, scores); });
}

}  // namespace quillmatch::detail
