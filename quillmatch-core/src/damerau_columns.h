// Column steps of the optimal string alignment scan: Hyyrö's (2003)
// extension of Myers' algorithm with a transposition vector
//   TR = ((~D0_prev & PM) << 1) & PM_prev,
// set at row i when the pattern holds the current text code point at i - 1
// and the previous one at i, and the previous diagonal at i - 1 was not zero.
// Everything else is the Levenshtein column step.
#pragma once

#include <vector>

#include "quillmatch/common.h"
#include "quillmatch/mask_table.h"

namespace quillmatch::detail {

class DamerauWord1 {
 public:
  explicit DamerauWord1(Size m) noexcept : last_(Word{1} << (m - 1)), score_(m) {}

  void advance(Word pm) noexcept {
    const Word tr = ((~d0_ & pm) << 1) & pm_prev_;
    const Word d0 = (((pm & vp_) + vp_) ^ vp_) | pm | vn_ | tr;
    Word hp = vn_ | ~(d0 | vp_);
    Word hn = vp_ & d0;
    score_ += (hp & last_) != 0;
    score_ -= (hn & last_) != 0;
    hp = (hp << 1) | 1;
    hn <<= 1;
    vn_ = hp & d0;
    vp_ = hn | ~(d0 | hp);
    d0_ = d0;
    pm_prev_ = pm;
  }
  [[nodiscard]] Size score() const noexcept { return score_; }

 private:
  Word vp_ = ~Word{0};
  Word vn_ = 0;
  Word d0_ = 0;
  Word pm_prev_ = 0;
  Word last_;
  Size score_;
};

// W words per vector, word 0 upward; the transposition shift, the addition
// carry and the horizontal-delta shifts each carry one bit into the next word.
class DamerauWordN {
 public:
  DamerauWordN(Size m, Size words)
      : vp_(words, ~Word{0}),
        vn_(words, 0),
        d0_(words, 0),
        pm_prev_(words, 0),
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
      const Word x_tr = ~d0_[w] & pm[w];
      const Word tr = ((x_tr << 1) | tr_in) & pm_prev_[w];
      tr_in = x_tr >> 63;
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
      d0_[w] = d0;
      // The row belongs to the table: keep a copy, not a pointer.
      pm_prev_[w] = pm[w];
    }
  }
  [[nodiscard]] Size score() const noexcept { return score_; }

 private:
  std::vector<Word> vp_;
  std::vector<Word> vn_;
  std::vector<Word> d0_;
  std::vector<Word> pm_prev_;
  Word last_;
  Size score_;
};

}  // namespace quillmatch::detail
