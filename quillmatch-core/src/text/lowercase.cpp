#include "text/lowercase.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "text/ascii_case.h"
#include "text/lowercase_table.h"
#include "text/utf8.h"

namespace quillmatch::detail {
namespace {

constexpr char32_t kCapitalSigma = 0x03A3;
constexpr char32_t kSmallSigma = 0x03C3;
constexpr char32_t kFinalSigma = 0x03C2;

[[nodiscard]] bool is_ascii_byte(char ch) noexcept { return static_cast<unsigned char>(ch) < 0x80; }

// Writes into a string past what it has written so far, growing it as
// needed: a code point costs a bounds check and a few stores, not a call of
// std::string::append. finish() cuts the string to what was written.
class Appender {
 public:
  // `expected` bytes are made room for at once.
  Appender(std::string& out, Size expected) : out_(out) { out_.resize(expected); }
  // Room for n more bytes at the returned pointer; commit() what was used.
  [[nodiscard]] char* room(Size n) {
    if (out_.size() - at_ < n) out_.resize(std::max(2 * out_.size(), at_ + n));
    return out_.data() + at_;
  }
  void commit(Size n) noexcept { at_ += n; }
  void finish() { out_.resize(at_); }

  void append_utf8(char32_t c) {
    char* buf = room(4);
    Size n;
    if (c < 0x80) {
      buf[0] = static_cast<char>(c);
      n = 1;
    } else if (c < 0x800) {
      buf[0] = static_cast<char>(0xC0 | (c >> 6));
      buf[1] = static_cast<char>(0x80 | (c & 0x3F));
      n = 2;
    } else if (c < 0x10000) {
      buf[0] = static_cast<char>(0xE0 | (c >> 12));
      buf[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      buf[2] = static_cast<char>(0x80 | (c & 0x3F));
      n = 3;
    } else {
      buf[0] = static_cast<char>(0xF0 | (c >> 18));
      buf[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      buf[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      buf[3] = static_cast<char>(0x80 | (c & 0x3F));
      n = 4;
    }
    commit(n);
  }

 private:
  std::string& out_;
  Size at_ = 0;
};

// Eight ASCII bytes lowercased at once. Adding 0x3F to a byte below 0x80
// sets its top bit exactly when it is 'A' or above, adding 0x25 exactly when
// it is above 'Z'; neither sum carries into the next byte.
[[nodiscard]] constexpr std::uint64_t ascii_lower8(std::uint64_t w) noexcept {
  const std::uint64_t from_a = w + 0x3F3F3F3F3F3F3F3FULL;
  const std::uint64_t past_z = w + 0x2525252525252525ULL;
  const std::uint64_t capital = from_a & ~past_z & kByteTopBits;
  return w | (capital >> 2);
}
static_assert(ascii_lower8(0x405A415B607A617BULL) == 0x407A615B607A617BULL);

// two_byte_lowercase(), which lower_each() inlines.
const TwoByteLowercase& two_byte_table() {
  static const TwoByteLowercase table = [] {
    TwoByteLowercase t{};
    for (char32_t c = 1; c < kTwoByteEnd; ++c) {
      if (c == kCapitalSigma) continue;
      const Lowered lowered = lower_code_point(c);
      const char32_t l = lowered.cps[0];
      if (lowered.size == 1 && l != 0 && (l < 0x80) == (c < 0x80) && l < kTwoByteEnd) {
        t[c] = static_cast<char16_t>(l);
      }
    }
    return t;
  }();
  return table;
}

// The nearest code point before byte `end` that is not Case_Ignorable, if any.
std::optional<char32_t> non_ignorable_before(std::string_view s, Size end) noexcept {
  while (end > 0) {
    Size start = end - 1;
    while (start > 0 && is_continuation(s[start])) --start;
    Size i = start;
    const char32_t c = decode_utf8(s, i);
    if (!is_case_ignorable(c)) return c;
    end = start;
  }
  return std::nullopt;
}

// The nearest code point at or after byte `begin` that is not Case_Ignorable, if any.
std::optional<char32_t> non_ignorable_after(std::string_view s, Size begin) noexcept {
  for (Size i = begin; i < s.size();) {
    const char32_t c = decode_utf8(s, i);
    if (!is_case_ignorable(c)) return c;
  }
  return std::nullopt;
}

// Final_Sigma for the capital sigma at bytes [begin, end): a Cased code point
// before it and none after it, Case_Ignorable ones skipped on both sides. A
// code point that is both (U+0345, modifier letters such as U+02B0) counts as
// ignorable, never as the cased letter: CPython's str.lower() reads the rule
// that way, and Python callers compare with it. Each look-around stops at the
// first non-ignorable code point, and capital sigma is not ignorable, so a
// run of ignorables is walked at most twice: lowercasing stays linear.
bool is_final_sigma(std::string_view s, Size begin, Size end) noexcept {
  const auto before = non_ignorable_before(s, begin);
  if (!before || !is_cased(*before)) return false;
  const auto after = non_ignorable_after(s, end);
  return !after || !is_cased(*after);
}

// Where lower_each() puts the lowercase: UTF-8 bytes into a string.
class Utf8Sink {
 public:
  explicit Utf8Sink(Appender& out) noexcept : out_(out) {}
  void ascii8(std::uint64_t lowered) {
    std::memcpy(out_.room(8), &lowered, 8);
    out_.commit(8);
  }
  // Copies the whole run at once and folds it in place, since most inputs
  // are long ASCII runs.
  void ascii_run(const char* run, Size n) {
    char* to = out_.room(n);
    std::memcpy(to, run, n);
    for (Size k = 0; k < n; ++k) {
      if (to[k] >= 'A' && to[k] <= 'Z') to[k] = static_cast<char>(to[k] + ('a' - 'A'));
    }
    out_.commit(n);
  }
  // `lower` of the same sequence length as its capital: one byte when
  // is_two is 0, two when it is all ones.
  void same_length(char32_t lower, char32_t is_two) {
    char* to = out_.room(2);
    to[0] = static_cast<char>(((0xC0 | (lower >> 6)) & is_two) | (lower & ~is_two));
    to[1] = static_cast<char>(0x80 | (lower & 0x3F));
    out_.commit(Size{1} + (is_two & 1));
  }
  void code_point(char32_t c) { out_.append_utf8(c); }

 private:
  Appender& out_;
};

// Where lower_each() puts the lowercase: code points into a buffer with room
// for lowercase_code_point_bound() of them.
class CodePointSink {
 public:
  explicit CodePointSink(char32_t* out) noexcept : begin_(out), at_(out) {}
  void ascii8(std::uint64_t lowered) noexcept {
    for (unsigned k = 0; k < 8; ++k) at_[k] = static_cast<char32_t>((lowered >> (8 * k)) & 0xFF);
    at_ += 8;
  }
  void ascii_run(const char* run, Size n) noexcept {
    for (Size k = 0; k < n; ++k) at_[k] = ascii_lower(static_cast<unsigned char>(run[k]));
    at_ += n;
  }
  void same_length(char32_t lower, char32_t /*is_two*/) noexcept { *at_++ = lower; }
  void code_point(char32_t c) noexcept { *at_++ = c; }
  [[nodiscard]] Size written() const noexcept { return static_cast<Size>(at_ - begin_); }

 private:
  char32_t* begin_;
  char32_t* at_;
};

// The lowercase of s, in order, into `sink`: the one walk behind both the
// UTF-8 and the code-point forms, so that they cannot disagree.
template <class Sink>
[[gnu::always_inline]] inline void lower_each(std::string_view s, Sink& sink) {
  const TwoByteLowercase& two_byte = two_byte_table();
  for (Size i = 0; i < s.size();) {
    if (i + 8 <= s.size()) {
      std::uint64_t w;
      std::memcpy(&w, s.data() + i, 8);
      if ((w & kByteTopBits) == 0) {
        sink.ascii8(ascii_lower8(w));
        i += 8;
        continue;
      }
    }
    if (i + 2 <= s.size()) {
      const auto b0 = static_cast<unsigned char>(s[i]);
      const auto b1 = static_cast<unsigned char>(s[i + 1]);
      if (b0 < 0xE0) {
        // One or two bytes, told apart by selects: the same sequence length
        // out as in.
        // Masks rather than conditional expressions, which the compiler
        // may turn into branches.
        const unsigned two = b0 >> 7;
        const char32_t is_two = char32_t{0} - two;
        const char32_t c = ((((b0 & 0x1F) << 6) | (b1 & 0x3F)) & is_two) | (b0 & ~is_two);
        const char32_t lower = two_byte[c];
        if (lower != 0) {
          sink.same_length(lower, is_two);
          i += Size{1} + two;
          continue;
        }
      }
    }
    if (is_ascii_byte(s[i])) {
      Size end = i;
      while (end < s.size() && is_ascii_byte(s[end])) ++end;
      sink.ascii_run(s.data() + i, end - i);
      i = end;
      continue;
    }
    const Size begin = i;
    const char32_t c = decode_utf8(s, i);
    if (c == kCapitalSigma) {
      sink.code_point(is_final_sigma(s, begin, i) ? kFinalSigma : kSmallSigma);
      continue;
    }
    const Lowered lowered = lower_code_point(c);
    for (std::uint8_t k = 0; k < lowered.size; ++k) sink.code_point(lowered.cps[k]);
  }
}

}  // namespace

const TwoByteLowercase& two_byte_lowercase() { return two_byte_table(); }

std::string lowercase(std::string_view s) {
  std::string out;
  lowercase_into(s, out);
  return out;
}

void lowercase_into(std::string_view s, std::string& out) {
  // Lowercasing rarely changes the byte length much; the appender grows when it does.
  Appender appender(out, s.size());
  Utf8Sink sink(appender);
  lower_each(s, sink);
  appender.finish();
}

bool unchanged_by_lowercase(std::string_view s) noexcept {
  for (Size i = 0; i < s.size();) {
    if (i + 8 <= s.size()) {
      std::uint64_t w;
      std::memcpy(&w, s.data() + i, 8);
      if ((w & kByteTopBits) == 0) {
        if (ascii_lower8(w) != w) return false;
        i += 8;
        continue;
      }
    }
    if (lowercase_changes(decode_utf8(s, i))) return false;
  }
  return true;
}

std::string_view lowercase_view(std::string_view s, std::string& folded) {
  if (unchanged_by_lowercase(s)) return s;
  lowercase_into(s, folded);
  return folded;
}

const Latin1Lowercase* latin1_lowercase() noexcept {
  // The entries of the two-byte table below 256, which has one for every
  // code point there but NUL, its own lowercase (entry 0 in both).
  static const std::optional<Latin1Lowercase> table = []() -> std::optional<Latin1Lowercase> {
    const TwoByteLowercase& two_byte = two_byte_lowercase();
    Latin1Lowercase t{};
    for (char32_t c = 1; c < t.size(); ++c) {
      if (two_byte[c] == 0 || two_byte[c] >= t.size()) return std::nullopt;
      t[c] = static_cast<unsigned char>(two_byte[c]);
    }
    return t;
  }();
  return table ? &*table : nullptr;
}

Size lowercase_code_points(std::string_view s, char32_t* out) noexcept {
  CodePointSink sink(out);
  lower_each(s, sink);
  return sink.written();
}

}  // namespace quillmatch::detail
