#include "detach.h"

#include <pthread.h>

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

// fork() copies only the thread that calls it. Were the queue's mutex held by
// another thread at that moment (queueing after a detached batch, or taking
// the queue to drain it), the child would inherit it locked for good, and its
// first call into the module would wait on it forever. So the forking thread
// takes the mutex itself before the copy and both processes release it after.
//
// The child then keeps the queue as it was: every entry was queued whole and
// is a reference that the child's copy of the queue owns in the child's copy
// of the heap, so the child releases its entries once, as the parent releases
// its own. References still held by the threads that the child lacks (a batch
// running, a drain under way) stay unreleased there, which is only a leak.
void lock_queue_before_fork() noexcept { queue_mutex.lock(); }
void unlock_queue_after_fork() noexcept { queue_mutex.unlock(); }

constinit pthread_once_t fork_handlers_once = PTHREAD_ONCE_INIT;
constinit std::atomic<bool> fork_handlers_registered{false};

void register_fork_handlers() noexcept {
  if (pthread_atfork(&lock_queue_before_fork, &unlock_queue_after_fork, &unlock_queue_after_fork) == 0) {
    fork_handlers_registered.store(true, std::memory_order_release);
  }
}

[[noreturn]] void park_forever() noexcept {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}

}  // namespace

void release_all(std::span<PyObject* const> objects) {
  // Each object's count is a cache miss of its own: ask for the one some
  // objects ahead while this one is released.
  constexpr std::size_t kAhead = 32;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    if (i + kAhead < objects.size()) __builtin_prefetch(objects[i + kAhead], 1);
    Py_DECREF(objects[i]);
  }
}

bool make_queue_fork_safe() noexcept {
  // pthread_once rather than a function-local static: it stays usable in a
  // child forked while another thread was registering.
  pthread_once(&fork_handlers_once, &register_fork_handlers);
  return fork_handlers_registered.load(std::memory_order_acquire);
}

PyThreadState* detach() noexcept { return Py_IsFinalizing() ? nullptr : PyEval_SaveThread(); }

void attach(PyThreadState* state) {
  if (state != nullptr) {
    // Spares the thread the forced unwinding in the usual case; one whose
    // wait begins before the finalization is still ended inside
    // PyEval_RestoreThread.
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

void release_deferred() {
  if (!pending.load(std::memory_order_acquire)) return;
  std::vector<PyObject*> due;
  {
    const std::lock_guard lock(queue_mutex);
    due.swap(queue);  // the queue keeps no memory between uses
    pending.store(false, std::memory_order_relaxed);
  }
  release_all(due);
}

}  // namespace quillmatch::py
