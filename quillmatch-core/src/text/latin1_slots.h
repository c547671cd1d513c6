// Candidates of a batch rewritten one byte per code point below 256
// (latin1_bytes(), sixteen bytes at a time) into the slots that lanes read,
// lowercased there when folding, so that accented Latin takes the lanes as
// ASCII does instead of being decoded one code point at a time.
#pragma once

#include <array>
#include <cstring>
#include <optional>
#include <string_view>

#include "quillmatch/common.h"
#include "text/lowercase.h"
#include "text/utf8.h"

namespace quillmatch::detail {

// Whether this machine rewrites texts one byte per code point below 256,
// and, when folding, whether lowercasing them code point by code point is
// lowercase(), as it is where the table exists.
[[nodiscard]] inline bool rewrites_latin1(bool fold) noexcept {
  return has_byte_shuffles() && (!fold || latin1_lowercase() != nullptr);
}

// Rewrites into slots of slot_length bytes, lowercasing through `lower`
// when it is given. Only where rewrites_latin1().
template <Size slot_length>
class Latin1Slots {
 public:
  // The longest text whose code points, all below 256, may still number at
  // most slot_length: two bytes each.
  static constexpr Size kMaxBytes = 2 * slot_length;

  explicit Latin1Slots(const Latin1Lowercase* lower) noexcept : lower_(lower) {}

  // The candidate's code points at `at`, a slot of slot_length bytes, and
  // their count, when all are below 256 and there are at most slot_length;
  // nothing otherwise (the slot may be written then).
  [[nodiscard]] std::optional<Size> rewrite(std::string_view c, char* at) noexcept {
    if (c.size() > kMaxBytes) return std::nullopt;
    // latin1_bytes() may write 16 bytes past the text's length.
    char* const to = c.size() + 16 <= slot_length ? at : spill_.data();
    const std::optional<Size> n = latin1_bytes(c, to);
    if (!n || *n > slot_length) return std::nullopt;
    if (to != at) std::memcpy(at, to, slot_length);
    if (lower_ != nullptr) lowercase_latin1(*lower_, at, *n);
    return n;
  }

 private:
  const Latin1Lowercase* lower_;
  std::array<char, kMaxBytes + 16> spill_{};
};

}  // namespace quillmatch::detail
