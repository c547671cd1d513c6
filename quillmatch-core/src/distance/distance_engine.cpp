#include "distance/distance_engine.h"

#include <optional>
#include <type_traits>

#include "distance/bit_parallel.h"
#include "distance/distance_lanes.h"
#include "text/latin1_slots.h"
#include "text/lowercase.h"
#include "text/prepare.h"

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
    if (multi_->words() <= kMaxLaneWords) {
      route_ = Route::kMultiWordLanes;
      multi_word_rows_ = lane_rows_of(*multi_, fold_);
      auto codes = std::make_unique<MultiWordCodes>(*multi_, cps);
      if (codes->usable()) {
        codes->fill_rows(multi_word_rows_);
        multi_word_codes_ = std::move(codes);
      }
    }
  } else if (prepared_len_ > 0) {
    single_ = std::make_unique<const SingleWordTable>(SingleWordTable::of_utf8(prepared_));
  }
  if (prepared_len_ < 1 || prepared_len_ > QueryCodes::kMaxLength) return;
  codes_ = std::make_unique<const QueryCodes>(prepared_);
  route_ = is_ascii(prepared_) ? Route::kAsciiLanes : Route::kCodedLanes;
  // A folded query holds no capital ASCII letter, so marking both cases
  // of its letters matches an unfolded ASCII candidate exactly as its
  // lowercase form; a folded candidate has no capital ASCII letter either.
  masks_ = fold_ ? AsciiMasks::of_either_case(codes_->query()) : AsciiMasks::of(codes_->query());
}

template <Edits edits>
Size DistanceBatch<edits>::scan_candidate(std::string_view candidate, std::string& folded) const {
  return scan_prepared(fold_ ? lowercase_view(candidate, folded) : candidate);
}

template <Edits edits>
Size DistanceBatch<edits>::scan_prepared(std::string_view text) const {
  // The steps of the pairwise measure without a limit or cutoff: empty
  // strings, then the scan of the query's table (which needs no length of
  // the candidate).
  if (prepared_len_ == 0) return count_code_points(text);
  if (text.empty()) return prepared_len_;
  const bool ascii = is_ascii(text);
  if (single_) return single_word_scan<edits>(*single_, text, ascii, prepared_len_);
  return scan_multi_word<WordNColumn<edits>>(*multi_, text, ascii, prepared_len_);
}

template <Edits edits>
Size DistanceBatch<edits>::fast_distance(std::string_view candidate) const {
  if (candidate.empty()) return prepared_len_;
  Word1Column<edits> column(prepared_len_);
  for (const char ch : candidate) column.advance(masks_[static_cast<unsigned char>(ch)]);
  return column.score();
}

template <Edits edits>
void DistanceBatch<edits>::distances(std::span<const std::string_view> candidates, std::span<Size> out,
                                     CandidateBytes bytes) const {
  switch (route_) {
    case Route::kAsciiLanes:
      lane_distances<true>(candidates, out, bytes);
      return;
    case Route::kCodedLanes:
      lane_distances<false>(candidates, out, bytes);
      return;
    case Route::kMultiWordLanes:
      multi_word_distances(candidates, out, bytes);
      return;
    case Route::kScan: {
      // The call's own buffer: the engine is shared by every thread calling it.
      std::string folded;
      for (Size i = 0; i < candidates.size(); ++i) out[i] = scan_candidate(candidates[i], folded);
      return;
    }
  }
}

template <Edits edits>
template <bool ascii_query>
void DistanceBatch<edits>::lane_distances(std::span<const std::string_view> candidates, std::span<Size> out,
                                          CandidateBytes bytes) const {
  // The call's own buffer: the engine is shared by every thread calling it.
  std::string folded;
  const bool all_ascii = bytes == CandidateBytes::kAllAscii;
  const auto as_is = [all_ascii](std::string_view c) { return ascii_query && (all_ascii || is_ascii(c)); };
  const auto scan = [&](std::string_view c) { return as_is(c) ? fast_distance(c) : scan_candidate(c, folded); };
  const auto encode = [&](std::string_view c, char* at, Size& score) -> Size {
    if (!fold_) return codes_->encode(c, at, kMaxLaneLength);
    if (const std::optional<Size> len = codes_->encode_lowercase(c, at, kMaxLaneLength)) return *len;
    const std::string_view text = lowercase_view(c, folded);
    const Size len = codes_->encode(text, at, kMaxLaneLength);
    if (len <= kMaxLaneLength) return len;
    score = scan_prepared(text);
    return kScoredAlready;
  };
  const LaneKernel kernel = lane_kernel<edits>();
  const auto score_lanes = [&](std::span<const LaneInput> items, Size* scores) {
    kernel(masks_, prepared_len_, items, scores);
  };
  score_in_lanes(candidates, out, prepared_len_, as_is, std::true_type{}, scan, encode, score_lanes);
}

template <Edits edits>
void DistanceBatch<edits>::multi_word_distances(std::span<const std::string_view> candidates, std::span<Size> out,
                                                CandidateBytes bytes) const {
  // The call's own buffer: the engine is shared by every thread calling it.
  std::string folded;
  const bool all_ascii = bytes == CandidateBytes::kAllAscii;
  const auto as_is = [all_ascii](std::string_view c) { return all_ascii || is_ascii(c); };
  const auto scan = [&](std::string_view c) { return scan_candidate(c, folded); };
  const MultiWordLaneKernel kernel = multi_word_lane_kernel<edits>();
  const auto score_lanes = [&](std::span<const LaneInput> items, Size* scores) {
    kernel(multi_word_rows_, prepared_len_, items, scores);
  };
  // Where code points below 256 are their own codes, a text of them alone
  // is rewritten a byte each, some 0.14 ns a code point against 5 for
  // coding one at a time. Every coded candidate stays in the lanes up to
  // their own limit: the slots of a chunk (512 KiB) are made only when the
  // first one comes, and a scan costs several times the lanes' steps.
  std::optional<Latin1Slots<kMaxMultiWordLaneLength>> latin1;
  if (multi_word_codes_ && multi_word_codes_->latin1() && rewrites_latin1(fold_)) {
    latin1.emplace(fold_ ? latin1_lowercase() : nullptr);
  }
  const auto encode = [&](std::string_view c, char* at, Size& score) -> Size {
    if (latin1) {
      if (const std::optional<Size> n = latin1->rewrite(c, at)) return *n;
    }
    const std::string_view text = fold_ ? lowercase_view(c, folded) : c;
    const Size len = multi_word_codes_->encode(text, at, kMaxMultiWordLaneLength);
    if (len <= kMaxMultiWordLaneLength) return len;
    score = scan_prepared(text);
    return kScoredAlready;
  };
  const auto score = [&](auto encodes) {
    score_in_lanes<kMaxMultiWordLaneLength>(candidates, out, prepared_len_, as_is, encodes, scan, encode,
                                            score_lanes);
  };
  // Without codes, a candidate that is not ASCII is scanned.
  if (multi_word_codes_) {
    score(std::true_type{});
  } else {
    score(std::false_type{});
  }
}

template class DistanceBatch<Edits::kLevenshtein>;
template class DistanceBatch<Edits::kTranspositions>;

}  // namespace quillmatch::detail
