// Jaro-Winkler similarity of one query against many candidates. The query
// is prepared once (folded, decoded and tabulated as CodePointPattern) and
// its route is chosen once, by the constructor.
//
// Route (query after folding)     Candidate                           Kernel (file)
// kAsciiLanes: ASCII, 1 to 64     ASCII, 1 to 64 bytes, as it is      jaro_winkler_lane_kernel
//   bytes                                                               (jaro_winkler_lanes.cpp)
//                                 code points below 256, one byte     jaro_winkler_lane_kernel
//                                   each (Latin1Slots)
//                                 other, coded in <= 64 codes         jaro_winkler_lane_kernel
// kLatin1Lanes: code points       code points below 256, one byte     jaro_winkler_lane_kernel
//   below 256, not all ASCII,       each (Latin1Slots)
//   1 to 64, and the machine      other, <= 64 code points, each of   jaro_winkler_lane_kernel
//   rewrites so                     256 or more as absent()
// kCodedLanes: other, 1 to 64     coded in <= 64 codes                jaro_winkler_lane_kernel
//   code points, none of four
//   bytes
// kScan: empty, longer, or with   every candidate                     pattern_score, over
//   a code point of four bytes                                          CodePointPattern
//                                                                       (jaro_winkler_scan.cpp)
// every lane route                empty, or what the lanes decline    similarity/pattern_score, as kScan
//
// The codes are those of QueryCodes, one byte per code point, under which a
// candidate's byte equals a query byte exactly when their code points are
// equal; the lanes match, pair and compare prefixes (query against
// candidate only) on those bytes. On kLatin1Lanes the candidates' own code
// points are those bytes instead, over a table of all 256, so that accented
// Latin is rewritten 16 bytes at a time with nothing to look up per code
// point. Every score is, bit for bit, what jaro_winkler() gives with the
// query as str_1, the same p and folding, and no limit or cutoff.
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
  // How the query's candidates are scored: the table above.
  enum class Route { kScan, kAsciiLanes, kCodedLanes, kLatin1Lanes };

  JaroWinklerBatch(std::string_view query, double p, bool fold);

  // The similarity of the query and `candidate`, by the scan over the
  // query's pattern, with the scratch of the calling batch call.
  [[nodiscard]] double similarity(std::string_view candidate, MatchScratch& scratch) const;
  // A non-empty candidate against the prepared pattern.
  [[nodiscard]] double pattern_similarity(std::string_view candidate, MatchScratch& scratch) const;
  // A candidate's non-empty code points, prepared, against the pattern,
  // which takes the role of str_1 in the formula.
  [[nodiscard]] double pattern_score(std::span<const char32_t> points, MatchScratch& scratch) const;
  // similarities() for kAsciiLanes and kCodedLanes.
  void lane_similarities(std::span<const std::string_view> candidates, std::span<double> out, CandidateBytes bytes,
                         MatchScratch& scratch) const;
  // similarities() for kLatin1Lanes.
  void latin1_lane_similarities(std::span<const std::string_view> candidates, std::span<double> out,
                                MatchScratch& scratch) const;
  // Sets latin1_query_ from lane_query_, and the route kLatin1Lanes, where
  // it can be.
  void take_latin1_query();

  Route route_ = Route::kScan;
  std::string query_ascii_;  // the query, A-Z lowercased when folding; only on kAsciiLanes
  std::string query_;        // the query as passed in, never folded
  // Over query_ascii_, for every byte, so that candidates rewritten one byte
  // per code point below 256 are read over it too; all zero unless on
  // kAsciiLanes.
  Latin1Masks query_masks_;
  // The query after folding, read and tabulated; absent when it is empty.
  std::optional<CodePointPattern> pattern_;
  // The query after folding, in UTF-8, on kCodedLanes and kLatin1Lanes:
  // what its codes are made from. Empty otherwise (an ASCII query's codes
  // are made from query_ascii_).
  std::string lane_query_;
  // lane_query_ one byte per code point on kLatin1Lanes; empty otherwise.
  std::string latin1_query_;
  Size query_len_ = 0;       // code points of the query as passed in, before folding
  double p_;                 // validated prefix scale
  bool fold_;                // lowercase both the query and the candidates
};

}  // namespace quillmatch::detail
