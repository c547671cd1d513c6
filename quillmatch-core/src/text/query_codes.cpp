#include "text/query_codes.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "text/ascii_case.h"
#include "text/lowercase.h"
#include "text/utf8.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#include <tmmintrin.h>
#endif

namespace quillmatch::detail {
namespace {

// The bytes a non-ASCII code point of the query may take: not an ASCII
// letter, and not in `taken` (entry b for byte b).
class FreeCodes {
 public:
  explicit FreeCodes(const std::array<bool, 128>& taken) noexcept : taken_(taken) {}
  // The next free byte. A query of at most 64 code points leaves at least
  // twelve of the 76 bytes that are not letters, so there always is one.
  [[nodiscard]] unsigned char next() noexcept {
    while (taken_[next_] || ascii_lower(next_) != ascii_upper(next_)) ++next_;
    return static_cast<unsigned char>(next_++);
  }

 private:
  std::array<bool, 128> taken_;
  unsigned char next_ = 0;
};

// `source` into `table` with every `from` made `to`, 16 bytes at a time
// where SSE2 is at hand (a loop the compiler leaves byte by byte).
template <std::size_t n>
void copy_replacing(const std::array<unsigned char, n>& source, std::array<unsigned char, n>& table,
                    unsigned char from, unsigned char to) noexcept {
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128i was = _mm_set1_epi8(static_cast<char>(from));
  const __m128i now = _mm_set1_epi8(static_cast<char>(to));
  for (; i + 16 <= n; i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source.data() + i));
    const __m128i hit = _mm_cmpeq_epi8(bytes, was);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(table.data() + i),
                     _mm_or_si128(_mm_and_si128(hit, now), _mm_andnot_si128(hit, bytes)));
  }
#endif
  for (; i < n; ++i) table[i] = source[i] == from ? to : source[i];
}

}  // namespace

QueryCodes::QueryCodes(std::string_view query) {
  four_byte_.clear();
  std::array<bool, 128> taken{};
  for (const char ch : query)
    if (static_cast<unsigned char>(ch) < 0x80) taken[static_cast<unsigned char>(ch)] = true;
  FreeCodes free(taken);
  absent_ = free.next();
  for (Size c = 0; c < 0x80; ++c) low_[c] = static_cast<unsigned char>(c);
  std::fill(low_.begin() + 0x80, low_.end(), absent_);
  // The bytes given to the query's code points beyond ASCII.
  std::array<unsigned char, kMaxLength> given;
  Size given_count = 0;
  for_each_code_point(query, [&](char32_t c) {
    if (code(c) == absent_) {
      const unsigned char next = free.next();
      given[given_count++] = next;
      if (c < kLow) {
        low_[c] = next;
      } else if (c < kThreeByteEnd) {
        if (three_byte_.empty()) three_byte_.assign(kThreeByteEnd - kLow, absent_);
        three_byte_[c - kLow] = next;
      } else {
        four_byte_[c] = next;
      }
    }
    query_ += static_cast<char>(code(c));
  });
  // An ASCII code point whose byte now codes another code point of the
  // query must not match it.
  for (Size k = 0; k < given_count; ++k) low_[given[k]] = absent_;
  fill_pair_tables(query);
}

// What both pair tables hold for a query without code points of its own
// beyond ASCII, made once: each ASCII byte its own code, kAbsentMark where
// absent() goes, and which two-byte code points lowercase to which.
struct QueryCodes::PairTemplates {
  PairTable plain;
  PairTable folded;
  // (lowercase, code point) for every two-byte code point whose lowercase
  // is one two-byte code point found from it alone (two_byte_lowercase()),
  // by lowercase.
  std::vector<std::pair<char32_t, char32_t>> lowered_from;
};

const QueryCodes::PairTemplates& QueryCodes::pair_templates() {
  // Never destroyed: a thread can still be preparing a query while the
  // process exits and runs the destructors of statics (a daemon thread of a
  // Python program, in a batch with the interpreter released).
  static const PairTemplates& templates = *new PairTemplates([] {
    PairTemplates t;
    t.plain.fill(kNeedsContext);
    t.folded.fill(kNeedsContext);
    const TwoByteLowercase& lower = two_byte_lowercase();
    for (Size b0 = 0; b0 < 0xE0; ++b0) {
      for (Size low6 = 0; low6 < 64; ++low6) {
        const Size index = pair_index(static_cast<unsigned char>(b0), static_cast<unsigned char>(low6));
        if (b0 < 0x80) {
          t.plain[index] = static_cast<unsigned char>(b0);
          t.folded[index] = ascii_lower(static_cast<unsigned char>(b0));
          continue;
        }
        // Continuation bytes start nothing; the short path looks them up
        // all the same, and writes the code of what they continue over it.
        t.plain[index] = kAbsentMark;
        if (b0 < 0xC0) {
          t.folded[index] = kAbsentMark;
          continue;
        }
        // The lead bytes 0xC0 and 0xC1 start no valid sequence.
        const char32_t c = static_cast<char32_t>(((b0 & 0x1F) << 6) | low6);
        if (c < 0x80 || lower[c] == 0) continue;  // kNeedsContext
        t.folded[index] = kAbsentMark;
        t.lowered_from.emplace_back(lower[c], c);
      }
    }
    std::sort(t.lowered_from.begin(), t.lowered_from.end());
    return t;
  }());
  return templates;
}

void QueryCodes::fill_pair_tables(std::string_view query) noexcept {
  // The templates, then what this query changes in them: one pass over the
  // tables, where building them afresh looks up every entry.
  const PairTemplates& t = pair_templates();
  copy_replacing(t.plain, pairs_, kAbsentMark, absent_);
  copy_replacing(t.folded, folded_pairs_, kAbsentMark, absent_);
  const auto set_row = [](PairTable& table, Size b0, unsigned char code) {
    std::fill_n(table.begin() + static_cast<std::ptrdiff_t>(pair_index(static_cast<unsigned char>(b0), 0)), 64,
                code);
  };
  // ASCII bytes that code another code point of the query, and so are absent.
  for (Size b0 = 0; b0 < 0x80; ++b0) {
    if (low_[b0] != b0) set_row(pairs_, b0, low_[b0]);
    const unsigned char lowered = ascii_lower(static_cast<unsigned char>(b0));
    if (low_[lowered] != lowered) set_row(folded_pairs_, b0, low_[lowered]);
  }
  // Two-byte code points by their first two bytes, as in the tables.
  const auto index_of = [](char32_t c) {
    return pair_index(static_cast<unsigned char>(0xC0 | (c >> 6)), static_cast<unsigned char>(c & 0x3F));
  };
  const auto& lowered_from = t.lowered_from;
  const auto mark = [&](char32_t lowered) {
    auto it =
        std::lower_bound(lowered_from.begin(), lowered_from.end(), std::pair<char32_t, char32_t>(lowered, 0));
    for (; it != lowered_from.end() && it->first == lowered; ++it)
      folded_pairs_[index_of(it->second)] = code(lowered);
  };
  // Code points that lowercase to the query's code points. None of two
  // bytes lowercases to ASCII, which keeps its own codes.
  for_each_code_point(query, [&](char32_t c) {
    if (c >= 0x80 && c < kLow) pairs_[index_of(c)] = code(c);
    if (c >= 0x80) mark(c);
  });
}

Size QueryCodes::encode(std::string_view text, char* out, Size room) const noexcept {
  if (fits_short(text, room)) {
    if (const PairsResult r = encode_short(pairs_, text, out); (r.seen & kNeedsContext) == 0) return r.count;
    return encode_any(text, out, room);
  }
  if (fits_long(text, room)) {
    if (const std::optional<PairsResult> r = encode_long(pairs_, text, out, room)) return r->count;
    return encode_any(text, out, room);
  }
  if (room == 0 || text.empty() || !below_u0800(text)) return encode_any(text, out, room);
  return encode_pairs(pairs_, text, out, room).count;
}

std::optional<Size> QueryCodes::encode_lowercase(std::string_view text, char* out, Size room) const noexcept {
  std::optional<PairsResult> r;
  if (fits_short(text, room)) {
    r = encode_short(folded_pairs_, text, out);
  } else if (fits_long(text, room)) {
    r = encode_long(folded_pairs_, text, out, room);
  } else if (room != 0 && !text.empty() && below_u0800(text)) {
    r = encode_pairs(folded_pairs_, text, out, room);
  }
  if (!r || (r->seen & kNeedsContext)) return std::nullopt;
  return r->count;
}

QueryCodes::PairsResult QueryCodes::encode_pairs(const PairTable& pairs, std::string_view text, char* out,
                                                 Size room) noexcept {
  // Latin, Greek, Cyrillic and the like mix one- and two-byte sequences at
  // random, which no predictor learns: each code point is one lookup of its
  // first two bytes (the last byte of the text, ASCII, pairs with itself).
  constexpr Size kBlock = 64;
  const char* p = text.data();
  const Size n = text.size();
  Size k = 0;
  unsigned char seen = 0;
  for (Size base = 0; base < n; base += kBlock) {
    for (std::uint64_t starts = code_point_starts(p + base, std::min(kBlock, n - base)); starts != 0;
         starts &= starts - 1) {
      const Size i = base + static_cast<Size>(std::countr_zero(starts));
      const auto b0 = static_cast<unsigned char>(p[i]);
      const auto b1 = static_cast<unsigned char>(p[std::min(i + 1, n - 1)]);
      const unsigned char code = pairs[pair_index(b0, b1)];
      seen |= code;
      // A text too long for `room` has its codes dropped, so where they land
      // past it does not matter as long as it is inside.
      out[std::min(k, room - 1)] = static_cast<char>(code);
      ++k;
    }
  }
  return {k, seen};
}

bool QueryCodes::fits_short(std::string_view text, Size room) noexcept {
  // A text that starts with a sequence of three or four bytes (CJK, emoji)
  // would only be declined once every byte is looked up.
  return !text.empty() && text.size() <= kMaxShort && room > text.size() &&
         static_cast<unsigned char>(text[0]) < 0xE0;
}

QueryCodes::PairsResult QueryCodes::encode_short(const PairTable& pairs, std::string_view text,
                                                 char* out) noexcept {
  // Latin and the like mix one- and two-byte sequences at random, and the
  // candidates of a batch come in every length, neither of which a
  // predictor learns: every byte takes the same step, and the loop ends by
  // the byte count alone. The step looks the byte and the one after it up
  // and writes the entry where the next code goes; only a byte that starts
  // a sequence moves that place on. So a continuation byte's entry is
  // written over by the next start, or is out[count], which the room holds.
  // The last byte, ASCII when it starts anything, pairs with itself.
  const char* const p = text.data();
  const Size n = text.size();
  Size k = 0;
  unsigned char seen = 0;
  const auto step = [&](Size i, Size next) __attribute__((always_inline)) {
    const unsigned char code =
        pairs[pair_index(static_cast<unsigned char>(p[i]), static_cast<unsigned char>(p[next]))];
    seen |= code;
    out[k] = static_cast<char>(code);
    k += is_continuation(p[i]) ? 0 : 1;
  };
    // Unrolled, the loop would first jump by the byte count's remainder.
#pragma GCC unroll 1
  for (Size i = 0; i + 1 < n; ++i) step(i, i + 1);
  step(n - 1, n - 1);
  return {k, seen};
}

#if defined(__SSE2__)
namespace {

// QueryCodes::kMaxLong.
constexpr Size kLongBytes = 256;

// The pair-table index of each lane, as QueryCodes::pair_index(), in two
// vectors of eight.
struct PairIndices {
  __m128i lo;
  __m128i hi;
};
[[nodiscard]] PairIndices pair_indices(__m128i bytes, __m128i next) noexcept {
  const __m128i zero = _mm_setzero_si128();
  const __m128i low6 = _mm_and_si128(next, _mm_set1_epi8(0x3F));
  return {_mm_or_si128(_mm_slli_epi16(_mm_unpacklo_epi8(bytes, zero), 6), _mm_unpacklo_epi8(low6, zero)),
          _mm_or_si128(_mm_slli_epi16(_mm_unpackhi_epi8(bytes, zero), 6), _mm_unpackhi_epi8(low6, zero))};
}

}  // namespace

bool QueryCodes::fits_long(std::string_view text, Size room) noexcept {
  return text.size() > kMaxShort && text.size() <= kMaxLong && room != 0 &&
         static_cast<unsigned char>(text[0]) < 0xE0 && has_byte_shuffles();
}

[[gnu::target("ssse3,popcnt")]] std::optional<QueryCodes::PairsResult> QueryCodes::encode_long(
    const PairTable& pairs, std::string_view text, char* out, Size room) noexcept {
  static_assert(kMaxLong == kLongBytes && kMaxShort >= 16);
  const char* const p = text.data();
  const Size n = text.size();
  const __m128i below = _mm_set1_epi8(-64);
  const __m128i e0 = _mm_set1_epi8(static_cast<char>(0xE0));
  __m128i long_sequence = _mm_setzero_si128();
  // The pair-table index of each code point, in order: those of a block's
  // starts moved together, eight lanes at a time, so that the lookups take
  // one step per code point rather than per byte, and need no place.
  std::array<std::uint16_t, kLongBytes + 8> index;
  Size count = 0;
  // The lambdas are built for the same target as the function.
  const auto compact = [&](__m128i ix, unsigned starts) __attribute__((target("ssse3,popcnt"))) {
    const auto* shuffle = reinterpret_cast<const __m128i*>(kCompactLanes<2>[starts].data());
    _mm_storeu_si128(reinterpret_cast<__m128i*>(index.data() + count),
                     _mm_shuffle_epi8(ix, _mm_loadu_si128(shuffle)));
    count += static_cast<Size>(std::popcount(starts));
  };
  // `lanes`: bit i set when lane i is a position not yet taken.
  const auto block = [&](__m128i bytes, __m128i next, unsigned lanes) __attribute__((target("ssse3,popcnt"))) {
    long_sequence = _mm_or_si128(long_sequence, _mm_cmpeq_epi8(_mm_max_epu8(bytes, e0), bytes));
    // Continuation bytes (10xxxxxx) are the signed bytes below -64.
    const unsigned starts = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(bytes, below))) & lanes;
    const PairIndices ix = pair_indices(bytes, next);
    compact(ix.lo, starts & 0xFF);
    compact(ix.hi, starts >> 8);
  };
  for_each_block_with_next(p, n, block);
  if (_mm_movemask_epi8(long_sequence) != 0) return std::nullopt;
  if (count > room) return encode_pairs(pairs, text, out, room);
  unsigned char seen = 0;
  for (Size j = 0; j < count; ++j) {
    const unsigned char code = pairs[index[j]];
    seen |= code;
    out[j] = static_cast<char>(code);
  }
  return PairsResult{count, seen};
}
#else
bool QueryCodes::fits_long(std::string_view, Size) noexcept { return false; }

std::optional<QueryCodes::PairsResult> QueryCodes::encode_long(const PairTable&, std::string_view, char*,
                                                               Size) noexcept {
  return std::nullopt;
}
#endif

// The texts that encode_any() decodes first, by their bytes.
constexpr Size kMinDecodedFirst = 64;
constexpr Size kMaxDecodedFirst = 256;

namespace {

// encode() by decoding the text several characters at a time first, then
// looking each code up. Out of line, so that the 1 KiB of code points stays
// off the frame of the path that codes short texts.
[[gnu::noinline]] Size encode_decoded_first(const QueryCodes& codes, std::string_view text, char* out,
                                            Size room) noexcept {
  std::array<char32_t, kMaxDecodedFirst> points;  // NOLINT: written by the decoder before it is read
  const Size n = decode_code_points(text, points.data());
  for (Size k = 0; k < std::min(n, room); ++k) out[k] = static_cast<char>(codes.code(points[k]));
  return n;
}

}  // namespace

Size QueryCodes::encode_any(std::string_view text, char* out, Size room) const noexcept {
  // A longer text of three- or four-byte characters (CJK, Hangul, emoji)
  // is decoded several characters at a time first, where the machine can:
  // fewer steps than decoding one character per lookup, once the text is
  // long enough to repay the extra pass (measured).
  if (text.size() >= kMinDecodedFirst && text.size() <= kMaxDecodedFirst && has_byte_shuffles()) {
    return encode_decoded_first(*this, text, out, room);
  }
  return code_each_point(text, out, room, [this](char32_t c) { return code(c); });
}

}  // namespace quillmatch::detail
