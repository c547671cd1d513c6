// The one shape of every exported function.
//
// CPython calls entry<signature, body>, a vectorcall trampoline that, inside
// the fault barrier, binds the arguments to the signature and hands them to
// the body; nothing but the forced unwinding of an ending thread leaves it
// (fault.h says why it is not noexcept). A body converts its parameters in
// signature order, calls the core and converts the answer back, returning a
// new reference, or NULL with an exception set. Functions that do nothing
// but call one core function use call_core, which derives the conversions
// from the core function's parameter types. The pairwise functions enter
// through pairwise_entry, which serves their most common call directly.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "binder.h"
#include "compat.h"
#include "convert.h"
#include "detach.h"
#include "fault.h"
#include "quillmatch/common.h"
#include "ref.h"

namespace quillmatch::py {

// The arguments of one call after binding: one borrowed slot per parameter,
// NULL for a parameter that was not given.
class BoundArgs {
 public:
  BoundArgs(const Signature& signature, std::span<PyObject* const> slots) noexcept
      : signature_(signature), slots_(slots) {}

  [[nodiscard]] PyObject* operator[](std::size_t i) const noexcept { return slots_[i]; }
  [[nodiscard]] std::string_view name(std::size_t i) const noexcept { return signature_.params[i]; }

  // Converts parameter `i` into `out`. On failure the exception names the
  // parameter in a note, unless it was a fault passing through Python code,
  // which is raised as a fault of this module instead. Throws only what the
  // conversion itself throws (the candidate lists may).
  template <class T>
  [[nodiscard]] bool convert(std::size_t i, T& out) const {
    if (from_python(slots_[i], out)) return true;
    if (!escalate_python_fault()) add_conversion_note(name(i));
    return false;
  }

 private:
  const Signature& signature_;
  std::span<PyObject* const> slots_;
};

using Body = Ref (*)(const BoundArgs&);

inline constexpr int kFunctionFlags = METH_FASTCALL | METH_KEYWORDS | METH_STATIC;

// Binds the arguments and runs the body: entry() without its barrier.
template <const Signature& signature, Body body>
PyObject* body_of_bound(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  std::array<PyObject*, signature.params.size()> slots{};
  if (kwnames == nullptr && nargs >= static_cast<Py_ssize_t>(signature.required) &&
      nargs <= static_cast<Py_ssize_t>(slots.size())) {
    // The usual call, positional arguments only and enough of them: what
    // bind() would do, without leaving this function.
    for (Py_ssize_t i = 0; i < nargs; ++i) slots[static_cast<std::size_t>(i)] = args[i];
  } else if (!bind(signature, args, nargs, kwnames, slots)) {
    return nullptr;
  }
  return body(BoundArgs(signature, slots)).release();
}

template <const Signature& signature, Body body>
PyObject* entry(PyObject* /*self: NULL for static functions*/, PyObject* const* args, Py_ssize_t nargs,
                PyObject* kwnames) {
  return barrier<PyObject*>(nullptr, [&]() -> PyObject* {
    // Attached through the module: the moment to release what detached
    // batches left behind.
    release_deferred();
    return body_of_bound<signature, body>(args, nargs, kwnames);
  });
}

template <const Signature& signature>
inline constexpr SignatureDoc doc_of = signature_doc(signature);

using Entry = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);

// The function definition that the exec step turns into a function object.
template <const Signature& signature, Entry entry_point>
PyMethodDef method_def() noexcept {
  // CPython stores every vectorcall entry as a PyCFunction and casts it back
  // according to the flags; the detour through void(*)() says so to the
  // compiler.
  auto* meth = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(entry_point));
  return {signature.name, meth, kFunctionFlags, doc_of<signature>.c_str()};
}

template <const Signature& signature, Body body>
PyMethodDef function_def() noexcept {
  return method_def<signature, &entry<signature, body>>();
}

// A result the core returned: the Python object for its value, or NULL with
// ValueError(<error text>) set for a MatchError. A result object that
// CPython cannot create is a fault.
[[nodiscard]] Ref to_python(const Result<Size>& result);
[[nodiscard]] Ref to_python(const Result<double>& result);

// A new int or float; one that CPython cannot create is a fault.
[[nodiscard]] Ref new_int(Size value);
[[nodiscard]] Ref new_float(double value);

// A new list with one int (or float) per value, in order; a list or element
// that CPython cannot create is a fault, and no partial list is returned.
[[nodiscard]] Ref to_python(std::span<const Size> values);
[[nodiscard]] Ref to_python(std::span<const double> values);

// NULL, with ValueError(<error text>) set.
[[nodiscard]] Ref raise_match_error(const MatchError& error);

namespace detail {

template <class Function>
struct CoreParams;
template <class R, class... P, bool is_noexcept>
struct CoreParams<R (*)(P...) noexcept(is_noexcept)> {
  using type = std::tuple<std::remove_cvref_t<P>...>;
};

}  // namespace detail

// The number of parameters of a core function.
template <auto core>
inline constexpr std::size_t core_arity = std::tuple_size_v<typename detail::CoreParams<decltype(core)>::type>;

// Body for a function that converts its parameters into exactly the core
// function's parameters, in order, and returns what the core returns.
template <auto core>
Ref call_core(const BoundArgs& args) {
  typename detail::CoreParams<decltype(core)>::type values;
  const bool converted = [&]<std::size_t... i>(std::index_sequence<i...>) {
    return (args.convert(i, std::get<i>(values)) && ...);  // stops at the first failure
  }
  (std::make_index_sequence<core_arity<core>>{});
  if (!converted) return {};
  return to_python(std::apply(core, std::move(values)));
}

// The entry of a pairwise function. The call that gives just the two strings,
// both ASCII str, goes to `plain_ascii`, the core's form of `core` for that
// call; it gives the same result as call_core<core> would, and needs neither
// binding nor any conversion but that of the result. Every other call takes
// entry<signature, call_core<core>>.
template <const Signature& signature, auto core, auto plain_ascii>
PyObject* pairwise_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  if (nargs != 2 || kwnames != nullptr) return entry<signature, &call_core<core>>(self, args, nargs, kwnames);
  return barrier<PyObject*>(nullptr, [&]() -> PyObject* {
    // As entry() does first.
    release_deferred();
    std::string_view str_1;
    std::string_view str_2;
    if (!to_ascii_text(args[0], str_1) || !to_ascii_text(args[1], str_2)) {
      return body_of_bound<signature, &call_core<core>>(args, nargs, kwnames);
    }
    const auto value = plain_ascii(str_1, str_2);
    if constexpr (std::is_same_v<decltype(value), const double>) {
      return new_float(value).release();
    } else {
      return new_int(value).release();
    }
  });
}

// function_def for a pairwise function (see pairwise_entry).
template <const Signature& signature, auto core, auto plain_ascii>
PyMethodDef pairwise_function_def() noexcept {
  static_assert(core_arity<core> == signature.params.size(),
                "the Python signature must list the core function's parameters");
  return method_def<signature, &pairwise_entry<signature, core, plain_ascii>>();
}

}  // namespace quillmatch::py
