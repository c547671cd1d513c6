// Argument binding: one binder over a static parameter table per function.
//
// Every exported function takes only positional-or-keyword parameters, the
// first `required` of them required, the rest defaulting to None. The binder
// fills one borrowed slot per parameter from a vectorcall (positional values,
// then keyword values named by `kwnames`), or raises the TypeError that
// CPython's own functions would raise for the same mistake.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "compat.h"

namespace quillmatch::py {

struct Signature {
  const char* name;                          // the Python name of the function
  std::span<const std::string_view> params;  // in signature order
  std::size_t required;                      // leading parameters without a default
};

// The doc string from which CPython derives __text_signature__ (and which
// leaves __doc__ None): "name(p1, p2, p3=None)" followed by "\n--\n\n".
struct SignatureDoc {
  std::array<char, 160> text{};
  [[nodiscard]] constexpr const char* c_str() const noexcept { return text.data(); }
};

consteval SignatureDoc signature_doc(const Signature& signature) {
  SignatureDoc doc;
  std::size_t end = 0;
  // Writing past the array makes the constant evaluation, and so the build, fail.
  auto put = [&](std::string_view piece) {
    for (char c : piece) doc.text.at(end++) = c;
  };
  put(signature.name);
  put("(");
  for (std::size_t i = 0; i < signature.params.size(); ++i) {
    if (i > 0) put(", ");
    put(signature.params[i]);
    if (i >= signature.required) put("=None");
  }
  put(")\n--\n\n");
  doc.text.at(end) = '\0';
  return doc;
}

// Fills `slots` (one per parameter, all NULL on entry) with borrowed
// references to the given values. A slot left NULL is a parameter that was
// not given; that happens only after the required ones. Returns false with a
// TypeError set on the first binding error.
// May throw std::bad_alloc while composing a message.
[[nodiscard]] bool bind(const Signature& signature, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                        std::span<PyObject*> slots);

}  // namespace quillmatch::py
