#include "function.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <string>
#include <vector>

namespace quillmatch::py {
namespace {

Ref made_result(PyObject* object) {
  if (object == nullptr) throw Fault("the result object could not be created");
  return Ref::steal(object);
}

}  // namespace

Ref raise_match_error(const MatchError& error) {
  const std::string text = to_string(error);
  PyErr_SetString(PyExc_ValueError, text.c_str());
  return {};
}

Ref new_int(Size value) { return made_result(PyLong_FromUnsignedLongLong(value)); }

Ref new_float(double value) { return made_result(PyFloat_FromDouble(value)); }

Ref to_python(const Result<Size>& result) {
  if (!result.ok()) return raise_match_error(result.error());
  return new_int(result.value());
}

Ref to_python(const Result<double>& result) {
  if (!result.ok()) return raise_match_error(result.error());
  return new_float(result.value());
}

Ref to_python(std::span<const Size> values) {
  // Distances are mostly small. CPython already keeps one object for each int
  // up to 256, so this cache shares no more objects than it would; it spares
  // the conversion call for every slot whose distance has been seen before.
  constexpr Size kShared = 65;
  std::array<Ref, kShared> shared;
  Ref list = made_result(PyList_New(static_cast<Py_ssize_t>(values.size())));
  for (std::size_t i = 0; i < values.size(); ++i) {
    const Size value = values[i];
    Ref element;
    if (value < kShared) {
      if (!shared[value]) shared[value] = new_int(value);
      element = Ref::borrow(shared[value].get());
    } else {
      element = new_int(value);
    }
    // A list dropped half filled releases only the elements it has.
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), element.release());
  }
  return list;
}

Ref to_python(std::span<const double> values) {
  // Scores repeat a great deal (short strings give few distinct ratios, long
  // ones a few thousand in a list), and a float is immutable: equal scores
  // share one object, which spares an allocation per score and the memory of
  // the copies. An open-addressed table by bit pattern, sized to the list up
  // to kMaxSlots (64 KiB, below the allocator's mapping threshold), holds up
  // to three quarters of its slots; once it is that full, a score it does
  // not hold gets a float of its own.
  constexpr std::size_t kMaxSlots = 4096;
  const std::size_t slots = std::bit_ceil(std::clamp<std::size_t>(2 * values.size(), 16, kMaxSlots));
  const std::size_t limit = slots / 4 * 3;
  std::vector<Ref> shared(slots);
  std::vector<std::uint64_t> shared_bits(slots);
  std::size_t held = 0;
  const auto float_of = [&](double value) {
    const auto bits = std::bit_cast<std::uint64_t>(value);
    std::size_t slot = static_cast<std::size_t>((bits * 0x9E3779B97F4A7C15ULL) >> 40) & (slots - 1);
    for (; shared[slot]; slot = (slot + 1) & (slots - 1)) {
      if (shared_bits[slot] == bits) return Ref::borrow(shared[slot].get());
    }
    Ref made = new_float(value);
    if (held == limit) return made;
    ++held;
    shared_bits[slot] = bits;
    shared[slot] = Ref::borrow(made.get());
    return made;
  };
  Ref list = made_result(PyList_New(static_cast<Py_ssize_t>(values.size())));
  for (std::size_t i = 0; i < values.size(); ++i) {
    // A list dropped half filled releases only the elements it has.
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), float_of(values[i]).release());
  }
  return list;
}

}  // namespace quillmatch::py
