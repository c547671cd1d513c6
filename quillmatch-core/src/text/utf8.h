// UTF-8 as the core reads it: the ASCII test, code-point counts, a decoder
// and code-point sequences. Inputs are valid UTF-8 by contract; nothing here
// validates them.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "quillmatch/common.h"

namespace quillmatch::detail {

// The OR of f(w) over the words w of s's bytes: eight at a time, with
// overlapping loads for the tail; four at a time from four to seven bytes;
// one by one below four. f is a test of each byte on its own whose answer is
// the byte's top bit, so a byte read twice counts the same. Inline: most
// strings are short, and a pairwise call tests two of them.
template <class F>
[[nodiscard]] inline std::uint64_t or_of_byte_tests(std::string_view s, F f) noexcept {
  const char* p = s.data();
  const Size n = s.size();
  auto load8 = [](const char* at) {
    std::uint64_t w;
    std::memcpy(&w, at, 8);
    return w;
  };
  std::uint64_t acc = 0;
  if (n >= 8) {
    for (Size i = 0; i + 8 <= n; i += 8) acc |= f(load8(p + i));
    acc |= f(load8(p + n - 8));
  } else if (n >= 4) {
    std::uint32_t head;
    std::uint32_t tail;
    std::memcpy(&head, p, 4);
    std::memcpy(&tail, p + n - 4, 4);
    acc = f(std::uint64_t{head}) | f(std::uint64_t{tail});
  } else {
    for (Size i = 0; i < n; ++i) acc |= f(std::uint64_t{static_cast<unsigned char>(p[i])});
  }
  return acc;
}

inline constexpr std::uint64_t kByteTopBits = 0x8080808080808080ULL;

// Whether f(w) has a byte's top bit set for some word w of s's bytes, read
// as or_of_byte_tests() reads them but stopping at the first such word: a
// text that fails a test of its script usually fails it in its first word.
template <class F>
[[nodiscard]] inline bool any_byte_test(std::string_view s, F f) noexcept {
  const char* p = s.data();
  const Size n = s.size();
  if (n < 8) return (or_of_byte_tests(s, f) & kByteTopBits) != 0;
  for (Size i = 0; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    if ((f(w) & kByteTopBits) != 0) return true;
  }
  std::uint64_t w;
  std::memcpy(&w, p + n - 8, 8);
  return (f(w) & kByteTopBits) != 0;
}

// True when every byte is below 0x80.
[[nodiscard]] inline bool is_ascii(std::string_view s) noexcept {
  return (or_of_byte_tests(s, [](std::uint64_t w) { return w; }) & kByteTopBits) == 0;
}

// True when every code point is below U+0800, one or two bytes long: all of
// Latin, Greek, Cyrillic, Armenian, Hebrew, Arabic. No byte then has its top
// three bits set, as the lead byte of three or four bytes has.
[[nodiscard]] inline bool below_u0800(std::string_view s) noexcept {
  return !any_byte_test(s, [](std::uint64_t w) { return w & (w << 1) & (w << 2); });
}

// True when a code point takes four bytes (emoji and the like): a byte has
// its top four bits set.
[[nodiscard]] inline bool has_four_byte_sequences(std::string_view s) noexcept {
  return any_byte_test(s, [](std::uint64_t w) { return w & (w << 1) & (w << 2) & (w << 3); });
}

// Number of code points of valid UTF-8 (the number of non-continuation bytes).
[[nodiscard]] Size count_code_points(std::string_view s) noexcept;

#if defined(__SSE2__)
// The n <= 16 bytes at p in the low lanes of a vector, the rest zero. Read
// with two overlapping loads of 8 (or 4) bytes that stay inside the string,
// rather than a copy of variable length, which is a library call.
[[nodiscard]] inline __m128i load_short_bytes(const char* p, Size n) noexcept {
  auto load = [p](Size at, auto width) {
    decltype(width) w;
    std::memcpy(&w, p + at, sizeof w);
    return static_cast<std::uint64_t>(w);
  };
  std::uint64_t lo = 0;
  std::uint64_t hi = 0;
  if (n >= 8) {
    lo = load(0, std::uint64_t{});
    // The last 8 bytes, shifted down past the ones that lo already holds.
    if (n > 8) hi = load(n - 8, std::uint64_t{}) >> (8 * (16 - n));
  } else if (n >= 4) {
    lo = load(0, std::uint32_t{}) | (load(n - 4, std::uint32_t{}) >> (8 * (8 - n)) << 32);
  } else {
    for (Size i = 0; i < n; ++i) lo |= load(i, std::uint8_t{}) << (8 * i);
  }
  return _mm_set_epi64x(static_cast<long long>(hi), static_cast<long long>(lo));
}

// Calls block(bytes, next, lanes) for the 16-byte blocks of the n > 16 bytes
// at p, with `next` the 16 bytes one on: whole blocks while the byte after
// each is in the text, then the last 16 bytes, which overlap the blocks
// before them, with `next` shifted in a zero past the end. Bit i of `lanes`
// is set when lane i is a byte not yet visited. Built for the target of the
// SSSE3 readers that use it, into which it is inlined.
template <class Block>
[[gnu::always_inline, gnu::target("ssse3,popcnt")]] inline void for_each_block_with_next(const char* p, Size n,
                                                                                         Block&& block) {
  Size base = 0;
  for (; base + 16 < n; base += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + base));
    block(bytes, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + base + 1)), 0xFFFFU);
  }
  const Size last = n - 16;
  const __m128i tail = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + last));
  block(tail, _mm_srli_si128(tail, 1), (0xFFFFU << (base - last)) & 0xFFFFU);
}

// For each 8-bit mask, the byte shuffle (pshufb) that moves the lanes of
// kWidth bytes at its set bits to the front, in order, and zeroes the rest.
template <unsigned kWidth>
inline constexpr auto kCompactLanes = [] {
  std::array<std::array<unsigned char, 16>, 256> t{};
  for (unsigned bits = 0; bits < 256; ++bits) {
    t[bits].fill(0x80);
    unsigned k = 0;
    for (unsigned i = 0; i < 8; ++i) {
      if (((bits >> i) & 1) == 0) continue;
      for (unsigned b = 0; b < kWidth; ++b) t[bits][k++] = static_cast<unsigned char>(kWidth * i + b);
    }
  }
  return t;
}();
#endif

// Whether this machine runs the byte shuffles and POPCNT that the SSSE3
// kernels take (latin1_bytes(), the long coder of the query codes, the
// Jaro-Winkler lanes' gathered transpositions). Inline: a pairwise call
// asks, and the answer is two loads.
[[nodiscard]] inline bool has_byte_shuffles() noexcept {
#if defined(__SSE2__)
  return __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("popcnt");
#else
  return false;
#endif
}

// The code points of valid UTF-8 `s` into `out`, one byte each, and their
// count, when all are below 256 (no byte above 0xC3, as U+0080 to U+00FF
// take the lead bytes 0xC2 and 0xC3); nothing otherwise, with `out`
// overwritten. `out` has room for s.size() + 16 bytes. Only where
// has_byte_shuffles().
[[nodiscard]] std::optional<Size> latin1_bytes(std::string_view s, char* out) noexcept;

// Decodes the code point starting at s[i] and advances i past it.
[[nodiscard]] inline char32_t decode_utf8(std::string_view s, Size& i) noexcept {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    i += 1;
    return b0;
  }
  auto cont = [&](Size k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k]) & 0x3F); };
  char32_t c;
  if (b0 < 0xE0) {
    c = (static_cast<char32_t>(b0 & 0x1F) << 6) | cont(1);
    i += 2;
  } else if (b0 < 0xF0) {
    c = (static_cast<char32_t>(b0 & 0x0F) << 12) | (cont(1) << 6) | cont(2);
    i += 3;
  } else {
    c = (static_cast<char32_t>(b0 & 0x07) << 18) | (cont(1) << 12) | (cont(2) << 6) | cont(3);
    i += 4;
  }
  return c;
}

// The code point starting at p[i] of valid UTF-8, with at least two bytes
// readable from p + i (a longer sequence is readable whole by validity).
// One- and two-byte sequences, which text in accented Latin, Greek or
// Cyrillic mixes at random, are told apart without a branch, which a
// predictor could not learn there.
[[nodiscard]] inline char32_t decode_utf8_at(const char* p, Size i) noexcept {
  const auto b0 = static_cast<unsigned char>(p[i]);
  const auto b1 = static_cast<unsigned char>(p[i + 1]);
  if (b0 < 0xE0) {
    const char32_t two = (static_cast<char32_t>(b0 & 0x1F) << 6) | (b1 & 0x3F);
    // All ones for a two-byte sequence: a mask, as the compiler turns a
    // conditional expression here into a branch.
    const char32_t is_two = char32_t{0} - (b0 >> 7);
    return (two & is_two) | (b0 & ~is_two);
  }
  const auto b2 = static_cast<unsigned char>(p[i + 2]);
  if (b0 < 0xF0)
    return (static_cast<char32_t>(b0 & 0x0F) << 12) | (static_cast<char32_t>(b1 & 0x3F) << 6) | (b2 & 0x3F);
  const auto b3 = static_cast<unsigned char>(p[i + 3]);
  return (static_cast<char32_t>(b0 & 0x07) << 18) | (static_cast<char32_t>(b1 & 0x3F) << 12) |
         (static_cast<char32_t>(b2 & 0x3F) << 6) | (b3 & 0x3F);
}

// As signed bytes, the continuation bytes 0x80-0xBF (10xxxxxx) are exactly
// those below -64.
[[nodiscard]] constexpr bool is_continuation(char ch) noexcept { return static_cast<signed char>(ch) < -64; }

// Bit k set when byte k of the `n` (at most 64) at p starts a code point,
// that is, is not a continuation byte. Reads only those n bytes.
[[nodiscard]] inline std::uint64_t code_point_starts(const char* p, Size n) noexcept {
  std::uint64_t continuations = 0;
  Size k = 0;
#if defined(__SSE2__)
  const __m128i below = _mm_set1_epi8(-64);
  for (; k + 16 <= n; k += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + k));
    continuations |= static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(v, below))))
                     << k;
  }
  for (; k + 8 <= n; k += 8) {
    const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + k));
    continuations |=
        static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(v, below))) & 0xFF) << k;
  }
#endif
  for (; k < n; ++k) continuations |= static_cast<std::uint64_t>(is_continuation(p[k])) << k;
  const std::uint64_t bytes = n == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
  return ~continuations & bytes;
}

// Calls f(c) for each code point of s, in order.
//
// Up to 64 bytes at a time, the code points that start in them are found
// first; each is then decoded where it starts. Stepping from one code point
// to the next thus clears a bit instead of waiting on the decoding of the
// one before (a load and a length computation per code point, which would
// be the slowest chain of a scan), and the loop over a block's code points
// ends once per block, not at a point a predictor could not foresee. Always
// inlined: a scan's state then stays in registers rather than behind the
// reference f holds.
template <class F>
[[gnu::always_inline]] inline void for_each_code_point(std::string_view s, F&& f) {
  constexpr Size kBlock = 64;
  const char* p = s.data();
  const Size n = s.size();
  for (Size base = 0; base < n; base += kBlock) {
    for (std::uint64_t starts = code_point_starts(p + base, std::min(kBlock, n - base)); starts != 0;
         starts &= starts - 1) {
      Size i = base + static_cast<Size>(std::countr_zero(starts));
      // The decoder reads a second byte even after an ASCII one.
      f(i + 2 <= n ? decode_utf8_at(p, i) : decode_utf8(s, i));
    }
  }
}

// Calls f(c) for each code point of s, in order, each decoded where the one
// before it ends. One- and two-byte sequences are told apart by masks, with
// no branch a predictor could not learn on text that mixes them at random;
// three- and four-byte ones take a branch, which predicts well on text that
// keeps one sequence length for a run (CJK, emoji). The position is the
// one chain: a load and two additions, shorter than a distance's column
// step, so the decoding runs ahead of a scan on it. Per code point of
// accented Latin this takes some 17 instructions where for_each_code_point
// takes 28, which counts where a scan is bound by the instructions it
// issues rather than by its step's chain.
template <class F>
[[gnu::always_inline]] inline void for_each_code_point_in_turn(std::string_view s, F&& f) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const Size n = s.size();
  Size i = 0;
  // A lead byte of three or four bytes has its whole sequence readable by
  // validity; below one, p[i + 1] must be inside s, which leaves at most a
  // last single byte.
  while (i + 1 < n) {
    const char32_t b0 = p[i];
    if (b0 < 0xE0) [[likely]] {
      // 110xxxxx 10yyyyyy is (b0 - 0xC0) * 64 + (b1 - 0x80).
      const char32_t two = (b0 << 6) + p[i + 1] - 0x3080;
      const char32_t lead = b0 >> 7;  // 1 before a continuation byte
      i += 1 + lead;
      f(b0 ^ ((two ^ b0) & (0 - lead)));
    } else {
      f(decode_utf8(s, i));
    }
  }
  if (i < n) f(char32_t{p[i]});
}

// Writes code(c), one byte, for each code point c of valid UTF-8 `s` into
// out[0, room), and returns their count, which may exceed room: a text too
// long writes nothing past it.
template <class Code>
[[nodiscard, gnu::always_inline]] inline Size code_each_point(std::string_view s, char* out, Size room,
                                                              Code code) {
  Size n = 0;
  for_each_code_point_in_turn(
      s, [&](char32_t c) __attribute__((always_inline)) {
        if (n < room) out[n] = static_cast<char>(code(c));
        ++n;
      });
  return n;
}

// The code points of valid UTF-8 `s` into `points`, which has room for
// count_code_points(s) of them (s.size() is always enough); returns their
// number.
[[nodiscard]] Size decode_code_points(std::string_view s, char32_t* points) noexcept;

// decode_code_points() into a resizable buffer (resize, capacity, data),
// replacing what it held: room for a code point per byte, or, where that
// would not fit the room the buffer has (in place, say), for the exact count.
template <class Out>
void read_code_points(std::string_view s, Out& out) {
  out.resize(s.size() <= out.capacity() ? s.size() : count_code_points(s));
  out.resize(decode_code_points(s, out.data()));
}

// The string as a contiguous sequence of scalar values, one per code point.
[[nodiscard]] std::vector<char32_t> code_points(std::string_view s);

}  // namespace quillmatch::detail
