// Process-wide Python objects created on first use: the interned attribute
// names, the fault exception class and collections.abc.Sequence.
//
// A ProcessObject is published once with a compare-and-swap and never
// released. Threads that race on first use may each build a candidate; the
// first to publish wins and the others drop theirs before anyone else has
// seen it. Nothing ever waits: a thread that blocked on a C++ lock or
// std::call_once while attached to the interpreter could deadlock against a
// thread that holds the lock and waits for the interpreter (a GIL build, or a
// stop-the-world pause of the free-threaded one), and building these objects
// calls into Python.
#pragma once

#include <atomic>

#include "compat.h"
#include "ref.h"

namespace quillmatch::py {

class ProcessObject {
 public:
  // Makes a new reference, or returns NULL with a Python exception set.
  using Make = Ref (*)();

  explicit constexpr ProcessObject(Make make) noexcept : make_(make) {}
  ProcessObject(const ProcessObject&) = delete;
  ProcessObject& operator=(const ProcessObject&) = delete;

  // Borrowed, valid for the life of the process; NULL with an exception set
  // when the object could not be made. Making it runs Python code, and a
  // thread ended meanwhile leaves the object unmade for the next caller.
  [[nodiscard]] PyObject* get() const {
    if (PyObject* published = object_.load(std::memory_order_acquire)) return published;
    Ref made = make_();
    if (!made) return nullptr;
    PyObject* expected = nullptr;
    if (object_.compare_exchange_strong(expected, made.get(), std::memory_order_acq_rel,
                                        std::memory_order_acquire)) {
      return made.release();  // now owned by object_ for good
    }
    return expected;  // another thread won; `made` is dropped unseen
  }

  // The object if it has been made, else NULL; never makes it.
  [[nodiscard]] PyObject* peek() const noexcept { return object_.load(std::memory_order_acquire); }

 private:
  Make make_;
  mutable std::atomic<PyObject*> object_{nullptr};
};

// Interned attribute names.
namespace names {
PyObject* dunder_name();  // "__name__"
PyObject* dunder_all();   // "__all__"
PyObject* add_note();     // "add_note"
}  // namespace names

}  // namespace quillmatch::py
