// Up to sixteen short queries scored together against one text with the
// Jaro-Winkler similarity: each lane of an AVX2 vector (16 lanes of 16 bits
// for queries of up to 16 code points, 8 of 32 bits for up to 32) holds one
// query's match flags, and the text drives the bit-parallel match scan of
// bit_parallel_matches(), one code point at a time, against a mask table
// whose entry for a character is one vector, a mask per lane. Every lane's
// window, lowest-bit flagging and transposition count are those of the
// scalar scan with the text as driver; by the measure's symmetry the
// matches, the mismatched pairs and so the score are the pairwise
// function's with the query as str_1, and the formula is the shared one
// (jaro_winkler_rule.h), so every score is bit for bit the pairwise one.
//
// Characters are coded per block (BlockCodes).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "quillmatch/common.h"
#include "search/block_codes.h"

namespace quillmatch::search::detail {

// Lane is std::uint16_t or std::uint32_t.
template <class Lane>
class JaroWinklerBlock {
 public:
  static constexpr Size kLanes = 32 / sizeof(Lane);
  // Longest query a lane holds, in code points.
  static constexpr Size kMaxQuery = 8 * sizeof(Lane);
  // Longest text a block scores, in code points.
  static constexpr Size kMaxText = 64;

  // Whether this machine runs the blocks (AVX2).
  [[nodiscard]] static bool available() noexcept;
  // Whether a prepared query of `length` code points can take a lane.
  [[nodiscard]] static constexpr bool takes(Size length) noexcept { return length >= 1 && length <= kMaxQuery; }

  // queries: 1 to kLanes prepared queries (already folded when folding),
  // of lengths[l] code points each, every one taken by takes(). p is the
  // validated prefix weight.
  JaroWinklerBlock(std::span<const std::string_view> queries, std::span<const Size> lengths, double p);

  // For each text (prepared, all of `length` code points, length <=
  // kMaxText; all ASCII when `ascii`): out[kLanes * i + l] = the similarity
  // of query l (as str_1) and texts[i]. Lanes without a query give 0.0.
  // With `need` (from needs()), a text that has fewer matches than need[l]
  // in every lane l is not scored further: its lanes all give 0.0, and
  // every one of them is below its lane's target.
  void similarities(std::span<const std::string_view> texts, Size length, bool ascii, const Lane* need,
                    double* out) const;
  // The same for one text: out[l] for lane l; false (and out untouched)
  // when `need` let it go unscored.
  bool similarities(std::string_view text, Size length, bool ascii, const Lane* need, double* out) const;
  // The same for a text already decoded into its code points (at most kMaxText).
  bool similarities(std::span<const char32_t> points, const Lane* need, double* out) const;
  // need[l] = the fewest matches with which query l can reach targets[l]
  // against a text of `length` code points (0 when any score can; more
  // than the query's length when none can); lanes without a query never can.
  void needs(Size length, std::span<const double> targets, Lane* need) const noexcept;

  [[nodiscard]] Size size() const noexcept { return used_; }

 private:
  using Code = BlockCodes::Code;
  // The scan and the scores of a text of `length` codes (bytes of ASCII
  // text, or Codes); false when `need` left it unscored.
  template <class C>
  bool scored(const C* codes, Size length, const Lane* need, double* out) const;
  void score_lanes(const Lane* m, const Lane* t, const Lane* prefix, const double* by_text, double* out) const noexcept;

  BlockCodes codes_;
  std::vector<std::array<Lane, kLanes>> masks_;  // one entry per code
  std::array<Size, kLanes> lengths_{};
  // For a text of n code points: each lane's window, and its window mask
  // at the first position (bits 0 ... window).
  struct alignas(32) Windows {
    std::array<Lane, kLanes> window;
    std::array<Lane, kLanes> band;
  };
  std::array<Windows, kMaxText + 1> windows_{};
  // quotient_[l][m] = m / lengths_[l], the Jaro value's m / len1 by table.
  std::array<std::array<double, kMaxQuery + 1>, kLanes> quotient_{};
  Size used_ = 0;
  double p_ = 0.1;
};

}  // namespace quillmatch::search::detail
