#include "lowercase.h"

#include <optional>
#include <string>
#include <string_view>

#include "lowercase_table.h"
#include "utf8.h"

namespace quillmatch {
namespace {

constexpr char32_t kCapitalSigma = 0x03A3;
constexpr char32_t kSmallSigma = 0x03C3;
constexpr char32_t kFinalSigma = 0x03C2;

[[nodiscard]] bool is_ascii_byte(char ch) noexcept { return static_cast<unsigned char>(ch) < 0x80; }

[[nodiscard]] bool is_continuation_byte(char ch) noexcept {
  return (static_cast<unsigned char>(ch) & 0xC0) == 0x80;
}

// Appends the ASCII run of s that starts at byte i, lowercased; returns the
// position of the first byte after it. Copies the whole run at once and folds
// it in place, since most inputs are long ASCII runs.
Size append_ascii_run(std::string_view s, Size i, std::string& out) {
  Size end = i;
  while (end < s.size() && is_ascii_byte(s[end])) ++end;
  const Size from = out.size();
  out.append(s.substr(i, end - i));
  for (Size k = from; k < out.size(); ++k) {
    if (out[k] >= 'A' && out[k] <= 'Z') out[k] = static_cast<char>(out[k] + ('a' - 'A'));
  }
  return end;
}

void append_utf8(std::string& out, char32_t c) {
  char buf[4];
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
  out.append(buf, n);
}

// The nearest code point before byte `end` that is not Case_Ignorable, if any.
std::optional<char32_t> non_ignorable_before(std::string_view s, Size end) noexcept {
  while (end > 0) {
    Size start = end - 1;
    while (start > 0 && is_continuation_byte(s[start])) --start;
    Size i = start;
    const char32_t c = decode_utf8(s, i);
    if (!detail::is_case_ignorable(c)) return c;
    end = start;
  }
  return std::nullopt;
}

// The nearest code point at or after byte `begin` that is not Case_Ignorable, if any.
std::optional<char32_t> non_ignorable_after(std::string_view s, Size begin) noexcept {
  for (Size i = begin; i < s.size();) {
    const char32_t c = decode_utf8(s, i);
    if (!detail::is_case_ignorable(c)) return c;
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
  if (!before || !detail::is_cased(*before)) return false;
  const auto after = non_ignorable_after(s, end);
  return !after || !detail::is_cased(*after);
}

}  // namespace

std::string lowercase(std::string_view s) {
  std::string out;
  // Lowercasing rarely changes the byte length much; std::string grows when it does.
  out.reserve(s.size());
  for (Size i = 0; i < s.size();) {
    if (is_ascii_byte(s[i])) {
      i = append_ascii_run(s, i, out);
      continue;
    }
    const Size begin = i;
    const char32_t c = decode_utf8(s, i);
    if (c == kCapitalSigma) {
      append_utf8(out, is_final_sigma(s, begin, i) ? kFinalSigma : kSmallSigma);
      continue;
    }
    const detail::Lowered lowered = detail::lower_code_point(c);
    for (std::uint8_t k = 0; k < lowered.size; ++k) append_utf8(out, lowered.cps[k]);
  }
  return out;
}

}  // namespace quillmatch
