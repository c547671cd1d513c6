// One query against many candidates, for the two bit-parallel distances. The
// query is prepared once, as the pairwise measure prepares it (folded,
// counted, tabulated). When it then has 1 to 64 code points, it is also
// rewritten in the codes of QueryCodes and tabulated into AsciiMasks in
// which, when folding is requested, every letter marks both its small and
// its capital form. For an ASCII query, ASCII candidates are scored over
// that table as they are, without being lowercased, decoded or copied; the
// other candidates of at most kMaxLaneLength code points are rewritten in
// the query's codes (folded on the way, or into a buffer of the call), so
// that both kinds run in the lane kernels. A query of 65 to
// 64 * kMaxLaneWords code points runs its ASCII candidates of up to
// kMaxMultiWordLaneLength bytes in the multi-word lanes, over the rows of
// its table (distance_lanes.h). Every other candidate is folded the same way
// and scanned over the query's table, which computes exactly what the
// pairwise measure computes.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "distance/columns.h"
#include "distance/distance_lanes.h"
#include "quillmatch/common.h"
#include "tables/mask_tables.h"
#include "text/query_codes.h"

namespace quillmatch::detail {

// The engine of the distance with `edits` (columns.h); its members are
// instantiated for both in distance_engine.cpp.
template <Edits edits>
class DistanceBatch {
 public:
  // Copies what it needs of the query; `case_insensitive` folds when present and true.
  DistanceBatch(std::string_view query, std::optional<bool> case_insensitive);

  // The distance between the query and each candidate into out[i]
  // (out.size() == candidates.size()): always what the pairwise measure
  // gives for the same strings and folding, with no limit or cutoff; several
  // candidates at a time where the lanes take them; `bytes` as the caller
  // knows them. Read-only: safe to call from several threads at once.
  void distances(std::span<const std::string_view> candidates, std::span<Size> out,
                 CandidateBytes bytes = CandidateBytes::kUnknown) const;

 private:
  // distances() for a query of the multi-word lanes (distance_lanes.h): its
  // ASCII candidates in the lanes, the others scanned one by one.
  void multi_word_distances(std::span<const std::string_view> candidates, std::span<Size> out,
                            CandidateBytes bytes) const;
  // The distance of an ASCII candidate when the query is ascii_.
  [[nodiscard]] Size fast_distance(std::string_view candidate) const;
  // The distance of a candidate scanned over the query's table; `folded` is
  // the caller's buffer for the candidate's lowercase form.
  [[nodiscard]] Size scan_candidate(std::string_view candidate, std::string& folded) const;
  // The same for `text`, the candidate already folded when folding.
  [[nodiscard]] Size scan_prepared(std::string_view text) const;

  bool fold_;  // lowercase both the query and the candidates
  // The query as the pairwise measure prepares it.
  std::string prepared_;  // lowercased when folding
  Size prepared_len_;     // its code points
  // For 1 to 64 code points: the query's codes, and its table over them.
  std::unique_ptr<const QueryCodes> codes_;
  AsciiMasks masks_;
  // An ASCII query of 1 to 64 code points: its codes are its bytes, so
  // ASCII candidates are read as they are.
  bool ascii_ = false;
  // Its table: single-word for 1 to 64 code points, multi-word beyond.
  std::unique_ptr<const SingleWordTable> single_;
  std::unique_ptr<const MultiWordTable> multi_;
  // A query of the multi-word lanes: the rows the lanes read, and the codes
  // of its other candidates when it has any.
  bool multi_word_lanes_ = false;
  LaneRows multi_word_rows_{};
  std::unique_ptr<const MultiWordCodes> multi_word_codes_;
};

// One distance per candidate, in candidate order; the result has exactly
// candidates.size() elements.
template <Edits edits>
[[nodiscard]] std::vector<Size> distance_batch(std::string_view query,
                                               std::span<const std::string_view> candidates,
                                               std::optional<bool> case_insensitive) {
  const DistanceBatch<edits> batch(query, case_insensitive);
  checked_allocation_size(candidates.size(), sizeof(Size));
  std::vector<Size> out(candidates.size());
  batch.distances(candidates, out);
  return out;
}

}  // namespace quillmatch::detail
