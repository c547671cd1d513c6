/*
 * Turns two inputs into the text to be compared, copying only where folding changes something, and
 * takes the lengths and limit from that text.
 */
#include "text/prepare.h"

#include "text/lowercase.h"

namespace quillmatch::detail {

namespace {

PreparedString prepare_one(std::string_view s, bool fold) {
  // Without a folded copy the result still views the caller's bytes, which must outlive it.
  return fold && !unchanged_by_lowercase(s) ? PreparedString(lowercase(s)) : PreparedString(s);
}

}  // namespace

Result<PreparedPair> prepare_pair(std::string_view str_1, std::string_view str_2, std::optional<Size> max_len,
                                  std::optional<bool> case_insensitive) {
  const bool fold = case_insensitive.value_or(false);
  PreparedPair p{prepare_one(str_1, fold), prepare_one(str_2, fold), 0, 0, false};
  // These views may point into strings owned by p, so they hold only until p is moved.
  const std::string_view a = p.s1.text();
  const std::string_view b = p.s2.text();
  p.len1 = count_code_points(a);
  p.len2 = count_code_points(b);
  // Valid UTF-8 with as many code points as bytes has no multi-byte sequence.
  p.ascii = p.len1 == a.size() && p.len2 == b.size();
  if (const auto too_long = check_max_len(p.len1, p.len2, max_len)) return *too_long;
  return p;
}

}  // namespace quillmatch::detail
