// Up to sixteen short ASCII queries scored together against one ASCII text:
// each 16-bit lane of an AVX2 vector runs the single-word column step of one
// query (Myers 1999, in the whole-string form of Hyyrö 2003; with Hyyrö's
// transposition term for the optimal string alignment distance), and each
// byte of the text picks one vector of masks, one per lane, so no lane needs
// a lookup of its own. The lanes' additions and shifts stay within their 16
// bits, so a lane computes exactly its query's column; a distance is an
// integer, the same whichever correct scan computes it.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "quillmatch/common.h"

namespace quillmatch::search::detail {

class QueryBlock {
 public:
  static constexpr Size kLanes = 16;
  // Longest query a lane holds, and longest text whose distances the lanes' 16 bits hold.
  static constexpr Size kMaxQuery = 16;
  static constexpr Size kMaxText = 0x7fff;

  // Whether this machine runs the block (AVX2).
  [[nodiscard]] static bool available() noexcept;
  // Whether a prepared query can take a lane: ASCII, 1 to kMaxQuery bytes.
  [[nodiscard]] static bool takes(std::string_view query) noexcept;

  // queries: 1 to kLanes of them, each taken by takes(). `transpositions`
  // selects the optimal string alignment distance.
  QueryBlock(std::span<const std::string_view> queries, bool transpositions) noexcept;

  // out[l] = the distance of query l (as str_1) and `text` (ASCII, at most
  // kMaxText bytes), for l below the number of queries.
  void distances(std::string_view text, std::uint16_t* out) const noexcept;

 private:
  alignas(32) std::array<std::array<std::uint16_t, kLanes>, 128> masks_{};
  alignas(32) std::array<std::uint16_t, kLanes> last_{};    // bit m - 1 of each lane
  alignas(32) std::array<std::uint16_t, kLanes> length_{};  // m of each lane
  bool transpositions_;
};

}  // namespace quillmatch::search::detail
