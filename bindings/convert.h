// Conversions from Python argument values to the values the core takes.
//
// Each conversion returns false with a Python exception set when it refuses
// the object; the exception is the conversion's own (or CPython's), and the
// caller adds the note naming the parameter. No conversion copies text or
// calls __bool__ on an arbitrary object.
#pragma once

#include <optional>
#include <string_view>
#include <type_traits>

#include "compat.h"
#include "quillmatch/common.h"

namespace quillmatch::py {

namespace detail {

// True when a str holds ASCII characters in its canonical storage. Before
// 3.12 a str made by the legacy wide-character API may not have that storage
// yet; such a str takes the general path, which creates it.
[[nodiscard]] inline bool stored_as_ascii(PyObject* text) noexcept {
#if PY_VERSION_HEX < 0x030C0000
  if (!PyUnicode_IS_READY(text)) return false;
#endif
  return PyUnicode_IS_ASCII(text);
}

// to_text for everything but an ASCII str.
[[nodiscard]] bool to_text_general(PyObject* object, std::string_view& out);

}  // namespace detail

// A str (subclasses included) as a view of its cached UTF-8 form, valid while
// the object lives. A str with a lone surrogate has no UTF-8 form and raises
// CPython's UnicodeEncodeError. Inline for the common case: an ASCII str is
// its own UTF-8 form and is read in place.
[[nodiscard]] inline bool to_text(PyObject* object, std::string_view& out);

// to_text for a str (subclasses included) that is ASCII; false, with no
// exception set, for every other object.
[[nodiscard]] inline bool to_ascii_text(PyObject* object, std::string_view& out) noexcept {
  if (!PyUnicode_Check(object) || !detail::stored_as_ascii(object)) return false;
  out = std::string_view(static_cast<const char*>(PyUnicode_DATA(object)),
                         static_cast<std::size_t>(PyUnicode_GET_LENGTH(object)));
  return true;
}

inline bool to_text(PyObject* object, std::string_view& out) {
  return to_ascii_text(object, out) || detail::to_text_general(object, out);
}

// An int, an int subclass (so True is 1) or anything with __index__, as the
// platform size type; negative and too large values raise OverflowError.
[[nodiscard]] bool to_size(PyObject* object, Size& out);

// An exact float directly, anything else through __float__ or __index__.
// NaN and the infinities pass unchanged.
[[nodiscard]] bool to_double(PyObject* object, double& out);

// True or False, or a numpy boolean scalar (by the truth slot of its type).
// Every other object, ints included, is refused.
[[nodiscard]] bool to_bool(PyObject* object, bool& out);

// One overload per kind of core parameter, so that a function's parameters
// can be converted by type. Optional kinds treat NULL (not given) and None as
// absent; text parameters are always required, so their object is never NULL.
// The absent case is inline: most calls leave the options out.
[[nodiscard]] inline bool from_python(PyObject* object, std::string_view& out) {
  return to_text(object, out);
}

template <class T>
[[nodiscard]] inline bool from_python(PyObject* object, std::optional<T>& out) requires
    std::is_same_v<T, Size> || std::is_same_v<T, double> || std::is_same_v<T, bool> {
  if (object == nullptr || object == Py_None) {
    out.reset();
    return true;
  }
  T value{};
  bool converted;
  if constexpr (std::is_same_v<T, Size>) {
    converted = to_size(object, value);
  } else if constexpr (std::is_same_v<T, double>) {
    converted = to_double(object, value);
  } else {
    converted = to_bool(object, value);
  }
  if (!converted) return false;
  out = value;
  return true;
}

// Raises TypeError "'<qualified type name>' object is not an instance of
// '<expected>'", or "'None' is not an instance of '<expected>'" for None.
void raise_not_instance(PyObject* object, const char* expected);

// Adds the note "while processing '<param>'" to the pending exception. If
// add_note fails, that failure is discarded and the exception stays as it was.
void add_conversion_note(std::string_view param);

}  // namespace quillmatch::py
