// levenshtein_bp and damerau_bp against the textbook dynamic programmes of
// tests/reference.h, with every option, in both argument orders.
//
// Input (see fuzz_input.h for the strings):
//   byte 0  flags: bits 0-1 case_insensitive (absent, false, true, true);
//           bit 2 score_cutoff present; bit 3 the cutoff counts down from
//           SIZE_MAX instead of up from 0; bit 4 max_len present; bits 5-6
//           the alphabet of both strings (narrow() in fuzz_input.h); bit 7
//           narrows both strings to code points of several scripts instead
//           (narrow_to_scripts()), or with bits 5-6 both set to mostly
//           caseless text (narrow_to_caseless()), or with bit 6 alone set to
//           a wide alphabet (narrow_to_wide())
//   byte 1  score_cutoff
//   byte 2  max_len
//   then    str_1, 0xFF, str_2 (anything after a second separator is ignored)
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "fuzz_input.h"
#include "quillmatch/damerau_bp.h"
#include "quillmatch/levenshtein_bp.h"
#include "reference.h"

namespace quillmatch::fuzz {
namespace {

struct Case {
  FuzzString s1;
  FuzzString s2;
  std::optional<Size> max_len;
  std::optional<bool> fold;
  std::optional<Size> cutoff;
};

Case read_case(FuzzInput& in) {
  const std::uint8_t flags = in.byte();
  const std::uint8_t cutoff = in.byte();
  const std::uint8_t max_len = in.byte();
  Case c;
  c.fold = fold_option(flags);
  if (flags & 4) c.cutoff = flags & 8 ? SIZE_MAX - cutoff : Size{cutoff};
  if (flags & 16) c.max_len = max_len;
  c.s1 = in.string();
  c.s2 = in.string();
  if ((flags & 0xE0) == 0xE0) {
    narrow_to_caseless(c.s1);
    narrow_to_caseless(c.s2);
  } else if ((flags & 0xE0) == 0xC0) {
    narrow_to_wide(c.s1);
    narrow_to_wide(c.s2);
  } else if (flags & 128) {
    narrow_to_scripts(c.s1);
    narrow_to_scripts(c.s2);
  } else {
    narrow(c.s1, (flags >> 5) & 3);
    narrow(c.s2, (flags >> 5) & 3);
  }
  return c;
}

std::string describe_call(const char* measure, const Case& c, bool swapped) {
  const FuzzString& a = swapped ? c.s2 : c.s1;
  const FuzzString& b = swapped ? c.s1 : c.s2;
  return std::string(measure) + "(" + fuzz::describe(a.cps) + ", " + fuzz::describe(b.cps) +
         ", max_len=" + fuzz::describe(c.max_len) + ", case_insensitive=" + fuzz::describe(c.fold) +
         ", score_cutoff=" + fuzz::describe(c.cutoff) + ")";
}

// `measure` on the case in both orders against `reference` (a DP over the
// prepared code points): the limit error first, else the distance, raised
// to cutoff + 1 above the cutoff.
template <class Measure, class Reference>
void check(const char* name, Measure measure, Reference reference, const Case& c) {
  const std::u32string a = prepared_code_points(c.s1, c.fold);
  const std::u32string b = prepared_code_points(c.s2, c.fold);
  std::optional<Size> expected_distance;  // computed at most once, when needed
  for (const bool swapped : {false, true}) {
    const FuzzString& x = swapped ? c.s2 : c.s1;
    const FuzzString& y = swapped ? c.s1 : c.s2;
    const Result<Size> got = measure(x.utf8, y.utf8, c.max_len, c.fold, c.cutoff);
    const auto error = swapped ? expected_limit_error(b.size(), a.size(), c.max_len)
                               : expected_limit_error(a.size(), b.size(), c.max_len);
    if (error) {
      if (got.ok() || !is_limit_error(got.error(), *error))
        fail(describe_call(name, c, swapped) + "\n  got " + fuzz::describe(got) + "\n  expected " +
             limit_error_text(*error));
      continue;
    }
    if (!expected_distance) expected_distance = reference(a, b);
    const Size d = *expected_distance;
    const Size expected = c.cutoff && d > *c.cutoff ? *c.cutoff + 1 : d;
    if (!got.ok() || got.value() != expected)
      fail(describe_call(name, c, swapped) + "\n  got " + fuzz::describe(got) + "\n  expected " +
           std::to_string(expected) + " (distance " + std::to_string(d) + ")");
  }
}

}  // namespace
}  // namespace quillmatch::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillmatch;
  fuzz::FuzzInput in(data, size);
  const fuzz::Case c = fuzz::read_case(in);
  fuzz::check("levenshtein_bp", levenshtein_bp, testing::levenshtein_dp, c);
  fuzz::check("damerau_bp", damerau_bp, testing::osa_dp, c);
  return 0;
}
