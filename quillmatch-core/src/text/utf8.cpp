#include "text/utf8.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <tmmintrin.h>
#endif

namespace quillmatch::detail {
namespace {

// The code points of text below U+0800 into `points`, returning their count.
// A continuation byte completes the character its lead byte began, from the
// two bytes alone, and byte k belongs to code point k - (continuation bytes
// up to k), so that no step waits on the one before but for that one count.
[[nodiscard]] Size read_one_or_two_byte_text(std::string_view s, char32_t* points) noexcept {
  Size continuations = 0;
  char32_t lead = 0;
  for (Size k = 0; k < s.size(); ++k) {
    const auto b = static_cast<char32_t>(static_cast<unsigned char>(s[k]));
    const auto continues = static_cast<char32_t>(is_continuation(s[k]));
    // A lead byte 110xxxxx and a continuation byte 10yyyyyy make xxxxxyyyyyy:
    // (lead - 0xC0) * 64 + (b - 0x80). Masks, not a choice: the compiler
    // would make a choice a branch.
    const char32_t pair_offset = (lead << 6) - 0x3080;
    continuations += continues;
    points[k - continuations] = b + (pair_offset & (0 - continues));
    lead = b;
  }
  return s.size() - continuations;
}

#if defined(__SSE2__)
// The code points of valid UTF-8 `s` into `points`, returning their count:
// runs of three-byte characters (CJK, Hangul) four at a time from 12 bytes,
// runs of four-byte ones (emoji) four at a time from 16, each lane's bytes
// moved into place by one shuffle; any other character one at a time. Four
// leads of one length in a row are a whole block of them: by validity each
// lead is followed by its continuation bytes, so only the leads are tested.
// Only where has_byte_shuffles().
[[gnu::target("ssse3")]] Size decode_wide_text(std::string_view s, char32_t* points) noexcept {
  const char* const p = s.data();
  const Size n = s.size();
  // Per lane, little-endian: the last byte of its sequence lowest.
  const __m128i three = _mm_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1);
  const __m128i four = _mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
  const auto bits = [](std::uint32_t v) { return _mm_set1_epi32(static_cast<int>(v)); };
  const auto all_leads = [&](__m128i lanes, std::uint32_t mask, std::uint32_t lead) __attribute__((target("ssse3"))) {
    return _mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(lanes, bits(mask)), bits(lead))) == 0xFFFF;
  };
  // The 6-bit groups of a lane, shifted down over the two bits of each
  // continuation byte's marker.
  const auto group = [&](__m128i lanes, int shift, std::uint32_t mask) __attribute__((target("ssse3"))) {
    return _mm_and_si128(_mm_srli_epi32(lanes, shift), bits(mask));
  };
  Size i = 0;
  Size k = 0;
  while (i + 16 <= n) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const auto lead = static_cast<unsigned char>(p[i]);
    if (lead >= 0xF0) {
      // 11110www 10xxxxxx 10yyyyyy 10zzzzzz
      const __m128i lanes = _mm_shuffle_epi8(bytes, four);
      if (all_leads(lanes, 0xF8000000U, 0xF0000000U)) {
        const __m128i c = _mm_or_si128(_mm_or_si128(group(lanes, 0, 0x3F), group(lanes, 2, 0xFC0)),
                                       _mm_or_si128(group(lanes, 4, 0x3F000), group(lanes, 6, 0x1C0000)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(points + k), c);
        i += 16;
        k += 4;
        continue;
      }
    } else if (lead >= 0xE0) {
      // 1110wwww 10xxxxxx 10yyyyyy
      const __m128i lanes = _mm_shuffle_epi8(bytes, three);
      if (all_leads(lanes, 0x00F00000U, 0x00E00000U)) {
        const __m128i c =
            _mm_or_si128(_mm_or_si128(group(lanes, 0, 0x3F), group(lanes, 2, 0xFC0)), group(lanes, 4, 0xF000));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(points + k), c);
        i += 12;
        k += 4;
        continue;
      }
    }
    points[k++] = decode_utf8(s, i);
  }
  while (i < n) points[k++] = decode_utf8(s, i);
  return k;
}
#endif

}  // namespace

Size count_code_points(std::string_view s) noexcept {
  // A continuation byte is 10xxxxxx: its top bit set and the next one clear.
  // Eight bytes at a time, the shift brings each byte's bit 6 under its bit 7.
  auto continuations_in = [](std::uint64_t w) {
    // One bit per continuation byte, at bit 0 of its byte; the product sums
    // the eight bytes into the top one (std::popcount may be a library call).
    const std::uint64_t ones = (w & ~(w << 1) & kByteTopBits) >> 7;
    return static_cast<Size>((ones * 0x0101010101010101ULL) >> 56);
  };
  auto load = [&s](Size at, auto width) {
    decltype(width) w;
    std::memcpy(&w, s.data() + at, sizeof w);
    return static_cast<std::uint64_t>(w);
  };
  const Size n = s.size();
  Size continuations = 0;
  if (n >= 8) {
    Size i = 0;
    for (; i + 8 <= n; i += 8) continuations += continuations_in(load(i, std::uint64_t{}));
    // The last 0 to 7 bytes are the top ones of the word that ends the
    // string: a masked load rather than a loop of as many turns, whose end
    // a predictor could not foresee.
    const Size rest = n - i;
    continuations += continuations_in(load(n - 8, std::uint64_t{}) & ~(~std::uint64_t{0} >> (8 * rest)));
  } else if (n >= 4) {
    // Bytes 0-3, then those of bytes n-4 to n-1 past byte 3.
    const Size rest = n - 4;
    continuations += continuations_in(load(0, std::uint32_t{})) +
                     continuations_in(load(n - 4, std::uint32_t{}) & ~(std::uint64_t{0xFFFFFFFF} >> (8 * rest)) &
                                      std::uint64_t{0xFFFFFFFF});
  } else {
    for (Size i = 0; i < n; ++i) continuations += is_continuation(s[i]);
  }
  return n - continuations;
}

Size decode_code_points(std::string_view s, char32_t* points) noexcept {
  // Below U+0800 (accented Latin, Greek, Cyrillic) one- and two-byte
  // characters mix at random, and the reader without a branch on each byte's
  // kind is fastest. Longer characters (CJK, emoji) mostly keep one sequence
  // length for a run, so finding code-point starts 64 bytes at a time and
  // decoding each where it starts does less work per code point there, and
  // its branches predict well.
  if (below_u0800(s)) return read_one_or_two_byte_text(s, points);
#if defined(__SSE2__)
  if (s.size() >= 16 && has_byte_shuffles()) return decode_wide_text(s, points);
#endif
  Size n = 0;
  for_each_code_point(s, [&](char32_t c) { points[n++] = c; });
  return n;
}

#if defined(__SSE2__)
[[gnu::target("ssse3,popcnt")]] std::optional<Size> latin1_bytes(std::string_view s, char* out) noexcept {
  const char* const p = s.data();
  const Size n = s.size();
  Size count = 0;
  __m128i highest = _mm_setzero_si128();
  // The lambdas are built for the same target as the function.
  const auto compact = [&](__m128i values, unsigned starts) __attribute__((target("ssse3,popcnt"))) {
    const auto* shuffle = reinterpret_cast<const __m128i*>(kCompactLanes<1>[starts].data());
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + count), _mm_shuffle_epi8(values, _mm_loadu_si128(shuffle)));
    count += static_cast<Size>(std::popcount(starts));
  };
  // Each code point is found where it starts, from its first byte and the
  // next: an ASCII byte is itself, and a lead byte 0xC2 or 0xC3 with its
  // continuation 10xxxxxx makes 1y xxxxxx, y the lead's lowest bit. The
  // starts of a block are then moved together, eight lanes at a time.
  // `lanes`: bit i set when lane i is a byte not yet taken.
  const auto block = [&](__m128i bytes, __m128i next, unsigned lanes) __attribute__((target("ssse3,popcnt"))) {
    // Continuation bytes (10xxxxxx) are the signed bytes below -64; at a
    // start, a negative byte is a lead.
    highest = _mm_max_epu8(highest, bytes);
    const unsigned starts =
        ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(bytes, _mm_set1_epi8(-64)))) & lanes;
    const __m128i lead = _mm_cmplt_epi8(bytes, _mm_setzero_si128());
    // (lead & 1) << 6 stays inside its byte: the 16-bit shift moves no bit
    // across.
    const __m128i pair = _mm_or_si128(
        _mm_or_si128(_mm_set1_epi8(static_cast<char>(0x80)), _mm_and_si128(next, _mm_set1_epi8(0x3F))),
        _mm_slli_epi16(_mm_and_si128(bytes, _mm_set1_epi8(1)), 6));
    const __m128i values = _mm_or_si128(_mm_and_si128(lead, pair), _mm_andnot_si128(lead, bytes));
    compact(values, starts & 0xFF);
    compact(_mm_srli_si128(values, 8), starts >> 8);
  };
  // No byte above 0xC3, the lead byte of U+00C0 to U+00FF.
  const auto latin1 = [](__m128i bytes) __attribute__((target("ssse3,popcnt"))) {
    const __m128i c3 = _mm_set1_epi8(static_cast<char>(0xC3));
    return _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(bytes, c3), c3)) == 0xFFFF;
  };
  // Text in another script is refused by its first 16 bytes, as a rule,
  // before anything is written.
  const __m128i head = n <= 16 ? load_short_bytes(p, n) : _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  if (!latin1(head)) return std::nullopt;
  if (n <= 16) {
    // The last byte of valid UTF-8 is never a lead, so the zero after it
    // does not matter.
    block(head, _mm_srli_si128(head, 1), (1U << n) - 1);
    return count;
  }
  for_each_block_with_next(p, n, block);
  return latin1(highest) ? std::optional(count) : std::nullopt;
}
#else
std::optional<Size> latin1_bytes(std::string_view, char*) noexcept { return std::nullopt; }
#endif

std::vector<char32_t> code_points(std::string_view s) {
  std::vector<char32_t> out;
  checked_allocation_size(s.size(), sizeof(char32_t));
  if (is_ascii(s)) {
    // A long ASCII pattern is widened byte by byte, without the decoder.
    out.resize(s.size());
    for (Size i = 0; i < s.size(); ++i) out[i] = static_cast<unsigned char>(s[i]);
    return out;
  }
  out.reserve(s.size());
  read_code_points(s, out);
  return out;
}

}  // namespace quillmatch::detail
