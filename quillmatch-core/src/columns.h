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
#pragma once

#include <vector>

#include "quillmatch/common.h"
#include "quillmatch/mask_table.h"

namespace quillmatch::detail {

enum class Edits { kLevenshtein, kTranspositions };

// Pattern of 1 to 64 code points: one word per vector.
template <Edits edits>
class Word1Column {
  static constexpr bool kTr = edits == Edits::kTranspositions;

 public:
  explicit Word1Column(Size m) noexcept : last_(Word{1} << (m - 1)), score_(m) {}

  void advance(Word pm) noexcept {
    Word tr = 0;
    if constexpr (kTr) tr = ((~d0_ & pm) << 1) & pm_prev_;
    // VP and VN share no bit, so OR-ing VN after the addition equals the
    // textbook X = PM | VN form.
    const Word d0 = (((pm & vp_) + vp_) ^ vp_) | pm | vn_ | tr;
    Word hp = vn_ | ~(d0 | vp_);
    Word hn = vp_ & d0;
    score_ += (hp & last_) != 0;
    score_ -= (hn & last_) != 0;
    hp = (hp << 1) | 1;
    hn <<= 1;
    vn_ = hp & d0;
    vp_ = hn | ~(d0 | hp);
    if constexpr (kTr) {
      d0_ = d0;
      pm_prev_ = pm;
    }
  }
  [[nodiscard]] Size score() const noexcept { return score_; }

 private:
  Word vp_ = ~Word{0};
  Word vn_ = 0;
  Word d0_ = 0;       // transpositions only: the previous step's D0
  Word pm_prev_ = 0;  // transpositions only: the previous step's PM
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

  void advance(const Word* pm) noexcept {
    const Size top = vp_.size() - 1;
    Word carry = 0;
    Word tr_in = 0;
    Word hp_in = 1;
    Word hn_in = 0;
    for (Size w = 0; w <= top; ++w) {
      const Word vp = vp_[w];
      const Word vn = vn_[w];
      Word tr = 0;
      if constexpr (kTr) {
        const Word x_tr = ~d0_[w] & pm[w];
        tr = ((x_tr << 1) | tr_in) & pm_prev_[w];
        tr_in = x_tr >> 63;
      }
      const Word x = pm[w] & vp;
      const Word sum1 = x + vp;
      const Word sum = sum1 + carry;
      carry = static_cast<Word>(sum1 < x) | static_cast<Word>(sum < sum1);
      const Word d0 = (sum ^ vp) | pm[w] | vn | tr;
      const Word hp = vn | ~(d0 | vp);
      const Word hn = vp & d0;
      if (w == top) {
        score_ += (hp & last_) != 0;
        score_ -= (hn & last_) != 0;
      }
      const Word hp_shifted = (hp << 1) | hp_in;
      const Word hn_shifted = (hn << 1) | hn_in;
      hp_in = hp >> 63;
      hn_in = hn >> 63;
      vn_[w] = hp_shifted & d0;
      vp_[w] = hn_shifted | ~(d0 | hp_shifted);
      if constexpr (kTr) {
        d0_[w] = d0;
        // The row belongs to the table: keep a copy, not a pointer.
        pm_prev_[w] = pm[w];
      }
    }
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

}  // namespace quillmatch::detail
