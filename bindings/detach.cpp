#include "detach.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <new>
#include <thread>

namespace quillmatch::py {
namespace {

// Storage that is constant-initialised and never destroyed: a daemon thread
// still detached in a batch while the process exits may queue into it after
// static destructors have run.
template <class T>
union NoDestructor {
  constexpr NoDestructor() : value() {}
  ~NoDestructor() {}
  T value;
};

// Constant-initialised, so that no thread ever waits on a guard for their
// construction. std::mutex is trivially destructible.
constinit std::mutex queue_mutex;
constinit NoDestructor<std::vector<PyObject*>> queue_storage;
std::vector<PyObject*>& queue = queue_storage.value;  // guarded by queue_mutex
// Set while the queue may be non-empty; lets every call skip the lock when
// nothing is pending, which is almost always.
constinit std::atomic<bool> pending{false};

[[noreturn]] void park_forever() noexcept {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}

}  // namespace

PyThreadState* detach() noexcept { return Py_IsFinalizing() ? nullptr : PyEval_SaveThread(); }

void attach(PyThreadState* state) noexcept {
  if (state != nullptr) {
    // This narrows the danger but does not close it: a finalization that
    // begins while the thread waits inside PyEval_RestoreThread still ends
    // the thread there.
    if (Py_IsFinalizing()) park_forever();
    PyEval_RestoreThread(state);
  }
  release_deferred();
}

bool defer_releases(std::vector<PyObject*>&& objects) noexcept {
  if (objects.empty()) return true;
  try {
    const std::lock_guard lock(queue_mutex);
    if (queue.empty()) {
      queue.swap(objects);  // the common case: no copy, no allocation
    } else {
      queue.insert(queue.end(), objects.begin(), objects.end());  // all or nothing
    }
    pending.store(true, std::memory_order_release);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void release_deferred() noexcept {
  if (!pending.load(std::memory_order_acquire)) return;
  std::vector<PyObject*> due;
  {
    const std::lock_guard lock(queue_mutex);
    due.swap(queue);
    pending.store(false, std::memory_order_relaxed);
  }
  for (PyObject* object : due) Py_DECREF(object);
}

}  // namespace quillmatch::py
