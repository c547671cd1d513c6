#include "function.h"

#include <array>
#include <bit>
#include <cstdint>
#include <string>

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
  // Scores repeat a great deal (short strings give few distinct ratios), and
  // a float is immutable: a small cache by bit pattern lets equal scores
  // share one object, which spares an allocation per slot and the memory of
  // the copies. A slot holds the last float made for the bits that map to it.
  constexpr std::size_t kSlots = 1024;
  std::array<Ref, kSlots> recent;
  std::array<std::uint64_t, kSlots> recent_bits{};
  Ref list = made_result(PyList_New(static_cast<Py_ssize_t>(values.size())));
  for (std::size_t i = 0; i < values.size(); ++i) {
    const auto bits = std::bit_cast<std::uint64_t>(values[i]);
    const std::size_t slot = static_cast<std::size_t>((bits * 0x9E3779B97F4A7C15ULL) >> 54);
    if (!recent[slot] || recent_bits[slot] != bits) {
      recent[slot] = new_float(values[i]);
      recent_bits[slot] = bits;
    }
    // A list dropped half filled releases only the elements it has.
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), Ref::borrow(recent[slot].get()).release());
  }
  return list;
}

}  // namespace quillmatch::py
