// The threads of one search call. Work is cut into tiles, which the threads
// take in order from a shared counter; inside a tile, work goes in chunks,
// and between chunks every thread looks whether the call has been stopped
// and the calling thread polls the caller (Run::poll) when the poll interval
// has passed. The calling thread is one of the workers; when it runs out of
// tiles it keeps polling until the others are done.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cxxabi.h>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "quillmatch/search.h"

namespace quillmatch::search::detail {

class Workers;

// What a tile sees of the call: one per thread.
class Worker {
 public:
  // False once the call is stopped (by poll, or by a fault on another
  // thread): the tile should return at once.
  [[nodiscard]] bool checkpoint();
  // `units` more units of progress are done (see Workers).
  void done(Size units) noexcept;

 private:
  friend class Workers;
  Worker(Workers& workers, bool calling) noexcept : workers_(workers), calling_(calling) {}
  Workers& workers_;
  bool calling_;
};

class Workers {
 public:
  // `tiles` tiles; progress counts `units_total` units, reported to poll as
  // rows (units / units_per_row) of `rows`.
  Workers(const Run& run, Size tiles, Size units_total, Size units_per_row, Size rows) noexcept;
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  // Runs tile(t, worker) for every t on up to run.workers threads. An
  // exception from a tile stops the call and is thrown here once every
  // thread has ended.
  template <class Tile>
  [[nodiscard]] Outcome run(Tile&& tile) {
    return run_loops([this, &tile](Worker& worker) {
      try {
        for (;;) {
          if (stop_.load(std::memory_order_relaxed)) return;
          const Size t = next_.fetch_add(1, std::memory_order_relaxed);
          if (t >= tiles_) return;
          tile(t, worker);
        }
      } catch (abi::__forced_unwind&) {
        throw;  // a thread being ended must unwind (it only reaches the calling thread's poll)
      } catch (...) {
        fail(std::current_exception());
      }
    });
  }

 private:
  friend class Worker;
  template <class Loop>
  Outcome run_loops(Loop&& loop);
  void fail(std::exception_ptr error) noexcept;
  // Calls poll with the progress so far; false stops the call.
  bool poll_now();
  bool poll_if_due();

  const Run& run_;
  Size tiles_;
  Size units_total_;
  Size units_per_row_;
  Size rows_;
  std::atomic<Size> next_{0};
  std::atomic<Size> units_done_{0};
  std::atomic<bool> stop_{false};
  std::chrono::steady_clock::time_point last_poll_;
  std::mutex mutex_;
  std::condition_variable ended_;
  unsigned running_ = 0;      // helper threads still running, under mutex_
  std::exception_ptr error_;  // the first, under mutex_
};

// Joins its threads however the scope is left, after asking them to stop:
// no thread outlives the call.
class ThreadGroup {
 public:
  explicit ThreadGroup(std::atomic<bool>& stop) noexcept : stop_(stop) {}
  ThreadGroup(const ThreadGroup&) = delete;
  ThreadGroup& operator=(const ThreadGroup&) = delete;
  ~ThreadGroup() {
    if (!joined_) stop_.store(true, std::memory_order_relaxed);
    join();
  }
  template <class F>
  void start(F&& f) {
    threads_.emplace_back(std::forward<F>(f));
  }
  void join() {
    for (std::thread& t : threads_) {
      if (t.joinable()) t.join();
    }
    joined_ = true;
  }

 private:
  std::atomic<bool>& stop_;
  std::vector<std::thread> threads_;
  bool joined_ = false;
};

template <class Loop>
Outcome Workers::run_loops(Loop&& loop) {
  last_poll_ = std::chrono::steady_clock::now();
  const Size helpers = std::min<Size>(run_.workers > 0 ? run_.workers - 1 : 0, tiles_ > 0 ? tiles_ - 1 : 0);
  {
    ThreadGroup group(stop_);
    for (Size h = 0; h < helpers; ++h) {
      {
        std::lock_guard lock(mutex_);
        ++running_;
      }
      try {
        group.start([this, &loop] {
          Worker worker(*this, false);
          loop(worker);
          std::lock_guard lock(mutex_);
          --running_;
          ended_.notify_all();
        });
      } catch (...) {
        // No more threads to be had: the ones started share the work.
        std::lock_guard lock(mutex_);
        --running_;
        break;
      }
    }
    Worker self(*this, true);
    loop(self);
    // The others may still be working: keep the caller responsive meanwhile.
    std::unique_lock lock(mutex_);
    while (running_ > 0) {
      ended_.wait_for(lock, std::chrono::milliseconds(run_.poll_interval_ms));
      if (running_ == 0) break;
      lock.unlock();
      poll_if_due();
      lock.lock();
    }
    lock.unlock();
    group.join();
  }
  if (error_) std::rethrow_exception(error_);
  if (stop_.load(std::memory_order_relaxed)) return Outcome::kStopped;
  return poll_now() ? Outcome::kDone : Outcome::kStopped;
}

}  // namespace quillmatch::search::detail
