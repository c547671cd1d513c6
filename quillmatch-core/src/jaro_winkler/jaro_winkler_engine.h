// Jaro-Winkler similarity of one query against many candidates. The query is
// prepared once. An ASCII query of 1 to 64 bytes is lowercased (when folding
// is requested) and tabulated over every byte, so that ASCII candidates of at
// most 64 bytes are scored with the bit-parallel scan, several at a time,
// without copying, decoding or allocating, and candidates of code points
// below 256 with it too, rewritten one byte per code point. For every other
// candidate the query is ready too: folded once, decoded once and tabulated once
// (CodePointPattern), and the candidate, folded and decoded, drives the scan
// over it. A batch call whose query has 1 to 64 code points after folding
// takes the lanes for its other candidates of 1 to 64 code points too:
// query and candidates are rewritten in QueryCodes, one byte per code
// point, under which a candidate's byte equals a query byte exactly when
// their code points are equal, and the lanes match, pair and compare
// prefixes (query against candidate only) on those bytes. When the query's
// code points are all below 256, the candidates' own code points are those
// bytes instead (each one of 256 or more a byte the query lacks), over a
// table of all 256: a candidate in accented Latin is then rewritten 16
// bytes at a time, with no code to look up per code point. Either way
// a score is, bit for bit, what jaro_winkler() gives with the query as
// str_1, the same p and folding, and no limit or cutoff.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "jaro_winkler/jaro_winkler_scan.h"
#include "quillmatch/common.h"
#include "tables/mask_tables.h"

namespace quillmatch::detail {

class JaroWinklerBatch {
 public:
  // Validates p exactly as jaro_winkler() does (the only possible error is
  // InvalidPrefixScale) and copies the query. `case_insensitive` folds when
  // present and true.
  [[nodiscard]] static Result<JaroWinklerBatch> create(std::string_view query, std::optional<double> p,
                                                       std::optional<bool> case_insensitive);

  // The similarity of the query and each candidate into out[i]
  // (out.size() == candidates.size()), several candidates at a time where
  // the lanes take them. Never fails; may allocate (and so may throw a
  // fault). Read-only: safe to call from several threads at once.
  void similarities(std::span<const std::string_view> candidates, std::span<double> out,
                    CandidateBytes bytes = CandidateBytes::kUnknown) const;

 private:
  JaroWinklerBatch(std::string_view query, double p, bool fold);

  // The similarity of the query and `candidate`, by the scan over the
  // query's pattern, with the scratch of the calling batch call.
  [[nodiscard]] double similarity(std::string_view candidate, MatchScratch& scratch) const;
  // A non-empty candidate against the prepared pattern.
  [[nodiscard]] double pattern_similarity(std::string_view candidate, MatchScratch& scratch) const;
  // similarities() of a query that takes the lanes, in codes or as it is.
  void lane_similarities(std::span<const std::string_view> candidates, std::span<double> out, CandidateBytes bytes,
                         MatchScratch& scratch) const;
  // similarities() of a query of code points below 256 (latin1_query_).
  void latin1_lane_similarities(std::span<const std::string_view> candidates, std::span<double> out,
                                MatchScratch& scratch) const;
  // Sets latin1_query_ from lane_query_ where it can be.
  void take_latin1_query();

  std::string query_ascii_;  // the query, A-Z lowercased when folding; only when ascii_fast_
  std::string query_;        // the query as passed in, never folded
  // Over query_ascii_, for every byte, so that candidates rewritten one byte
  // per code point below 256 are read over it too; all zero unless ascii_fast_.
  Latin1Masks query_masks_;
  // The query after folding, read and tabulated; absent when it is empty.
  std::optional<CodePointPattern> pattern_;
  // The query after folding, in UTF-8, when it is not ASCII, has 1 to 64
  // code points and none of four bytes: what its codes are made from. Empty
  // otherwise (an ASCII query's codes are made from query_ascii_).
  std::string lane_query_;
  // lane_query_ one byte per code point when all are below 256, and the
  // machine rewrites candidates so (has_byte_shuffles()); empty otherwise.
  std::string latin1_query_;
  Size query_len_ = 0;       // code points of the query as passed in, before folding
  double p_;                 // validated prefix scale
  bool ascii_fast_ = false;  // ASCII query of 1 to 64 bytes
  bool fold_;                // lowercase both the query and the candidates
};

}  // namespace quillmatch::detail
