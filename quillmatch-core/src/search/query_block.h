// Up to sixteen short queries scored together against one text: each lane of
// an AVX2 vector (16 lanes of 16 bits for queries of up to 16 code points, 8
// of 32 bits for up to 32) runs the single-word column step of one query
// (Myers 1999, in the whole-string form of Hyyrö 2003; with Hyyrö's
// transposition term for the optimal string alignment distance), and each
// character of the text picks one vector of masks, one per lane, so no lane
// needs a lookup of its own. The lanes' additions and shifts stay within
// their bits, so a lane computes exactly its query's column; a distance is
// an integer, the same whichever correct scan computes it.
//
// The masks are indexed by the block's own codes (BlockCodes).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "quillmatch/common.h"
#include "quillmatch/search.h"
#include "search/block_codes.h"

namespace quillmatch::search::detail {

// Lanes of a block as bits, lane l as bit l.
using LaneSet = std::uint32_t;

// Lane is std::uint16_t or std::uint32_t.
template <class Lane>
class QueryBlock {
 public:
  static constexpr Size kLanes = 32 / sizeof(Lane);
  // Longest query a lane holds (code points), and longest text whose
  // distances a lane holds.
  static constexpr Size kMaxQuery = 8 * sizeof(Lane);
  static constexpr Size kMaxText = 0x7fff;

  // Whether this machine runs the blocks (AVX2).
  [[nodiscard]] static bool available() noexcept;
  // Whether a prepared query of `length` code points can take a lane.
  [[nodiscard]] static bool takes(Size length) noexcept { return length >= 1 && length <= kMaxQuery; }

  // queries: 1 to kLanes prepared queries of `lengths` code points, each
  // taken by takes(). `transpositions` selects the optimal string
  // alignment distance.
  QueryBlock(std::span<const std::string_view> queries, std::span<const Size> lengths, bool transpositions);

  [[nodiscard]] Size lanes() const noexcept { return used_; }
  [[nodiscard]] LaneSet used() const noexcept { return (LaneSet{1} << used_) - 1; }

  // out[l] = the distance of query l (as str_1) and the text, for every lane
  // (lanes without a query give nonsense). The text has at most kMaxText
  // code points: ASCII bytes, or code points, which `codes` is scratch for.
  void distances(std::string_view ascii_text, Lane* out) const noexcept;
  void distances(std::span<const char32_t> text, Lane* out, std::vector<std::uint16_t>& codes) const;
  // The same for two texts of the same length at once, which is faster
  // than one after the other.
  void distances(std::string_view a, std::string_view b, Lane* out_a, Lane* out_b) const noexcept;
  void distances(std::span<const char32_t> a, std::span<const char32_t> b, Lane* out_a, Lane* out_b,
                 std::vector<std::uint16_t>& codes) const;

  // The lanes whose query could come within targets[l] of a choice with
  // this histogram and `length` code points: those whose histogram bound
  // (the query's excess counts, plus what the choice is longer) is at most
  // their target. A target of 255 or more is given as 255, which lets every
  // choice through.
  [[nodiscard]] LaneSet may_reach(const Histogram& choice, Size length, const std::uint8_t* targets) const noexcept;

 private:
  static constexpr Size kCodes = BlockCodes::kAbsent + 1 + kLanes * kMaxQuery;
  struct alignas(32) Masks {
    std::array<Lane, kLanes> lane;
  };

  std::array<Masks, kCodes> masks_{};
  Masks mask_{};  // bits 0 to m - 1 of each lane (none for lanes without a query)
  // The counts of each histogram class, one byte per lane, and each lane's
  // length (lanes without a query: 0).
  alignas(16) std::array<std::array<std::uint8_t, 16>, 16> counts_{};
  alignas(16) std::array<std::uint8_t, 16> query_length_{};
  BlockCodes codes_;
  Size used_ = 0;
  bool transpositions_;
};

}  // namespace quillmatch::search::detail
