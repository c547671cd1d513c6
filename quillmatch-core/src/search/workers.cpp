/*
 * Counts usable cores and keeps the stop flag, first error and progress of a search call. Tiles
 * add finished units and ask at checkpoints whether to go on; a fault or a poll returning false
 * sets the flag all threads read.
 */
#include "search/workers.h"

#include <sched.h>

namespace quillmatch::search {

unsigned available_cores() noexcept {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    // A thread pinned to 2 of 16 cores gets 2 here, not 16.
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? n : 1;
}

namespace detail {

bool Worker::checkpoint() {
  // Helpers skip this, so last_poll_ stays with the calling thread and needs no lock.
  if (calling_) workers_.poll_if_due();
  return !workers_.stop_.load(std::memory_order_relaxed);
}

void Worker::done(Size units) noexcept { workers_.units_done_.fetch_add(units, std::memory_order_relaxed); }

Workers::Workers(const Run& run, Size tiles, Size units_total, Size units_per_row, Size rows) noexcept
    : run_(run), tiles_(tiles), units_total_(units_total), units_per_row_(units_per_row), rows_(rows) {}

void Workers::fail(std::exception_ptr error) noexcept {
  {
    std::lock_guard lock(mutex_);
    // Later faults are dropped; run_loops rethrows this one after joining the helpers.
    if (!error_) error_ = std::move(error);
  }
  stop_.store(true, std::memory_order_relaxed);
}

bool Workers::poll_now() {
  last_poll_ = std::chrono::steady_clock::now();
  if (!run_.poll) return true;
  const Size units = units_done_.load(std::memory_order_relaxed);
  // With 10 units, 4 per row and 3 rows, 9 units report 2 rows and 10 report 3; a total of 0 never
  // divides.
  const Size done = units >= units_total_ ? rows_ : units / units_per_row_;
  if (run_.poll(done, rows_)) return true;
  stop_.store(true, std::memory_order_relaxed);
  return false;
}

bool Workers::poll_if_due() {
  if (stop_.load(std::memory_order_relaxed)) return false;
  if (std::chrono::steady_clock::now() - last_poll_ < std::chrono::milliseconds(run_.poll_interval_ms)) return true;
  return poll_now();
}

}  // namespace detail
}  // namespace quillmatch::search
