// Running native work with the calling thread detached from the interpreter,
// and the reference releases that have to wait until a thread is attached
// again.
//
// A detached thread must not touch any Python object: on a GIL build it does
// not hold the GIL, and on the free-threaded build a reference-count update
// could race with the interpreter's own pauses. A batch keeps its references
// through its detached section and releases them itself once attached again.
// A reference that must be given up by a thread that will not attach again
// (one that the interpreter ends on its way back, forced_unwind.h) goes to
// one process-wide queue instead, which any thread empties as soon as it is
// attached through this module (after re-attaching here, and on entering any
// exported function).
//
// Attaching can end the calling thread (see forced_unwind.h), so nothing that
// attaches is noexcept.
#pragma once

#include <exception>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "compat.h"
#include "forced_unwind.h"

namespace quillmatch::py {

// Makes the queue safe across fork(); the exec step calls it. Registers the
// fork handlers once per process (later calls only report how that went).
// False when they could not be registered.
[[nodiscard]] bool make_queue_fork_safe() noexcept;

// Queues the strong references listed in `objects` for release. Touches no
// Python object, so it may be called while detached. False (and nothing
// queued, the caller still owns the references) when the queue could not
// grow.
[[nodiscard]] bool defer_releases(std::vector<PyObject*>&& objects) noexcept;

// Releases every queued reference. Call only while attached. The queue's lock
// is never held while a reference is released: releasing a str subclass can
// run its __del__, which may call back into this module, and may end the
// thread; what is still unreleased then stays unreleased.
void release_deferred();

// Releases one reference to each of `objects`, in order. Call attached.
void release_all(std::span<PyObject* const> objects);

// Detaches the calling thread, and returns what attaches it again. NULL,
// and the thread stays attached, while the interpreter is finalizing: the
// thread that finalizes it must never be parked by attach().
[[nodiscard]] PyThreadState* detach() noexcept;

// Attaches the thread that detach() detached (nothing to do for NULL), then
// releases the deferred references. A thread that wants to attach while the
// interpreter is finalizing is parked for good instead, as Python 3.14 parks
// it itself. That check cannot see a finalization that begins while the
// thread waits inside PyEval_RestoreThread: older versions then end the
// thread there, and this function does not return.
void attach(PyThreadState* state);

// Runs `work` with the calling thread detached and returns its result once
// the thread is attached again (and the deferred references are released).
// An exception that `work` throws is held until the thread is attached and
// then thrown on: attaching happens only here on the ordinary path, never in
// a destructor while an exception unwinds, so that a thread ended inside
// attach() unwinds with no other exception in flight.
template <class Work>
auto run_detached(Work&& work) {
  std::optional<decltype(std::forward<Work>(work)())> result;
  std::exception_ptr failure;
  PyThreadState* const state = detach();
  try {
    result.emplace(std::forward<Work>(work)());
  } catch (...) {
    pass_forced_unwind();
    failure = std::current_exception();
  }
  attach(state);
  if (failure) std::rethrow_exception(failure);
  return std::move(*result);
}

}  // namespace quillmatch::py
