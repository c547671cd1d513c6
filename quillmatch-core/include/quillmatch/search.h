// Many queries against a prepared collection of choices: the k best choices
// of each query, every choice within a threshold, the dense score matrix, and
// the self-join of the collection under a threshold.
//
// A Collection is built once from its choices for one measure and its
// options, and is immutable afterwards: any number of threads may query it at
// once. It keeps its own copy of the choices' text (lowercased when folding),
// laid out by length in code points, so that a bound on the length (the
// length difference for the distances, the best Jaro-Winkler score two
// lengths allow) selects whole runs of choices, and a histogram of each
// choice's characters, which bounds a score further before it is computed;
// the text of the Python strings is never read again.
//
// Every score reported is, bit for bit, what the pairwise function gives for
// (query, choice) with the collection's options, the query as str_1, no
// limit and no cutoff. Distances are reported as int32 (a distance never
// exceeds the longer string's length; the caller refuses strings of more
// than kMaxLength code points), similarities as double.
//
// A call runs on the calling thread and, with workers > 1, on that many
// threads in all. The calling thread calls Run::poll between chunks of work,
// so that the caller can look for signals and report progress; poll
// returning false stops the call (Outcome::kStopped), the output is then
// incomplete, and the collection is as it was.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "quillmatch/common.h"

namespace quillmatch::search {

enum class Measure : unsigned char { kLevenshtein, kOsa, kJaroWinkler };

// The longest string, in code points after folding, whose distances int32 holds.
inline constexpr Size kMaxLength = 0x7fffffff;

// Index of a choice in the order it was given.
using Index = std::int64_t;
using Distance = std::int32_t;

// One length of choice: its choices are positions [begin, end) of the
// layout, the ASCII ones first, [begin, ascii_end).
struct LengthGroup {
  Size length;
  Size begin;
  Size ascii_end;
  Size end;
};

// How many code points of a string fall into each of 16 classes (a hash of
// the code point), saturating at 255: a string's bag of characters, blurred.
// Two strings' histograms bound their scores from the counts alone: the
// excess of one side over the other is a lower bound of both distances, and
// the classes they share an upper bound of the Jaro-Winkler matches; merging
// code points into classes and saturating only loosen those bounds.
struct alignas(16) Histogram {
  std::uint8_t count[16];
};
[[nodiscard]] Histogram histogram_of(std::string_view text) noexcept;

class Collection {
 public:
  // Copies (and when folding, lowercases) every choice. The prefix weight is
  // checked as jaro_winkler() checks p: the only error is InvalidPrefixScale,
  // and only for kJaroWinkler (the other measures ignore it).
  [[nodiscard]] static Result<Collection> create(std::span<const std::string_view> choices, Measure measure,
                                                 std::optional<bool> case_insensitive,
                                                 std::optional<double> prefix_weight);

  [[nodiscard]] Size size() const noexcept { return views_.size(); }
  [[nodiscard]] Measure measure() const noexcept { return measure_; }
  [[nodiscard]] bool case_insensitive() const noexcept { return fold_; }
  // The validated prefix weight (0.1 when absent); meaningful for kJaroWinkler only.
  [[nodiscard]] double prefix_weight() const noexcept { return p_; }
  // Code points of the longest prepared choice (0 when empty).
  [[nodiscard]] Size longest() const noexcept { return groups_.empty() ? 0 : groups_.back().length; }
  // Bytes this collection holds: text, layout and groups.
  [[nodiscard]] Size memory_bytes() const noexcept;

  // The layout: prepared text, original index and length group of each position.
  [[nodiscard]] std::span<const std::string_view> views() const noexcept { return views_; }
  [[nodiscard]] std::span<const Index> indices() const noexcept { return index_; }
  [[nodiscard]] std::span<const LengthGroup> groups() const noexcept { return groups_; }
  [[nodiscard]] std::span<const Histogram> histograms() const noexcept { return histograms_; }
  // The group that holds layout position `position`.
  [[nodiscard]] Size group_of(Size position) const noexcept;

 private:
  Collection() = default;

  std::unique_ptr<char[]> text_;            // every prepared choice, in layout order
  std::vector<std::string_view> views_;     // into text_, one per position
  std::vector<Index> index_;                // the original index of each position
  std::vector<LengthGroup> groups_;         // by increasing length
  std::vector<Histogram> histograms_;       // one per position
  Measure measure_ = Measure::kLevenshtein;
  bool fold_ = false;
  double p_ = 0.1;
};

// Queries as one call needs them: lowercased when the collection folds.
class Queries {
 public:
  Queries(const Collection& collection, std::span<const std::string_view> queries);
  [[nodiscard]] Size size() const noexcept { return views_.size(); }
  [[nodiscard]] std::string_view text(Size row) const noexcept { return views_[row]; }
  [[nodiscard]] Size length(Size row) const noexcept { return lengths_[row]; }
  [[nodiscard]] const Histogram& histogram(Size row) const noexcept { return histograms_[row]; }
  // Code points of the longest prepared query (0 when there are none).
  [[nodiscard]] Size longest() const noexcept;

 private:
  std::vector<std::string> folded_;  // only when folding
  std::vector<std::string_view> views_;
  std::vector<Size> lengths_;
  std::vector<Histogram> histograms_;
};

// How a call runs.
struct Run {
  unsigned workers = 1;  // threads in all, the calling thread included; at least 1
  // Called on the calling thread between chunks, at most about every
  // poll_interval_ms and once at the end with done == total (rows: queries,
  // or choices for pairs()). False stops the call.
  std::function<bool(Size done, Size total)> poll;
  unsigned poll_interval_ms = 20;
};

enum class Outcome { kDone, kStopped };

// A threshold: a largest distance for the distances, a smallest similarity
// for Jaro-Winkler.
struct Threshold {
  Size max_distance = 0;
  double min_similarity = 0.0;
};

// Every choice within the threshold, row by row: row r's matches are
// indices[indptr[r] .. indptr[r + 1]), in increasing choice index.
template <class Score>
struct Sparse {
  std::vector<Index> indptr;
  std::vector<Index> indices;
  std::vector<Score> scores;
};

// Pairs of choices (first < second), sorted by first and then second.
template <class Score>
struct PairList {
  std::vector<Index> first;
  std::vector<Index> second;
  std::vector<Score> scores;
};

// Score is Distance for kLevenshtein and kOsa and double for kJaroWinkler;
// any other pairing is the Fault "score type does not fit the measure".

// The k best choices of each query, best first (smaller distance, larger
// similarity), ties broken by the lower choice index: row r is
// [r * width, (r + 1) * width) of `indices` and `scores`, width =
// min(k, collection.size()). k >= 1.
template <class Score>
[[nodiscard]] Outcome topk(const Collection& collection, const Queries& queries, Size k, std::span<Index> indices,
                           std::span<Score> scores, const Run& run);

// The dense matrix: out[r * size() + i] is the score of query r and choice i.
template <class Score>
[[nodiscard]] Outcome all(const Collection& collection, const Queries& queries, std::span<Score> out,
                          const Run& run);

// Every (query, choice) within the threshold.
template <class Score>
[[nodiscard]] Outcome within(const Collection& collection, const Queries& queries, Threshold threshold,
                             Sparse<Score>& out, const Run& run);

// Every pair of choices i < j (original indices) within the threshold, each
// scored once, with either as str_1: the measures are symmetric, so the
// score is the pairwise function's with choice i as str_1.
template <class Score>
[[nodiscard]] Outcome pairs(const Collection& collection, Threshold threshold, PairList<Score>& out,
                            const Run& run);

// The cores this process may run on (its CPU affinity), at least 1.
[[nodiscard]] unsigned available_cores() noexcept;

}  // namespace quillmatch::search
