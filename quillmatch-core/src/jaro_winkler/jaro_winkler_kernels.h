// The Jaro-Winkler kernels, declared here and defined in
// jaro_winkler_kernels.cpp, so that the tests can hold them against each
// other; jaro_winkler() picks one by the shape of its input. The pieces they
// share with the other paths are in jaro_winkler_rule.h.
#pragma once

#include <algorithm>
#include <span>
#include <string_view>

#include "jaro_winkler/jaro_winkler_rule.h"

namespace quillmatch::detail {

// The kernels: the score before the cutoff of two prepared, non-empty
// strings, with a validated p. They differ in speed and memory only, and
// jaro_winkler() picks them by shape:
//   short_byte_kernel          any bytes, one per code point (ASCII, or code
//                              points below 256 rewritten so), both at most
//                              64 (picked when the longer is at most
//                              kShortByteLimit): the bit-parallel scan over
//                              ShortByteMasks of s2 when s2 fits them
//                              (always, when picked, where SSE2 exists: all
//                              of x86-64), else the literal scan over two
//                              flag words; no heap;
//   bit_parallel_ascii_kernel  both ASCII, both at most 64 bytes (picked for
//                              the rest): AsciiMasks over s2 on the stack;
//   latin1_kernel              both code points below 256 held one byte
//                              each, both at most 64: short_byte_kernel's
//                              scan (it reads any bytes) for the short, and
//                              Latin1Masks over s2 for the rest;
//   general_kernel             any strings: the bit-parallel scan over code
//                              points (jaro_winkler_scan.h), str_2
//                              tabulated, in the call's own buffers, which
//                              need the heap only past 64 code points.
[[nodiscard]] double short_byte_kernel(std::string_view s1, std::string_view s2, double p) noexcept;
[[nodiscard]] double bit_parallel_ascii_kernel(std::string_view s1, std::string_view s2, double p) noexcept;
[[nodiscard]] double latin1_kernel(std::string_view s1, std::string_view s2, double p) noexcept;
[[nodiscard]] double general_kernel(std::string_view s1, std::string_view s2, double p);

// The kernel for two prepared, non-empty strings of len1 and len2 code
// points, `ascii` when both are ASCII (one byte each).
enum class Kernel { kShortByte, kBitParallelAscii, kGeneral };

[[nodiscard]] constexpr Kernel kernel_for(Size len1, Size len2, bool ascii) noexcept {
  if (!ascii || len1 > kAsciiKernelLimit || len2 > kAsciiKernelLimit) return Kernel::kGeneral;
  return std::max(len1, len2) <= kShortByteLimit ? Kernel::kShortByte : Kernel::kBitParallelAscii;
}

struct MatchScratch;
// The general kernel on strings already read into code points (c1 may lie in
// scratch.driver and c2 in scratch.pattern).
[[nodiscard]] double code_point_score(std::span<const char32_t> c1, std::span<const char32_t> c2, double p,
                                      MatchScratch& scratch);

}  // namespace quillmatch::detail
