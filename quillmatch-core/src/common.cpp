/*
 * Turns doubles and match errors into text, and checks allocation sizes for overflow.
 * format_double() deals with NaN, the sign, infinity and zero itself, so shortest_digits()
 * receives only a finite positive magnitude, whose digits and exponent positional() or
 * scientific() then lays out. The text of a prefix scale error prints its value by the same path.
 */
#include "quillmatch/common.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <string_view>
#include <system_error>

namespace quillmatch {
namespace {

// The shortest round-trip digits of a finite non-zero magnitude, and the
// decimal exponent of its first digit: value = 0.d1d2... * 10^(exponent + 1).
struct ShortestDigits {
  std::string digits;
  int exponent;
};

ShortestDigits shortest_digits(double magnitude) {
  // Scientific to_chars without a precision yields the shortest digit string
  // that reads back exactly, ties resolved towards the exact value.
  char buf[64];
  // The shortest scientific form of a double takes at most 24 characters, so the buffer cannot run
  // out.
  const auto r = std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific);
  const std::string_view text(buf, static_cast<std::size_t>(r.ptr - buf));
  const auto e = text.find('e');
  ShortestDigits out{{}, 0};
  for (char ch : text.substr(0, e))
    if (ch != '.') out.digits.push_back(ch);
  const auto exp_text = text.substr(e + 1);
  // from_chars() accepts a minus sign but not a plus, so a plus is skipped: 1500 is written as
  // 1.5e+03 and gives digits 15, exponent 3.
  const char* first = exp_text.data() + (exp_text.front() == '+' ? 1 : 0);
  std::from_chars(first, exp_text.data() + exp_text.size(), out.exponent);
  return out;
}

std::string positional(const ShortestDigits& d) {
  const auto n = d.digits.size();
  std::string out;
  if (d.exponent < 0) {
    // Digits 15 with exponent -3 take two zeros after the point: 0.0015.
    out.append("0.").append(static_cast<std::size_t>(-d.exponent - 1), '0').append(d.digits);
    return out;
  }
  const auto int_digits = static_cast<std::size_t>(d.exponent) + 1;
  // Digits 15 with exponent 3 need four integer places, so two zeros are added: 1500.0.
  if (n <= int_digits) {
    out.append(d.digits).append(int_digits - n, '0').append(".0");
    return out;
  }
  out.append(d.digits, 0, int_digits).append(".").append(d.digits, int_digits);
  return out;
}

std::string scientific(const ShortestDigits& d) {
  std::string out(1, d.digits.front());
  if (d.digits.size() > 1) out.append(".").append(d.digits, 1);
  out.append("e").append(std::to_string(d.exponent));
  return out;
}

}  // namespace

std::string format_double(double value) {
  if (std::isnan(value)) return "NaN";
  std::string out = std::signbit(value) ? "-" : "";
  const double magnitude = std::fabs(value);
  if (std::isinf(magnitude)) return out.append("inf");
  if (magnitude == 0.0) return out.append("0.0");
  const ShortestDigits d = shortest_digits(magnitude);
  const bool use_positional = magnitude >= 1e-4 && magnitude < 1e16;
  return out.append(use_positional ? positional(d) : scientific(d));
}

std::string to_string(const MatchError& e) {
  if (const auto* t = e.input_too_long()) {
    return std::string("InputTooLong { which: \"") + t->which + "\", len: " + std::to_string(t->len) +
           ", limit: " + std::to_string(t->limit) + " }";
  }
  return "InvalidPrefixScale { value: " + format_double(e.invalid_prefix_scale()->value) + " }";
}

Size checked_allocation_size(Size count, Size elem_size, std::source_location where) {
  constexpr Size kLargest = static_cast<Size>(PTRDIFF_MAX);
  // Dividing the limit avoids forming a product that could wrap; a zero element size must be ruled
  // out before the division.
  if (elem_size != 0 && count > kLargest / elem_size) throw Fault("capacity overflow", where);
  return count * elem_size;
}

}  // namespace quillmatch
