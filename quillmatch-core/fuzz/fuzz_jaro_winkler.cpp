// jaro_winkler against the literal reference of tests/reference.h, bit for
// bit and in both argument orders, with every option; and the three kernels
// against each other on the prepared strings.
//
// Input (see fuzz_input.h for the strings and the prefix-scale byte):
//   byte 0  flags: bits 0-1 case_insensitive (absent, false, true, true);
//           bit 2 max_len present; bits 3-5 score_cutoff: 0 absent, 1 the
//           expected score, 2 one ulp above it, 3 one ulp below it, 4 byte 2
//           / 200, 5 a special value picked by byte 2, 6 absent, 7 absent
//           with both strings narrowed to code points spread over many
//           blocks (narrow_to_wide() in fuzz_input.h) instead of by bits
//           6-7; bits 6-7 the alphabet of both strings (narrow() in
//           fuzz_input.h)
//   byte 1  prefix scale
//   byte 2  score_cutoff
//   byte 3  max_len
//   then    str_1, 0xFF, str_2 (anything after a second separator is ignored)
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_input.h"
#include "jaro_winkler/jaro_winkler_kernels.h"
#include "jaro_winkler/jaro_winkler_literal.h"
#include "quillmatch/jaro_winkler.h"
#include "reference.h"
#include "text/lowercase.h"
#include "text/prepare.h"

namespace quillmatch::fuzz {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct Case {
  FuzzString s1;
  FuzzString s2;
  std::optional<double> p;
  std::optional<Size> max_len;
  std::optional<bool> fold;
  std::uint8_t cutoff_mode;
  std::uint8_t cutoff_byte;
};

// The score_cutoff mode that also narrows the strings to narrow_to_wide().
constexpr std::uint8_t kWideAlphabet = 7;

Case read_case(FuzzInput& in) {
  Case c;
  const std::uint8_t flags = in.byte();
  c.fold = fold_option(flags);
  c.cutoff_mode = (flags >> 3) & 7;
  c.p = prefix_scale_option(in.byte());
  c.cutoff_byte = in.byte();
  const std::uint8_t max_len = in.byte();
  if (flags & 4) c.max_len = max_len;
  c.s1 = in.string();
  c.s2 = in.string();
  if (c.cutoff_mode == kWideAlphabet) {
    narrow_to_wide(c.s1);
    narrow_to_wide(c.s2);
  } else {
    narrow(c.s1, flags >> 6);
    narrow(c.s2, flags >> 6);
  }
  return c;
}

// The cutoff of the case; some modes sit next to the score they cut.
std::optional<double> cutoff_for(const Case& c, double score) {
  const double special[] = {kNaN, kInf, -kInf, -1.0, 1.5, 0.0, -0.0};
  switch (c.cutoff_mode) {
    case 1: return score;
    case 2: return std::nextafter(score, 2.0);
    case 3: return std::nextafter(score, -1.0);
    case 4: return c.cutoff_byte / 200.0;
    case 5: return special[c.cutoff_byte % std::size(special)];
    default: return std::nullopt;
  }
}

std::string describe_call(const Case& c, bool swapped, std::optional<double> cutoff) {
  const FuzzString& a = swapped ? c.s2 : c.s1;
  const FuzzString& b = swapped ? c.s1 : c.s2;
  return "jaro_winkler(" + describe(a.cps) + ", " + describe(b.cps) + ", p=" + describe(c.p) +
         ", max_len=" + describe(c.max_len) + ", case_insensitive=" + describe(c.fold) +
         ", score_cutoff=" + describe(cutoff) + ")";
}

// The text form of InvalidPrefixScale: the value must read back as itself
// (NaN and the infinities spelled out), positionally written with a point
// for 0 and magnitudes in [1e-4, 1e16), in scientific form otherwise.
bool is_prefix_scale_text(const std::string& text, double value) {
  const std::string head = "InvalidPrefixScale { value: ", tail = " }";
  if (text.size() < head.size() + tail.size() || text.compare(0, head.size(), head) != 0 ||
      text.compare(text.size() - tail.size(), tail.size(), tail) != 0)
    return false;
  const std::string number = text.substr(head.size(), text.size() - head.size() - tail.size());
  if (std::isnan(value)) return number == "NaN";
  if (std::isinf(value)) return number == (value > 0 ? "inf" : "-inf");
  char* end = nullptr;
  const double back = std::strtod(number.c_str(), &end);
  if (end != number.c_str() + number.size() || !same_bits(back, value)) return false;
  const double magnitude = std::fabs(value);
  const bool positional = magnitude == 0.0 || (magnitude >= 1e-4 && magnitude < 1e16);
  const bool has_exponent = number.find('e') != std::string::npos;
  const bool has_point = number.find('.') != std::string::npos;
  return positional ? !has_exponent && has_point : has_exponent && number.find('+') == std::string::npos;
}

void check_invalid_prefix_scale(const Case& c) {
  const std::optional<double> cutoff = cutoff_for(c, 0.5);
  for (const bool swapped : {false, true}) {
    const FuzzString& x = swapped ? c.s2 : c.s1;
    const FuzzString& y = swapped ? c.s1 : c.s2;
    const Result<double> got = jaro_winkler(x.utf8, y.utf8, c.p, c.max_len, c.fold, cutoff);
    const InvalidPrefixScale* e = got.ok() ? nullptr : got.error().invalid_prefix_scale();
    if (e == nullptr || !same_bits(e->value, *c.p) || !is_prefix_scale_text(to_string(got.error()), *c.p))
      fail(describe_call(c, swapped, cutoff) + "\n  got " + describe(got) + "\n  expected InvalidPrefixScale");
  }
}

// The kernels on the prepared, non-empty strings: the literal scan and the
// general kernel for any strings, the two ASCII kernels where both are ASCII
// of at most 64 bytes; each must give the reference's bits.
void check_kernels(const Case& c, std::string_view s1, std::string_view s2, double p, double expected) {
  auto report = [&](const char* kernel, double got) {
    if (!same_bits(got, expected))
      fail(std::string(kernel) + " on the prepared strings of " + describe_call(c, false, std::nullopt) +
           "\n  got " + describe(std::optional<double>(got)) + "\n  expected " +
           describe(std::optional<double>(expected)));
  };
  for (const bool swapped : {false, true}) {
    const std::string_view a = swapped ? s2 : s1, b = swapped ? s1 : s2;
    report("literal scan", detail::literal_score(a, b, p));
    report("general_kernel", detail::general_kernel(a, b, p));
    if (detail::is_ascii(a) && detail::is_ascii(b) && a.size() <= detail::kAsciiKernelLimit &&
        b.size() <= detail::kAsciiKernelLimit) {
      report("short_byte_kernel", detail::short_byte_kernel(a, b, p));
      report("bit_parallel_ascii_kernel", detail::bit_parallel_ascii_kernel(a, b, p));
    }
  }
}

// The readers behind the kernels: UTF-8 decoded to the code points it was
// made from, and folded straight to the code points that lowercase() then
// decoding gives.
void check_readers(const FuzzString& s) {
  std::u32string read = U"left over";
  detail::read_code_points(s.utf8, read);
  if (read != s.cps) fail("read_code_points(\"" + s.utf8 + "\") differs from the code points it encodes");
  const std::vector<char32_t> via_utf8 = detail::code_points(detail::lowercase(s.utf8));
  std::u32string folded = U"left over";
  detail::lowercase_code_points_into(s.utf8, folded);
  if (folded != std::u32string(via_utf8.begin(), via_utf8.end()))
    fail("lowercase_code_points_into(\"" + s.utf8 + "\") differs from lowercase()");
}

void check(const Case& c) {
  check_readers(c.s1);
  check_readers(c.s2);
  if (!valid_prefix_scale(c.p)) {
    check_invalid_prefix_scale(c);
    return;
  }
  const double p = c.p.value_or(0.1);
  const std::u32string a = prepared_code_points(c.s1, c.fold);
  const std::u32string b = prepared_code_points(c.s2, c.fold);
  const double score = testing::reference_jaro_winkler(a, b, p);
  const std::optional<double> cutoff = cutoff_for(c, score);
  // The empty-string rules come before the cutoff; a NaN cutoff never cuts.
  const bool cut = !a.empty() && !b.empty() && cutoff && *cutoff > score;
  const double expected = cut ? 0.0 : score;
  for (const bool swapped : {false, true}) {
    const FuzzString& x = swapped ? c.s2 : c.s1;
    const FuzzString& y = swapped ? c.s1 : c.s2;
    const Result<double> got = jaro_winkler(x.utf8, y.utf8, c.p, c.max_len, c.fold, cutoff);
    const auto error = swapped ? expected_limit_error(b.size(), a.size(), c.max_len)
                               : expected_limit_error(a.size(), b.size(), c.max_len);
    if (error) {
      if (got.ok() || !is_limit_error(got.error(), *error))
        fail(describe_call(c, swapped, cutoff) + "\n  got " + describe(got) + "\n  expected " +
             limit_error_text(*error));
    } else if (!got.ok() || !same_bits(got.value(), expected)) {
      fail(describe_call(c, swapped, cutoff) + "\n  got " + describe(got) + "\n  expected " +
           describe(std::optional<double>(expected)));
    }
  }
  if (!a.empty() && !b.empty())
    check_kernels(c, prepared_text(c.s1, c.fold), prepared_text(c.s2, c.fold), p, score);
}

}  // namespace
}  // namespace quillmatch::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quillmatch::fuzz::FuzzInput in(data, size);
  quillmatch::fuzz::check(quillmatch::fuzz::read_case(in));
  return 0;
}
