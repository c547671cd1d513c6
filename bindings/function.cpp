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

namespace {

// A new list of `n` elements, element i being element_of(i), a new
// reference. The elements are written through the list's own array, which
// nothing else can see yet.
template <class ElementOf>
Ref new_list(std::size_t n, ElementOf element_of) {
  Ref list = made_result(PyList_New(static_cast<Py_ssize_t>(n)));
  PyObject** items = reinterpret_cast<PyListObject*>(list.get())->ob_item;
  // A list dropped half filled releases only the elements it has.
  for (std::size_t i = 0; i < n; ++i) items[i] = element_of(i);
  return list;
}

// Distances are mostly small. CPython already keeps one object for each int
// up to 256, so this cache shares no more objects than it would; it spares
// the conversion call for every slot whose distance has been seen before.
class SharedInts {
 public:
  // A new reference to an int of `value`.
  [[gnu::always_inline]] PyObject* get(Size value) {
    if (value >= kShared) return new_int(value).release();
    PyObject* object = shared_[value].get();
    return object != nullptr ? Py_NewRef(object) : made(value);
  }

 private:
  static constexpr Size kShared = 65;
  [[gnu::noinline]] PyObject* made(Size value) {
    shared_[value] = new_int(value);
    return Py_NewRef(shared_[value].get());
  }
  std::array<Ref, kShared> shared_;
};

// Scores repeat a great deal (short strings give few distinct ratios, long
// ones a few thousand in a list), and a float is immutable: equal scores
// share one object, which spares an allocation per score and the memory of
// the copies. An open-addressed table by bit pattern, sized to the list up
// to kMaxSlots (64 KiB, below the allocator's mapping threshold), holds up
// to three quarters of its slots; once it is that full, a score it does not
// hold gets a float of its own. The table borrows each float from the list
// being filled, which holds it until the call returns.
class SharedFloats {
 public:
  explicit SharedFloats(std::size_t n)
      : slots_(std::bit_ceil(std::clamp<std::size_t>(2 * n, 16, kMaxSlots))),
        limit_(slots_ / 4 * 3),
        entries_(slots_) {}

  // A new reference to a float of `value`.
  [[gnu::always_inline]] PyObject* get(double value) {
    const auto bits = std::bit_cast<std::uint64_t>(value);
    const std::size_t mask = slots_ - 1;
    for (std::size_t slot = static_cast<std::size_t>((bits * 0x9E3779B97F4A7C15ULL) >> 40);; ++slot) {
      Entry& entry = entries_[slot & mask];
      if (entry.object == nullptr) return made(entry, value);
      if (entry.bits == bits) return Py_NewRef(entry.object);
    }
  }

 private:
  static constexpr std::size_t kMaxSlots = 4096;
  struct Entry {
    std::uint64_t bits;
    PyObject* object;  // borrowed; NULL for a free slot
  };

  [[gnu::noinline]] PyObject* made(Entry& entry, double value) {
    PyObject* object = new_float(value).release();
    if (held_ == limit_) return object;
    ++held_;
    entry = {std::bit_cast<std::uint64_t>(value), object};
    return object;
  }

  std::size_t slots_;
  std::size_t limit_;
  std::size_t held_ = 0;
  std::vector<Entry> entries_;
};

}  // namespace

Ref to_python(std::span<const Size> values) {
  SharedInts ints;
  return new_list(values.size(), [&](std::size_t i) { return ints.get(values[i]); });
}

Ref to_python(std::span<const double> values) {
  SharedFloats floats(values.size());
  return new_list(values.size(), [&](std::size_t i) { return floats.get(values[i]); });
}

}  // namespace quillmatch::py
