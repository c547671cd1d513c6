// Column steps of the two bit-parallel distances. A column holds the
// vertical deltas of one column of the DP matrix, VP (+1) and VN (-1), never
// both set; each text code point advances every row at once.
//
// Levenshtein: Myers (1999) in the whole-string form of Hyyrö (2003).
// Optimal string alignment: Hyyrö's (2003) extension by a transposition
// vector
//   TR = ((~D0_prev & PM) << 1) & PM_prev,
// set at row i when the pattern holds the current text code point at i - 1
// and the previous one at i, and the previous diagonal at i - 1 was not zero.
// Apart from TR, and the D0 and PM it keeps for the next step, the optimal
// string alignment step is the Levenshtein step.
//
// Edits names the two distances everywhere: the scans, the batch engine and
// the lane kernels all take it as their one template parameter. Header-only:
// the steps are inlined into every scan that runs them, scalar or by lanes.
#pragma once

#include <array>
#include <tuple>
#include <utility>
#include <vector>

#include "quillmatch/common.h"
#include "tables/mask_tables.h"

namespace quillmatch::detail {

enum class Edits { kLevenshtein, kTranspositions };

// The vertical deltas of one single-word column and its step. W is a word,
// or a vector of words holding one column per lane (distance_lanes.h).
template <Edits edits, class W>
struct ColumnDeltas {
  static constexpr bool kTr = edits == Edits::kTranspositions;

  W vp = ~W{};
  W vn{};
  W d0_prev{};  // transpositions only: the previous step's D0
  W pm_prev{};  // transpositions only: the previous step's PM

  // Advances by one text code point with mask `pm`. Returns HP and HN before
  // their shift: the score moves by their bits at the last row.
  [[gnu::always_inline]] std::pair<W, W> advance(W pm) noexcept {
    W tr{};
    if constexpr (kTr) tr = ((~d0_prev & pm) << 1) & pm_prev;
    // VP and VN share no bit, so OR-ing VN after the addition equals the
    // textbook X = PM | VN form.
    const W d0 = (((pm & vp) + vp) ^ vp) | pm | vn | tr;
    const W hn = vp & d0;
    // HP = VN | ~(D0 | VP) and its shift (HP << 1) | 1 are carried as their
    // complements, (D0 | VP) & ~VN and that shifted by one: the NOTs then
    // fall on D0 and VN, which are ready earlier, and the new VP and VN are
    // two operations after the shift instead of three and four.
    const W not_hp = (d0 | vp) & ~vn;
    const W not_hp_shifted = not_hp << 1;
    vn = d0 & ~not_hp_shifted;
    vp = (hn << 1) | (~d0 & not_hp_shifted);
    if constexpr (kTr) {
      d0_prev = d0;
      pm_prev = pm;
    }
    return {~not_hp, hn};
  }
};

// What one word of a multi-word step passes to the next word up: the
// addition carry, and the bits shifted out of the transposition term and of
// the horizontal deltas. Word 0 takes the values a full-width step shifts in.
template <class W>
struct WordCarries {
  W add{};
  W tr{};
  W hp = W{} + 1;
  W hn{};
};

// Word w of WordNColumn's step (below) for a vector of words, one column per
// lane: `vp`, `vn`, `d0` and `pm_prev` are that word's state, advanced in
// place (d0 and pm_prev only with transpositions). Returns the word's HP and
// HN before their shift. The carry out of the addition is found from the top
// bits of its operands and sum (x <= vp as x = pm & vp): a vector of
// unsigned words has no cheap comparison on every tier.
template <Edits edits, class W>
[[gnu::always_inline]] inline std::pair<W, W> multi_word_step(W pm, W& vp, W& vn, W& d0, W& pm_prev,
                                                              WordCarries<W>& in) noexcept {
  W tr{};
  if constexpr (edits == Edits::kTranspositions) {
    const W x_tr = ~d0 & pm;
    tr = ((x_tr << 1) | in.tr) & pm_prev;
    in.tr = x_tr >> 63;
  }
  const W x = pm & vp;
  const W sum = x + vp + in.add;
  in.add = (x | (vp & ~sum)) >> 63;
  const W d0_now = (sum ^ vp) | pm | vn | tr;
  const W hp = vn | ~(d0_now | vp);
  const W hn = vp & d0_now;
  const W hp_shifted = (hp << 1) | in.hp;
  const W hn_shifted = (hn << 1) | in.hn;
  in.hp = hp >> 63;
  in.hn = hn >> 63;
  vn = hp_shifted & d0_now;
  vp = hn_shifted | ~(d0_now | hp_shifted);
  if constexpr (edits == Edits::kTranspositions) {
    d0 = d0_now;
    pm_prev = pm;
  }
  return {hp, hn};
}

// Pattern of 1 to 64 code points: one word per vector.
template <Edits edits>
class Word1Column {
 public:
  explicit Word1Column(Size m) noexcept : last_(Word{1} << (m - 1)), score_(m) {}

  void advance(Word pm) noexcept {
    const auto [hp, hn] = deltas_.advance(pm);
    score_ += (hp & last_) != 0;
    score_ -= (hn & last_) != 0;
  }
  [[nodiscard]] Size score() const noexcept { return score_; }

 private:
  ColumnDeltas<edits, Word> deltas_;
  Word last_;
  Size score_;
};

// Pattern of any length: W words per vector, processed from word 0 upward.
// The addition carry, the transposition shift and the horizontal-delta
// shifts each move one bit into the next word, which gives exactly the
// full-width result. Bits above m - 1 in the top word only ever move upward,
// so they need no masking.
template <Edits edits>
class WordNColumn {
  static constexpr bool kTr = edits == Edits::kTranspositions;

 public:
  WordNColumn(Size m, Size words)
      : vp_(words, ~Word{0}),
        vn_(words, 0),
        d0_(kTr ? words : 0, 0),
        pm_prev_(kTr ? words : 0, 0),
        last_(Word{1} << ((m - 1) % kWordBits)),
        score_(m) {}

  // The step of each word is multi_word_step()'s; unrolled by four, the
  // words of a pass overlap where they do not wait on each other, and the
  // score, read from the top word's deltas after the pass, costs no branch
  // per word.
  void advance(const Word* pm) noexcept {
    WordCarries<Word> in;
    Word hp = 0;
    Word hn = 0;
    Word unused = 0;  // the Levenshtein step keeps no D0 and no PM
    const Size words = vp_.size();
#pragma GCC unroll 4
    for (Size w = 0; w < words; ++w) {
      Word& d0 = kTr ? d0_[w] : unused;
      Word& pm_prev = kTr ? pm_prev_[w] : unused;
      std::tie(hp, hn) = multi_word_step<edits>(pm[w], vp_[w], vn_[w], d0, pm_prev, in);
    }
    score_ += (hp & last_) != 0;
    score_ -= (hn & last_) != 0;
  }
  [[nodiscard]] Size score() const noexcept { return score_; }

 private:
  std::vector<Word> vp_;
  std::vector<Word> vn_;
  std::vector<Word> d0_;       // transpositions only
  std::vector<Word> pm_prev_;  // transpositions only
  Word last_;
  Size score_;
};

// WordNColumn's step for a pattern of exactly W words, W known when
// compiled: the passes are unrolled and the state stays in registers, so
// that word w + 1 of one text code point and word w of the next, which do
// not depend on each other, overlap in the core rather than waiting on the
// stores and loads of a vector.
template <Edits edits, Size W>
class FixedWordsColumn {
 public:
  // `words` is W: the constructor of every multi-word column takes it.
  FixedWordsColumn(Size m, [[maybe_unused]] Size words) noexcept
      : last_(Word{1} << ((m - 1) % kWordBits)), score_(m) {
    vp_.fill(~Word{0});
  }

  [[gnu::always_inline]] void advance(const Word* pm) noexcept {
    WordCarries<Word> in;
    Word hp = 0;
    Word hn = 0;
#pragma GCC unroll 16
    for (Size w = 0; w < W; ++w)
      std::tie(hp, hn) = multi_word_step<edits>(pm[w], vp_[w], vn_[w], d0_[w], pm_prev_[w], in);
    score_ += (hp & last_) != 0;
    score_ -= (hn & last_) != 0;
  }
  [[nodiscard]] Size score() const noexcept { return score_; }

 private:
  std::array<Word, W> vp_;
  std::array<Word, W> vn_{};
  std::array<Word, W> d0_{};       // transpositions only
  std::array<Word, W> pm_prev_{};  // transpositions only
  Word last_;
  Size score_;
};

}  // namespace quillmatch::detail
