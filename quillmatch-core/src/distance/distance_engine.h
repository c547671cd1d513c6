// One query against many candidates, for the two bit-parallel distances. The
// query is prepared once, as the pairwise measure prepares it (folded,
// counted, tabulated), and its route is chosen once, by the constructor.
//
// Route (query after folding)    Candidate                             Kernel (file)
// kAsciiLanes: ASCII, 1 to 64    ASCII, 1 to kMaxLaneLength bytes,     lane_kernel (distance_lanes.cpp)
//   code points                    read as it is
//                                other, coded in <= kMaxLaneLength     lane_kernel (distance_lanes.cpp)
//                                ASCII, empty or longer                fast_distance (distance_engine.cpp)
// kCodedLanes: not ASCII, 1 to   coded in <= kMaxLaneLength codes      lane_kernel (distance_lanes.cpp)
//   64 code points
// kMultiWordLanes: 65 to 64 *    ASCII, 1 to kMaxMultiWordLaneLength   multi_word_lane_kernel (distance_lanes.cpp)
//   kMaxLaneWords code points    other, coded in <= kMaxMultiWord-     multi_word_lane_kernel (distance_lanes.cpp)
//                                  LaneLength codes (a query below
//                                  U+0100 alone: code points below 256
//                                  a byte each, latin1_slots.h)
// kScan: empty, or longer        every candidate                       scan_candidate (distance_engine.cpp),
//                                                                        scan_*_word (bit_parallel.h)
// every lane route               what the lanes decline                scan_candidate, as kScan
//
// The codes are those of QueryCodes (one byte per code point of the query;
// a candidate's code equals a query code exactly when the code points are
// equal), tabulated into AsciiMasks in which, when folding, every letter
// marks both its small and its capital form. Every score is what the
// pairwise measure computes for the same strings and folding.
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
  // How the query's candidates are scored: the table above.
  enum class Route { kScan, kAsciiLanes, kCodedLanes, kMultiWordLanes };

  // distances() for kAsciiLanes (`ascii_query`) and kCodedLanes.
  template <bool ascii_query>
  void lane_distances(std::span<const std::string_view> candidates, std::span<Size> out,
                      CandidateBytes bytes) const;
  // distances() for a query of the multi-word lanes (distance_lanes.h): its
  // ASCII candidates in the lanes, the others scanned one by one.
  void multi_word_distances(std::span<const std::string_view> candidates, std::span<Size> out,
                            CandidateBytes bytes) const;
  // The distance of an ASCII candidate on the route kAsciiLanes.
  [[nodiscard]] Size fast_distance(std::string_view candidate) const;
  // The distance of a candidate scanned over the query's table; `folded` is
  // the caller's buffer for the candidate's lowercase form.
  [[nodiscard]] Size scan_candidate(std::string_view candidate, std::string& folded) const;
  // The same for `text`, the candidate already folded when folding.
  [[nodiscard]] Size scan_prepared(std::string_view text) const;

  bool fold_;  // lowercase both the query and the candidates
  Route route_ = Route::kScan;
  // The query as the pairwise measure prepares it.
  std::string prepared_;  // lowercased when folding
  Size prepared_len_;     // its code points
  // For the lanes of 1 to 64 code points: the query's codes, and its table
  // over them. An ASCII query's codes are its bytes, so ASCII candidates are
  // read as they are.
  std::unique_ptr<const QueryCodes> codes_;
  AsciiMasks masks_;
  // Its table: single-word for 1 to 64 code points, multi-word beyond.
  std::unique_ptr<const SingleWordTable> single_;
  std::unique_ptr<const MultiWordTable> multi_;
  // A query of the multi-word lanes: the rows the lanes read, and the codes
  // of its other candidates when it has any.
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
