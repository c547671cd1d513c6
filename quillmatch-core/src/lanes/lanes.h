// What the batch engines share to score several candidates at once, one per
// lane of a vector of words.
//
// One candidate's scan is a chain of dependent word operations, so a single
// scan leaves most of the core idle. A lane kernel runs the same scan for
// several candidates side by side, each lane exactly the scalar scan of its
// own candidate. A group of lanes runs for its longest candidate, so the
// batch first sorts the candidates of each chunk by length: the lanes of a
// group then almost always end together, and the loop that walks a group's
// bytes takes the same number of turns group after group.
//
// lanes.cpp finds what the CPU runs; LaneTiers below compiles a kernel once
// per tier, so a new kernel names its body and nothing else.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "quillmatch/common.h"
#include "tables/mask_tables.h"

namespace quillmatch::detail {

// A candidate for the lanes: 1 to kMaxLaneLength bytes, one per code point:
// its own ASCII text, codes standing for its code points (query_codes.h),
// or, in the Jaro-Winkler lanes, its code points below 256 themselves.
struct LaneInput {
  const char* text;
  Size len;
};

// Longer candidates take the single scan: a lane would hold its group's
// other lanes for too long.
inline constexpr Size kMaxLaneLength = 64;

// GCC's generic vectors: the compiler maps them onto whatever vector
// registers the function is compiled for.
typedef Word Lanes4 __attribute__((vector_size(4 * sizeof(Word))));
typedef Word Lanes8 __attribute__((vector_size(8 * sizeof(Word))));
template <Size N>
struct LaneWordsOf;
template <>
struct LaneWordsOf<4> {
  using type = Lanes4;
};
template <>
struct LaneWordsOf<8> {
  using type = Lanes8;
};
template <Size N>
using LaneWords = typename LaneWordsOf<N>::type;
// A double per lane.
typedef double LaneDoubles4 __attribute__((vector_size(4 * sizeof(double))));
typedef double LaneDoubles8 __attribute__((vector_size(8 * sizeof(double))));
template <Size N>
using LaneDoubles = std::conditional_t<N == 4, LaneDoubles4, LaneDoubles8>;

// Kernels come in three builds: portable code, AVX2 and AVX-512, both wide
// ones with BMI1 and BMI2 (and only on x86-64). Index 0 always runs.
inline constexpr std::size_t kLaneLevels = 3;
[[nodiscard]] bool lane_level_supported(std::size_t level) noexcept;
// The widest level this machine runs.
[[nodiscard]] std::size_t best_lane_level() noexcept;
// The same, found once: for the scans that ask on every call.
[[nodiscard]] inline std::size_t lane_level() noexcept {
  static const std::size_t level = best_lane_level();
  return level;
}

// The builds of one kernel: Body::run<N, wide>(args...) (always inlined, so
// that it is compiled for each tier's target) over N lanes, 4 for the
// portable and AVX2 builds and 8 for AVX-512. `wide` for the AVX2 and
// AVX-512 builds: LaneWords<N> fit one vector register there, and SSSE3,
// POPCNT, BMI1 and BMI2 are at hand.
template <class Body, class... Args>
struct LaneTiers {
  using Kernel = void (*)(Args...);

  static void portable(Args... args) { Body::template run<4, false>(args...); }
#if defined(__x86_64__) && defined(__GNUC__)
  [[gnu::target("avx2,bmi,bmi2")]] static void avx2(Args... args) { Body::template run<4, true>(args...); }
  [[gnu::target("avx512f,avx512bw,bmi,bmi2")]] static void avx512(Args... args) {
    Body::template run<8, true>(args...);
  }
#endif

  // Each build by level, for the tests: every one must give the scalar
  // path's scores. Call one only where lane_level_supported() says so.
  [[nodiscard]] static std::array<Kernel, kLaneLevels> all() noexcept {
#if defined(__x86_64__) && defined(__GNUC__)
    return {&portable, &avx2, &avx512};
#else
    return {&portable, nullptr, nullptr};
#endif
  }
  // The build for this machine: the widest vectors it supports.
  [[nodiscard]] static Kernel best() noexcept { return all()[best_lane_level()]; }
};

// Keeps the compiler from reassociating the operations that made `v` with
// those that use it, where the order chosen keeps a loop's carried chain
// short. Only for the wide builds, whose LaneWords fit one vector
// register; a no-op otherwise.
template <bool wide, class V>
[[gnu::always_inline]] inline void settle(V& v) noexcept {
  // Clang checks the operand against the function that holds the asm, before
  // inlining, where a wide vector is refused; it goes without.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
  if constexpr (wide) asm("" : "+v"(v));
#else
  (void)v;
#endif
}

// A lane's byte at step s. With `clamp`, a lane past its end re-reads its
// last byte; without, the lane must still be in range.
template <bool clamp>
[[gnu::always_inline]] inline unsigned char lane_byte(const LaneInput& in, Size s) noexcept {
  return static_cast<unsigned char>(in.text[clamp ? std::min(s, in.len - 1) : s]);
}

// The mask words of each lane's byte at step s (lane_byte()), each byte
// passed through map_byte; `masks` is any table indexed by byte.
template <bool clamp, Size N, class Masks, class MapByte, Size... l>
[[gnu::always_inline]] inline void lane_masks(const Masks& masks, const LaneInput* in, Size s, MapByte map_byte,
                                              LaneWords<N>& out, std::index_sequence<l...>) noexcept {
  out = LaneWords<N>{masks[map_byte(lane_byte<clamp>(in[l], s))]...};
}

// Candidates are sorted and scored a chunk at a time.
inline constexpr Size kLaneChunk = 512;
// The slots a list of `count` candidates places into at most, one per
// candidate of its largest chunk: a short list needs no room for more.
[[nodiscard]] constexpr Size lane_slots(Size count) noexcept { return std::min(count, kLaneChunk); }

// Scores `candidates` into `out`. place(slot, c, item, score) routes each
// candidate of a chunk (slot is its place in the chunk, below kLaneChunk):
// it returns true with `item` set when c takes the lanes, or false with
// `score` set. score_lanes(items, scores) then scores the items of each
// chunk, sorted by length, with scores[k] the score of items[k]. An item's
// text must stay valid until its chunk is scored, and its length be 1 to
// max_length.
template <Size max_length = kMaxLaneLength, class Score, class Place, class ScoreLanes>
void score_placed_by_length(std::span<const std::string_view> candidates, std::span<Score> out, Place place,
                            ScoreLanes score_lanes) {
  // Chunks small enough for the stack, and for their texts to stay in cache
  // between the sorting pass and the scan.
  constexpr Size kPrefetchAhead = 32;
  std::array<LaneInput, kLaneChunk> unsorted;
  std::array<LaneInput, kLaneChunk> items;
  std::array<std::uint16_t, kLaneChunk> index;
  std::array<std::uint16_t, kLaneChunk> in_order;
  std::array<Score, kLaneChunk> scores;
  for (Size start = 0; start < candidates.size(); start += kLaneChunk) {
    const auto chunk = candidates.subspan(start, std::min(kLaneChunk, candidates.size() - start));
    // A counting sort: first[len] is where candidates of that length go.
    std::array<std::uint16_t, max_length + 2> first{};
    Size count = 0;
    for (Size i = 0; i < chunk.size(); ++i) {
      // The texts lie wherever their strings were made, so each is a cache
      // miss that no hardware prefetcher foresees: ask for the one some
      // candidates ahead while this one is sorted. Only a hint, never a read.
      if (start + i + kPrefetchAhead < candidates.size()) {
        __builtin_prefetch(candidates[start + i + kPrefetchAhead].data());
      }
      if (place(i, chunk[i], unsorted[count], out[start + i])) {
        ++first[unsorted[count].len + 1];
        in_order[count++] = static_cast<std::uint16_t>(i);
      }
    }
    for (Size len = 1; len < first.size(); ++len) first[len] += first[len - 1];
    for (Size k = 0; k < count; ++k) {
      const std::uint16_t slot = first[unsorted[k].len]++;
      items[slot] = unsorted[k];
      index[slot] = in_order[k];
    }
    score_lanes(std::span<const LaneInput>(items.data(), count), scores.data());
    for (Size k = 0; k < count; ++k) out[start + index[k]] = scores[k];
  }
}

// What an encoder of score_in_lanes() returns when it scored the candidate
// itself: never a length, as every candidate it sees has a code point.
inline constexpr Size kScoredAlready = 0;

// Scores `candidates` into `out`, placing each into the lanes the same way
// for every engine, in this order:
// - an empty candidate scores empty_score;
// - one that as_is(c) says the lanes read as it is goes in as it is, or to
//   scan(c) when it has more than max_length bytes;
// - one that cannot be encoded (`encodes`, a std::bool_constant, false), or
//   is too long for the lanes whatever its encoding, goes to scan(c);
// - any other is written into its slot (slot_length bytes) by
//   encode(c, at, score), which returns its length there, or kScoredAlready
//   once it has set `score` itself: an encoder that finds the candidate too
//   long after preparing it scores it from what it prepared. A length above
//   slot_length goes to scan(c).
// score_lanes is as for score_placed_by_length().
template <Size max_length = kMaxLaneLength, Size slot_length = max_length, class Score, class AsIs, class Encodes,
          class Scan, class Encode, class ScoreLanes>
void score_in_lanes(std::span<const std::string_view> candidates, std::span<Score> out, Score empty_score,
                    AsIs as_is, Encodes encodes, Scan scan, Encode encode, ScoreLanes score_lanes) {
  static_assert(slot_length <= max_length);
  // The slots of a chunk's encoded candidates, made when the first one comes:
  // a list that the lanes read as it is allocates nothing.
  std::vector<char> slots;
  const Size count = candidates.size();
  // An engine whose as_is() always answers std::false_type encodes every
  // candidate that is not empty: its slots are made at once, saving the
  // test for each candidate.
  constexpr bool never_as_is = std::is_same_v<decltype(as_is(std::string_view())), std::false_type>;
  if constexpr (never_as_is) slots.resize(lane_slots(count) * slot_length);
  // The tests by value: one load fewer for each of their captures, for
  // every candidate.
  const auto place = [&slots, count, empty_score, as_is, encodes, &scan, &encode](Size slot, std::string_view c,
                                                                                  LaneInput& item, Score& score) {
    if (c.empty()) {
      score = empty_score;
      return false;
    }
    if (as_is(c)) [[likely]] {
      if (c.size() <= max_length) {
        item = LaneInput{c.data(), c.size()};
        return true;
      }
      score = scan(c);
      return false;
    }
    // Four bytes at most make a code point, and folding never shortens a
    // text by code points: this one is too long for the lanes either way.
    if (!encodes || c.size() > 4 * slot_length) {
      score = scan(c);
      return false;
    }
    if (!never_as_is && slots.empty()) slots.resize(lane_slots(count) * slot_length);
    char* const at = slots.data() + slot * slot_length;
    const Size len = encode(c, at, score);
    // One test for the usual case: kScoredAlready wraps around to the top.
    if (len - 1 < slot_length) [[likely]] {
      item = LaneInput{at, len};
      return true;
    }
    if (len != kScoredAlready) score = scan(c);
    return false;
  };
  score_placed_by_length<max_length>(candidates, out, place, score_lanes);
}

// Runs group(first_item, scores) over `items` in groups of N; a last partial
// group is filled up with copies of the last item, whose scores are dropped.
template <Size N, class Score, class Group>
[[gnu::always_inline]] inline void for_each_group(std::span<const LaneInput> items, Score* scores, Group group) {
  Size i = 0;
  for (; i + N <= items.size(); i += N) group(items.data() + i, scores + i);
  if (i == items.size()) return;
  std::array<LaneInput, N> tail;
  std::array<Score, N> tail_scores;
  for (Size l = 0; l < N; ++l) tail[l] = items[std::min(i + l, items.size() - 1)];
  group(tail.data(), tail_scores.data());
  std::copy_n(tail_scores.begin(), items.size() - i, scores + i);
}

// The longest length in a group of N lanes, and whether every lane is that
// long: sorted by length, the lanes of a group nearly always are, and a
// kernel then runs a form without a per-lane end test.
struct GroupLength {
  Size longest;
  bool equal;
};
template <Size N>
[[gnu::always_inline]] inline GroupLength group_length(const LaneInput* in) noexcept {
  Size shortest = in[0].len;
  Size longest = in[0].len;
  for (Size l = 1; l < N; ++l) {
    shortest = std::min(shortest, in[l].len);
    longest = std::max(longest, in[l].len);
  }
  return {longest, shortest == longest};
}

// Calls run(steps, std::bool_constant<equal>) for the group of N lanes at
// `in`, with group_length(): `steps` its longest length, and `equal` whether
// every lane is that long, so that a kernel compiles both forms and runs the
// one without a per-lane end test for nearly every group.
template <Size N, class Run>
[[gnu::always_inline]] inline void run_by_group_length(const LaneInput* in, Run run) {
  const GroupLength length = group_length<N>(in);
  if (length.equal) {
    run(length.longest, std::true_type{});
  } else {
    run(length.longest, std::false_type{});
  }
}

}  // namespace quillmatch::detail
