// Building a collection: the choices prepared once (lowercased when folding,
// counted in code points) and laid out by length, ASCII first within each
// length, so that a length bound selects runs of positions and the kernels
// get runs of ASCII choices that they need not inspect.
#include <algorithm>
#include <cstring>
#include <numeric>

#include "jaro_winkler/jaro_winkler_rule.h"
#include "text/lowercase.h"
#include "quillmatch/search.h"
#include "text/utf8.h"

namespace quillmatch::search {

namespace {

// Holds an offset rather than a view, because the scratch string may reallocate while later
// choices are appended.
struct Prepared {
  Size offset;  // into the scratch text
  Size bytes;
  Size length;  // code points
  bool ascii;
};

}  // namespace

// Counts a text's code points in hashed classes: 'a' lands in class 15 and 'b' in class 9. The
// loop has no step of its own, since decode_utf8 moves i past each code point.
Histogram histogram_of(std::string_view text) noexcept {
  Histogram h{};
  for (Size i = 0; i < text.size();) {
    // Fibonacci hashing: the top four bits of the product pick the class.
    const std::uint32_t c = detail::decode_utf8(text, i);
    std::uint8_t& n = h.count[(c * 0x9E3779B1u) >> 28];
    // Saturates, as a byte would wrap to 0 at the 256th occurrence.
    if (n < 255) ++n;
  }
  return h;
}

Result<Collection> Collection::create(std::span<const std::string_view> choices, Measure measure,
                                      std::optional<bool> case_insensitive, std::optional<double> prefix_weight) {
  Collection c;
  c.measure_ = measure;
  c.fold_ = case_insensitive.value_or(false);
  // Only Jaro-Winkler checks the prefix weight; for another measure even an invalid one is
  // ignored.
  if (measure == Measure::kJaroWinkler) {
    Result<double> p = detail::checked_prefix_scale(prefix_weight);
    if (!p.ok()) return p.error();
    c.p_ = p.value();
  }

  // Prepared text in the order given, then copied once in layout order.
  const Size n = choices.size();
  checked_allocation_size(n, sizeof(Prepared));
  std::vector<Prepared> prepared(n);
  std::string scratch;
  std::string folded;
  for (Size i = 0; i < n; ++i) {
    std::string_view text = choices[i];
    if (c.fold_ && !text.empty()) {
      detail::lowercase_into(text, folded);
      text = folded;
    }
    const bool ascii = detail::is_ascii(text);
    // The offset is read before the append below. Length is taken after folding, which can change
    // it: U+0130 lowercases to two code points.
    prepared[i] = {scratch.size(), text.size(), ascii ? text.size() : detail::count_code_points(text), ascii};
    scratch.append(text);
  }

  std::vector<Index> order(n);
  std::iota(order.begin(), order.end(), Index{0});
  // Stable, so choices alike in length and ASCII-ness keep the caller's order: "bob", "añb", "al",
  // "cat" are laid out as 2, 0, 3, 1.
  std::stable_sort(order.begin(), order.end(), [&](Index a, Index b) {
    const Prepared& x = prepared[static_cast<Size>(a)];
    const Prepared& y = prepared[static_cast<Size>(b)];
    if (x.length != y.length) return x.length < y.length;
    return x.ascii && !y.ascii;
  });

  // One block that never grows, so the views into it stay valid, also when the collection is
  // moved.
  c.text_ = std::make_unique<char[]>(std::max<Size>(scratch.size(), 1));
  c.views_.reserve(n);
  c.histograms_.reserve(n);
  Size at = 0;
  for (Size pos = 0; pos < n; ++pos) {
    const Prepared& p = prepared[static_cast<Size>(order[pos])];
    std::memcpy(c.text_.get() + at, scratch.data() + p.offset, p.bytes);
    c.views_.emplace_back(c.text_.get() + at, p.bytes);
    c.histograms_.push_back(histogram_of(c.views_.back()));
    at += p.bytes;
    // Positions are sorted by length, so each length opens exactly one group. In the example
    // above, length 3 covers positions 1 to 3, with ascii_end at 3 and end at 4.
    if (c.groups_.empty() || c.groups_.back().length != p.length) {
      c.groups_.push_back({p.length, pos, pos, pos});
    }
    LengthGroup& g = c.groups_.back();
    g.end = pos + 1;
    if (p.ascii) g.ascii_end = pos + 1;
  }
  c.index_ = std::move(order);
  c.groups_.shrink_to_fit();
  return c;
}

Size Collection::memory_bytes() const noexcept {
  Size text = 0;
  for (const std::string_view v : views_) text += v.size();
  return text + views_.capacity() * sizeof(std::string_view) + index_.capacity() * sizeof(Index) +
         groups_.capacity() * sizeof(LengthGroup) + histograms_.capacity() * sizeof(Histogram);
}

// Finds the first group whose end lies beyond the position; with ends 1 and 4, position 1 gives
// group 1. A position past the last group gives the number of groups.
Size Collection::group_of(Size position) const noexcept {
  const auto it = std::upper_bound(groups_.begin(), groups_.end(), position,
                                   [](Size pos, const LengthGroup& g) { return pos < g.end; });
  return static_cast<Size>(it - groups_.begin());
}

Queries::Queries(const Collection& collection, std::span<const std::string_view> queries) {
  checked_allocation_size(queries.size(), sizeof(std::string_view));
  views_.reserve(queries.size());
  lengths_.reserve(queries.size());
  if (collection.case_insensitive()) {
    folded_.reserve(queries.size());
    for (const std::string_view q : queries) folded_.push_back(detail::lowercase(q));
    // Views are taken once folded_ is complete, because a short string's bytes can lie inside the
    // vector's storage and would move if it grew.
    for (const std::string& f : folded_) views_.emplace_back(f);
  } else {
    // Without folding the views point at the caller's text, which must outlive this object.
    views_.assign(queries.begin(), queries.end());
  }
  histograms_.reserve(queries.size());
  for (const std::string_view v : views_) {
    lengths_.push_back(detail::is_ascii(v) ? v.size() : detail::count_code_points(v));
    histograms_.push_back(histogram_of(v));
  }
}

Size Queries::longest() const noexcept {
  // max_element on an empty range returns the end, which must not be dereferenced.
  return lengths_.empty() ? 0 : *std::max_element(lengths_.begin(), lengths_.end());
}

}  // namespace quillmatch::search
