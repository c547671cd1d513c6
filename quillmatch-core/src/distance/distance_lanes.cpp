/*
 * Gives the code points of a long query one-byte codes, each with a row of match masks, and
 * supplies the lane kernels that score texts for both distances. The constructor picks the coding,
 * fill_rows() publishes the rows from 128 up, and encode() turns a text into bytes that a
 * multi-word kernel looks up in those rows. The codes serve only when usable() is true. The
 * published rows point into the table and into this object, so both must outlive every kernel call
 * that reads them.
 */
#include "distance/distance_lanes.h"

#include <algorithm>

#include "text/utf8.h"

namespace quillmatch::detail {

MultiWordCodes::MultiWordCodes(const MultiWordTable& table, std::span<const char32_t> query) : keys_(query) {
  const Size words = table.words();
  // A zero row first, for the codes that stand for no code point of the query.
  spread_.assign(words, 0);
  // Failure here leaves the identity codes in low_codes_, so the general coding below starts by
  // refilling them.
  if (std::all_of(query.begin(), query.end(), [](char32_t c) { return c < 256; }) && latin1_codes(table, query)) return;
  low_codes_.fill(kAbsent);
  Size next = 128;
  for (const char32_t c : query) {
    if (c < 128 || c >= 256 || low_codes_[c] != kAbsent) continue;
    // 255 stays reserved for absent code points, so codes run from 128 to 254; a 128th distinct
    // one leaves usable_ false.
    if (next == kAbsent) return;
    rows_[next - 128] = table.get(c).row;
    low_codes_[c] = static_cast<unsigned char>(next++);
  }
  // The high keys need consecutive codes below 255: after 27 low code points next is 155, which
  // leaves room for 100 keys.
  if (keys_.size() > kAbsent - next) return;
  high_base_ = next;
  std::vector<bool> done(keys_.size());
  std::vector<Size> spread_at(keys_.size());
  for (const char32_t c : query) {
    if (c < 256) continue;
    const Size index = keys_.index_of(c);
    if (done[index]) continue;
    done[index] = true;
    const MultiWordVector v = table.get(c);
    if (v.row != nullptr) continue;
    // An offset, since the resize may move the storage. With 3 words per row, the zero row fills 0
    // to 2, the first spread row starts at 3 and the next at 6.
    spread_at[index] = spread_.size();
    spread_.resize(spread_.size() + words, 0);
    for (const RowWord& rw : v.words) spread_[spread_at[index] + rw.word] |= rw.bits;
  }
  // Pointers into spread_ only once it has stopped growing.
  for (const char32_t c : query) {
    if (c < 256) continue;
    const Size index = keys_.index_of(c);
    const MultiWordVector v = table.get(c);
    rows_[high_base_ + index - 128] = v.row != nullptr ? v.row : spread_.data() + spread_at[index];
  }
  usable_ = true;
}

bool MultiWordCodes::latin1_codes(const MultiWordTable& table, std::span<const char32_t> query) {
  for (Size c = 128; c < 256; ++c) low_codes_[c] = static_cast<unsigned char>(c);
  for (const char32_t c : query)
    if (c >= 128) rows_[c - 128] = table.get(c).row;
  // Code points of 256 or more take a code whose code point the query
  // lacks, so that its row is zero; there is none only when the query
  // holds all 128 code points from 128 to 255.
  for (Size code = 255; code >= 128; --code) {
    // A query with U+00FF but not U+00FE gets 254. A text's own U+00FE shares that code
    // harmlessly, as both read a zero row.
    if (rows_[code - 128] == nullptr) {
      absent_ = static_cast<unsigned char>(code);
      latin1_ = true;
      usable_ = true;
      return true;
    }
  }
  rows_.fill(nullptr);
  return false;
}

void MultiWordCodes::fill_rows(LaneRows& rows) const noexcept {
  // Kernels read through every row pointer unchecked, so a null becomes the zero row at the front
  // of spread_. Rows below 128 are left as lane_rows_of() set them.
  for (Size k = 0; k < rows_.size(); ++k) rows[128 + k] = rows_[k] != nullptr ? rows_[k] : spread_.data();
}

Size MultiWordCodes::encode(std::string_view text, char* out, Size room) const noexcept {
  return code_each_point(text, out, room, [this](char32_t c) { return code(c); });
}

namespace {

// Adapts score_lanes() to the form LaneTiers takes; the unnamed bool has no effect here.
template <Edits edits>
struct DistanceLanes {
  template <Size N, bool>
  [[gnu::always_inline]] static void run(const AsciiMasks& masks, Size m, std::span<const LaneInput> items,
                                         Size* scores) {
    score_lanes<edits, N>(masks, m, items, scores);
  }
};

template <Edits edits>
using DistanceTiers = LaneTiers<DistanceLanes<edits>, const AsciiMasks&, Size, std::span<const LaneInput>, Size*>;

template <Edits edits>
struct MultiWordDistanceLanes {
  template <Size N, bool>
  [[gnu::always_inline]] static void run(const LaneRows& rows, Size m, std::span<const LaneInput> items,
                                         Size* scores) {
    score_multi_word_lanes<edits, N>(rows, m, items, scores);
  }
};

template <Edits edits>
using MultiWordDistanceTiers =
    LaneTiers<MultiWordDistanceLanes<edits>, const LaneRows&, Size, std::span<const LaneInput>, Size*>;

}  // namespace

template <Edits edits>
std::array<LaneKernel, kLaneLevels> all_lane_kernels() noexcept {
  return DistanceTiers<edits>::all();
}

template <Edits edits>
LaneKernel lane_kernel() noexcept {
  return DistanceTiers<edits>::best();
}

template <Edits edits>
std::array<MultiWordLaneKernel, kLaneLevels> all_multi_word_lane_kernels() noexcept {
  return MultiWordDistanceTiers<edits>::all();
}

template <Edits edits>
MultiWordLaneKernel multi_word_lane_kernel() noexcept {
  return MultiWordDistanceTiers<edits>::best();
}

// The header only declares these templates, so other sources link against these instantiations; a
// new Edits value needs its own.
template LaneKernel lane_kernel<Edits::kLevenshtein>() noexcept;
template LaneKernel lane_kernel<Edits::kTranspositions>() noexcept;
template std::array<LaneKernel, kLaneLevels> all_lane_kernels<Edits::kLevenshtein>() noexcept;
template std::array<LaneKernel, kLaneLevels> all_lane_kernels<Edits::kTranspositions>() noexcept;

template MultiWordLaneKernel multi_word_lane_kernel<Edits::kLevenshtein>() noexcept;
template MultiWordLaneKernel multi_word_lane_kernel<Edits::kTranspositions>() noexcept;
template std::array<MultiWordLaneKernel, kLaneLevels> all_multi_word_lane_kernels<Edits::kLevenshtein>() noexcept;
template std::array<MultiWordLaneKernel, kLaneLevels>
all_multi_word_lane_kernels<Edits::kTranspositions>() noexcept;

}  // namespace quillmatch::detail
