// The four searches over a collection. Each cuts its work into tiles for
// Workers: a tile is one query (a row) against one part of the collection's
// layout, or for pairs() a block of choices against the choices after them.
// A row walks the length groups whose bound lets them reach the threshold
// (or the k-th best score so far), a run of positions at a time, and scores
// each run with the batch engine prepared for the row's query, which gives
// exactly the pairwise function's scores; since the collection and the
// queries are already folded, the engine folds nothing. Before a run is
// scored, each choice's histogram bound (see Histogram) drops those that
// cannot reach the target.
//
// A distance collection takes its queries of 1 to 32 code points in
// QueryBlocks instead (query_block.h), sixteen or eight to a block sorted by
// length: each choice is scored for every lane at once, unless no lane's
// histogram bound reaches its target (its row's k-th best so far, or the
// threshold), and each lane keeps what reaches its own. The dense matrix
// puts every such query in a block; a top k and within() do when a kind of
// block gets at least kMinBlockRows rows, and the self-join takes sixteen
// consecutive choices of the layout as one block's queries.
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <type_traits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "distance/distance_engine.h"
#include "jaro_winkler/jaro_winkler_engine.h"
#include "search/jaro_winkler_block.h"
#include "search/query_block.h"
#include "search/workers.h"
#include "text/utf8.h"

namespace quillmatch::search {

namespace {

// Positions scored by one engine call: small enough for the caller to be
// polled often, large enough for the lanes.
constexpr Size kChunk = 2048;
// A chunk scored before there is a target to bound it by.
constexpr Size kFirstChunk = 64;
// Choices a tile should have at least when a row is cut into parts.
constexpr Size kMinPart = 4096;
// Rows of a pairs() tile.
constexpr Size kPairRows = 16;
// Added to a bound computed in doubles, so that rounding can never make it
// fall below a score it bounds.
constexpr double kBoundMargin = 1e-9;

// Of two histograms: how many counts the query has beyond the choice's, and
// the choice beyond the query's.
struct Excess {
  Size query;
  Size choice;
};
inline Excess excess(const Histogram& q, const Histogram& c) noexcept {
#if defined(__SSE2__)
  const __m128i a = _mm_load_si128(reinterpret_cast<const __m128i*>(q.count));
  const __m128i b = _mm_load_si128(reinterpret_cast<const __m128i*>(c.count));
  const __m128i zero = _mm_setzero_si128();
  const __m128i x = _mm_sad_epu8(_mm_subs_epu8(a, b), zero);
  const __m128i y = _mm_sad_epu8(_mm_subs_epu8(b, a), zero);
  return {static_cast<Size>(_mm_cvtsi128_si32(x) + _mm_extract_epi16(x, 4)),
          static_cast<Size>(_mm_cvtsi128_si32(y) + _mm_extract_epi16(y, 4))};
#else
  Excess e{0, 0};
  for (int i = 0; i < 16; ++i) {
    if (q.count[i] > c.count[i]) e.query += q.count[i] - c.count[i];
    else e.choice += c.count[i] - q.count[i];
  }
  return e;
#endif
}

// How many counts two histograms share: the sum of the smaller of each pair.
inline Size shared_counts(const Histogram& a, const Histogram& b) noexcept {
#if defined(__SSE2__)
  const __m128i x = _mm_load_si128(reinterpret_cast<const __m128i*>(a.count));
  const __m128i y = _mm_load_si128(reinterpret_cast<const __m128i*>(b.count));
  const __m128i sums = _mm_sad_epu8(_mm_min_epu8(x, y), _mm_setzero_si128());
  return static_cast<Size>(_mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4));
#else
  Size n = 0;
  for (int i = 0; i < 16; ++i) n += std::min(a.count[i], b.count[i]);
  return n;
#endif
}

// Whether shared_counts(lanes[l], h) >= need[l] for some lane l: two lanes'
// histograms at a time against h in both halves of an AVX2 vector (only
// where the blocks run, which need AVX2).
#if defined(__x86_64__)
template <class Lane>
[[gnu::target("avx2")]] bool any_shares_enough(std::span<const Histogram> lanes, const Histogram& h,
                                               const Lane* need) noexcept {
  static_assert(sizeof(Histogram) == 16);
  const __m256i text = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(h.count)));
  const Size pairs = lanes.size() / 2;
  for (Size j = 0; j < pairs; ++j) {
    const __m256i two = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lanes[2 * j].count));
    alignas(32) std::array<std::uint64_t, 4> sums;
    _mm256_store_si256(reinterpret_cast<__m256i*>(sums.data()),
                       _mm256_sad_epu8(_mm256_min_epu8(two, text), _mm256_setzero_si256()));
    if (sums[0] + sums[1] >= need[2 * j] || sums[2] + sums[3] >= need[2 * j + 1]) return true;
  }
  return lanes.size() % 2 == 1 && shared_counts(lanes.back(), h) >= need[lanes.size() - 1];
}
#else
template <class Lane>
bool any_shares_enough(std::span<const Histogram> lanes, const Histogram& h, const Lane* need) noexcept {
  for (Size l = 0; l < lanes.size(); ++l) {
    if (shared_counts(lanes[l], h) >= need[l]) return true;
  }
  return false;
}
#endif

// The measure-specific half: how to prepare a row's engine, how scores
// compare, and what a length group can reach at best.
template <class Score>
struct Rules;

template <>
struct Rules<Distance> {
  using Raw = Size;
  static bool better(Distance a, Distance b) noexcept { return a < b; }
  static bool reaches(Distance score, Distance target) noexcept { return score <= target; }
  static Distance score(Raw raw) noexcept { return static_cast<Distance>(raw); }
  // The distance is never below the difference of the lengths.
  static Distance bound(Size a, Size b, const Collection&) noexcept {
    const Size d = a > b ? a - b : b - a;
    return static_cast<Distance>(std::min<Size>(d, kMaxLength));
  }
  static Distance threshold(const Threshold& t) noexcept {
    return static_cast<Distance>(std::min<Size>(t.max_distance, kMaxLength));
  }
  // Each edit changes at most one count up and one down (a transposition
  // none), so neither side's excess can exceed the distance.
  static Distance bound(Size a, Size b, Excess e, const Collection& c) noexcept {
    return std::max<Distance>(bound(a, b, c), static_cast<Distance>(std::max(e.query, e.choice)));
  }
  static bool fits(Measure m) noexcept { return m != Measure::kJaroWinkler; }
};

template <>
struct Rules<double> {
  using Raw = double;
  static bool better(double a, double b) noexcept { return a > b; }
  static bool reaches(double score, double target) noexcept { return score >= target; }
  static double score(Raw raw) noexcept { return raw; }
  // At most min(a, b) matches and no transposition, and the longest prefix
  // that the lengths allow.
  static double bound(Size a, Size b, const Collection& c) noexcept {
    if (a == 0 || b == 0) return a == b ? 1.0 : 0.0;
    const Size s = std::min(a, b);
    const double m = static_cast<double>(s);
    const double jaro = (1.0 + (m / static_cast<double>(a) + m / static_cast<double>(b))) / 3.0;
    const double prefix = static_cast<double>(std::min<Size>(s, 4));
    return jaro + (1.0 - jaro) * (c.prefix_weight() * prefix) + kBoundMargin;
  }
  static double threshold(const Threshold& t) noexcept { return t.min_similarity; }
  // At most as many matches as the two strings have code points in common.
  static double bound(Size a, Size b, Excess e, const Collection& c) noexcept {
    if (a == 0 || b == 0) return a == b ? 1.0 : 0.0;
    const Size common = std::min((a + b - e.query - e.choice) / 2, std::min(a, b));
    if (common == 0) return 0.0;
    const double m = static_cast<double>(common);
    const double jaro = (1.0 + (m / static_cast<double>(a) + m / static_cast<double>(b))) / 3.0;
    const double prefix = static_cast<double>(std::min<Size>(std::min(a, b), 4));
    return jaro + (1.0 - jaro) * (c.prefix_weight() * prefix) + kBoundMargin;
  }
  static bool fits(Measure m) noexcept { return m == Measure::kJaroWinkler; }
};

// One query's engine over runs of the collection.
class RowScorer {
 public:
  RowScorer(const Collection& c, std::string_view query) {
    switch (c.measure()) {
      case Measure::kLevenshtein:
        lev_.emplace(query, std::nullopt);
        break;
      case Measure::kOsa:
        osa_.emplace(query, std::nullopt);
        break;
      case Measure::kJaroWinkler: {
        Result<quillmatch::detail::JaroWinklerBatch> b =
            quillmatch::detail::JaroWinklerBatch::create(query, c.prefix_weight(), std::nullopt);
        if (!b.ok()) throw Fault("prefix weight refused after validation");
        jw_.emplace(std::move(b).value());
        break;
      }
    }
  }
  void score(std::span<const std::string_view> run, std::span<Size> out, CandidateBytes bytes) const {
    if (lev_) {
      lev_->distances(run, out, bytes);
    } else {
      osa_->distances(run, out, bytes);
    }
  }
  void score(std::span<const std::string_view> run, std::span<double> out, CandidateBytes bytes) const {
    jw_->similarities(run, out, bytes);
  }

 private:
  std::optional<quillmatch::detail::DistanceBatch<quillmatch::detail::Edits::kLevenshtein>> lev_;
  std::optional<quillmatch::detail::DistanceBatch<quillmatch::detail::Edits::kTranspositions>> osa_;
  std::optional<quillmatch::detail::JaroWinklerBatch> jw_;
};

// A RowScorer made when the row first has a choice to score: most rows of a
// self-join at a tight threshold have none.
class LazyScorer {
 public:
  LazyScorer(const Collection& c, std::string_view query) noexcept : c_(c), query_(query) {}
  const RowScorer& get() {
    if (!scorer_) scorer_.emplace(c_, query_);
    return *scorer_;
  }

 private:
  const Collection& c_;
  std::string_view query_;
  std::optional<RowScorer> scorer_;
};

// Scores positions [begin, end) of the layout, ASCII up to ascii_end, a
// chunk at a time, handing each chunk to sink(first position, scores).
// False when the call was stopped.
template <class Score, class Sink>
bool scan(const Collection& c, const RowScorer& scorer, Size begin, Size end, Size ascii_end,
          std::vector<typename Rules<Score>::Raw>& buffer, detail::Worker& worker, Sink&& sink) {
  const std::span<const std::string_view> views = c.views();
  buffer.resize(kChunk);
  Size pos = begin;
  while (pos < end) {
    const bool ascii = pos < ascii_end;
    const Size stop = std::min({end, ascii ? ascii_end : end, pos + kChunk});
    const std::span<typename Rules<Score>::Raw> out(buffer.data(), stop - pos);
    scorer.score(views.subspan(pos, stop - pos), out,
                 ascii ? CandidateBytes::kAllAscii : CandidateBytes::kUnknown);
    sink(pos, std::span<const typename Rules<Score>::Raw>(out));
    pos = stop;
    if (!worker.checkpoint()) return false;
  }
  return true;
}

// Per-thread scratch, one per thread and tile call.
template <class Score>
struct Scratch {
  std::vector<typename Rules<Score>::Raw> buffer;
  std::vector<std::pair<Score, Size>> groups;
  std::vector<Size> positions;
  std::vector<std::string_view> texts;
};

// What a row needs to bound each choice before scoring it.
struct RowBounds {
  const Histogram& histogram;
  Size length;
};

// scan() for the searches that keep only scores reaching a target: a
// choice whose histogram bound cannot reach target() (absent: keep all)
// is not scored. The target is read once a chunk, so it may tighten as the
// sink takes scores. sink(positions, scores) gets the scored positions.
template <class Score, class Target, class Sink>
bool scan_bounded(const Collection& c, LazyScorer& scorer, const RowBounds& row, Size group_length, Size begin,
                  Size end, Size ascii_end, Scratch<Score>& scratch, detail::Worker& worker, Target&& target,
                  Sink&& sink) {
  const std::span<const std::string_view> views = c.views();
  const std::span<const Histogram> histograms = c.histograms();
  scratch.buffer.resize(kChunk);
  Size pos = begin;
  while (pos < end) {
    const bool ascii = pos < ascii_end;
    const std::optional<Score> t = target();
    // Without a target yet (a top k not yet full), short chunks: the target
    // comes as soon as k choices are scored.
    const Size stop = std::min({end, ascii ? ascii_end : end, pos + (t ? kChunk : kFirstChunk)});
    scratch.positions.clear();
    scratch.texts.clear();
    for (Size i = pos; i < stop; ++i) {
      if (t && !Rules<Score>::reaches(
                   Rules<Score>::bound(row.length, group_length, excess(row.histogram, histograms[i]), c), *t)) {
        continue;
      }
      scratch.positions.push_back(i);
      scratch.texts.push_back(views[i]);
    }
    if (!scratch.positions.empty()) {
      const std::span<typename Rules<Score>::Raw> out(scratch.buffer.data(), scratch.positions.size());
      scorer.get().score(scratch.texts, out, ascii ? CandidateBytes::kAllAscii : CandidateBytes::kUnknown);
      sink(std::span<const Size>(scratch.positions), std::span<const typename Rules<Score>::Raw>(out));
    }
    pos = stop;
    if (!worker.checkpoint()) return false;
  }
  return true;
}

// Part `part` of `parts` of a group: an equal share of its positions.
struct Slice {
  Size begin, end, ascii_end;
};
Slice part_of(const LengthGroup& g, Size part, Size parts) noexcept {
  const Size n = g.end - g.begin;
  const Size b = g.begin + n * part / parts;
  const Size e = g.begin + n * (part + 1) / parts;
  return {b, e, std::clamp(g.ascii_end, b, e)};
}

// How many parts each row is cut into: enough tiles for every thread when
// there are few rows, but none smaller than kMinPart choices.
Size parts_for(Size rows, Size choices, unsigned workers) noexcept {
  if (workers <= 1 || rows == 0 || rows >= Size{4} * workers) return 1;
  const Size want = (Size{4} * workers + rows - 1) / rows;
  return std::max<Size>(1, std::min(want, choices / kMinPart));
}

template <class Score>
void check_measure(const Collection& c) {
  if (!Rules<Score>::fits(c.measure())) throw Fault("score type does not fit the measure");
}

// The groups in the order a row should visit them, best bound first, with
// their bounds.
template <class Score>
void order_groups(const Collection& c, Size length, std::vector<std::pair<Score, Size>>& out) {
  out.clear();
  const std::span<const LengthGroup> groups = c.groups();
  for (Size g = 0; g < groups.size(); ++g) out.emplace_back(Rules<Score>::bound(length, groups[g].length, c), g);
  std::stable_sort(out.begin(), out.end(),
                   [](const auto& a, const auto& b) { return Rules<Score>::better(a.first, b.first); });
}


// A candidate of a top-k list: worse is larger.
template <class Score>
struct Ranked {
  Score score;
  Index index;
  friend bool operator<(const Ranked& a, const Ranked& b) noexcept {
    if (a.score != b.score) return Rules<Score>::better(a.score, b.score);
    return a.index < b.index;
  }
};

// Offers r to a top-k heap of at most `width`, the worst on top.
template <class Score>
void offer(std::vector<Ranked<Score>>& heap, Size width, const Ranked<Score>& r) {
  if (heap.size() < width) {
    heap.push_back(r);
    std::push_heap(heap.begin(), heap.end());
  } else if (r < heap.front()) {
    std::pop_heap(heap.begin(), heap.end());
    heap.back() = r;
    std::push_heap(heap.begin(), heap.end());
  }
}

// One row's part of a top k into `heap`, by the row's engine. False when
// the call was stopped.
template <class Score>
bool topk_row(const Collection& c, const Queries& q, Size row, Size part, Size parts, Size width,
              std::vector<Ranked<Score>>& heap, Scratch<Score>& scratch, detail::Worker& worker) {
  const std::span<const Index> original = c.indices();
  LazyScorer scorer(c, q.text(row));
  order_groups<Score>(c, q.length(row), scratch.groups);
  heap.reserve(width);
  auto take = [&](std::span<const Size> positions, std::span<const typename Rules<Score>::Raw> raw) {
    for (Size i = 0; i < raw.size(); ++i) offer(heap, width, Ranked<Score>{Rules<Score>::score(raw[i]), original[positions[i]]});
  };
  // A choice no better than the k-th best cannot enter; one as good can,
  // when its index is lower.
  auto target = [&]() -> std::optional<Score> {
    if (heap.size() < width) return std::nullopt;
    return heap.front().score;
  };
  const RowBounds bounds{q.histogram(row), q.length(row)};
  for (const auto& [bound, g] : scratch.groups) {
    if (heap.size() == width && !Rules<Score>::reaches(bound, heap.front().score)) break;
    const LengthGroup& group = c.groups()[g];
    const Slice s = part_of(group, part, parts);
    if (!scan_bounded<Score>(c, scorer, bounds, group.length, s.begin, s.end, s.ascii_end, scratch, worker, target,
                             take)) {
      return false;
    }
  }
  return true;
}

// The rows' k best from the parts' heaps (row r's parts are found[r * parts ..]).
template <class Score>
void merge_topk(std::vector<std::vector<Ranked<Score>>>& found, Size rows, Size parts, Size width,
                std::span<Index> indices, std::span<Score> scores) {
  std::vector<Ranked<Score>> merged;
  for (Size row = 0; row < rows && width > 0; ++row) {
    merged.clear();
    for (Size part = 0; part < parts; ++part) {
      const auto& h = found[row * parts + part];
      merged.insert(merged.end(), h.begin(), h.end());
    }
    std::partial_sort(merged.begin(), merged.begin() + static_cast<std::ptrdiff_t>(width), merged.end());
    for (Size i = 0; i < width; ++i) {
      indices[row * width + i] = merged[i].index;
      scores[row * width + i] = merged[i].score;
    }
  }
}

// One row's part of within() into `hits`, by the row's engine.
template <class Score>
bool within_row(const Collection& c, const Queries& q, Size row, Size part, Size parts, Score target,
                std::vector<std::pair<Index, Score>>& hits, Scratch<Score>& scratch, detail::Worker& worker) {
  const std::span<const Index> original = c.indices();
  LazyScorer scorer(c, q.text(row));
  auto take = [&](std::span<const Size> positions, std::span<const typename Rules<Score>::Raw> raw) {
    for (Size i = 0; i < raw.size(); ++i) {
      const Score s = Rules<Score>::score(raw[i]);
      if (Rules<Score>::reaches(s, target)) hits.emplace_back(original[positions[i]], s);
    }
  };
  const RowBounds bounds{q.histogram(row), q.length(row)};
  for (const LengthGroup& g : c.groups()) {
    if (!Rules<Score>::reaches(Rules<Score>::bound(bounds.length, g.length, c), target)) continue;
    const Slice s = part_of(g, part, parts);
    if (!scan_bounded<Score>(c, scorer, bounds, g.length, s.begin, s.end, s.ascii_end, scratch, worker,
                             [&] { return std::optional<Score>(target); }, take)) {
      return false;
    }
  }
  return true;
}

// The sparse result from the parts' hits, each row in choice order.
template <class Score>
void merge_within(std::vector<std::vector<std::pair<Index, Score>>>& found, Size rows, Size parts, Sparse<Score>& out) {
  out.indptr.assign(1, 0);
  out.indices.clear();
  out.scores.clear();
  std::vector<std::pair<Index, Score>> row_hits;
  for (Size row = 0; row < rows; ++row) {
    row_hits.clear();
    for (Size part = 0; part < parts; ++part) {
      auto& h = found[row * parts + part];
      row_hits.insert(row_hits.end(), h.begin(), h.end());
      std::vector<std::pair<Index, Score>>().swap(h);
    }
    std::sort(row_hits.begin(), row_hits.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [index, score] : row_hits) {
      out.indices.push_back(index);
      out.scores.push_back(score);
    }
    out.indptr.push_back(static_cast<Index>(out.indices.size()));
  }
}

// ---- Jaro-Winkler queries in blocks (jaro_winkler_block.h) ----

using JaroWinklerNarrow = detail::JaroWinklerBlock<std::uint16_t>;
using JaroWinklerWide = detail::JaroWinklerBlock<std::uint32_t>;

// Rows a search with bounds gives a block only when there are this many of
// a kind: a block costs about as much per choice as one row's engine, which
// bounds skip most choices of.
constexpr Size kMinJaroWinklerBlockRows = 8;

// Which rows go in blocks of the kinds Narrow and Wide (distance or
// Jaro-Winkler blocks): those of 1 to 16 code points in narrow blocks, of
// 17 to 32 in wide ones, each kind by increasing length, so that a block's
// lanes are alike and a length bound holds for all of them; every other
// row (and a kind with fewer than `min_rows` rows) goes alone, to its engine.
template <class Narrow, class Wide>
struct RowPlan {
  std::vector<Size> narrow, wide, alone;
  Size narrow_blocks = 0, wide_blocks = 0;

  RowPlan(const Queries& q, Size min_rows) {
    for (Size r = 0; r < q.size(); ++r) {
      const Size length = q.length(r);
      (Narrow::takes(length) ? narrow : Wide::takes(length) ? wide : alone).push_back(r);
    }
    for (std::vector<Size>* kind : {&narrow, &wide}) {
      if (kind->size() < min_rows) {
        alone.insert(alone.end(), kind->begin(), kind->end());
        kind->clear();
      }
      std::stable_sort(kind->begin(), kind->end(), [&](Size x, Size y) { return q.length(x) < q.length(y); });
    }
    narrow_blocks = (narrow.size() + Narrow::kLanes - 1) / Narrow::kLanes;
    wide_blocks = (wide.size() + Wide::kLanes - 1) / Wide::kLanes;
  }
  [[nodiscard]] Size units() const noexcept { return narrow_blocks + wide_blocks + alone.size(); }
  [[nodiscard]] Size blocked_rows() const noexcept { return narrow.size() + wide.size(); }

  // Runs on_block(Lane{}, its rows) or on_alone(row) for a unit.
  template <class OnBlock, class OnAlone>
  decltype(auto) visit(Size unit, OnBlock&& on_block, OnAlone&& on_alone) const {
    auto rows_of = [](const std::vector<Size>& rows, Size block, Size lanes) {
      const Size first = block * lanes;
      return std::span<const Size>(rows).subspan(first, std::min(lanes, rows.size() - first));
    };
    if (unit < narrow_blocks) return on_block(std::uint16_t{}, rows_of(narrow, unit, Narrow::kLanes));
    unit -= narrow_blocks;
    if (unit < wide_blocks) return on_block(std::uint32_t{}, rows_of(wide, unit, Wide::kLanes));
    return on_alone(alone[unit - wide_blocks]);
  }
};
using JaroWinklerPlan = RowPlan<JaroWinklerNarrow, JaroWinklerWide>;

// A JaroWinklerBlock of some rows (queries, or a self-join's choices), and
// the rows' own engines for the choices it does not take (longer than its
// texts).
template <class Lane>
class JaroWinklerBlockRows {
 public:
  using Block = detail::JaroWinklerBlock<Lane>;
  static constexpr Size kLanes = Block::kLanes;

  // texts[l], lengths[l] and histograms[l]: the prepared text of lane l, its
  // code points and its histogram.
  JaroWinklerBlockRows(const Collection& c, std::span<const std::string_view> texts, std::span<const Size> lengths,
                       std::span<const Histogram> histograms)
      : c_(c), texts_(texts), lengths_(lengths), histograms_(histograms), block_(texts, lengths, c.prefix_weight()) {}

  [[nodiscard]] Size size() const noexcept { return texts_.size(); }
  [[nodiscard]] Size length(Size lane) const noexcept { return lengths_[lane]; }
  // Whether some lane's length bound reaches `target` in a group of `length`.
  [[nodiscard]] bool any_may_reach(Size length, double target) const noexcept {
    for (Size l = 0; l < size(); ++l) {
      if (Rules<double>::reaches(Rules<double>::bound(lengths_[l], length, c_), target)) return true;
    }
    return false;
  }

  // Scores positions [begin, end) of a group of `length` code points, ASCII
  // up to ascii_end, a chunk at a time: sink.lanes(first, count, scores)
  // with scores[kLanes * i + l] for lane l from the block, or
  // sink.one(lane, first, scores) from a lane's engine. False when the
  // call was stopped.
  //
  // sink.targets(t) may set t[l] to the score lane l must reach to count
  // (its threshold, or its k-th best so far) and return true; a choice no
  // lane's target lets count may then give 0.0 in every lane instead of
  // its scores (0.0 is below every such target). It is asked once a chunk.
  template <class Sink>
  bool scan(Size length, Size begin, Size end, Size ascii_end, std::vector<double>& buffer, detail::Worker& worker,
            Sink&& sink) {
    const std::span<const std::string_view> views = c_.views();
    const bool by_block = length <= Block::kMaxText;
    buffer.resize(kChunk * (by_block ? kLanes : 1));
    for (Size l = 0; l < (by_block ? 1 : size()); ++l) {
      for (Size pos = begin; pos < end;) {
        const bool ascii = pos < ascii_end;
        const Size stop = std::min({end, ascii ? ascii_end : end, pos + kChunk});
        const Size count = stop - pos;
        if (by_block) {
          alignas(32) std::array<Lane, kLanes> need;
          std::array<double, kLanes> targets;
          const bool pruned = sink.targets(targets);
          if (pruned) block_.needs(length, targets, need.data());
          for (Size i = 0; i < count; ++i) {
            double* const lanes = buffer.data() + kLanes * i;
            const bool scored = pruned ? may_match(c_.histograms()[pos + i], need) &&
                                             block_.similarities(views[pos + i], length, ascii, need.data(), lanes)
                                       : block_.similarities(views[pos + i], length, ascii, nullptr, lanes);
            if (!scored) std::fill(lanes, lanes + kLanes, 0.0);
          }
          sink.lanes(pos, count, std::span<const double>(buffer.data(), count * kLanes));
        } else {
          const std::span<double> raw(buffer.data(), count);
          engine(l).score(views.subspan(pos, count), raw, ascii ? CandidateBytes::kAllAscii : CandidateBytes::kUnknown);
          sink.one(l, pos, std::span<const double>(raw));
        }
        pos = stop;
        if (!worker.checkpoint()) return false;
      }
    }
    return true;
  }

 private:
  // Whether some lane may have as many matches as it needs with a text of
  // histogram `h`: the matches are at most the counts the two share (see
  // Histogram), which no count of a text the block takes (at most kMaxText
  // code points) saturates.
  [[nodiscard]] bool may_match(const Histogram& h, const std::array<Lane, kLanes>& need) const noexcept {
    return any_shares_enough(histograms_, h, need.data());
  }
  const RowScorer& engine(Size lane) {
    if (engines_.empty()) engines_.resize(size());
    if (!engines_[lane]) engines_[lane].emplace(c_, texts_[lane]);
    return *engines_[lane];
  }
  const Collection& c_;
  std::span<const std::string_view> texts_;
  std::span<const Size> lengths_;
  std::span<const Histogram> histograms_;
  Block block_;
  std::vector<std::optional<RowScorer>> engines_;
};

// The queries of `rows`, as a block takes them.
template <class Lane>
struct BlockQueries {
  static constexpr Size kLanes = detail::JaroWinklerBlock<Lane>::kLanes;
  std::array<std::string_view, kLanes> texts{};
  std::array<Size, kLanes> lengths{};
  std::array<Histogram, kLanes> histograms{};
  Size count = 0;
  BlockQueries(const Queries& q, std::span<const Size> rows) : count(rows.size()) {
    for (Size l = 0; l < count; ++l) {
      texts[l] = q.text(rows[l]);
      lengths[l] = q.length(rows[l]);
      histograms[l] = q.histogram(rows[l]);
    }
  }
  [[nodiscard]] std::span<const Histogram> histogram_span() const noexcept { return {histograms.data(), count}; }
  [[nodiscard]] std::span<const std::string_view> text_span() const noexcept { return {texts.data(), count}; }
  [[nodiscard]] std::span<const Size> length_span() const noexcept { return {lengths.data(), count}; }
};

// Runs the plan's units, each cut into `parts` parts, on the call's
// threads: a block's tile by block_tile(Lane{}, rows, part, scratch,
// worker), a lone row's by row_tile(row, part, scratch, worker), each true
// when it finished; `scratch` is the thread's TileScratch.
template <class TileScratch, class Plan, class BlockTile, class RowTile>
Outcome run_plan(const Queries& q, const Plan& plan, Size parts, const Run& run, BlockTile&& block_tile,
                 RowTile&& row_tile) {
  const Size rows = q.size();
  detail::Workers workers(run, plan.units() * parts, rows * parts, parts, rows);
  return workers.run([&](Size t, detail::Worker& worker) {
    thread_local TileScratch scratch;
    const Size part = t % parts;
    Size count = 1;
    const bool finished = plan.visit(
        t / parts,
        [&](auto lane, std::span<const Size> block_rows) {
          count = block_rows.size();
          return block_tile(lane, block_rows, part, scratch, worker);
        },
        [&](Size row) { return row_tile(row, part, scratch, worker); });
    if (finished) worker.done(count);
  });
}

// The row engine's scratch within a tile's scratch.
template <class Score>
Scratch<Score>& row_scratch(Scratch<Score>& scratch) noexcept {
  return scratch;
}

// Runs a job whose tiles each fill what one part of one row found (a heap,
// or a list of hits): a block's tile by block_tile(lane, rows, part, parts,
// found, scratch, worker), a lone row's by row_tile(row, part, parts, what
// that part of the row found, the row engine's scratch, worker); then
// merge(found, parts) once every tile finished.
template <class Found, class TileScratch, class Plan, class BlockTile, class RowTile, class Merge>
Outcome gather_by_plan(const Collection& c, const Queries& q, const Plan& plan, const Run& run, BlockTile&& block_tile,
                       RowTile&& row_tile, Merge&& merge) {
  const Size parts = parts_for(plan.units(), c.size(), run.workers);
  std::vector<Found> found(q.size() * parts);
  const Outcome outcome = run_plan<TileScratch>(
      q, plan, parts, run,
      [&](auto lane, std::span<const Size> rows, Size part, TileScratch& scratch, detail::Worker& worker) {
        return block_tile(lane, rows, part, parts, found, scratch, worker);
      },
      [&](Size row, Size part, TileScratch& scratch, detail::Worker& worker) {
        return row_tile(row, part, parts, found[row * parts + part], row_scratch(scratch), worker);
      });
  if (outcome == Outcome::kDone) merge(found, parts);
  return outcome;
}

// top k by the plan, each block's tile by block_topk (as gather_by_plan()
// runs a block tile).
template <class Score, class TileScratch, class Plan, class BlockTopk>
Outcome topk_by_plan(const Collection& c, const Queries& q, const Plan& plan, Size width, std::span<Index> indices,
                     std::span<Score> scores, const Run& run, BlockTopk&& block_topk) {
  return gather_by_plan<std::vector<Ranked<Score>>, TileScratch>(
      c, q, plan, run, block_topk,
      [&](Size row, Size part, Size parts, std::vector<Ranked<Score>>& heap, Scratch<Score>& scratch,
          detail::Worker& worker) { return topk_row<Score>(c, q, row, part, parts, width, heap, scratch, worker); },
      [&](std::vector<std::vector<Ranked<Score>>>& found, Size parts) {
        merge_topk(found, q.size(), parts, width, indices, scores);
      });
}

// within() by the plan, each block's tile by block_within.
template <class Score, class TileScratch, class Plan, class BlockWithin>
Outcome within_by_plan(const Collection& c, const Queries& q, const Plan& plan, Score target, Sparse<Score>& out,
                       const Run& run, BlockWithin&& block_within) {
  return gather_by_plan<std::vector<std::pair<Index, Score>>, TileScratch>(
      c, q, plan, run, block_within,
      [&](Size row, Size part, Size parts, std::vector<std::pair<Index, Score>>& hits, Scratch<Score>& scratch,
          detail::Worker& worker) { return within_row<Score>(c, q, row, part, parts, target, hits, scratch, worker); },
      [&](std::vector<std::vector<std::pair<Index, Score>>>& found, Size parts) {
        merge_within(found, q.size(), parts, out);
      });
}

// A choice as the dense matrix visits them, in the order of the choices
// (the layout's order would scatter every row's writes).
struct ChoiceText {
  std::string_view text;
  Size length;
  bool ascii;
};
std::vector<ChoiceText> choices_in_order(const Collection& c) {
  std::vector<ChoiceText> out(c.size());
  const std::span<const Index> original = c.indices();
  for (const LengthGroup& g : c.groups()) {
    for (Size pos = g.begin; pos < g.end; ++pos) out[static_cast<Size>(original[pos])] = {c.views()[pos], g.length, pos < g.ascii_end};
  }
  return out;
}

// One block's part of all(): every score of its rows, choices
// [begin, end) of the choices' order.
template <class Lane>
bool all_jaro_winkler_block(const Collection& c, const Queries& q, std::span<const ChoiceText> choices,
                            std::span<const Size> rows, Size part, Size parts, std::span<double> out,
                            Scratch<double>& scratch, detail::Worker& worker) {
  using Block = detail::JaroWinklerBlock<Lane>;
  const BlockQueries<Lane> queries(q, rows);
  const Block block(queries.text_span(), queries.length_span(), c.prefix_weight());
  const Size n = c.size();
  const Size begin = n * part / parts;
  const Size end = n * (part + 1) / parts;
  alignas(32) std::array<double, Block::kLanes> lanes;
  scratch.positions.clear();  // the choices longer than the block's texts
  for (Size j = begin; j < end; ++j) {
    const ChoiceText& choice = choices[j];
    if (choice.length > Block::kMaxText) {
      scratch.positions.push_back(j);
    } else {
      (void)block.similarities(choice.text, choice.length, choice.ascii, nullptr, lanes.data());
      for (Size l = 0; l < rows.size(); ++l) out[rows[l] * n + j] = lanes[l];
    }
    if ((j - begin) % kChunk == kChunk - 1 && !worker.checkpoint()) return false;
  }
  if (scratch.positions.empty()) return true;
  scratch.texts.clear();
  for (const Size j : scratch.positions) scratch.texts.push_back(choices[j].text);
  scratch.buffer.resize(kChunk);
  for (Size l = 0; l < rows.size(); ++l) {
    const RowScorer scorer(c, queries.texts[l]);
    for (Size at = 0; at < scratch.texts.size(); at += kChunk) {
      const Size count = std::min(kChunk, scratch.texts.size() - at);
      const std::span<double> raw(scratch.buffer.data(), count);
      scorer.score(std::span<const std::string_view>(scratch.texts).subspan(at, count), raw, CandidateBytes::kUnknown);
      for (Size i = 0; i < count; ++i) out[rows[l] * n + scratch.positions[at + i]] = raw[i];
      if (!worker.checkpoint()) return false;
    }
  }
  return true;
}

// One row's part of all(), by its engine.
bool all_jaro_winkler_row(const Collection& c, const Queries& q, Size row, Size part, Size parts,
                          std::span<double> out, Scratch<double>& scratch, detail::Worker& worker) {
  const RowScorer scorer(c, q.text(row));
  const std::span<const Index> original = c.indices();
  const Size n = c.size();
  double* const line = out.data() + row * n;
  auto take = [&](Size first, std::span<const double> raw) {
    for (Size i = 0; i < raw.size(); ++i) line[static_cast<Size>(original[first + i])] = raw[i];
  };
  // Every position is scored: the engine gets long runs, and tells ASCII
  // choices apart itself.
  const Size begin = n * part / parts;
  const Size end = n * (part + 1) / parts;
  return scan<double>(c, scorer, begin, end, begin, scratch.buffer, worker, take);
}

// One block's part of topk(): each lane's heap, groups visited best lane
// bound first, a group skipped when no lane's bound can still enter its heap.
template <class Lane>
bool topk_jaro_winkler_block(const Collection& c, const Queries& q, std::span<const Size> rows, Size part,
                             Size parts, Size width, std::vector<std::vector<Ranked<double>>>& found,
                             Scratch<double>& scratch, detail::Worker& worker) {
  constexpr Size kLanes = detail::JaroWinklerBlock<Lane>::kLanes;
  const BlockQueries<Lane> queries(q, rows);
  JaroWinklerBlockRows<Lane> block(c, queries.text_span(), queries.length_span(), queries.histogram_span());
  std::array<std::vector<Ranked<double>>*, kLanes> heaps{};
  for (Size l = 0; l < rows.size(); ++l) {
    heaps[l] = &found[rows[l] * parts + part];
    heaps[l]->reserve(width);
  }
  struct Sink {
    const std::array<std::vector<Ranked<double>>*, kLanes>& heaps;
    Size used;
    Size width;
    std::span<const Index> original;
    void lanes(Size first, Size count, std::span<const double> scores) const {
      for (Size i = 0; i < count; ++i) {
        for (Size l = 0; l < used; ++l) offer(*heaps[l], width, Ranked<double>{scores[kLanes * i + l], original[first + i]});
      }
    }
    void one(Size lane, Size first, std::span<const double> scores) const {
      for (Size i = 0; i < scores.size(); ++i) offer(*heaps[lane], width, Ranked<double>{scores[i], original[first + i]});
    }
    // A lane whose heap is not full takes any score.
    bool targets(std::array<double, kLanes>& t) const {
      t.fill(0.0);
      bool any = false;
      for (Size l = 0; l < used; ++l) {
        if (heaps[l]->size() < width) continue;
        t[l] = heaps[l]->front().score;
        any = true;
      }
      return any;
    }
  } sink{heaps, rows.size(), width, c.indices()};
  const std::span<const LengthGroup> groups = c.groups();
  scratch.groups.clear();
  for (Size g = 0; g < groups.size(); ++g) {
    double best = 0.0;
    for (Size l = 0; l < rows.size(); ++l) best = std::max(best, Rules<double>::bound(block.length(l), groups[g].length, c));
    scratch.groups.emplace_back(best, g);
  }
  std::stable_sort(scratch.groups.begin(), scratch.groups.end(),
                   [](const auto& x, const auto& y) { return x.first > y.first; });
  // A choice no better than a lane's k-th best cannot enter; one as good
  // can, when its index is lower.
  auto may_enter = [&](Size length) {
    for (Size l = 0; l < rows.size(); ++l) {
      if (heaps[l]->size() < width) return true;
      if (Rules<double>::reaches(Rules<double>::bound(block.length(l), length, c), heaps[l]->front().score)) return true;
    }
    return false;
  };
  for (const auto& [best, g] : scratch.groups) {
    if (!may_enter(groups[g].length)) continue;
    const Slice s = part_of(groups[g], part, parts);
    if (!block.scan(groups[g].length, s.begin, s.end, s.ascii_end, scratch.buffer, worker, sink)) return false;
  }
  return true;
}

// One block's part of within(): the scores of its lanes that reach `target`.
template <class Lane>
bool within_jaro_winkler_block(const Collection& c, const Queries& q, std::span<const Size> rows, Size part,
                               Size parts, double target, std::vector<std::vector<std::pair<Index, double>>>& found,
                               Scratch<double>& scratch, detail::Worker& worker) {
  constexpr Size kLanes = detail::JaroWinklerBlock<Lane>::kLanes;
  const BlockQueries<Lane> queries(q, rows);
  JaroWinklerBlockRows<Lane> block(c, queries.text_span(), queries.length_span(), queries.histogram_span());
  std::array<std::vector<std::pair<Index, double>>*, kLanes> hits{};
  for (Size l = 0; l < rows.size(); ++l) hits[l] = &found[rows[l] * parts + part];
  struct Sink {
    const std::array<std::vector<std::pair<Index, double>>*, kLanes>& hits;
    Size used;
    double target;
    std::span<const Index> original;
    void lanes(Size first, Size count, std::span<const double> scores) const {
      for (Size i = 0; i < count; ++i) {
        for (Size l = 0; l < used; ++l) {
          if (Rules<double>::reaches(scores[kLanes * i + l], target)) hits[l]->emplace_back(original[first + i], scores[kLanes * i + l]);
        }
      }
    }
    void one(Size lane, Size first, std::span<const double> scores) const {
      for (Size i = 0; i < scores.size(); ++i) {
        if (Rules<double>::reaches(scores[i], target)) hits[lane]->emplace_back(original[first + i], scores[i]);
      }
    }
    bool targets(std::array<double, kLanes>& t) const {
      t.fill(target);
      return target > 0.0;
    }
  } sink{hits, rows.size(), target, c.indices()};
  for (const LengthGroup& g : c.groups()) {
    if (!block.any_may_reach(g.length, target)) continue;
    const Slice s = part_of(g, part, parts);
    if (!block.scan(g.length, s.begin, s.end, s.ascii_end, scratch.buffer, worker, sink)) return false;
  }
  return true;
}

// One block of a self-join's rows (layout positions, increasing, each of a
// length the block takes): each lane's pairs with the positions after its
// own that reach `target`, handed to push(index, index, score). Groups
// come by increasing length: once no lane's bound reaches in a group at
// least as long as every lane, none does in any longer one.
template <class Lane, class Push>
bool pairs_jaro_winkler_block(const Collection& c, std::span<const Size> positions, double target,
                              Scratch<double>& scratch, detail::Worker& worker, Push&& push) {
  constexpr Size kLanes = detail::JaroWinklerBlock<Lane>::kLanes;
  const std::span<const LengthGroup> groups = c.groups();
  const std::span<const Index> original = c.indices();
  std::array<std::string_view, kLanes> texts{};
  std::array<Size, kLanes> lengths{};
  std::array<Histogram, kLanes> histograms{};
  Size longest = 0;
  for (Size l = 0; l < positions.size(); ++l) {
    texts[l] = c.views()[positions[l]];
    histograms[l] = c.histograms()[positions[l]];
    lengths[l] = groups[c.group_of(positions[l])].length;
    longest = std::max(longest, lengths[l]);
  }
  JaroWinklerBlockRows<Lane> block(c, std::span<const std::string_view>(texts.data(), positions.size()),
                                   std::span<const Size>(lengths.data(), positions.size()),
                                   std::span<const Histogram>(histograms.data(), positions.size()));
  struct Sink {
    std::span<const Size> rows;
    std::span<const Index> original;
    double target;
    Push& push;
    void take(Size lane, Size pos, double score) const {
      if (pos > rows[lane] && Rules<double>::reaches(score, target)) push(original[rows[lane]], original[pos], score);
    }
    void lanes(Size first, Size count, std::span<const double> scores) const {
      for (Size i = 0; i < count; ++i) {
        for (Size l = 0; l < rows.size(); ++l) take(l, first + i, scores[kLanes * i + l]);
      }
    }
    void one(Size lane, Size first, std::span<const double> scores) const {
      for (Size i = 0; i < scores.size(); ++i) take(lane, first + i, scores[i]);
    }
    bool targets(std::array<double, kLanes>& t) const {
      t.fill(target);
      return target > 0.0;
    }
  } sink{positions, original, target, push};
  for (Size g = c.group_of(positions[0]); g < groups.size(); ++g) {
    if (!block.any_may_reach(groups[g].length, target)) {
      if (groups[g].length >= longest) break;
      continue;
    }
    const Size begin = std::max(groups[g].begin, positions[0] + 1);
    if (begin >= groups[g].end) continue;
    if (!block.scan(groups[g].length, begin, groups[g].end, std::max(groups[g].ascii_end, begin), scratch.buffer,
                    worker, sink)) {
      return false;
    }
  }
  return true;
}

// The rows of a self-join's tile that blocks take, narrow ones sixteen and
// wide ones eight at a time; `alone` gets the others. False when the call
// was stopped.
template <class Push>
bool pairs_jaro_winkler_blocks(const Collection& c, Size first_row, Size last_row, double target,
                               Scratch<double>& scratch, detail::Worker& worker, std::vector<Size>& alone,
                               Push&& push) {
  std::vector<Size> narrow, wide;
  for (Size a = first_row; a < last_row; ++a) {
    const Size length = c.groups()[c.group_of(a)].length;
    (JaroWinklerNarrow::takes(length) ? narrow : JaroWinklerWide::takes(length) ? wide : alone).push_back(a);
  }
  for (Size at = 0; at < narrow.size(); at += JaroWinklerNarrow::kLanes) {
    const std::span<const Size> rows =
        std::span<const Size>(narrow).subspan(at, std::min(JaroWinklerNarrow::kLanes, narrow.size() - at));
    if (!pairs_jaro_winkler_block<std::uint16_t>(c, rows, target, scratch, worker, push)) return false;
  }
  for (Size at = 0; at < wide.size(); at += JaroWinklerWide::kLanes) {
    const std::span<const Size> rows =
        std::span<const Size>(wide).subspan(at, std::min(JaroWinklerWide::kLanes, wide.size() - at));
    if (!pairs_jaro_winkler_block<std::uint32_t>(c, rows, target, scratch, worker, push)) return false;
  }
  return true;
}

// all() for a Jaro-Winkler collection on a machine with JaroWinklerBlock.
Outcome all_jaro_winkler_in_blocks(const Collection& c, const Queries& q, std::span<double> out, const Run& run) {
  const JaroWinklerPlan plan(q, 1);
  const std::vector<ChoiceText> choices = choices_in_order(c);
  const Size parts = parts_for(plan.units(), c.size(), run.workers);
  return run_plan<Scratch<double>>(
      q, plan, parts, run,
      [&](auto lane, std::span<const Size> rows, Size part, Scratch<double>& scratch, detail::Worker& worker) {
        return all_jaro_winkler_block<decltype(lane)>(c, q, choices, rows, part, parts, out, scratch, worker);
      },
      [&](Size row, Size part, Scratch<double>& scratch, detail::Worker& worker) {
        return all_jaro_winkler_row(c, q, row, part, parts, out, scratch, worker);
      });
}

Outcome topk_jaro_winkler_in_blocks(const Collection& c, const Queries& q, const JaroWinklerPlan& plan, Size width,
                                    std::span<Index> indices, std::span<double> scores, const Run& run) {
  return topk_by_plan<double, Scratch<double>>(
      c, q, plan, width, indices, scores, run,
      [&](auto lane, std::span<const Size> rows, Size part, Size parts, auto& found, Scratch<double>& scratch,
          detail::Worker& worker) {
        return topk_jaro_winkler_block<decltype(lane)>(c, q, rows, part, parts, width, found, scratch, worker);
      });
}

Outcome within_jaro_winkler_in_blocks(const Collection& c, const Queries& q, const JaroWinklerPlan& plan,
                                      double target, Sparse<double>& out, const Run& run) {
  return within_by_plan<double, Scratch<double>>(
      c, q, plan, target, out, run,
      [&](auto lane, std::span<const Size> rows, Size part, Size parts, auto& found, Scratch<double>& scratch,
          detail::Worker& worker) {
        return within_jaro_winkler_block<decltype(lane)>(c, q, rows, part, parts, target, found, scratch, worker);
      });
}

// ---- Distance queries in blocks (query_block.h) ----

using NarrowBlock = detail::QueryBlock<std::uint16_t>;
using WideBlock = detail::QueryBlock<std::uint32_t>;

// The code points of the layout's non-ASCII choices that a block can take,
// decoded once per call rather than once per block.
class DecodedChoices {
 public:
  explicit DecodedChoices(const Collection& c) : offsets_(c.size() + 1, 0) {
    const std::span<const std::string_view> views = c.views();
    for (const LengthGroup& g : c.groups()) {
      for (Size pos = g.begin; pos < g.end; ++pos) {
        if (pos >= g.ascii_end && g.length <= NarrowBlock::kMaxText) {
          const std::string_view v = views[pos];
          for (Size i = 0; i < v.size();) points_.push_back(quillmatch::detail::decode_utf8(v, i));
        }
        offsets_[pos + 1] = points_.size();
      }
    }
  }
  [[nodiscard]] std::span<const char32_t> at(Size pos) const noexcept {
    return std::span<const char32_t>(points_).subspan(offsets_[pos], offsets_[pos + 1] - offsets_[pos]);
  }

 private:
  std::vector<char32_t> points_;
  std::vector<Size> offsets_;
};

using BlockPlan = RowPlan<NarrowBlock, WideBlock>;

// Each lane's target: a lane takes a distance at most limit[l]; score[l]
// is the same clamped to the lane's width (which holds every distance of a
// text the block takes), small[l] clamped to 255 for
// QueryBlock::may_reach (0 for unused lanes).
template <class Lane>
struct LaneTargets {
  static constexpr Size kLanes = detail::QueryBlock<Lane>::kLanes;
  std::array<Size, kLanes> limit{};
  alignas(32) std::array<Lane, kLanes> score{};
  alignas(16) std::array<std::uint8_t, 16> small{};
  void set(Size lane, Size value) noexcept {
    limit[lane] = value;
    score[lane] = static_cast<Lane>(std::min<Size>(value, std::numeric_limits<Lane>::max()));
    small[lane] = static_cast<std::uint8_t>(std::min<Size>(value, 255));
  }
};

// A block and what its tile needs of its queries: text, length and
// histogram of each lane's.
template <class Lane>
struct Block {
  using Kernel = detail::QueryBlock<Lane>;
  Size count = 0;
  std::array<std::string_view, Kernel::kLanes> texts{};
  std::array<Size, Kernel::kLanes> lengths{};
  std::array<const Histogram*, Kernel::kLanes> histograms{};
  std::unique_ptr<Kernel> kernel;
  // For a self-join: lane l takes only positions after its own, first + l.
  static constexpr Size kAnywhere = ~Size{0};
  Size first = kAnywhere;

  // The queries of these rows.
  Block(const Collection& c, const Queries& q, std::span<const Size> rows) : count(rows.size()) {
    for (Size l = 0; l < count; ++l) {
      texts[l] = q.text(rows[l]);
      lengths[l] = q.length(rows[l]);
      histograms[l] = &q.histogram(rows[l]);
    }
    make_kernel(c);
  }
  // The choices at layout positions [first, first + count), as queries.
  Block(const Collection& c, Size first_position, Size n) : count(n), first(first_position) {
    for (Size l = 0; l < count; ++l) {
      texts[l] = c.views()[first + l];
      lengths[l] = c.groups()[c.group_of(first + l)].length;
      histograms[l] = &c.histograms()[first + l];
    }
    make_kernel(c);
  }
  // The lanes that may take position `pos`.
  [[nodiscard]] detail::LaneSet lanes_for(Size pos) const noexcept {
    if (first == kAnywhere) return kernel->used();
    const Size after = pos > first ? pos - first : 0;  // lanes l < after
    return after >= count ? kernel->used() : (detail::LaneSet{1} << after) - 1;
  }
  // Whether some lane's length bound lets it reach its target in a group of `length`.
  [[nodiscard]] bool any_may_reach(Size length, const LaneTargets<Lane>& t) const noexcept {
    for (Size l = 0; l < count; ++l) {
      const Size d = lengths[l] > length ? lengths[l] - length : length - lengths[l];
      if (d <= t.limit[l]) return true;
    }
    return false;
  }

 private:
  void make_kernel(const Collection& c) {
    kernel = std::make_unique<Kernel>(std::span<const std::string_view>(texts.data(), count),
                                      std::span<const Size>(lengths.data(), count), c.measure() == Measure::kOsa);
  }
};

// Scores the positions of `s` (a slice of a group of `length` code points,
// at most the kernel's kMaxText) with the block, and calls take(lane,
// position, distance) for each lane whose distance is at most its target.
// When `bounded`, a choice whose histogram bound no lane's target allows is
// not scored. False when the call was stopped.
template <class Lane, class Take>
bool scan_block(const Collection& c, const DecodedChoices& decoded, const Block<Lane>& block, Size length, Slice s,
                const LaneTargets<Lane>& targets, bool bounded, std::vector<std::uint16_t>& codes, Size& since,
                detail::Worker& worker, Take&& take) {
  const std::span<const std::string_view> views = c.views();
  const std::span<const Histogram> histograms = c.histograms();
  using Kernel = detail::QueryBlock<Lane>;
  alignas(32) std::array<Lane, Kernel::kLanes> got, got_next;
  auto keep = [&](Size pos, detail::LaneSet lanes, const std::array<Lane, Kernel::kLanes>& d) {
    for (; lanes != 0; lanes &= lanes - 1) {
      const Size l = static_cast<Size>(__builtin_ctz(lanes));
      if (d[l] <= targets.score[l]) take(l, pos, static_cast<Distance>(d[l]));
    }
  };
  auto score_one = [&](Size pos) {
    if (pos < s.ascii_end) {
      block.kernel->distances(views[pos], got.data());
    } else {
      block.kernel->distances(decoded.at(pos), got.data(), codes);
    }
  };
  // Choices are scored two at a time (every choice of a group has the
  // group's length), the first held back until a second of its kind
  // (ASCII or not) comes; the lanes' targets only tighten meanwhile.
  constexpr Size kNone = ~Size{0};
  Size held = kNone;
  detail::LaneSet held_lanes = 0;
  for (Size pos = s.begin; pos < s.end; ++pos) {
    if (++since == kChunk) {
      since = 0;
      if (!worker.checkpoint()) return false;
    }
    detail::LaneSet lanes = block.lanes_for(pos);
    if (bounded) lanes &= block.kernel->may_reach(histograms[pos], length, targets.small.data());
    if (lanes == 0) continue;
    const bool ascii = pos < s.ascii_end;
    if (held == kNone || (held < s.ascii_end) != ascii) {
      if (held != kNone) {
        score_one(held);
        keep(held, held_lanes, got);
      }
      held = pos;
      held_lanes = lanes;
      continue;
    }
    if (ascii) {
      block.kernel->distances(views[held], views[pos], got.data(), got_next.data());
    } else {
      block.kernel->distances(decoded.at(held), decoded.at(pos), got.data(), got_next.data(), codes);
    }
    keep(held, held_lanes, got);
    keep(pos, lanes, got_next);
    held = kNone;
  }
  if (held != kNone) {
    score_one(held);
    keep(held, held_lanes, got);
  }
  return true;
}

// The groups a block can take (at most kMaxText code points) and those
// left to its rows' engines.
template <class Lane>
bool block_takes(const LengthGroup& g) noexcept {
  return g.length <= detail::QueryBlock<Lane>::kMaxText;
}

// Scores a slice of a group for a block's lanes: by the block when it takes
// the group, else by each lane's engine, with the same bounds; calls
// take(lane, position, distance) for each distance within its lane's target.
template <class Lane, class Take>
bool scan_group(const Collection& c, const DecodedChoices& decoded, const Block<Lane>& block,
                const LengthGroup& group, Slice s, const LaneTargets<Lane>& targets, Scratch<Distance>& scratch,
                std::vector<std::uint16_t>& codes, Size& since, detail::Worker& worker, Take&& take) {
  if (block_takes<Lane>(group)) {
    return scan_block<Lane>(c, decoded, block, group.length, s, targets, true, codes, since, worker, take);
  }
  for (Size l = 0; l < block.count; ++l) {
    LazyScorer scorer(c, block.texts[l]);
    const RowBounds bounds{*block.histograms[l], block.lengths[l]};
    auto target = [&]() -> std::optional<Distance> {
      if (targets.limit[l] >= kMaxLength) return std::nullopt;
      return static_cast<Distance>(targets.limit[l]);
    };
    auto take_run = [&](std::span<const Size> positions, std::span<const Size> raw) {
      for (Size i = 0; i < raw.size(); ++i) {
        if (raw[i] <= targets.limit[l] && (block.lanes_for(positions[i]) >> l & 1) != 0) {
          take(l, positions[i], static_cast<Distance>(raw[i]));
        }
      }
    };
    if (!scan_bounded<Distance>(c, scorer, bounds, group.length, s.begin, s.end, s.ascii_end, scratch, worker, target,
                                take_run)) {
      return false;
    }
  }
  return true;
}

// The groups in the order a block should visit them: by the smallest
// length bound of any lane.
template <class Lane>
void order_groups_for(const Collection& c, const Block<Lane>& block, std::vector<std::pair<Distance, Size>>& out) {
  out.clear();
  const std::span<const LengthGroup> groups = c.groups();
  for (Size g = 0; g < groups.size(); ++g) {
    Distance best = std::numeric_limits<Distance>::max();
    for (Size l = 0; l < block.count; ++l) best = std::min(best, Rules<Distance>::bound(block.lengths[l], groups[g].length, c));
    out.emplace_back(best, g);
  }
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
}

// A block's tile of a search that keeps the distances within each lane's
// target: the lanes start at start(lane) and take(lane, position,
// distance, targets) may tighten them. Groups go by the smallest length
// bound of any lane, so that a top k's targets tighten early.
template <class Lane, class Start, class Take>
bool search_block(const Collection& c, const Queries& q, const DecodedChoices& decoded, std::span<const Size> rows,
                  Size part, Size parts, Scratch<Distance>& scratch, std::vector<std::uint16_t>& codes,
                  detail::Worker& worker, Start&& start, Take&& take) {
  const Block<Lane> block(c, q, rows);
  LaneTargets<Lane> targets;
  for (Size l = 0; l < rows.size(); ++l) targets.set(l, start(l));
  auto take_one = [&](Size l, Size pos, Distance d) { take(l, pos, d, targets); };
  order_groups_for<Lane>(c, block, scratch.groups);
  Size since = 0;
  for (const auto& [bound, g] : scratch.groups) {
    const LengthGroup& group = c.groups()[g];
    Size loosest = 0;
    for (Size l = 0; l < rows.size(); ++l) loosest = std::max(loosest, targets.limit[l]);
    // Groups come by increasing smallest bound, and targets only tighten.
    if (static_cast<Size>(bound) > loosest) break;
    if (!block.any_may_reach(group.length, targets)) continue;
    if (!scan_group(c, decoded, block, group, part_of(group, part, parts), targets, scratch, codes, since, worker,
                    take_one)) {
      return false;
    }
  }
  return true;
}

// One tile of a top k for a block: each lane's part of its row's k best
// into found[row * parts + part].
template <class Lane>
bool topk_block(const Collection& c, const Queries& q, const DecodedChoices& decoded, std::span<const Size> rows,
                Size part, Size parts, Size width, std::vector<std::vector<Ranked<Distance>>>& found,
                Scratch<Distance>& scratch, std::vector<std::uint16_t>& codes, detail::Worker& worker) {
  const std::span<const Index> original = c.indices();
  for (const Size row : rows) found[row * parts + part].reserve(width);
  return search_block<Lane>(
      c, q, decoded, rows, part, parts, scratch, codes, worker, [](Size) { return std::numeric_limits<Size>::max(); },
      [&](Size l, Size pos, Distance d, LaneTargets<Lane>& targets) {
        std::vector<Ranked<Distance>>& heap = found[rows[l] * parts + part];
        offer(heap, width, Ranked<Distance>{d, original[pos]});
        // A choice no better than the k-th best cannot enter; one as good
        // can, when its index is lower.
        if (heap.size() == width) targets.set(l, static_cast<Size>(heap.front().score));
      });
}

// One tile of within() for a block: each lane's hits into found[row * parts + part].
template <class Lane>
bool within_block(const Collection& c, const Queries& q, const DecodedChoices& decoded, std::span<const Size> rows,
                  Size part, Size parts, Distance target, std::vector<std::vector<std::pair<Index, Distance>>>& found,
                  Scratch<Distance>& scratch, std::vector<std::uint16_t>& codes, detail::Worker& worker) {
  const std::span<const Index> original = c.indices();
  return search_block<Lane>(
      c, q, decoded, rows, part, parts, scratch, codes, worker, [&](Size) { return static_cast<Size>(target); },
      [&](Size l, Size pos, Distance d, LaneTargets<Lane>&) {
        found[rows[l] * parts + part].emplace_back(original[pos], d);
      });
}

// One block of a self-join: the choices at layout positions [first, first
// + count) as the lanes' queries, each against the positions after its own,
// within `target`; take(lane, position, distance) for each pair found.
template <class Lane, class Take>
bool pairs_block(const Collection& c, const DecodedChoices& decoded, Size first, Size count, Distance target,
                 Scratch<Distance>& scratch, std::vector<std::uint16_t>& codes, detail::Worker& worker, Take&& take) {
  const Block<Lane> block(c, first, count);
  LaneTargets<Lane> targets;
  for (Size l = 0; l < count; ++l) targets.set(l, static_cast<Size>(target));
  const Size longest = *std::max_element(block.lengths.begin(), block.lengths.begin() + static_cast<std::ptrdiff_t>(count));
  const std::span<const LengthGroup> groups = c.groups();
  Size since = 0;
  // Groups by increasing length from the first lane's: past the longest
  // lane, the length bound only grows.
  for (Size g = c.group_of(first); g < groups.size(); ++g) {
    if (!block.any_may_reach(groups[g].length, targets)) {
      if (groups[g].length > longest) break;
      continue;
    }
    const Size begin = std::max(groups[g].begin, first + 1);
    if (begin >= groups[g].end) continue;
    const Slice s{begin, groups[g].end, std::clamp(groups[g].ascii_end, begin, groups[g].end)};
    if (!scan_group(c, decoded, block, groups[g], s, targets, scratch, codes, since, worker, take)) return false;
  }
  return true;
}

// A tile of a self-join in blocks: the choices [first, last) of the
// layout in one narrow block, or in wide ones of eight; nothing (absent)
// when their lengths do not all fit a lane. take(position a, position b,
// distance) for each pair a < b found.
template <class Take>
std::optional<bool> pairs_in_blocks(const Collection& c, const DecodedChoices& decoded, Size first, Size last,
                                    Distance target, Scratch<Distance>& scratch, std::vector<std::uint16_t>& codes,
                                    detail::Worker& worker, Take&& take) {
  const Size shortest = c.groups()[c.group_of(first)].length;
  const Size longest = c.groups()[c.group_of(last - 1)].length;
  if (!NarrowBlock::takes(shortest) || !WideBlock::takes(longest)) return std::nullopt;
  auto run_blocks = [&]<class Lane>(std::type_identity<Lane>) {
    for (Size at = first; at < last; at += detail::QueryBlock<Lane>::kLanes) {
      const Size count = std::min(last - at, detail::QueryBlock<Lane>::kLanes);
      auto take_lane = [&](Size l, Size pos, Distance d) { take(at + l, pos, d); };
      if (!pairs_block<Lane>(c, decoded, at, count, target, scratch, codes, worker, take_lane)) return false;
    }
    return true;
  };
  if (NarrowBlock::takes(longest)) return run_blocks(std::type_identity<std::uint16_t>{});
  return run_blocks(std::type_identity<std::uint32_t>{});
}

// One tile of all() for a block: every choice a block takes by the block,
// the rest by the rows' engines, gathered once.
template <class Lane>
bool all_block(const Collection& c, const Queries& q, const DecodedChoices& decoded, std::span<const Size> rows,
               Size part, Size parts, std::span<Distance> out, Scratch<Distance>& scratch,
               std::vector<std::uint16_t>& codes, detail::Worker& worker) {
  const Block<Lane> block(c, q, rows);
  const Size n = c.size();
  const std::span<const Index> original = c.indices();
  const std::span<const std::string_view> views = c.views();
  LaneTargets<Lane> targets;
  for (Size l = 0; l < rows.size(); ++l) targets.set(l, std::numeric_limits<Size>::max());
  auto take = [&](Size l, Size pos, Distance d) { out[rows[l] * n + static_cast<Size>(original[pos])] = d; };
  scratch.positions.clear();
  scratch.texts.clear();
  Size since = 0;
  for (const LengthGroup& group : c.groups()) {
    const Slice s = part_of(group, part, parts);
    if (block_takes<Lane>(group)) {
      if (!scan_block<Lane>(c, decoded, block, group.length, s, targets, false, codes, since, worker, take)) return false;
      continue;
    }
    for (Size pos = s.begin; pos < s.end; ++pos) {
      scratch.positions.push_back(pos);
      scratch.texts.push_back(views[pos]);
    }
  }
  scratch.buffer.resize(kChunk);
  for (const Size row : rows) {
    if (scratch.positions.empty()) break;
    const RowScorer scorer(c, q.text(row));
    Distance* const line = out.data() + row * n;
    for (Size at = 0; at < scratch.positions.size(); at += kChunk) {
      const Size count = std::min(kChunk, scratch.positions.size() - at);
      const std::span<Size> raw(scratch.buffer.data(), count);
      scorer.score(std::span<const std::string_view>(scratch.texts).subspan(at, count), raw, CandidateBytes::kUnknown);
      for (Size i = 0; i < count; ++i) line[static_cast<Size>(original[scratch.positions[at + i]])] = static_cast<Distance>(raw[i]);
      if (!worker.checkpoint()) return false;
    }
  }
  return worker.checkpoint();
}

// One row's line of all() by its engine.
template <class Score>
bool all_row(const Collection& c, const Queries& q, Size row, Size part, Size parts, std::span<Score> out,
             Scratch<Score>& scratch, detail::Worker& worker) {
  const Size n = c.size();
  const std::span<const Index> original = c.indices();
  const RowScorer scorer(c, q.text(row));
  Score* const line = out.data() + row * n;
  auto take = [&](Size first, std::span<const typename Rules<Score>::Raw> raw) {
    for (Size i = 0; i < raw.size(); ++i) line[static_cast<Size>(original[first + i])] = Rules<Score>::score(raw[i]);
  };
  // Every position is scored: no group bounds, so the engine gets long
  // runs, and it tells ASCII choices apart itself.
  const Size begin = n * part / parts;
  const Size end = n * (part + 1) / parts;
  return scan<Score>(c, scorer, begin, end, begin, scratch.buffer, worker, take);
}

// Rows a kind of block needs before a top k or within() puts them in
// blocks: a block filters a choice only when none of its lanes can reach,
// which pays once it scores several rows in one pass.
constexpr Size kMinBlockRows = 4;

// Per-thread scratch of the block tiles.
struct BlockScratch {
  Scratch<Distance> rows;
  std::vector<std::uint16_t> codes;
};

Scratch<Distance>& row_scratch(BlockScratch& scratch) noexcept { return scratch.rows; }

Outcome topk_in_blocks(const Collection& c, const Queries& q, const BlockPlan& plan, Size width,
                       std::span<Index> indices, std::span<Distance> scores, const Run& run) {
  const DecodedChoices decoded(c);
  return topk_by_plan<Distance, BlockScratch>(
      c, q, plan, width, indices, scores, run,
      [&]<class Lane>(Lane, std::span<const Size> rows, Size part, Size parts, auto& found, BlockScratch& scratch,
                      detail::Worker& worker) {
        return topk_block<Lane>(c, q, decoded, rows, part, parts, width, found, scratch.rows, scratch.codes, worker);
      });
}

Outcome within_in_blocks(const Collection& c, const Queries& q, const BlockPlan& plan, Distance target,
                         Sparse<Distance>& out, const Run& run) {
  const DecodedChoices decoded(c);
  return within_by_plan<Distance, BlockScratch>(
      c, q, plan, target, out, run,
      [&]<class Lane>(Lane, std::span<const Size> rows, Size part, Size parts, auto& found, BlockScratch& scratch,
                      detail::Worker& worker) {
        return within_block<Lane>(c, q, decoded, rows, part, parts, target, found, scratch.rows, scratch.codes,
                                  worker);
      });
}

// all() for a distance collection on a machine with QueryBlock: the queries
// of up to 32 code points sixteen or eight at a time, against every choice
// of up to kMaxText code points; every other (query, choice) by its row's
// engine.
Outcome all_in_blocks(const Collection& c, const Queries& q, std::span<Distance> out, const Run& run) {
  const BlockPlan plan(q, 1);
  const DecodedChoices decoded(c);
  const Size parts = parts_for(plan.units(), c.size(), run.workers);
  return run_plan<BlockScratch>(
      q, plan, parts, run,
      [&]<class Lane>(Lane, std::span<const Size> rows, Size part, BlockScratch& scratch,
                      detail::Worker& worker) {
        return all_block<Lane>(c, q, decoded, rows, part, parts, out, scratch.rows, scratch.codes, worker);
      },
      [&](Size row, Size part, BlockScratch& scratch, detail::Worker& worker) {
        return all_row<Distance>(c, q, row, part, parts, out, scratch.rows, worker);
      });
}

}  // namespace

template <class Score>
Outcome topk(const Collection& c, const Queries& q, Size k, std::span<Index> indices, std::span<Score> scores,
             const Run& run) {
  check_measure<Score>(c);
  const Size n = c.size();
  const Size width = std::min(k, n);
  const Size rows = q.size();
  if constexpr (std::is_same_v<Score, Distance>) {
    if (width > 0 && NarrowBlock::available()) {
      const BlockPlan plan(q, kMinBlockRows);
      if (plan.blocked_rows() > 0) return topk_in_blocks(c, q, plan, width, indices, scores, run);
    }
  }
  if constexpr (std::is_same_v<Score, double>) {
    if (width > 0 && JaroWinklerNarrow::available()) {
      const JaroWinklerPlan plan(q, kMinJaroWinklerBlockRows);
      if (plan.blocked_rows() > 0) return topk_jaro_winkler_in_blocks(c, q, plan, width, indices, scores, run);
    }
  }
  const Size parts = parts_for(rows, n, run.workers);
  const Size tiles = width == 0 ? 0 : rows * parts;
  std::vector<std::vector<Ranked<Score>>> found(tiles);
  detail::Workers workers(run, tiles, tiles, parts, rows);
  const Outcome outcome = workers.run([&](Size t, detail::Worker& worker) {
    thread_local Scratch<Score> scratch;
    if (topk_row<Score>(c, q, t / parts, t % parts, parts, width, found[t], scratch, worker)) worker.done(1);
  });
  if (outcome == Outcome::kDone) merge_topk(found, rows, parts, width, indices, scores);
  return outcome;
}

template <class Score>
Outcome all(const Collection& c, const Queries& q, std::span<Score> out, const Run& run) {
  check_measure<Score>(c);
  if constexpr (std::is_same_v<Score, Distance>) {
    if (NarrowBlock::available()) return all_in_blocks(c, q, out, run);
  }
  if constexpr (std::is_same_v<Score, double>) {
    if (JaroWinklerNarrow::available()) return all_jaro_winkler_in_blocks(c, q, out, run);
  }
  const Size n = c.size();
  const Size rows = q.size();
  const Size parts = parts_for(rows, n, run.workers);
  const std::span<const Index> original = c.indices();
  detail::Workers workers(run, rows * parts, rows * parts, parts, rows);
  return workers.run([&](Size t, detail::Worker& worker) {
    thread_local Scratch<Score> scratch;
    const Size row = t / parts;
    const Size part = t % parts;
    const RowScorer scorer(c, q.text(row));
    Score* const line = out.data() + row * n;
    auto take = [&](Size first, std::span<const typename Rules<Score>::Raw> raw) {
      for (Size i = 0; i < raw.size(); ++i) {
        line[static_cast<Size>(original[first + i])] = Rules<Score>::score(raw[i]);
      }
    };
    // Every position is scored: no group bounds, so the engine gets long
    // runs, and it tells ASCII choices apart itself.
    const Size begin = n * part / parts;
    const Size end = n * (part + 1) / parts;
    if (!scan<Score>(c, scorer, begin, end, begin, scratch.buffer, worker, take)) return;
    worker.done(1);
  });
}

template <class Score>
Outcome within(const Collection& c, const Queries& q, Threshold threshold, Sparse<Score>& out, const Run& run) {
  check_measure<Score>(c);
  const Score target = Rules<Score>::threshold(threshold);
  if constexpr (std::is_same_v<Score, Distance>) {
    if (NarrowBlock::available()) {
      const BlockPlan plan(q, kMinBlockRows);
      if (plan.blocked_rows() > 0) return within_in_blocks(c, q, plan, target, out, run);
    }
  }
  if constexpr (std::is_same_v<Score, double>) {
    if (JaroWinklerNarrow::available()) {
      const JaroWinklerPlan plan(q, kMinJaroWinklerBlockRows);
      if (plan.blocked_rows() > 0) return within_jaro_winkler_in_blocks(c, q, plan, target, out, run);
    }
  }
  const Size rows = q.size();
  const Size parts = parts_for(rows, c.size(), run.workers);
  std::vector<std::vector<std::pair<Index, Score>>> found(rows * parts);
  detail::Workers workers(run, rows * parts, rows * parts, parts, rows);
  const Outcome outcome = workers.run([&](Size t, detail::Worker& worker) {
    thread_local Scratch<Score> scratch;
    if (within_row<Score>(c, q, t / parts, t % parts, parts, target, found[t], scratch, worker)) worker.done(1);
  });
  if (outcome == Outcome::kDone) merge_within(found, rows, parts, out);
  return outcome;
}

template <class Score>
Outcome pairs(const Collection& c, Threshold threshold, PairList<Score>& out, const Run& run) {
  check_measure<Score>(c);
  const Size n = c.size();
  const Score target = Rules<Score>::threshold(threshold);
  const std::span<const Index> original = c.indices();
  const std::span<const LengthGroup> groups = c.groups();
  const Size tiles = (n + kPairRows - 1) / kPairRows;
  struct Pair {
    Index first, second;
    Score score;
  };
  std::vector<std::vector<Pair>> found(tiles);

  std::optional<DecodedChoices> decoded;
  if constexpr (std::is_same_v<Score, Distance>) {
    if (NarrowBlock::available()) decoded.emplace(c);
  }
  detail::Workers workers(run, tiles, n, 1, n);
  const Outcome outcome = workers.run([&](Size t, detail::Worker& worker) {
    thread_local Scratch<Score> scratch;
    std::vector<Pair>& hits = found[t];
    const Size first_row = t * kPairRows;
    const Size last_row = std::min(n, first_row + kPairRows);
    if constexpr (std::is_same_v<Score, Distance>) {
      thread_local std::vector<std::uint16_t> codes;
      if (decoded) {
        const std::optional<bool> finished = pairs_in_blocks(
            c, *decoded, first_row, last_row, target, scratch, codes, worker, [&](Size a, Size b, Distance d) {
              const Index ia = original[a];
              const Index ib = original[b];
              hits.push_back(ia < ib ? Pair{ia, ib, d} : Pair{ib, ia, d});
            });
        if (finished) {
          if (*finished) worker.done(last_row - first_row);
          return;
        }
      }
    }
    std::vector<Size> own_rows;  // the rows left to their own engines
    bool in_blocks = false;
    if constexpr (std::is_same_v<Score, double>) {
      if (JaroWinklerNarrow::available()) {
        in_blocks = true;
        auto push = [&](Index ia, Index ib, double s) { hits.push_back(ia < ib ? Pair{ia, ib, s} : Pair{ib, ia, s}); };
        if (!pairs_jaro_winkler_blocks(c, first_row, last_row, target, scratch, worker, own_rows, push)) return;
      }
    }
    if (!in_blocks) {
      for (Size a = first_row; a < last_row; ++a) own_rows.push_back(a);
    }
    for (const Size a : own_rows) {
      const Size g0 = c.group_of(a);
      LazyScorer scorer(c, c.views()[a]);
      const Index ia = original[a];
      auto take = [&](std::span<const Size> positions, std::span<const typename Rules<Score>::Raw> raw) {
        for (Size i = 0; i < raw.size(); ++i) {
          const Score s = Rules<Score>::score(raw[i]);
          if (!Rules<Score>::reaches(s, target)) continue;
          const Index ib = original[positions[i]];
          hits.push_back(ia < ib ? Pair{ia, ib, s} : Pair{ib, ia, s});
        }
      };
      const Size length = groups[g0].length;
      const RowBounds bounds{c.histograms()[a], length};
      // Positions after a, by increasing length: once a group's bound
      // fails, every longer group's does too.
      for (Size g = g0; g < groups.size(); ++g) {
        if (!Rules<Score>::reaches(Rules<Score>::bound(length, groups[g].length, c), target)) break;
        const Size begin = std::max(groups[g].begin, a + 1);
        const Size ascii_end = std::max(groups[g].ascii_end, begin);
        if (!scan_bounded<Score>(c, scorer, bounds, groups[g].length, begin, groups[g].end, ascii_end, scratch, worker,
                                 [&] { return std::optional<Score>(target); }, take)) {
          return;
        }
      }
    }
    worker.done(last_row - first_row);
  });
  if (outcome != Outcome::kDone) return outcome;

  std::vector<Pair> all_pairs;
  Size total = 0;
  for (const auto& h : found) total += h.size();
  all_pairs.reserve(total);
  for (auto& h : found) {
    all_pairs.insert(all_pairs.end(), h.begin(), h.end());
    std::vector<Pair>().swap(h);
  }
  std::sort(all_pairs.begin(), all_pairs.end(), [](const Pair& x, const Pair& y) {
    return x.first != y.first ? x.first < y.first : x.second < y.second;
  });
  out.first.resize(total);
  out.second.resize(total);
  out.scores.resize(total);
  for (Size i = 0; i < total; ++i) {
    out.first[i] = all_pairs[i].first;
    out.second[i] = all_pairs[i].second;
    out.scores[i] = all_pairs[i].score;
  }
  return outcome;
}

#define QUILLMATCH_SEARCH_INSTANTIATE(Score)                                                                  \
  template Outcome topk<Score>(const Collection&, const Queries&, Size, std::span<Index>, std::span<Score>, \
                               const Run&);                                                                \
  template Outcome all<Score>(const Collection&, const Queries&, std::span<Score>, const Run&);            \
  template Outcome within<Score>(const Collection&, const Queries&, Threshold, Sparse<Score>&, const Run&); \
  template Outcome pairs<Score>(const Collection&, Threshold, PairList<Score>&, const Run&);
QUILLMATCH_SEARCH_INSTANTIATE(Distance)
QUILLMATCH_SEARCH_INSTANTIATE(double)
#undef QUILLMATCH_SEARCH_INSTANTIATE

}  // namespace quillmatch::search
