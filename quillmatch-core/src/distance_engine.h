// One query against many candidates, for the two bit-parallel distances. The
// query is prepared once: an ASCII query of 1 to 64 code points gets an
// AsciiMasks table in which, when folding is requested, every letter marks
// both its small and its capital form, so ASCII candidates are scored with
// the single-word scan without being lowercased, decoded or copied. For
// every other candidate the query is prepared as the pairwise measure
// prepares it (folded, counted, tabulated), once for the whole batch; each
// such candidate is folded into a buffer of the call and scanned over that
// table, which computes exactly what the pairwise measure computes.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "columns.h"
#include "mask_tables.h"
#include "quillmatch/common.h"

namespace quillmatch::detail {

// The engine of the distance with `edits` (columns.h); its members are
// instantiated for both in distance_engine.cpp.
template <Edits edits>
class DistanceBatch {
 public:
  // Copies what it needs of the query; `case_insensitive` folds when present and true.
  DistanceBatch(std::string_view query, std::optional<bool> case_insensitive);

  // The distance between the query and `candidate`: always what the pairwise
  // measure gives for the same strings and folding, with no limit or cutoff.
  // Read-only: safe to call from several threads at once.
  [[nodiscard]] Size distance(std::string_view candidate) const;

  // distance() of every candidate into out[i] (out.size() == candidates.size()),
  // several fast-path candidates at a time.
  void distances(std::span<const std::string_view> candidates, std::span<Size> out) const;

 private:
  // The distance of an ASCII candidate when the query is fast_.
  [[nodiscard]] Size fast_distance(std::string_view candidate) const;
  // The distance of a candidate off the fast path; `folded` is the caller's
  // buffer for the candidate's lowercase form.
  [[nodiscard]] Size prepared_distance(std::string_view candidate, std::string& folded) const;

  AsciiMasks masks_;   // consulted only on the fast path
  Size query_len_;     // code points of the query as passed in
  bool fast_ = false;  // ASCII query of 1 to 64 bytes
  bool fold_;
  // The query as the pairwise measure prepares it, for the other candidates.
  std::string prepared_;  // lowercased when folding
  Size prepared_len_;     // its code points
  // Its table: single-word for 1 to 64 code points, multi-word beyond.
  std::unique_ptr<const SingleWordTable> single_;
  std::unique_ptr<const MultiWordTable> multi_;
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
