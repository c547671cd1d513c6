// A value for each of at most 64 code points that the tables keep apart from
// their arrays: open addressing in twice as many slots as there can be keys,
// so that a probe ends quickly and always finds a free slot. A scan looks one
// up for every position it reads, and a probe that usually ends at its first
// slot is cheaper than any ordered search. Header-only: the lookups are
// inlined into the scans.
#pragma once

#include <array>
#include <cstdint>

#include "quillmatch/common.h"

namespace quillmatch::detail {

template <class Value>
class CodePointMap {
 public:
  static constexpr Size kMaxKeys = 64;

  // The slots are undefined until then: a table that needs no map pays
  // nothing for it.
  void clear() noexcept { keys_.fill(kFree); }

  // The value of c, value-initialised when c is new. c is not U+0000.
  [[nodiscard]] Value& operator[](char32_t c) noexcept {
    Size slot = slot_of(c);
    while (keys_[slot] != kFree && keys_[slot] != c) slot = (slot + 1) % kSlots;
    if (keys_[slot] == kFree) {
      keys_[slot] = c;
      values_[slot] = Value{};
    }
    return values_[slot];
  }

  // The value of c, or `missing` when c is no key.
  [[nodiscard]] Value find(char32_t c, Value missing) const noexcept {
    for (Size slot = slot_of(c);; slot = (slot + 1) % kSlots) {
      if (keys_[slot] == c) return values_[slot];
      if (keys_[slot] == kFree) return missing;
    }
  }

 private:
  static constexpr Size kSlots = 2 * kMaxKeys;
  // No key is U+0000, so it marks a free slot.
  static constexpr char32_t kFree = 0;

  // Fibonacci hashing: the top bits of the product, so that runs of
  // neighbouring code points (one script's letters) land in distinct slots.
  [[nodiscard]] static Size slot_of(char32_t c) noexcept {
    return static_cast<Size>((static_cast<std::uint32_t>(c) * 0x9E3779B1U) >> 25);
  }
  static_assert(kSlots == Size{1} << (32 - 25));

  // NOLINTBEGIN: defined from clear() on, values_ where keys_ holds a key
  std::array<char32_t, kSlots> keys_;
  std::array<Value, kSlots> values_;
  // NOLINTEND
};

}  // namespace quillmatch::detail
