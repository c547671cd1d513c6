// The one owning handle for Python objects.
//
// A Ref owns exactly one strong reference or nothing. It is made only through
// steal() (adopt a new reference that a C API call returned) or borrow()
// (take a reference of our own to an object someone else owns), cannot be
// copied, and releases its reference when it goes out of scope, so no error
// path and no C++ exception can skip a release. release() hands the reference
// on, typically as the return value of a function that CPython calls.
// Plain PyObject* stays the non-owning form.
//
// Releasing a reference can run any Python code (a __del__), and so can end
// the thread (forced_unwind.h): neither the destructor nor the assignment
// that drops the old object is noexcept. A Ref destroyed by the forced
// unwinding of an ending thread, which holds no thread state, gives its
// reference up unreleased.
#pragma once

#include "compat.h"
#include "forced_unwind.h"

namespace quillmatch::py {

class [[nodiscard]] Ref {
 public:
  Ref() noexcept = default;

  // Adopts `object` (a new reference, or NULL after a failed call).
  static Ref steal(PyObject* object) noexcept { return Ref(object); }
  // Takes a reference of its own to `object` (may be NULL).
  static Ref borrow(PyObject* object) noexcept { return Ref(Py_XNewRef(object)); }

  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  Ref(Ref&& other) noexcept : object_(other.object_) { other.object_ = nullptr; }
  // Call attached.
  Ref& operator=(Ref&& other) {
    // Detach first: dropping the old object can run arbitrary Python code,
    // which must not see this handle half-assigned.
    PyObject* old = object_;
    object_ = other.object_;
    other.object_ = nullptr;
    Py_XDECREF(old);
    return *this;
  }
  ~Ref() noexcept(false) {
    if (object_ != nullptr && attached()) Py_DECREF(object_);
  }

  [[nodiscard]] PyObject* get() const noexcept { return object_; }
  // Gives up ownership; the caller now owns the reference.
  [[nodiscard]] PyObject* release() noexcept {
    PyObject* object = object_;
    object_ = nullptr;
    return object;
  }
  explicit operator bool() const noexcept { return object_ != nullptr; }

 private:
  explicit Ref(PyObject* object) noexcept : object_(object) {}
  PyObject* object_ = nullptr;
};

}  // namespace quillmatch::py
