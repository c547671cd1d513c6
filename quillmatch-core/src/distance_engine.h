// One query against many candidates, for the two bit-parallel distances. The
// query is prepared once: an ASCII query of 1 to 64 code points gets an
// AsciiMasks table in which, when folding is requested, every letter marks
// both its small and its capital form, so ASCII candidates are scored with
// the single-word scan without being lowercased, decoded or copied. Every
// other candidate goes to the pairwise measure.
#pragma once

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
  // Copies the query; `case_insensitive` folds when present and true.
  DistanceBatch(std::string_view query, std::optional<bool> case_insensitive);

  // The distance between the query and `candidate`: always what the pairwise
  // measure gives for the same strings and folding, with no limit or cutoff.
  // Read-only: safe to call from several threads at once.
  [[nodiscard]] Size distance(std::string_view candidate) const;

  // distance() of every candidate into out[i] (out.size() == candidates.size()),
  // several fast-path candidates at a time.
  void distances(std::span<const std::string_view> candidates, std::span<Size> out) const;

 private:
  std::string query_;
  AsciiMasks masks_;   // consulted only on the fast path
  Size query_len_;     // code points of the query as passed in
  bool fast_ = false;  // ASCII query of 1 to 64 bytes
  std::optional<bool> case_insensitive_;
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
