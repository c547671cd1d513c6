// Up to sixteen short ASCII queries scored together against one ASCII text:
// each lane of an AVX2 vector (16 lanes of 16 bits for queries of up to 16
// bytes, 8 of 32 bits for up to 32) runs the single-word column step of one
// query (Myers 1999, in the whole-string form of Hyyrö 2003; with Hyyrö's
// transposition term for the optimal string alignment distance), and each
// byte of the text picks one vector of masks, one per lane, so no lane needs
// a lookup of its own. The lanes' additions and shifts stay within their
// bits, so a lane computes exactly its query's column; a distance is an
// integer, the same whichever correct scan computes it.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "quillmatch/common.h"

namespace quillmatch::search::detail {

// Lane is std::uint16_t or std::uint32_t.
template <class Lane>
class QueryBlock {
 public:
  static constexpr Size kLanes = 32 / sizeof(Lane);
  // Longest query a lane holds, and longest text whose distances a lane holds.
  static constexpr Size kMaxQuery = 8 * sizeof(Lane);
  static constexpr Size kMaxText = 0x7fff;

  // Whether this machine runs the blocks (AVX2).
  [[nodiscard]] static bool available() noexcept;
  // Whether a prepared query can take a lane: ASCII, 1 to kMaxQuery bytes.
  [[nodiscard]] static bool takes(std::string_view query) noexcept;

  // queries: 1 to kLanes of them, each taken by takes(). `transpositions`
  // selects the optimal string alignment distance.
  QueryBlock(std::span<const std::string_view> queries, bool transpositions) noexcept;

  // out[l] = the distance of query l (as str_1) and `text` (ASCII, at most
  // kMaxText bytes), for every lane (lanes without a query give nonsense).
  void distances(std::string_view text, Lane* out) const noexcept;

 private:
  alignas(32) std::array<std::array<Lane, kLanes>, 128> masks_{};
  alignas(32) std::array<Lane, kLanes> last_{};    // bit m - 1 of each lane
  alignas(32) std::array<Lane, kLanes> length_{};  // m of each lane
  bool transpositions_;
};

}  // namespace quillmatch::search::detail
