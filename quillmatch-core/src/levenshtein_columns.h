// Column steps of the Levenshtein scan (Myers 1999; Hyyrö 2003, the form for
// the distance between two whole strings). A column holds the vertical deltas
// of one column of the DP matrix: VP (+1) and VN (-1), never both set.
#pragma once

#include <vector>

#include "quillmatch/common.h"
#include "quillmatch/mask_table.h"

namespace quillmatch::detail {

// Pattern of 1 to 64 code points: one word per vector.
class LevenshteinWord1 {
 public:
  explicit LevenshteinWord1(Size m) noexcept : last_(Word{1} << (m - 1)), score_(m) {}

  void advance(Word pm) noexcept {
    // VP and VN share no bit, so OR-ing VN after the addition equals the
    // textbook X = PM | VN form.
    const Word d0 = (((pm & vp_) + vp_) ^ vp_) | pm | vn_;
    Word hp = vn_ | ~(d0 | vp_);
    Word hn = vp_ & d0;
    score_ += (hp & last_) != 0;
    score_ -= (hn & last_) != 0;
    hp = (hp << 1) | 1;
    hn <<= 1;
    vn_ = hp & d0;
    vp_ = hn | ~(d0 | hp);
  }
  [[nodiscard]] Size score() const noexcept { return score_; }

 private:
  Word vp_ = ~Word{0};
  Word vn_ = 0;
  Word last_;
  Size score_;
};

// Pattern of any length: W words per vector, processed from word 0 upward
// with the addition carry and the shifted-out bits moving to the next word,
// which gives exactly the full-width result. Bits above m - 1 in the top word
// only ever move upward, so they need no masking.
class LevenshteinWordN {
 public:
  LevenshteinWordN(Size m, Size words)
      : vp_(words, ~Word{0}), vn_(words, 0), last_(Word{1} << ((m - 1) % kWordBits)), score_(m) {}

  void advance(const Word* pm) noexcept {
    const Size top = vp_.size() - 1;
    Word carry = 0;
    Word hp_in = 1;
    Word hn_in = 0;
    for (Size w = 0; w <= top; ++w) {
      const Word vp = vp_[w];
      const Word vn = vn_[w];
      const Word x = pm[w] & vp;
      const Word sum1 = x + vp;
      const Word sum = sum1 + carry;
      carry = static_cast<Word>(sum1 < x) | static_cast<Word>(sum < sum1);
      const Word d0 = (sum ^ vp) | pm[w] | vn;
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
    }
  }
  [[nodiscard]] Size score() const noexcept { return score_; }

 private:
  std::vector<Word> vp_;
  std::vector<Word> vn_;
  Word last_;
  Size score_;
};

}  // namespace quillmatch::detail
