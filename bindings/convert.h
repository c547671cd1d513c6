// Conversions from Python argument values to the values the core takes.
//
// Each conversion returns false with a Python exception set when it refuses
// the object; the exception is the conversion's own (or CPython's), and the
// caller adds the note naming the parameter. No conversion copies text or
// calls __bool__ on an arbitrary object.
#pragma once

#include <optional>
#include <string_view>

#include "compat.h"
#include "quillmatch/common.h"

namespace quillmatch::py {

// A str (subclasses included) as a view of its cached UTF-8 form, valid while
// the object lives. A str with a lone surrogate has no UTF-8 form and raises
// CPython's UnicodeEncodeError.
[[nodiscard]] bool to_text(PyObject* object, std::string_view& out) noexcept;

// An int, an int subclass (so True is 1) or anything with __index__, as the
// platform size type; negative and too large values raise OverflowError.
[[nodiscard]] bool to_size(PyObject* object, Size& out) noexcept;

// An exact float directly, anything else through __float__ or __index__.
// NaN and the infinities pass unchanged.
[[nodiscard]] bool to_double(PyObject* object, double& out) noexcept;

// True or False, or a numpy boolean scalar (by the truth slot of its type).
// Every other object, ints included, is refused.
[[nodiscard]] bool to_bool(PyObject* object, bool& out) noexcept;

// One overload per kind of core parameter, so that a function's parameters
// can be converted by type. Optional kinds treat NULL (not given) and None as
// absent; text parameters are always required, so their object is never NULL.
[[nodiscard]] bool from_python(PyObject* object, std::string_view& out) noexcept;
[[nodiscard]] bool from_python(PyObject* object, std::optional<Size>& out) noexcept;
[[nodiscard]] bool from_python(PyObject* object, std::optional<double>& out) noexcept;
[[nodiscard]] bool from_python(PyObject* object, std::optional<bool>& out) noexcept;

// Raises TypeError "'<qualified type name>' object is not an instance of
// '<expected>'", or "'None' is not an instance of '<expected>'" for None.
void raise_not_instance(PyObject* object, const char* expected) noexcept;

// Adds the note "while processing '<param>'" to the pending exception. If
// add_note fails, that failure is discarded and the exception stays as it was.
void add_conversion_note(std::string_view param) noexcept;

}  // namespace quillmatch::py
