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

// Detaches the calling thread for its lifetime. Re-attaching, also when a
// fault unwinds through it, releases the deferred references.
class [[nodiscard]] Detached {
 public:
  Detached() noexcept : state_(PyEval_SaveThread()) {}
  ~Detached() {
    PyEval_RestoreThread(state_);
    release_deferred();
  }
  Detached(const Detached&) = delete;
  Detached& operator=(const Detached&) = delete;

 private:
  PyThreadState* state_;
};

}  // namespace quillmatch::py
