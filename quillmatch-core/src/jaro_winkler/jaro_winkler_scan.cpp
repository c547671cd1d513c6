#include "jaro_winkler/jaro_winkler_scan.h"

#include <algorithm>
#include <bit>
#include <cstdint>

#include "lanes/lanes.h"
#include "text/ascii_case.h"
#include "text/utf8.h"

namespace quillmatch::detail {
namespace {

constexpr Size kNoPosition = SIZE_MAX;

// Bits `from` ... 63 of a word (from < 64).
[[nodiscard]] constexpr Word bits_from(Size from) noexcept { return ~Word{0} << from; }
// Bits 0 ... `through` of a word, all of them from 63 on.
[[nodiscard]] constexpr Word bits_through(Size through) noexcept {
  return through >= kWordBits - 1 ? ~Word{0} : (Word{2} << through) - 1;
}

// The window of driver position i over a pattern of `len` positions: lo ...
// hi, both inclusive. Empty (lo > hi) once i - window has passed the end.
struct Span {
  Size lo;
  Size hi;
};
[[nodiscard]] constexpr Span window_of(Size i, Size window, Size len) noexcept {
  return {i > window ? i - window : 0, std::min(len - 1, i + window)};
}

// The driver positions that can still find a partner: past i = len + window
// every window starts beyond the pattern's end.
[[nodiscard]] constexpr Size reachable(Size driver_len, Size pattern_len, Size window) noexcept {
  return std::min(driver_len, pattern_len + window);
}

using PatternTable = std::variant<ShortPatternTable, CompareMasks, MultiWordTable>;

// A pattern whose code points spread past one block of 256 above the
// Latin-1 range is compared with each driver code point where the machine
// can, rather than tabulated: its table would look most of them up in the
// hash. A pattern that starts and ends in the scripts of two UTF-8 bytes
// (Cyrillic, Greek, Hebrew...) nearly always keeps to one block, and is
// tabulated without the test, which would cost a pairwise call more than it
// could save there; either way the masks are the same.
[[nodiscard]] bool compares_short(std::span<const char32_t> points) noexcept {
  constexpr char32_t kThreeBytes = 0x800;
  if (!kHaveVectorPositions || points.empty() ||
      (points.front() < kThreeBytes && points.back() < kThreeBytes)) {
    return false;
  }
  return ShortPatternTable::spreads_past_block(points) && lane_level() > 0;
}

// The table of `points`; ShortPatternTable's extra arguments (a reader,
// for a pattern built for one driver) follow them.
template <class... Reader>
[[nodiscard]] PatternTable table_for(std::span<const char32_t> points, Reader... reader) {
  if (points.size() > ShortPatternTable::kMaxLength) {
    return PatternTable(std::in_place_type<MultiWordTable>, points);
  }
  if (compares_short(points)) return PatternTable(std::in_place_type<CompareMasks>, points);
  return PatternTable(std::in_place_type<ShortPatternTable>, points, reader...);
}

// The mismatched pairs: the k-th matched code point of the driver against
// the pattern's code point at the k-th set bit of `taken`.
[[nodiscard]] Size mismatched_pairs(std::span<const char32_t> matched, std::span<const Word> taken,
                                    std::span<const char32_t> pattern) noexcept {
  Size t = 0;
  Size k = 0;
  for (Size w = 0; w < taken.size(); ++w) {
    for (Word bits = taken[w]; bits != 0; bits &= bits - 1) {
      const Size j = w * kWordBits + static_cast<Size>(std::countr_zero(bits));
      t += matched[k++] != pattern[j] ? 1 : 0;
    }
  }
  return t;
}

// Pattern of at most 64 code points: one word per vector, whatever the
// window (the driver may be far longer, and the window wider than a word).
template <class Table>
[[nodiscard]] MatchCounts single_word_matches(const Table& table, std::span<const char32_t> pattern,
                                                              std::span<const char32_t> driver,
                                                              MatchScratch& scratch) {
  const Size window = match_window(driver.size(), pattern.size());
  const Size end = reachable(driver.size(), pattern.size(), window);
  scratch.matched.resize(std::min(driver.size(), pattern.size()) + 1);
  char32_t* matched = scratch.matched.data();
  Word taken = 0;
  Size m = 0;
  // As in bit_parallel_matches, the band holds the positions i - window ...
  // i + window of the pattern when position i is visited; a window of 63 or
  // more reaches the top bit from the start.
  Word band = bits_through(window);
  for (Size i = 0; i < end; ++i) {
    const Word partners = table.get(driver[i]) & band & ~taken;
    taken |= partners & (~partners + 1);
    // Written unconditionally: the slot past the last match is spare.
    matched[m] = driver[i];
    m += partners != 0 ? 1 : 0;
    band = (band << 1) | (i < window ? Word{1} : Word{0});
  }
  return {m, mismatched_pairs({matched, m}, {&taken, 1}, pattern)};
}

// The single-word matches of a CompareMasks in the build of each lane
// tier: the comparisons are inlined into the loop (flatten) only where it
// is built for their target. Only the vector tiers make a CompareMasks;
// the portable one serves machines without them all the same.
template <class Positions>
[[nodiscard, gnu::always_inline]] inline MatchCounts compared_matches_by(const CompareMasks& masks,
                                                                         std::span<const char32_t> pattern,
                                                                         std::span<const char32_t> driver,
                                                                         MatchScratch& scratch) {
  return single_word_matches(PositionsReader<CompareMasks, Positions>{masks}, pattern, driver, scratch);
}
#if defined(__x86_64__) && defined(__GNUC__)
[[gnu::target("avx2"), gnu::flatten]] MatchCounts compared_matches_avx2(const CompareMasks& masks,
                                                                        std::span<const char32_t> pattern,
                                                                        std::span<const char32_t> driver,
                                                                        MatchScratch& scratch) {
  return compared_matches_by<Avx2Positions>(masks, pattern, driver, scratch);
}
[[gnu::target("avx512f,avx512bw"), gnu::flatten]] MatchCounts compared_matches_avx512(
    const CompareMasks& masks, std::span<const char32_t> pattern, std::span<const char32_t> driver,
    MatchScratch& scratch) {
  return compared_matches_by<Avx512Positions>(masks, pattern, driver, scratch);
}
#endif
[[gnu::noinline]] MatchCounts compared_matches_portable(const CompareMasks& masks, std::span<const char32_t> pattern,
                                                        std::span<const char32_t> driver, MatchScratch& scratch) {
  return compared_matches_by<PlainPositions>(masks, pattern, driver, scratch);
}

MatchCounts compared_matches(const CompareMasks& masks, std::span<const char32_t> pattern,
                             std::span<const char32_t> driver, MatchScratch& scratch) {
#if defined(__x86_64__) && defined(__GNUC__)
  const std::size_t level = lane_level();
  if (level == 2) return compared_matches_avx512(masks, pattern, driver, scratch);
  if (level == 1) return compared_matches_avx2(masks, pattern, driver, scratch);
#endif
  return compared_matches_portable(masks, pattern, driver, scratch);
}

// The lowest position lo ... hi of `row` that is not taken, or kNoPosition.
[[nodiscard]] Size lowest_free(const Word* row, const Word* taken, Span span) noexcept {
  const Size first = span.lo / kWordBits;
  const Size last = span.hi / kWordBits;
  Word bits = row[first] & ~taken[first] & bits_from(span.lo % kWordBits);
  Size w = first;
  while (w < last && bits == 0) {
    ++w;
    bits = row[w] & ~taken[w];
  }
  if (w == last) bits &= bits_through(span.hi % kWordBits);
  return bits == 0 ? kNoPosition : w * kWordBits + static_cast<Size>(std::countr_zero(bits));
}

// The same over a vector held as single positions, in whatever order.
[[nodiscard]] Size lowest_free(std::span<const RowWord> words, const Word* taken, Span span) noexcept {
  const Size first = span.lo / kWordBits;
  const Size last = span.hi / kWordBits;
  Size best = kNoPosition;
  for (const RowWord& rw : words) {
    if (rw.word < first || rw.word > last) continue;
    Word bits = rw.bits & ~taken[rw.word];
    if (rw.word == first) bits &= bits_from(span.lo % kWordBits);
    if (rw.word == last) bits &= bits_through(span.hi % kWordBits);
    if (bits != 0) best = std::min(best, rw.word * kWordBits + static_cast<Size>(std::countr_zero(bits)));
  }
  return best;
}

[[nodiscard]] Size lowest_free(const MultiWordTable& table, char32_t c, const Word* taken, Span span) noexcept {
  const MultiWordVector v = table.get(c);
  return v.row != nullptr ? lowest_free(v.row, taken, span) : lowest_free(v.words, taken, span);
}

// Pattern of 65 code points or more: the words of the window, in order.
[[nodiscard]] MatchCounts multi_word_matches(const MultiWordTable& table, std::span<const char32_t> pattern,
                                             std::span<const char32_t> driver, MatchScratch& scratch) {
  const Size window = match_window(driver.size(), pattern.size());
  const Size end = reachable(driver.size(), pattern.size(), window);
  scratch.matched.resize(std::min(driver.size(), pattern.size()));
  scratch.taken.assign(table.words(), 0);
  Word* taken = scratch.taken.data();
  Size m = 0;
  for (Size i = 0; i < end; ++i) {
    const Size j = lowest_free(table, driver[i], taken, window_of(i, window, pattern.size()));
    if (j == kNoPosition) continue;
    taken[j / kWordBits] |= Word{1} << (j % kWordBits);
    scratch.matched[m++] = driver[i];
  }
  return {m, mismatched_pairs({scratch.matched.data(), m}, scratch.taken.view(), pattern)};
}

}  // namespace

template <class Out>
void read_lowered_ascii(std::string_view s, Out& out) {
  out.resize(s.size());
  for (Size i = 0; i < s.size(); ++i) out[i] = ascii_lower(static_cast<unsigned char>(s[i]));
}

template void read_lowered_ascii(std::string_view, std::vector<char32_t>&);
template void read_lowered_ascii(std::string_view, decltype(MatchScratch::driver)&);

CodePointPattern::CodePointPattern(std::vector<char32_t> points)
    : table_(table_for(points)), owned_(std::move(points)), size_(owned_.size()) {}

CodePointPattern::CodePointPattern(std::span<const char32_t> points, std::span<const char32_t> reader)
    : table_(table_for(points, reader)), borrowed_(points.data()), size_(points.size()) {}

MatchCounts CodePointPattern::matches(std::span<const char32_t> driver, MatchScratch& scratch) const {
  if (const auto* multi = std::get_if<MultiWordTable>(&table_)) {
    return multi_word_matches(*multi, points(), driver, scratch);
  }
  if (const auto* compared = std::get_if<CompareMasks>(&table_)) {
    return compared_matches(*compared, points(), driver, scratch);
  }
  return single_word_matches(*std::get_if<ShortPatternTable>(&table_), points(), driver, scratch);
}

}  // namespace quillmatch::detail
