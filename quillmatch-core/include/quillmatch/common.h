// The core's one error type, its text form, and the internal-fault signal.
//
// Core functions report a refused input as a MatchError value inside a
// Result; they never throw for it. Two conditions are not errors but faults,
// and unwind to the caller as C++ exceptions:
//   * std::bad_alloc: an allocation of a permitted size failed;
//   * quillmatch::Fault: an internal fault such as "capacity overflow" (an
//     allocation larger than the platform permits).
// The Python layer turns the first into MemoryError and the second into its
// fault exception; nothing else is ever thrown by the core.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace quillmatch {

// Lengths, limits, cutoffs and distances are counted in the platform size type.
using Size = std::size_t;

struct InputTooLong {
  const char* which;  // static text: "str_1" or "str_2"
  Size len;           // length in code points after preparation
  Size limit;         // the max_len in force
  friend bool operator==(const InputTooLong& a, const InputTooLong& b) noexcept {
    return std::string_view(a.which) == b.which && a.len == b.len && a.limit == b.limit;
  }
};

struct InvalidPrefixScale {
  double value;  // the rejected prefix scale, exactly as passed in
};

// Copied by value; owns no memory.
class MatchError {
 public:
  MatchError(InputTooLong e) noexcept : v_(e) {}        // NOLINT: implicit by design
  MatchError(InvalidPrefixScale e) noexcept : v_(e) {}  // NOLINT
  [[nodiscard]] const InputTooLong* input_too_long() const noexcept { return std::get_if<InputTooLong>(&v_); }
  [[nodiscard]] const InvalidPrefixScale* invalid_prefix_scale() const noexcept {
    return std::get_if<InvalidPrefixScale>(&v_);
  }

 private:
  std::variant<InputTooLong, InvalidPrefixScale> v_;
};

// One-line text form, e.g. `InputTooLong { which: "str_1", len: 7, limit: 5 }`
// or `InvalidPrefixScale { value: 0.3 }`.
[[nodiscard]] std::string to_string(const MatchError& e);

// Shortest decimal that reads back as the same double: positional with at
// least one fractional digit for 0 and magnitudes in [1e-4, 1e16), otherwise
// scientific with a lower-case e and no '+' ("1e16", "2.5e-5"); "NaN", "inf",
// "-inf"; negative zero keeps its sign.
[[nodiscard]] std::string format_double(double value);

// A value or a MatchError. Deliberately tiny: the core needs nothing more.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT
  Result(MatchError error) : v_(std::in_place_index<1>, error) {}    // NOLINT
  Result(InputTooLong error) : Result(MatchError(error)) {}          // NOLINT
  Result(InvalidPrefixScale error) : Result(MatchError(error)) {}    // NOLINT

  [[nodiscard]] bool ok() const noexcept { return v_.index() == 0; }
  [[nodiscard]] T& value() & { return std::get<0>(v_); }
  [[nodiscard]] const T& value() const& { return std::get<0>(v_); }
  [[nodiscard]] T&& value() && { return std::get<0>(std::move(v_)); }
  [[nodiscard]] const MatchError& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, MatchError> v_;
};

// What the caller of a batch already knows of its candidates' bytes.
// kAllAscii promises that every candidate is ASCII, so that the engine need
// not read each one's bytes to find out: a caller that has it from the
// strings' own record (a Python str knows whether it is ASCII) spares the
// batch a pass over every text. A false promise gives wrong scores.
enum class CandidateBytes : unsigned char { kUnknown, kAllAscii };

// An internal fault: unrecoverable for the call, never a MatchError.
class Fault : public std::exception {
 public:
  explicit Fault(const char* message, std::source_location where = std::source_location::current()) noexcept
      : message_(message), where_(where) {}
  [[nodiscard]] const char* what() const noexcept override { return message_; }
  [[nodiscard]] const std::source_location& where() const noexcept { return where_; }

 private:
  const char* message_;  // static text
  std::source_location where_;
};

// Throws Fault("capacity overflow") unless `count` elements of `elem_size`
// bytes fit in one allocation (at most PTRDIFF_MAX bytes). Returns the byte size.
Size checked_allocation_size(Size count, Size elem_size,
                             std::source_location where = std::source_location::current());

}  // namespace quillmatch
