// The fault barrier: where C++ exceptions stop and Python exceptions begin.
//
// Every function that CPython calls runs its body inside barrier(), which
// maps whatever the body throws:
//   * std::bad_alloc     -> MemoryError (the body's RAII owners have already
//                           released what they held while unwinding);
//   * quillmatch::Fault  -> a report on stderr with the fault's message and
//                           source location, then the fault exception;
//   * anything else      -> the same, reported at the barrier's location.
// The fault exception class derives from BaseException only, so ordinary
// `except Exception` handlers let it through. If a fault cannot even be
// turned into that exception, the process aborts after a report: nothing may
// unwind into the interpreter, except the forced unwinding of a thread that
// CPython ends (forced_unwind.h): it passes, so barrier() and the functions
// that CPython calls through it are not noexcept, although nothing else ever
// leaves them.
#pragma once

#include <source_location>
#include <utility>

#include "compat.h"
#include "forced_unwind.h"

namespace quillmatch::py {

// The fault exception class, "quillmatch_native.NativeFault" (its module part
// is deliberately no importable module: nothing can re-create the class by
// name). Made once per process on first use; borrowed. NULL with an exception
// set only if it could not be made.
[[nodiscard]] PyObject* fault_class();

// Raises the Python exception for the C++ exception currently being handled.
// Call only from inside a catch handler; `caught_at` is reported for
// exceptions that carry no location of their own. Making the exception runs
// Python code; of what it might throw, only a forced unwinding leaves it.
void raise_current_exception(std::source_location caught_at);

// Runs `body` and returns its result, or `failed` with a Python exception set
// when it threw. Only the forced unwinding of an ending thread passes.
template <class R, class Body>
R barrier(R failed, Body&& body, std::source_location where = std::source_location::current()) {
  try {
    return std::forward<Body>(body)();
  } catch (...) {
    pass_forced_unwind();
    raise_current_exception(where);
    return failed;
  }
}

// True when the pending exception is the fault exception, that is, when
// Python code that the module called let a fault of the module pass through.
[[nodiscard]] bool fault_exception_pending() noexcept;

// For the moment after Python code that the module called has failed. When
// the pending exception is the fault exception, a fault of the module's own
// has passed through Python code (a candidate iterator, an __index__ method):
// it is reported on stderr with a banner and its traceback and replaced by a
// new fault exception with the same message, and the result is true. Any other
// pending exception is left alone and the result is false.
bool escalate_python_fault();

// Reports on stderr that a fault could not be turned into a Python exception,
// then aborts the process.
[[noreturn]] void fault_escaped(const char* detail) noexcept;

}  // namespace quillmatch::py
