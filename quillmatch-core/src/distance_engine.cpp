#include "distance_engine.h"

#include "bit_parallel.h"
#include "distance_lanes.h"
#include "lowercase.h"
#include "prepare.h"

namespace quillmatch::detail {

template <Edits edits>
DistanceBatch<edits>::DistanceBatch(std::string_view query, std::optional<bool> case_insensitive)
    : fold_(case_insensitive.value_or(false)) {
  prepared_ = fold_ ? lowercase(query) : std::string(query);
  prepared_len_ = count_code_points(prepared_);
  if (prepared_len_ > kWordBits) {
    // Valid UTF-8 never has more code points than bytes.
    const std::vector<char32_t> cps = code_points(prepared_);
    multi_ = std::make_unique<const MultiWordTable>(cps);
  } else if (prepared_len_ > 0) {
    single_ = std::make_unique<const SingleWordTable>(SingleWordTable::of_utf8(prepared_));
  }
  if (!is_ascii(query)) {
    query_len_ = count_code_points(query);
    return;
  }
  query_len_ = query.size();
  fast_ = query_len_ >= 1 && query_len_ <= kWordBits;
  if (!fast_) return;
  // Lowercasing ASCII both sides matches exactly what marking both cases of
  // each query letter matches, so candidates are never lowercased.
  masks_ = fold_ ? AsciiMasks::of_either_case(query) : AsciiMasks::of(query);
}

template <Edits edits>
Size DistanceBatch<edits>::prepared_distance(std::string_view candidate, std::string& folded) const {
  std::string_view text = candidate;
  if (fold_) {
    lowercase_into(candidate, folded);
    text = folded;
  }
  // The steps of the pairwise measure without a limit or cutoff: empty
  // strings, then the scan of the query's table (which needs no length of
  // the candidate).
  if (prepared_len_ == 0) return count_code_points(text);
  if (text.empty()) return prepared_len_;
  const bool ascii = is_ascii(text);
  if (single_) return scan_single_word<Word1Column<edits>>(*single_, text, ascii, prepared_len_);
  return scan_multi_word<WordNColumn<edits>>(*multi_, text, ascii, prepared_len_);
}

template <Edits edits>
Size DistanceBatch<edits>::fast_distance(std::string_view candidate) const {
  if (candidate.empty()) return query_len_;
  Word1Column<edits> column(query_len_);
  for (const char ch : candidate) column.advance(masks_[static_cast<unsigned char>(ch)]);
  return column.score();
}

template <Edits edits>
Size DistanceBatch<edits>::distance(std::string_view candidate) const {
  if (fast_ && is_ascii(candidate)) return fast_distance(candidate);
  std::string folded;
  return prepared_distance(candidate, folded);
}

template <Edits edits>
void DistanceBatch<edits>::distances(std::span<const std::string_view> candidates, std::span<Size> out) const {
  // The call's own buffer: the engine is shared by every thread calling it.
  std::string folded;
  if (!fast_) {
    for (Size i = 0; i < candidates.size(); ++i) out[i] = prepared_distance(candidates[i], folded);
    return;
  }
  const auto score_one = [&](std::string_view c) {
    return is_ascii(c) ? fast_distance(c) : prepared_distance(c, folded);
  };
  const LaneKernel kernel = lane_kernel<edits>();
  score_by_length(candidates, out, score_one, [&](std::span<const LaneInput> items, Size* scores) {
    kernel(masks_, query_len_, items, scores);
  });
}

template class DistanceBatch<Edits::kLevenshtein>;
template class DistanceBatch<Edits::kTranspositions>;

}  // namespace quillmatch::detail
