#include "query_codes.h"

#include "ascii_case.h"
#include "utf8.h"

namespace quillmatch::detail {
namespace {

// The bytes a non-ASCII code point of the query may take: not an ASCII
// letter, and not in `taken` (entry b for byte b).
class FreeCodes {
 public:
  explicit FreeCodes(const std::array<bool, 128>& taken) noexcept : taken_(taken) {}
  // The next free byte. A query of at most 64 code points leaves at least
  // twelve of the 76 bytes that are not letters, so there always is one.
  [[nodiscard]] unsigned char next() noexcept {
    while (taken_[next_] || ascii_lower(next_) != ascii_upper(next_)) ++next_;
    return static_cast<unsigned char>(next_++);
  }

 private:
  std::array<bool, 128> taken_;
  unsigned char next_ = 0;
};

}  // namespace

QueryCodes::QueryCodes(std::string_view query) {
  std::array<bool, 128> taken{};
  for (const char ch : query)
    if (static_cast<unsigned char>(ch) < 0x80) taken[static_cast<unsigned char>(ch)] = true;
  FreeCodes free(taken);
  absent_ = free.next();
  for (Size c = 0; c < kLow; ++c) low_[c] = c < 0x80 ? static_cast<unsigned char>(c) : absent_;
  for_each_code_point(query, [&](char32_t c) {
    if (code(c) == absent_) {
      if (c < kLow) {
        low_[c] = free.next();
      } else {
        add_high(c, free.next());
      }
    }
    query_ += static_cast<char>(code(c));
  });
}

void QueryCodes::add_high(char32_t c, unsigned char code) noexcept {
  Size slot = slot_of(c);
  while (keys_[slot] != 0) slot = (slot + 1) % kSlots;
  keys_[slot] = c;
  codes_[slot] = code;
}

Size QueryCodes::encode(std::string_view text, char* out, Size room) const noexcept {
  Size k = 0;
  // Counted as written, so that a text too long writes nothing past `room`.
  for_each_code_point(text, [&](char32_t c) {
    if (k < room) out[k] = static_cast<char>(code(c));
    ++k;
  });
  return k;
}

}  // namespace quillmatch::detail
