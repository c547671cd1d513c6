#include "binder.h"

#include <algorithm>
#include <string>

#include "ref.h"

namespace quillmatch::py {
namespace {

const char* was_or_were(Py_ssize_t count) noexcept { return count == 1 ? "was" : "were"; }

void raise_too_many(const Signature& signature, Py_ssize_t nargs) {
  const std::size_t n = signature.params.size();
  if (signature.required == n) {
    PyErr_Format(PyExc_TypeError, "%s() takes %zu positional arguments but %zd %s given", signature.name, n, nargs,
                 was_or_were(nargs));
  } else {
    PyErr_Format(PyExc_TypeError, "%s() takes from %zu to %zu positional arguments but %zd %s given",
                 signature.name, signature.required, n, nargs, was_or_were(nargs));
  }
}

// Appends name number `position` (from 0) of `total` to a list that reads
// "'a'", "'a' and 'b'" or "'a', 'b', and 'c'".
void append_quoted(std::string& list, std::string_view name, std::size_t position, std::size_t total) {
  if (position > 0) {
    if (total > 2) list += ',';
    list += position + 1 == total ? " and " : " ";
  }
  list += '\'';
  list += name;
  list += '\'';
}

bool check_required(const Signature& signature, std::span<PyObject* const> slots) {
  const auto required = slots.first(signature.required);
  const auto missing = static_cast<std::size_t>(std::count(required.begin(), required.end(), nullptr));
  if (missing == 0) return true;
  std::string list;
  std::size_t listed = 0;
  for (std::size_t i = 0; i < required.size(); ++i) {
    if (required[i] == nullptr) append_quoted(list, signature.params[i], listed++, missing);
  }
  PyErr_Format(PyExc_TypeError, "%s() missing %zu required positional %s: %s", signature.name, missing,
               missing == 1 ? "argument" : "arguments", list.c_str());
  return false;
}

// The parameter whose name is byte for byte the UTF-8 form of `keyword`, or
// params.size() when there is none. A keyword without a UTF-8 form (a lone
// surrogate) matches nothing.
std::size_t find_param(const Signature& signature, PyObject* keyword) {
  Py_ssize_t length = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(keyword, &length);
  if (utf8 == nullptr) {
    PyErr_Clear();
    return signature.params.size();
  }
  const std::string_view name(utf8, static_cast<std::size_t>(length));
  const auto found = std::find(signature.params.begin(), signature.params.end(), name);
  return static_cast<std::size_t>(found - signature.params.begin());
}

// The name as str() renders it; if a str subclass's __str__ fails, the name's
// own text, so that a binding error is always this TypeError.
void raise_unexpected_keyword(const Signature& signature, PyObject* keyword) {
  Ref rendered = Ref::steal(PyObject_Str(keyword));
  if (!rendered) {
    PyErr_Clear();
    rendered = Ref::borrow(keyword);
  }
  PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", signature.name, rendered.get());
}

}  // namespace

bool bind(const Signature& signature, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
          std::span<PyObject*> slots) {
  const std::size_t n = signature.params.size();
  if (static_cast<std::size_t>(nargs) > n) {
    raise_too_many(signature, nargs);
    return false;
  }
  std::copy_n(args, nargs, slots.begin());

  const Py_ssize_t nkw = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
  for (Py_ssize_t k = 0; k < nkw; ++k) {
    PyObject* keyword = PyTuple_GET_ITEM(kwnames, k);
    const std::size_t index = find_param(signature, keyword);
    if (index == n) {
      raise_unexpected_keyword(signature, keyword);
      return false;
    }
    if (slots[index] != nullptr) {
      // The name exactly as given (%U), whatever a str subclass's __str__ says.
      PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%U'", signature.name, keyword);
      return false;
    }
    slots[index] = args[nargs + k];
  }

  return static_cast<std::size_t>(nargs) >= signature.required || check_required(signature, slots);
}

}  // namespace quillmatch::py
