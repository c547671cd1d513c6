// Running native work with the calling thread detached from the interpreter,
// and the reference releases that have to wait until a thread is attached
// again.
//
// A detached thread must not touch any Python object: on a GIL build it does
// not hold the GIL, and on the free-threaded build a reference-count update
// could race with the interpreter's own pauses. References that become
// unneeded while detached therefore go to one process-wide queue, which any
// thread empties as soon as it is attached through this module again (after
// re-attaching here, and on entering any exported function).
#pragma once

#include <vector>

#include "compat.h"

namespace quillmatch::py {

// Queues the strong references listed in `objects` for release. Touches no
// Python object, so it may be called while detached. False (and nothing
// queued, the caller still owns the references) when the queue could not
// grow.
[[nodiscard]] bool defer_releases(std::vector<PyObject*>&& objects) noexcept;

// Releases every queued reference. Call only while attached. The queue's lock
// is never held while a reference is released: releasing a str subclass can
// run its __del__, which may call back into this module.
void release_deferred() noexcept;

// Detaches the calling thread, and returns what attaches it again. NULL,
// and the thread stays attached, while the interpreter is finalizing: the
// thread that finalizes it must never be parked by attach().
[[nodiscard]] PyThreadState* detach() noexcept;

// Attaches the thread that detach() detached (nothing to do for NULL), then
// releases the deferred references. A thread that wants to attach while the
// interpreter is finalizing is parked for good instead, as Python 3.14 parks
// it itself: older versions end it with pthread_exit, whose forced unwinding
// cannot pass this module's noexcept frames and would abort the process.
void attach(PyThreadState* state) noexcept;

// Detaches the calling thread for its lifetime (see detach()). Re-attaching,
// also when a fault unwinds through it, releases the deferred references.
class [[nodiscard]] Detached {
 public:
  Detached() noexcept : state_(detach()) {}
  ~Detached() { attach(state_); }
  Detached(const Detached&) = delete;
  Detached& operator=(const Detached&) = delete;

 private:
  PyThreadState* state_;
};

}  // namespace quillmatch::py
